// Hub half of Utilities: the central API (where an institution's Hub is, its signing
// keys), the Hub's versioning and queued messages, and the signing-key cache.
#include <exception>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/crypto/AesCrypto.h"
#include "core/crypto/Base64.h"
#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "core/hub/KeyCache.h"
#include "core/helper/RootOperations.h"
#include "core/models/VersionCompare.h"
#include "core/models/VersioningDocument.h"
#include "core/hub/HubReplies.h"
#include "core/models/InstitutionModels.h"
#include "core/models/MessageModels.h"
#include "core/models/UpgradeModels.h"

namespace lv {
namespace {

using config::kEnvironment;
using config::kCentralApi;
using config::kBaseUrl;
using config::kNullText;

using nlohmann::json;

// Shared by versioningResponse and checkIfUpdateIsRequired for the case where no versioning reply
// could be had at all.
constexpr const char* kNoVersioningResponse = "Failed to get versioning response from the Hub.";

// Characters kept as they are in a form value: those a URL may hold, minus the 18 the
// Hub needs escaped (" # % / : < > ? @ [ \ ] ^ ` { | } +).
bool keptInForm(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '*': case '\'':
    case '(': case ')': case ';': case '&': case '=': case '$': case ',':
      return true;
    default:
      return false;
  }
}

// Each byte the predicate rejects becomes "%" followed by two uppercase hex digits, high nibble
// first: a space (0x20) becomes "%20" and "/" (0x2F) becomes "%2F". Bytes above 0x7F are escaped
// the same way, one byte at a time.
std::string percentEscape(std::string_view text, bool (*kept)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (unsigned char c : text) {
    if (kept(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Only letters, digits and "-._~" are kept. A "/" or space in an institution id is escaped, so it
// cannot add a segment to the keys URL: "a b/c" becomes "a%20b%2Fc".
bool keptInSegment(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// One "/" between base and path, whether or not the base ends in one.
std::string joinPath(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(path);
}

// A member of the expected type, or nothing: a member of another type counts as missing.
const json* member(const json& object, const char* key) {
  // A JSON null counts as missing, and so does any lookup on a value that is not an object. A
  // present member of any other type is returned as it is.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}
std::optional<std::string> textMember(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
const json* objectMember(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}
// The helper receives commands as JSON text indented by two spaces.
std::string helperCommand(const json& document) { return document.dump(2); }

// Runs body and passes its result through. Any exception, standard or not, is logged with a stack
// trace and turned into the given failure value, so callers never see a throw.
template <typename R, typename Body>
R guarded(const char* what, R failure, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while {}. Reason: {} Trace: {}", what, e.what(), stackTrace());
  } catch (...) {
    LV_LOG_ERROR("Exception caught while {}. Reason: {} Trace: {}", what, "unknown exception", stackTrace());
  }
  return failure;
}

// "CentralApi", defaulted to the built-in URL when missing.
std::string centralApiUrl(Utilities& utilities) {
  // The text kNullText counts as missing as well as an absent value, so a stored "(null)" is
  // replaced with the built-in URL.
  auto isMissing = [](const std::optional<std::string>& v) { return !v || *v == kNullText; };
  auto url = utilities.readFromAdminConfigurationFile(kEnvironment, kCentralApi);
  const std::string builtIn = setting("LUMIVANE_CENTRAL_API_URL", LV_CENTRAL_API_URL);
  if (isMissing(url)) {
    // The built-in URL is written and then read back, so the admin configuration stays the one
    // source of the URL whenever the write succeeds.
    utilities.writeToAdminConfigurationFile(kEnvironment, kCentralApi, builtIn);
    url = utilities.readFromAdminConfigurationFile(kEnvironment, kCentralApi);
  }
  // Where the write cannot land (no helper: inside the helper, or the updater), the
  // built-in URL is used as it is rather than the text "(null)".
  return isMissing(url) ? builtIn : *url;
}

// Looks for the base URL in the admin configuration first, and asks the central API only when it
// is missing or empty. The privileged flag picks the helper route or the direct fetch. If a
// configured URL gets no versioning reply, the URL is looked up once more and the request is
// retried a single time.
std::optional<json> versioningResponse(Utilities& utilities, const std::string& institutionId, bool privileged) {
  try {
    LV_LOG_INFO("Executing get version data request for institution id: {}", institutionId);
    LV_LOG_INFO("Lumivane shared configuration file path is: {}",
                utilities.sharedConfigurationFilePath().string());
    auto baseUrl = utilities.readFromAdminConfigurationFile(kEnvironment, kBaseUrl);
    const bool fromConfiguration = baseUrl && !baseUrl->empty();
    if (!fromConfiguration) {
      LV_LOG_INFO("Base URL not found in the shared config file. Call the central API to find it.");
      baseUrl = utilities.getBaseUrlFromCentralApi(institutionId, privileged);
      if (!baseUrl || baseUrl->empty()) {
        LV_LOG_ERROR("Failed to get base URL from the Hub while getting versioning data.");
        return std::nullopt;
      }
    }
    LV_LOG_INFO("Found base URL: {}", *baseUrl);
    auto response = utilities.getVersioningData(*baseUrl, institutionId);
    if (!response) {
      if (!fromConfiguration) {
        // The URL was just looked up: asking the central API again would give the same.
        LV_LOG_ERROR(kNoVersioningResponse);
        return std::nullopt;
      }
      // A stored URL may be out of date, so a fresh lookup is tried before giving up.
      LV_LOG_INFO("Failed to get versionig response from the Hub. Try refresing base URL value.");
      auto refreshed = utilities.getBaseUrlFromCentralApi(institutionId, privileged);
      if (!refreshed || refreshed->empty()) {
        LV_LOG_ERROR("Failed to get base URL from the Hub while getting versioning data. Refreshing the base URL failed.");
        return std::nullopt;
      }
      LV_LOG_INFO("Refreshed base URL is: {}", *refreshed);
      response = utilities.getVersioningData(*refreshed, institutionId);
      if (!response) {
        LV_LOG_ERROR("Failed to get versioning response from the Hub after the base URL was refreshed.");
        return std::nullopt;
      }
    }
    LV_LOG_INFO("Versioning info found.");
    return response;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while getting versioning response. Reason: {} Trace: {}", e.what(), stackTrace());
  } catch (...) {
    LV_LOG_ERROR("Exception caught while getting versioning response. Reason: {} Trace: {}", "unknown exception",
                 stackTrace());
  }
  return std::nullopt;
}

}  // namespace

// The fixed cache location is resolved through paths_ before use.
std::filesystem::path Utilities::keyCacheFilePath() const {
  return paths_->resolve("/Library/Preferences/com.lv.keys.json");
}

// Seals the JSON with AES under the seed password as Base64 and posts it as the single form field
// "message". Base64 "+" and "/" are escaped, while "=" padding stays as it is: "ab+/=" is sent as
// "message=ab%2B%2F=". The finished body is logged.
std::optional<HttpRequest> Utilities::prepareRequest(std::string_view jsonBody, const std::string& toRequestLocation) {
  return guarded("preparing an HTTP request", std::optional<HttpRequest>(), [&]() -> std::optional<HttpRequest> {
    LV_LOG_INFO("Preparing upgrade request http form");
    LV_LOG_INFO("Encrypting upgrade request object");
    auto sealed = AesCrypto::encryptToBase64(jsonBody, seedPassword());
    LV_LOG_INFO("Creating http upgrade request for location: {}", toRequestLocation);
    if (!sealed) {
      LV_LOG_ERROR("Failed to create http upgrade request");
      return std::nullopt;
    }
    HttpRequest request;
    request.url = toRequestLocation;
    request.method = "POST";
    request.body = fmt::format("message={}", percentEscape(*sealed, keptInForm));
    LV_LOG_INFO("Request : {}", *request.body);
    return request;
  });
}

// The body is returned even when error is set, so callers must test error first. A transport error
// takes precedence over the status check. A 404, for example, sets "The server answered with HTTP
// status 404". error is only ever assigned here, never cleared, so callers pass in an empty one.
std::optional<std::string> Utilities::fetchDataWithRequest(const HttpRequest& request, std::optional<std::string>& error,
                                                           long* statusCode) {
  return guarded("sending an HTTP request", std::optional<std::string>(), [&]() -> std::optional<std::string> {
    HttpResponse response = HttpClient::send(request);
    if (statusCode != nullptr) *statusCode = response.statusCode;
    if (response.error) {
      error = response.error;
    } else if (response.statusCode < 200 || response.statusCode > 299) {
      // An error page is no answer, however well its body parses.
      error = "The server answered with HTTP status " + std::to_string(response.statusCode);
    }
    return response.body;
  });
}

// On success the base URL is also saved under kBaseUrl in the admin configuration.
// versioningResponse then finds it there on its next call without asking the central API.
std::optional<std::string> Utilities::fetchBaseUrlFromCentralApiAndSave(const std::string& institutionId) {
  return guarded("getting the base URL from the central API", std::optional<std::string>(),
                 [&]() -> std::optional<std::string> {
    LV_LOG_INFO("Getting base URL from central API...");
    const std::string url = joinPath(centralApiUrl(*this), "institutions/get-details");
    LV_LOG_INFO("Central API's endpoint for the institution information requests is: {}", url);

    models::JsonInstitutionInformationRequest institutionRequest;
    institutionRequest.institutionRequest.requestData.institutionId = institutionId;
    LV_LOG_INFO("Sending institution information request: {}", institutionRequest.toJsonText());
    LV_LOG_INFO("Preparing institution information HTTP request.");
    auto bytes = institutionRequest.toJsonBytes();
    // A request that cannot be serialized ends the lookup with nothing, as does one that cannot be
    // sealed.
    auto request = bytes ? prepareRequest(*bytes, url) : std::nullopt;
    if (!request) return std::nullopt;
    LV_LOG_INFO("Sending HTTP request to the central API to get institution information.");
    std::optional<std::string> error;
    auto body = fetchDataWithRequest(*request, error);
    if (error) {
      LV_LOG_ERROR("Failed to get institution information response from the central API. Error: {}", *error);
      return std::nullopt;
    }
    LV_LOG_INFO("Received institution information response from server: '{}'", body.value_or(""));
    auto baseUrl = hub::readInstitutionReply(body, seedPassword());
    if (!baseUrl) return std::nullopt;
    writeToAdminConfigurationFile(kEnvironment, kBaseUrl, *baseUrl);
    return baseUrl;
  });
}

// The unprivileged route fetches and saves the URL directly. The privileged route sends the helper
// a "base_url" command and returns nothing when no helper is set or its reply is empty.
std::optional<std::string> Utilities::getBaseUrlFromCentralApi(const std::string& institutionId, bool privileged) {
  if (!privileged) return fetchBaseUrlFromCentralApiAndSave(institutionId);
  return guarded("asking the helper for the base URL", std::optional<std::string>(),
                 [&]() -> std::optional<std::string> {
    std::optional<std::string> reply;
    if (helper_ != nullptr) {
      std::int64_t retval = 0;
      reply = helper_->sendSudoCommand(
          helperCommand({{"command", "base_url"}, {"institution-id", institutionId}}), retval);
    }
    LV_LOG_INFO("Priviliged tool returned base url {}", reply.value_or(kNullText));
    if (!reply || reply->empty()) return std::nullopt;
    return reply;
  });
}

// The request names the institution and carries the "Version" from the user configuration as the
// current app-manager version. The reply is opened with the seed password by readVersioningReply.
std::optional<json> Utilities::getVersioningData(const std::string& baseUrl, const std::string& forInstitution) {
  try {
    const std::string url = joinPath(baseUrl, "api/client/get-version-info");
    LV_LOG_INFO("Versining endpoint is: {}", url);
    models::JsonUpgradeRequest upgradeRequest;
    upgradeRequest.requestData.appRequestData.institutionId = forInstitution;
    upgradeRequest.requestData.appRequestData.currentVersionData.appManager =
        readFromUserConfigurationFile("Version");
    LV_LOG_INFO("Sending versioning request: {}", upgradeRequest.toJsonText());
    auto bytes = upgradeRequest.toJsonBytes();
    auto request = bytes ? prepareRequest(*bytes, url) : std::nullopt;
    if (!request) return std::nullopt;
    LV_LOG_INFO("Sending HTTP request to the central API to get versioning response. {}", *request->body);
    std::optional<std::string> error;
    auto body = fetchDataWithRequest(*request, error);
    if (error) {
      LV_LOG_ERROR("Failed to get versioning response from the central API. Error: {}", *error);
      return std::nullopt;
    }
    LV_LOG_INFO("Received versioning response from server: {}", body.value_or(""));
    return hub::readVersioningReply(body, seedPassword());
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while getting versioning data. Reason: {} Trace: {}", e.what(), stackTrace());
  } catch (...) {
    LV_LOG_ERROR("Exception caught while getting versioning data. Reason: {} Trace: {}", "unknown exception",
                 stackTrace());
  }
  return std::nullopt;
}

std::optional<json> Utilities::getVersioningResponseForInstitution(const std::string& institutionId) {
  // Privileged: base URL lookups go through the helper.
  return versioningResponse(*this, institutionId, true);
}

std::optional<json> Utilities::getVersioningResponseForInstitutionForUpdater(const std::string& institutionId) {
  // Unprivileged: base URL lookups go straight to the central API and are saved by this process.
  return versioningResponse(*this, institutionId, false);
}

// Reads the key cache unless forceUpdate is set. A cache that is not Base64 is first removed
// through the helper. A cache that is not Base64, is not JSON or has no entry for this institution
// leads to one forced retry, which skips the cache and asks the helper with a "public_key"
// command. The kid is sent as "" when none is given. The helper's reply must parse as a JSON
// object.
std::optional<json> Utilities::getPublicKeyForInstitution(const std::string& institutionId, bool forceUpdate,
                                                          const std::optional<std::string>& matchWithKid) {
  return guarded("getting the public key", std::optional<json>(), [&]() -> std::optional<json> {
    LV_LOG_INFO("Getting local public key for institution {}...", institutionId);
    const auto cache = keyCacheFilePath();
    std::error_code ec;
    if (std::filesystem::exists(cache, ec) && !forceUpdate) {
      std::ifstream in(cache, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      // Newlines are stripped so that Base64 wrapped across lines still decodes.
      std::erase(text, '\n');
      const auto cached = key_cache::read(text, institutionId);
      if (cached.state == key_cache::Reading::State::NotBase64) {
        if (helper_ != nullptr) {
          std::int64_t retval = 0;
          helper_->sendSudoCommand(root_operations::removeKeyCache(), retval);
        }
        return getPublicKeyForInstitution(institutionId, true, matchWithKid);
      }
      LV_LOG_INFO("Local public key found  {}...", text);
      if (cached.state == key_cache::Reading::State::NotJson)
        return getPublicKeyForInstitution(institutionId, true, matchWithKid);
      // Only this institution's own keys verify its requests.
      if (cached.state == key_cache::Reading::State::NoEntry) {
        LV_LOG_INFO("No cached key for institution {}.", institutionId);
        return getPublicKeyForInstitution(institutionId, true, matchWithKid);
      }
      return cached.key;
    }
    LV_LOG_INFO("Public Key not found, will ask privileged tool to fetch from API");
    if (helper_ == nullptr) return std::nullopt;
    std::int64_t retval = 0;
    auto reply = helper_->sendSudoCommand(helperCommand({{"command", "public_key"},
                                                         {"institution-id", institutionId},
                                                         {"kid", matchWithKid.value_or("")}}),
                                          retval);
    if (!reply || reply->empty()) return std::nullopt;
    json key = json::parse(*reply, nullptr, false);
    if (key.is_discarded() || !key.is_object()) return std::nullopt;
    return key;
  });
}

std::optional<json> Utilities::fetchPublicKeyForInstitutionFromApi(const std::string& institutionId,
                                                                   const std::optional<std::string>& matchWithKid) {
  return guarded("getting the public key from the central API", std::optional<json>(), [&]() -> std::optional<json> {
    LV_LOG_INFO("Getting public key from central API for institution {}...", institutionId);
    // The institution id is escaped as a single path segment: institution "abc" gives "<central
    // API>/clients/lumivane/abc/signing/keys.json".
    const std::string url = fmt::format("{}/clients/lumivane/{}/signing/keys.json", centralApiUrl(*this),
                                        percentEscape(institutionId, keptInSegment));
    LV_LOG_INFO("Central API's endpoint for the institution public key requests is: {}", url);
    HttpRequest request;
    request.url = url;
    LV_LOG_INFO("Sending HTTP request to the central API to get institution public key.");
    std::optional<std::string> error;
    auto body = fetchDataWithRequest(request, error);
    if (error) {
      LV_LOG_ERROR("Failed to get institution public key from the central API. Error: {}", *error);
      return std::nullopt;
    }
    LV_LOG_INFO("Received institution public key response from server: '{}'", body.value_or(""));
    // The thumbprint and kid checks are left to readKeysDocument, and its document is returned
    // unchanged.
    return hub::readKeysDocument(body, matchWithKid);
  });
}

// Every failure along the way, whether a missing institution id, no versioning reply or no agent
// product entry, reads as "no update required". The institution id comes from the user
// configuration, falling back to the admin one, and versioning uses the unprivileged route. An
// update is required only when isVersion(current, minimum) is false.
bool Utilities::checkIfUpdateIsRequired() {
  return guarded("checking whether an update is required", false, [&] {
    auto institutionId = readFromUserConfigurationFile("institution-id");
    if (!institutionId || institutionId->empty())
      institutionId = readFromAdminConfigurationFile(kEnvironment, "institution-id");
    if (!institutionId || institutionId->empty()) {
      LV_LOG_WARN("No intitution id found. Check your installation if you have already executed validation at least once.");
      return false;
    }
    LV_LOG_INFO("Found institution id: {}", *institutionId);
    auto versioning = getVersioningResponseForInstitutionForUpdater(*institutionId);
    if (!versioning) {
      LV_LOG_ERROR(kNoVersioningResponse);
      return false;
    }
    LV_LOG_INFO("Versioning response aquired successfully.");
    const json* mac = versioning::productEntry(*versioning, versioning::kAgentProduct);
    if (mac == nullptr) {
      LV_LOG_WARN("Failed to find mac versionig data.");
      return false;
    }
    auto minimum = versioning::minimumVersion(*mac);
    auto current = readFromUserConfigurationFile("Version");
    LV_LOG_INFO("Current version is: {} Minimum version is: {}.", current.value_or(kNullText),
                minimum.value_or(kNullText));
    if (isVersion(current, minimum)) {
      LV_LOG_INFO("Current version is greater then minimum required version. Update is not necessary.");
      return false;
    }
    return true;
  });
}

// "message-id" and "request-url" must both be non-empty strings in the request. The sealed message
// request is posted to that URL exactly as given, and the reply's "client-message" is returned
// through readMessageReply.
std::optional<std::string> Utilities::downloadMessage(const json& request) {
  return guarded("downloading a message", std::optional<std::string>(), [&]() -> std::optional<std::string> {
    auto messageId = textMember(request, "message-id");
    if (!messageId || messageId->empty()) {
      LV_LOG_ERROR("No mesasge id found.");
      return std::nullopt;
    }
    LV_LOG_INFO("Message id is: {}", *messageId);
    auto requestUrl = textMember(request, "request-url");
    if (!requestUrl || requestUrl->empty()) {
      LV_LOG_ERROR("No URL found for retreiving the message.");
      return std::nullopt;
    }
    LV_LOG_INFO("URL for the get message request is: {}", *requestUrl);
    models::JsonRetrieveMessageReuqest messageRequest;
    messageRequest.requestBody.requestData.messageId = messageId;
    LV_LOG_INFO("Sending get message request: {}", messageRequest.toJsonText());
    auto bytes = messageRequest.toJsonBytes();
    auto httpRequest = bytes ? prepareRequest(*bytes, *requestUrl) : std::nullopt;
    if (!httpRequest) return std::nullopt;
    std::optional<std::string> error;
    auto body = fetchDataWithRequest(*httpRequest, error);
    if (error) {
      LV_LOG_ERROR("Failed to get response for get message request. Error: {}", *error);
      return std::nullopt;
    }
    LV_LOG_INFO("Received get message response from server: {}", body.value_or(""));
    return hub::readMessageReply(body);
  });
}

}  // namespace lv
