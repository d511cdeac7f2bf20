#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Paths.h"

namespace lv {

// The deployment status file "lv-status.plist" as root writes it for the console user.
// The path comes from the client, so only one path is accepted: the file of that name in
// the console user's temporary folder, when that folder is a real folder (not a link)
// owned by the user and the file, when present, is a regular file. Nothing is followed
// through a link; a write is a whole XML dictionary put in place by rename.
class StatusFile {
 public:
  // The checked status file for `path`; nothing (with a log line) for any other path.
  static std::optional<StatusFile> open(const Paths& paths, const std::string& path);
  // Where the agent keeps the file: in the console user's temporary folder, made private
  // when missing. Nothing when that folder cannot be used (`refusal` then says why).
  static std::optional<std::filesystem::path> agentPath(const Paths& paths, std::string* refusal = nullptr);

  const std::filesystem::path& path() const { return path_; }
  // Replaces the file with `dictionary`, owned by the user. False when it cannot.
  bool write(const nlohmann::json& dictionary) const;
  // The dictionary in the file; nothing when it is missing, not a regular file or not one.
  std::optional<nlohmann::json> read() const;
  // The dictionary in the file's bytes; nothing when they hold no property-list dictionary.
  static std::optional<nlohmann::json> parse(std::string_view bytes);

 private:
  StatusFile(std::filesystem::path folder, std::filesystem::path path, uid_t uid, gid_t gid)
      : folder_(std::move(folder)), path_(std::move(path)), uid_(uid), gid_(gid) {}
  // The folder, opened without following a link and checked again; -1 when it fails.
  int openFolder() const;

  std::filesystem::path folder_, path_;
  uid_t uid_;
  gid_t gid_;
};

// Readers of the record in the file; a member of another type counts as missing.
namespace status {
// "status"; "" when missing.
std::string statusOf(const nlohmann::json& record);
// "description": the licence agreement of a disk image that needs the user's consent.
std::optional<std::string> descriptionOf(const nlohmann::json& record);
// "filePath": the disk image whose licence the record holds.
std::optional<std::string> licensedImagePath(const nlohmann::json& record);
// Whether the record holds the licence agreement ("reason" "eula") of `image`.
bool isLicenceRecordFor(const nlohmann::json& record, const std::string& image);
}  // namespace status

}  // namespace lv
