#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace lv {

// Writes a zip archive on minizip: every entry deflated at level 9, each file streamed
// into its entry in pieces rather than read whole.
class ZipWriter {
 public:
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates or truncates the archive; nothing, with the reason in `error`, on failure.
  static std::unique_ptr<ZipWriter> create(const std::filesystem::path& archive, std::string& error);
  // Writes into the open file `fd` from its start (the descriptor stays the caller's).
  static std::unique_ptr<ZipWriter> create(int fd, std::string& error);

  enum class Added {
    Whole,
    // The file could not be opened (nothing added) or failed while read (what was read is
    // in the entry); the archive itself is sound. The reason is in `error`.
    SourceFailed,
    // The archive could not be written: it is of no use any more.
    ArchiveFailed,
  };
  // One entry with the file's content, modification time and permissions.
  Added addFile(const std::string& entryName, const std::filesystem::path& source, std::string& error);
  // Writes the central directory; false, with the reason, when that fails.
  bool close(std::string& error);

 private:
  explicit ZipWriter(void* handle);
  void* zip_;  // zipFile
};

}  // namespace lv
