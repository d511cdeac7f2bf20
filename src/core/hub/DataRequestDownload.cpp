// The agent's own file download: e-books that Jamf delivers as files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/hub/DataRequestService.h"
#include "core/net/DownloadFileName.h"
#include "core/log/Log.h"
#include "core/crypto/Sha256.h"
#include "core/helper/RootOperations.h"
#include "core/config/Utilities.h"
#include "platform/FileTypes.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// The longest stall of the transfer (connecting, or between bytes).
constexpr long kDownloadTimeoutSeconds = 150;
constexpr char kSharedApplicationSupport[] = "/Library/Application Support";

}  // namespace

struct DataRequestService::Download {
  fs::path downloadPath;  // where the file ends up in the Downloads folder
  std::string tempPath;   // where it is written until the transfer has succeeded
  // The bytes as they arrived, hashed instead of kept: the file that is handed on must be
  // made of exactly these bytes.
  Sha256 received;
  std::uint64_t receivedBytes = 0;
  std::int64_t expectedContentLength = -1;
  int lastProgress = -1;
};

void DataRequestService::downloadEbookFromUrl(const std::string& url) {
  try {
    auto utilities = makeUtilities_ ? makeUtilities_() : nullptr;
    const auto fileName = downloadFileName(url);
    const auto downloads = utilities ? utilities->paths().userDownloads() : std::nullopt;
    if (!fileName || !downloads) {
      LV_LOG_ERROR("Failed to download file. Reason: {}",
                   fileName ? "there is no Downloads folder for the console user" : "the URL names no file: " + url);
      alertFileDownloadError();
      return;
    }
    if (cancelDownloads_) return;
    std::error_code ec;
    fs::create_directories(*downloads, ec);
    Download download;
    download.downloadPath = *downloads / *fileName;
    download.tempPath = (*downloads / ("." + *fileName + ".XXXXXX")).string();
    const int fd = ::mkostemp(download.tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
      LV_LOG_ERROR("Failed to download file. Reason: {}", std::strerror(errno));
      alertFileDownloadError();
      return;
    }
    HttpClient::DownloadEvents events;
    events.response = [&](long status, std::int64_t length) { connectionDidReceiveResponse(download, status, length); };
    events.data = [&](std::string_view bytes) { connectionDidReceiveData(download, bytes); };
    // The body started over: the hash covers the file's bytes only.
    events.restart = [&] {
      download.received.reset();
      download.receivedBytes = 0;
    };
    const auto result = HttpClient::download(
        url, fd, {.cancel = &cancelDownloads_, .timeoutSeconds = kDownloadTimeoutSeconds, .events = &events});
    const bool closed = ::close(fd) == 0;
    if (result.error) {
      connectionDidFailWithError(download, *result.error);
    } else if (result.statusCode < 200 || result.statusCode > 299) {
      connectionDidFailWithError(download, "HTTP status " + std::to_string(result.statusCode));
    } else if (!closed) {
      connectionDidFailWithError(download, std::strerror(errno));
    } else if (::rename(download.tempPath.c_str(), download.downloadPath.c_str()) != 0) {
      // A folder of that name stays as it is.
      connectionDidFailWithError(download, std::strerror(errno));
    } else {
      connectionDidFinishLoading(download);
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while downloading the ebook. Reason: {}", e.what());
    alertFileDownloadError();
  }
}

void DataRequestService::connectionDidReceiveResponse(Download& download, long /*statusCode*/,
                                                      std::int64_t expectedLength) {
  download.expectedContentLength = expectedLength;
}

void DataRequestService::connectionDidReceiveData(Download& download, std::string_view bytes) {
  download.received.update(bytes);
  download.receivedBytes += bytes.size();
  // Without an announced length there is nothing to measure against: the bar stays where
  // the download began.
  if (download.expectedContentLength <= 0) return;
  const double share = static_cast<double>(download.receivedBytes) / static_cast<double>(download.expectedContentLength);
  const int progress = static_cast<int>(std::floor(std::min(share, 1.0) * 60 + 10));
  if (progress == download.lastProgress) return;
  download.lastProgress = progress;
  alertFileDownloadProgressChanged(static_cast<float>(progress));
}

void DataRequestService::connectionDidFailWithError(Download& download, const std::string& error) {
  LV_LOG_ERROR("Failed to download file. Reason: {}", error);
  ::unlink(download.tempPath.c_str());
  alertFileDownloadError();
}

void DataRequestService::connectionDidFinishLoading(Download& download) {
  const fs::path& path = download.downloadPath;
  if (filetypes::typeOfFile(path, filetypes::kElectronicPublication) || filetypes::typeOfFile(path, filetypes::kPdf)) {
    alertFileDownloadSuccess(path.string());
    return;
  }
  const auto receivedHash = download.received.hexDigest();
  const auto moved = moveFile(path);
  const auto movedHash = moved ? sha256HashOfFile(*moved) : std::nullopt;
  if (!receivedHash || receivedHash != movedHash) {
    LV_LOG_ERROR("File MD5 hash not matched.");
    alertFileDownloadError();
    return;
  }
  alertFileDownloadSuccess(moved->string());
}

std::optional<fs::path> DataRequestService::moveFile(const fs::path& path) {
  auto utilities = makeUtilities_ ? makeUtilities_() : nullptr;
  const std::string name = path.filename().string();
  if (!utilities || !isPlainFileName(name)) {
    LV_LOG_ERROR("The file cannot be moved: {}", path.string());
    return std::nullopt;
  }
  const fs::path destination = utilities->paths().resolve(kSharedApplicationSupport) / name;
  // The helper takes the file from the user's Downloads folder into a new file of its own
  // at the destination; what stood there goes first, a folder there stays and the move fails.
  std::int64_t retval = 0;
  if (auto* helper = utilities->helper()) (void)helper->sendSudoCommand(root_operations::moveDownload(path), retval);
  return destination;
}

}  // namespace lv
