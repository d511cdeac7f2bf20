#pragma once
#include <string>

namespace lv {

// The proxy one transfer goes through: "" for a direct connection, otherwise a proxy URL
// for the HTTP stack. The machine's settings file may name one for every program
// ("LUMIVANE_PROXY": a proxy URL, "host:port" for an HTTP proxy, or "none" for direct
// connections); without it the system's
// configuration decides (desktop settings, PAC, WPAD). Of the system's list the first entry
// the HTTP stack can use is taken.
std::string proxyForTransfer(const std::string& url);

// The setting's name, for the administrator's documentation and the tests.
inline constexpr const char* kProxySetting = "LUMIVANE_PROXY";

}  // namespace lv
