// The desktop's handler of "tessarinehub://" links: it hands the URL to the running agent,
// or becomes the agent when none runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ProcessRunner.h"
#include "platform/SanitizerBuild.h"
#include "support/AgentHarness.h"

namespace {

using lv::test::AgentHarness;
using lv::test::builtProgram;

std::filesystem::path handlerProgram() { return builtProgram("bundles/Lumivane.app/Contents/MacOS/lumivane-url"); }

TEST(UrlHandler, HandsTheUrlToTheRunningAgent) {
  AgentHarness h;
  const std::size_t from = h.logSize();
  const std::string url = "tessarinehub://bm90IGEgcmVxdWVzdA==";
  auto run = h.run({handlerProgram().string(), "--root", h.root().path().string(), url});
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(h.waitForLog("Request Client received message: " + url, from));
  // Not a request of ours: the agent offers the update, as for any unreadable request.
  EXPECT_TRUE(h.waitForLog("Unable to decrypt client request", from));
}

// The handler runs for every click, and the agent's executable checks its environment (and
// may start again) before anything of the agent is loaded: each loads the C library and
// nothing else, the C++ runtime being linked in (no session manager client and what it
// brings, no network or crypto library). Sanitizer builds keep the shared runtimes.
TEST(UrlHandler, LinksOnlyTheRuntime) {
  for (const auto& program : {handlerProgram(), AgentHarness::agentProgram()}) {
    SCOPED_TRACE(program.string());
    lv::PosixProcessRunner runner;
    auto result = runner.run("readelf", {"-d", program.string()});
    ASSERT_TRUE(result.started && result.exitStatus == 0) << result.errorOutput;
    std::vector<std::string> needed;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      const auto open = line.find("(NEEDED)");
      if (open == std::string::npos) continue;
      const auto from = line.find('[', open), to = line.find(']', open);
      needed.push_back(line.substr(from + 1, to - from - 1));
    }
    ASSERT_FALSE(needed.empty());
    std::vector<std::string> runtime = {"libc.", "ld-linux"};
    if (lv::kSanitizerBuild)
      runtime.insert(runtime.end(), {"libstdc++.", "libm.", "libgcc_s.", "libasan.", "libubsan.", "libtsan.",
                                     "libpthread.", "libdl.", "librt."});
    for (const auto& library : needed)
      EXPECT_TRUE(std::any_of(runtime.begin(), runtime.end(),
                              [&library](const std::string& prefix) { return library.rfind(prefix, 0) == 0; }))
          << library;
  }
}

// With nobody listening the handler is replaced by the agent beside it, with its own
// arguments; here the agent is a script that writes down what it was given.
TEST(UrlHandler, BecomesTheAgentBesideItWhenNoneRuns) {
  lv::test::TempRoot work;
  const auto folder = work.path() / "Lumivane.app/Contents/MacOS";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(handlerProgram(), folder / "lumivane-url");
  const auto record = work.path() / "arguments";
  std::ofstream(folder / "Lumivane") << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << "'\n";
  ::chmod((folder / "Lumivane").c_str(), 0755);

  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.captureStderr = true;
  options.extraEnvironment = {{"LUMIVANE_CONSOLE_USER", "student"}};
  const std::string root = (work.path() / "root").string();
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"--root", root, "tessarinehub://abc"}},            // nobody listens
      {{"--headless", "--root", root}},                     // no URL: start the agent
      {{"--root", root, "--unknown", "tessarinehub://x"}},  // the agent's own command line
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record);
    auto result = runner.run((folder / "lumivane-url").string(), c.args, options);
    EXPECT_TRUE(result.started && result.exitStatus == 0) << result.errorOutput;
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> expected = {(folder / "Lumivane").string()};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
