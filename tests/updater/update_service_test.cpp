// UpdateService against a real hubsim, with the real InstallUpdate and installer behind a
// fake administrator prompt, under a temporary root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/Tinyproxy.h"
#include "support/UpdaterFixture.h"
#include "platform/ProcessRunner.h"
#include "updater/RootInstall.h"
#include "updater/UpdateService.h"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Recorder final : public UpdateServiceDelegate {
 public:
  void onUpdateError(const std::string& code) override { add("error:" + code); }
  void onUpdatePackageDownloaded() override { add("downloaded"); }
  void onUpdateSuccessful() override { add("successful"); }
  void onVersioningResponseAquired() override { add("versioning"); }
  void showWindow() override { add("showWindow"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

const std::vector<std::string> kNeededAndFailedToRun = {"showWindow", "versioning", "downloaded",
                                                        "error:failed-run-package"};

class UpdateServiceTest : public test::UpdaterFixture {
 protected:
  std::vector<std::string> update() {
    Recorder recorder;
    UpdateService service(&recorder, 7,
                          {paths, updaterBundle(), std::make_shared<PkexecTaskRunner>(),
                           std::make_shared<LinuxWorkspace>(paths)});
    service.updateLumivane();
    return recorder.calls();
  }
  json requestsTo(const std::string& endpoint) { return hub->requestsTo(endpoint); }
  fs::path downloaded() const { return root / "/tmp/lumivane-tester/LumivaneUpgradePackage.pkg"; }
};

// A real process the workspace started; it is given a moment, not a timer.
bool appears(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(file);
}

TEST_F(UpdateServiceTest, NewerMinimumDownloadsChecksInstallsAndStartsTheAgentAgain) {
  const auto served = publish(makePackage("2.0.0", teamIdentity()));
  // A leftover of an earlier run, longer than the new package: replaced, not appended to.
  fs::create_directories(downloaded().parent_path());
  // The user's private folder, as the agent makes it.
  fs::permissions(downloaded().parent_path(), fs::perms::owner_all);
  std::ofstream(downloaded()) << std::string(fs::file_size(served) + 4096, 'x');

  EXPECT_EQ(update(), (std::vector<std::string>{"showWindow", "versioning", "downloaded", "successful"}));
  EXPECT_TRUE(installed("2.0.0"));
  EXPECT_TRUE(fs::exists(root / "/var/db/receipts/com.lv.uk.Lumivane.plist"));
  std::ifstream a(served, std::ios::binary), b(downloaded(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
  // The root tool's private copy is gone once it has been installed.
  EXPECT_TRUE(fs::is_empty(root / "/var/db/com.lv.uk.Updater"));
  EXPECT_TRUE(appears(root / "/started-2.0.0"));
}

TEST_F(UpdateServiceTest, NothingToDoReportsSuccessWithoutDownloading) {
  struct Case {
    const char* name;
    std::function<void(UpdateServiceTest&)> setUp;
    bool asksHub;
  };
  const std::vector<Case> cases = {
      {"updates disabled",
       [](UpdateServiceTest& t) {
         plist::writeFileAtomically(t.root / "/Library/Preferences/com.lumivane.admin.plist",
                                    {{"environment", {{"CentralApi", t.hub->url()}, {"institution-id", kInstitution}}},
                                     {"behavior", {{"disable-update-checks", 1}}}});
       },
       false},
      {"equal version", [](UpdateServiceTest& t) { t.setVersioning("1.0.0", true); }, true},
      {"older minimum", [](UpdateServiceTest& t) { t.setVersioning("0.9.12", true); }, true},
      {"no institution",
       [](UpdateServiceTest& t) {
         plist::writeFileAtomically(t.root / "/Library/Preferences/com.lumivane.admin.plist",
                                    {{"environment", {{"CentralApi", t.hub->url()}}}});
         plist::writeFileAtomically(t.root / "/Users/tester/Library/Preferences/com.lumivane.user.plist",
                                    {{"institution-id", ""}, {"Version", "1.0.0"}});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetConfiguration();
    hub->cli({"requests", "--clear"});
    c.setUp(*this);
    EXPECT_EQ(update(), std::vector<std::string>{"successful"});
    EXPECT_EQ(requestsTo("version").empty(), !c.asksHub);
    EXPECT_TRUE(requestsTo("download").empty());
    EXPECT_FALSE(prompted());
  }
}

TEST_F(UpdateServiceTest, MissingPackageUrlIsAnError) {
  hub->fault("version", {"without=app-manager-mac.download-urls.x64"});
  EXPECT_EQ(update(), (std::vector<std::string>{"showWindow", "versioning", "error:failed-update-url-missing"}));
}

TEST_F(UpdateServiceTest, FailedDownloadIsAnErrorAndLeavesNoPackage) {
  publish(makePackage("2.0.0", teamIdentity()));
  for (const auto& fault : std::vector<std::vector<std::string>>{{"status=500"}, {"interrupt-after=100"}}) {
    SCOPED_TRACE(fault.front());
    hub->fault("download", fault);
    EXPECT_EQ(update(), (std::vector<std::string>{"showWindow", "versioning", "error:failed-download-failed"}));
    EXPECT_FALSE(fs::exists(downloaded()));
    EXPECT_FALSE(prompted());
    hub->clearFaults();
  }
}

// Behind the institution's proxy, named by the desktop's configuration, the versioning
// exchange and the package go through it; a package cut at half its length is taken up where
// it stopped and the installed one is the served one.
TEST_F(UpdateServiceTest, ThroughTheProxyACutPackageResumesAndInstalls) {
  if (!test::Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  test::Tinyproxy proxy(root.path() / "proxy");
  const auto served = publish(makePackage("2.0.0", teamIdentity()));
  hub->fault("all", {"require-via=true"});
  hub->fault("download", {"cut-at=" + std::to_string(fs::file_size(served) / 2)});
  set("http_proxy", proxy.url());
  const auto calls = update();
  ::unsetenv("http_proxy");

  EXPECT_EQ(calls, (std::vector<std::string>{"showWindow", "versioning", "downloaded", "successful"}));
  EXPECT_TRUE(installed("2.0.0"));
  const auto packages = requestsTo("download");
  ASSERT_EQ(packages.size(), 2u) << packages.dump();
  EXPECT_EQ(packages[1]["status"], 206);
  for (const auto& request : hub->requests()) EXPECT_TRUE(request["headers"].contains("Via")) << request.dump();
  EXPECT_TRUE(requestsTo("refused").empty());
}

TEST_F(UpdateServiceTest, PackagesNotSignedByTheMakersTeamAreNeverInstalled) {
  test::SigningAuthority other(root.path() / "pki", "Other");
  const auto unsignedPackage = makePackage("2.0.0", std::nullopt);
  struct Case {
    const char* name;
    fs::path package;
  };
  const std::vector<Case> cases = {
      {"unsigned", unsignedPackage},
      {"another team", makePackage("2.0.0", maker->identity("Someone", "Q9Z8Y7X6W5"))},
      {"another CA", makePackage("2.0.0", other.identity("Impostor", "K4T7WQ2ZRM"))},
  };
  publish(makePackage("2.0.0", teamIdentity()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // hubsim serves the bad package in place of the good one.
    fs::copy_file(c.package, hub->stateDir() / "files/bad.pkg", fs::copy_options::overwrite_existing);
    hub->fault("download", {"file=bad.pkg"});
    EXPECT_EQ(update(), kNeededAndFailedToRun);
    EXPECT_FALSE(prompted());
    EXPECT_FALSE(installed("2.0.0"));
  }
}

// A package signed by the maker but older than the running agent (1.0.0) would take it
// back: refused before the administrator prompt, as a package that cannot be run.
TEST_F(UpdateServiceTest, PackagesOlderThanTheRunningAgentAreRefused) {
  for (const char* version : {"0.9.0", "0.10.99", "1.0"}) {
    SCOPED_TRACE(version);
    publish(makePackage(version, teamIdentity()));
    EXPECT_EQ(update(), kNeededAndFailedToRun);
    EXPECT_FALSE(prompted());
    EXPECT_FALSE(installed(version));
  }
  // The same version as the running agent is no step back.
  publish(makePackage("1.0.0", teamIdentity()));
  EXPECT_EQ(update(), (std::vector<std::string>{"showWindow", "versioning", "downloaded", "successful"}));
  EXPECT_TRUE(installed("1.0.0"));
}

TEST_F(UpdateServiceTest, DismissedPromptAndFailingInstallerAreFailures) {
  publish(makePackage("2.0.0", teamIdentity()));
  set("LUMIVANE_PKEXEC", test::fakePkexec(root.path(), true).string());
  EXPECT_EQ(update(), kNeededAndFailedToRun);
  EXPECT_TRUE(prompted());
  EXPECT_FALSE(installed("2.0.0"));

  // The installer runs and fails: its status is not taken for success.
  set("LUMIVANE_PKEXEC", test::fakePkexec(root.path(), false).string());
  const auto scripts = root.path() / "scripts";
  fs::create_directories(scripts);
  std::ofstream(scripts / "postinstall") << "#!/bin/sh\nexit 3\n";
  fs::permissions(scripts / "postinstall", fs::perms::owner_all);
  publish(makePackage("2.0.0", teamIdentity(), scripts));
  EXPECT_EQ(update(), kNeededAndFailedToRun);
  EXPECT_FALSE(fs::exists(root / "/started-2.0.0"));
}

// The root tool checks its own copy: a package swapped in after the updater's check is
// refused there, and nothing is installed.
TEST_F(UpdateServiceTest, RootToolRefusesAnUntrustedPackage) {
  const auto package = makePackage("2.0.0", std::nullopt);
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  auto r = runner.run(installUpdateTool(updaterBundle()).string(), {package.string()}, options);
  EXPECT_EQ(r.exitStatus, kInstallNotTrusted) << r.errorOutput;
  EXPECT_NE(r.errorOutput.find("not signed"), std::string::npos);
  EXPECT_FALSE(installed("2.0.0"));

  auto relative = runner.run(installUpdateTool(updaterBundle()).string(), {"relative.pkg"}, options);
  EXPECT_EQ(relative.exitStatus, kInstallUsage);
}

// The root step installs only a regular file the path names itself, through a work folder
// only root can write: a link to a good package, a FIFO (opened without waiting for a
// writer), a folder, or a work folder that is a link, open to others or someone else's
// are refused, and nothing is installed.
TEST_F(UpdateServiceTest, RootStepRefusesWhatIsNotAPlainPackageOrAPrivateWorkFolder) {
  const fs::path good = makePackage("2.0.0", teamIdentity());
  const fs::path work = root / "/var/db/com.lv.uk.Updater";
  const fs::path elsewhere = root.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // the package path the step is given
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"the package itself", [&] { return good; }, 0, ""},
      {"a link to the package",
       [&] {
         fs::create_symlink(good, root.path() / "link.pkg");
         return root.path() / "link.pkg";
       },
       kInstallNoPackage, "cannot be opened"},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo((root.path() / "fifo.pkg").c_str(), 0600), 0);
         return root.path() / "fifo.pkg";
       },
       kInstallNoPackage, "is not a regular file"},
      {"a folder",
       [&] {
         fs::create_directories(root.path() / "folder.pkg");
         return root.path() / "folder.pkg";
       },
       kInstallNoPackage, "is not a regular file"},
      {"a work folder that is a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directories(work.parent_path());
         fs::create_directory_symlink(elsewhere, work);
         return good;
       },
       kInstallNoWorkFolder, "it is not a private folder"},
      {"a work folder others can write",
       [&] {
         fs::create_directories(work);
         fs::permissions(work, fs::perms::all);
         return good;
       },
       kInstallNoWorkFolder, "it is not a private folder"},
      {"a work folder of another user",
       [&] {
         fs::create_directories(work);
         fs::permissions(work, fs::perms::owner_all);
         EXPECT_EQ(::chown(work.c_str(), 65534, 65534), 0);
         return good;
       },
       kInstallNoWorkFolder, "it is not a private folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "/Applications/Lumivane.app");
    fs::remove_all(work);
    fs::remove_all(elsewhere);
    const fs::path package = c.prepare();
    std::ostringstream out, err;
    // Bounded: a step that waited on the FIFO is let go by opening its other end.
    auto step = std::async(std::launch::async, [&] { return installUpdatePackage(package, *paths, updaterBundle(), out, err); });
    if (step.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the root step waited on " << package;
      const int writer = ::open(package.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(step.get(), c.status) << err.str();
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    EXPECT_EQ(installed("2.0.0"), c.status == 0);
    if (fs::exists(elsewhere)) EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through the link";
    if (fs::is_directory(work) && !fs::is_symlink(work)) EXPECT_TRUE(fs::is_empty(work)) << "no copy is left";
  }
}

}  // namespace
}  // namespace lv::updater

namespace lv::updater {
namespace {

// The user puts a FIFO where the downloaded package was, between the updater's check and
// the root step: root neither waits on it nor installs anything, and why it refused
// reaches the updater's log.
TEST_F(UpdateServiceTest, FifoAtThePackagePathIsRefusedAndTheReasonLogged) {
  publish(makePackage("2.0.0", teamIdentity()));
  const auto prompt = root.path() / "pkexec-swap";
  std::ofstream(prompt) << "#!/bin/sh\nrm -f \"$2\" && mkfifo \"$2\" && exec \"$@\"\n";
  fs::permissions(prompt, fs::perms::owner_all);
  set("LUMIVANE_PKEXEC", prompt.string());
  test::LogCapture log;
  std::vector<std::string> calls;
  std::thread run([&] { calls = update(); });
  // Bounded: a root step blocked on the FIFO would be let go by opening its other end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (calls.empty() && std::chrono::steady_clock::now() < end &&
         !log.contains("The upgrade package installation failed"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!log.contains("The upgrade package installation failed") && fs::exists(downloaded())) {
    ADD_FAILURE() << "the root step waited on the FIFO";
    int fd = ::open(downloaded().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  run.join();
  EXPECT_EQ(calls, kNeededAndFailedToRun);
  EXPECT_TRUE(log.contains("is not a regular file")) << log.text();
  EXPECT_FALSE(installed("2.0.0"));
}

// An installed root step works for the root it is installed in: a root named in the
// environment of the user who asked for the update is not taken.
TEST_F(UpdateServiceTest, InstalledRootToolServesItsOwnRoot) {
  const fs::path installed = root.path() / "Applications/Lumivane Updater.app";
  fs::create_directories(installed.parent_path());
  fs::copy(updaterBundle(), installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  options.extraEnvironment = {{"LUMIVANE_ROOT", elsewhere.string()}};
  const auto package = makePackage("2.0.0", std::nullopt);
  auto r = runner.run(installUpdateTool(installed).string(), {package.string()}, options);
  EXPECT_EQ(r.exitStatus, kInstallNotTrusted) << r.errorOutput;
  EXPECT_TRUE(fs::is_directory(root.path() / "var/db/com.lv.uk.Updater"));
  EXPECT_FALSE(fs::exists(elsewhere / "var"));
}

}  // namespace
}  // namespace lv::updater
