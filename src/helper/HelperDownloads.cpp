#include "helper/HelperDownloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "core/HttpClient.h"
#include "core/Log.h"
#include "core/install/StatusFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

constexpr char kDownloadFolder[] = "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads";
constexpr Clock::Duration kInstallCompletedDelay{2000};

struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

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

std::optional<std::string> downloadFileName(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* rawScheme = nullptr;
  char* rawPath = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0);
  curl_url_get(parsed.get(), CURLUPART_PATH, &rawPath, 0);
  std::unique_ptr<char, CurlText> scheme(rawScheme), path(rawPath);
  if (!scheme || !path) return std::nullopt;
  const std::string schemeText = scheme.get();
  if (schemeText != "http" && schemeText != "https") return std::nullopt;
  const std::string pathText = path.get();
  const std::string last = pathText.substr(pathText.rfind('/') + 1);
  int length = 0;
  std::unique_ptr<char, CurlText> decoded(
      curl_easy_unescape(nullptr, last.c_str(), static_cast<int>(last.size()), &length));
  if (!decoded) return std::nullopt;
  const std::string name(decoded.get(), static_cast<std::size_t>(length));
  // A name longer than the file system holds fails here, before the body is fetched.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > NAME_MAX)
    return std::nullopt;
  return name;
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
