#pragma once
// Zip archives as the stand-in disk images and packages use them (minizip).
//
// Member conventions shared by every stand-in format:
//   - names use "/" and are relative; a directory is a member whose name ends in "/";
//   - the Unix mode sits in the high 16 bits of the external attributes ("made by" Unix);
//   - a symbolic link is a member of mode S_IFLNK whose content is the link's target;
//   - a stored file of 64 KiB or more has its data on a 4 KiB boundary of the archive, padded
//     with the alignment field 0xD935 in its local header (as zipalign writes it).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standins {

// Writes an archive into a temporary file beside `out`; close() renames it into place, so
// a failed write never leaves a half archive under the final name.
class ZipWriter {
 public:
  explicit ZipWriter(std::filesystem::path out);
  // Starts from a copy of the archive `base`: its members stay as they are, new ones follow.
  ZipWriter(std::filesystem::path out, const std::filesystem::path& base);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // level 0 stores, 1-9 deflate.
  bool addData(const std::string& name, const std::string& bytes, mode_t mode, int level);
  // Adds `dir`'s contents under `prefix` (which ends in "/" or is empty), sorted by name,
  // symbolic links as links. With level 1-9 a file whose first chunk does not shrink is stored.
  bool addTree(const std::string& prefix, const std::filesystem::path& dir, int level);
  bool close();
  const std::string& error() const { return error_; }

 private:
  struct Stream;

  bool addFile(const std::string& name, const std::filesystem::path& file, mode_t mode, int level);
  // `alignData`: the member's data starts on a page boundary (a padding field in its local
  // header), so extracting it is a page-by-page copy in the kernel.
  bool open(const std::string& name, mode_t mode, int level, bool alignData = false);
  void* openArchive(int append);
  bool fail(std::string message);

  std::filesystem::path out_, temp_;
  std::unique_ptr<Stream> stream_;
  void* zip_ = nullptr;
  std::string error_;
};

struct ExtractOptions {
  // Mode bits kept from the archive (a volume is mounted without set-id bits).
  mode_t keepModeBits = 07777;
  // Entries already present are replaced (a package payload over an installed copy);
  // otherwise the destination must be empty.
  bool replaceExisting = false;
};

class ZipReader {
 public:
  explicit ZipReader(const std::filesystem::path& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool valid() const { return zip_ != nullptr; }
  std::vector<std::string> names();
  // The whole member, checked against its CRC; nothing when absent, larger than maxSize or
  // damaged.
  std::optional<std::string> read(const std::string& name, std::size_t maxSize = 1 << 20);
  // Extracts every member under `prefix` into the existing folder `dest`. Links are made as
  // links and never followed; a name that would leave `dest` counts as damage. Returns an
  // error text, empty on success.
  std::string extract(const std::string& prefix, const std::filesystem::path& dest,
                      const ExtractOptions& options = {});

 private:
  // A stored member goes to `fd` by an in-kernel copy (through `buffer` where there is
  // none) and is checked against its CRC.
  std::string copyStored(int fd, std::uint64_t offset, std::uint64_t size, unsigned long crc, std::string& buffer);

  std::filesystem::path path_;
  void* zip_ = nullptr;
  int fd_ = -1;
};

}  // namespace standins
