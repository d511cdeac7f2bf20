/*
 * Keeps root's private download folder and the status records of download jobs. downloadFile
 * checks the folder, empties it, fetches through FileDownload into a partial file and places that
 * under the URL's file name only when no failure came back. writeStatusToFile stamps each status
 * with the environment's job and deployment. removePartialDownloads clears ".download-" files at
 * start, and waitBeforeInstallCompleted pauses before the completion status unless the helper is
 * stopping.
 */
#include "helper/HelperDownloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/net/DownloadFileName.h"
#include "core/net/FileDownload.h"
#include "core/log/Log.h"
#include "core/install/StatusFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

// Resolved through Paths, so an installation under another root uses that root's copy.
constexpr char kDownloadFolder[] = "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads";
// 2000 units of Clock::Duration, the 2.0 s the header states.
constexpr Clock::Duration kInstallCompletedDelay{2000};

}  // namespace

std::optional<fs::path> helperDownloadFolder(const Paths& paths) {
  const fs::path folder = paths.resolve(kDownloadFolder);
  std::error_code ec;
  // Errors here are ignored; the mkdir below reports a missing parent.
  fs::create_directories(folder.parent_path(), ec);
  // EEXIST is accepted because the lstat check below decides whether what exists may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LV_LOG_ERROR("Cannot make the helper's download folder {}: {}", folder.string(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st{};
  // lstat does not follow a symlink, so a link at the path is refused, as is a folder not owned by
  // the effective user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    LV_LOG_ERROR("The helper's download folder {} is not a folder of the helper's own.", folder.string());
    return std::nullopt;
  }
  // All permission bits are compared, so 0755 or 01700 is set back to 0700; a failed chmod gives
  // nothing.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

void removeDownloadLeftovers(const fs::path& folder) {
  std::error_code ec;
  // Iteration stops at the first directory error; a failed removal of one entry is ignored and the
  // next entry is tried.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removed;
    LV_LOG_INFO("Removing a leftover download: {}", it->path().string());
    fs::remove_all(it->path(), removed);
  }
}

DownloadOutcome downloadFile(const std::string& url, const DownloadsEnvironment& environment, bool logLocations) {
  const auto name = downloadFileName(url);
  if (!name) return {std::nullopt, "The URL names no file that can be saved: " + url};
  const auto folder = helperDownloadFolder(*environment.paths);
  if (!folder) return {std::nullopt, "The helper's download folder cannot be used."};
  removeDownloadLeftovers(*folder);

  const fs::path destination = *folder / *name;
  auto download = FileDownload::fetch(url, destination, {.cancel = environment.cancel});
  switch (download.failure()) {
    case FileDownload::Failure::Create:
      return {std::nullopt, "Cannot create the download file: " + download.reason()};
    case FileDownload::Failure::Transfer:
      return {std::nullopt, download.reason()};
    case FileDownload::Failure::Write:
      return {std::nullopt, "Cannot write the download file: " + download.reason()};
    case FileDownload::Failure::DiskFull:
      return {std::nullopt, download.reason()};
    case FileDownload::Failure::Status:
    // Status and None fall through so the partial file's location is logged before a Status
    // failure becomes an error.
    case FileDownload::Failure::None:
      break;
  }
  if (logLocations) LV_LOG_INFO("temp URL :  {} ", download.partialFile().string());
  if (download.failure() == FileDownload::Failure::Status) {
    // A status code of 0 is reported as -1, giving "status code -1".
    const long code = download.statusCode() == 0 ? -1 : download.statusCode();
    return {std::nullopt, "HTTP request failed with status code " + std::to_string(code)};
  }
  if (logLocations) LV_LOG_INFO("Destination : {} ", destination.string());
  // Whatever stands at the name goes, a folder too.
  std::error_code ec;
  // symlink_status makes a symlink at the name count, and remove_all deletes the link, not its
  // target.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    fs::remove_all(destination, ec);
    if (ec) return {std::nullopt, ec.message()};
  }
  // place returns an error code that is truthy only on failure.
  if (const auto error = download.place(FileDownload::Existing::Replace)) return {std::nullopt, error.message()};
  return {destination, {}};
}

// Empty job or deployment adds no key; both empty give {}.
nlohmann::json jobStamp(const DownloadsEnvironment& environment) {
  nlohmann::json stamp = nlohmann::json::object();
  if (!environment.deployment.empty()) stamp["deployment"] = environment.deployment;
  if (!environment.job.empty()) stamp["job"] = environment.job;
  return stamp;
}

void writeStatusToFile(const DownloadsEnvironment& environment, const std::string& statusFile,
                       const std::string& status) {
  nlohmann::json dictionary = {{"status", status}};
  // The stamp's keys never include "status", so the status set above is kept.
  dictionary.update(jobStamp(environment));
  LV_LOG_INFO("Status : {}", dictionary.dump());
  auto file = StatusFile::open(*environment.paths, statusFile);
  // A failed open or write is only logged; the caller is not told.
  if (!file || !file->write(dictionary)) LV_LOG_ERROR("Failed to write status to file: {}", statusFile);
}

void removePartialDownloads(const Paths& paths) {
  const auto folder = helperDownloadFolder(paths);
  if (!folder) return;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    // rfind at position 0 is a prefix test: ".download-1a" is removed and "app.dmg" is kept.
    if (it->path().filename().string().rfind(".download-", 0) != 0) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    if (!removeError) LV_LOG_INFO("Removed a partial download left by an earlier run: {}", it->path().string());
  }
}

void waitBeforeInstallCompleted(const DownloadsEnvironment& environment) {
  // Without a cancel flag the wait always happens; once cancel reads true it is skipped.
  if (environment.cancel == nullptr || !environment.cancel->load()) environment.clock->sleepFor(kInstallCompletedDelay);
}

}  // namespace lv::helper
