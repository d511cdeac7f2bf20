/*
 * Other files register their command builders through registerCommands from static initialisers,
 * which run before main. main builds one CLI app with a global --root option and lets each
 * registrar add its subcommands. It then parses the arguments, and the chosen subcommand's
 * callback runs during parsing. The process exits with the code that callback left in
 * globals.exitCode. applyRoot is the shared step a command calls to point system paths and the
 * settings source at --root.
 */
#include <cstdlib>
#include <vector>

#include "Commands.h"
#include "core/config/Settings.h"
#include "platform/Paths.h"
#include "platform/ProcessHardening.h"

namespace lvctl {
namespace {
std::vector<Registrar>& registrars() {
  // The list is a function-local static, so it is built on the first call. It therefore exists
  // even when another file's static initialiser calls registerCommands before this file's own
  // statics are set up.
  static std::vector<Registrar> list;
  return list;
}
}  // namespace

bool registerCommands(Registrar registrar) {
  registrars().push_back(std::move(registrar));
  return true;
}

void applyRoot(const Globals& globals) {
  lv::Paths::setProcessRoot(globals.root);
  lv::chooseSettingsSource(lv::Paths::processRoot());
}

}  // namespace lvctl

int main(int argc, char** argv) {
  lv::hardenClientProcess();
  CLI::App app{"lvctl: Lumivane administration and support tool"};
  app.require_subcommand(1);
  lvctl::Globals globals;
  app.add_option("--root", globals.root, "resolve every system path under this folder");
  // Registrars run in the order their files registered, and that order is not fixed across files.
  for (auto& r : lvctl::registrars()) r(app, globals);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error and returns the matching exit code, so a help
    // request also ends here.
    return app.exit(e);
  }
  return globals.exitCode;
}
