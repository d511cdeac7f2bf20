// Configuration half of Utilities: locating, creating, reading and writing the admin,
// managed admin, user and shared property-list files, and migrating older file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/helper/RootOperations.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

using config::kEnvironment;
using config::kInstitutionId;
using config::kBaseUrl;
using config::kNullText;

namespace fs = std::filesystem;
using nlohmann::json;

// The same file name is used under both /Library/Preferences and /Library/Managed Preferences.
constexpr const char* kAdminFileName = "com.lumivane.admin.plist";
constexpr const char* kAdminOpenFailed = "Failed to open admin configuration file while reading.";
constexpr const char* kUserWriteOpenFailed = "Failed to open user configuration file for writting.";
// Read and write for everyone; this mode is applied only when the user file is first created.
constexpr unsigned kUserFileMode = 0666;

// A console user name that can stand as one folder name.
bool usableUserName(const std::string& name) {
  // Rejects names that would climb out of /Users or add path levels; a NUL would end the path
  // early.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Nothing when there is no console user or the name fails the check above. Otherwise the file sits
// in that user's Preferences folder, mapped through Paths::resolve: a console user u1 and the user
// file give /Users/u1/Library/Preferences/com.lumivane.user.plist before resolving.
std::optional<fs::path> userPreferencesFile(const Paths& paths, const std::string& fileName) {
  const auto user = paths.consoleUser();
  if (!user || !usableUserName(*user)) return std::nullopt;
  return paths.resolve(fmt::format("/Users/{}/Library/Preferences/{}", *user, fileName));
}

bool isPresent(const fs::path& path) {
  std::error_code ec;
  // symlink_status makes a dangling link still count as present; errors read as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

// A move that, like the system's file manager, never replaces what is already there.
std::error_code moveItem(const fs::path& from, const fs::path& to) {
  // The check and the rename are separate steps because fs::rename alone would replace an existing
  // target.
  if (isPresent(to)) return std::make_error_code(std::errc::file_exists);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// A successful move gives empty text, so the migration logs show an empty reason when a move
// worked.
std::string describe(const std::error_code& ec) { return ec ? ec.message() : std::string(); }

// Text form of a stored value, as the platform describes objects.
std::string textOf(const json& value) {
  // For example, true gives "1", 42 gives "42" and null gives "(null)"; arrays and objects come
  // back as their JSON dump.
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("{}", value.get<double>());
    case json::value_t::null:
      return kNullText;
    default:
      return value.dump();
  }
}

std::optional<json> readDictionary(const fs::path& path) {
  auto contents = plist::readFile(path);
  // A file that fails to parse, or whose top level is not a dictionary, yields nothing.
  if (!contents || !contents->is_object()) return std::nullopt;
  return contents;
}

// Sets the mode on the file itself, never on what a link put in its place points to: the
// helper writes user files as root.
bool setModeNoFollow(const fs::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file gets the mode; a directory or device opened in its place fails the call.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, mode) == 0;
  ::close(fd);
  return ok;
}

// Called from a catch block: logs the exception being handled.
void logCaughtException(const char* operation) {
  try {
    // Rethrows the in-flight exception to learn its type; outside a catch block this would
    // terminate the program.
    throw;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught in {}. Reason: {} Trace: {}", operation, e.what(), stackTrace());
  } catch (...) {
    LV_LOG_ERROR("Exception caught in {}. Reason: {} Trace: {}", operation, "unknown exception", stackTrace());
  }
}

}  // namespace

Utilities::Utilities(std::shared_ptr<const Paths> paths, HelperChannel* helper)
    : paths_(std::move(paths)), helper_(helper) {
  // Any throw during setup is logged and swallowed, so construction never fails. Fields assigned
  // before the throw keep their values, and the rest stay empty.
  try {
    // The seed password comes from the settings source, so an installation can override the
    // shipped default.
    seedPassword_ = setting("LUMIVANE_SEED_PASSWORD", "Rq5vHw2n");
    sharedConfigurationFilePath_ =
        paths_->resolve("/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist");
    adminConfigurationFilePath_ = paths_->resolve("/Library/Preferences") / kAdminFileName;

    LV_LOG_INFO("console user: {}", paths_->consoleUser().value_or(kNullText));
    userConfigurationFilePath_ = getUserConfigurationFilePath(*paths_);
    LV_LOG_INFO("Library Path: {}", userConfigurationFilePath_ ? userConfigurationFilePath_->string() : kNullText);

    managedAdminConfigurationFilePath_ = paths_->resolve("/Library/Managed Preferences") / kAdminFileName;
    // Found before the migration runs, because the migration needs both the legacy and the current
    // user paths.
    legacyUserConfigurationFilePath_ = userPreferencesFile(*paths_, "com.tessarine.lumivane.plist");
    // Runs on every construction; each step does nothing once its legacy file is gone.
    migrateLegacyFiles();
  } catch (...) {
    logCaughtException("Utilities construction");
  }
}

std::optional<fs::path> Utilities::getUserConfigurationFilePath(const Paths& paths) {
  return userPreferencesFile(paths, "com.lumivane.user.plist");
}

void Utilities::migrateLegacyFiles() {
  // Only root (the helper) can move the admin file; a move onto an existing file fails and
  // leaves the legacy file for the next start.
  const auto legacyAdmin = paths_->resolve("/Library/Preferences/com.tessarine.lumivane.plist");
  if (isPresent(legacyAdmin)) {
    LV_LOG_INFO("Error moving admin file: {}", describe(moveItem(legacyAdmin, adminConfigurationFilePath_)));
  }
  // The user file is migrated only when there is a console user for both paths and the legacy file
  // exists.
  if (!legacyUserConfigurationFilePath_ || !userConfigurationFilePath_ ||
      !isPresent(*legacyUserConfigurationFilePath_)) {
    return;
  }
  auto ec = moveItem(*legacyUserConfigurationFilePath_, *userConfigurationFilePath_);
  LV_LOG_INFO("Error moving user file: {}", describe(ec));
  // The first move fails, among other reasons, when the new file already exists. The second
  // attempt first deletes whatever is there, even a folder, so the legacy contents win.
  if (ec) {
    std::error_code ignored;
    fs::remove_all(*userConfigurationFilePath_, ignored);
    ec = moveItem(*legacyUserConfigurationFilePath_, *userConfigurationFilePath_);
    LV_LOG_INFO("Error moving user file attempt 2: {}", describe(ec));
  }
}

std::optional<json> Utilities::openUserConfigurationFile(const fs::path& path) {
  try {
    if (isPresent(path)) {
      LV_LOG_INFO("User configuration file exists. Reading the contents.");
      return readDictionary(path);
    }
    LV_LOG_INFO("User configuration file does not exists. Creating an empty shared configuration file.");
    std::string seed;
    // The admin file is consulted only when it exists; a missing or unreadable value seeds an
    // empty institution id.
    if (isPresent(adminConfigurationFilePath_)) {
      seed = readFromAdminConfigurationFile(kEnvironment, kInstitutionId).value_or("");
    }
    // The new file holds just the institution id, for example {"institution-id": ""} when the
    // admin file has none.
    json contents = json::object({{kInstitutionId, seed}});
    if (!plist::writeFileAtomically(path, contents)) {
      LV_LOG_ERROR("Failed to create user configuration file:{}", path.string());
      return std::nullopt;
    }
    // Every program of the user and the root helper write this file.
    if (!setModeNoFollow(path, kUserFileMode)) {
      // A file whose mode could not be set stays on disk but is reported as not opened. The next
      // call finds it present and reads it as it is.
      LV_LOG_INFO("Failed to set permissions of the user configuration file.");
      return std::nullopt;
    }
    return contents;
  } catch (...) {
    logCaughtException("openUserConfigurationFile");
    return std::nullopt;
  }
}

std::optional<json> Utilities::openAdminConfigurationFile(const fs::path& path) {
  try {
    // The managed copy, when present, wins and is returned as is; `path` and the helper are then
    // not used.
    if (isPresent(managedAdminConfigurationFilePath_)) {
      LV_LOG_INFO("Admin settings found in Managed Preferences Directory at path : {}",
                  managedAdminConfigurationFilePath_.string());
      return readDictionary(managedAdminConfigurationFilePath_);
    }
    LV_LOG_INFO("Admin configuration file does not exists. Will ask Priviliged Helper to create admin config file: {}",
                path.string());
    // The helper creates the file, or adds the defaults an existing one lacks; its answer
    // does not matter, the file is read as it then is.
    if (helper_ != nullptr) {
      std::int64_t retval = 0;
      helper_->sendSudoCommand(json::object({{"command", "create_admin_config"}}).dump(2), retval);
    }
    // Without a helper the file is simply read, and a missing file yields nothing.
    return readDictionary(path);
  } catch (...) {
    logCaughtException("openAdminConfigurationFile");
    return std::nullopt;
  }
}

// Returns nothing, after logging the given line, when there is no console user or the user file
// cannot be opened or created.
std::optional<json> Utilities::openUserFileOrLog(const char* failureLine) {
  std::optional<json> contents;
  if (userConfigurationFilePath_) contents = openUserConfigurationFile(*userConfigurationFilePath_);
  if (!contents) LV_LOG_ERROR("{}", failureLine);
  return contents;
}

std::optional<std::string> Utilities::readFromUserConfigurationFile(const std::string& key) {
  try {
    const auto contents = openUserFileOrLog("Failed to open user configuration file while reading.");
    if (!contents) return std::nullopt;
    std::optional<std::string> value;
    // A stored null counts as missing, just like an absent key.
    if (const auto it = contents->find(key); it != contents->end() && !it->is_null()) value = textOf(*it);
    // Only a missing key falls back; a stored empty text is a value.
    if (!value && key == kInstitutionId) value = readFromAdminConfigurationFile(kEnvironment, kInstitutionId);
    LV_LOG_INFO("Read property {} from user configuration file. Value is: {}", key, value.value_or(kNullText));
    return value;
  } catch (...) {
    logCaughtException("readFromUserConfigurationFile");
    return std::nullopt;
  }
}

std::optional<std::string> Utilities::readFromAdminConfigurationFile(const std::string& keyPath) {
  try {
    const auto contents = openAdminConfigurationFile(adminConfigurationFilePath_);
    if (!contents) {
      LV_LOG_ERROR("{}", kAdminOpenFailed);
      return std::nullopt;
    }
    // Walks the dotted path one part at a time: "environment.BaseUrl" looks up environment, then
    // BaseUrl inside it. A missing part, or a step into something that is not a dictionary, ends
    // the walk with null.
    const json* node = &*contents;
    std::size_t start = 0;
    while (node != nullptr) {
      const auto dot = keyPath.find('.', start);
      // An empty part, as from "a..b" or a trailing dot, is looked up as the empty key.
      const std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      const auto it = node->is_object() ? node->find(part) : node->end();
      node = (node->is_object() && it != node->end()) ? &*it : nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    const std::string value = node != nullptr ? textOf(*node) : kNullText;
    LV_LOG_INFO("Read property {} from admin configuration file. Value is: {}", keyPath, value);
    return value;
  } catch (...) {
    logCaughtException("readFromAdminConfigurationFile");
    return std::nullopt;
  }
}

std::optional<std::string> Utilities::readFromAdminConfigurationFile(const std::string& section,
                                                                     const std::string& forProperty) {
  try {
    const auto contents = openAdminConfigurationFile(adminConfigurationFilePath_);
    if (!contents) {
      LV_LOG_ERROR("{}", kAdminOpenFailed);
      return std::nullopt;
    }
    std::optional<std::string> value;
    // A section that is not a dictionary reads as missing.
    if (const auto s = contents->find(section); s != contents->end() && s->is_object()) {
      if (const auto p = s->find(forProperty); p != s->end() && !p->is_null()) value = textOf(*p);
    }
    LV_LOG_INFO("Read from admin configuration file,  section '{}' property '{}'. Value is: {}", section,
                forProperty, value.value_or(kNullText));
    // Only a missing BaseUrl goes on to the user-file fallback; every other property returns here,
    // present or not.
    if (value || forProperty != kBaseUrl) return value;

    // Earlier releases kept the Hub's base URL in the user file: move it into the admin file.
    const auto userValue = readFromUserConfigurationFile(kBaseUrl);
    // A stored text "(null)" is treated like no value.
    if (!userValue || *userValue == kNullText) return std::nullopt;
    // The user copy is removed only after the admin write succeeds, so a refused write leaves the
    // value where it was. The value is returned either way.
    if (writeToAdminConfigurationFile(kEnvironment, kBaseUrl, *userValue)) removeBaseUrlFromUserConfig();
    return userValue;
  } catch (...) {
    logCaughtException("readFromAdminConfigurationFile");
    return std::nullopt;
  }
}

// Requires userConfigurationFilePath_ to be set. Callers reach this only after openUserFileOrLog
// succeeded, which implies a path.
bool Utilities::writeUserFile(const json& contents) {
  // The atomic replace keeps the mode and owner of the file it replaces.
  return plist::writeFileAtomically(*userConfigurationFilePath_, contents);
}

bool Utilities::writeToUserConfigurationFile(const std::string& key,
                                             const std::optional<std::string>& withValue) {
  try {
    auto contents = openUserFileOrLog(kUserWriteOpenFailed);
    if (!contents) return false;
    LV_LOG_INFO("Writing property {} to user configuration file. New value is: {}.", key,
                withValue.value_or(kNullText));
    // An absent value erases the key; erasing a key that is not there does nothing.
    if (withValue) {
      (*contents)[key] = *withValue;
    } else {
      contents->erase(key);
    }
    return writeUserFile(*contents);
  } catch (...) {
    logCaughtException("writeToUserConfigurationFile");
    return false;
  }
}

bool Utilities::removeBaseUrlFromUserConfig() {
  try {
    auto contents = openUserFileOrLog(kUserWriteOpenFailed);
    if (!contents) return false;
    // The same read-modify-write as writeToUserConfigurationFile with an absent value, applied to
    // BaseUrl.
    contents->erase(kBaseUrl);
    return writeUserFile(*contents);
  } catch (...) {
    logCaughtException("removeBaseUrlFromUserConfig");
    return false;
  }
}

bool Utilities::writeToAdminConfigurationFile(const std::string& section, const std::string& withProperty,
                                              const std::string& withValue) {
  try {
    LV_LOG_INFO("Writing to admin configuratin file. Section: {}. Property {}. New value is: {}.", section,
                withProperty, withValue);
    // Starts as a failure, so an unrepresentable value or a missing helper returns false without
    // sending any command.
    std::int64_t retval = 255;
    // A NUL would silently cut the command line short.
    const bool representable = section.find('\0') == std::string::npos &&
                               withProperty.find('\0') == std::string::npos &&
                               withValue.find('\0') == std::string::npos;
    if (representable && helper_ != nullptr) {
      // The helper writes the property with the defaults tool; the value stays text. It
      // answers every write it carries out, so no answer is a refusal, not a success.
      if (!helper_->sendSudoCommand(root_operations::writeAdminProperty(section, withProperty, withValue), retval))
        retval = 255;
    }
    // Any nonzero status from the helper, or the 255 kept above, counts as failure.
    if (retval != 0) {
      LV_LOG_ERROR("Failed to open configuration file while writting.");
      return false;
    }
    return true;
  } catch (...) {
    logCaughtException("writeToAdminConfigurationFile");
    return false;
  }
}

}  // namespace lv
