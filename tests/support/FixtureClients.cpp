#include "support/FixtureClients.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/Workspace.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// Used both as CFBundleExecutable and as the copied file's name, so the two always agree.
constexpr char kExecutable[] = "client";

void runTool(const TempRoot& root, const std::string& name, const std::vector<std::string>& args) {
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  options.extraEnvironment = {{"LUMIVANE_ROOT", root.path().string()}};
  const auto result = runner.run(builtProgram("tools/standins/" + name).string(), args, options);
  if (result.exitStatus != 0) throw std::runtime_error(name + " failed: " + result.errorOutput);
}

}  // namespace

// Function-local statics, so the returned references stay valid; a value outside the four cases
// falls through to the first entry.
const FixtureClientInfo& infoOf(FixtureClient client) {
  static const FixtureClientInfo kVmware{"VMware Horizon Client", "com.vmware.horizon", "vmware-view-mac",
                                         "VMware-Horizon-Client.dmg", false};
  static const FixtureClientInfo kOmnissa{"Omnissa Horizon Client", "com.omnissa.horizon.client.mac",
                                          "vmware-view-mac", "Omnissa-Horizon-Client.dmg", false};
  static const FixtureClientInfo kParallels{"Parallels Client", "com.2X.Client.Mac", "parallels-rdp-mac",
                                            "RasClient.pkg", true};
  static const FixtureClientInfo kRemoteDesktop{"Microsoft Remote Desktop", "com.microsoft.rdc.macos",
                                                "microsoft-wvd-mac", "Microsoft_Remote_Desktop.dmg", false};
  switch (client) {
    case FixtureClient::VMwareHorizon: return kVmware;
    case FixtureClient::OmnissaHorizon: return kOmnissa;
    case FixtureClient::Parallels: return kParallels;
    case FixtureClient::RemoteDesktop: return kRemoteDesktop;
  }
  return kVmware;
}

fs::path makeClientBundle(const TempRoot& root, const std::string& folder, FixtureClient client,
                          const std::string& version) {
  const auto& info = infoOf(client);
  // For the folder "/Applications", the bundle lands in that folder under the root, named after
  // the client with ".app" added.
  const fs::path bundle = root / (folder + "/" + info.bundleName + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  if (!plist::writeFileAtomically(bundle / "Contents" / "Info.plist",
                                  {{"CFBundleIdentifier", info.bundleId},
                                   {"CFBundleExecutable", kExecutable},
                                   {"CFBundleShortVersionString", version},
                                   {"CFBundleVersion", version}}))
    throw std::runtime_error("cannot write the fixture client's Info.plist");
  // Overwrites, so a repeated call replaces the executable.
  fs::copy_file(builtProgram("tests/fixtures/remote_desktop_client"), bundle / "Contents" / "MacOS" / kExecutable,
                fs::copy_options::overwrite_existing);
  return bundle;
}

fs::path installClient(const TempRoot& root, FixtureClient client, const std::string& version) {
  return makeClientBundle(root, "/Applications", client, version);
}

// Empty when the Info.plist is missing; "" when it lacks the short version string.
std::optional<std::string> installedVersion(const TempRoot& root, FixtureClient client) {
  const auto info =
      plist::readFile(root / (std::string("/Applications/") + infoOf(client).bundleName + ".app/Contents/Info.plist"));
  if (!info) return std::nullopt;
  return info->value("CFBundleShortVersionString", "");
}

void packClientInstaller(const TempRoot& root, FixtureClient client, const std::string& version,
                         const fs::path& installer) {
  const auto& info = infoOf(client);
  // One staging folder per bundle id and version, emptied first so that nothing from an earlier
  // build gets packed.
  const std::string folder = std::string("/fixture-clients/") + info.bundleId + "-" + version;
  fs::remove_all(root / folder);
  makeClientBundle(root, folder, client, version);
  fs::create_directories(installer.parent_path());
  // The old installer is removed so the tool writes a fresh file.
  fs::remove(installer);
  // Package clients get a package that installs into "/Applications"; the others get a disk image
  // of the staging folder.
  if (info.package) {
    runTool(root, "pkgbuild",
            {"--root", (root / folder).string(), "--install-location", "/Applications", "--identifier",
             info.bundleId, "--version", version, installer.string()});
  } else {
    runTool(root, "hdiutil", {"create", "-srcfolder", (root / folder).string(), installer.string()});
  }
}

std::vector<pid_t> processesUnder(const fs::path& folder) {
  std::vector<pid_t> found;
  // The trailing slash keeps "/a/b" from matching programs under "/a/bc".
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  // If /proc cannot be opened, the loop does not run and nothing is found.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const std::string program = fs::read_symlink(entry.path() / "exe", linkError).string();
    // Processes whose exe link cannot be read are skipped.
    if (!linkError && program.rfind(prefix, 0) == 0) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

void stopProcessesUnder(const fs::path& folder) {
  for (pid_t pid : processesUnder(folder)) ::kill(pid, SIGKILL);
  // Bounded wait until they are gone (they are not our children: no waitpid).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Bounded at ten seconds, checking every 10 ms.
  while (!processesUnder(folder).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool startClient(const TempRoot& root, FixtureClient client) {
  // The console user is fixed to none.
  auto paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>(std::nullopt));
  LinuxWorkspace workspace(paths);
  return workspace.launchApplication(std::string("/Applications/") + infoOf(client).bundleName + ".app");
}

}  // namespace lv::test
