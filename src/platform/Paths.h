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
  // Root of this process (see processRoot()), console user from the system.
  static std::shared_ptr<Paths> fromEnvironment();

  // The root a program was started for is a value it carries (its --root option), never
  // written into its own environment, where a check of the process could not see it. Each
  // main sets it once, before any thread starts; the programs it runs are told it
  // (LUMIVANE_ROOT in their environment, see ProcessRunner).
  static void setProcessRoot(const std::filesystem::path& root);
  // The root given to setProcessRoot; nothing when none was given.
  static std::optional<std::filesystem::path> givenProcessRoot();
  // That root, else LUMIVANE_ROOT (what a parent under a test root passes on), else "/".
  static std::filesystem::path processRoot();
  // The root an installed program serves, from where it lies:
  // <root>/Applications/<name>.app/Contents/MacOS/<executable> -> <root>. Nothing for a
  // program outside such a bundle (a build tree).
  static std::optional<std::filesystem::path> installedRoot(const std::filesystem::path& executable);
  // For the updater, the uninstaller and their root steps: an installed copy serves the
  // root it is installed in, whatever its arguments or environment say (on "/" its
  // settings then come from the root-owned file alone); only a copy outside an
  // installation takes `option` (else LUMIVANE_ROOT). Sets the process root.
  static std::filesystem::path rootOfInstalledProgram(const std::filesystem::path& executable,
                                                      const std::filesystem::path& option);
  // "/tmp/r/", "/tmp/./r" and a link to it name one root.
  static std::filesystem::path comparableRoot(const std::filesystem::path& root);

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
  // /tmp is shared, so another user may have taken that name: then the folder is
  // "lumivane" in the user's runtime folder <root>/run/user/<uid>/, which only the system
  // creates (it is never made here, and must be the user's own with mode 0700). The same
  // rules hold for either. Nothing when there is no console user or neither folder can be
  // used (`refusal` then says why).
  std::optional<std::filesystem::path> userTemporary(std::string* refusal = nullptr) const;
  // A folder only `owner` can use: made with mode 0700, or found as a real folder of the
  // owner's with mode 0700; nothing otherwise.
  static std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& folder, uid_t owner,
                                                            std::string* refusal = nullptr);
  // Where that folder lies, without creating it: in /tmp unless something other than the
  // user's own private folder stands there, else in the runtime folder. The agent and the
  // helper come to the same answer.
  std::optional<std::filesystem::path> userTemporaryLocation() const;
  // The helper's socket: LUMIVANE_HELPER_SOCKET or <root>/var/run/com.lv.uk.VaneHelper.sock
  std::filesystem::path helperSocket() const;

 private:
  std::filesystem::path root_;
  std::shared_ptr<ConsoleUser> consoleUser_;
};

}  // namespace lv
