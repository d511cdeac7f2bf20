#pragma once
// The updater's Qt front end bound to its model and menu, with the user's actions recorded,
// for the gui tests of its window and menu.
#include <memory>
#include <string>
#include <vector>

#include "platform/Localization.h"
#include "updater/StatusMenu.h"
#include "updater/WindowModel.h"
#include "updater/WindowStates.h"
#include "updater/qt/QtUpdaterFrontEnd.h"

namespace lv::updater::fixture {

inline std::shared_ptr<const LocalizationTable> updaterTexts() {
  auto table = LocalizationTable::load(std::string(LV_SOURCE_DIR) + "/resources/updater/Localizable.strings");
  return table ? std::make_shared<const LocalizationTable>(*table) : nullptr;
}

struct Actions final : UserActions {
  void showWindow() override { calls.push_back("showWindow"); }
  void windowWillClose() override { calls.push_back("windowWillClose"); }
  void onCloseButtonPressed() override { calls.push_back("onCloseButtonPressed"); }
  std::vector<std::string> calls;
};

struct QtUpdater {
  QtUpdater() {
    frontEnd.attach(actions);
    model.addObserver(&frontEnd);
    menu.createStatusItem("1.0.0");
  }
  QtUpdaterFrontEnd frontEnd;
  Actions actions;
  WindowModel model;
  StatusMenu menu{frontEnd};
  WindowStates states{model, menu, frontEnd, updaterTexts()};
};

}  // namespace lv::updater::fixture
