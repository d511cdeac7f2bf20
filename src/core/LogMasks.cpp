// Utilities shared by the Hub client and the logging code: credential masks for log
// text, strict Base64 and the thumbprint of a key record.
#include <openssl/evp.h>

#include <exception>
#include <random>
#include <vector>

#include "Base64.h"
#include "Log.h"
#include "StackTrace.h"
#include "Utilities.h"

namespace lv {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Replaces each `marker` (any letter case) and the value after it, up to `stop` or the end
// of the text, by `marker` and `mask`. A value shorter than `minimumLength` is left alone.
std::string maskValues(std::string_view text, std::string_view marker, char stop,
                       std::size_t minimumLength, const std::string& mask) {
  std::string out;
  std::size_t pos = 0;
  std::size_t searchFrom = 0;
  while (true) {
    const std::size_t hit = findIgnoringCase(text, marker, searchFrom);
    if (hit == std::string_view::npos) break;
    const std::size_t valueStart = hit + marker.size();
    std::size_t valueEnd = text.find(stop, valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    if (valueEnd - valueStart < minimumLength) {
      searchFrom = hit + 1;
      continue;
    }
    out.append(text.substr(pos, hit - pos));
    out.append(marker);
    out.append(mask);
    pos = searchFrom = valueEnd;
  }
  out.append(text.substr(pos));
  return out;
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '%' || c == '+' || c == '-';
}
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDomainCharacter(char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Whether "@[A-Za-z0-9.-]+\.[A-Za-z]{2,62}" matches at `at`.
bool domainFollows(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '@') return false;
  std::size_t end = at + 1;
  while (end < s.size() && isDomainCharacter(s[end])) ++end;
  // A dot with at least one domain character before it and two letters after it.
  for (std::size_t dot = at + 2; dot + 2 < end; ++dot) {
    if (s[dot] == '.' && isLetter(s[dot + 1]) && isLetter(s[dot + 2])) return true;
  }
  return false;
}

}  // namespace

std::string Utilities::hidePassword(std::string_view text) {
  // One mask of random length for the whole text, so its length tells nothing.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> below10(0, 9);
  const std::string mask(static_cast<std::size_t>(below10(random) + 6), '*');
  const std::string first = maskValues(text, "Password=", '&', 1, mask);
  return maskValues(first, "password: '", '\'', 0, mask);
}

std::string Utilities::hideUsername(std::string_view text) {
  // Search in a copy where "%40" reads "@", remembering where each character came from.
  std::string search;
  std::vector<std::size_t> origin;
  search.reserve(text.size());
  origin.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "%40") == 0) {
      search += '@';
      origin.push_back(i);
      i += 3;
    } else {
      search += text[i];
      origin.push_back(i);
      ++i;
    }
  }
  // "[A-Z0-9a-z._%+-]{2,}+(?=@...)": the run is taken whole and never shortened, so it
  // is enough to test each maximal run once.
  std::string out(text);
  std::size_t i = 0;
  while (i < search.size()) {
    if (!isNameCharacter(search[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < search.size() && isNameCharacter(search[end])) ++end;
    if (end - i >= 2 && domainFollows(search, end)) {
      // A run holds no "@", so each of its characters is one character of the input.
      for (std::size_t k = i; k < end; ++k) out[origin[k]] = '*';
    }
    i = end;
  }
  return out;
}

std::optional<std::string> Utilities::getDataFromBase64String(std::string_view text) {
  return base64::decodeStrict(text);
}

std::string Utilities::getSHA256Hash(const nlohmann::json& dictionary) {
  try {
    // nlohmann keeps object keys sorted, writes compact text and leaves "/" unescaped.
    const std::string canonical = dictionary.dump();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(canonical.data(), canonical.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
      LV_LOG_ERROR("SHA-256 of the key record failed");
      return {};
    }
    return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), length));
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while computing key thumbprint. Reason: {} Trace: {}", e.what(), stackTrace());
    return {};
  }
}

}  // namespace lv
