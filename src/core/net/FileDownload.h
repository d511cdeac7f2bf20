#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Clock.h"

namespace lv {

// A download into a file. The body streams into a new private file (mode 0600) beside the
// destination, created exclusively, so no link or file planted there is followed or
// overwritten; it takes the destination's name only through place(). Whatever is not put
// in place is removed when the download goes, so a failure leaves no partial file and an
// earlier file at the destination stays as it was until then. A transfer cut off is taken
// up again where it stopped (HttpClient::download); what ends in the file is the whole body.
class FileDownload {
 public:
  enum class Failure {
    None,
    Create,    // the partial file could not be made: reason() is the system's text
    Transfer,  // transport failure or cancellation: reason() is the HTTP client's text
    Write,     // the file could not be completed on disk: reason() is the system's text
    Status,    // an answer outside 200 to 299 (statusCode(), 0 when none came)
    DiskFull,  // the body would not fit (nothing was written), or the disk filled up
  };
  struct Options {
    const std::atomic<bool>* cancel = nullptr;  // ends a running transfer when set
    long timeoutSeconds = 60;                   // longest pause without progress
    Clock* clock = nullptr;                     // pauses between attempts; the system's when none
    Clock::Duration deadline{0};                // no attempt starts after this; zero: no limit
  };
  // What place() does with a file already at the destination.
  enum class Existing { Replace, Keep };

  // GET `url` into a partial file in `destination`'s folder; blocks the calling thread.
  static FileDownload fetch(const std::string& url, std::filesystem::path destination, const Options& options);
  static FileDownload fetch(const std::string& url, std::filesystem::path destination) {
    return fetch(url, std::move(destination), Options{});
  }

  FileDownload(FileDownload&& other) noexcept;
  FileDownload& operator=(FileDownload&&) = delete;
  ~FileDownload();

  Failure failure() const { return failure_; }
  const std::string& reason() const { return reason_; }
  long statusCode() const { return statusCode_; }
  const std::filesystem::path& destination() const { return destination_; }
  // The file the body went to, by its own name; the name pattern when it could not be made.
  const std::filesystem::path& partialFile() const { return partial_; }

  // Gives a complete download (Failure::None) the destination's name, never through a link
  // at that name. Existing::Keep fails with EEXIST when something is there already. On
  // failure the partial file is removed.
  std::error_code place(Existing existing);

 private:
  explicit FileDownload(std::filesystem::path destination) : destination_(std::move(destination)) {}
  void discard();

  std::filesystem::path destination_;
  std::filesystem::path partial_;
  bool partialExists_ = false;
  Failure failure_ = Failure::None;
  std::string reason_;
  long statusCode_ = 0;
};

}  // namespace lv
