#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace lv::test {

// The remote-desktop clients as the tests install, pack and start them: application
// bundles with the clients' bundle identifiers and versions whose program keeps running
// once started (so "is it running" is a real answer), packed by the stand-in tools into
// the installer kinds each client ships as: Horizon and Remote Desktop as disk images,
// Parallels as a package that installs into "/Applications".
enum class FixtureClient { VMwareHorizon, OmnissaHorizon, Parallels, RemoteDesktop };

struct FixtureClientInfo {
  const char* bundleName;  // without ".app"
  const char* bundleId;
  const char* versioningKey;
  const char* installerFile;  // the name hubsim's versioning document gives it
  bool package;               // else a disk image
};
const FixtureClientInfo& infoOf(FixtureClient client);

// "<folder>/<bundleName>.app" under the root, with the version as its
// CFBundleShortVersionString; returns its resolved path.
std::filesystem::path makeClientBundle(const TempRoot& root, const std::string& folder, FixtureClient client,
                                       const std::string& version);
// The client installed as the helper would leave it.
std::filesystem::path installClient(const TempRoot& root, FixtureClient client, const std::string& version);
// The version of the client in "/Applications"; nothing when it is not there.
std::optional<std::string> installedVersion(const TempRoot& root, FixtureClient client);
// The client of this version packed into `installer` (a path outside or under the root).
void packClientInstaller(const TempRoot& root, FixtureClient client, const std::string& version,
                         const std::filesystem::path& installer);

// Running processes whose program lies under `folder` (fixture clients started there).
std::vector<pid_t> processesUnder(const std::filesystem::path& folder);
// Kills them; the test started them, directly or through the agent under test.
void stopProcessesUnder(const std::filesystem::path& folder);
// Starts the installed client as the desktop would (a URL of its scheme was opened).
bool startClient(const TempRoot& root, FixtureClient client);

}  // namespace lv::test
