#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ConsoleUser.h"

namespace lv {

// Every absolute path of the system is resolved under one root ("/" in production,
// a temporary folder in tests), so nothing else ever touches the real machine.
class Paths {
 public:
  Paths(std::filesystem::path root, std::shared_ptr<ConsoleUser> consoleUser);
  // Root from LUMIVANE_ROOT (default "/"), console user from the system.
  static std::shared_ptr<Paths> fromEnvironment();

  const std::filesystem::path& root() const { return root_; }
  // True with no root prefix: the paths are those of this machine.
  bool isRealMachine() const;
  // "/Library/Preferences/x.plist" -> <root>/Library/Preferences/x.plist. On the real
  // machine "/Users/<user>/..." lies in that user's home from the password database.
  std::filesystem::path resolve(std::string_view absolute) const;
  // The inverse: a resolved path as the system names it ("/Library/...").
  std::string systemPath(const std::filesystem::path& resolved) const;

  std::optional<std::string> consoleUser() const;
  const ConsoleUser& consoleUserSource() const { return *consoleUser_; }
  // The user's folders, named as on a Mac ("/Users/<user>/Library", ...), resolved.
  // Nothing when there is no console user.
  std::optional<std::filesystem::path> userHome() const;
  std::optional<std::filesystem::path> userLibrary() const;
  std::optional<std::filesystem::path> userDownloads() const;
  std::optional<std::filesystem::path> userApplicationSupport() const;
  // The per-user temporary folder (created on first use): <root>/tmp/lumivane-<user>/.
  // Nothing when there is no console user or the folder is not the user's own with mode
  // 0700 (`refusal` then says why).
  std::optional<std::filesystem::path> userTemporary(std::string* refusal = nullptr) const;
  // A folder only `owner` can use: made with mode 0700, or found as a real folder of the
  // owner's with mode 0700; nothing otherwise.
  static std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& folder, uid_t owner,
                                                            std::string* refusal = nullptr);
  // Where that folder lies, without creating or checking it.
  std::optional<std::filesystem::path> userTemporaryLocation() const;
  // The helper's socket: LUMIVANE_HELPER_SOCKET or <root>/var/run/com.lv.uk.VaneHelper.sock
  std::filesystem::path helperSocket() const;

 private:
  std::filesystem::path root_;
  std::shared_ptr<ConsoleUser> consoleUser_;
};

}  // namespace lv
