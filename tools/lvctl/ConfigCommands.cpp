// config get|set and version compare.
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "core/config/Utilities.h"
#include "core/models/VersionCompare.h"
#include "platform/Paths.h"

namespace lvctl {
namespace {

// One instance serves every subcommand below. The parser fills only the fields of the subcommand
// that was chosen, and that subcommand's callback reads them after parsing.
struct ConfigArgs {
  std::string key;
  std::string section;
  std::string property;
  std::string value;
  std::string versionA;
  std::string versionB;
};

// No helper is connected here: admin reads take the file as it is.
lv::Utilities makeUtilities(const Globals& globals) {
  // Sets the process root from --root and picks the settings source under it. Both happen before
  // the paths are built, so the files read are the ones under that folder.
  applyRoot(globals);
  return lv::Utilities(lv::Paths::fromEnvironment(), nullptr);
}

// An empty optional means the key or property is absent. Nothing is printed and the exit status is
// 1, as the get help text states.
int printValue(const std::optional<std::string>& value) {
  if (!value) return 1;
  std::cout << *value << '\n';
  return 0;
}

void addConfigCommands(CLI::App& app, Globals& globals) {
  // The shared pointer is captured by every callback, so the storage the options write into lives
  // as long as the app, not just this function.
  auto args = std::make_shared<ConfigArgs>();

  auto* config = app.add_subcommand("config", "read and write the configuration files");
  config->require_subcommand(1);
  auto* get = config->add_subcommand("get", "print a value as text; exit 1 when absent");
  get->require_subcommand(1);

  auto* getUser = get->add_subcommand("user", "a key of the console user's file");
  getUser->add_option("KEY", args->key)->required();
  getUser->callback([args, &globals] {
    auto utilities = makeUtilities(globals);
    globals.exitCode = printValue(utilities.readFromUserConfigurationFile(args->key));
  });

  auto* getAdmin = get->add_subcommand("admin", "a property of a section of the admin file");
  getAdmin->add_option("SECTION", args->section)->required();
  getAdmin->add_option("PROPERTY", args->property)->required();
  getAdmin->callback([args, &globals] {
    auto utilities = makeUtilities(globals);
    globals.exitCode = printValue(utilities.readFromAdminConfigurationFile(args->section, args->property));
  });

  auto* set = config->add_subcommand("set", "write a value");
  set->require_subcommand(1);
  auto* setUser = set->add_subcommand("user", "a key of the console user's file");
  setUser->add_option("KEY", args->key)->required();
  setUser->add_option("VALUE", args->value)->required();
  setUser->callback([args, &globals] {
    auto utilities = makeUtilities(globals);
    // Success or failure shows only in the exit status; no message is printed either way.
    globals.exitCode = utilities.writeToUserConfigurationFile(args->key, args->value) ? 0 : 1;
  });

  auto* version = app.add_subcommand("version", "version numbers");
  version->require_subcommand(1);
  auto* compare = version->add_subcommand("compare", "print true when A is at least B");
  compare->add_option("A", args->versionA)->required();
  compare->add_option("B", args->versionB)->required();
  compare->callback([args, &globals] {
    // The answer is the printed word, and the exit status is 0 in both cases.
    std::cout << (lv::isVersion(args->versionA, args->versionB) ? "true" : "false") << '\n';
    globals.exitCode = 0;
  });
}

const bool registered = registerCommands(addConfigCommands);

}  // namespace
}  // namespace lvctl
