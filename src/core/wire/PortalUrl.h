#pragma once
#include <string>
#include <string_view>

namespace lv {

// The scheme the portal's requests arrive with.
inline constexpr std::string_view kPortalScheme = "tessarinehub://";

// The text after the scheme, exactly as received: the prefix is matched case-sensitively
// and nothing is percent-decoded. Text without the prefix comes back unchanged.
inline std::string trimTessarineProtocolPrefix(std::string_view text) {
  if (text.substr(0, kPortalScheme.size()) == kPortalScheme) text.remove_prefix(kPortalScheme.size());
  return std::string(text);
}

}  // namespace lv
