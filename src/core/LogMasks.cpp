// Utilities shared by the Hub client and the logging code: credential masks for log
// text, strict Base64 and the thumbprint of a key record.
#include <openssl/evp.h>

#include <cstring>
#include <exception>
#include <random>

#include "Base64.h"
#include "Log.h"
#include "LogMasks.h"
#include "StackTrace.h"
#include "Utilities.h"

namespace lv {
namespace log_masks {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds a needle that starts with a lower-case letter, in any letter case. The next
// place of each case of the first letter is kept, so a whole scan stays linear.
class CaselessFinder {
 public:
  CaselessFinder(std::string_view text, std::string_view needle)
      : text_(text), needle_(needle), lowerAt_(find(needle[0], 0)),
        upperAt_(find(static_cast<char>(needle[0] - 'a' + 'A'), 0)) {}

  std::size_t next(std::size_t from) {
    for (;;) {
      if (lowerAt_ != npos && lowerAt_ < from) lowerAt_ = find(needle_[0], from);
      if (upperAt_ != npos && upperAt_ < from)
        upperAt_ = find(static_cast<char>(needle_[0] - 'a' + 'A'), from);
      const std::size_t at = lowerAt_ < upperAt_ ? lowerAt_ : upperAt_;
      if (at == npos || at + needle_.size() > text_.size()) return npos;
      std::size_t k = 1;
      while (k < needle_.size() && lower(text_[at + k]) == needle_[k]) ++k;
      if (k == needle_.size()) return at;
      from = at + 1;
    }
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= text_.size()) return npos;
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : npos;
  }

  std::string_view text_;
  std::string_view needle_;
  std::size_t lowerAt_;
  std::size_t upperAt_;
};

// Replaces each `marker` (any letter case) and the value after it, up to `stop` or the end
// of the text, by `marker` and `mask`. A value shorter than `minimumLength` is left alone.
std::string maskValues(std::string_view text, std::string_view marker, char stop,
                       std::size_t minimumLength, std::string_view mask) {
  std::string lowerMarker(marker);
  for (char& c : lowerMarker) c = lower(c);
  CaselessFinder finder(text, lowerMarker);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  std::size_t searchFrom = 0;
  for (;;) {
    const std::size_t hit = finder.next(searchFrom);
    if (hit == npos) break;
    const std::size_t valueStart = hit + marker.size();
    std::size_t valueEnd = text.find(stop, valueStart);
    if (valueEnd == npos) valueEnd = text.size();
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

constexpr bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isNameCharacter(char c) {
  return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
constexpr bool isDomainCharacter(char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '-'; }

// Whether "[A-Za-z0-9.-]+\.[A-Za-z]{2,62}" matches at `at` (the place after the "@").
bool domainAt(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && isDomainCharacter(s[end])) ++end;
  // A dot with at least one domain character before it and two letters after it.
  for (std::size_t dot = at + 1; dot + 2 < end; ++dot)
    if (s[dot] == '.' && isLetter(s[dot + 1]) && isLetter(s[dot + 2])) return true;
  return false;
}

// Whether s[i] is the last character of a "%40". Occurrences of "%40" cannot overlap,
// so each one reads as "@" wherever a scan starts.
bool endsPercent40(std::string_view s, std::size_t i) {
  return i >= 2 && s[i] == '0' && s[i - 1] == '4' && s[i - 2] == '%';
}

}  // namespace

std::string maskPasswords(std::string_view text, std::string_view mask) {
  const std::string first = maskValues(text, "Password=", '&', 1, mask);
  return maskValues(first, "password: '", '\'', 0, mask);
}

std::string maskUserNames(std::string_view text) {
  std::string out(text);
  // Each "@" or "%40" in turn: the run of name characters right before it is the
  // candidate, the characters after it the domain. Runs never cross an "@", so every
  // character is looked at a bounded number of times.
  std::size_t at = 0;
  std::size_t sign = text.find('@');
  std::size_t percent = text.find("%40");
  for (;;) {
    if (sign != npos && sign < at) sign = text.find('@', at);
    if (percent != npos && percent < at) percent = text.find("%40", at);
    const std::size_t hit = sign < percent ? sign : percent;
    if (hit == npos) break;
    const std::size_t after = hit + (hit == sign ? 1 : 3);
    std::size_t start = hit;
    while (start > 0 && isNameCharacter(text[start - 1]) && !endsPercent40(text, start - 1)) --start;
    if (hit - start >= 2 && domainAt(text, after))
      for (std::size_t k = start; k < hit; ++k) out[k] = '*';
    at = after;
  }
  return out;
}

}  // namespace log_masks

std::string Utilities::hidePassword(std::string_view text) {
  // One mask of random length for the whole text, so its length tells nothing.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> below10(0, 9);
  const std::string mask(static_cast<std::size_t>(below10(random) + 6), '*');
  return log_masks::maskPasswords(text, mask);
}

std::string Utilities::hideUsername(std::string_view text) { return log_masks::maskUserNames(text); }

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
