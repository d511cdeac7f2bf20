// Utilities shared by the Hub client and the logging code: credential masks for log
// text, strict Base64 and the thumbprint of a key record.
#include <openssl/evp.h>

#include <array>
#include <exception>
#include <random>

#include "core/crypto/Base64.h"
#include "core/log/Log.h"
#include "core/log/LogMasks.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"

namespace lv {
namespace log_masks {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Replaces each `marker` (any letter case) and the value after it, up to `stop` or the end
// of the text, by `marker` and `mask`. A value shorter than `minimumLength` is left alone.
// Markers are found by their last character, which is no letter and far rarer in log text
// than their first; the text is copied only once there is something to mask.
void maskValuesIn(std::string& text, std::string_view marker, char stop, std::size_t minimumLength,
                  std::string_view mask) {
  const std::size_t m = marker.size();
  const char anchor = marker.back();
  const std::string_view view(text);
  std::string out;
  bool masked = false;
  std::size_t pos = 0;   // the text before this is in `out`
  std::size_t from = 0;  // where the next marker may start
  for (;;) {
    const std::size_t last = view.find(anchor, from + m - 1);
    if (last == npos) break;
    const std::size_t hit = last + 1 - m;
    std::size_t k = 0;
    while (k + 1 < m && lower(view[hit + k]) == lower(marker[k])) ++k;
    if (k + 1 < m) {
      from = hit + 1;
      continue;
    }
    const std::size_t valueStart = last + 1;
    std::size_t valueEnd = view.find(stop, valueStart);
    if (valueEnd == npos) valueEnd = view.size();
    if (valueEnd - valueStart < minimumLength) {
      from = hit + 1;
      continue;
    }
    if (!masked) out.reserve(view.size() + mask.size());
    masked = true;
    out.append(view.substr(pos, hit - pos));
    out.append(marker);
    out.append(mask);
    pos = from = valueEnd;
  }
  if (!masked) return;
  out.append(view.substr(pos));
  text.swap(out);
}

// Character classes of the user-name rule, looked up rather than tested in turn.
enum : unsigned char { kLetter = 1, kDomain = 2, kName = 4 };
constexpr std::array<unsigned char, 256> makeClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    const bool domain = letter || digit || c == '.' || c == '-';
    const bool name = domain || c == '_' || c == '%' || c == '+';
    classes[c] = static_cast<unsigned char>((letter ? kLetter : 0) | (domain ? kDomain : 0) | (name ? kName : 0));
  }
  return classes;
}
constexpr auto kClasses = makeClasses();
bool is(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool isLetter(char c) { return is(c, kLetter); }
bool isNameCharacter(char c) { return is(c, kName); }
bool isDomainCharacter(char c) { return is(c, kDomain); }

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

// The next "%40": by its "%", which the library's search for one character finds fast.
std::size_t findPercent40(std::string_view s, std::size_t from) {
  for (std::size_t at = s.find('%', from); at != npos; at = s.find('%', at + 1))
    if (s.compare(at + 1, 2, "40") == 0) return at;
  return npos;
}

}  // namespace

void maskPasswordsIn(std::string& text, std::string_view mask) {
  maskValuesIn(text, "Password=", '&', 1, mask);
  maskValuesIn(text, "password: '", '\'', 0, mask);
}

void maskUserNamesIn(std::string& text) {
  // Each "@" or "%40" in turn: the run of name characters right before it is the
  // candidate, the characters after it the domain. Runs never cross an "@" or a "%40",
  // so every character is looked at a bounded number of times, and a run masked in place
  // is never read again.
  const std::string_view view(text);
  std::size_t at = 0;
  std::size_t sign = view.find('@');
  std::size_t percent = findPercent40(view, 0);
  for (;;) {
    if (sign != npos && sign < at) sign = view.find('@', at);
    if (percent != npos && percent < at) percent = findPercent40(view, at);
    const std::size_t hit = sign < percent ? sign : percent;
    if (hit == npos) break;
    const std::size_t after = hit + (hit == sign ? 1 : 3);
    std::size_t start = hit;
    while (start > 0 && isNameCharacter(view[start - 1]) && !endsPercent40(view, start - 1)) --start;
    if (hit - start >= 2 && domainAt(view, after))
      for (std::size_t k = start; k < hit; ++k) text[k] = '*';
    at = after;
  }
}

void maskUrlCredentialsIn(std::string& text) {
  // The user information runs from "://" to the first "@" before the end of the authority
  // (a "/", "?", "#" or blank ends it).
  std::size_t from = 0;
  for (;;) {
    const std::size_t scheme = text.find("://", from);
    if (scheme == npos) return;
    const std::size_t start = scheme + 3;
    const std::size_t authorityEnd = text.find_first_of("/?# \t\n\"'<>", start);
    const std::size_t at = text.rfind('@', authorityEnd == npos ? npos : authorityEnd - 1);
    if (at != npos && at >= start && (authorityEnd == npos || at < authorityEnd) &&
        text.compare(start, at - start, "***") != 0) {
      text.replace(start, at - start, "***");
      from = start + 4;
    } else {
      from = start;
    }
  }
}

std::string maskUrlCredentials(std::string_view text) {
  std::string out(text);
  maskUrlCredentialsIn(out);
  return out;
}

std::string maskPasswords(std::string_view text, std::string_view mask) {
  std::string out(text);
  maskPasswordsIn(out, mask);
  return out;
}

std::string maskUserNames(std::string_view text) {
  std::string out(text);
  maskUserNamesIn(out);
  return out;
}

}  // namespace log_masks

namespace {

// One mask of random length for the whole text, so its length tells nothing.
std::string_view passwordMask() {
  static constexpr char kStars[] = "***************";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> below10(0, 9);
  return std::string_view(kStars, below10(random) + 6);
}

}  // namespace

std::string Utilities::hidePassword(std::string_view text) {
  return log_masks::maskPasswords(text, passwordMask());
}

std::string Utilities::hideUsername(std::string_view text) { return log_masks::maskUserNames(text); }

std::string Utilities::hideCredentials(std::string text) {
  log_masks::maskPasswordsIn(text, passwordMask());
  log_masks::maskUserNamesIn(text);
  log_masks::maskUrlCredentialsIn(text);
  return text;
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
