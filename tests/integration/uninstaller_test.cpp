// LumivaneUninstall's delegate with real scripts under a temporary root, run through the
// privileged task runner pointed at stand-ins for pkexec.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RunLoop.h"
#include "support/TempRoot.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/ScriptDigest.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;
using namespace lv::uninstaller;

namespace {

// Logs every control change in order, keeps the latest value of each control in shown, and records
// entered state names.
struct RecordingView : UninstallView {
  std::vector<std::pair<std::string, ControlValue>> changes;
  std::map<std::string, ControlValue> shown;
  std::vector<std::string> states;
  void controlChanged(std::string_view control, const ControlValue& value) override {
    changes.emplace_back(std::string(control), value);
    shown[std::string(control)] = value;
  }
  void stateEntered(std::string_view name) override { states.emplace_back(name); }
  template <typename T>
  std::optional<T> get(std::string_view control) const {
    // Returns nullopt for a control never set; std::get throws if the stored alternative is not T,
    // which fails the test instead of comparing unlike types.
    auto it = shown.find(std::string(control));
    if (it == shown.end()) return std::nullopt;
    return std::get<T>(it->second);
  }
};

// A pkexec stand-in: "exec" runs the command as the current user, "dismiss" answers as
// for a dismissed prompt, "swap" replaces the script on disk first, then runs the command.
// Every call is recorded in <root>/pkexec.calls.
fs::path pkexecStandIn(const TempRoot& root, const std::string& behaviour, const fs::path& script) {
  // Every behaviour appends to pkexec.calls first, so pkexecCalled() tells whether the runner
  // launched the script at all, "dismiss" included.
  std::string body = "echo called >> '" + (root / "/pkexec.calls").string() + "'\n";
  // The outcome table expects this exit code to end in the "cancelled" state.
  if (behaviour == "dismiss") body += "exit 126\n";
  if (behaviour == "swap")
    body += "printf 'touch \"$2/swapped-ran\"\\n' > '" + script.string() + "'\nexec \"$@\"\n";
  if (behaviour == "exec") body += "exec \"$@\"\n";
  auto path = root.write("/standin/pkexec", "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class ScopedEnv {
 public:
  // Overwrites any existing value; the destructor unsets the variable rather than restoring an
  // earlier one, so each case's LUMIVANE_PKEXEC is gone once the scope ends.
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // The pointer is kept, not copied, so the name must outlive the object; callers pass string
  // literals.
  const char* name_;
};

struct Harness {
  TempRoot root;
  // Shared by the run loop and the delegate, so time moves only when code advances it; the success
  // test measures how far onRemove moves it.
  std::shared_ptr<lv::ManualClock> clockPtr = std::make_shared<lv::ManualClock>();
  // Declared after clockPtr so it is built with an initialised clock; swapping the two members
  // would hand the loop an empty pointer.
  lv::RunLoop loop{clockPtr};
  RecordingView view;
  // Holds tasks when runBackgroundAtOnce is false, so a test can act on the window mid-removal and
  // run the task later by hand.
  std::vector<lv::Task> background;
  bool runBackgroundAtOnce = true;
  std::vector<int> exits;
  int terminations = 0;
  // Built from root, which must be declared before it.
  fs::path bundle = root / "/Applications/LumivaneUninstall.app";
  std::unique_ptr<AppDelegate> app;

  fs::path script() const { return bundle / "Contents/Resources/uninstall.sh"; }

  // Must be called once before any app-> call; launching the delegate shows the confirmation
  // state.
  void start(const std::string& expectedDigest) {
    UninstallerEnvironment env;
    env.bundlePath = bundle;
    env.expectedScriptDigest = expectedDigest;
    env.paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("alice"));
    env.runner = std::make_shared<lv::PkexecTaskRunner>();
    env.clock = clockPtr;
    env.mainQueue = &loop;
    env.view = &view;
    env.executeInBackground = [this](lv::Task task) {
      if (runBackgroundAtOnce) task();
      else background.push_back(std::move(task));
    };
    // Exit and terminate are recorded, not carried out, so the test process keeps running and can
    // count them.
    env.exitProcess = [this](int status) { exits.push_back(status); };
    env.terminate = [this] { ++terminations; };
    app = std::make_unique<AppDelegate>(env);
    app->applicationDidFinishLaunching();
  }
  bool pkexecCalled() const { return fs::exists(root / "/pkexec.calls"); }
};

std::string sourceScript() {
  // Read in binary so the expected digest covers the exact bytes of the source script.
  std::ifstream in(fs::path(LV_SOURCE_DIR) / "resources/uninstall.sh", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string digestOf(const TempRoot& scratch, const std::string& bytes) {
  // Hashing through the uninstaller's own sha256 function makes the expected digest match exactly
  // when the bytes on disk match.
  return *sha256HashOfFileAtPath(scratch.write("/digest-input", bytes));
}

}  // namespace

TEST(Uninstaller, OutcomeTable) {
  TempRoot scratch;
  const std::string shipped = sourceScript();
  const std::string marker = "touch \"$2/script-ran\"\n";  // "$2" is the root after --root
  std::string oneByteChanged = shipped;
  // Flipping the low bit of the middle byte keeps the length but changes the digest, so the check
  // must compare content, not size.
  oneByteChanged[oneByteChanged.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::optional<std::string> onDisk;  // nothing: no script in the bundle
    std::string expectedDigestOf;
    const char* pkexec;
    const char* state;
    const char* title;
    std::optional<std::string> image;  // the outcome image as finally shown
    bool loaderHidden;
    bool runnerAsked;  // handed to the privileged task runner
    bool scriptRan;    // its effect is there (an empty script has none)
  } cases[] = {
      {"shipped script", shipped, shipped, "exec", "success", "Uninstall is complete", "success_icon", true, true, true},
      {"one byte changed", oneByteChanged, shipped, "exec", "scriptError", "Script error", std::nullopt, false, false,
       false},
      {"empty script", "", "", "exec", "success", "Uninstall is complete", "success_icon", true, true, false},
      {"empty script, other digest", "", marker, "exec", "scriptError", "Script error", std::nullopt, false, false,
       false},
      {"missing script", std::nullopt, marker, "exec", "scriptError", "Script error", std::nullopt, false, false, false},
      {"prompt dismissed", marker, marker, "dismiss", "cancelled", "User cancelled", "error_icon", true, true, false},
      {"script fails", marker + "exit 3\n", marker + "exit 3\n", "exec", "failed", "Uninstall failed", "error_icon",
       true, true, true},
      {"launch fails", marker, marker, "missing", "cancelled", "User cancelled", "error_icon", true, false, false},
  };
  // Each case gets its own Harness and temporary root, so no file, view state or environment
  // carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The shipped script touches no marker; this file's removal is how the "shipped script" case
    // proves it ran.
    h.root.write("/Library/Preferences/com.lv.keys.json", "{}");
    // The Resources folder always exists, so "missing script" differs only in the file itself
    // being absent.
    fs::create_directories(h.script().parent_path());
    if (c.onDisk) h.root.write("/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh", *c.onDisk);
    // "missing" names a path with no file, so launching the privileged step fails; the table
    // expects cancelled with pkexec never called.
    const auto pkexec = std::string(c.pkexec) == "missing" ? h.root / "/no-pkexec"
                                                           : pkexecStandIn(h.root, c.pkexec, h.script());
    ScopedEnv env("LUMIVANE_PKEXEC", pkexec.string());
    // The digest comes from expectedDigestOf, not onDisk, so cases where they differ reach the
    // mismatch path: an empty script checked against the marker's digest ends in scriptError.
    h.start(digestOf(scratch, c.expectedDigestOf));
    h.app->onRemove();
    // The background task already ran inside onRemove; runPending delivers what it posted to the
    // main queue.
    h.loop.runPending();

    // Confirmation at launch, removing, then the outcome.
    ASSERT_EQ(h.view.states.size(), 3u);
    EXPECT_EQ(h.view.states[1], "removing");
    EXPECT_EQ(h.view.states[2], c.state);
    EXPECT_EQ(h.view.get<std::string>(control::kTitleLabel), c.title);
    // Every outcome other than success and failed, that is scriptError and cancelled, shows the
    // cancellation message.
    EXPECT_EQ(h.view.get<std::string>(control::kMessageLabel),
              std::string(c.state) == "success" ? "All Lumivane components have been removed successfully."
              : std::string(c.state) == "failed"
                  ? "Some Lumivane components could not be removed. Please try again or contact support."
                  : "The uninstallation of Lumivane has been cancelled.");
    EXPECT_EQ(h.view.get<std::string>(control::kSuccessImage), c.image);
    // The success image view is hidden exactly when no outcome image was set.
    EXPECT_EQ(h.view.get<bool>(control::kSuccessImageViewHidden), !c.image.has_value());
    EXPECT_EQ(h.view.get<bool>(control::kLoaderImageViewHidden), c.loaderHidden);
    EXPECT_EQ(h.view.get<double>(control::kProgressBarValue), 100.0);
    EXPECT_EQ(h.view.get<bool>(control::kCloseEnabled), true);
    EXPECT_EQ(h.view.get<bool>(control::kOkButtonHidden), false);
    EXPECT_EQ(h.view.get<bool>(control::kRemoveButtonHidden), true);
    EXPECT_EQ(h.view.get<bool>(control::kCancelButtonHidden), true);
    const bool ran = fs::exists(h.root / "/script-ran") ||
                     (std::string(c.name) == "shipped script" && !fs::exists(h.root / "/Library/Preferences/com.lv.keys.json"));
    EXPECT_EQ(ran, c.scriptRan);
    EXPECT_EQ(h.pkexecCalled(), c.runnerAsked);
    // No outcome calls exitProcess; the window stays until OK is pressed, which terminates once.
    EXPECT_TRUE(h.exits.empty());
    h.app->onOk();
    EXPECT_EQ(h.terminations, 1);
  }
}

// Whoever can write the bundle may swap the script after the check: what runs is the
// checked text, not what lies on disk when root starts.
TEST(Uninstaller, ScriptSwappedAfterTheCheckDoesNotRun) {
  TempRoot scratch;
  Harness h;
  const std::string good = "touch \"$2/script-ran\"\n";
  h.root.write("/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh", good);
  ScopedEnv env("LUMIVANE_PKEXEC", pkexecStandIn(h.root, "swap", h.script()).string());
  h.start(digestOf(scratch, good));
  h.app->onRemove();
  h.loop.runPending();
  EXPECT_TRUE(h.pkexecCalled());
  // The script on disk was replaced before the command ran, yet only the checked text ran:
  // script-ran exists and swapped-ran does not.
  EXPECT_NE(h.root.read("/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh"), good);
  EXPECT_FALSE(fs::exists(h.root / "/swapped-ran"));
  EXPECT_TRUE(fs::exists(h.root / "/script-ran"));
  EXPECT_EQ(h.view.states.back(), "success");
}

TEST(Uninstaller, SuccessShowsTheHundredAndOneStepsOnTheClock) {
  TempRoot scratch;
  Harness h;
  h.root.write("/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh", "true\n");
  ScopedEnv env("LUMIVANE_PKEXEC", pkexecStandIn(h.root, "exec", h.script()).string());
  h.start(digestOf(scratch, "true\n"));
  const auto before = h.clockPtr->now();
  h.app->onRemove();
  // onRemove moves the manual clock by 1010 ms, over the 101 progress steps checked below.
  EXPECT_EQ(h.clockPtr->now() - before, std::chrono::milliseconds(1010));
  h.loop.runPending();
  std::vector<double> steps;
  bool removingSeen = false;
  for (const auto& [control, value] : h.view.changes) {
    // Values are taken only after the "Uninstalling..." title, so bar values set at launch are
    // left out.
    if (control == control::kTitleLabel && std::get<std::string>(value) == "Uninstalling...") removingSeen = true;
    if (removingSeen && control == control::kProgressBarValue) steps.push_back(std::get<double>(value));
  }
  ASSERT_EQ(steps.size(), 101u);
  // The steps are exactly 0, 1, ..., 100, in order.
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(steps[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(h.view.states.back(), "success");
}

TEST(Uninstaller, CancelEndsAtOnceAndNothingInterruptsARemoval) {
  TempRoot scratch;
  {
    Harness h;
    // These two blocks never press remove, so the digest given is never compared.
    h.start(std::string(64, '0'));
    EXPECT_EQ(h.view.get<bool>(control::kProgressBarHidden), true);
    EXPECT_EQ(h.view.get<bool>(control::kRemoveButtonHidden), false);
    EXPECT_EQ(h.view.get<bool>(control::kCancelButtonHidden), false);
    EXPECT_EQ(h.view.get<bool>(control::kOkButtonHidden), true);
    h.app->onOk();  // not shown yet
    EXPECT_EQ(h.terminations, 0);
    // Cancel at confirmation exits with status 0 at once.
    h.app->onCancel();
    EXPECT_EQ(h.exits, std::vector<int>{0});
  }
  {
    Harness h;  // closing the confirmation window ends the application
    h.start(std::string(64, '0'));
    h.app->windowWillClose();
    EXPECT_EQ(h.terminations, 1);
    EXPECT_TRUE(h.exits.empty());
  }
  Harness h;
  // Holding the background task keeps the removal in progress while the next presses are made.
  h.runBackgroundAtOnce = false;
  h.root.write("/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh", "true\n");
  ScopedEnv env("LUMIVANE_PKEXEC", pkexecStandIn(h.root, "exec", h.script()).string());
  h.start(digestOf(scratch, "true\n"));
  h.app->onRemove();
  EXPECT_EQ(h.view.get<bool>(control::kCloseEnabled), false);
  EXPECT_EQ(h.view.get<bool>(control::kLoaderImageViewHidden), false);
  EXPECT_EQ(h.view.get<bool>(control::kProgressBarHidden), false);
  // Cancel, closing the window and a second remove are all ignored while removing: no exit, no
  // termination, still one queued task.
  h.app->onCancel();
  h.app->windowWillClose();
  h.app->onRemove();  // a second press starts nothing more
  EXPECT_TRUE(h.exits.empty());
  EXPECT_EQ(h.terminations, 0);
  ASSERT_EQ(h.background.size(), 1u);
  // Running the held task and then the loop finishes the removal as usual.
  h.background.front()();
  h.loop.runPending();
  EXPECT_EQ(h.view.states.back(), "success");
  // Once the outcome is shown, closing the window terminates.
  h.app->windowWillClose();
  EXPECT_EQ(h.terminations, 1);
}
