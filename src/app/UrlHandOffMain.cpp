// `lumivane-url`: the scheme handler the desktop runs for every "tessarinehub://" link.
// It takes the agent's command line. With an agent of this root and user running, it
// hands the URL over and ends, without loading what the agent needs (the front end, the
// network and crypto libraries). Otherwise it becomes the agent: it executes `Lumivane`
// from its own folder with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Paths.h"
#include "platform/UrlEventSource.h"

namespace {

int becomeAgent(char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string agent = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "Lumivane";
  argv[0] = const_cast<char*>(agent.c_str());
  ::execv(agent.c_str(), argv);
  std::fprintf(stderr, "Could not start %s: %s\n", agent.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the plain form "[--headless] [--root DIR] URL" is handed over here; anything else
  // is the agent's to read.
  std::string root;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") continue;
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg.rfind("--root=", 0) == 0) {
      root = std::string(arg.substr(7));
    } else if (!arg.empty() && arg[0] != '-' && url.empty()) {
      url = std::string(arg);
    } else {
      return becomeAgent(argv);
    }
  }
  if (url.empty()) return becomeAgent(argv);
  lv::Paths::setProcessRoot(root);
  const auto paths = lv::Paths::fromEnvironment();
  const auto socket = lv::agentUrlSocket(*paths);
  if (socket && lv::handOffUrl(*socket, url)) return 0;
  // Nobody listens: this process is the first agent. One that starts meanwhile is found
  // by the agent itself, which then hands the URL over as before.
  return becomeAgent(argv);
}
