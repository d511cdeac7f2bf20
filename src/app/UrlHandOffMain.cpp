// `lumivane-url`: the scheme handler the desktop runs for every "tessarinehub://" link.
// It takes the agent's command line. With an agent of this root and user running, it
// hands the URL over and ends, without loading what the agent needs (the front end, the
// network and crypto libraries, the session manager's client, the user database).
// Otherwise it becomes the agent: it executes `Lumivane` from its own folder with the same
// arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClientEnvironment.h"
#include "platform/ExecutablePath.h"
#include "platform/UrlHandOff.h"

namespace {

int becomeAgent(char** argv) {
  std::error_code ec;
  const auto self = lv::runningExecutable(ec);
  const std::string agent = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "Lumivane";
  argv[0] = const_cast<char*>(agent.c_str());
  ::execv(agent.c_str(), argv);
  std::fprintf(stderr, "Could not start %s: %s\n", agent.c_str(), std::strerror(errno));
  return 1;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else; the agent it may become is started with the same environment.
  lv::restartWithAllowedEnvironment(argc, argv, lv::clientServesTestRoot(argc, argv), lv::printDroppedVariables);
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
  if (root.empty()) root = environment("LUMIVANE_ROOT").value_or("/");
  // The desktop runs this handler in the session of the user at the console, so the
  // session's own name finds the agent's folder; the folder must be this uid's anyway.
  auto user = environment("LUMIVANE_CONSOLE_USER");
  if (!user) user = environment("LOGNAME");
  if (!user) user = environment("USER");
  for (const auto& socket : lv::agentUrlSocketCandidates(root, user, ::getuid()))
    if (lv::handOffUrl(socket, url)) return 0;
  // Nobody listens where we looked: this process becomes the agent, which finds a running
  // agent the thorough way (the session manager, the user database) and hands the URL
  // over to it, or else is the first agent.
  return becomeAgent(argv);
}
