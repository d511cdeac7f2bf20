// The root helper's trust boundary, tried as a local user would: the sender of every
// frame is checked, not only the process that connected; unverified peers cost nothing;
// verified ones are bounded; nothing from a user's environment reaches root; a verified
// client gets named operations only, never a command line.
// Attackers run as the user nobody (the tests run as root).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"
#include "platform/Paths.h"
#include "core/helper/RootOperations.h"
#include "platform/ProcessHardening.h"
#include "platform/ProcessRunner.h"
#include "support/HelperProcess.h"
#include "platform/SanitizerBuild.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
namespace proto = lv::helper_protocol;
using lv::test::HelperProcess;
using lv::test::TempRoot;
using nlohmann::json;

namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kProcessDeadline = std::chrono::seconds(20);

// Exit statuses of the modes below.
constexpr int kAnswered = 0;   // the helper ran the request
constexpr int kRefused = 3;    // nothing came back
constexpr int kNoDescriptor = 4;

// Requests of the Jamf stand-in below: the policy id says what the run does.
constexpr const char* kServedRequest = R"({"command":"jamf_version"})";    // "served"
constexpr const char* kMarkRequest = R"({"command":"jamf_policy","policyID":"1","userName":"u"})";
constexpr const char* kHangRequest = R"({"command":"jamf_policy","policyID":"2","userName":"u"})";
constexpr const char* kLargeRequest = R"({"command":"jamf_policy","policyID":"3","userName":"u"})";
constexpr const char* kSlowRequest = R"({"command":"jamf_policy","policyID":"5","userName":"u"})";
constexpr const char* kFloodRequest = R"({"command":"jamf_check_connection"})";  // 1 GiB, then marks

// The Jamf tool the helper runs: writes the mark (`id -u` of whoever runs it) or answers.
std::string jamfScript(const std::string& mark) {
  return "#!/bin/sh\n"
         "case \"$1\" in\n"
         "  version) echo served ;;\n"
         "  checkjssconnection) head -c 1073741824 /dev/zero | tr '\\0' a; id -u > " + mark + " ;;\n"
         "  policy) case \"$3\" in\n"
         "    1) id -u > " + mark + " ;;\n"
         "    2) exec sleep 60 ;;\n"
         "    3) head -c 3000000 /dev/zero ;;\n"
         "    5) sleep 2 ;;\n"
         "  esac ;;\n"
         "esac\n";
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Sends one request frame on a raw connection (reading the go-ahead first when it
// comes) and reports whether an answer came back.
int requestOn(int fd, const std::string& request) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) > 0) {
    std::string payload;
    if (proto::readFrame(fd, 64, payload) != proto::ReadStatus::Frame) return kRefused;
  }
  if (!proto::writeFrame(fd, *proto::encodeRequest({request}))) return kRefused;
  std::string answer;
  auto status = proto::readFrame(fd, proto::kMaxReplyFrame, answer);
  return status == proto::ReadStatus::Frame && !answer.empty() ? kAnswered : kRefused;
}

void writeResult(int status) { std::ofstream(env("LUMIVANE_TEST_RESULT")) << status << "\n"; }

// This program also plays clients and attackers, chosen by LUMIVANE_TEST_MODE.
[[maybe_unused]] const bool kMode = [] {
  const std::string mode = env("LUMIVANE_TEST_MODE");
  if (mode.empty()) return false;
  const std::string socket = env("LUMIVANE_TEST_SOCKET");
  const std::string request = env("LUMIVANE_TEST_REQUEST");
  if (mode == "client") {
    // As the agent starts, unless the test wants a dumpable one. It keeps the environment
    // it was given.
    if (env("LUMIVANE_TEST_DUMPABLE").empty()) lv::hardenClientProcess();
    if (!env("LUMIVANE_TEST_ANON_EXEC").empty()) {
      // Code copied into memory without a file, as a module that hides its own mappings does.
      void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) _exit(5);
      static_cast<unsigned char*>(page)[0] = 0xc3;  // ret
    }
    lv::Jobblessamanager manager;
    // As the agent does, unless the test makes it state another root.
    const std::string stated = env("LUMIVANE_TEST_STATE_ROOT");
    manager.createConnection(socket, stated.empty() ? lv::Paths::processRoot() : fs::path(stated));
    std::int64_t retval = 0;
    const bool answered = manager.sendSudoCommand(request, retval).has_value();
    if (!env("LUMIVANE_TEST_HOLD").empty()) {
      // Stays connected, like a running agent, until the test ends it.
      std::printf("%d\n", answered ? 1 : 0);
      std::fflush(stdout);
      for (;;) ::pause();
    }
    _exit(answered ? kAnswered : kRefused);
  }
  if (mode == "fork-exec") {
    // Connects, forks a writer, and becomes an allowed client.
    int fd = proto::connectTo(socket).release();
    if (fd < 0) _exit(1);
    const pid_t parent = ::getpid();
    if (::fork() == 0) {
      const std::string own = fs::read_symlink("/proc/self/exe").string();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      std::error_code ec;
      while (fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec) == own && !ec &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      writeResult(requestOn(fd, request));
      _exit(0);
    }
    const std::string program = env("LUMIVANE_TEST_EXEC");
    ::execl(program.c_str(), program.c_str(), "helper", "send", kSlowRequest, "--socket", socket.c_str(), nullptr);
    _exit(1);
  }
  if (mode == "getfd") {
    // Takes the connection out of a running client.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(env("LUMIVANE_TEST_PID").c_str()), 0));
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(env("LUMIVANE_TEST_FD").c_str()), 0));
    if (fd < 0) _exit(kNoDescriptor);
    _exit(requestOn(fd, request));
  }
  if (mode == "flood") {
    // Opens connections and holds them until its input closes.
    std::vector<proto::FileDescriptor> held;
    for (int i = 0; i < std::atoi(env("LUMIVANE_TEST_COUNT").c_str()); ++i) held.push_back(proto::connectTo(socket));
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    _exit(0);
  }
  _exit(100);
}();

// One byte of data with room for one descriptor beside it (SCM_RIGHTS).
struct DescriptorMessage {
  char byte = 'x';
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&byte, 1};
  msghdr header{};
  DescriptorMessage() {
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
};

// A child process whose standard input and output the test holds.
struct Spawned {
  pid_t pid = -1;
  proto::FileDescriptor input, output;

  Spawned() = default;
  Spawned(Spawned&& other) noexcept
      : pid(std::exchange(other.pid, -1)), input(std::move(other.input)), output(std::move(other.output)) {}

  std::string readLine() {
    std::string line;
    char c;
    pollfd p{output.get(), POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int wait() {
    input.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Spawned() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class HelperTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users reach the socket, and the programs the tests put here.
    fs::permissions(root.path(), fs::perms(0755));
    fs::create_directories(root / "/out");
    fs::permissions(root / "/out", fs::perms(01777));
    helper = std::make_unique<HelperProcess>(root, helperEnvironment());
    manager.createConnection(helper->socket().string(), helper->servedRoot());
  }

  std::map<std::string, std::string> helperEnvironment() {
    const auto tool = root.write("/jamf", jamfScript(marker()));
    fs::permissions(tool, fs::perms(0755));
    return {{"LUMIVANE_JAMF_TOOL", tool.string()}, {"LUMIVANE_CONSOLE_USER", "student"}};
  }

  std::optional<std::string> send(const std::string& request) {
    std::int64_t retval = 0;
    return manager.sendSudoCommand(request, retval);
  }

  // A copy of this program at a path no helper allows: the attacker's own code.
  fs::path attacker() {
    const fs::path copy = root / "/attacker";
    if (!fs::exists(copy)) fs::copy_file(lv::test::thisProgram(), copy);
    return copy;
  }

  std::map<std::string, std::string> modeEnvironment(const std::string& mode, const std::string& request) {
    return {{"LUMIVANE_TEST_MODE", mode},
            {"LUMIVANE_TEST_SOCKET", helper->socket().string()},
            {"LUMIVANE_ROOT", helper->servedRoot().string()},
            {"LUMIVANE_TEST_REQUEST", request},
            {"LUMIVANE_TEST_RESULT", (root / "/out/result").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

  // Runs `program` as `uid` with the environment given and no other.
  Spawned spawnAs(uid_t uid, const fs::path& program, const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups", "--",
                                     program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : environment) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Spawned child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.input.reset(in[1]);
    child.output.reset(out[0]);
    return child;
  }

  int runAs(uid_t uid, const fs::path& program, const std::map<std::string, std::string>& environment,
            const std::vector<std::string>& arguments = {}) {
    return spawnAs(uid, program, environment, arguments).wait();
  }

  // What a process that outlived the test's own child wrote down.
  std::string awaitResult() {
    const auto end = std::chrono::steady_clock::now() + kProcessDeadline;
    while (std::chrono::steady_clock::now() < end) {
      std::string text = root.read("/out/result");
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "none";
  }

  std::string marker() { return (root / "/ran").string(); }
  std::string touchMarker() { return kMarkRequest; }

  void expectServedStill() {
    auto reply = send(kServedRequest);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "served\n");
  }

  TempRoot root;
  std::unique_ptr<HelperProcess> helper;
  lv::Jobblessamanager manager;
};

// A verified connection written on by some other process: the frame is refused and the
// connection ends, nothing runs.
TEST_F(HelperTrustTest, FrameFromAnotherProcessOnAVerifiedConnection) {
  struct Case {
    const char* name;
    std::function<void(int fd, const std::string& frame)> write;
  } cases[] = {
      {"a forked child",
       [](int fd, const std::string& frame) {
         pid_t child = ::fork();
         if (child == 0) _exit(::write(fd, frame.data(), frame.size()) == ssize_t(frame.size()) ? 0 : 1);
         ::waitpid(child, nullptr, 0);
       }},
      {"/bin/sh handed the descriptor with SCM_RIGHTS",
       [](int fd, const std::string& frame) {
         int pair[2];
         ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
         pid_t child = ::fork();
         if (child == 0) {
           DescriptorMessage message;
           if (::recvmsg(pair[1], &message.header, 0) != 1) _exit(1);
           int received;
           std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof received);
           ::dup2(received, 3);
           ::dup2(pair[1], 4);  // the frame to write arrives here
           ::execl("/bin/sh", "sh", "-c", "cat <&4 >&3", nullptr);
           _exit(127);
         }
         DescriptorMessage message;
         cmsghdr* c = CMSG_FIRSTHDR(&message.header);
         c->cmsg_level = SOL_SOCKET;
         c->cmsg_type = SCM_RIGHTS;
         c->cmsg_len = CMSG_LEN(sizeof(int));
         std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
         ASSERT_EQ(::sendmsg(pair[0], &message.header, 0), 1);
         ASSERT_EQ(::write(pair[0], frame.data(), frame.size()), ssize_t(frame.size()));
         ::shutdown(pair[0], SHUT_WR);
         ::waitpid(child, nullptr, 0);
         ::close(pair[0]);
         ::close(pair[1]);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = proto::connectTo(helper->socket().string());
    ASSERT_TRUE(proto::greet(fd.get(), helper->servedRoot().string()));
    const std::string payload = *proto::encodeRequest({touchMarker()});
    const auto header = proto::frameHeader(payload.size());
    c.write(fd.get(), std::string(header.data(), 4) + payload);
    std::string answer;
    EXPECT_EQ(proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer), proto::ReadStatus::Closed);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_NE(helper->log().find("arrived on the connection of process"), std::string::npos) << helper->log();
    expectServedStill();
  }
}

// A user names a root of their own (with an admin file, a Hub and a link to the real
// helper's socket in it) to a genuine client: the helper serves only clients of its own
// root, however the other root was given, and the client itself leaves a helper of
// another root alone.
TEST_F(HelperTrustTest, ClientOfAnotherRootIsRefused) {
  const fs::path fake = root / "/home/mallory/root";
  fs::create_directories(fake / "var/run");
  fs::create_symlink(helper->socket(), fake / "var/run/com.lv.uk.VaneHelper.sock");
  const std::string served = helper->servedRoot().string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
  } cases[] = {
      {"--root on its command line, stating the helper's root", {"--root", fake.string()},
       {{"LUMIVANE_TEST_STATE_ROOT", served}}},
      {"--root=... on its command line", {"--root=" + fake.string()}, {{"LUMIVANE_TEST_STATE_ROOT", served}}},
      {"LUMIVANE_ROOT naming another root", {}, {{"LUMIVANE_ROOT", fake.string()}, {"LUMIVANE_TEST_STATE_ROOT", served}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = modeEnvironment("client", touchMarker());
    for (const auto& [k, v] : c.environment) environment[k] = v;
    EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment, c.arguments), kRefused);
    EXPECT_FALSE(fs::exists(marker()));
  }
  // A client that states another root than the helper's, whatever else it says.
  auto fd = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::greet(fd.get(), fake.string()));
  ASSERT_TRUE(proto::writeFrame(fd.get(), *proto::encodeRequest({touchMarker()})));
  std::string answer;
  // Closed without a reply; a reset when the helper closed with the request still unread.
  const auto status = proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer);
  EXPECT_TRUE(status == proto::ReadStatus::Closed || status == proto::ReadStatus::Broken);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(helper->log().find("works for the root " + fake.string()), std::string::npos) << helper->log();

  // The genuine client given that root finds the real helper through the link, and does
  // not use it: it serves another root.
  const auto before = helper->log().size();
  auto client = spawnAs(kNobody, "/usr/bin/env",
                        {{"ASAN_OPTIONS", "detect_leaks=0"}},
                        {lv::test::lvctlProgram().string(), "--root", fake.string(), "helper", "send", touchMarker()});
  EXPECT_EQ(client.wait(), kRefused);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(helper->log().find("command :", before), std::string::npos);

  // Its own root's client is served as before.
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), modeEnvironment("client", touchMarker())), kAnswered);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(HelperTrustTest, ProcessThatExecsTheClientAfterConnectingNeverWritesAsIt) {
  auto environment = modeEnvironment("fork-exec", touchMarker());
  environment["LUMIVANE_TEST_EXEC"] = lv::test::lvctlProgram().string();
  runAs(kNobody, attacker(), environment);
  EXPECT_EQ(awaitResult(), std::to_string(kRefused));
  EXPECT_FALSE(fs::exists(marker()));
  expectServedStill();
}

TEST_F(HelperTrustTest, RunningClientsDescriptorCannotBeTakenByItsUser) {
  auto client = spawnAs(kNobody, lv::test::thisProgram(),
                        [&] {
                          auto e = modeEnvironment("client", kServedRequest);
                          e["LUMIVANE_TEST_HOLD"] = "1";
                          return e;
                        }());
  ASSERT_EQ(client.readLine(), "1");  // served, and still connected
  // The client's connection to the helper, found as root.
  std::string fd;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(client.pid) + "/fd"))
    if (fs::read_symlink(entry).string().rfind("socket:", 0) == 0) fd = entry.path().filename().string();
  ASSERT_FALSE(fd.empty());
  auto environment = modeEnvironment("getfd", touchMarker());
  environment["LUMIVANE_TEST_PID"] = std::to_string(client.pid);
  environment["LUMIVANE_TEST_FD"] = fd;
  EXPECT_EQ(runAs(kNobody, attacker(), environment), kNoDescriptor);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HelperTrustTest, DumpableClientIsRefused) {
  auto environment = modeEnvironment("client", touchMarker());
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kAnswered);  // hardened: served
  fs::remove(marker());
  environment["LUMIVANE_TEST_DUMPABLE"] = "1";
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kRefused);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(helper->log().find("get-task-allow is true, kill the app"), std::string::npos);
}

TEST_F(HelperTrustTest, UnverifiedConnectionsHoldNoSlot) {
  auto flood = spawnAs(kNobody, attacker(), [&] {
    auto e = modeEnvironment("flood", "");
    e["LUMIVANE_TEST_COUNT"] = "200";
    return e;
  }());
  ASSERT_EQ(flood.readLine(), "ready");
  expectServedStill();
  EXPECT_EQ(flood.wait(), 0);
}

TEST_F(HelperTrustTest, VerifiedConnectionsAreBoundedPerUser) {
  // Taken one by one (the helper may still be letting go of its start-up probe).
  std::vector<proto::FileDescriptor> held;
  const auto deadline = std::chrono::steady_clock::now() + kProcessDeadline;
  while (held.size() < 8 && std::chrono::steady_clock::now() < deadline) {
    auto fd = proto::connectTo(helper->socket().string());
    if (proto::awaitGoAhead(fd.get())) held.push_back(std::move(fd));
  }
  ASSERT_EQ(held.size(), 8u);
  auto ninth = proto::connectTo(helper->socket().string());
  EXPECT_FALSE(proto::awaitGoAhead(ninth.get()));
  EXPECT_NE(helper->log().find("already holds 8 connections"), std::string::npos);
  // Another user's client is still served.
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), modeEnvironment("client", kServedRequest)), kAnswered);
  held.pop_back();
  // A slot that was given back is taken again (the helper notices the close first).
  const auto end = std::chrono::steady_clock::now() + kProcessDeadline;
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < end) {
    served = proto::awaitGoAhead(proto::connectTo(helper->socket().string()).get());
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST_F(HelperTrustTest, FrameWrittenBeforeTheGoAheadEndsTheConnection) {
  auto fd = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::writeFrame(fd.get(), *proto::encodeRequest({touchMarker()})));
  std::string answer;
  // Either the check saw the frame waiting, or the frame came before the go-ahead was read.
  auto status = proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer);
  if (status == proto::ReadStatus::Frame) {
    EXPECT_TRUE(proto::decodeGoAhead(answer));
    status = proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer);
  }
  EXPECT_NE(status, proto::ReadStatus::Frame);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HelperTrustTest, DeeplyNestedFramesAreRefusedBeforeParsing) {
  const std::string nested = std::string(proto::kMaxRequestFrame / 2 - 16, '[');
  const std::string payloads[] = {
      nested,                                                    // the frame itself
      *proto::encodeRequest({nested}),                           // the command document
      *proto::encodeRequest({std::string(65, '[') + std::string(65, ']')}),  // just over
  };
  // As many at once as one user may hold.
  std::vector<std::thread> senders;
  std::atomic<int> answeredEmpty{0};
  for (int i = 0; i < 6; ++i) {
    senders.emplace_back([&, i] {
      auto fd = proto::connectTo(helper->socket().string());
      if (!proto::greet(fd.get(), helper->servedRoot().string())) return;
      const auto& payload = payloads[i % 3];
      std::string answer;
      if (proto::writeFrame(fd.get(), payload) &&
          proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer) == proto::ReadStatus::Frame && answer.empty())
        ++answeredEmpty;
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(answeredEmpty, 6);  // "no reply" for each, nothing run
  expectServedStill();
#if !defined(LV_ADDRESS_SANITIZER)
  EXPECT_LT(helper->peakMemory(), 64u << 20);
#endif
}

TEST(HelperMemoryLimit, NestedFramesUnderAnAddressSpaceLimit) {
#if defined(LV_ADDRESS_SANITIZER) || defined(LV_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer runtime reserves more address space than the limit";
#endif
  TempRoot root;
  HelperProcess::Options options;
  options.addressSpaceLimit = std::to_string(1u << 30);
  options.environment = {{"LUMIVANE_OS_NAME_COMMAND", "echo alive"}};
  HelperProcess helper(root, options);
  const std::string frame = *proto::encodeRequest({std::string(proto::kMaxRequestFrame - 32, '[')});
  std::vector<std::thread> senders;
  for (int i = 0; i < 6; ++i) {
    senders.emplace_back([&] {
      auto fd = proto::connectTo(helper.socket().string());
      std::string answer;
      if (proto::greet(fd.get(), helper.servedRoot().string()) && proto::writeFrame(fd.get(), frame))
        proto::readFrame(fd.get(), proto::kMaxReplyFrame, answer);
    });
  }
  for (auto& t : senders) t.join();
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::int64_t retval = 0;
  EXPECT_EQ(manager.sendSudoCommand(R"({"command":"os_marketing_name"})", retval), "alive\n");
  EXPECT_EQ(helper.log().find("bad_alloc"), std::string::npos);
}

TEST_F(HelperTrustTest, ShellOutputBeyondTheCapFailsTheCommand) {
  std::int64_t retval = 0;
  auto reply = manager.sendSudoCommand(kFloodRequest, retval);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "");
  EXPECT_EQ(retval, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(marker()));  // the line was ended, not left to finish
#if !defined(LV_ADDRESS_SANITIZER)
  EXPECT_LT(helper->peakMemory(), 160u << 20);
#endif
  expectServedStill();
}

TEST_F(HelperTrustTest, RequestHoldingNulRunsNothing) {
  EXPECT_FALSE(send(touchMarker() + std::string(1, '\0') + "; true"));
  EXPECT_FALSE(send(json{{"command", "jamf_policy"}, {"policyID", std::string("1\0x", 3)}, {"userName", "u"}}.dump()));
  EXPECT_FALSE(fs::exists(marker()));
  expectServedStill();
}

TEST_F(HelperTrustTest, EndedConnectionsAreDroppedSilently) {
  for (int i = 0; i < 10; ++i) {
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    auto r = runner.run(lv::test::lvctlProgram().string(),
                        {"--root", helper->servedRoot().string(), "helper", "send", kServedRequest, "--socket", helper->socket().string()}, options);
    ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
  }
  // The last client's end is handled before this request is.
  expectServedStill();
  EXPECT_EQ(helper->log().find("Error obtaining signing information"), std::string::npos) << helper->log();
}

class HelperTimeoutTest : public HelperTrustTest {
 protected:
  void SetUp() override {
    fs::permissions(root.path(), fs::perms(0755));
    auto environment = helperEnvironment();
    environment["LUMIVANE_HELPER_IDLE_TIMEOUT_MS"] = "200";
    environment["LUMIVANE_HELPER_REPLY_TIMEOUT_MS"] = "200";
    helper = std::make_unique<HelperProcess>(root, environment);
    manager.createConnection(helper->socket().string(), helper->servedRoot());
  }
};

TEST_F(HelperTimeoutTest, IdleConnectionIsClosed) {
  auto fd = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::awaitGoAhead(fd.get()));
  std::string answer;
  EXPECT_EQ(proto::readFrame(fd.get(), 16, answer), proto::ReadStatus::Closed);
  EXPECT_NE(helper->log().find("idle for 200 ms; closed."), std::string::npos);
}

TEST_F(HelperTimeoutTest, ClientThatStopsReadingLosesItsReply) {
  auto fd = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::greet(fd.get(), helper->servedRoot().string()));
  ASSERT_TRUE(proto::writeFrame(fd.get(), *proto::encodeRequest({kLargeRequest})));
  // Not read: the helper gives the reply up and closes the connection.
  const auto end = std::chrono::steady_clock::now() + kProcessDeadline;
  while (helper->log().find("did not take its answer") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(helper->log().find("did not take its answer within 200 ms"), std::string::npos);
  expectServedStill();
}

TEST_F(HelperTrustTest, TerminationEndsTheHelperWithinTwoSeconds) {
  // One client that never reads its 3 MB reply, one whose command runs for a minute.
  auto stuck = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::greet(stuck.get(), helper->servedRoot().string()));
  ASSERT_TRUE(proto::writeFrame(stuck.get(), *proto::encodeRequest({kLargeRequest})));
  auto busy = proto::connectTo(helper->socket().string());
  ASSERT_TRUE(proto::greet(busy.get(), helper->servedRoot().string()));
  ASSERT_TRUE(proto::writeFrame(busy.get(), *proto::encodeRequest({kHangRequest})));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both are under way
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helper->terminate(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A verified client, as its user runs it, asks root for a command line: refused, nothing
// runs; the same client's named operation is served.
TEST_F(HelperTrustTest, CommandLineFromAVerifiedClientRunsNothing) {
  const std::string lines[] = {"id -u > " + marker(), "/usr/local/bin/jamf policy -id 1 -username u; id -u > " + marker(),
                               "true"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), modeEnvironment("client", line)), kRefused);
    EXPECT_FALSE(fs::exists(marker()));
  }
  EXPECT_NE(helper->log().find("Refused a request that is not a named operation; nothing run."), std::string::npos);
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), modeEnvironment("client", touchMarker())), kAnswered);
  EXPECT_EQ(root.read("/ran"), "0\n");  // the operation itself ran as root
}

// Code without a file in a genuine client (copied there by a module that then hid its own
// mappings) makes the client foreign.
TEST_F(HelperTrustTest, ClientWithAnonymousExecutableMemoryIsRefused) {
  auto environment = modeEnvironment("client", touchMarker());
  environment["LUMIVANE_TEST_ANON_EXEC"] = "1";
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kRefused);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(helper->log().find("com.apple.security.disable-library-validation is true, kill the app"),
            std::string::npos) << helper->log();
  expectServedStill();
}

// Variables that name code, or a configuration that loads code, make a client foreign
// even when it is the genuine program; so does a plugin "chosen by name" given as a path.
TEST_F(HelperTrustTest, ClientCarryingAVariableOutsideTheAllowlistIsRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"OPENSSL_CONF", (root / "/out/openssl.cnf").string()},
      {"OPENSSL_MODULES", (root / "/out").string()},
      {"QT_PLUGIN_PATH", (root / "/out").string()},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", (root / "/out").string()},
      {"QT_QPA_PLATFORM", (root / "/out/libmine.so").string()},
      {"GTK_MODULES", "mine"},
      {"GIO_EXTRA_MODULES", (root / "/out").string()},
      {"LIBGL_DRIVERS_PATH", (root / "/out").string()},
      {"XDG_CONFIG_DIRS", (root / "/out").string()},
  };
  for (const auto& [variable, value] : cases) {
    SCOPED_TRACE(variable);
    auto environment = modeEnvironment("client", touchMarker());
    environment[variable] = value;
    EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kRefused);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_NE(helper->log().find(std::string("was started with ") + variable + " in its environment"),
              std::string::npos) << helper->log();
  }
  // What the desktop needs stays allowed.
  auto environment = modeEnvironment("client", kServedRequest);
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"DISPLAY", ":0"}, {"LANG", "de_CH.UTF-8"}, {"LC_TIME", "C"}, {"HOME", "/nonexistent"},
           {"PATH", "/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "offscreen"}, {"https_proxy", "http://127.0.0.1:9"},
           {"XDG_RUNTIME_DIR", "/run/user/65534"}})
    environment[k] = v;
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kAnswered);
}

// The attack of a provider module named in OPENSSL_CONF, against lvctl: the client drops
// the variable before OpenSSL reads any configuration, so the module is never loaded, and
// the cleaned client is served.
TEST_F(HelperTrustTest, OpensslConfigurationNeverReachesAClient) {
  const fs::path module = lv::test::builtProgram("tests/fixtures/openssl_provider.so");
  ASSERT_TRUE(fs::exists(module)) << "build the fixture_openssl_provider target first";
  const fs::path conf = root.write("/out/openssl.cnf",
                                   "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                                   "[provider_sect]\nmine = mine_sect\ndefault = default_sect\n"
                                   "[mine_sect]\nmodule = " + module.string() + "\nactivate = 1\n"
                                   "[default_sect]\nactivate = 1\n");
  ::chown(conf.c_str(), kNobody, kNobody);
  const fs::path loaded = conf.string() + ".loaded";
  const std::map<std::string, std::string> environment = {
      {"OPENSSL_CONF", conf.string()}, {"PATH", "/usr/bin:/bin"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     lv::test::lvctlProgram().string()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<std::string> envArgs = {"-i"};
    for (const auto& [k, v] : environment) envArgs.push_back(k + "=" + v);
    envArgs.insert(envArgs.end(), full.begin(), full.end());
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.captureStderr = true;
    options.input = "";
    return runner.run("/usr/bin/env", envArgs, options);
  };
  // OpenSSL reads its configuration when the envelope is sealed.
  auto r = run({"envelope", "encrypt"});
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
  EXPECT_FALSE(fs::exists(loaded)) << "the provider module was loaded into lvctl";
  EXPECT_NE(r.errorOutput.find("OPENSSL_CONF"), std::string::npos) << r.errorOutput;
  r = run({"--root", helper->servedRoot().string(), "helper", "send", touchMarker(), "--socket",
           helper->socket().string()});
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput << helper->log();
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(loaded));
}

// The download move, asked by a genuine client of the user, reaches only that user's own
// files in that user's own Downloads folder.
TEST_F(HelperTrustTest, DownloadMoveTakesOnlyTheUsersOwnFile) {
  const fs::path downloads = root / "/Users/student/Downloads";
  fs::create_directories(downloads);
  fs::create_directories(root / "/Library/Application Support");
  fs::permissions(root / "/Users", fs::perms(0755));
  ASSERT_EQ(::chown(downloads.c_str(), kNobody, kNobody), 0);
  const fs::path secret = root.write("/Library/Preferences/secret.plist", "root's");
  fs::permissions(secret, fs::perms(0600));
  auto move = [&](const std::string& name) {
    return runAs(kNobody, lv::test::thisProgram(),
                 modeEnvironment("client", lv::root_operations::moveDownload(downloads / name)));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } refused[] = {
      {"link.pkg", [&](const fs::path& p) { fs::create_symlink(secret, p); }},
      {"hard.pkg", [&](const fs::path& p) { fs::create_hard_link(secret, p); }},
      {"root.pkg", [&](const fs::path& p) { std::ofstream(p) << "root's own"; }},
      {"fifo.pkg", [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    c.plant(downloads / c.name);
    EXPECT_EQ(move(c.name), kAnswered);
    EXPECT_FALSE(fs::exists(root / "/Library/Application Support" / c.name));
  }
  EXPECT_EQ(root.read("/Library/Preferences/secret.plist"), "root's");

  // The user's own download is moved into a file of root's.
  {
    std::ofstream(downloads / "App.dmg") << "image";
  }
  ASSERT_EQ(::chown((downloads / "App.dmg").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(move("App.dmg"), kAnswered);
  const fs::path moved = root / "/Library/Application Support/App.dmg";
  struct stat st{};
  ASSERT_EQ(::lstat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(root.read("/Library/Application Support/App.dmg"), "image");
  EXPECT_FALSE(fs::exists(downloads / "App.dmg"));

  // A Downloads folder that is a link to root's folder is not the user's folder.
  fs::rename(downloads, root / "/Users/student/Old");
  fs::create_symlink(root / "/Library/Preferences", downloads);
  EXPECT_EQ(move("secret.plist"), kAnswered);
  EXPECT_EQ(root.read("/Library/Preferences/secret.plist"), "root's");
  EXPECT_FALSE(fs::exists(root / "/Library/Application Support/secret.plist"));
  EXPECT_NE(helper->log().find("Command move_download: "), std::string::npos);
}

// On the real system settings come from the settings file: a client carrying one in its
// environment is refused, and lvctl drops it itself before it connects.
class HelperSystemRootTest : public HelperTrustTest {
 protected:
  void SetUp() override {
    fs::permissions(root.path(), fs::perms(0755));
    fs::create_directories(root / "/out");
    fs::permissions(root / "/out", fs::perms(01777));
    HelperProcess::Options options;
    options.systemRoot = true;
    helper = std::make_unique<HelperProcess>(root, options);
  }
};

TEST_F(HelperSystemRootTest, ClientWithASettingIsRefusedAndLvctlDropsIt) {
  // Served at "/" without touching the machine: the pipeline reads a file this system lacks.
  const std::string request = R"({"command":"os_marketing_name"})";
  // The defaults tool an admin write would run, named by the user.
  auto environment = modeEnvironment("client", request);
#if !defined(LV_ADDRESS_SANITIZER)
  environment.erase("ASAN_OPTIONS");  // allowed on test roots only, like the setting
#endif
  environment["LUMIVANE_DEFAULTS_TOOL"] = (root / "/mine.sh").string();
  EXPECT_EQ(runAs(kNobody, lv::test::thisProgram(), environment), kRefused);
  EXPECT_NE(helper->log().find("was started with the setting LUMIVANE_DEFAULTS_TOOL"), std::string::npos)
      << helper->log();
  // lvctl started with the same setting leaves it behind and is served.
  lv::PosixProcessRunner runner;
  lv::ProcessOptions processOptions;
  processOptions.captureStderr = true;
  processOptions.extraEnvironment = {{"LUMIVANE_DEFAULTS_TOOL", (root / "/mine.sh").string()}};
  auto r = runner.run(lv::test::lvctlProgram().string(),
                      {"helper", "send", request, "--socket", helper->socket().string()}, processOptions);
  EXPECT_EQ(r.exitStatus, 0) << r.errorOutput << helper->log();
  EXPECT_NE(r.errorOutput.find("LUMIVANE_DEFAULTS_TOOL"), std::string::npos) << r.errorOutput;
}

}  // namespace
