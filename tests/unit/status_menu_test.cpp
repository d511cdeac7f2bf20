#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/RecordingFrontEnd.h"

namespace {

using lv::MenuAction;

struct Menu {
  explicit Menu(std::string baseUrl = "https://portal.example.edu") : baseUrl(std::move(baseUrl)) {
    menu.addObserver(&frontEnd);
    menu.setHandlers({
        .about = [this] { clicked.push_back("about"); },
        .deviceInformation = [this] { clicked.push_back("device"); },
        .openUrl = [this](const std::string& url) { clicked.push_back("open " + url); },
        .collectSupportData = [this] { clicked.push_back("support"); },
        .quit = [this] { clicked.push_back("quit"); },
    });
    menu.createStatusItem();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& item : menu.items()) out.push_back(item.separator ? "-" : item.title);
    return out;
  }
  void add(std::string_view title) {
    menu.addItemToMenuWithTitle(std::string(title));
    loop.runPending();
  }
  void remove(std::string_view title) {
    menu.removeItemFromMenuWithTitle(std::string(title));
    loop.runPending();
  }

  std::string baseUrl;
  std::vector<std::string> clicked;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu menu{loop, frontEnd, controller, [this] { return baseUrl; }};
};

const std::vector<std::string> kIdleMenu = {
    "Lumivane is running", "-", "About", "Device Information", "Launch Portal", "Collect Support Data", "Quit"};

TEST(StatusMenu, CreatedIdleWithItsSevenItems) {
  Menu m;
  EXPECT_EQ(m.titles(), kIdleMenu);
  EXPECT_EQ(m.frontEnd.menu, m.menu.items());
  EXPECT_EQ(m.frontEnd.statusItemPresent, true);
  EXPECT_EQ(m.menu.statusIcon(), "icon_small");
  const auto& items = m.menu.items();
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[0].action, MenuAction::None);
  EXPECT_TRUE(items[1].separator);
  for (std::size_t i = 2; i < items.size(); ++i) EXPECT_TRUE(items[i].enabled) << items[i].title;
  EXPECT_EQ(items[4].action, MenuAction::LaunchPortal);
  EXPECT_EQ(items[6].action, MenuAction::Quit);

  Menu noPortal("");
  EXPECT_FALSE(noPortal.menu.items()[4].enabled);
  EXPECT_EQ(noPortal.menu.items()[4].action, MenuAction::None);
}

TEST(StatusMenu, PortalUrlNeedsSchemeAndHost) {
  struct Case {
    const char* url;
    bool valid;
  };
  for (const auto& c : {
           Case{"https://portal.example.edu", true},
           Case{"http://portal.example.edu:8443/apps?x=1#top", true},
           Case{"https://user:secret@portal.example.edu/", true},
           Case{"http://[::1]:8080/", true},
           Case{"portal.example.edu", false},          // bare host name: no scheme
           Case{"portal.example.edu:443", false},      // "portal.example.edu" taken as scheme, no host
           Case{"https://", false},
           Case{"https:///path", false},
           Case{"mailto:help@example.edu", false},     // scheme without host
           Case{"", false},
           Case{"https://exa mple.edu", false},
           Case{" https://portal.example.edu", false},
           Case{"1https://portal.example.edu", false},
           Case{"https://portal.example.edu:port/", false},
           Case{"http://[::1/", false},
       }) {
    EXPECT_EQ(lv::hasSchemeAndHost(c.url), c.valid) << c.url;
  }
}

TEST(StatusMenu, LaunchPortalFollowsBaseUrlEachTimeTheMenuOpens) {
  Menu m("portal.example.edu");
  ASSERT_TRUE(m.menu.items()[4].enabled);  // non-empty at creation
  m.menu.menuWillOpen();
  EXPECT_FALSE(m.menu.items()[4].enabled);
  EXPECT_EQ(m.menu.items()[4].action, MenuAction::None);
  EXPECT_EQ(m.frontEnd.menu, m.menu.items());
  m.menu.itemSelected(4);
  EXPECT_TRUE(m.clicked.empty());

  m.baseUrl = "https://portal.example.edu/";
  m.menu.menuWillOpen();
  EXPECT_TRUE(m.menu.items()[4].enabled);
  m.menu.itemSelected(4);
  EXPECT_EQ(m.clicked, std::vector<std::string>{"open https://portal.example.edu/"});

  const int changes = m.frontEnd.menuChanges;
  m.menu.menuWillOpen();  // nothing to change
  EXPECT_EQ(m.frontEnd.menuChanges, changes);
}

TEST(StatusMenu, ActivityRemovesQuitAndClearingRestoresIt) {
  Menu m;
  m.add(lv::kActivityValidating);
  EXPECT_EQ(m.titles(), (std::vector<std::string>{"Lumivane is validating", "-", "About", "Device Information",
                                                  "Launch Portal", "Collect Support Data"}));
  EXPECT_TRUE(m.menu.items()[0].enabled);
  EXPECT_EQ(m.menu.items()[0].action, MenuAction::ShowWindow);
  EXPECT_EQ(m.frontEnd.icon, "icon_busy");
  EXPECT_EQ(m.frontEnd.menu, m.menu.items());

  const int changes = m.frontEnd.menuChanges;
  m.remove(lv::kActivityValidating);
  EXPECT_EQ(m.frontEnd.menuChanges, changes + 1);  // never a menu without the line and "Quit" in between
  EXPECT_EQ(m.titles(), kIdleMenu);
  EXPECT_FALSE(m.menu.items()[0].enabled);
  EXPECT_EQ(m.menu.items()[0].action, MenuAction::None);
  EXPECT_EQ(m.frontEnd.icon, "icon_small");
  EXPECT_EQ(m.frontEnd.menu, m.menu.items());
}

TEST(StatusMenu, ClearingAnActivityNotShownOnlyIdlesTheIcon) {
  Menu m;
  m.add(lv::kActivityValidating);
  m.add(lv::kActivityLaunchingApplication);  // the newer activity replaces the older
  EXPECT_EQ(m.menu.items()[0].title, lv::kActivityLaunchingApplication);
  const auto before = m.menu.items();
  const int changes = m.frontEnd.menuChanges;

  m.remove(lv::kActivityValidating);
  EXPECT_EQ(m.menu.items(), before);
  EXPECT_EQ(m.frontEnd.menuChanges, changes);
  EXPECT_EQ(m.frontEnd.icon, "icon_small");
  EXPECT_NE(m.titles().back(), "Quit");
}

TEST(StatusMenu, RepeatedActivityChangesNothing) {
  Menu m;
  m.add(lv::kActivityDeployingApplication);
  m.menu.makeStatusIconIdle();
  m.loop.runPending();
  const int changes = m.frontEnd.menuChanges;
  m.add(lv::kActivityDeployingApplication);
  EXPECT_EQ(m.frontEnd.menuChanges, changes);
  EXPECT_EQ(m.frontEnd.icon, "icon_small");  // not even the icon
}

TEST(StatusMenu, ClearingTheIdleLineKeepsASingleQuit) {
  Menu m;
  m.remove(lv::kActivityRunning);
  EXPECT_EQ(m.titles(), kIdleMenu);
  m.remove(lv::kActivityRunning);
  EXPECT_EQ(m.titles(), kIdleMenu);
}

TEST(StatusMenu, IdleTextAsActivityKeepsQuitAbsentUntilCleared) {
  Menu m;
  m.add(lv::kActivityInstallingParallels);
  m.add(lv::kActivityRunning);
  EXPECT_EQ(m.menu.items()[0].title, lv::kActivityRunning);
  EXPECT_FALSE(m.menu.items()[0].enabled);
  EXPECT_NE(m.titles().back(), "Quit");
  EXPECT_EQ(m.frontEnd.icon, "icon_busy");
}

TEST(StatusMenu, ActivityAndIconCallsFromOtherThreadsRunOnTheMainQueue) {
  Menu m;
  std::thread worker([&] {
    m.menu.addItemToMenuWithTitle(std::string(lv::kActivityInstallingHorizon));
    m.menu.makeStatusIconIdle();
  });
  worker.join();
  EXPECT_EQ(m.titles(), kIdleMenu);
  m.loop.runPending();
  EXPECT_EQ(m.menu.items()[0].title, lv::kActivityInstallingHorizon);
  EXPECT_EQ(m.frontEnd.icon, "icon_small");  // the later call wins
}

TEST(StatusMenu, ItemsReachTheirHandlers) {
  Menu m;
  for (std::size_t i = 0; i < m.menu.items().size(); ++i) m.menu.itemSelected(i);
  m.menu.itemSelected(99);
  EXPECT_EQ(m.clicked, (std::vector<std::string>{"about", "device", "open https://portal.example.edu", "support",
                                                  "quit"}));
  EXPECT_EQ(m.frontEnd.frontCount, 0);  // the idle line does nothing
}

TEST(StatusMenu, BusyLineBringsTheWindowUpUnlessTheEulaIsOpen) {
  Menu m;
  m.add(lv::kActivityValidating);
  m.menu.itemSelected(0);
  EXPECT_EQ(m.frontEnd.frontCount, 1);
  EXPECT_EQ(m.frontEnd.windowLevel, 3);

  m.frontEnd.visible[lv::AppWindow::Eula] = true;
  m.menu.itemSelected(0);
  EXPECT_EQ(m.frontEnd.frontCount, 1);
}

TEST(StatusMenu, FailingHandlersStayInside) {
  Menu m;
  m.menu.setHandlers({.about = [] { throw std::runtime_error("no window"); }});
  EXPECT_NO_THROW(m.menu.itemSelected(2));
  EXPECT_NO_THROW(m.menu.itemSelected(6));  // no quit handler wired

  lv::RunLoop loop{std::make_shared<lv::ManualClock>()};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu broken{loop, frontEnd, controller, []() -> std::string { throw std::runtime_error("bad plist"); }};
  EXPECT_NO_THROW(broken.createStatusItem());
  EXPECT_FALSE(broken.items()[4].enabled);
}

TEST(StatusMenu, StatusItemLeavesAndComesBackFresh) {
  Menu m;
  m.add(lv::kActivityValidating);
  m.menu.removeStatusItem();
  EXPECT_EQ(m.frontEnd.statusItemPresent, false);
  EXPECT_FALSE(m.menu.hasStatusItem());

  m.menu.createStatusItem();
  EXPECT_EQ(m.frontEnd.statusItemPresent, true);
  EXPECT_EQ(m.titles(), kIdleMenu);
  EXPECT_EQ(m.frontEnd.icon, "icon_small");
}

}  // namespace
