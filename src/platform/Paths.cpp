/*
 * Maps absolute system paths onto a root folder and back. components() flattens a path so ".."
 * cannot climb above the root, and resolve() joins the pieces under root_; on the real machine,
 * "/Users/<name>/..." goes under that user's password-database home instead. systemPath() reverses
 * both mappings. The process-wide root is one static that main sets once; otherwise the
 * environment variable is used, and then "/". Every user folder goes through consoleUser(), which
 * refuses any name that could be more than one path component. The temporary-folder methods apply
 * the same checks (a real folder, the owner's, mode 0700) first to the /tmp folder and then to the
 * runtime folder named by the user's uid.
 */
#include "Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/RootPath.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// The components of a path taken as absolute; ".." stops at the top, so no path can
// name anything above it.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // Using <= rather than < lets a path ending in '/' yield one last empty part, which is skipped
  // like any empty part.
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(pos, end - pos);
    // Trace of "/a/./b/../../../c": "a" is kept, "." is skipped, "b" is kept and then popped by
    // "..", the next ".." pops "a", the third ".." finds nothing to pop, and "c" gives ["c"].
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

// A user name becomes one path component; anything that could be more is refused.
bool usableUserName(const std::string& name) {
  // A NUL would cut the name short once it reaches c_str(), and "." or ".." would make
  // "/Users/<name>" point at the folder itself or its parent.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct Account {
  uid_t uid;
  fs::path home;
};

std::optional<Account> accountOf(const std::string& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, so 16384 bytes is the starting size then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer doubles on each ERANGE until the entry fits. Any other failure, or a user that is
  // not found, leaves found null and gives nothing.
  while (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr) return std::nullopt;
  return Account{found->pw_uid, found->pw_dir != nullptr ? fs::path(found->pw_dir) : fs::path()};
}

std::optional<uid_t> uidOf(const std::string& user) {
  const auto account = accountOf(user);
  if (!account) return std::nullopt;
  return account->uid;
}

// On a real machine a user's "/Users/<name>" is the home the password database gives;
// a home that is not a plain absolute folder below "/" keeps the Mac name.
std::optional<fs::path> realHome(const std::string& user) {
  if (!usableUserName(user)) return std::nullopt;
  const auto account = accountOf(user);
  if (!account || !account->home.is_absolute()) return std::nullopt;
  const fs::path home = account->home.lexically_normal();
  // A home of "/" (also "/Users/.." once normalised) is refused, so "/Users/<name>" never comes to
  // stand for the whole machine.
  if (home == home.root_path()) return std::nullopt;
  return home;
}

}  // namespace

// consoleUser() dereferences consoleUser_ without checking, so a null argument is replaced here.
Paths::Paths(std::filesystem::path root, std::shared_ptr<ConsoleUser> consoleUser)
    : root_(normalisedRoot(root)),
      consoleUser_(consoleUser ? std::move(consoleUser) : std::make_shared<FixedConsoleUser>(std::nullopt)) {}

namespace {
// Set once by main before threads start; read-only afterwards.
std::optional<fs::path> gProcessRoot;
}  // namespace

void Paths::setProcessRoot(const std::filesystem::path& root) {
  // An empty root is ignored, so an absent option leaves the fallback chain of processRoot() in
  // place.
  if (root.empty()) return;
  gProcessRoot = normalisedRoot(root);
}

std::optional<std::filesystem::path> Paths::givenProcessRoot() { return gProcessRoot; }

std::filesystem::path Paths::processRoot() {
  if (gProcessRoot) return *gProcessRoot;
  const char* root = std::getenv("LUMIVANE_ROOT");
  // An empty variable counts as unset.
  return root != nullptr && *root != '\0' ? normalisedRoot(root) : fs::path("/");
}

std::filesystem::path Paths::comparableRoot(const std::filesystem::path& root) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists. When it fails, the
  // lexical form is used instead.
  auto path = fs::weakly_canonical(normalisedRoot(root), ec);
  if (ec) path = normalisedRoot(root);
  // "/tmp/r/" has an empty filename, so it becomes "/tmp/r". "/" has no relative path and stays as
  // it is.
  if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return path;
}

std::optional<std::filesystem::path> Paths::installedRoot(const std::filesystem::path& executable) {
  // Normalising first means ".." steps are applied before the four parents are taken. For example,
  // "/x/Applications/A.app/Contents/MacOS/a" gives "/x".
  const fs::path exe = executable.lexically_normal();
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  const fs::path applications = bundle.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app" ||
      applications.filename() != "Applications")
    return std::nullopt;
  return normalisedRoot(applications.parent_path());
}

std::filesystem::path Paths::rootOfInstalledProgram(const std::filesystem::path& executable,
                                                    const std::filesystem::path& option) {
  if (const auto installed = installedRoot(executable)) {
    setProcessRoot(*installed);
  } else {
    // With an empty option this sets nothing, so processRoot() falls back to the environment
    // variable or "/".
    setProcessRoot(option);
  }
  return processRoot();
}

std::shared_ptr<Paths> Paths::fromEnvironment() {
  return std::make_shared<Paths>(processRoot(), std::make_shared<SystemConsoleUser>());
}

// normalisedRoot("/") equals its own root_path(), so only the "/" root counts as the real machine.
bool Paths::isRealMachine() const { return root_ == root_.root_path(); }

std::filesystem::path Paths::resolve(std::string_view absolute) const {
  const auto parts = components(absolute);
  fs::path out = root_;
  std::size_t first = 0;
  // Example: with ann's home at "/home/ann", "/Users/ann/Library" gives "/home/ann/Library". An
  // unknown user, or any root other than "/", gives <root>/Users/ann/Library.
  if (isRealMachine() && parts.size() >= 2 && parts[0] == "Users") {
    if (auto home = realHome(parts[1])) {
      out = *home;
      first = 2;
    }
  }
  for (std::size_t i = first; i < parts.size(); ++i) out /= parts[i];
  return out;
}

std::string Paths::systemPath(const std::filesystem::path& resolved) const {
  const fs::path normal = resolved.lexically_normal();
  if (isRealMachine()) {
    // The console user's real home reads as "/Users/<user>" again.
    if (const auto user = consoleUser()) {
      if (const auto home = realHome(*user)) {
        const fs::path rest = normal.lexically_relative(*home);
        // rest is "." for the home itself; a first element of ".." means the path lies outside the
        // home.
        if (!rest.empty() && *rest.begin() != "..") {
          std::string out = "/Users/" + *user;
          if (rest != ".") out += "/" + rest.string();
          return out;
        }
      }
    }
  }
  // The root is stripped element by element. With root "/tmp/r", "/tmp/r/Library/x" gives
  // "/Library/x" and "/tmp/r" itself gives "/". A path outside the root comes back unchanged.
  auto r = root_.begin();
  auto p = normal.begin();
  for (; r != root_.end() && p != normal.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing empty element of a path ending in '/'
    if (*r != *p) return normal.string();
  }
  // Root elements left over mean the path is shorter than the root, so the path is not under it.
  if (r != root_.end() && !r->empty()) return normal.string();
  std::string out;
  for (; p != normal.end(); ++p) {
    if (p->empty()) continue;
    out += '/';
    out += p->string();
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> Paths::consoleUser() const {
  auto name = consoleUser_->shortName();
  if (!name || !usableUserName(*name)) return std::nullopt;
  return name;
}

// Like the three methods after it, this passes a Mac-style path to resolve(), so the real-machine
// home mapping applies.
std::optional<std::filesystem::path> Paths::userHome() const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  return resolve("/Users/" + *user);
}

std::optional<std::filesystem::path> Paths::userLibrary() const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  return resolve("/Users/" + *user + "/Library");
}

std::optional<std::filesystem::path> Paths::userDownloads() const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  return resolve("/Users/" + *user + "/Downloads");
}

std::optional<std::filesystem::path> Paths::userApplicationSupport() const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  return resolve("/Users/" + *user + "/Library/Application Support");
}

namespace {

// Why `folder` is not a private folder of `owner` (a real folder, mode 0700); nothing when
// it is one. ENOENT when nothing is there.
std::optional<std::string> notPrivate(const fs::path& folder, uid_t owner, int* error = nullptr) {
  // lstat does not follow links, so a symlink at the name reads as "is not a folder".
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (error != nullptr) *error = errno;
    return std::string("cannot be read");
  }
  if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
  if (st.st_uid != owner) return std::string("belongs to another user");
  // The mask keeps the setuid, setgid and sticky bits, so any of them refuses the folder as well.
  if ((st.st_mode & 07777) != 0700) return std::string("is open to other users");
  return std::nullopt;
}

constexpr char kRuntimeFolderName[] = "lumivane";

}  // namespace

std::optional<std::filesystem::path> Paths::userTemporaryLocation() const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  const auto folder = resolve("/tmp/lumivane-" + *user);
  // A user missing from the password database is taken to be this process's effective user.
  const auto owner = uidOf(*user).value_or(::geteuid());
  int error = 0;
  const auto why = notPrivate(folder, owner, &error);
  // A folder that is not there yet still counts as the place to use, since userTemporary() would
  // create it there. Any other refusal points to the runtime folder.
  if (!why || error == ENOENT) return folder;
  return resolve("/run/user/" + std::to_string(owner)) / kRuntimeFolderName;
}

std::optional<std::filesystem::path> Paths::userTemporary(std::string* refusal) const {
  const auto user = consoleUser();
  if (!user) return std::nullopt;
  const auto owner = uidOf(*user).value_or(::geteuid());
  std::string taken;
  // privateFolder either creates the folder or accepts an existing one; when it refuses, taken
  // says why.
  if (auto folder = privateFolder(resolve("/tmp/lumivane-" + *user), owner, &taken)) return folder;
  // Taken by someone else: the user's runtime folder, as the system made it, holds ours.
  const fs::path runtime = resolve("/run/user/" + std::to_string(owner));
  std::string why;
  // The runtime folder itself must already be the owner's private folder; only the subfolder
  // inside it may be created.
  if (const auto notOurs = notPrivate(runtime, owner)) {
    why = runtime.string() + " " + *notOurs;
  } else if (auto folder = privateFolder(runtime / kRuntimeFolderName, owner, &why)) {
    return folder;
  }
  // Both reasons are joined with "; " when both exist. A failure that wrote no reason (a mkdir
  // error other than EEXIST) leaves that side empty.
  if (refusal != nullptr) *refusal = taken.empty() ? why : why.empty() ? taken : taken + "; " + why;
  return std::nullopt;
}

std::optional<std::filesystem::path> Paths::privateFolder(const std::filesystem::path& folder, uid_t owner,
                                                          std::string* refusal) {
  std::error_code ec;
  // Errors here are ignored: the mkdir below decides the outcome.
  fs::create_directories(folder.parent_path(), ec);
  // Creating the folder with mkdir either makes a new folder or fails with EEXIST, so a folder
  // made here never existed under anyone else's control.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Made by root on the user's behalf: hand it to the user.
    if (::geteuid() != owner && ::chown(folder.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
      ::rmdir(folder.c_str());
      return std::nullopt;
    }
    return folder;
  }
  // Other errors return nothing without setting refusal.
  if (errno != EEXIST) return std::nullopt;
  // The parent may be shared with others, who could have made it first: only a real
  // folder of the owner's, closed to everybody else, is used; it is never repaired.
  struct stat st {};
  const char* why = nullptr;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "is not a folder";
  } else if (st.st_uid != owner) {
    why = "belongs to another user";
  } else if ((st.st_mode & 07777) != 0700) {
    why = "is open to other users";
  }
  if (why == nullptr) return folder;
  if (refusal != nullptr) *refusal = folder.string() + " " + why;
  return std::nullopt;
}

std::filesystem::path Paths::helperSocket() const {
  // A non-empty variable is used as given and is not placed under the root.
  if (const char* socket = std::getenv("LUMIVANE_HELPER_SOCKET"); socket != nullptr && *socket != '\0')
    return socket;
  return resolve("/var/run/com.lv.uk.VaneHelper.sock");
}

}  // namespace lv
