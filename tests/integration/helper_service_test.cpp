// The real helper daemon on a temporary socket: the command table, shell lines, the
// end of exchanges without a reply, and the refusal of senders that fail a check.
#include <dlfcn.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"
#include "core/log/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/Paths.h"
#include "support/HelperProcess.h"
#include "support/Sanitizers.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::HelperProcess;
using lv::test::TempRoot;

namespace {

// Client mode of this program, started by the tests below: loads a library, then sends
// "true" to the helper, exiting 0 on a reply and 3 without one.
const bool kClientMode = [] {
  const char* library = std::getenv("LV_TEST_CLIENT_DLOPEN");
  if (library == nullptr) return false;
  if (dlopen(library, RTLD_NOW) == nullptr) _exit(100);
  lv::Jobblessamanager manager;
  manager.createConnection(std::getenv("LUMIVANE_HELPER_SOCKET"), lv::Paths::processRoot());
  std::int64_t retval = 0;
  _exit(manager.sendSudoCommand("true", retval) ? 0 : 3);
}();

struct Exchange {
  std::optional<std::string> reply;
  std::int64_t retval;
};

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, std::string> env = {
        {"LUMIVANE_JAMF_TOOL", lv::test::builtProgram("tools/standins/jamf").string()},
        {"LUMIVANE_JAMF_RECORD", (root / "/jamf-calls").string()},
        {"LUMIVANE_CENTRAL_API_URL", "https://central.test/"},
        {"LUMIVANE_CONSOLE_USER", "alice"}};
    helper = std::make_unique<HelperProcess>(root, env);
    manager.createConnection(helper->socket().string(), helper->servedRoot());
  }

  Exchange send(const std::string& request, std::int64_t preset = 77) {
    Exchange e{std::nullopt, preset};
    e.reply = manager.sendSudoCommand(request, e.retval);
    return e;
  }

  // lvctl as a separate client process.
  lv::ProcessResult lvctl(const std::string& text, const fs::path& program = lv::test::lvctlProgram(),
                          std::map<std::string, std::string> env = {}) {
    env["LUMIVANE_HELPER_SOCKET"] = helper->socket().string();
    env.try_emplace("LUMIVANE_ROOT", helper->servedRoot().string());
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    options.extraEnvironment = env;
    return runner.run(program.string(), {"helper", "send", text}, options);
  }

  json adminFile() { return lv::plist::readFile(root / "/Library/Preferences/com.lumivane.admin.plist").value_or(json()); }

  TempRoot root;
  std::unique_ptr<HelperProcess> helper;
  lv::Jobblessamanager manager;
};

TEST_F(HelperTest, ShellLinesAnswerWithOutputAndExitStatus) {
  struct Case {
    std::string line;
    std::string reply;
    std::int64_t retval;
  } cases[] = {
      {"true", "", 0},
      {"false", "", 1},
      {"echo hi", "hi\n", 0},
      {"echo out; echo err >&2; exit 3", "out\n", 3},
      {"printf '\\377\\376'", "", 0},  // not UTF-8: the text is dropped, the status kept
      {"kill -9 $$", "", 137},
      {"cat", "", 0},  // standard input is empty, not the helper's
  };
  for (const auto& c : cases) {
    auto e = send(c.line);
    ASSERT_TRUE(e.reply) << c.line;
    EXPECT_EQ(*e.reply, c.reply) << c.line;
    EXPECT_EQ(e.retval, c.retval) << c.line;
  }
  EXPECT_NE(helper->log().find("Command Error : "), std::string::npos);
}

TEST_F(HelperTest, OutputLargerThanAPipeComesBackWhole) {
  auto e = send("head -c 3000000 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.reply->size(), 3000000u);
  EXPECT_EQ(e.reply->find_first_not_of('a'), std::string::npos);
}

TEST_F(HelperTest, DocumentsWithoutAnAnswerEndTheCallAndRunNothing) {
  const std::string marker = (root / "/ran").string();
  const std::string requests[] = {
      "[\"touch " + marker + "\"]",
      "{\"command\":\"no_such_command\"}",
      "{\"nocommand\":\"touch " + marker + "\"}",
      "{\"command\":5}",
      "{\"command\":\"jamf_policy\",\"policyID\":\"1\"}",
      "{\"command\":\"jamf_policy\",\"policyID\":1,\"userName\":\"u\"}",
      "{\"command\":\"external_download\",\"fileUrl\":\"https://x/a.dmg\",\"appName\":\"A\",\"statusFile\":\"/tmp/s\"}",
      "{\"command\":\"install_licensed_dmg\",\"statusFile\":\"/tmp/s\",\"appName\":\"A\"}",
  };
  for (const auto& r : requests) {
    auto e = send(r);
    EXPECT_FALSE(e.reply) << r;
    EXPECT_EQ(e.retval, 0) << r;  // absent from a missing reply, so 0
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(root / "/jamf-calls"));
  // The same connection is still served.
  auto e = send("echo still");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(*e.reply, "still\n");
  EXPECT_EQ(helper->log().find("XPC connection interupted"), std::string::npos);
}

TEST_F(HelperTest, ClientDownloadIsAcknowledgedAsTheAgentExpects) {
  auto e = send(R"({"command":"tpc_download","fileUrl":"https://x/h.pkg","bundleId":"com.vmware.horizon","statusFile":"/tmp/s"})");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(*e.reply, "");
  EXPECT_EQ(e.retval, 0);
}

TEST_F(HelperTest, CreateAdminConfigWritesTheTenKeysAsIntegers) {
  auto e = send(R"({"command":"create_admin_config"})");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 1);
  json expected = {
      {"behavior", {{"disable-pre-deploy", 0}, {"disable-update-checks", 0}, {"ignore-wvd", 0},
                    {"show-initialization-splash", 1}}},
      {"environment", {{"BaseUrl", ""}, {"CentralApi", "https://central.test/"}, {"institution-id", ""}}},
      {"flags", {{"svoros", 0}, {"svoruo", 0}, {"use-new-os-arch-options", 0}}}};
  json written = adminFile();
  EXPECT_EQ(written, expected);
  for (auto& [section, values] : written.items())
    for (auto& [key, value] : values.items())
      if (!value.is_string()) EXPECT_TRUE(value.is_number_integer()) << key;
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist").rfind("<?xml", 0), 0u);
  EXPECT_NE(helper->output().find("Plist file successfully written to: /Library/Preferences/com.lumivane.admin.plist"),
            std::string::npos);
}

TEST_F(HelperTest, CreateAdminConfigUpgradesAnExistingFile) {
  struct Case {
    const char* name;
    json before;
    json after;
  } cases[] = {
      {"CentralApi of the wrong type is replaced",
       {{"environment", {{"CentralApi", 5}, {"BaseUrl", "https://hub/"}}}, {"flags", {{"use-new-os-arch-options", 1}}}},
       {{"environment", {{"CentralApi", "https://central.test/"}, {"BaseUrl", "https://hub/"}}},
        {"flags", {{"use-new-os-arch-options", 1}}}}},
      {"missing option is added as 0",
       {{"environment", {{"CentralApi", "https://mine/"}}}, {"flags", {{"svoros", 1}}}},
       {{"environment", {{"CentralApi", "https://mine/"}}}, {"flags", {{"svoros", 1}, {"use-new-os-arch-options", 0}}}}},
      {"no flags section: none added, no environment: none created",
       {{"behavior", {{"ignore-wvd", 1}}}},
       {{"behavior", {{"ignore-wvd", 1}}}}},
  };
  for (const auto& c : cases) {
    const auto path = root / "/Library/Preferences/com.lumivane.admin.plist";
    fs::create_directories(path.parent_path());
    // Written in binary form: the upgrade must leave XML behind.
    plist_t p = nullptr;
    const std::string xml = *lv::plist::toXml(c.before);
    plist_from_xml(xml.data(), xml.size(), &p);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(p, &bin, &length);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bin, length);
    free(bin);
    plist_free(p);

    auto e = send(R"({"command":"create_admin_config"})");
    ASSERT_TRUE(e.reply) << c.name;
    EXPECT_EQ(e.retval, 1) << c.name;
    EXPECT_EQ(adminFile(), c.after) << c.name;
    EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist").rfind("<?xml", 0), 0u) << c.name;
  }
  EXPECT_NE(helper->output().find("Admin Config file already exists, privilige tool will return"), std::string::npos);
  EXPECT_NE(helper->output().find("Key not found or is not of type [String: Any]."), std::string::npos);
  EXPECT_NE(helper->log().find("CentralApi not found, writing"), std::string::npos);
}

TEST_F(HelperTest, AnAdminFileThatIsNotADictionaryIsLeftAlone) {
  root.write("/Library/Preferences/com.lumivane.admin.plist", "not a property list");
  auto e = send(R"({"command":"create_admin_config"})");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 1);
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist"), "not a property list");
}

TEST_F(HelperTest, JamfArgumentsReachTheToolExactlyAsSent) {
  const std::string policy = "12 \"34\"; rm -rf / $(id)";
  const std::string user = "o'neil `whoami`";
  auto e = send(json{{"command", "jamf_policy"}, {"policyID", policy}, {"userName", user}}.dump());
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 0);
  EXPECT_EQ(*e.reply, "Checking for policy ID " + policy + "...\nExecuting Policy " + policy +
                          "\nSubmitting log to https://jamf.invalid/\n");
  e = send(R"({"command":"jamf_recon"})");
  ASSERT_TRUE(e.reply);
  EXPECT_NE(e.reply->find("<computer_id>1</computer_id>"), std::string::npos);

  std::ifstream calls(root / "/jamf-calls");
  std::string line;
  std::getline(calls, line);
  EXPECT_EQ(json::parse(line), json({"policy", "-id", policy, "-username", user}));
  std::getline(calls, line);
  EXPECT_EQ(json::parse(line), json({"recon"}));
  EXPECT_NE(helper->log().find("Jamf mdm command Result : "), std::string::npos);
}

TEST(HelperJamf, MissingToolAnswersEmpty) {
  TempRoot root;
  HelperProcess helper(root, {{"LUMIVANE_JAMF_TOOL", (root / "/usr/local/bin/jamf").string()}});
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::int64_t retval = 9;
  auto reply = manager.sendSudoCommand(R"({"command":"jamf_recon"})", retval);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "");
  EXPECT_EQ(retval, 0);
}

TEST(HelperFiles, KeyCacheIsWrittenThroughAnExclusiveTemporaryFile) {
  TempRoot root;
  lv::test::Hubsim sim(root / "/hubsim", false);
  const auto preferences = root / "/Library/Preferences";
  fs::create_directories(preferences);
  // Left by writes that were killed halfway, and a link where a writer might look.
  root.write("/Library/Preferences/.com.lumivane.admin.plist.AbC123", "partial");
  root.write("/Library/Preferences/.com.lv.keys.json.Zz9999", "partial");
  const auto victim = root.write("/victim", "untouched");
  fs::create_symlink(victim, preferences / "com.lv.keys.json.new");
  fs::create_symlink(victim, preferences / ".com.lv.keys.json.XXXXXX");

  HelperProcess helper(root, {{"LUMIVANE_CENTRAL_API_URL", sim.url() + "/"}});
  EXPECT_FALSE(fs::exists(preferences / ".com.lumivane.admin.plist.AbC123"));
  EXPECT_FALSE(fs::exists(preferences / ".com.lv.keys.json.Zz9999"));
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::int64_t retval = 5;
  auto reply = manager.sendSudoCommand(
      R"({"command":"public_key","institution-id":"demo-university","kid":"any"})", retval);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\"x\""), std::string::npos) << *reply;
  EXPECT_EQ(root.read("/victim"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(preferences / "com.lv.keys.json")));
}

TEST_F(HelperTest, LvctlPrintsReplyAndRetval) {
  auto r = lvctl("echo hi; exit 4");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, "hi\n");
  EXPECT_NE(r.errorOutput.find("retval 4"), std::string::npos);
  r = lvctl("[]");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.output, "");
}

// Each sender below fails one check: it gets nothing, its call ends at once, the line is
// logged, and the helper goes on serving others.
class RefusedSenderTest : public HelperTest {
 protected:
  void expectRefused(const lv::ProcessResult& r, const std::string& line) {
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(helper->log().find(line), std::string::npos) << helper->log();
    EXPECT_FALSE(fs::exists(root / "/ran"));
    auto e = send("echo served");
    ASSERT_TRUE(e.reply);
    EXPECT_EQ(*e.reply, "served\n");
  }
  std::string touchMarker() { return "touch " + (root / "/ran").string(); }
};

TEST_F(RefusedSenderTest, CopyOfTheClientAtAnotherPath) {
  fs::copy_file(lv::test::lvctlProgram(), root / "/lvctl-copy");
  expectRefused(lvctl(touchMarker(), root / "/lvctl-copy"), "does not satisfy the client requirement");
}

TEST_F(RefusedSenderTest, AllowedClientInAFolderOthersCanWrite) {
  fs::create_directories(root / "/open");
  fs::permissions(root / "/open", fs::perms::all);
  fs::copy_file(lv::test::lvctlProgram(), root / "/open/lvctl");
  helper->kill();
  helper = std::make_unique<HelperProcess>(root, std::map<std::string, std::string>{},
                                           std::vector<fs::path>{root / "/open/lvctl"});
  manager.createConnection(helper->socket().string(), helper->servedRoot());
  expectRefused(lvctl(touchMarker(), root / "/open/lvctl"), "does not satisfy the client requirement");
}

TEST_F(RefusedSenderTest, ExecutableOthersCouldHaveChanged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> alter;
  } cases[] = {
      {"owned by nobody", [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }},
      {"group-writable", [](const fs::path& p) { fs::permissions(p, fs::perms::group_write, fs::perm_options::add); }},
  };
  for (const auto& c : cases) {
    const fs::path copy = root / ("/client-" + std::to_string(&c - cases));
    fs::copy_file(lv::test::lvctlProgram(), copy);
    c.alter(copy);
    helper->kill();
    helper = std::make_unique<HelperProcess>(root, std::map<std::string, std::string>{}, std::vector<fs::path>{copy});
    manager.createConnection(helper->socket().string(), helper->servedRoot());
    SCOPED_TRACE(c.name);
    expectRefused(lvctl(touchMarker(), copy), "Ad-hoc signature detected, kill the app");
  }
}

TEST_F(RefusedSenderTest, ClientStartedWithLoaderVariables) {
  // Values that load nothing foreign, so only the variable itself can be the reason.
  const std::pair<const char*, const char*> cases[] = {
      {"LD_PRELOAD", "libm.so.6"},
      {"LD_LIBRARY_PATH", "/usr/lib"},
      {"LD_AUDIT", "/nonexistent.so"},
      {"LD_DEBUG_OUTPUT", "/tmp/lv-debug"},
      {"GLIBC_TUNABLES", "glibc.malloc.perturb=0"},
      {"GCONV_PATH", "/usr/lib"},
  };
  for (const auto& [variable, value] : cases) {
    SCOPED_TRACE(variable);
#if defined(LV_THREAD_SANITIZER)
    // The thread sanitizer's runtime cannot load at all beside an audit library.
    if (std::string(variable) == "LD_AUDIT") continue;
#endif
    // A sanitizer build of the client would otherwise stop at the preloaded library itself.
    expectRefused(lvctl(touchMarker(), lv::test::lvctlProgram(),
                        {{variable, value}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}}),
                  "com.apple.security.cs.allow-dyld-environment-variables is true, kill the app");
  }
}

TEST_F(RefusedSenderTest, ClientBundleOlderThanTheVersionClause) {
  struct Case {
    const char* version;
    bool served;
  } cases[] = {{"2.1.9", false}, {"2.2.0", true}, {"2.10", true}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const fs::path bundle = root / ("/Client-" + std::to_string(&c - cases) + ".app");
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(lv::test::lvctlProgram(), bundle / "Contents/MacOS/lvctl");
    json info = {{"CFBundleIdentifier", "com.lv.uk.Lumivane"}};
    if (*c.version) info["CFBundleShortVersionString"] = c.version;
    ASSERT_TRUE(lv::plist::writeFileAtomically(bundle / "Contents/Info.plist", info));
    helper->kill();
    helper = std::make_unique<HelperProcess>(root, std::map<std::string, std::string>{},
                                             std::vector<fs::path>{bundle / "Contents/MacOS/lvctl"});
    manager.createConnection(helper->socket().string(), helper->servedRoot());
    auto r = lvctl(touchMarker(), bundle / "Contents/MacOS/lvctl");
    if (c.served) {
      EXPECT_EQ(r.exitStatus, 0) << helper->log();
      fs::remove(root / "/ran");
    } else {
      expectRefused(r, "older than 2.2.0");
    }
  }
}

TEST_F(RefusedSenderTest, ClientThatLoadsALibraryRootDoesNotOwn) {
  const fs::path library = root / "/libforeign.so";
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", library);
  ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.extraEnvironment = {{"LV_TEST_CLIENT_DLOPEN", library.string()},
                              {"LUMIVANE_HELPER_SOCKET", helper->socket().string()},
                              {"LUMIVANE_ROOT", helper->servedRoot().string()}};
  auto r = runner.run(lv::test::thisProgram().string(), {}, options);
  expectRefused(r, "com.apple.security.disable-library-validation is true, kill the app");

  // The same program loading a root-owned library is served.
  options.extraEnvironment["LV_TEST_CLIENT_DLOPEN"] = "libz.so.1";
  EXPECT_EQ(runner.run(lv::test::thisProgram().string(), {}, options).exitStatus, 0);
}

TEST_F(RefusedSenderTest, TracedClient) {
  std::string program = lv::test::lvctlProgram().string();
  std::string socketVar = "LUMIVANE_HELPER_SOCKET=" + helper->socket().string();
  std::string text = touchMarker();
  char* argv[] = {program.data(), const_cast<char*>("helper"), const_cast<char*>("send"), text.data(), nullptr};
  // The leak checker of a sanitizer build cannot run under a tracer.
  std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  std::string rootVar = "LUMIVANE_ROOT=" + helper->servedRoot().string();
  char* envp[] = {socketVar.data(), rootVar.data(), sanitizer.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);  // stopped at exec
  ASSERT_TRUE(WIFSTOPPED(status));
  ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
  lv::ProcessResult r;
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  expectRefused(r, "get-task-allow is true, kill the app");
}

TEST_F(HelperTest, ConnectionErrorsNeverReachTheDispatch) {
  // A live, allowed sender that closes its end: the error event is logged, nothing runs.
  auto fd = lv::helper_protocol::connectTo(helper->socket().string());
  ASSERT_TRUE(lv::helper_protocol::greet(fd.get(), helper->servedRoot().string()));
  ::shutdown(fd.get(), SHUT_WR);
  char byte;
  EXPECT_EQ(::read(fd.get(), &byte, 1), 0);  // the helper ends it without a frame
  EXPECT_NE(helper->log().find("Received Error XPC_ERROR_CONNECTION_INVALID"), std::string::npos);
  EXPECT_EQ(helper->log().find("command :"), std::string::npos);
}

TEST_F(HelperTest, MalformedAndOversizedFrames) {
  namespace proto = lv::helper_protocol;
  auto fd = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::greet(fd.get(), helper->servedRoot().string()));
  std::string answer;
  // Not a request dictionary: "no reply", and the connection stays.
  for (const char* payload : {R"({"request":5})", R"({"request":"true","extra":1})", "garbage"}) {
    ASSERT_TRUE(proto::writeFrame(fd.get(), payload));
    ASSERT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Frame);
    EXPECT_EQ(answer, "") << payload;
  }
  ASSERT_TRUE(proto::writeFrame(fd.get(), *proto::encodeRequest({"echo ok"})));
  ASSERT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Frame);
  EXPECT_EQ(proto::decodeReply(answer)->reply, "ok\n");
  // A frame over the limit cannot be skipped: the connection ends.
  const unsigned char header[4] = {0x7f, 0xff, 0xff, 0xff};
  ASSERT_EQ(::write(fd.get(), header, 4), 4);
  EXPECT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Closed);
  auto e = send("echo next");
  EXPECT_EQ(e.reply, "next\n");
}

TEST_F(HelperTest, KilledHelperIsReachedAgainOnTheNextRequest) {
  std::ostringstream clientLog;
  auto previous = lv::log::logger();
  lv::log::setLogger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(clientLog)));
  ASSERT_EQ(send("echo one").reply, "one\n");
  helper->kill();
  helper->start();
  auto e = send("echo two");
  lv::log::setLogger(previous);
  EXPECT_EQ(e.reply, "two\n");
  EXPECT_EQ(e.retval, 0);
  EXPECT_NE(clientLog.str().find("XPC connection interupted."), std::string::npos);
}

TEST_F(HelperTest, StoppingTheHelperTellsOpenConnections) {
  ASSERT_EQ(send("true").reply, "");  // an idle, verified connection stays open
  EXPECT_EQ(helper->terminate(), 0);
  EXPECT_NE(helper->log().find("Received Error XPC_ERROR_TERMINATION_IMMINENT"), std::string::npos);
}

TEST(HelperClient, NoConnectionOrNoHelperReturnsNothingAtOnce) {
  lv::Jobblessamanager manager;
  std::int64_t retval = 5;
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
  EXPECT_EQ(retval, 5);

  TempRoot root;
  manager.createConnection((root / "/missing.sock").string(), root.path());
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
  EXPECT_FALSE(manager.hasConnection());  // released: later calls return at once too
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
}

}  // namespace
