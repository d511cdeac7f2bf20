#include "helper/HelperDownloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/DownloadFileName.h"
#include "core/HttpClient.h"
#include "core/Log.h"
#include "core/install/StatusFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

constexpr char kDownloadFolder[] = "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads";
constexpr Clock::Duration kInstallCompletedDelay{2000};

}  // namespace

std::optional<fs::path> helperDownloadFolder(const Paths& paths) {
  const fs::path folder = paths.resolve(kDownloadFolder);
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LV_LOG_ERROR("Cannot make the helper's download folder {}: {}", folder.string(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    LV_LOG_ERROR("The helper's download folder {} is not a folder of the helper's own.", folder.string());
    return std::nullopt;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

DownloadOutcome downloadFile(const std::string& url, const DownloadsEnvironment& environment, bool logLocations) {
  const auto name = downloadFileName(url);
  if (!name) return {std::nullopt, "The URL names no file that can be saved: " + url};
  const auto folder = helperDownloadFolder(*environment.paths);
  if (!folder) return {std::nullopt, "The helper's download folder cannot be used."};

  std::string temp = (*folder / ".download-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return {std::nullopt, std::string("Cannot create the download file: ") + std::strerror(errno)};
  const auto result = HttpClient::download(url, fd, environment.cancel);
  const bool closed = ::close(fd) == 0;
  auto discard = [&temp](std::string error) {
    ::unlink(temp.c_str());
    return DownloadOutcome{std::nullopt, std::move(error)};
  };
  if (result.error) return discard(*result.error);
  if (!closed) return discard(std::string("Cannot write the download file: ") + std::strerror(errno));
  if (logLocations) LV_LOG_INFO("temp URL :  {} ", temp);
  if (result.statusCode < 200 || result.statusCode > 299) {
    const long code = result.statusCode == 0 ? -1 : result.statusCode;
    return discard("HTTP request failed with status code " + std::to_string(code));
  }
  const fs::path destination = *folder / *name;
  if (logLocations) LV_LOG_INFO("Destination : {} ", destination.string());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination, ec))) {
    fs::remove_all(destination, ec);
    if (ec) return discard(ec.message());
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) return discard(std::strerror(errno));
  return {destination, {}};
}

void writeStatusToFile(const Paths& paths, const std::string& statusFile, const std::string& status) {
  const nlohmann::json dictionary = {{"status", status}};
  LV_LOG_INFO("Status : {}", dictionary.dump());
  auto file = StatusFile::open(paths, statusFile);
  if (!file || !file->write(dictionary)) LV_LOG_ERROR("Failed to write status to file: {}", statusFile);
}

void waitBeforeInstallCompleted(const DownloadsEnvironment& environment) {
  if (environment.cancel == nullptr || !environment.cancel->load()) environment.clock->sleepFor(kInstallCompletedDelay);
}

}  // namespace lv::helper
