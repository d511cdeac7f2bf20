/*
 * Resolves named settings either from the environment or, once a program switches to it, from a
 * root-owned property-list file. A mutex-guarded global records which source is active.
 * chooseSettingsSource or useSettingsFile set that source, and every later setting or settingView
 * call reads it and looks the name up afresh.
 */
#include "core/config/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/PropertyList.h"

namespace lv {
namespace {

std::mutex gMutex;
std::filesystem::path gFile;  // empty: the environment

// The owner must be root, and neither group nor others may write; the check applies to both the
// folder and the file.
bool closedToOthers(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

void chooseSettingsSource(const std::filesystem::path& root) {
  std::error_code ec;
  const bool system = std::filesystem::equivalent(root, "/", ec) || root == "/";
  useSettingsFile(system ? std::filesystem::path(kInstalledSettingsFile) : std::filesystem::path());
}

void useSettingsFile(std::filesystem::path file) {
  std::lock_guard lock(gMutex);
  gFile = std::move(file);
}

std::optional<std::string> settingFromFile(const std::filesystem::path& file, const char* name) {
  struct stat folder{};
  if (::lstat(file.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      !closedToOthers(folder))
    return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string bytes;
  // Files of 1 MiB or more, and short reads, leave bytes empty, so the lookup below yields
  // nothing.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && closedToOthers(st) && st.st_size < (1 << 20)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != st.st_size) bytes.clear();
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  auto values = plist::parse(bytes);
  if (!values || !values->is_object()) return std::nullopt;
  auto it = values->find(name);
  // A value that is not text, or is empty, reads as absent, so the caller's default applies.
  if (it == values->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view settingView(const char* name, std::string_view shippedDefault) {
  std::filesystem::path file;
  {
    std::lock_guard lock(gMutex);
    file = gFile;
  }
  if (!file.empty()) {
    // Read anew on every use; the text stays with this thread until the same name is
    // asked again.
    thread_local std::map<std::string, std::string, std::less<>> held;
    // There is one slot per name and thread, and the returned view points into it, so the next
    // lookup of the same name on this thread overwrites the text the view shows.
    auto& text = held[name];
    text = settingFromFile(file, name).value_or(std::string(shippedDefault));
    return text;
  }
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return shippedDefault;
}

std::string setting(const char* name, std::string_view shippedDefault) {
  return std::string(settingView(name, shippedDefault));
}

}  // namespace lv
