#pragma once
#include <string>
#include <vector>

namespace lv {

// The proxies the system's network configuration names for one URL, in the order to try
// them: the desktop's settings, a PAC file (or one WPAD finds) evaluated for the URL, or
// the session's proxy variables. Each entry is a proxy URL ("http://host:port",
// "socks5://host:port", credentials included when configured) or "direct://" for no proxy;
// empty when nothing is configured. Thread-safe.
std::vector<std::string> systemProxiesFor(const std::string& url);

}  // namespace lv
