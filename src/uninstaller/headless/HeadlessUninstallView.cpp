#include "uninstaller/headless/HeadlessUninstallView.h"

#include <atomic>
#include <thread>

#include "core/exec/LineReader.h"
#include "core/log/Log.h"
#include "jsonlines/ActionLine.h"
#include "platform/RunLoop.h"

namespace lv::uninstaller {
namespace {

using Json = JsonLineWriter::Event;

// While the close control is disabled, an ended input waits for the outcome.
constexpr std::int32_t kCloseRetryMs = 100;

}  // namespace

void HeadlessUninstallView::controlChanged(std::string_view control, const ControlValue& value) {
  std::lock_guard lock(mutex_);
  controls_.changed(control, value);
}

void HeadlessUninstallView::stateEntered(std::string_view name) {
  std::lock_guard lock(mutex_);
  controls_.stateEntered(name);
}

void HeadlessUninstallView::exiting(int status) { out_.write(Json{{"event", "exit"}, {"status", status}}); }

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
    const auto action = ActionLine::read(text);
    if (!action) return;
    const std::string kind = action->text("action");
    const std::string name = action->text("name");
    if (kind == "button" && name == "remove") loop.post([&] { app.onRemove(); });
    else if (kind == "button" && name == "cancel") loop.post([&] { app.onCancel(); });
    else if (kind == "button" && name == "ok") loop.post([&] { app.onOk(); });
    else if (kind == "window" && name == "close") loop.post([&] { app.windowWillClose(); });
    else LV_LOG_WARN("Unknown action: {}", text);
  };
  LineReader reader(input, act, [&](const std::string& rest) {
    act(rest);
    loop.post(closeWhenAllowed);
  });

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
