/*
 * Checks that the tray menu and icon follow the menu model held by a QtAgent. expectMenuShows
 * compares the menu's actions with the model's items one by one: separators, titles, enabled state
 * and no shortcuts. The activity walk-through changes the model, runs the agent's pending loop
 * tasks, then compares the menu, icon, tooltip and whether Quit is offered. Other tests trigger
 * actions and compare the agent's recorded calls, check how opening the menu refreshes Launch
 * Portal, and follow tray visibility as the status item is removed and recreated.
 */
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "ui/qt/Assets.h"
#include "ui/qt/StatusItem.h"
#include "ui/qt/StatusWindow.h"

namespace {

using lv::test::QtAgent;

void expectMenuShows(QMenu& menu, const std::vector<lv::MenuItem>& items) {
  const auto actions = menu.actions();
  // ASSERT stops early on a count mismatch, so the indexed loop below never reads past either
  // list.
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].title);
    EXPECT_EQ(actions[i]->isSeparator(), items[i].separator);
    if (items[i].separator) continue;
    EXPECT_EQ(actions[i]->text(), QString::fromStdString(items[i].title));
    EXPECT_EQ(actions[i]->isEnabled(), items[i].enabled);
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
}

// Icons are compared by rendering each one at 22x22 with ratio 1 and comparing the images.
QImage iconImage(const QIcon& icon) { return icon.pixmap(QSize(22, 22), 1.0).toImage(); }

QAction* actionTitled(QMenu& menu, const QString& title) {
  for (auto* action : menu.actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

TEST(StatusMenuView, FollowsTheMenuModelThroughAnActivity) {
  QtAgent agent;
  auto& item = agent.frontEnd.statusItem();
  auto& menu = item.menu();
  expectMenuShows(menu, agent.menu.items());
  EXPECT_EQ(iconImage(item.tray().icon()), iconImage(lv::assetIcon("icon_small")));
  // The menu is at least 140 pixels wide.
  EXPECT_GE(menu.minimumWidth(), 140);

  struct Step {
    std::string name;
    std::function<void()> act;
    const char* icon;
    bool hasQuit;
  };
  const std::vector<Step> steps{
      {"validating", [&] { agent.menu.addItemToMenuWithTitle(std::string(lv::kActivityValidating)); }, "icon_busy",
       false},
      {"launching replaces it",
       [&] { agent.menu.addItemToMenuWithTitle(std::string(lv::kActivityLaunchingApplication)); }, "icon_busy",
       false},
      // Clearing an activity that is not shown only turns the icon idle.
      {"clearing another", [&] { agent.menu.removeItemFromMenuWithTitle(std::string(lv::kActivityValidating)); },
       "icon_small", false},
      {"clearing the shown one",
       [&] { agent.menu.removeItemFromMenuWithTitle(std::string(lv::kActivityLaunchingApplication)); },
       "icon_small", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // Model changes reach the view only after the agent's pending loop tasks run.
    agent.loop.runPending();
    expectMenuShows(menu, agent.menu.items());
    EXPECT_EQ(iconImage(item.tray().icon()), iconImage(lv::assetIcon(step.icon)));
    EXPECT_EQ(actionTitled(menu, QStringLiteral("Quit")) != nullptr, step.hasQuit);
    // The tooltip always carries the title of the model's first item.
    EXPECT_EQ(item.tray().toolTip(), QString::fromStdString(agent.menu.items().front().title));
  }
}

TEST(StatusMenuView, ChoosingAnItemRunsItsAction) {
  struct Choice {
    const char* title;
    std::string baseUrl;
    std::vector<std::string> calls;
  };
  const std::vector<Choice> choices{
      {"About", "", {"about"}},
      {"Device Information", "", {"deviceInformation"}},
      {"Launch Portal", "https://portal.example.edu/apps", {"openUrl https://portal.example.edu/apps"}},
      {"Collect Support Data", "", {"collectSupportData"}},
      {"Quit", "", {"quit"}},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.title);
    QtAgent agent;
    // baseUrl is set before menuWillOpen, so the Launch Portal action sees it; the recorded call
    // is "openUrl" followed by that URL.
    agent.baseUrl = choice.baseUrl;
    agent.menu.menuWillOpen();
    // Each choice uses a fresh agent, so its calls list holds only this action's call.
    auto* action = actionTitled(agent.frontEnd.statusItem().menu(), QString::fromUtf8(choice.title));
    ASSERT_NE(action, nullptr);
    action->trigger();
    EXPECT_EQ(agent.calls, choice.calls);
  }
}

TEST(StatusMenuView, BusyActivityLineBringsTheWindowToFront) {
  QtAgent agent;
  agent.menu.addItemToMenuWithTitle(std::string(lv::kActivityValidating));
  agent.loop.runPending();
  ASSERT_FALSE(agent.frontEnd.statusWindow().isVisible());
  auto& menu = agent.frontEnd.statusItem().menu();
  // While an activity is busy, the first action is the activity line, and it is enabled.
  ASSERT_TRUE(menu.actions().front()->isEnabled());
  menu.actions().front()->trigger();
  EXPECT_TRUE(agent.frontEnd.statusWindow().isVisible());
}

TEST(StatusMenuView, OpeningTheMenuRefreshesLaunchPortal) {
  struct Case {
    std::string baseUrl;
    bool enabled;
  };
  // A URL with a scheme enables Launch Portal; a bare host name leaves it disabled.
  for (const auto& c : std::vector<Case>{{"https://portal.example.edu", true}, {"portal.example.edu", false}}) {
    SCOPED_TRACE(c.baseUrl);
    QtAgent agent;
    agent.baseUrl = c.baseUrl;
    auto& menu = agent.frontEnd.statusItem().menu();
    // Opening the menu is what refreshes the portal entry; it is hidden again before the next
    // case.
    menu.popup(QPoint(10, 10));
    auto* portal = actionTitled(menu, QStringLiteral("Launch Portal"));
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->isEnabled(), c.enabled);
    if (c.enabled) lv::test::saveScreenshots(menu, "status-menu");
    menu.hide();
  }
}

TEST(StatusMenuView, TrayLeavesAndReturnsWithTheStatusItem) {
  QtAgent agent;
  auto& tray = agent.frontEnd.statusItem().tray();
  EXPECT_TRUE(tray.isVisible());
  // Removing and recreating the status item hides and reshows the same tray object.
  agent.menu.removeStatusItem();
  EXPECT_FALSE(tray.isVisible());
  agent.menu.createStatusItem();
  EXPECT_TRUE(tray.isVisible());
}

}  // namespace

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
