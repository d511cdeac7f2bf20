// The system's proxy through libproxy, which reads the desktop's configuration (and the
// proxy variables), fetches PAC files and runs WPAD.
#include "platform/SystemProxy.h"

#include <mutex>

#include <proxy.h>

namespace lv {

std::vector<std::string> systemProxiesFor(const std::string& url) {
  // One factory for the process: it keeps the PAC file it fetched. Calls are serialised;
  // the library's own locking has differed between versions.
  static std::mutex mutex;
  static pxProxyFactory* factory = nullptr;
  std::lock_guard lock(mutex);
  if (factory == nullptr) factory = px_proxy_factory_new();
  if (factory == nullptr) return {};
  std::vector<std::string> proxies;
  char** found = px_proxy_factory_get_proxies(factory, url.c_str());
  for (char** p = found; p != nullptr && *p != nullptr; ++p) proxies.emplace_back(*p);
  px_proxy_factory_free_proxies(found);
  return proxies;
}

}  // namespace lv
