#pragma once
#include <string>
#include <string_view>

namespace lv::log_masks {

// The credential masks of log text (Utilities::hidePassword and hideUsername), each one
// pass over the text. Utilities draws the random password mask; tests give a fixed one.

// Every "Password=" with the value after it up to "&" or the end (at least one
// character), then every "password: '" with the value up to "'" or the end, in any letter
// case, becomes the marker followed by `mask`.
std::string maskPasswords(std::string_view text, std::string_view mask);
void maskPasswordsIn(std::string& text, std::string_view mask);

// Every run of two or more of [A-Za-z0-9._%+-] standing before "@" (or "%40") and a
// domain with a dot and two letters becomes as many "*". A "%40" is never part of a run.
std::string maskUserNames(std::string_view text);
void maskUserNamesIn(std::string& text);

// Every user information of a URL ("scheme://user:password@host", a proxy's for one)
// becomes "***", whatever its letters: "http://***@proxy:3128".
std::string maskUrlCredentials(std::string_view text);
void maskUrlCredentialsIn(std::string& text);

}  // namespace lv::log_masks
