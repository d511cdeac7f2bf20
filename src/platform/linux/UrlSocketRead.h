#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace lv {

// One URL per connection: the whole stream up to end of file. Portal URLs are short;
// anything beyond this is not a request of ours.
inline constexpr std::size_t kMaxUrlBytes = 1 << 20;

// What a peer handed over on the connected socket `fd`: every byte up to its end of file.
// Nothing when it did not end within `within`, failed, or ran past kMaxUrlBytes. An empty
// text is another agent probing whether this one is alive.
std::optional<std::string> readHandedOffUrl(int fd, std::chrono::milliseconds within);

}  // namespace lv
