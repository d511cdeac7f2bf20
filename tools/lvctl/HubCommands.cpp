// hub versioning: asks the institution's Hub for its versioning response.
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "core/config/Utilities.h"
#include "platform/Paths.h"

namespace lvctl {
namespace {

struct VersioningArgs {
  std::string institution;
  std::string baseUrl;
};

// Lookups run in this process, as in the updater: lvctl holds no helper connection, so a
// base URL it finds is used but not stored.
int versioning(const Globals& globals, const VersioningArgs& args) {
  applyRoot(globals);
  lv::Utilities utilities(lv::Paths::fromEnvironment(), nullptr);
  auto response = args.baseUrl.empty()
                      ? utilities.getVersioningResponseForInstitutionForUpdater(args.institution)
                      : utilities.getVersioningData(args.baseUrl, args.institution);
  if (!response) {
    std::cerr << "lvctl: no versioning response for " << args.institution << " (see the log lines above)\n";
    return 1;
  }
  std::cout << response->dump(2) << '\n';
  return std::cout.flush() ? 0 : 1;
}

void addHubCommands(CLI::App& app, Globals& globals) {
  auto* hub = app.add_subcommand("hub", "exchanges with the central API and the Hub");
  hub->require_subcommand(1);
  auto args = std::make_shared<VersioningArgs>();
  auto* ver = hub->add_subcommand("versioning", "print the decrypted versioning response as JSON");
  ver->add_option("institution", args->institution, "institution id")->required();
  ver->add_option("--base-url", args->baseUrl, "ask this Hub directly instead of the configured one");
  ver->callback([&globals, args] {
    try {
      globals.exitCode = versioning(globals, *args);
    } catch (const std::exception& e) {
      std::cerr << "lvctl: " << e.what() << '\n';
      globals.exitCode = 1;
    }
  });
}

}  // namespace

static const bool registered = registerCommands(addHubCommands);

}  // namespace lvctl
