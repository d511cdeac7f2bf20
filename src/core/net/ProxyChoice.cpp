#include "core/net/ProxyChoice.h"

#include <string_view>

#include "core/config/Settings.h"
#include "platform/SystemProxy.h"

namespace lv {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Proxy kinds libcurl speaks; anything else in the system's list is passed over.
bool usable(std::string_view proxy) {
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
    if (startsWith(proxy, scheme)) return true;
  return false;
}

}  // namespace

std::string proxyForTransfer(const std::string& url) {
  const std::string configured = setting(kProxySetting, "");
  if (configured == "none") return {};
  // "host:port" without a scheme is an HTTP proxy, as elsewhere on the system.
  if (!configured.empty()) return configured.find("://") == std::string::npos ? "http://" + configured : configured;
  for (const auto& proxy : systemProxiesFor(url)) {
    if (proxy == "direct://") return {};
    if (usable(proxy)) return proxy;
  }
  return {};
}

}  // namespace lv
