/*
 * Confines reads and writes of the deployment status plist to one file in the console user's
 * temporary folder. open resolves the console user and folder, accepts only the exact expected
 * path, and returns a StatusFile carrying the user's uid and gid. write and read reopen the folder
 * on every call and repeat the ownership and file-type checks before touching the file. A write
 * fills and syncs an unnamed file, gives it to the user, then links it under the status name.
 */
#include "core/install/StatusFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"
#include "platform/PropertyList.h"
#include "platform/UnnamedFile.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

constexpr char kStatusFileName[] = "lv-status.plist";
// 1 MiB: read refuses a larger file rather than allocating its size.
constexpr off_t kMaxStatusFile = 1 << 20;

// Closes the descriptor when it leaves scope, so every early return below releases what was
// opened.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The returned passwd's strings point into buffer, so the caller owns buffer and must keep it
// alive while using them.
std::optional<passwd> userEntry(const std::string& user, std::vector<char>& buffer) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwnam_r reports a too-small buffer as ERANGE, and the buffer doubles until the entry fits.
  // Any other error, or an unknown user, leaves found null.
  while (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr) return std::nullopt;
  return entry;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked. The loop resumes after them and retries an
    // interrupted call.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<StatusFile> StatusFile::open(const Paths& paths, const std::string& path) {
  const auto user = paths.consoleUser();
  const auto folder = paths.userTemporaryLocation();
  std::vector<char> buffer;
  const auto entry = user ? userEntry(*user, buffer) : std::nullopt;
  if (!user || !folder || !entry) {
    LV_LOG_ERROR("Status file {} refused: there is no console user to write it for.", path);
    return std::nullopt;
  }
  const fs::path expected = *folder / kStatusFileName;
  // This is a plain string comparison, so an equivalent spelling such as a doubled slash is
  // refused too.
  if (path != expected.string()) {
    LV_LOG_ERROR("Status file {} refused: only {} is written.", path, expected.string());
    return std::nullopt;
  }
  StatusFile file(*folder, expected, entry->pw_uid, entry->pw_gid);
  Descriptor dir{file.openFolder()};
  if (dir.fd < 0) return std::nullopt;
  struct stat st{};
  // A missing file is accepted. An existing entry that is a link, a folder or any other
  // non-regular file is refused, since AT_SYMLINK_NOFOLLOW reports a link as a link.
  if (::fstatat(dir.fd, kStatusFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    LV_LOG_ERROR("Status file {} refused: it is not a regular file.", path);
    return std::nullopt;
  }
  return file;
}

std::optional<fs::path> StatusFile::agentPath(const Paths& paths, std::string* refusal) {
  const auto folder = paths.userTemporary(refusal);
  if (!folder) return std::nullopt;
  return *folder / kStatusFileName;
}

int StatusFile::openFolder() const {
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  // O_NOFOLLOW refuses a link as the folder itself. The checks run on the opened descriptor, so
  // the folder that passed is the one used through it afterwards.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid_) {
    LV_LOG_ERROR("Status file {} refused: its folder is not a real folder of the console user.",
                 path_.string());
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool StatusFile::write(const nlohmann::json& dictionary) const {
  const auto xml = plist::toXml(dictionary);
  Descriptor dir{openFolder()};
  if (!xml || dir.fd < 0) return false;
  struct stat st{};
  if (::fstatat(dir.fd, kStatusFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    LV_LOG_ERROR("Status file {} refused: it is not a regular file.", path_.string());
    return false;
  }
  // No name until complete: a writer killed halfway leaves nothing in the user's folder.
  auto out = UnnamedFile::create(dir.fd, std::string(".") + kStatusFileName + ".", 0644);
  if (!out) return false;
  // fsync before linking makes the contents durable before they appear under the status name.
  bool ok = writeAll(out->fd(), *xml) && ::fsync(out->fd()) == 0;
  // The user's file stays the user's, whoever writes it.
  if (ok && ::geteuid() == 0) ok = ::fchown(out->fd(), uid_, gid_) == 0;
  return ok && out->linkAs(kStatusFileName);
}

std::optional<nlohmann::json> StatusFile::read() const {
  Descriptor dir{openFolder()};
  if (dir.fd < 0) return std::nullopt;
  // O_NONBLOCK keeps open from waiting on a pipe put in the file's place. The regular-file check
  // right after rejects such a pipe.
  Descriptor in{::openat(dir.fd, kStatusFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st{};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStatusFile)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(in.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A read error or an early end of file leaves fewer bytes than fstat's size, and only those are
  // parsed.
  bytes.resize(done);
  return parse(bytes);
}

std::optional<nlohmann::json> StatusFile::parse(std::string_view bytes) {
  auto value = plist::parse(std::string(bytes));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

namespace status {

std::string statusOf(const nlohmann::json& record) { return json::stringMember(record, "status").value_or(""); }

std::optional<std::string> descriptionOf(const nlohmann::json& record) {
  return json::stringMember(record, "description");
}

std::optional<std::string> licensedImagePath(const nlohmann::json& record) {
  return json::stringMember(record, "filePath");
}

bool isLicenceRecordFor(const nlohmann::json& record, const std::string& image) {
  // A missing reason or filePath compares unequal, so a record lacking either is never a licence
  // record.
  return json::stringMember(record, "reason") == "eula" && licensedImagePath(record) == image;
}

}  // namespace status

}  // namespace lv
