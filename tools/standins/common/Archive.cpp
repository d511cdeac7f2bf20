/*
 * Writes and reads zip archives through minizip. ZipWriter builds its archive in a randomly named
 * ".partial-" file beside the output, either new or as a copy of a base archive. It adds byte
 * strings, files and whole trees of folders, files and links, keeping only the first error. The
 * file is renamed into place only on a close with no error. Large stored files get a padding extra
 * field so their data starts on a 4096-byte boundary. ZipReader lists and reads members and
 * extracts those under a prefix, refusing unsafe names; stored members are copied straight from
 * the archive with their CRC checked here.
 */
#include "Archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <random>

namespace standins {
namespace {

namespace fs = std::filesystem;

// Buffer size for reading files, inflating and summing: 1 MiB.
constexpr std::size_t kChunk = 1 << 20;
// Stored members of at least 8 MiB have their CRC computed on threads while the copy runs.
constexpr std::uint64_t kSumBesideTheCopy = 8u << 20;
// "Version made by": high byte 3 marks Unix attributes and the low byte is 30. This is why the
// mode can sit in the top 16 bits of the external attributes.
constexpr uLong kMadeByUnix = 3u << 8 | 30u;
// Boundary that stored data is aligned to.
constexpr std::uint64_t kPage = 4096;
// Only stored files of at least 64 KiB are aligned; smaller ones get no padding.
constexpr std::uint64_t kAlignFrom = 64 * 1024;
// Local header: 30 fixed bytes, then the name, the extra field we pass, and the 20-byte
// zip64 field minizip appends to it.
constexpr std::uint64_t kLocalHeader = 30;
constexpr std::uint64_t kZip64LocalField = 20;
constexpr std::uint16_t kAlignmentField = 0xD935;
// Six bytes, and the padding follows them.
constexpr std::uint64_t kAlignmentFieldHead = 6;  // its id, its length and the alignment

// Reads errno at the time of the call, so it must come straight after the failing system call.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loops because write may take only part of the buffer. It retries on EINTR and returns false on
// any other error.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Splits a member name into components; nothing when one is empty, "." or "..".
std::optional<std::vector<std::string>> safeComponents(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // The test uses <= so a trailing empty part is seen. For example, "a/b" gives {"a","b"}, while
  // "a/b/", "a//b" and "" all give nothing.
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(pos, slash - pos);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
      return std::nullopt;
    parts.push_back(std::move(part));
    pos = slash + 1;
  }
  return parts;
}

// Every component below `dest` up to `parts.size() - 1` must be a real folder: an earlier
// member that made a link there would otherwise carry later ones out of `dest`.
bool parentsAreFolders(const fs::path& dest, const std::vector<std::string>& parts) {
  fs::path at = dest;
  // Stops one short of the end, because the last component is the member itself. lstat is used so
  // a link is not followed.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      // A missing parent is created with mode 0755, and any other lstat failure refuses the
      // member.
      if (errno != ENOENT || ::mkdir(at.c_str(), 0755) != 0) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Whether deflating saves anything on a sample of a file. Data that does not shrink (already
// compressed, random) is stored, as the system tool keeps such chunks raw in a compressed
// image: attaching then copies it instead of inflating it.
bool shrinksWhenDeflated(const char* sample, std::size_t size) {
  // The sample is compressed once at level 1, the fastest, only to measure it.
  uLongf packed = compressBound(static_cast<uLong>(size));
  std::vector<Bytef> out(packed);
  if (compress2(out.data(), &packed, reinterpret_cast<const Bytef*>(sample), static_cast<uLong>(size), 1) != Z_OK)
    return true;
  // Deflating must save more than 1/32. For 1048576 bytes, the packed size must be below 1048576 -
  // 32768 = 1015808.
  return packed < size - size / 32;
}

// CRC-32 of `size` bytes of `fd` from `offset`; nothing when the file ends before.
std::optional<std::uint32_t> crcOfRange(int fd, std::uint64_t offset, std::uint64_t size) {
  std::vector<unsigned char> buffer(kChunk);
  std::uint32_t sum = 0;
  while (size > 0) {
    // pread leaves the descriptor's file offset alone, so two of these calls can run on the same
    // descriptor at once.
    const ssize_t n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(size, buffer.size()), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended before `size` bytes were read.
    if (n <= 0) return std::nullopt;
    sum = libdeflate_crc32(sum, buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
  return sum;
}

}  // namespace

// minizip's stdio file functions, remembering the stream they opened so the writer can ask
// where the next member will start.
struct ZipWriter::Stream {
  zlib_filefunc64_def stdio{};
  // A copy of the stdio functions whose open callback also records the stream, while every other
  // callback stays the stdio one.
  zlib_filefunc64_def tracked{};
  voidpf file = nullptr;

  Stream() {
    fill_fopen64_filefunc(&stdio);
    tracked = stdio;
    // The lambda captures nothing, so it converts to a plain function pointer; it finds its Stream
    // through the opaque pointer instead.
    tracked.opaque = this;
    tracked.zopen64_file = [](voidpf self, const void* name, int mode) -> voidpf {
      auto* stream = static_cast<Stream*>(self);
      stream->file = stream->stdio.zopen64_file(stream->stdio.opaque, name, mode);
      return stream->file;
    };
  }
  // Where the file position is now. Between members, this is where the next local header will
  // start.
  std::uint64_t position() const { return stdio.ztell64_file(stdio.opaque, file); }
};

void* ZipWriter::openArchive(int append) {
  // minizip keeps a pointer to `tracked`, so the Stream must stay at one address while the archive
  // is open; the unique_ptr keeps it there.
  stream_ = std::make_unique<Stream>();
  return zipOpen2_64(temp_.c_str(), append, nullptr, &stream_->tracked);
}

ZipWriter::ZipWriter(fs::path out) : out_(std::move(out)) {
  std::random_device random;
  temp_ = out_;
  // The random suffix keeps two writers of the same output from sharing a temporary file.
  temp_ += ".partial-" + std::to_string(random());
  // When the open fails, zip_ stays null and every later call fails with "archive not open".
  zip_ = openArchive(APPEND_STATUS_CREATE);
  if (zip_ == nullptr) error_ = errnoText("cannot create " + out_.string());
}

ZipWriter::ZipWriter(fs::path out, const fs::path& base) : out_(std::move(out)) {
  std::random_device random;
  temp_ = out_;
  temp_ += ".partial-" + std::to_string(random());
  std::error_code ec;
  // The base archive is copied and members are appended to the copy, so the base itself is never
  // written.
  if (!fs::copy_file(base, temp_, fs::copy_options::overwrite_existing, ec)) {
    error_ = "cannot copy " + base.string() + ": " + ec.message();
    ::unlink(temp_.c_str());
    return;
  }
  zip_ = openArchive(APPEND_STATUS_ADDINZIP);
  if (zip_ == nullptr) {
    error_ = "cannot open " + base.string() + " as an archive";
    ::unlink(temp_.c_str());
  }
}

ZipWriter::~ZipWriter() {
  // An archive never closed is discarded: the temporary file is removed and the output is left as
  // it was.
  if (zip_ != nullptr) {
    zipClose(zip_, nullptr);
    ::unlink(temp_.c_str());
  }
}

bool ZipWriter::fail(std::string message) {
  // Only the first message is kept, and it is the one close reports against the whole archive.
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ZipWriter::open(const std::string& name, mode_t mode, int level, bool alignData) {
  if (zip_ == nullptr) return fail("archive not open");
  std::string extra;
  if (alignData) {
    // The data offset is the header position plus 30, the name, the 6-byte field head and the
    // 20-byte zip64 field. For example, at position 0 with the name "app", dataAt = 0 + 30 + 3 + 6
    // + 20 = 59.
    const std::uint64_t dataAt = stream_->position() + kLocalHeader + name.size() + kAlignmentFieldHead + kZip64LocalField;
    // Continuing the example: padding = (4096 - 59) % 4096 = 4037, so the data starts at 59 + 4037
    // = 4096. A dataAt already on the boundary gives 0.
    const std::size_t padding = static_cast<std::size_t>((kPage - dataAt % kPage) % kPage);
    // The field's length counts the 2-byte alignment value and the padding, but not its own id and
    // length.
    const std::size_t length = 2 + padding;
    extra = {static_cast<char>(kAlignmentField & 0xff), static_cast<char>(kAlignmentField >> 8),
             static_cast<char>(length & 0xff), static_cast<char>(length >> 8),
             static_cast<char>(kPage & 0xff), static_cast<char>(kPage >> 8)};
    // The padding bytes are zeros.
    extra.append(padding, '\0');
  }
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  info.tmz_date = {static_cast<uInt>(tm.tm_sec), static_cast<uInt>(tm.tm_min),
                   static_cast<uInt>(tm.tm_hour), static_cast<uInt>(tm.tm_mday),
                   static_cast<uInt>(tm.tm_mon), static_cast<uInt>(tm.tm_year + 1900)};
  // The Unix mode and type bits go into the top 16 bits, which is where extract reads them back.
  info.external_fa = static_cast<uLong>(mode) << 16;
  // Level 0 means stored, method 0; any other level deflates at that level.
  const int method = level == 0 ? 0 : Z_DEFLATED;
  // -MAX_WBITS gives raw deflate as zip requires. The final 1 forces zip64, which is why the
  // 20-byte zip64 local field is always counted.
  if (zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, extra.empty() ? nullptr : extra.data(),
                              static_cast<uInt>(extra.size()), nullptr, 0, nullptr, method,
                              level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              kMadeByUnix, 0, 1) != ZIP_OK)
    return fail("cannot add " + name);
  return true;
}

bool ZipWriter::addData(const std::string& name, const std::string& bytes, mode_t mode, int level) {
  if (!open(name, mode, level)) return false;
  // Empty content skips the write call; the member is still created.
  const bool ok = bytes.empty() ||
                  zipWriteInFileInZip(zip_, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
  // The member is closed even after a failed write, so minizip's state stays consistent for later
  // members.
  if (zipCloseFileInZip(zip_) != ZIP_OK || !ok) return fail("cannot write " + name);
  return true;
}

bool ZipWriter::addFile(const std::string& name, const fs::path& file, mode_t mode, int level) {
  // O_NOFOLLOW makes a link at this path fail to open instead of reading its target.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errnoText("cannot read " + file.string()));
  std::string buffer(kChunk, '\0');
  auto readChunk = [&] {
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
    }
    return got;
  };
  // The first chunk is read before the member is opened, because the sample decides both the
  // method and the alignment.
  ssize_t n = readChunk();
  if (n > 0 && level > 0 && !shrinksWhenDeflated(buffer.data(), static_cast<std::size_t>(n))) level = 0;
  struct stat st{};
  // A failed fstat counts as small, so the member gets no alignment.
  const bool large = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kAlignFrom;
  if (!open(name, mode, level, level == 0 && large)) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  for (; ok && n > 0; n = readChunk())
    ok = zipWriteInFileInZip(zip_, buffer.data(), static_cast<unsigned>(n)) == ZIP_OK;
  // The loop ends on 0 (end of file) or on a negative read, and a read error fails the member.
  ok = ok && n == 0;
  ::close(fd);
  if (zipCloseFileInZip(zip_) != ZIP_OK || !ok) return fail("cannot write " + name);
  return true;
}

bool ZipWriter::addTree(const std::string& prefix, const fs::path& dir, int level) {
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  // Sorting makes member order independent of directory listing order.
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    struct stat st{};
    if (::lstat(child.c_str(), &st) != 0) return fail(errnoText("cannot read " + child.string()));
    const std::string name = prefix + child.filename().string();
    if (S_ISLNK(st.st_mode)) {
      std::error_code linkError;
      const auto target = fs::read_symlink(child, linkError);
      // A link is stored as its target text, with its link mode bits and no compression. extract
      // recognises it by those bits.
      if (linkError || !addData(name, target.string(), st.st_mode, 0)) return fail("cannot add " + name);
    } else if (S_ISDIR(st.st_mode)) {
      // A folder's entry, with its trailing slash, is written before its contents.
      if (!addData(name + "/", "", st.st_mode, 0) || !addTree(name + "/", child, level)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!addFile(name, child, st.st_mode, level)) return false;
    }  // sockets, devices and pipes have no place in an image or a package
  }
  return true;
}

bool ZipWriter::close() {
  if (zip_ == nullptr) return fail("archive not open");
  const int rc = zipClose(zip_, nullptr);
  zip_ = nullptr;
  // Any earlier failure in error_ discards the whole archive here, even when zipClose succeeded.
  if (rc != ZIP_OK || !error_.empty() || ::rename(temp_.c_str(), out_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    return fail(errnoText("cannot write " + out_.string()));
  }
  return true;
}

// zip_ is null when the file cannot be opened as an archive, and every method checks this first.
ZipReader::ZipReader(const fs::path& archive) : path_(archive), zip_(unzOpen64(archive.c_str())) {}

ZipReader::~ZipReader() {
  if (zip_ != nullptr) unzClose(zip_);
  if (fd_ >= 0) ::close(fd_);
}

std::string ZipReader::copyStored(int fd, std::uint64_t offset, std::uint64_t size, unsigned long crc,
                                  std::string& buffer) {
  // A separate descriptor of its own over the archive, opened on first use and kept until
  // destruction, so stored data is read without going through minizip.
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errnoText("cannot read " + path_.string());
  }
  // A large member's sum is read beside the in-kernel copy, in two halves on threads of their
  // own that zlib joins: one reader alone outlasts the copy. A small member is summed after
  // its copy (threads would cost more than the sum).
  using Sum = std::future<std::optional<std::uint32_t>>;
  // For 10485760 bytes, each half is 5242880. crc32_combine64 then joins the two sums using the
  // second half's length.
  const std::uint64_t firstHalf = size / 2;
  Sum halves[2];
  if (size >= kSumBesideTheCopy) {
    halves[0] = std::async(std::launch::async, [this, offset, firstHalf] { return crcOfRange(fd_, offset, firstHalf); });
    halves[1] = std::async(std::launch::async, [this, offset, firstHalf, size] {
      return crcOfRange(fd_, offset + firstHalf, size - firstHalf);
    });
  }
  // Waits for both sums on every way out, including the early error returns, before the buffer and
  // fd_ can go away.
  struct Joined {
    Sum* sums;
    ~Joined() {
      for (int i = 0; i < 2; ++i)
        if (sums[i].valid()) sums[i].wait();
    }
  } joined{halves};
  // copy_file_range advances `in` itself. The output descriptor passes nullptr, so its own file
  // offset moves.
  auto in = static_cast<loff_t>(offset);
  bool inKernel = true;
  for (std::uint64_t left = size; left > 0;) {
    ssize_t n = inKernel ? ::copy_file_range(fd_, &in, fd, nullptr, left, 0) : -1;
    // These errors mean the kernel cannot copy between these two files. The fallback is made once
    // and the remaining bytes go through the buffer.
    if (n < 0 && inKernel && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      inKernel = false;  // no in-kernel copy between these files: through the buffer instead
      continue;
    }
    if (!inKernel) {
      n = ::pread(fd_, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), in);
      if (n > 0 && !writeAll(fd, buffer.data(), static_cast<std::size_t>(n))) return errnoText("cannot write");
      if (n > 0) in += n;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoText("cannot copy from " + path_.string());
    // A read of 0 before all bytes are copied means the archive is shorter than the member claims.
    if (n == 0) return "truncated";
    left -= static_cast<std::uint64_t>(n);
  }
  std::optional<std::uint32_t> checked;
  if (!halves[0].valid()) {
    // Small members are summed afterwards in one pass over the same range.
    checked = crcOfRange(fd_, offset, size);
  } else {
    const auto first = halves[0].get();
    const auto second = halves[1].get();
    if (first && second)
      checked = static_cast<std::uint32_t>(crc32_combine64(*first, *second, static_cast<z_off64_t>(size - firstHalf)));
  }
  if (!checked) return "truncated";
  // An empty string means the copy matched the stored CRC; otherwise the text is the reason.
  return *checked == crc ? std::string() : std::string("damaged");
}

std::vector<std::string> ZipReader::names() {
  std::vector<std::string> out;
  if (zip_ == nullptr) return out;
  // Listing stops at the first entry whose information cannot be read, so the result can be
  // partial.
  for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
    char name[4096];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    out.emplace_back(name);
  }
  return out;
}

std::optional<std::string> ZipReader::read(const std::string& name, std::size_t maxSize) {
  // The 1 asks for a case-sensitive match of the name.
  if (zip_ == nullptr || unzLocateFile(zip_, name.c_str(), 1) != UNZ_OK) return std::nullopt;
  unz_file_info64 info{};
  // The stated size is checked against maxSize before any memory is allocated for it.
  if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size > maxSize || unzOpenCurrentFile(zip_) != UNZ_OK)
    return std::nullopt;
  std::string out(static_cast<std::size_t>(info.uncompressed_size), '\0');
  const int n = out.empty() ? 0 : unzReadCurrentFile(zip_, out.data(), static_cast<unsigned>(out.size()));
  char probe;
  // One more read must return 0. This rejects a stream longer than its stated size and reaches the
  // end, where the CRC is checked on close.
  const bool whole = n == static_cast<int>(out.size()) && unzReadCurrentFile(zip_, &probe, 1) == 0;
  if (unzCloseCurrentFile(zip_) != UNZ_OK || !whole) return std::nullopt;
  return out;
}

std::string ZipReader::extract(const std::string& prefix, const fs::path& dest,
                               const ExtractOptions& options) {
  // Returns an empty string on success. Otherwise it returns the first problem, leaving earlier
  // members already written.
  if (zip_ == nullptr) return "not an archive";
  std::vector<std::pair<fs::path, mode_t>> folders;  // modes set last: a read-only folder
  std::string buffer(kChunk, '\0');                  // must not stop its own filling
  for (int rc = unzGoToFirstFile(zip_); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip_)) {
    if (rc != UNZ_OK) return "the archive's directory is damaged";
    char rawName[4096];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK)
      return "the archive's directory is damaged";
    std::string name = rawName;
    // Skips members outside the prefix and the prefix's own entry. With prefix "pkg/", "pkg/bin/x"
    // becomes "bin/x".
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    name.erase(0, prefix.size());
    // name is not empty here, because the entry equal to the prefix was skipped above.
    const bool isFolder = name.back() == '/';
    if (isFolder) name.pop_back();
    auto parts = safeComponents(name);
    if (!parts) return "member " + std::string(rawName) + " leaves the archive's folder";
    if (!parentsAreFolders(dest, *parts)) return "member " + std::string(rawName) + " lies below a non-folder";
    const fs::path target = dest / name;
    const mode_t mode = static_cast<mode_t>(info.external_fa >> 16);
    // Only permission, setuid, setgid and sticky bits that options.keepModeBits allows are kept;
    // the type bits are dropped.
    const mode_t bits = (mode & 07777 & options.keepModeBits);

    struct stat existing{};
    const bool present = ::lstat(target.c_str(), &existing) == 0;
    // A folder is recognised either by a trailing slash or by folder type bits in the mode.
    if (isFolder || S_ISDIR(mode)) {
      if (present && !S_ISDIR(existing.st_mode)) {
        if (!options.replaceExisting || ::unlink(target.c_str()) != 0) return errnoText("cannot make " + name);
      }
      // A new folder starts as 0700 so it can be filled; its recorded mode is applied after the
      // loop.
      if ((!present || !S_ISDIR(existing.st_mode)) && ::mkdir(target.c_str(), 0700) != 0)
        return errnoText("cannot make " + name);
      // Folders with no kept bits get 0755.
      folders.emplace_back(target, bits == 0 ? 0755 : bits);
      continue;
    }
    if (present) {
      // Without replaceExisting, any path already on disk counts as a duplicate member.
      if (!options.replaceExisting) return "member " + std::string(rawName) + " appears twice";
      std::error_code ec;
      fs::remove_all(target, ec);  // a link is removed, never followed
      if (ec) return "cannot replace " + name + ": " + ec.message();
    }
    if (unzOpenCurrentFile(zip_) != UNZ_OK) return "member " + std::string(rawName) + " is damaged";
    std::string content;
    int fd = -1;
    // A link's target is gathered in `content` instead of being written to a file.
    if (!S_ISLNK(mode)) {
      // O_EXCL and O_NOFOLLOW ensure the file is newly created and never written through an
      // existing file or link.
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        unzCloseCurrentFile(zip_);
        return errnoText("cannot write " + name);
      }
    }
    std::string failure;
    // Only stored, unencrypted members bound for a file take the direct copy; links always go
    // through the inflate loop.
    if (fd >= 0 && info.compression_method == 0 && (info.flag & 1) == 0) {
      // The position of the raw data in the archive, taken before the member is closed.
      const auto offset = unzGetCurrentFileZStreamPos64(zip_);
      unzCloseCurrentFile(zip_);
      // A stored member must have equal compressed and uncompressed sizes; otherwise it is refused
      // before any copy.
      if (info.compressed_size != info.uncompressed_size) failure = "damaged";
      if (failure.empty()) failure = copyStored(fd, offset, info.uncompressed_size, info.crc, buffer);
      if (failure.empty() && ::fchmod(fd, bits) != 0) failure = errnoText("cannot set the mode of " + name);
      ::close(fd);
      if (!failure.empty()) return "member " + std::string(rawName) + ": " + failure;
      continue;
    }
    std::uint64_t inflated = 0;
    for (;;) {
      const int n = unzReadCurrentFile(zip_, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n < 0) {
        failure = "member " + std::string(rawName) + " is damaged";
        break;
      }
      if (n == 0) break;
      inflated += static_cast<std::uint64_t>(n);
      if (fd >= 0) {
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
          failure = errnoText("cannot write " + name);
          break;
        }
      } else if (content.size() + static_cast<std::size_t>(n) > 4096) {
        failure = "member " + std::string(rawName) + " is damaged";
        break;
      } else {
        content.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
    // Closing checks the CRC once the whole member has been read; a damaged stream that ends
    // early is never summed, so its length is checked here.
    if ((unzCloseCurrentFile(zip_) != UNZ_OK || inflated != info.uncompressed_size) && failure.empty())
      failure = "member " + std::string(rawName) + " is damaged";
    if (fd >= 0) {
      if (failure.empty() && ::fchmod(fd, bits) != 0) failure = errnoText("cannot set the mode of " + name);
      ::close(fd);
    } else if (failure.empty() && ::symlink(content.c_str(), target.c_str()) != 0) {
      failure = errnoText("cannot link " + name);
    }
    if (!failure.empty()) return failure;
  }
  // Folders are handled in reverse archive order. Where parents come before their children, as
  // addTree writes them, each child gets its mode before its parent does.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::chmod(it->first.c_str(), it->second);
  return {};
}

}  // namespace standins
