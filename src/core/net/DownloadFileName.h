#pragma once
#include <optional>
#include <string>

namespace lv {

// The file name a download URL gives: its last path component, percent-decoded; nothing
// when that is empty, ".", ".." or holds "/" or NUL, when it is longer than a file name can
// be, or when the text is not an http(s) URL.
std::optional<std::string> downloadFileName(const std::string& url);

// Whether a name can stand for one file inside a folder: not empty, ".", "..", and without
// "/" or NUL.
bool isPlainFileName(const std::string& name);

}  // namespace lv
