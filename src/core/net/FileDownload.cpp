#include "core/net/FileDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/net/HttpClient.h"

namespace lv {

namespace fs = std::filesystem;

FileDownload FileDownload::fetch(const std::string& url, fs::path destination, const Options& options) {
  FileDownload download(std::move(destination));
  const fs::path folder = download.destination_.parent_path().empty() ? "." : download.destination_.parent_path();
  std::string name = (folder / ".download-XXXXXX").string();
  download.partial_ = name;
  // mkostemp creates with O_EXCL and mode 0600: a link planted at the name is never followed.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    download.failure_ = Failure::Create;
    download.reason_ = std::strerror(errno);
    return download;
  }
  download.partial_ = name;
  download.partialExists_ = true;

  const auto result = HttpClient::download(
      url, fd,
      {.cancel = options.cancel, .timeoutSeconds = options.timeoutSeconds, .clock = options.clock, .deadline = options.deadline});
  download.statusCode_ = result.statusCode;
  // Not flushed to disk: every download is installed or opened at once, and one lost to a
  // crash is simply fetched again. Flushing a large image doubled the time of its download.
  std::string writeError;
  if (::close(fd) != 0) writeError = std::strerror(errno);
  if (result.diskFull) {
    download.failure_ = Failure::DiskFull;
    download.reason_ = *result.error;
  } else if (result.error) {
    download.failure_ = Failure::Transfer;
    download.reason_ = *result.error;
  } else if (!writeError.empty()) {
    download.failure_ = Failure::Write;
    download.reason_ = std::move(writeError);
  } else if (result.statusCode < 200 || result.statusCode > 299) {
    download.failure_ = Failure::Status;
  }
  if (download.failure_ != Failure::None) download.discard();
  return download;
}

FileDownload::FileDownload(FileDownload&& other) noexcept
    : destination_(std::move(other.destination_)),
      partial_(std::move(other.partial_)),
      partialExists_(std::exchange(other.partialExists_, false)),
      failure_(other.failure_),
      reason_(std::move(other.reason_)),
      statusCode_(other.statusCode_) {}

FileDownload::~FileDownload() { discard(); }

void FileDownload::discard() {
  if (partialExists_) ::unlink(partial_.c_str());
  partialExists_ = false;
}

std::error_code FileDownload::place(Existing existing) {
  if (failure_ != Failure::None || !partialExists_) return std::make_error_code(std::errc::no_such_file_or_directory);
  // rename() replaces a link at the destination rather than following it; link() never
  // replaces anything.
  int status = 0;
  if (existing == Existing::Replace) {
    status = ::rename(partial_.c_str(), destination_.c_str());
  } else {
    status = ::link(partial_.c_str(), destination_.c_str());
    if (status == 0) ::unlink(partial_.c_str());
  }
  if (status != 0) {
    const std::error_code error(errno, std::generic_category());
    discard();
    return error;
  }
  partialExists_ = false;
  return {};
}

}  // namespace lv
