// scripts/demo.sh on this build: the round trip runs, and stopping the script with SIGTERM
// stops every process it started, the agent included.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/AgentHarness.h"
#include "support/TempRoot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The processes whose command line names `root`: what the demo started under its root.
std::vector<pid_t> processesUnder(const std::string& root) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::ifstream stat(entry.path() / "stat");
    std::string statText;
    std::getline(stat, statText);
    const auto close = statText.rfind(')');
    const bool zombie = close != std::string::npos && statText.size() > close + 2 && statText[close + 2] == 'Z';
    if (!zombie && text.find(root) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(DemoScript, StoppingTheScriptStopsTheAgent) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LUMIVANE_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back(std::string("LUMIVANE_DEMO_BUILD_DIR=") + LV_BUILD_DIR);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string script = std::string(LV_SOURCE_DIR) + "/scripts/demo.sh";
  char bash[] = "/bin/bash";
  std::vector<char*> argv = {bash, const_cast<char*>(script.c_str()), nullptr};

  const pid_t demo = ::fork();
  ASSERT_GE(demo, 0);
  if (demo == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(demo, demo);
  ::close(out[1]);

  // Its output up to the end of the round trip, within the deadline.
  std::string output;
  const auto end = Clock::now() + 2 * lv::test::kProcessDeadline;
  while (output.find("== Round trip done.") == std::string::npos && Clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    output.append(buf, static_cast<std::size_t>(got));
  }
  const std::string marker = "== Temporary root: ";
  const auto at = output.find(marker);
  std::string root;
  if (at != std::string::npos) root = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());

  bool ended = false;
  int status = 0;
  std::vector<pid_t> left;
  if (output.find("== Round trip done.") != std::string::npos && !root.empty()) {
    EXPECT_NE(output.find("demo-session"), std::string::npos) << "the Hub received the answer:\n" << output;
    // The Jamf policy ran through the helper and its message is shown.
    EXPECT_NE(output.find("Jamf policy returns: Checking for policy ID 1...\\nExecuting Policy 1"), std::string::npos)
        << output;
    // The window's states as the demo sums them up, one line each.
    EXPECT_NE(output.find("agent: setJamfPolicySuccessMsg | "), std::string::npos) << output;
    EXPECT_NE(output.find(R"(info "Policy 1 ran.\nThe printers are set up.")"), std::string::npos) << output;
    const auto before = processesUnder(root);
    EXPECT_GE(before.size(), 3u) << "hubsim, the helper and the agent run under the demo's root";
    ::kill(demo, SIGTERM);
    // A bounded wait for the script, not a timer.
    const auto stopBy = Clock::now() + lv::test::kProcessDeadline;
    while (!ended && Clock::now() < stopBy) {
      ended = ::waitpid(demo, &status, WNOHANG) == demo;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the script stopped may take a moment to go (tee after the agent's end).
    do {
      left = processesUnder(root);
      if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (ended && !left.empty() && Clock::now() < stopBy);
  } else {
    ADD_FAILURE() << "the round trip did not finish:\n" << output;
  }
  ::kill(-demo, SIGKILL);
  if (!ended) ::waitpid(demo, &status, 0);
  ::close(out[0]);

  EXPECT_TRUE(ended) << "the script did not end after SIGTERM";
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the demo are still running";
  if (!root.empty() && root.rfind("/tmp/lumivane-demo-", 0) == 0) {
    if (!left.empty())
      for (pid_t p : processesUnder(root)) ::kill(p, SIGKILL);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

}  // namespace
