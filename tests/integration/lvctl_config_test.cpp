// lvctl config and version commands, and the defaults stand-in, run as built programs on
// files under a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the exit status and the two captured output streams of one program run.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with stderr captured apart from stdout, adding env to the child's environment.
// It expects the start to succeed and returns the status and both streams.
Outcome run(const fs::path& tool, const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.captureStderr = true;
  options.extraEnvironment = env;
  auto result = runner.run(tool.string(), args, options);
  EXPECT_TRUE(result.started) << tool;
  return {result.exitStatus, result.output, result.errorOutput};
}

class LvctlConfigTest : public ::testing::Test {
 protected:
  // Both preference folders exist from the start, so a command can fail only because a file or key
  // is missing.
  void SetUp() override {
    fs::create_directories(root_ / "/Users/carol/Library/Preferences");
    fs::create_directories(root_ / "/Library/Preferences");
  }

  Outcome lvctl(std::vector<std::string> args) {
    // Every call gets "--root <temp root>" first, so paths resolve under the temporary root. The
    // console user is set so the user scope maps to that user's Preferences folder.
    args.insert(args.begin(), {"--root", root_.path().string()});
    return run(lv::test::builtProgram("tools/lvctl/lvctl"), args, {{"LUMIVANE_CONSOLE_USER", "carol"}});
  }

  lv::test::TempRoot root_;
};

TEST_F(LvctlConfigTest, UserValuesRoundTrip) {
  auto missing = lvctl({"config", "get", "user", "Version"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");

  // Quotes and parentheses in the value must come back unchanged, with get adding only a trailing
  // newline.
  auto set = lvctl({"config", "set", "user", "Version", "4.2 (x'y\")"});
  EXPECT_EQ(set.status, 0) << set.err;
  auto get = lvctl({"config", "get", "user", "Version"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "4.2 (x'y\")\n");
  // Written where the agent reads it.
  auto file = lv::plist::readFile(root_ / "/Users/carol/Library/Preferences/com.lumivane.user.plist");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["Version"], "4.2 (x'y\")");
}

TEST_F(LvctlConfigTest, AdminValuesAsText) {
  // With no admin file yet, get exits with status 1.
  EXPECT_EQ(lvctl({"config", "get", "admin", "behavior", "disable-pre-deploy"}).status, 1);  // no file
  ASSERT_TRUE(lv::plist::writeFileAtomically(
      root_ / "/Library/Preferences/com.lumivane.admin.plist",
      {{"behavior", {{"disable-pre-deploy", true}, {"show-initialization-splash", 0}}}}));
  auto flag = lvctl({"config", "get", "admin", "behavior", "disable-pre-deploy"});
  EXPECT_EQ(flag.status, 0) << flag.err;
  // A true value prints as "1", and the integer 0 prints as "0".
  EXPECT_EQ(flag.out, "1\n");
  EXPECT_EQ(lvctl({"config", "get", "admin", "behavior", "show-initialization-splash"}).out, "0\n");
  // A missing key inside an existing section exits with status 1 and prints nothing.
  auto absent = lvctl({"config", "get", "admin", "behavior", "ignore-wvd"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.out, "");
}

TEST_F(LvctlConfigTest, UserWriteWithoutConsoleUserFails) {
  // The console user is set to empty text instead of the fixture's user.
  auto r = run(lv::test::builtProgram("tools/lvctl/lvctl"),
               {"--root", root_.path().string(), "config", "set", "user", "Version", "1"},
               {{"LUMIVANE_CONSOLE_USER", ""}});
  // Either no console user at all or a real one without a folder under this root.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to open user configuration file for writting."), std::string::npos) << r.err;
}

TEST(LvctlVersion, Compare) {
  struct Case {
    const char* a;
    const char* b;
    const char* printed;
  };
  // Per the expectations, components compare as numbers, so 1.10 counts as later than 1.9. Equal
  // versions print true, and "1.0" against "1.0.0" prints false.
  const Case cases[] = {{"1.10", "1.9", "true\n"}, {"2.0", "2.0", "true\n"}, {"1.0", "1.0.0", "false\n"}};
  for (const auto& c : cases) {
    auto r = run(lv::test::builtProgram("tools/lvctl/lvctl"), {"version", "compare", c.a, c.b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.printed) << c.a << " " << c.b;
  }
}

class DefaultsStandinTest : public ::testing::Test {
 protected:
  Outcome defaults(const std::vector<std::string>& args) {
    return run(lv::test::builtProgram("tools/standins/defaults"), args);
  }
  lv::test::TempRoot root_;
  // Initialized after root_, which is declared first, so the root path exists when this is built.
  fs::path file_ = root_ / "/prefs/admin.plist";
};

// The first write creates both the file and its section. Later writes add keys to an existing
// section or create a new one, without dropping earlier keys.
TEST_F(DefaultsStandinTest, CreatesFileAndSectionAndKeepsOtherProperties) {
  fs::create_directories(file_.parent_path());
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "BaseUrl", "https://a"}).status, 0);
  // One write can add several pairs, and "-int" makes 7 an integer; untyped values stay text, as
  // the "1" under flags shows.
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "CentralApi", "https://c", "n", "-int", "7"}).status, 0);
  EXPECT_EQ(defaults({"write", file_.string(), "flags", "-dict-add", "svoruo", "1"}).status, 0);
  auto contents = lv::plist::readFile(file_);
  ASSERT_TRUE(contents);
  EXPECT_EQ(*contents, json({{"environment", {{"BaseUrl", "https://a"}, {"CentralApi", "https://c"}, {"n", 7}}},
                             {"flags", {{"svoruo", "1"}}}}));  // untyped values are text
}

// Every refusal exits with status 1. The first two cases also check that the file is left exactly
// as it was.
TEST_F(DefaultsStandinTest, RefusesWhatItCannotDoAndLeavesFilesAlone) {
  fs::create_directories(file_.parent_path());
  {
    // The file is closed at the end of this block, before the program reads it.
    std::ofstream(file_) << "not a property list";
  }
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "k", "v"}).status, 1);
  EXPECT_EQ(root_.read("/prefs/admin.plist"), "not a property list");

  // A section that is text, not a dictionary, cannot take -dict-add.
  ASSERT_TRUE(lv::plist::writeFileAtomically(file_, {{"environment", "text"}}));
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "k", "v"}).status, 1);
  EXPECT_EQ(*lv::plist::readFile(file_), json({{"environment", "text"}}));

  // Also refused: read, -dict-add with a key but no value, "-int" with a non-number, and no
  // arguments at all.
  EXPECT_EQ(defaults({"read", file_.string(), "environment"}).status, 1);
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "k"}).status, 1);
  EXPECT_EQ(defaults({"write", file_.string(), "environment", "-dict-add", "k", "-int", "x"}).status, 1);
  EXPECT_EQ(defaults({}).status, 1);
}

}  // namespace
