// The updater's Qt window and status menu bound to its model, under the offscreen platform.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "platform/Localization.h"
#include "updater/StatusMenu.h"
#include "updater/WindowModel.h"
#include "updater/WindowStates.h"
#include "updater/qt/QtUpdaterFrontEnd.h"
#include "gui/GuiMain.h"
#include "updater/gui/QtUpdaterFixture.h"

namespace lv::updater {
namespace {

using fixture::QtUpdater;

// Saved where the other gui tests put theirs, for a look at the error state.
void saveScreenshot(QWidget& widget, const std::string& name) {
  // Delivers pending layout requests so the grab shows the widgets as placed for the latest state.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // Created on demand; an existing directory is kept.
  const auto dir = std::filesystem::path(LV_BUILD_DIR) / "gui-screenshots";
  std::filesystem::create_directories(dir);
  const QImage image = widget.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QString::fromStdString((dir / (name + ".png")).string())));
}

// The texts of all the menu's actions in order, disabled ones included.
QStringList titles(QMenu& menu) {
  QStringList out;
  for (auto* a : menu.actions()) out << a->text();
  return out;
}

TEST(UpdaterWindowTest, ErrorStateShowsTheFailureAndOffersOnlyClosing) {
  QtUpdater u;
  u.states.setInitialState();
  u.frontEnd.orderWindowFront();
  auto& w = u.frontEnd.window();
  // Before any update step, the Close button is hidden and the progress starts at 10.
  EXPECT_TRUE(w.closeButton().isHidden());
  EXPECT_EQ(w.progressBar().value(), 10);
  u.states.setDownloadingUpdateState();
  EXPECT_FALSE(w.titleCloseButton().isEnabled());
  EXPECT_EQ(titles(u.frontEnd.menu()), QStringList({"Lumivane is updating", "Version 1.0.0"}));
  // close() returns false because the close event is refused while updating, and no user action is
  // recorded.
  EXPECT_FALSE(w.close());  // the title-bar control is disabled while updating
  EXPECT_TRUE(u.actions.calls.empty());

  u.frontEnd.setCloseControlEnabled(true);
  u.states.setUpdateErrorState("failed-download-failed");
  EXPECT_TRUE(w.progressBar().isHidden());
  EXPECT_FALSE(w.closeButton().isHidden());
  EXPECT_EQ(w.closeButton().text(), "Close");
  EXPECT_EQ(w.titleLabel().text(), "Lumivane could not be updated");
  EXPECT_EQ(w.messageLabel().text(), "The update could not be downloaded.");
  EXPECT_EQ(w.supportLabel().text(), "If this keeps happening, please contact your IT support desk.");
  // In the error state the menu keeps only the version line, and that line is disabled.
  EXPECT_EQ(titles(u.frontEnd.menu()), QStringList({"Version 1.0.0"}));
  EXPECT_FALSE(u.frontEnd.menu().actions().front()->isEnabled());
  saveScreenshot(w, "updater-error");

  // The click records onCloseButtonPressed; closing afterwards is accepted and records
  // windowWillClose.
  w.closeButton().click();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(u.actions.calls, (std::vector<std::string>{"onCloseButtonPressed", "windowWillClose"}));
}

}  // namespace
}  // namespace lv::updater

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
