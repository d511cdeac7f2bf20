/*
 * Tests lv::watchPowerEvents, which reports sleep, wake, or why it is not observing through three
 * callbacks that a Recorder turns into an ordered list of strings. When no bus can be reached, the
 * watcher must say so once and stay inert, whether the address comes from the argument or from
 * LUMIVANE_SYSTEM_BUS_ADDRESS. When the sd-bus headers exist, a dbus-daemon is spawned under a
 * temporary root, and a Sender client emits PrepareForSleep, either holding the logind name or
 * not. The watcher must turn only logind's well-formed signals into sleep and wake, and report
 * once when the bus goes away.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if __has_include(<systemd/sd-bus.h>)
#include <systemd/sd-bus.h>
// Set only when the sd-bus header is present; the tests that use a live bus compile only then.
#define LV_TEST_HAS_SD_BUS 1
#endif

#include "platform/PowerEvents.h"
#include "support/TempRoot.h"

// Passed to posix_spawn so the daemon inherits this process's environment.
extern char** environ;

namespace {

using lv::test::TempRoot;

// What the watcher told, in order: "sleep", "wake", or "not observed: <reason>".
class Recorder {
 public:
  // The callbacks capture `this`, so the Recorder must outlive the watcher. Each test declares it
  // first, so it is destroyed last.
  lv::PowerEvents::Callbacks callbacks() {
    return {[this] { add("sleep"); }, [this] { add("wake"); },
            [this](const std::string& reason) { add("not observed: " + reason); }};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Hands back what has gathered and leaves the list empty, so each event is returned only once.
    return std::exchange(events_, {});
  }
  // Events arrive on the watcher's thread; waits for `n` of them (or a generous deadline).
  std::vector<std::string> await(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. After 20 s it returns whatever arrived, so a
    // missing event fails the comparison instead of hanging the test.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST(PowerEvents, WithoutABusTheWatcherSaysSoOnceAndStaysInert) {
  TempRoot root;
  // Nothing listens on this socket path.
  const std::string address = "unix:path=" + (root / "/run/dbus/system_bus_socket").string();
  Recorder recorder;
  auto watcher = lv::watchPowerEvents(recorder.callbacks(), address);
  EXPECT_FALSE(watcher->observing());
  const auto told = recorder.take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("not observed: Sleep and wake are not observed: cannot connect to the bus at " + address, 0), 0u)
      << told[0];
  // After the watcher is destroyed, nothing more is reported.
  watcher.reset();
  EXPECT_TRUE(recorder.take().empty());
}

TEST(PowerEvents, TheBusAddressSettingIsHonoured) {
  TempRoot root;
  const std::string address = "unix:path=" + (root / "/nowhere.sock").string();
  ::setenv("LUMIVANE_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  Recorder recorder;
  auto watcher = lv::watchPowerEvents(recorder.callbacks());
  ::unsetenv("LUMIVANE_SYSTEM_BUS_ADDRESS");
  EXPECT_FALSE(watcher->observing());
  const auto told = recorder.take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(address), std::string::npos) << told[0];
}

#if defined(LV_TEST_HAS_SD_BUS)

// A private message bus under the temporary root, standing in for the system bus.
class PrivateBus {
 public:
  explicit PrivateBus(const TempRoot& root) {
    // Without dbus-daemon, ready_ stays false and the fixture skips.
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    address_ = "unix:path=" + (root / "/bus.sock").string();
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child except through the dup2 onto its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", listen.c_str(), nullptr};
    const int rc = ::posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr,
                                 const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready_ = !line.empty();
  }
  ~PrivateBus() { stop(); }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Sends SIGTERM and reaps the daemon. Resetting pid_ makes a second stop, such as the one from
  // the destructor, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string address_;
};

// A client of the bus that sends PrepareForSleep, as logind or as an impostor.
class Sender {
 public:
  Sender(const std::string& address, bool asLogind) {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_GE(::sd_bus_new(&bus_), 0);
    EXPECT_GE(::sd_bus_set_address(bus_, address.c_str()), 0);
    // Makes this connection a bus client that says Hello to the daemon, which requesting a name
    // needs.
    EXPECT_GE(::sd_bus_set_bus_client(bus_, 1), 0);
    EXPECT_GE(::sd_bus_start(bus_), 0);
    // Owning org.freedesktop.login1 makes this client's signals come from logind's name; an
    // impostor skips this.
    if (asLogind) EXPECT_GE(::sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
  }
  ~Sender() { ::sd_bus_flush_close_unref(bus_); }

  // Interface and member are fixed, but the signature, path and values are free, so tests can send
  // malformed variants. The flush sends before returning.
  void emit(const char* signature, const char* path, auto... values) {
    EXPECT_GE(::sd_bus_emit_signal(bus_, path, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                   signature, values...),
              0);
    ::sd_bus_flush(bus_);
  }
  void prepareForSleep(int goingToSleep) { emit("b", "/org/freedesktop/login1", goingToSleep); }
  // A round trip to the bus: what this client sent before has been routed once it returns.
  void sync() {
    sd_bus_message* reply = nullptr;
    // GetId is just a cheap method to call on the daemon.
    EXPECT_GE(::sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetId", nullptr, &reply, ""),
              0);
    ::sd_bus_message_unref(reply);
  }

 private:
  sd_bus* bus_ = nullptr;
};

class PowerEventsOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ready()) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";
  }
  TempRoot root_;
  // Declared after root_, so the daemon starts after the root exists and stops before it is
  // removed.
  PrivateBus bus_{root_};
};

TEST_F(PowerEventsOnABus, PrepareForSleepFromLogindCallsSleepAndWake) {
  Recorder recorder;
  auto watcher = lv::watchPowerEvents(recorder.callbacks(), bus_.address());
  ASSERT_TRUE(watcher->observing()) << ::testing::PrintToString(recorder.take());

  Sender logind(bus_.address(), true);
  logind.prepareForSleep(1);
  logind.prepareForSleep(0);
  logind.prepareForSleep(1);
  logind.prepareForSleep(0);
  // Two sleep and wake pairs, reported in the order they were sent.
  EXPECT_EQ(recorder.await(4), (std::vector<std::string>{"sleep", "wake", "sleep", "wake"}));
}

TEST_F(PowerEventsOnABus, SignalsThatAreNotLogindsPrepareForSleepAreIgnored) {
  Recorder recorder;
  auto watcher = lv::watchPowerEvents(recorder.callbacks(), bus_.address());
  ASSERT_TRUE(watcher->observing());

  Sender impostor(bus_.address(), false);
  impostor.prepareForSleep(1);
  // Waits until the impostor's signal has been routed, so it would reach the watcher before
  // anything logind sends.
  impostor.sync();
  Sender logind(bus_.address(), true);
  // Wrong argument type, an extra argument, no argument and another path: each must be ignored.
  logind.emit("s", "/org/freedesktop/login1", "true");
  logind.emit("bb", "/org/freedesktop/login1", 1, 1);
  logind.emit("", "/org/freedesktop/login1");
  logind.emit("b", "/org/freedesktop/login1/other", 1);
  // Messages from one sender arrive in order; this last one marks the end of the rest.
  logind.prepareForSleep(0);
  EXPECT_EQ(recorder.await(1), (std::vector<std::string>{"wake"}));
  // Nothing else arrived after the wake.
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(PowerEventsOnABus, ALostBusIsToldOnceAndEndsTheWatch) {
  Recorder recorder;
  auto watcher = lv::watchPowerEvents(recorder.callbacks(), bus_.address());
  ASSERT_TRUE(watcher->observing());

  // Killing the daemon cuts the watcher's connection.
  bus_.stop();
  const auto told = recorder.await(1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("not observed: Sleep and wake are no longer observed", 0), 0u) << told[0];
  EXPECT_FALSE(watcher->observing());
  watcher.reset();
  // After the loss was reported, destroying the watcher reports nothing more.
  EXPECT_TRUE(recorder.take().empty());
}

#endif

}  // namespace
