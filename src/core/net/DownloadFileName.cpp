/*
 * Derives a local file name from a download URL using libcurl's URL parser. Only http and https
 * URLs are accepted. The text after the last slash of the path is percent-decoded, and any result
 * that could not stand for one file in a folder, or is longer than NAME_MAX, is rejected.
 */
#include "core/net/DownloadFileName.h"

#include <climits>
#include <memory>

#include <curl/curl.h>

namespace lv {
namespace {

// A deleter, so text allocated by curl is released with curl_free when its unique_ptr goes.
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> downloadFileName(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // Text that curl cannot parse as a URL yields nothing.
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
  // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole path is taken.
  // For "/files/a%20b.pkg" the result is "a%20b.pkg".
  const std::string last = pathText.substr(pathText.rfind('/') + 1);
  int length = 0;
  std::unique_ptr<char, CurlText> decoded(
      curl_easy_unescape(nullptr, last.c_str(), static_cast<int>(last.size()), &length));
  if (!decoded) return std::nullopt;
  // The string is built from length and not read as a C string, so a NUL decoded from "%00"
  // survives to be rejected below, just as "%2F" decodes to a rejected "/".
  std::string name(decoded.get(), static_cast<std::size_t>(length));
  // A name longer than the file system holds fails here, before the body is fetched.
  if (!isPlainFileName(name) || name.size() > NAME_MAX) return std::nullopt;
  return name;
}

}  // namespace lv
