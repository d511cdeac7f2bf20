/*
 * Writes zip archives through minizip, either at a named path or into a descriptor the caller
 * keeps, using an opener that gives minizip a duplicate of that descriptor. addFile opens each
 * source once without following links, gives the entry the file's local modification time and Unix
 * permissions, and streams the content through deflate in 256 KiB reads. close writes the central
 * directory, and the destructor does the same without reporting when close was never called.
 * Errors come back as text in the caller's string, and addFile tells a bad source, which leaves
 * the archive usable, apart from a broken archive.
 */
#include "agent/support/ZipWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include <minizip/ioapi.h>
#include <minizip/zip.h>
#include <zlib.h>

namespace lv {
namespace {

constexpr int kCompressionLevel = 9;
constexpr std::size_t kChunk = 256 * 1024;
constexpr unsigned long kUtf8NamesFlag = 0x800;  // general purpose bit 11
constexpr int kMadeByUnix = 3;
constexpr int kZipVersion = 20;

// Names go out flagged as UTF-8 when they are, as a Mac's names always are.
bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
    // start a sequence. For "é" (0xC3 0xA9), 0xC3 & 0xE0 is 0xC0, so n is 1, 0xA9 & 0xC0 is 0x80,
    // and i moves on by 2. A lone 0x80 gives n of 4 and fails.
    const std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (n == 4) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // The bound check also rejects a sequence cut off at the end of the string, such as a
      // trailing 0xC3.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// minizip opens its file by name; this opener hands it a copy of a descriptor instead.
voidpf openDescriptor(voidpf opaque, const void* /*name*/, int /*mode*/) {
  // Duplicating means minizip's own fclose closes only its copy, so the descriptor passed to
  // create stays open for the caller.
  const int fd = ::dup(*static_cast<const int*>(opaque));
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "w+b");
  // When fdopen fails the duplicate belongs to nobody, so it is closed here.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

ZipWriter::ZipWriter(void* handle) : zip_(handle) {}

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) zipClose(static_cast<zipFile>(zip_), nullptr);
}

std::unique_ptr<ZipWriter> ZipWriter::create(const std::filesystem::path& archive, std::string& error) {
  // Cleared first so that a failure minizip reports without setting errno is not given a stale
  // reason from an earlier call.
  errno = 0;
  zipFile handle = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (handle == nullptr) {
    error = errno != 0 ? std::strerror(errno) : "the archive could not be created";
    return nullptr;
  }
  return std::unique_ptr<ZipWriter>(new ZipWriter(handle));
}

std::unique_ptr<ZipWriter> ZipWriter::create(int fd, std::string& error) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = openDescriptor;
  // Read by the opener only, during zipOpen2_64.
  functions.opaque = &fd;
  errno = 0;
  zipFile handle = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
  functions.opaque = nullptr;
  if (handle == nullptr) {
    error = errno != 0 ? std::strerror(errno) : "the archive could not be created";
    return nullptr;
  }
  return std::unique_ptr<ZipWriter>(new ZipWriter(handle));
}

ZipWriter::Added ZipWriter::addFile(const std::string& entryName, const std::filesystem::path& source, std::string& error) {
  // Opened once and read through the descriptor, so a file swapped meanwhile is not mixed in.
  Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st{};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    error = std::strerror(errno);
    return Added::SourceFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return Added::SourceFailed;
  }

  zip_fileinfo info{};
  std::tm local{};
  const std::time_t modified = st.st_mtime;
  ::localtime_r(&modified, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  // The Unix mode goes in the high 16 bits of the external attributes, with the regular-file type
  // bits added, so a Unix extractor can restore the permissions.
  info.external_fa = static_cast<uLong>(st.st_mode & 07777 | S_IFREG) << 16;

  // Large files need the 64-bit records; logs still growing while read stay well below.
  const int zip64 = static_cast<std::uint64_t>(st.st_size) >= 0xF0000000ULL ? 1 : 0;
  auto* zip = static_cast<zipFile>(zip_);
  // The negative window size selects raw deflate, which zip entries hold. The made-by value puts
  // the Unix host code in the high byte and version 20 in the low byte. The UTF-8 flag is set only
  // when validUtf8 accepts the name.
  if (zipOpenNewFileInZip4_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              kCompressionLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              (kMadeByUnix << 8) | kZipVersion, validUtf8(entryName) ? kUtf8NamesFlag : 0, zip64) != ZIP_OK) {
    error = "the archive could not be written";
    return Added::ArchiveFailed;
  }
  std::vector<char> buffer(kChunk);
  auto result = Added::Whole;
  // Reads until end of file rather than up to st_size, so a log that grows meanwhile contributes
  // whatever is there when the end is reached. Interrupted reads are retried.
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // What was read so far stays in the entry; the archive itself is still sound.
      error = std::strerror(errno);
      result = Added::SourceFailed;
      break;
    }
    if (got == 0) break;
    if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
      error = "the archive could not be written";
      result = Added::ArchiveFailed;
      break;
    }
  }
  // The entry is closed even after a read or write failure so the archive stays well formed; a
  // close failure turns any earlier result into ArchiveFailed.
  if (zipCloseFileInZip(zip) != ZIP_OK) {
    error = "the archive could not be written";
    result = Added::ArchiveFailed;
  }
  return result;
}

bool ZipWriter::close(std::string& error) {
  if (zip_ == nullptr) return true;
  const int status = zipClose(static_cast<zipFile>(zip_), nullptr);
  // Cleared whatever the status, so a second close returns true and the destructor does not close
  // the handle again.
  zip_ = nullptr;
  if (status != ZIP_OK) {
    error = "the archive could not be completed";
    return false;
  }
  return true;
}

}  // namespace lv
