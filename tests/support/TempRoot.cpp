/*
 * Gives each test a private fake filesystem root under the system temp folder and maps absolute
 * paths into it. write and read both go through operator/, so every path a test names lands under
 * that root. Free helpers find programs in the build tree, join a folder's files by name prefix,
 * and make a user-owned temporary folder inside the root.
 */
#include <unistd.h>
#include <sys/stat.h>
#include <pwd.h>
#include "support/TempRoot.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace lv::test {

TempRoot::TempRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lvroot-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created folder's name
  // afterwards; a failure throws out of the constructor.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The error_code overload keeps cleanup from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempRoot::operator/(std::string_view absolute) const {
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return path_ / std::filesystem::path(absolute);
}

std::filesystem::path TempRoot::write(std::string_view absolute, const std::string& contents) const {
  auto p = *this / absolute;
  std::filesystem::create_directories(p.parent_path());
  // trunc replaces anything an earlier write left in the file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
  return p;
}

std::string TempRoot::read(std::string_view absolute) const {
  // A missing file gives an empty string, since nothing is read from the stream.
  std::ifstream in(*this / absolute, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path builtProgram(const std::string& relative) {
  return std::filesystem::path(LV_BUILD_DIR) / relative;
}

std::string filesText(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error_code form, a missing folder yields no entries instead of throwing, so the text
  // is empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  // Sorting whole paths gives name order within the one folder, so "log.1" comes before "log.2".
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

std::optional<std::filesystem::path> userTemporaryFolder(const TempRoot& root, const std::string& user) {
  const passwd* entry = ::getpwnam(user.c_str());
  if (entry == nullptr) return std::nullopt;
  const auto folder = root / ("/tmp/lumivane-" + user);
  std::filesystem::create_directories(folder);
  // If either step fails, nothing is returned, so a caller gets a folder only once its owner and
  // mode 700 are both set.
  if (::chown(folder.c_str(), entry->pw_uid, entry->pw_gid) != 0 || ::chmod(folder.c_str(), 0700) != 0)
    return std::nullopt;
  return folder;
}

}  // namespace lv::test
