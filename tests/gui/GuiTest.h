/*
 * Shared setup for the GUI tests: a cached English localization table, a screenshot folder under
 * the build tree with plain and double-density captures, and QtAgent. QtAgent builds the status
 * window's model, controller, menu and states around a QtFrontEnd that runs on a manual clock.
 * Every handler it installs only appends its own name to calls, so a test checks user actions by
 * comparing that list. Construction attaches the front end before the handlers and the status item
 * are set up, and destruction detaches it.
 */
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "agent/status/StatusMenu.h"
#include "gui/GuiMain.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "ui/qt/QtFrontEnd.h"

namespace lv::test {

inline std::shared_ptr<const LocalizationTable> englishTable() {
  // Loaded once, on the first call, and shared by every test in the process. If the file fails to
  // load, the static stays null and every later call returns null.
  static auto table = [] {
    auto loaded = LocalizationTable::load(std::string(LV_SOURCE_DIR) + "/resources/Localizable.strings");
    return loaded ? std::make_shared<const LocalizationTable>(*loaded) : nullptr;
  }();
  return table;
}

inline std::filesystem::path screenshotDir() {
  const std::filesystem::path dir = std::filesystem::path(LV_BUILD_DIR) / "gui-screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// Saves the widget as <name>.png and, drawn at twice the pixel density, <name>@2x.png.
inline void saveScreenshots(QWidget& widget, const std::string& name) {
  // Lay out what changed since, as the event loop does before it paints.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto dir = screenshotDir();
  EXPECT_TRUE(widget.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
  // Doubling both the image size and its device pixel ratio makes render lay the widget out at its
  // logical size while drawing each logical pixel as 2×2. The fill gives a defined background,
  // because a new QImage's pixels are uninitialized.
  QImage twice(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  twice.setDevicePixelRatio(2);
  twice.fill(Qt::white);
  widget.render(&twice);
  EXPECT_TRUE(twice.save(QString::fromStdString((dir / (name + "@2x.png")).string())));
}

// The agent's window side wired to the Qt front end as the composition root wires it,
// with a manual clock so the window's delays run when the test says.
struct QtAgent {
  explicit QtAgent(QtFrontEndOptions options = {}) : frontEnd(std::move(options)) {
    frontEnd.attach(model, controller, menu);
    controller.setHandlers(windowHandlers());
    menu.setHandlers(menuHandlers());
    menu.createStatusItem();
  }
  ~QtAgent() { frontEnd.detach(); }

  StatusWindowHandlers windowHandlers() {
    return {.collectSupportData = [this] { calls.push_back("collectSupportData"); },
            .updateNow = [this] { calls.push_back("updateNow"); },
            .updateLater = [this] { calls.push_back("updateLater"); },
            .terminate = [this] { calls.push_back("terminate"); },
            .eulaDisagree = [this] { calls.push_back("eulaDisagree"); }};
  }
  StatusMenuHandlers menuHandlers() {
    return {.about = [this] { calls.push_back("about"); },
            .deviceInformation = [this] { calls.push_back("deviceInformation"); },
            .openUrl = [this](const std::string& url) { calls.push_back("openUrl " + url); },
            .collectSupportData = [this] { calls.push_back("collectSupportData"); },
            .quit = [this] { calls.push_back("quit"); }};
  }

  // Members are built in declaration order: the clock before the loop that uses it, and frontEnd,
  // model and loop before the controller, menu and states that are built from them. The
  // constructor body runs only after all of them exist.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  QtFrontEnd frontEnd;
  StatusWindowModel model;
  StatusWindowController controller{model, frontEnd, loop};
  std::string baseUrl;
  // The menu gets the base URL through this lambda, which returns baseUrl as it is at call time,
  // so a test may set baseUrl after construction.
  StatusMenu menu{loop, frontEnd, controller, [this] { return baseUrl; }};
  StatusWindowStates states{model, controller, menu, loop, englishTable()};
  std::vector<std::string> calls;
};

}  // namespace lv::test
