#pragma once
#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace lvctl {

// Options every command shares.
struct Globals {
  std::string root;  // --root; empty: LUMIVANE_ROOT or "/"
  int exitCode = 0;  // set by the command that ran
};

// Each area adds its subcommands from its own file, e.g.
//   static const bool registered = lvctl::registerCommands(addConfigCommands);
using Registrar = std::function<void(CLI::App& app, Globals& globals)>;
bool registerCommands(Registrar registrar);

// Makes --root the root this process carries, so every component resolves paths under it.
void applyRoot(const Globals& globals);

}  // namespace lvctl
