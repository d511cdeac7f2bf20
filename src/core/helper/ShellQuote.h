#pragma once
#include <string>
#include <string_view>

namespace lv {

// One POSIX shell word that stands for exactly `text`: enclosed in single quotes, each
// single quote inside written as '\''. Nothing in it can end the word or expand.
std::string shellQuote(std::string_view text);

}  // namespace lv
