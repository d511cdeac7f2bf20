#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "State.h"

namespace hubsim {

struct ServeOptions {
  std::filesystem::path stateDir;
  std::optional<std::filesystem::path> portFile;
  int port = 0;  // 0: any free port
  bool https = false;
};

// Runs the central API and the Hub on 127.0.0.1 until SIGTERM or SIGINT. Prints one line
// "hubsim listening on <url>" once it accepts connections.
int serve(const ServeOptions& options);

}  // namespace hubsim
