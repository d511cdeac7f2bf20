// Stand-in for macOS "/usr/sbin/installer": installs a package made by our pkgbuild
// (format in common/Package.h).
//
//   installer -pkg PATH -target / [-allowUntrusted] [-verbose] [-dumplog]
//
// The target "/" (or any absolute folder) is taken under LUMIVANE_ROOT (default "/"). The
// payload goes below the package's install location, replacing what is there; links in the
// payload are made as links. "Scripts/preinstall" and "Scripts/postinstall" run before and
// after it. A receipt is written to <root>/var/db/receipts/<identifier>.plist. A signature
// in the package is not read (-allowUntrusted is accepted and changes nothing).
//
// Output as the system tool: "installer: Package name is ...", "installer: Installing at
// base path ...", "installer: The install was successful." and exit 0; an unreadable or
// damaged package, a failing script or a payload that cannot be written ends with
// "installer: The install failed. (...)" (or "installer: Error - ..." for a bad argument)
// and exit 1.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Archive.h"
#include "common/Package.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
namespace pkg = standins::package;

constexpr char kUsage[] =
    "Usage: installer -pkg PATH -target / [-allowUntrusted] [-verbose] [-dumplog]\n"
    "The target is taken under $LUMIVANE_ROOT.\n";
constexpr char kFailed[] =
    "installer: The install failed. (The Installer encountered an error that caused the "
    "installation to fail. Contact the software manufacturer for assistance.)";

bool verbose = false;

int failInstall(const std::string& why) {
  if (verbose) std::cout << "installer: " << why << "\n";
  std::cerr << "installer: " << why << "\n";
  std::cout << kFailed << "\n";
  return 1;
}

fs::path underRoot(const std::string& absolute) { return lv::Paths::fromEnvironment()->resolve(absolute); }

bool runScript(const fs::path& scripts, const std::string& name, const std::vector<std::string>& args) {
  const fs::path script = scripts / name;
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return true;
  if (verbose) std::cout << "installer: running " << name << "\n";
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.workingDirectory = scripts.string();
  options.mergeStderr = true;
  auto result = runner.run(script.string(), args, options);
  if (verbose || result.exitStatus != 0) std::cout << result.output;
  return result.started && result.exitStatus == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string package, target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if ((a == "-pkg" || a == "-package") && i + 1 < args.size()) {
      package = args[++i];
    } else if ((a == "-target" || a == "-tgt") && i + 1 < args.size()) {
      target = args[++i];
    } else if (a == "-verbose" || a == "-verboseR") {
      verbose = true;
    } else if (a == "-allowUntrusted" || a == "-dumplog") {
    } else {
      std::cerr << kUsage;
      return 1;
    }
  }
  if (package.empty() || target.empty()) {
    std::cerr << kUsage;
    return 1;
  }
  std::error_code ec;
  if (!fs::is_regular_file(package, ec)) {
    std::cerr << "installer: Error - the package path specified was invalid: '" << package << "'.\n";
    return 1;
  }
  if (target.front() != '/') {
    std::cerr << "installer: Error - the target path specified was invalid: '" << target << "'.\n";
    return 1;
  }

  standins::ZipReader reader(package);
  auto names = reader.names();
  auto infoBytes = names.empty() || names.front() != pkg::kInfo ? std::nullopt : reader.read(pkg::kInfo);
  auto info = infoBytes ? lv::plist::parse(*infoBytes) : std::nullopt;
  if (!info || !info->is_object() || !(*info)["identifier"].is_string() ||
      !(*info)["install-location"].is_string())
    return failInstall("the package is damaged or not a package: " + package);
  const std::string identifier = (*info)["identifier"].get<std::string>();
  const std::string location = (*info)["install-location"].get<std::string>();

  std::cout << "installer: Package name is " << fs::path(package).stem().string() << "\n";
  std::cout << "installer: Installing at base path " << target << "\n";
  if (verbose) std::cout << "installer: Preparing for installation....\n";

  std::string scripts = (fs::temp_directory_path() / "installer-scripts-XXXXXX").string();
  if (::mkdtemp(scripts.data()) == nullptr) return failInstall("cannot make a work folder");
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{scripts};
  if (auto error = reader.extract(pkg::kScripts, scripts); !error.empty())
    return failInstall("the package is damaged: " + error);

  const fs::path destination = underRoot(target == "/" ? location : target + "/" + location);
  const std::vector<std::string> scriptArgs = {fs::absolute(package).string(), location, target, "/"};
  if (!runScript(scripts, "preinstall", scriptArgs)) return failInstall("preinstall failed");

  fs::create_directories(destination, ec);
  if (ec) return failInstall("cannot make " + destination.string() + ": " + ec.message());
  standins::ExtractOptions options;
  options.replaceExisting = true;
  if (auto error = reader.extract(pkg::kPayload, destination, options); !error.empty())
    return failInstall("the payload could not be installed: " + error);
  if (verbose) std::cout << "installer: Installing payload to " << destination.string() << "\n";

  if (!runScript(scripts, "postinstall", scriptArgs)) return failInstall("postinstall failed");

  const fs::path receipts = underRoot("/var/db/receipts");
  fs::create_directories(receipts, ec);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  lv::plist::writeFileAtomically(receipts / (identifier + ".plist"),
                                 {{"PackageIdentifier", identifier},
                                  {"PackageVersion", (*info).value("version", "")},
                                  {"InstallPrefixPath", location},
                                  {"InstallDate", seconds}});
  std::cout << "installer: The install was successful.\n";
  return 0;
}
