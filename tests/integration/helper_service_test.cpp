// The real helper daemon on a temporary socket: the named operations, the refusal of
// everything else, the end of exchanges without a reply, and the refusal of senders that
// fail a check.
#include <dlfcn.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"
#include "core/helper/RootOperations.h"
#include "core/log/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/Paths.h"
#include "support/HelperProcess.h"
#include "platform/SanitizerBuild.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::HelperProcess;
using lv::test::TempRoot;

namespace {

// Operations whose effect the tests can see: the Jamf stand-in records each run.
constexpr const char* kServed = R"({"command":"jamf_version"})";
constexpr const char* kRecorded = R"({"command":"jamf_recon"})";

// Client mode of this program, started by the tests below just as its environment was
// given (it does not start again cleaned): may load a library, then sends kRecorded to the
// helper, exiting 0 on a reply and 3 without one.
const bool kClientMode = [] {
  // The lambda runs during static initialisation of this program. When rawClient starts the
  // program again with LUMIVANE_TEST_MODE=client, it acts as a client and leaves through _exit
  // before any test runs. In the normal run the variable is unset and kClientMode is simply false.
  const char* mode = std::getenv("LUMIVANE_TEST_MODE");
  if (mode == nullptr || std::string_view(mode) != "client") return false;
  if (const char* library = std::getenv("LUMIVANE_TEST_CLIENT_DLOPEN"); library && dlopen(library, RTLD_NOW) == nullptr)
    _exit(100);
  lv::Jobblessamanager manager;
  // The socket path comes from LUMIVANE_HELPER_SOCKET, which rawClient always sets before starting
  // this program.
  manager.createConnection(std::getenv("LUMIVANE_HELPER_SOCKET"), lv::Paths::processRoot());
  std::int64_t retval = 0;
  // _exit skips static destructors and atexit handlers, so none of the test framework's state in
  // this child is torn down. Exit 3 is what expectRefused asserts for a sender that got no reply.
  _exit(manager.sendSudoCommand(kRecorded, retval) ? 0 : 3);
}();

// The outcome of one send. reply is an empty optional when the helper ends the exchange without
// answering. retval starts at the caller's preset, so a case can see whether sendSudoCommand
// overwrote it.
struct Exchange {
  std::optional<std::string> reply;
  std::int64_t retval;
};

// Each test gets a fresh TempRoot, a helper started over it, and a manager connected to that
// helper's socket. Members are destroyed in reverse order: manager first, then the helper object,
// then root. So the temporary root outlives the helper that uses it.
class HelperTest : public ::testing::Test {
 protected:
  // SetUp runs after root is constructed, so the helper is created over a root that already
  // exists. The manager is given both the socket and the served root; the served root is also what
  // greet sends at the start of a raw connection.
  void SetUp() override {
    helper = std::make_unique<HelperProcess>(root, helperEnvironment());
    manager.createConnection(helper->socket().string(), helper->servedRoot());
  }

  // This is a method so that cases which kill and recreate the helper can start it again with the
  // same environment. The console user alice matches the /Users/alice/Downloads folder the move
  // case uses. The central API URL is the CentralApi value that create_admin_config writes.
  std::map<std::string, std::string> helperEnvironment() {
    return {{"LUMIVANE_JAMF_TOOL", lv::test::builtProgram("tools/standins/jamf").string()},
            {"LUMIVANE_JAMF_RECORD", (root / "/jamf-calls").string()},
            {"LUMIVANE_DEFAULTS_TOOL", lv::test::builtProgram("tools/standins/defaults").string()},
            {"LUMIVANE_CENTRAL_API_URL", "https://central.test/"},
            {"LUMIVANE_CONSOLE_USER", "alice"}};
  }

  // A preset of 77 differs from the 0 and 1 these cases expect. When a refused request still shows
  // 0, the client has reset the value rather than left it alone.
  Exchange send(const std::string& request, std::int64_t preset = 77) {
    Exchange e{std::nullopt, preset};
    e.reply = manager.sendSudoCommand(request, e.retval);
    return e;
  }

  // lvctl as a separate client process.
  lv::ProcessResult lvctl(const std::string& text, const fs::path& program = lv::test::lvctlProgram(),
                          std::map<std::string, std::string> env = {}) {
    // The socket variable always replaces any value the caller passed. LUMIVANE_ROOT uses
    // try_emplace, so a root the caller supplied wins.
    env["LUMIVANE_HELPER_SOCKET"] = helper->socket().string();
    env.try_emplace("LUMIVANE_ROOT", helper->servedRoot().string());
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    options.extraEnvironment = env;
    // lvctl runs as "helper send <text>". The cases below assert its exit status: 0 on a reply, 3
    // when the helper refuses, and 2 when lvctl rejects the text itself without sending it.
    return runner.run(program.string(), {"helper", "send", text}, options);
  }

  // A missing or unparsable file yields a null json. Comparisons with an expected dictionary then
  // fail instead of throwing.
  json adminFile() { return lv::plist::readFile(root / "/Library/Preferences/com.lumivane.admin.plist").value_or(json()); }

  TempRoot root;
  std::unique_ptr<HelperProcess> helper;
  lv::Jobblessamanager manager;
};

// Root runs no command line a client wrote: every text that is not a named operation is
// refused with no reply, and nothing runs.
TEST_F(HelperTest, ShellLinesAreRefusedAndRunNothing) {
  // Any of the lines below would create this file if the helper ran it as a command.
  const std::string marker = (root / "/ran").string();
  const std::string lines[] = {
      "touch " + marker,
      "true",
      "echo hi",
      "/usr/local/bin/jamf version",
      "rm -rf \"" + marker + "\"",
      "5",
      "\"touch " + marker + "\"",
  };
  // All seven lines go over the same connection. Each must end with no reply and retval 0, not the
  // preset 77.
  for (const auto& line : lines) {
    auto e = send(line);
    EXPECT_FALSE(e.reply) << line;
    EXPECT_EQ(e.retval, 0) << line;
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(root / "/jamf-calls"));
  EXPECT_NE(helper->log().find("Refused a request that is not a named operation; nothing run."), std::string::npos);
  // A served request after the refusals shows that neither the connection nor the helper was
  // dropped.
  EXPECT_EQ(send(kServed).reply, "version=10.49.0\n");
}

// The helper is started with its OS name pipeline replaced. Three million bytes is far more than a
// pipe buffers. The helper must therefore drain the pipe while the pipeline runs; if it waited for
// the exit first, the writer would block on the full pipe.
TEST(HelperOsName, FixedPipelineOutputLargerThanAPipeComesBackWhole) {
  TempRoot root;
  HelperProcess helper(root, std::map<std::string, std::string>{
                                 {"LUMIVANE_OS_NAME_COMMAND", "head -c 3000000 /dev/zero | tr '\\0' a; exit 4"}});
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::int64_t retval = 0;
  auto reply = manager.sendSudoCommand(R"({"command":"os_marketing_name"})", retval);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 3000000u);
  EXPECT_EQ(reply->find_first_not_of('a'), std::string::npos);
  // retval is the exit status of the whole shell line, set by the trailing exit 4, not the status
  // of tr.
  EXPECT_EQ(retval, 4);
  // The operation takes no parameters: the pipeline is the helper's, never the client's.
  reply = manager.sendSudoCommand(R"({"command":"os_marketing_name","command-line":"id"})", retval);
  // The same-size output shows that the extra command-line key was ignored and id never ran.
  EXPECT_EQ(reply.value_or("").size(), 3000000u);
}

TEST_F(HelperTest, DocumentsWithoutAnAnswerEndTheCallAndRunNothing) {
  const std::string marker = (root / "/ran").string();
  // These documents are declined for different reasons. One is not an object, one names an unknown
  // command, one has no command key, and one has a non-string command. jamf_policy lacks userName
  // in one and has a numeric policyID in the other. The remaining operations are missing fields or
  // sent with fields the helper does not accept.
  const std::string requests[] = {
      "[\"touch " + marker + "\"]",
      "{\"command\":\"no_such_command\"}",
      "{\"nocommand\":\"touch " + marker + "\"}",
      "{\"command\":5}",
      "{\"command\":\"jamf_policy\",\"policyID\":\"1\"}",
      "{\"command\":\"jamf_policy\",\"policyID\":1,\"userName\":\"u\"}",
      "{\"command\":\"write_admin_property\",\"section\":\"environment\",\"key\":\"BaseUrl\"}",
      "{\"command\":\"move_download\"}",
      "{\"command\":\"external_download\",\"fileUrl\":\"https://x/a.dmg\",\"appName\":\"A\",\"statusFile\":\"/tmp/s\"}",
      "{\"command\":\"install_licensed_dmg\",\"statusFile\":\"/tmp/s\",\"appName\":\"A\"}",
  };
  for (const auto& r : requests) {
    auto e = send(r);
    EXPECT_FALSE(e.reply) << r;
    // A declined request gets no reply at all, and the client then writes 0 into retval.
    EXPECT_EQ(e.retval, 0) << r;  // absent from a missing reply, so 0
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(root / "/jamf-calls"));
  // The same connection is still served.
  auto e = send(kServed);
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(*e.reply, "version=10.49.0\n");
  // The interruption message never appears in the helper log, so declining a document did not drop
  // the connection.
  EXPECT_EQ(helper->log().find("XPC connection interupted"), std::string::npos);
}

TEST_F(HelperTest, ClientDownloadIsAcknowledgedAsTheAgentExpects) {
  // An empty string with retval 0 is an answered exchange. It is distinct from the empty optional
  // of a refusal.
  auto e = send(R"({"command":"tpc_download","fileUrl":"https://x/h.pkg","bundleId":"com.vmware.horizon","statusFile":"/tmp/s"})");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(*e.reply, "");
  EXPECT_EQ(e.retval, 0);
}

TEST_F(HelperTest, CreateAdminConfigWritesTheTenKeysAsIntegers) {
  auto e = send(R"({"command":"create_admin_config"})");
  ASSERT_TRUE(e.reply);
  // create_admin_config answers with retval 1. The upgrade case and the unchanged-file case below
  // expect 1 too.
  EXPECT_EQ(e.retval, 1);
  // The ten keys are four in behavior, three in environment and three in flags. BaseUrl and
  // institution-id start empty. CentralApi comes from LUMIVANE_CENTRAL_API_URL.
  json expected = {
      {"behavior", {{"disable-pre-deploy", 0}, {"disable-update-checks", 0}, {"ignore-wvd", 0},
                    {"show-initialization-splash", 1}}},
      {"environment", {{"BaseUrl", ""}, {"CentralApi", "https://central.test/"}, {"institution-id", ""}}},
      {"flags", {{"svoros", 0}, {"svoruo", 0}, {"use-new-os-arch-options", 0}}}};
  json written = adminFile();
  EXPECT_EQ(written, expected);
  // json equality treats an integer and a real of equal value as equal. This loop therefore checks
  // the stored type of each non-string value explicitly.
  for (auto& [section, values] : written.items())
    for (auto& [key, value] : values.items())
      if (!value.is_string()) EXPECT_TRUE(value.is_number_integer()) << key;
  // rfind with position 0 is a starts-with test: the file must be XML, not a binary property list.
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist").rfind("<?xml", 0), 0u);
  EXPECT_NE(helper->output().find("Plist file successfully written to: /Library/Preferences/com.lumivane.admin.plist"),
            std::string::npos);
}

TEST_F(HelperTest, CreateAdminConfigUpgradesAnExistingFile) {
  // Each case stores before, runs create_admin_config, and expects after. A CentralApi that is not
  // a string is replaced while BaseUrl stays. In the second case only use-new-os-arch-options is
  // added; svoruo is not. A file with neither environment nor flags gains neither section.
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
  // The file is rewritten for every case, so each one starts from its own before and not from the
  // previous result.
  for (const auto& c : cases) {
    const auto path = root / "/Library/Preferences/com.lumivane.admin.plist";
    fs::create_directories(path.parent_path());
    // Written in binary form: the upgrade must leave XML behind.
    plist_t p = nullptr;
    // The json is turned into XML, parsed by libplist and serialised as binary. bin and p are then
    // released by hand because libplist's C API hands both to the caller.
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
  // The first two lines are looked for in the helper's output stream and the third in its log; the
  // two are separate.
  EXPECT_NE(helper->output().find("Admin Config file already exists, privilige tool will return"), std::string::npos);
  EXPECT_NE(helper->output().find("Key not found or is not of type [String: Any]."), std::string::npos);
  EXPECT_NE(helper->log().find("CentralApi not found, writing"), std::string::npos);
}

// Every admin read of the agent asks for "create_admin_config"; a file that already holds
// what the helper would write is neither replaced nor touched.
TEST_F(HelperTest, AnAdminFileAlreadyUpToDateIsNotRewritten) {
  const auto path = root / "/Library/Preferences/com.lumivane.admin.plist";
  // A rewrite, a rename over the file, or a metadata change alters the inode, the modification
  // time or the change time. The nanosecond fields make even a quick rewrite visible.
  auto identity = [&path] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  // The first call creates the file, and its identity is then taken as the baseline.
  ASSERT_EQ(send(R"({"command":"create_admin_config"})").retval, 1);
  const auto created = identity();
  const std::string bytes = root.read("/Library/Preferences/com.lumivane.admin.plist");
  // Three repeated calls each get a reply, but none of them may touch the file.
  for (int i = 0; i < 3; ++i) {
    auto e = send(R"({"command":"create_admin_config"})");
    ASSERT_TRUE(e.reply);
    EXPECT_EQ(e.retval, 1);
  }
  EXPECT_EQ(identity(), created) << "same file, not written since";
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist"), bytes);

  // A file that lacks a default is still upgraded, by a replacement.
  json lacking = adminFile();
  // Removing one default makes the file out of date. writeFileAtomically stores it as a new file,
  // which is why before is taken again.
  lacking["flags"].erase("use-new-os-arch-options");
  ASSERT_TRUE(lv::plist::writeFileAtomically(path, lacking));
  const auto before = identity();
  auto e = send(R"({"command":"create_admin_config"})");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 1);
  // A different inode means the helper replaced the file with a new one instead of writing into
  // the old one.
  EXPECT_NE(std::get<0>(identity()), std::get<0>(before));
  // The restored default is the same value, so the replacement serialises to exactly the original
  // bytes.
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist"), bytes);
  // Hidden names starting ".com.lumivane.admin.plist." are the temporary-file pattern, the same
  // shape as the leftover planted in the key cache case.
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".com.lumivane.admin.plist.", 0), std::string::npos)
        << "no temporary file left: " << entry.path();
}

TEST_F(HelperTest, AnAdminFileThatIsNotADictionaryIsLeftAlone) {
  // The file holds text that is not a property list at all.
  root.write("/Library/Preferences/com.lumivane.admin.plist", "not a property list");
  auto e = send(R"({"command":"create_admin_config"})");
  ASSERT_TRUE(e.reply);
  // Even here the helper still answers with retval 1, and it leaves the bytes exactly as they
  // were.
  EXPECT_EQ(e.retval, 1);
  EXPECT_EQ(root.read("/Library/Preferences/com.lumivane.admin.plist"), "not a property list");
}

TEST_F(HelperTest, JamfRunsWithTheHelpersArgumentsAndADigitPolicyId) {
  auto e = send(json{{"command", "jamf_policy"}, {"policyID", "12"}, {"userName", "o.neil"}}.dump());
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 0);
  EXPECT_EQ(*e.reply, "Checking for policy ID 12...\nExecuting Policy 12\nSubmitting log to https://jamf.invalid/\n");
  e = send(R"({"command":"jamf_recon"})");
  ASSERT_TRUE(e.reply);
  EXPECT_NE(e.reply->find("<computer_id>1</computer_id>"), std::string::npos);
  // The validation's two checks answer with the tool's output and exit status.
  e = send(R"({"command":"jamf_version"})");
  EXPECT_EQ(e.reply, "version=10.49.0\n");
  EXPECT_EQ(e.retval, 0);
  e = send(R"({"command":"jamf_check_connection"})");
  EXPECT_EQ(e.reply, "Checking availability of https://jamf.invalid/...\nThe JSS is available.\n");
  EXPECT_EQ(e.retval, 0);

  // A policy id that is not digits, or a user name that is not an account name, runs nothing.
  const std::pair<std::string, std::string> refused[] = {
      {"12 \"34\"; rm -rf / $(id)", "u"}, {"-1", "u"}, {"", "u"}, {"12345678901", "u"}, {"1\n2", "u"},
      {"12", "o'neil `whoami`"},         {"12", "-x"}, {"12", "a b"},
  };
  for (const auto& [policy, user] : refused) {
    EXPECT_FALSE(send(json{{"command", "jamf_policy"}, {"policyID", policy}, {"userName", user}}.dump()).reply)
        << policy << " / " << user;
  }
  EXPECT_NE(helper->log().find("Refused command jamf_policy: the policy id is not 1 to 10 digits"), std::string::npos);

  std::ifstream calls(root / "/jamf-calls");
  std::vector<json> recorded;
  for (std::string line; std::getline(calls, line);) recorded.push_back(json::parse(line));
  EXPECT_EQ(recorded, (std::vector<json>{json({"policy", "-id", "12", "-username", "o.neil"}), json({"recon"}),
                                         json({"version"}), json({"checkjssconnection", "-retry", "3"})}));
  EXPECT_NE(helper->log().find("Jamf mdm command Result : "), std::string::npos);
}

TEST_F(HelperTest, AdminPropertyIsWrittenOnlyForTheAgentsOwnKeys) {
  ASSERT_EQ(send(R"({"command":"create_admin_config"})").retval, 1);
  auto write = [&](const std::string& section, const std::string& key, const std::string& value) {
    // The request is built by writeAdminProperty, and the preset 255 is distinct from the 0 a
    // successful write returns.
    return send(lv::root_operations::writeAdminProperty(section, key, value), 255);
  };
  // The space and quote are stored verbatim, because the value reaches the file without any shell
  // quoting.
  auto e = write("environment", "BaseUrl", "https://hub.example/a b'c");
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 0);
  // An empty value is accepted for CentralApi.
  EXPECT_EQ(write("environment", "CentralApi", "").retval, 0);
  EXPECT_EQ(adminFile()["environment"]["BaseUrl"], "https://hub.example/a b'c");
  EXPECT_EQ(adminFile()["environment"]["CentralApi"], "");
  EXPECT_EQ(adminFile()["behavior"]["disable-update-checks"], 0);  // the neighbours stay

  const json before = adminFile();
  // Refused are: keys outside environment's BaseUrl and CentralApi, a section name differing only
  // in case, a value that is not an https URL, a value with a newline, and a value of 3008
  // characters.
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"behavior", "disable-update-checks", "https://x"},  // not the agent's to change
      {"flags", "svoruo", "https://x"},
      {"environment", "institution-id", "https://x"},
      {"Environment", "BaseUrl", "https://x"},
      {"environment", "BaseUrl", "-int"},  // no type option, no other scheme
      {"environment", "BaseUrl", "file:///etc/shadow"},
      {"environment", "BaseUrl", "https://x\n<key>"},
      {"environment", "BaseUrl", "https://" + std::string(3000, 'a')},
  };
  for (const auto& [section, key, value] : refused) {
    e = write(section, key, value);
    EXPECT_FALSE(e.reply) << section << "/" << key << " " << value.substr(0, 20);
  }
  // Not one of the refused writes changed the file.
  EXPECT_EQ(adminFile(), before);
  EXPECT_NE(helper->log().find("Refused command write_admin_property"), std::string::npos);
}

TEST_F(HelperTest, DownloadIsMovedIntoANewFileOfRoots) {
  const auto downloads = root / "/Users/alice/Downloads";
  fs::create_directories(downloads);
  fs::create_directories(root / "/Library/Application Support");
  root.write("/Users/alice/Downloads/App 1.dmg", "image bytes");
  // Something already at the destination is replaced, not written through.
  const auto victim = root.write("/victim", "untouched");
  // A link at the destination points at victim. The move must replace the link itself, so victim
  // keeps its content.
  fs::create_symlink(victim, root / "/Library/Application Support/App 1.dmg");

  auto e = send(lv::root_operations::moveDownload(downloads / "App 1.dmg"));
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 0);
  const auto moved = root / "/Library/Application Support/App 1.dmg";
  // symlink_status does not follow links, so a link left at the destination would fail this check.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moved)));
  EXPECT_EQ(root.read("/Library/Application Support/App 1.dmg"), "image bytes");
  EXPECT_EQ(root.read("/victim"), "untouched");
  EXPECT_FALSE(fs::exists(downloads / "App 1.dmg"));

  // Only a file directly in the sender's Downloads folder.
  root.write("/Users/alice/Downloads/sub/x.pkg", "x");
  root.write("/Users/bob/Downloads/x.pkg", "x");
  // Refused sources are: a file outside Downloads, one in a subfolder, a ".." path that resolves
  // into that subfolder, another user's Downloads, a missing file, the Downloads folder itself,
  // and a relative path.
  const fs::path refused[] = {
      root / "/Library/Preferences/com.lumivane.admin.plist",
      downloads / "sub/x.pkg",
      downloads / "../Downloads/sub/x.pkg",
      root / "/Users/bob/Downloads/x.pkg",
      downloads / "missing.pkg",
      downloads,
      "x.pkg",
  };
  for (const auto& source : refused) {
    e = send(lv::root_operations::moveDownload(source));
    // Refused moves still get a reply, with retval 1. A malformed document, by contrast, gets no
    // reply at all.
    ASSERT_TRUE(e.reply) << source;
    EXPECT_EQ(e.retval, 1) << source;
  }
  EXPECT_TRUE(fs::exists(root / "/Users/bob/Downloads/x.pkg"));
  EXPECT_FALSE(fs::exists(root / "/Library/Application Support/x.pkg"));
  // A folder at the destination stays, and the move fails.
  root.write("/Users/alice/Downloads/Folder.pkg", "x");
  fs::create_directories(root / "/Library/Application Support/Folder.pkg");
  // A folder at the destination is not replaced, and the move reports 1.
  EXPECT_EQ(send(lv::root_operations::moveDownload(downloads / "Folder.pkg")).retval, 1);
  EXPECT_TRUE(fs::is_directory(root / "/Library/Application Support/Folder.pkg"));
}

TEST_F(HelperTest, KeyCacheIsRemovedOnlyWhenItCannotBeRead) {
  const auto cache = root / "/Library/Preferences/com.lv.keys.json";
  root.write("/Library/Preferences/com.lv.keys.json", "eyJrZXlzIjpbXX0=\n");  // readable Base64
  // The preset 5 shows that retval was written. A cache that can be read is kept, and the helper
  // answers 1.
  EXPECT_EQ(send(lv::root_operations::removeKeyCache(), 5).retval, 1);
  EXPECT_TRUE(fs::exists(cache));
  root.write("/Library/Preferences/com.lv.keys.json", "not*base64");
  // A cache that cannot be read is removed, and the helper answers 0.
  auto e = send(lv::root_operations::removeKeyCache(), 5);
  ASSERT_TRUE(e.reply);
  EXPECT_EQ(e.retval, 0);
  EXPECT_FALSE(fs::exists(cache));
  // The operation takes no path: a document naming another file removes nothing else.
  const auto other = root.write("/other", "not*base64");
  // The extra path key is ignored; the operation only ever acts on its own cache file.
  send(json{{"command", "remove_key_cache"}, {"path", other.string()}}.dump());
  EXPECT_TRUE(fs::exists(other));
}

TEST(HelperJamf, MissingToolAnswersEmpty) {
  TempRoot root;
  // The tool path points at a file that does not exist inside the temporary root.
  HelperProcess helper(root, {{"LUMIVANE_JAMF_TOOL", (root / "/usr/local/bin/jamf").string()}});
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  // The preset 9 is overwritten with 0, and the reply is an empty string rather than no reply.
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
  // These checks run right after the helper starts, before any request, so startup alone removed
  // both leftovers.
  EXPECT_FALSE(fs::exists(preferences / ".com.lumivane.admin.plist.AbC123"));
  EXPECT_FALSE(fs::exists(preferences / ".com.lv.keys.json.Zz9999"));
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::int64_t retval = 5;
  auto reply = manager.sendSudoCommand(
      R"({"command":"public_key","institution-id":"demo-university","kid":"any"})", retval);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\"x\""), std::string::npos) << *reply;
  // victim unchanged and a regular file at the cache path show that the key cache was written
  // without following either link.
  EXPECT_EQ(root.read("/victim"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(preferences / "com.lv.keys.json")));
}

TEST_F(HelperTest, LvctlSpeaksTheNamedOperations) {
  auto r = lvctl(kServed);
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
  EXPECT_EQ(r.output, "version=10.49.0\n");
  // lvctl reports the helper's retval on its error output.
  EXPECT_NE(r.errorOutput.find("retval 0"), std::string::npos);
  // Refused by the helper: nothing comes back.
  r = lvctl(R"({"command":"jamf_policy","policyID":"x","userName":"u"})");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.output, "");
  // Not an operation at all: lvctl sends nothing and names the operations.
  for (const char* text : {"echo hi; exit 4", "[]", R"({"command":"shell","line":"id"})"}) {
    r = lvctl(text);
    EXPECT_EQ(r.exitStatus, 2) << text;
    EXPECT_EQ(r.output, "") << text;
    // For text that is not an operation, lvctl exits 2 and lists the named operations,
    // write_admin_property among them.
    EXPECT_NE(r.errorOutput.find("write_admin_property"), std::string::npos) << r.errorOutput;
  }
  // The line field never reached the helper log, which confirms lvctl sent nothing for the shell
  // document.
  EXPECT_EQ(helper->log().find("\"line\""), std::string::npos);
}

// Each sender below fails one check: it gets nothing, its call ends at once, the line is
// logged, and the helper goes on serving others.
class RefusedSenderTest : public HelperTest {
 protected:
  void expectRefused(const lv::ProcessResult& r, const std::string& line) {
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(helper->log().find(line), std::string::npos) << helper->log();
    EXPECT_FALSE(fs::exists(root / "/jamf-calls"));
    auto e = send(kServed);
    ASSERT_TRUE(e.reply);
    EXPECT_EQ(*e.reply, "version=10.49.0\n");
    fs::remove(root / "/jamf-calls");
  }
  // The refused sender sends kRecorded. If it were served, jamf-calls would appear.
  std::string touchMarker() { return kRecorded; }
  // This program as a client that keeps the environment it was given.
  lv::ProcessResult rawClient(std::map<std::string, std::string> env) {
    // With this variable set, kClientMode takes over at startup. The program therefore runs no
    // tests and acts only as a client.
    env["LUMIVANE_TEST_MODE"] = "client";
    env["LUMIVANE_HELPER_SOCKET"] = helper->socket().string();
    env.try_emplace("LUMIVANE_ROOT", helper->servedRoot().string());
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.extraEnvironment = env;
    return runner.run(lv::test::thisProgram().string(), {}, options);
  }
};

TEST_F(RefusedSenderTest, CopyOfTheClientAtAnotherPath) {
  // The copy has the same content as lvctl but lives at another path, and the helper refuses it.
  fs::copy_file(lv::test::lvctlProgram(), root / "/lvctl-copy");
  expectRefused(lvctl(touchMarker(), root / "/lvctl-copy"), "does not satisfy the client requirement");
}

TEST_F(RefusedSenderTest, AllowedClientInAFolderOthersCanWrite) {
  fs::create_directories(root / "/open");
  fs::permissions(root / "/open", fs::perms::all);
  fs::copy_file(lv::test::lvctlProgram(), root / "/open/lvctl");
  // The allowed client paths are passed only when a helper is constructed. So the helper is
  // recreated, and the manager is reconnected to the new one.
  helper->kill();
  helper = std::make_unique<HelperProcess>(root, helperEnvironment(), std::vector<fs::path>{root / "/open/lvctl"});
  manager.createConnection(helper->socket().string(), helper->servedRoot());
  // Although /open/lvctl is allowed, the folder it sits in has permissions 0777, which is enough
  // to refuse it.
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
    // The pointer difference gives the case's index, so each case gets its own file name.
    const fs::path copy = root / ("/client-" + std::to_string(&c - cases));
    fs::copy_file(lv::test::lvctlProgram(), copy);
    c.alter(copy);
    helper->kill();
    helper = std::make_unique<HelperProcess>(root, helperEnvironment(), std::vector<fs::path>{copy});
    manager.createConnection(helper->socket().string(), helper->servedRoot());
    SCOPED_TRACE(c.name);
    expectRefused(lvctl(touchMarker(), copy), "Ad-hoc signature detected, kill the app");
  }
}

// Each variable is set alone in its own client run.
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
    expectRefused(rawClient({{variable, value}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}}),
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
    // An empty version string leaves CFBundleShortVersionString out of Info.plist.
    if (*c.version) info["CFBundleShortVersionString"] = c.version;
    ASSERT_TRUE(lv::plist::writeFileAtomically(bundle / "Contents/Info.plist", info));
    helper->kill();
    helper = std::make_unique<HelperProcess>(root, helperEnvironment(),
                                             std::vector<fs::path>{bundle / "Contents/MacOS/lvctl"});
    manager.createConnection(helper->socket().string(), helper->servedRoot());
    auto r = lvctl(touchMarker(), bundle / "Contents/MacOS/lvctl");
    if (c.served) {
      EXPECT_EQ(r.exitStatus, 0) << helper->log();
      // A served call records a jamf run, so the file is removed before the next case checks that
      // it is absent.
      fs::remove(root / "/jamf-calls");
    } else {
      expectRefused(r, "older than 2.2.0");
    }
  }
}

TEST_F(RefusedSenderTest, ClientThatLoadsALibraryRootDoesNotOwn) {
  const fs::path library = root / "/libforeign.so";
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", library);
  // The copied library is given to user 65534, so root does not own it.
  ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
  expectRefused(rawClient({{"LUMIVANE_TEST_CLIENT_DLOPEN", library.string()}}),
                "com.apple.security.disable-library-validation is true, kill the app");

  // The same program loading a root-owned library is served.
  EXPECT_EQ(rawClient({{"LUMIVANE_TEST_CLIENT_DLOPEN", "libz.so.1"}}).exitStatus, 0);
}

TEST_F(RefusedSenderTest, TracedClient) {
  std::string program = lv::test::lvctlProgram().string();
  std::string socketVar = "LUMIVANE_HELPER_SOCKET=" + helper->socket().string();
  std::string text = touchMarker();
  // execve needs mutable char pointers, so argv points into the strings' buffers.
  char* argv[] = {program.data(), const_cast<char*>("helper"), const_cast<char*>("send"), text.data(), nullptr};
  // The leak checker of a sanitizer build cannot run under a tracer.
  std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  std::string rootVar = "LUMIVANE_ROOT=" + helper->servedRoot().string();
  // The child's environment is exactly these three variables, with nothing inherited.
  char* envp[] = {socketVar.data(), rootVar.data(), sanitizer.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    // The child asks to be traced, so execve stops it with SIGTRAP before lvctl runs.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argv[0], argv, envp);
    // 127 is reported only if execve fails.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);  // stopped at exec
  ASSERT_TRUE(WIFSTOPPED(status));
  // PTRACE_O_EXITKILL kills the child if this process exits while tracing it.
  ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    // Tracing stops with SIGTRAP are swallowed. Any other stop signal is passed back to the child
    // when it continues.
    int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
  lv::ProcessResult r;
  // A child killed by a signal gets -1, which fails expectRefused's check for 3.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  expectRefused(r, "get-task-allow is true, kill the app");
}

TEST_F(HelperTest, ConnectionErrorsNeverReachTheDispatch) {
  // A live, allowed sender that closes its end: the error event is logged, nothing runs.
  auto fd = lv::helper_protocol::connectTo(helper->socket().string());
  ASSERT_TRUE(lv::helper_protocol::greet(fd.get(), helper->servedRoot().string()));
  ::shutdown(fd.get(), SHUT_WR);
  char byte;
  // A read returning 0 is end of file: the connection closed without a frame.
  EXPECT_EQ(::read(fd.get(), &byte, 1), 0);  // the helper ends it without a frame
  EXPECT_NE(helper->log().find("Received Error XPC_ERROR_CONNECTION_INVALID"), std::string::npos);
  // No "command :" line was logged, so the dispatch never saw a request.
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
    // Each one is answered with an empty frame, and the connection then carries the next request.
    ASSERT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Frame);
    EXPECT_EQ(answer, "") << payload;
  }
  // encodeRequest wraps the document in the request dictionary that the bare payloads above
  // imitated.
  ASSERT_TRUE(proto::writeFrame(fd.get(), *proto::encodeRequest({kServed})));
  ASSERT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Frame);
  EXPECT_EQ(proto::decodeReply(answer)->reply, "version=10.49.0\n");
  // A frame over the limit cannot be skipped: the connection ends.
  const unsigned char header[4] = {0x7f, 0xff, 0xff, 0xff};
  ASSERT_EQ(::write(fd.get(), header, 4), 4);
  EXPECT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Closed);
  // The fixture's manager uses its own connection, which is still served after the oversized frame
  // closed this one.
  auto e = send(kServed);
  EXPECT_EQ(e.reply, "version=10.49.0\n");
}

TEST_F(HelperTest, KilledHelperIsReachedAgainOnTheNextRequest) {
  std::ostringstream clientLog;
  auto previous = lv::log::logger();
  // The client logger is swapped for one writing into clientLog, so the manager's reconnect
  // message can be searched.
  lv::log::setLogger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(clientLog)));
  ASSERT_EQ(send(kServed).reply, "version=10.49.0\n");
  helper->kill();
  helper->start();
  // This send meets the closed connection, logs the interruption, reaches the restarted helper and
  // is served.
  auto e = send(kServed);
  // The previous logger is restored before the checks run.
  lv::log::setLogger(previous);
  EXPECT_EQ(e.reply, "version=10.49.0\n");
  EXPECT_EQ(e.retval, 0);
  EXPECT_NE(clientLog.str().find("XPC connection interupted."), std::string::npos);
}

TEST_F(HelperTest, StoppingTheHelperTellsOpenConnections) {
  ASSERT_TRUE(send(kServed).reply);  // an idle, verified connection stays open
  // terminate returns the helper's exit status. Open connections are told the helper is stopping,
  // and the helper logs that event.
  EXPECT_EQ(helper->terminate(), 0);
  EXPECT_NE(helper->log().find("Received Error XPC_ERROR_TERMINATION_IMMINENT"), std::string::npos);
}

TEST(HelperClient, NoConnectionOrNoHelperReturnsNothing) {
  auto clock = std::make_shared<lv::ManualClock>();
  lv::Jobblessamanager manager(clock);
  std::int64_t retval = 5;
  // With no connection created, nothing is sent and retval keeps its preset 5.
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
  EXPECT_EQ(retval, 5);
  EXPECT_EQ(manager.deliver("true").kind, lv::HelperChannel::Delivery::Kind::Unreachable);

  TempRoot root;
  manager.createConnection((root / "/missing.sock").string(), root.path());
  const auto start = clock->steadyNow();
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
  // Once a connection exists, retval is reset to 0 even though the socket is missing.
  EXPECT_EQ(retval, 0);
  // A few tries a moment apart, then the request gives up; the connection stays for the next.
  EXPECT_EQ(clock->steadyNow() - start, std::chrono::milliseconds(100 + 200 + 400));
  EXPECT_TRUE(manager.hasConnection());
}

// The agent starts before its helper, and the helper is restarted between two requests:
// each request after the helper came up is served.
TEST_F(HelperTest, HelperStartedLateOrRestartedServesTheNextRequest) {
  using Kind = lv::HelperChannel::Delivery::Kind;
  auto clock = std::make_shared<lv::ManualClock>();
  // A separate manager on a manual clock keeps its retries from taking real time.
  lv::Jobblessamanager agent(clock);
  helper->kill();
  agent.createConnection(helper->socket().string(), helper->servedRoot());
  // The helper was killed before the agent connected, so the first request finds nothing to reach.
  EXPECT_EQ(agent.deliver("echo early").kind, Kind::Unreachable);

  helper->start();
  // After start, the same agent is served without a new createConnection.
  auto first = agent.deliver(lv::root_operations::removeKeyCache());
  EXPECT_EQ(first.kind, Kind::Answered);
  // A command the helper takes without answering is told apart from an absent helper.
  EXPECT_EQ(agent.deliver(R"({"command": "no_such_command"})").kind, Kind::NoReply);

  helper->kill();
  // Killing the helper again makes the next request unreachable.
  EXPECT_EQ(agent.deliver("echo gone").kind, Kind::Unreachable);
  helper->start();
  std::int64_t retval = 9;
  // The fresh root has no key cache file, and remove_key_cache then answers with an empty reply
  // and retval 0.
  EXPECT_EQ(agent.sendSudoCommand(lv::root_operations::removeKeyCache(), retval), "");
  EXPECT_EQ(retval, 0);
}

}  // namespace
