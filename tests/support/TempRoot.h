#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lv::test {

// A fresh temporary folder that stands for "/" during one test; removed afterwards.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // "/Library/x" -> <root>/Library/x
  std::filesystem::path operator/(std::string_view absolute) const;
  // Writes a file (creating its folders) and returns its resolved path.
  std::filesystem::path write(std::string_view absolute, const std::string& contents) const;
  std::string read(std::string_view absolute) const;

 private:
  std::filesystem::path path_;
};

// "<root>/tmp/lumivane-<user>" as the agent makes it for a user: owned by them, mode 700.
// Nothing when the user does not exist or the folder cannot be given to them.
std::optional<std::filesystem::path> userTemporaryFolder(const TempRoot& root, const std::string& user);

// Path of a program built in this build tree (tools, stand-ins, daemons).
std::filesystem::path builtProgram(const std::string& relative);

// The files of `folder` whose names start with `prefix`, in name order, one after the
// other (a program's log files); empty when there is no such folder.
std::string filesText(const std::filesystem::path& folder, std::string_view prefix = {});

}  // namespace lv::test
