/*
 * Tests the single-instance URL hand-off over a Unix socket. listenForUrls claims a socket path
 * and gives nothing if a live listener already holds it. handOffUrl sends one URL and reports
 * whether a listener took it, and setHandler delivers URLs, including any that arrived before it
 * was set. Received gathers the handler's calls across threads. Further cases cover a stale socket
 * file left by a dead process, a slow client that must not block later hand-offs, and
 * agentUrlSocketCandidates, which lists socket paths only in private folders owned by the given
 * uid.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/UrlEventSource.h"
#include "support/TempRoot.h"

namespace {

// Gathers URLs from the listener's thread; the mutex guards the list, and the condition variable
// wakes a waiting test.
class Received {
 public:
  void add(const std::string& url) {
    std::lock_guard lock(m_);
    urls_.push_back(url);
    // Notifies while still holding the lock, so a waiter sees the new size as soon as it wakes.
    cv_.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock lock(m_);
    // The predicate guards against spurious wake-ups. After 10 seconds it returns whatever has
    // arrived, possibly fewer than n, so callers check the size.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return urls_.size() >= n; });
    return urls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> urls_;
};

TEST(UrlEventSource, SecondAgentHandsItsUrlToTheFirst) {
  lv::test::TempRoot root;
  auto sock = root / "/tmp/lumivane-u/agent.sock";
  auto first = lv::listenForUrls(sock);
  ASSERT_TRUE(first);
  // While the first listener is alive, the same path cannot be claimed again.
  EXPECT_FALSE(lv::listenForUrls(sock)) << "a second agent must not take over";

  Received got;
  // Handed over before the handler exists: kept and delivered once it is set.
  ASSERT_TRUE(lv::handOffUrl(sock, "tessarinehub://early"));
  first->setHandler([&](const std::string& u) { got.add(u); });
  // 15 characters of scheme plus 200000 'A's make a 200015-byte URL, far more than one read or
  // write moves.
  const std::string big = "tessarinehub://" + std::string(200000, 'A');
  ASSERT_TRUE(lv::handOffUrl(sock, big));
  auto urls = got.waitFor(2);
  ASSERT_EQ(urls.size(), 2u);
  // Delivery keeps the order of the hand-offs, so the held-back URL comes first.
  EXPECT_EQ(urls[0], "tessarinehub://early");
  // Compared with == inside EXPECT_TRUE, so a failure prints only the size and not 200 KB of text.
  EXPECT_TRUE(urls[1] == big) << "the long URL arrived changed, size " << urls[1].size();

  first->stop();
  // After stop, the path no longer accepts hand-offs.
  EXPECT_FALSE(lv::handOffUrl(sock, "x")) << "nobody listens after stop";
}

TEST(UrlEventSource, StaleSocketOfACrashedAgentIsReplaced) {
  lv::test::TempRoot root;
  auto sock = root / "/tmp/lumivane-u/agent.sock";
  std::filesystem::create_directories(sock.parent_path());
  // A bound socket file nobody listens on any more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed, and copying at most size - 1 bytes keeps the closing NUL.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(sock));

  // The leftover file must not stop a new agent from claiming the path.
  auto agent = lv::listenForUrls(sock);
  ASSERT_TRUE(agent);
  Received got;
  agent->setHandler([&](const std::string& u) { got.add(u); });
  ASSERT_TRUE(lv::handOffUrl(sock, "tessarinehub://abc"));
  EXPECT_EQ(got.waitFor(1), std::vector<std::string>{"tessarinehub://abc"});
}

}  // namespace

namespace {

TEST(UrlEventSource, SlowWriterDoesNotHoldUpTheHandOffsAfterIt) {
  lv::test::TempRoot root;
  auto sock = root / "/tmp/lumivane-u/agent.sock";
  auto first = lv::listenForUrls(sock);
  ASSERT_TRUE(first);
  Received got;
  first->setHandler([&](const std::string& u) { got.add(u); });

  // Connects and trickles a byte now and then, never finishing its URL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
  // A raw client that connects but never completes a URL.
  int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::atomic<bool> handedOver{false}, writerGaveUp{false};
  std::thread trickle([&] {
    int sent = 0;
    // At most 50 one-byte sends 200 ms apart, about 10 seconds, stopping early once the hand-off
    // is done or a send fails.
    while (sent < 50 && !handedOver && ::send(slow, "t", 1, MSG_NOSIGNAL) == 1) {
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Set only after all 50 sends, so it stays false if handOffUrl returned while the slow client
    // was still sending.
    if (sent == 50) writerGaveUp = true;
  });
  EXPECT_TRUE(lv::handOffUrl(sock, "tessarinehub://next"));
  EXPECT_FALSE(writerGaveUp) << "the hand-off waited until the slow writer gave up";
  // Lets the trickle thread leave its loop. Joining before close keeps the descriptor open while
  // it may still be in use.
  handedOver = true;
  trickle.join();
  ::close(slow);
  auto urls = got.waitFor(1);
  ASSERT_EQ(urls.size(), 1u);
  // Only the complete URL is delivered; the trickled bytes never form one.
  EXPECT_EQ(urls[0], "tessarinehub://next");
  first->stop();
}

}  // namespace

// The scheme handler finds the agent's folder without the user database: a folder counts
// only when it is a real folder of this uid closed to everybody else.
TEST(UrlHandOff, CandidatesAreOnlyTheUidsOwnPrivateFolders) {
  namespace fs = std::filesystem;
  const uid_t uid = ::getuid();
  // The uid-named folder is always a candidate when it qualifies, whether or not a user name is
  // known.
  const std::string byUid = lv::agentUidFolderName(uid);
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::vector<std::pair<std::string, unsigned>> folders;  // under <root>/tmp, with mode
    std::vector<std::string> links;                         // <root>/tmp/<name> -> a private folder
    std::vector<std::string> expected;                      // folders, in order
  };
  // Expected folders come in order: the user's folder first, then the uid's. A folder counts only
  // if its mode has no group or other bits (0755 and 0711 both fail), it is not a symlink even to
  // a private folder, and the user name has no path parts.
  const Case cases[] = {
      {"nothing there", "student", {}, {}, {}},
      {"the user's folder, then the uid's", "student",
       {{"lumivane-student", 0700}, {byUid, 0700}}, {}, {"lumivane-student", byUid}},
      {"no user name: the uid's only", std::nullopt, {{"lumivane-student", 0700}, {byUid, 0700}}, {}, {byUid}},
      {"open to others", "student", {{"lumivane-student", 0755}, {byUid, 0711}}, {}, {}},
      {"a link is not the folder", "student", {{"elsewhere", 0700}}, {"lumivane-student"}, {}},
      {"a name that is a path", "../tmp/lumivane-student", {{"lumivane-student", 0700}}, {}, {}},
  };
  for (const auto& c : cases) {
    lv::test::TempRoot root;
    const fs::path tmp = root.path() / "tmp";
    fs::create_directories(tmp);
    for (const auto& [folder, mode] : c.folders) {
      fs::create_directory(tmp / folder);
      ::chmod((tmp / folder).c_str(), mode);
    }
    // Every link points at the private "elsewhere" folder, so only the link-ness can reject it.
    for (const auto& link : c.links) fs::create_directory_symlink(tmp / "elsewhere", tmp / link);
    std::vector<fs::path> expected;
    // A candidate is the qualifying folder's agent.sock path.
    for (const auto& folder : c.expected) expected.push_back(tmp / folder / "agent.sock");
    // The root as a user may write it, with a trailing slash and a dot.
    EXPECT_EQ(lv::agentUrlSocketCandidates(root.path().string() + "/./", c.user, uid), expected) << c.name;
    // With uid + 1 every case gives nothing, since all the folders here belong to the test's own
    // uid.
    EXPECT_TRUE(lv::agentUrlSocketCandidates(root.path(), c.user, uid + 1).empty()) << c.name << ": another uid's";
  }
}
