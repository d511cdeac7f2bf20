#include "uninstaller/headless/HeadlessUninstallView.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "platform/RunLoop.h"

namespace lv::uninstaller {
namespace {

using Json = nlohmann::ordered_json;

std::string line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// While the close control is disabled, an ended input waits for the outcome.
constexpr std::int32_t kCloseRetryMs = 100;

// Reads lines from a descriptor on a thread of its own until the input ends or stop().
class LineReader {
 public:
  LineReader(int fd, std::function<void(const std::string&)> onLine, std::function<void()> onEnd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this, fd, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents != 0) return;  // stopped: nobody listens any more
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
          onLine(pending.substr(0, eol));
          pending.erase(0, eol + 1);
        }
      }
      if (!pending.empty()) onLine(pending);
      onEnd();
    });
  }
  ~LineReader() {
    stop();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  void stop() {
    if (!thread_.joinable()) return;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

void HeadlessUninstallView::print(const std::string& text) {
  // Readers follow the stream live, so every line is flushed.
  out_ << text << '\n' << std::flush;
}

void HeadlessUninstallView::controlChanged(std::string_view control, const ControlValue& value) {
  std::lock_guard lock(mutex_);
  auto it = shown_.find(control);
  if (it != shown_.end() && it->second == value) return;
  if (it == shown_.end()) it = shown_.emplace(std::string(control), value).first;
  it->second = value;
  print(line(Json{{"event", "model"},
                  {"member", control},
                  {"value", std::visit([](const auto& v) { return Json(v); }, value)}}));
}

void HeadlessUninstallView::stateEntered(std::string_view name) {
  std::lock_guard lock(mutex_);
  print(line(Json{{"event", "state"}, {"name", name}}));
}

void HeadlessUninstallView::exiting(int status) {
  std::lock_guard lock(mutex_);
  print(line(Json{{"event", "exit"}, {"status", status}}));
}

int runHeadlessUninstaller(UninstallerEnvironment env, int input, std::ostream& out) {
  RunLoop loop(env.clock);
  HeadlessUninstallView view(out);
  int exitStatus = 0;
  std::atomic<bool> ended{false};
  // Ending at once: nothing else runs on the main thread after this.
  auto end = [&](int status) {
    if (ended.exchange(true)) return;
    exitStatus = status;
    view.exiting(status);
    loop.quit();
  };
  env.mainQueue = &loop;
  env.view = &view;
  env.exitProcess = end;
  env.terminate = [&] { end(0); };
  std::vector<std::thread> background;
  std::mutex backgroundMutex;
  env.executeInBackground = [&](Task task) {
    std::lock_guard lock(backgroundMutex);
    background.emplace_back(std::move(task));
  };
  AppDelegate app(env);

  std::function<void()> closeWhenAllowed = [&] {
    if (app.isRemoving()) {
      loop.postDelayed(kCloseRetryMs, closeWhenAllowed);
      return;
    }
    app.windowWillClose();
  };
  // Every action runs on the main loop, in the order it came.
  auto act = [&](const std::string& text) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) return;
    const Json action = Json::parse(text, nullptr, false);
    const std::string kind = member(action, "action");
    const std::string name = member(action, "name");
    if (kind == "button" && name == "remove") loop.post([&] { app.onRemove(); });
    else if (kind == "button" && name == "cancel") loop.post([&] { app.onCancel(); });
    else if (kind == "button" && name == "ok") loop.post([&] { app.onOk(); });
    else if (kind == "window" && name == "close") loop.post([&] { app.windowWillClose(); });
    else LV_LOG_WARN("Unknown action: {}", text);
  };
  LineReader reader(input, act, [&] { loop.post(closeWhenAllowed); });

  app.applicationDidFinishLaunching();
  loop.run();
  reader.stop();
  app.applicationWillTerminate();
  // A removal under way finishes before the process ends; its last posts are dropped.
  {
    std::lock_guard lock(backgroundMutex);
    for (auto& t : background) t.join();
  }
  return exitStatus;
}

}  // namespace lv::uninstaller
