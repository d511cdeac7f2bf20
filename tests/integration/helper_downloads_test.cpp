// Downloads and installations as root: the real helper, commands sent with lvctl, files
// served by hubsim, images and packages made by the stand-ins, and the status file read
// back at each stage.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/HelperProcess.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"
#include "support/Tinyproxy.h"

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::HelperProcess;
using lv::test::Hubsim;
using lv::test::TempRoot;

namespace {

// The console user the helper is told about; SetUp skips every test unless this account exists and
// the process runs as root.
constexpr char kUser[] = "nobody";
// The statuses that end a job in these tests; waitForStatus polls for these unless given another
// set.
const std::set<std::string> kFinal = {"installCompleted", "installFailed", "downloadFailed"};

// One lvctl run: its exit status, its standard output as reply and its standard error as retval.
struct Sent {
  int exitStatus;
  std::string reply;
  std::string retval;
};

class HelperDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* entry = ::getpwnam(kUser);
    if (::geteuid() != 0 || entry == nullptr) GTEST_SKIP() << "needs root and the user " << kUser;
    // The status file lives in this user's temporary folder under the root, where the helper
    // expects the agent to keep it.
    const auto folder = lv::test::userTemporaryFolder(root, kUser);
    ASSERT_TRUE(folder);
    statusFolder = *folder;
    fs::create_directories(root / "/Applications");
  }

  // May be called again to restart the helper with another environment; hubsim is made only once,
  // so its served files and faults outlive the restart, while the old HelperProcess is destroyed
  // before the new one is built.
  void start(bool https = false, bool trustHubsim = true, const std::map<std::string, std::string>& extra = {}) {
    if (!hubsim) hubsim = std::make_unique<Hubsim>(root / "/hubsim", https);
    helper.reset();
    std::map<std::string, std::string> env = {
        {"LUMIVANE_CONSOLE_USER", kUser},
        {"LUMIVANE_HDIUTIL_TOOL", lv::test::builtProgram("tools/standins/hdiutil").string()},
        {"LUMIVANE_INSTALLER_TOOL", lv::test::builtProgram("tools/standins/installer").string()}};
    // The hubsim certificate authority is passed only for HTTPS with trust;
    // UntrustedCertificateFailsTheDownload leaves it out on purpose.
    if (https && trustHubsim) env["LUMIVANE_EXTRA_CA_FILE"] = hubsim->caFile().string();
    // map::insert keeps keys already present, so extra variables can add to the three fixed ones
    // but never replace them.
    env.insert(extra.begin(), extra.end());
    helper = std::make_unique<HelperProcess>(root, env);
  }

  fs::path statusPath() const { return statusFolder / "lv-status.plist"; }
  // The helper's own download folder under root's caches; tests check that it is emptied after
  // each job and has mode 0700.
  fs::path downloads() const { return root / "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads"; }
  std::string url(const std::string& name) const { return hubsim->url() + "/files/" + name; }
  fs::path served(const std::string& name) const { return hubsim->stateDir() / "files" / name; }

  // What the agent writes before it sends a download command.
  void initiate() {
    // Owned by the console user, as the agent's own file would be; the helper rejects status files
    // elsewhere, as the last tests show.
    ASSERT_TRUE(lv::plist::writeFileAtomically(statusPath(), {{"status", "initiated"}}));
    const passwd* entry = ::getpwnam(kUser);
    ASSERT_EQ(::chown(statusPath().c_str(), entry->pw_uid, entry->pw_gid), 0);
  }

  Sent send(const json& command) {
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    // lvctl reaches the helper through its socket under the served root, with the command
    // serialised to one JSON argument.
    auto result = runner.run(lv::test::lvctlProgram().string(),
                             {"--root", helper->servedRoot().string(), "helper", "send", "--socket", helper->socket().string(), command.dump()}, options);
    return {result.exitStatus, result.output, result.errorOutput};
  }

  // A missing or unreadable file reads as an empty object, so the waits below keep polling instead
  // of failing on a file mid-write.
  json rawStatus() const { return lv::plist::readFile(statusPath()).value_or(json::object()); }
  // The record without the keys that name the job and its deployment (tested on their own).
  json status() const {
    json record = rawStatus();
    if (record.is_object()) {
      record.erase("job");
      // job and deployment change with every job, so they are dropped to let whole records be
      // compared with plain equality.
      record.erase("deployment");
    }
    return record;
  }

  // Waits on the helper's work (a bounded wait on the file, not on a timer).
  json waitForStatus(const std::set<std::string>& wanted = kFinal) {
    // Polls every 10 ms for up to 60 s; on timeout it adds a failure with the helper's log and
    // returns the last record so the test's own check also shows what was there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      json now = status();
      // A record without a status gives "", which is in none of the wanted sets, so polling goes
      // on.
      if (wanted.count(now.value("status", "")) > 0) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no status among the expected ones; last: " << status().dump() << "\n" << helper->log();
    return status();
  }

  // Waits until the file holds exactly `expected`.
  void waitForExactly(const json& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Needed where the file already holds the expected status with more keys: waiting on the
    // status alone would return at once, while exact equality waits until the helper has rewritten
    // the whole record.
    while (status() != expected) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "status stayed " << status().dump() << ", expected " << expected.dump() << "\n" << helper->log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void waitForLog(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Searches the whole log, so a line left by an earlier job also ends the wait.
    while (helper->log().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no log line \"" << line << "\"\n" << helper->log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The helper removes a file once it has logged the installer's result: a bounded wait.
  bool waitUntilGone(const fs::path& file) const {
    // A shorter 10 s bound, since the file goes soon after the result is logged; returns false if
    // it is still there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !fs::exists(file);
  }

  // Info.plist names com.example.<marker>, the executable holds the marker text, and a link to
  // /etc/passwd sits inside; tests tell a fresh install by reading "new" and check that the link
  // is copied as a link.
  void makeBundle(const std::string& folder, const std::string& name, const std::string& marker = "new") {
    const std::string base = folder + "/" + name + ".app/Contents/";
    root.write(base + "Info.plist", *lv::plist::toXml({{"CFBundleIdentifier", "com.example." + marker},
                                                       {"CFBundleExecutable", "run"}}));
    root.write(base + "MacOS/run", marker);
    // The link target is absolute and outside the root, so following it during a copy would read
    // the real /etc/passwd.
    fs::create_symlink("/etc/passwd", root / (base + "Resources-link"));
  }

  void tool(const std::string& name, const std::vector<std::string>& args) {
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    // LUMIVANE_ROOT makes the tool work inside the temporary root rather than on the real file
    // system.
    options.extraEnvironment = {{"LUMIVANE_ROOT", root.path().string()}};
    auto result = runner.run(lv::test::builtProgram("tools/standins/" + name).string(), args, options);
    // ASSERT in a void helper returns only from tool, not from the test; the caller carries on
    // after a failed build.
    ASSERT_EQ(result.exitStatus, 0) << name << ": " << result.errorOutput;
  }

  // An image of the folder, served by hubsim under `name`.
  void serveImage(const std::string& folder, const std::string& name, const std::string& license = "") {
    std::vector<std::string> args = {"create", "-srcfolder", (root / folder).string()};
    // The licence text is written to /license.txt each time, replacing any earlier one, and passed
    // to the image as its agreement.
    if (!license.empty()) args.insert(args.end(), {"-license", root.write("/license.txt", license).string()});
    // The output goes into hubsim's files folder, so the image can be downloaded at url(name) at
    // once.
    args.push_back(served(name).string());
    tool("hdiutil", args);
  }

  TempRoot root;
  fs::path statusFolder;
  std::unique_ptr<Hubsim> hubsim;
  std::unique_ptr<HelperProcess> helper;
};

TEST_F(HelperDownloads, LicensedImageIsRecordedThenInstalledOnceAccepted) {
  start();
  makeBundle("/volume", "Agreed App");
  serveImage("/volume", "Agreed.dmg", "You agree.\n");
  initiate();
  const Sent sent = send({{"command", "external_download"}, {"fileUrl", url("Agreed.dmg")},
                          {"appName", "Agreed App"}, {"statusFile", statusPath().string()}});
  EXPECT_EQ(sent.exitStatus, 3);  // the command has no reply

  // The licensed image stops at installFailed with reason eula, the licence text as description
  // and the downloaded path, which the licensed install later reads.
  const json record = waitForStatus();
  EXPECT_EQ(record, json({{"status", "installFailed"}, {"reason", "eula"}, {"description", "You agree.\n"},
                          {"filePath", (downloads() / "Agreed.dmg").string()}}));
  EXPECT_FALSE(fs::exists(root / "/Applications/Agreed App.app"));
  EXPECT_TRUE(fs::exists(downloads() / "Agreed.dmg")) << "kept while its agreement is pending";

  // The record names the deployment it belongs to, the licence agreement's too.
  EXPECT_EQ(rawStatus().value("deployment", ""), "Agreed App");
  // Answers the agreement: the helper takes the image from the recorded filePath and installs it,
  // rewriting the record to installCompleted.
  send({{"command", "install_licensed_dmg"}, {"statusFile", statusPath().string()}, {"appName", "Agreed App"}});
  EXPECT_EQ(waitForStatus({"installCompleted"}), json({{"status", "installCompleted"}}));
  EXPECT_EQ(rawStatus().value("deployment", ""), "Agreed App");
  EXPECT_EQ(root.read("/Applications/Agreed App.app/Contents/MacOS/run"), "new");
  // No .cdr file is left beside the image in the download folder once the install is done.
  EXPECT_FALSE(fs::exists(downloads() / "Agreed.cdr"));
  EXPECT_FALSE(fs::exists(downloads() / "Agreed.dmg")) << "answered: nothing uses it any more";
}

// A declined agreement sends the helper nothing: the image it kept for the agreement goes
// with the next download, whose status replaced the record naming it.
TEST_F(HelperDownloads, ADeclinedLicensedImageGoesWithTheNextDownload) {
  start();
  makeBundle("/volume", "Declined");
  serveImage("/volume", "Declined.dmg", "Terms.\n");
  makeBundle("/other", "Next");
  serveImage("/other", "Next.dmg");
  initiate();
  send({{"command", "external_download"}, {"fileUrl", url("Declined.dmg")}, {"appName", "Declined"},
        {"statusFile", statusPath().string()}});
  ASSERT_EQ(waitForStatus().value("reason", ""), "eula");
  ASSERT_TRUE(fs::exists(downloads() / "Declined.dmg"));

  // Rewriting the record to "initiated" drops the filePath naming Declined.dmg; the next download
  // then clears that image with its own.
  initiate();
  send({{"command", "external_download"}, {"fileUrl", url("Next.dmg")}, {"appName", "Next"},
        {"statusFile", statusPath().string()}});
  EXPECT_EQ(waitForStatus(), json({{"status", "installCompleted"}}));
  EXPECT_TRUE(fs::is_directory(root / "/Applications/Next.app"));
  // Both images are gone: the declined one and the one just installed.
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(HelperDownloads, ImageWithTwoBundlesReplacesTheInstalledOne) {
  start();
  makeBundle("/Applications", "Suite", "old");
  root.write("/Applications/Suite.app/Contents/stale", "from the old version");
  makeBundle("/volume", "Suite");
  // A second bundle in a subfolder whose name holds both kinds of quote; it must arrive in
  // /Applications under exactly that name.
  makeBundle("/volume/Extras", "Helper \"Quoted\" 'Name'");
  serveImage("/volume", "Suite.dmg");
  initiate();
  send({{"command", "external_download"}, {"fileUrl", url("Suite.dmg")}, {"appName", "Suite"},
        {"statusFile", statusPath().string()}});

  // Each stage shows: the installation is reported 2.0 s after the installer's success.
  waitForStatus({"downloadCompleted"});
  EXPECT_EQ(waitForStatus(), json({{"status", "installCompleted"}}));
  EXPECT_EQ(root.read("/Applications/Suite.app/Contents/MacOS/run"), "new");
  // The old bundle is replaced, not merged: a file only the old version had is gone.
  EXPECT_FALSE(fs::exists(root / "/Applications/Suite.app/Contents/stale"));
  EXPECT_EQ(root.read("/Applications/Helper \"Quoted\" 'Name'.app/Contents/MacOS/run"), "new");
  // Links inside a bundle are copied as links, never followed.
  EXPECT_EQ(fs::read_symlink(root / "/Applications/Suite.app/Contents/Resources-link"), "/etc/passwd");
  EXPECT_FALSE(fs::exists(downloads() / "Suite.dmg"));
  struct stat st{};
  ASSERT_EQ(::stat(downloads().c_str(), &st), 0);
  // The 07777 mask keeps the setuid, setgid and sticky bits too, so none of them may be set on the
  // download folder.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(HelperDownloads, FailedDownloadsAndInstallationsEndWithAFinalStatus) {
  start();
  root.write("/payload/file", "x");
  root.write("/scripts/postinstall", "#!/bin/sh\nexit 1\n");
  fs::permissions(root / "/scripts/postinstall", fs::perms::owner_all);
  tool("pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt/rejected", "--identifier",
                    "com.example.rejected", "--scripts", (root / "/scripts").string(), served("Rejected.pkg").string()});
  // A property list named .txt: served but neither an image nor a package.
  lv::plist::writeFileAtomically(served("notes.txt"), {{"not", "an installer"}});
  root.write("/hubsim/files/book.epub", std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  root.write("/hubsim/files/handbook.pdf", "%PDF-1.4\n% a handbook\n");
  // Named and marked as an image, but its content is damaged: attaching it fails.
  root.write("/hubsim/files/Damaged.dmg", std::string("PK\x03\x04", 4) + std::string(22, '\0') +
                                              std::string("\x0d\0\0\0", 4) + "LVImage.plist" + "damaged");

  struct Case {
    const char* name;
    std::string fileUrl;
    const char* fault;  // status of the download endpoint, or nothing
    const char* final;
    const char* download;  // left in the download folder afterwards
  };
  // Cases run in order on one helper; "500" serves notes.txt with the fault and "unknown type"
  // serves the same file once the fault is cleared at the end of that iteration.
  const Case cases[] = {
      {"404", url("missing.dmg"), nullptr, "downloadFailed", nullptr},
      {"500", url("notes.txt"), "status=500", "downloadFailed", nullptr},
      {"not a URL", "not a url at all", nullptr, "downloadFailed", nullptr},
      {"file scheme", "file:///etc/passwd", nullptr, "downloadFailed", nullptr},
      {"name leaves the folder", url("..%2F..%2Fescaped"), nullptr, "downloadFailed", nullptr},
      {"empty name", hubsim->url() + "/files/", nullptr, "downloadFailed", nullptr},
      {"rejected package", url("Rejected.pkg"), nullptr, "installFailed", "Rejected.pkg"},
      {"unknown type", url("notes.txt"), nullptr, "installFailed", "notes.txt"},
      // Documents are not opened as root, and nothing later uses them.
      {"e-book", url("book.epub"), nullptr, "installFailed", "book.epub"},
      {"PDF", url("handbook.pdf"), nullptr, "installFailed", "handbook.pdf"},
      {"damaged image", url("Damaged.dmg"), nullptr, "installFailed", "Damaged.dmg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) hubsim->fault("download", {c.fault});
    initiate();
    send({{"command", "external_download"}, {"fileUrl", c.fileUrl}, {"appName", "App"},
          {"statusFile", statusPath().string()}});
    EXPECT_EQ(waitForStatus(), json({{"status", c.final}}));
    // Every case that got as far as a download leaves no copy of it behind.
    if (c.download) EXPECT_FALSE(fs::exists(downloads() / c.download));
    if (c.fault) hubsim->clearFaults();
  }
  // Nothing was written outside the download folder and the job records (all ended), and
  // the helper still serves.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(downloads().parent_path())) beside.insert(entry.path().filename());
  // The cache folder holds only the download folder and the job records, so no case wrote a file
  // beside them.
  EXPECT_EQ(beside, (std::set<std::string>{"Downloads", "Jobs"}));
  // A job's record goes just after its final status is written.
  const auto jobs = downloads().parent_path() / "Jobs";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Job records go shortly after their final status, so the wait is bounded at 10 s rather than
  // expecting an empty folder at once.
  while (!fs::is_empty(jobs) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::is_empty(jobs));
  EXPECT_FALSE(fs::exists(root / "/var/root/Library/escaped"));
  initiate();
  // An exit status of 0 after all the failures shows the helper still takes commands.
  EXPECT_EQ(send({{"command", "tpc_download"}, {"fileUrl", url("missing.pkg")}, {"bundleId", "com.2X.Client.Mac"},
                  {"statusFile", statusPath().string()}}).exitStatus, 0);
  EXPECT_EQ(waitForStatus(), json({{"status", "downloadFailed"}}));
}

TEST_F(HelperDownloads, ClientDownloadsInstallByBundleIdentifier) {
  // HTTPS with hubsim's certificate authority trusted by the helper.
  start(true);
  makeBundle("/horizon", "VMware Horizon Client");
  serveImage("/horizon", "client.dmg");
  root.write("/hubsim/files/rd.zip", "PK\x03\x04 zip of the remote desktop client");
  // An earlier download of the same name is replaced.
  fs::create_directories(downloads());
  // A stale file with the download's name, which the download must replace.
  root.write("/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads/client.dmg", "stale");

  initiate();
  const Sent sent = send({{"command", "tpc_download"}, {"fileUrl", url("client.dmg")},
                          {"bundleId", "com.vmware.horizon"}, {"statusFile", statusPath().string()}});
  // Unlike external_download, which exits with 3 and no reply, tpc_download exits with 0, prints
  // nothing and writes "retval 0" to standard error.
  EXPECT_EQ(sent.exitStatus, 0);
  EXPECT_EQ(sent.reply, "");
  EXPECT_EQ(sent.retval, "retval 0\n");
  EXPECT_EQ(waitForStatus(), json({{"status", "installCompleted"}}));
  EXPECT_EQ(root.read("/Applications/VMware Horizon Client.app/Contents/MacOS/run"), "new");
  EXPECT_FALSE(fs::exists(downloads() / "client.dmg"));
  // The server's certificate is checked as the download starts.
  const std::string log = helper->log();
  const auto challenge = log.find("didReceive challenge ");
  ASSERT_NE(challenge, std::string::npos) << log;
  // The log order is the download start, then the certificate challenge, then the saved file, so
  // the certificate is checked before any file is written.
  EXPECT_LT(log.find("download : "), challenge);
  EXPECT_LT(challenge, log.find("File downloaded to: "));

  // The Omnissa build comes as an image, Microsoft's client may come as a package.
  makeBundle("/omnissa", "Omnissa Horizon Client");
  serveImage("/omnissa", "omnissa.dmg");
  makeBundle("/rd-payload", "Microsoft Remote Desktop");
  fs::remove(root / "/rd-payload/Microsoft Remote Desktop.app/Contents/Resources-link");
  tool("pkgbuild", {"--root", (root / "/rd-payload").string(), "--install-location", "/Applications", "--identifier",
                    "com.microsoft.rdc.macos", "--version", "10.9", served("rd.pkg").string()});
  // An image and a package, each under its own bundle identifier; both must install and leave no
  // download behind.
  const std::pair<const char*, const char*> rows[] = {
      {"omnissa.dmg", "com.omnissa.horizon.client.mac"},
      {"rd.pkg", "com.microsoft.rdc.macos"},
  };
  for (const auto& [file, bundleId] : rows) {
    SCOPED_TRACE(file);
    initiate();
    send({{"command", "tpc_download"}, {"fileUrl", url(file)}, {"bundleId", bundleId},
          {"statusFile", statusPath().string()}});
    EXPECT_EQ(waitForStatus(), json({{"status", "installCompleted"}}));
    EXPECT_FALSE(fs::exists(downloads() / file));
  }
  EXPECT_EQ(root.read("/Applications/Omnissa Horizon Client.app/Contents/MacOS/run"), "new");
  EXPECT_EQ(root.read("/Applications/Microsoft Remote Desktop.app/Contents/MacOS/run"), "new");

  // Microsoft's client as a zip is downloaded but has no installer: it stays at
  // "downloadCompleted", and the file, of no use to any later step, goes.
  initiate();
  send({{"command", "tpc_download"}, {"fileUrl", url("rd.zip")}, {"bundleId", "com.microsoft.rdc.macos"},
        {"statusFile", statusPath().string()}});
  // downloadCompleted is not in kFinal, so the wait is on the handler's result line instead of on
  // the status.
  waitForLog("Installation Result: 0");
  EXPECT_EQ(status(), json({{"status", "downloadCompleted"}}));
  EXPECT_TRUE(waitUntilGone(downloads() / "rd.zip"));

  // A damaged client image fails; the helper keeps no copy of it.
  root.write("/hubsim/files/broken.dmg", std::string("PK\x03\x04", 4) + std::string(22, '\0') +
                                             std::string("\x0d\0\0\0", 4) + "LVImage.plist" + "damaged");
  initiate();
  send({{"command", "tpc_download"}, {"fileUrl", url("broken.dmg")}, {"bundleId", "com.vmware.horizon"},
        {"statusFile", statusPath().string()}});
  // A damaged image fails the install, and the helper removes the file soon after.
  EXPECT_EQ(waitForStatus(), json({{"status", "installFailed"}}));
  EXPECT_TRUE(waitUntilGone(downloads() / "broken.dmg"));
}

// The installer is chosen by the bundle identifier, and for Microsoft's client by the
// file's extension (compared exactly). Each file here installs nothing, so the failure text
// tells which installer ran: the image installer says Horizon, the package installer
// Parallels, whatever the client; without an installer the status stays at
// "downloadCompleted" and the result is 0.
TEST_F(HelperDownloads, TheInstallerFollowsTheClientAndMicrosoftsExtension) {
  start();
  struct Row {
    const char* file;
    const char* bundleId;
    const char* error;  // nullptr: no installer
  };
  const Row rows[] = {
      {"parallels.dmg", "com.2X.Client.Mac", "Failed to execute Parallels installation."},
      {"rd.dmg", "com.microsoft.rdc.macos", "Failed to execute Horizon installation."},
      {"rd.pkg", "com.microsoft.rdc.macos", "Failed to execute Parallels installation."},
      {"rd.PKG", "com.microsoft.rdc.macos", nullptr},
      {"rd.zip", "com.microsoft.rdc.macos", nullptr},
      {"horizon.pkg", "com.vmware.horizon", "Failed to execute Horizon installation."},
      {"omnissa.pkg", "com.omnissa.horizon.client.mac", "Failed to execute Horizon installation."},
      {"omnissa.dmg", "com.omnissa.horizon.client.mac", "Failed to execute Horizon installation."},
      {"other.pkg", "com.example.other", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " for " + row.bundleId);
    root.write("/hubsim/files/" + std::string(row.file), "neither an image nor a package");
    // The log's length before this row; searches start there so lines from earlier rows are not
    // counted.
    const std::size_t logged = helper->log().size();
    initiate();
    send({{"command", "tpc_download"}, {"fileUrl", url(row.file)}, {"bundleId", row.bundleId},
          {"statusFile", statusPath().string()}});
    // The result is the handler's last line for the file (a bounded wait on the log).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 10 ms for the row's result line, for up to 60 s.
    while (helper->log().find("Installation Result: ", logged) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string log = helper->log().substr(logged);
    // The result line shows 0 in every row, even when the installer failed; the failure shows only
    // in the status and the onDeployError line.
    EXPECT_NE(log.find("Installation Result: 0"), std::string::npos) << log;
    if (row.error != nullptr) {
      EXPECT_EQ(waitForStatus(), json({{"status", "installFailed"}}));
      EXPECT_NE(log.find(std::string("onDeployError ") + row.error), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("onDeployError"), std::string::npos) << log;
      EXPECT_EQ(status(), json({{"status", "downloadCompleted"}}));
    }
  }
}

// Behind the institution's proxy (a Hub that refuses direct requests), named by the
// desktop's configuration or by the machine's settings, the helper installs an application
// and a remote-desktop client; a download cut at 90 % is taken up where it stopped and the
// installed bundle is the served one, byte for byte.
TEST_F(HelperDownloads, ThroughTheProxyACutDownloadResumesAndInstallsTheSameBundle) {
  if (!lv::test::Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  lv::test::Tinyproxy proxy(root / "/proxy");
  std::string payload(200 * 1024, '\0');
  // Byte i is the low byte of i*13 + i/251, a pattern that changes every 251 bytes, so a resumed
  // download joined at the wrong offset would differ from the source.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 + i / 251);
  makeBundle("/volume", "Suite");
  root.write("/volume/Suite.app/Contents/MacOS/run", payload);
  makeBundle("/horizon", "VMware Horizon Client");
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    json command;
    std::string installed;
  };
  // Each command names only the file; the full URL and the status file are filled in for each case
  // below.
  const std::vector<Case> cases = {
      {"the desktop's proxy, an application",
       {{"http_proxy", proxy.url()}},
       {{"command", "external_download"}, {"appName", "Suite"}, {"fileUrl", "Suite.dmg"}},
       "/Applications/Suite.app/Contents/MacOS/run"},
      {"the settings' proxy over a dead one, a remote-desktop client",
       {{"http_proxy", "http://127.0.0.1:9"}, {"LUMIVANE_PROXY", proxy.hostAndPort()}},
       {{"command", "tpc_download"}, {"bundleId", "com.vmware.horizon"}, {"fileUrl", "client.dmg"}},
       "/Applications/VMware Horizon Client.app/Contents/MacOS/run"},
  };
  // Started once before the images are made because serveImage writes into hubsim's folder, and
  // hubsim exists only after the first start.
  start(false, true, cases[0].environment);
  serveImage("/volume", "Suite.dmg");
  serveImage("/horizon", "client.dmg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the helper with this case's environment; hubsim and its files stay.
    start(false, true, c.environment);
    const std::string file = c.command["fileUrl"];
    hubsim->clearFaults();
    // Hubsim refuses requests that lack a Via header, so only requests that went through the proxy
    // get an answer.
    hubsim->fault("all", {"require-via=true"});
    // The download is cut at 9/10 of the served file's size; a 1,000,000-byte image, for example,
    // is cut after 900,000 bytes.
    hubsim->fault("download", {"cut-at=" + std::to_string(fs::file_size(served(file)) * 9 / 10),
                               std::string("case=\"") + c.name + "\""});
    // Clears hubsim's request record so the count below covers this case alone.
    hubsim->cli({"requests", "--clear"});
    initiate();
    json command = c.command;
    command["fileUrl"] = url(file);
    command["statusFile"] = statusPath().string();
    send(command);
    EXPECT_EQ(waitForStatus(), json({{"status", "installCompleted"}})) << helper->log();
    const std::string source = c.installed.find("Suite") != std::string::npos ? "/volume/Suite.app/Contents/MacOS/run"
                                                                              : "/horizon/VMware Horizon Client.app/Contents/MacOS/run";
    EXPECT_EQ(root.read(c.installed), root.read(source));
    const auto requests = hubsim->requestsTo("download");
    // Exactly two requests: the cut one and the one taking the download up again, answered with
    // 206 partial content.
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    EXPECT_EQ(requests[1]["status"], 206);
    for (const auto& request : requests) EXPECT_TRUE(request["headers"].contains("Via")) << request.dump();
  }
}

TEST_F(HelperDownloads, UntrustedCertificateFailsTheDownload) {
  // HTTPS without passing hubsim's certificate authority, so the server's certificate cannot be
  // checked against anything the helper trusts.
  start(true, false);
  makeBundle("/volume", "App");
  serveImage("/volume", "App.dmg");
  initiate();
  send({{"command", "external_download"}, {"fileUrl", url("App.dmg")}, {"appName", "App"},
        {"statusFile", statusPath().string()}});
  EXPECT_EQ(waitForStatus(), json({{"status", "downloadFailed"}}));
  EXPECT_FALSE(fs::exists(root / "/Applications/App.app"));
}

// A status file root would not write means the request is not the console user's agent
// following its work: nothing is downloaded or installed for it, and nothing is written.
TEST_F(HelperDownloads, NothingIsDownloadedForAStatusFileElsewhere) {
  start();
  makeBundle("/volume", "App");
  serveImage("/volume", "App.dmg");
  const fs::path victim = root.write("/etc/victim.plist", "untouched");
  // The status file's name in the user's folder is a link to a file in /etc.
  fs::create_symlink(victim, statusPath());
  const std::string elsewhere = root.write("/etc/lv-status.plist", "untouched").string();

  // Both commands are tried with the link and with a file in /etc; each path must be rejected in
  // the log.
  for (const std::string& path : {statusPath().string(), elsewhere}) {
    SCOPED_TRACE(path);
    send({{"command", "tpc_download"}, {"fileUrl", url("App.dmg")}, {"bundleId", "com.vmware.horizon"},
          {"statusFile", path}});
    send({{"command", "external_download"}, {"fileUrl", url("App.dmg")}, {"appName", "App"}, {"statusFile", path}});
    waitForLog("the status file " + path + " is not accepted; nothing is downloaded or installed.");
  }
  // No request to hubsim ever named App.dmg, so nothing was downloaded for either path.
  for (const auto& request : hubsim->requests())
    EXPECT_EQ(request.dump().find("App.dmg"), std::string::npos) << request.dump();
  EXPECT_FALSE(fs::exists(root / "/Applications/App.app"));
  EXPECT_EQ(root.read("/etc/victim.plist"), "untouched");
  EXPECT_EQ(root.read("/etc/lv-status.plist"), "untouched");
  // The link itself is still there, neither replaced nor followed.
  EXPECT_TRUE(fs::is_symlink(statusPath()));
}

TEST_F(HelperDownloads, LicensedInstallTakesOnlyImagesTheHelperDownloaded) {
  start();
  makeBundle("/volume", "Licensed");
  fs::create_directories(root / "/elsewhere");
  // The image is made outside the download folder, so the helper never downloaded it.
  tool("hdiutil", {"create", "-srcfolder", (root / "/volume").string(), (root / "/elsewhere/Licensed.dmg").string()});
  fs::create_directories(downloads());
  // A link in the download folder that points at that outside image.
  fs::create_symlink(root / "/elsewhere/Licensed.dmg", downloads() / "Linked.dmg");
  const std::string original = root.read("/elsewhere/Licensed.dmg");

  // A path outside the folder, the link inside it, a path that climbs out of it with "..", and a
  // file that does not exist.
  const std::string cases[] = {
      (root / "/elsewhere/Licensed.dmg").string(),
      (downloads() / "Linked.dmg").string(),
      (downloads() / ".." / ".." / ".." / ".." / ".." / ".." / "elsewhere" / "Licensed.dmg").string(),
      (downloads() / "missing.dmg").string(),
  };
  for (const auto& filePath : cases) {
    SCOPED_TRACE(filePath);
    initiate();
    // A record as the licence step would leave it, but naming each case's path.
    lv::plist::writeFileAtomically(statusPath(), {{"status", "installFailed"}, {"reason", "eula"},
                                                  {"description", "Terms"}, {"filePath", filePath}});
    send({{"command", "install_licensed_dmg"}, {"statusFile", statusPath().string()}, {"appName", "Licensed"}});
    // The helper answers by rewriting the record to installFailed alone; waitForExactly waits for
    // the extra keys to vanish.
    waitForExactly({{"status", "installFailed"}});
  }
  // The outside image is unchanged and no .cdr or bundle was made from it.
  EXPECT_EQ(root.read("/elsewhere/Licensed.dmg"), original);
  EXPECT_FALSE(fs::exists(root / "/elsewhere/Licensed.cdr"));
  EXPECT_FALSE(fs::exists(root / "/Applications/Licensed.app"));
}

TEST_F(HelperDownloads, StoppingTheHelperEndsARunningDownload) {
  start();
  // 4 << 20 is 4194304 bytes which, with a 50 ms pause after each piece, keeps the download
  // running while the helper is stopped.
  root.write("/hubsim/files/big.pkg", std::string(4 << 20, 'x'));
  hubsim->fault("download", {"slow-ms=50"});
  initiate();
  send({{"command", "tpc_download"}, {"fileUrl", url("big.pkg")}, {"bundleId", "com.2X.Client.Mac"},
        {"statusFile", statusPath().string()}});
  // Stops the helper only once its download has started.
  waitForLog("download : ");
  EXPECT_EQ(helper->terminate(), 0);
  // The status is already downloadFailed when terminate returns, so the helper wrote it before
  // exiting.
  EXPECT_EQ(status(), json({{"status", "downloadFailed"}}));
  std::error_code ec;
  // With the error code, a missing folder gives an empty range too, so a count of 0 means either
  // no folder or an empty one.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads(), ec), fs::directory_iterator()), 0);
}

}  // namespace
