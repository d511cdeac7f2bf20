/*
 * Exercises the Qt front end's alerts, folder panel, main-thread task queue, font loading, bundled
 * images and factory. Alerts are answered by callbacks queued on zero-delay timers; those fire
 * inside the alert's own modal loop once it is up, so the test clicks and types into the real
 * dialog the way a user would. Queue tests spin a real event loop through runEventsUntil, capped
 * at ten seconds. The font and image tests build a temporary bundle directory, or render every
 * named asset at 1x and 2x and save PNGs under the screenshot directory.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "support/TempRoot.h"
#include "ui/qt/Assets.h"
#include "ui/qt/QtMainQueue.h"
#include "ui/qt/StatusWindow.h"

namespace {

// ---- alerts

const lv::Alert kHelperAlert{
    lv::AlertStyle::Warning,
    "We need your permission to continue",
    "Lumivane needs to install additional components on your system for us to provide you the full range of "
    "functionality.\nPlease provide your administrator credentials when prompted by the system to allow us to "
    "install these components.\n\nIf you continue to see this message despite entering your credentials, please "
    "contact support",
    {"Cancel", "Retry"}};

// Finds a button by its visible title and returns nullptr when none matches.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
  for (auto* button : box.buttons()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

// Answers the next alert from inside its own event loop, the way a user would.
void answerNextAlert(std::function<void(QMessageBox&)> answer) {
  // runAlert blocks in a modal loop, and that loop runs this zero-delay timer, so the active modal
  // widget is the alert by then. An ASSERT failing inside the lambda only returns from the lambda.
  QTimer::singleShot(0, [answer = std::move(answer)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    answer(*box);
  });
}

TEST(Alerts, AnswerWithTheIndexOfTheChosenButton) {
  struct Case {
    std::string name;
    std::function<void(QMessageBox&)> answer;
    std::optional<std::size_t> expected;
  };
  // The expected values are indexes into kHelperAlert's buttons: Cancel is 0 and Retry is 1.
  // Return and Escape both resolve to index 0.
  const std::vector<Case> cases{
      {"Retry", [](QMessageBox& b) { buttonTitled(b, "Retry")->click(); }, 1},
      {"Cancel", [](QMessageBox& b) { buttonTitled(b, "Cancel")->click(); }, 0},
      {"Return takes the default, the first button",
       [](QMessageBox& b) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QApplication::sendEvent(&b, &press);
       },
       0},
      {"Escape takes the first button too",
       [](QMessageBox& b) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&b, &press);
       },
       0},
  };
  // One front end serves every case; each iteration queues a fresh answer before runAlert blocks.
  lv::QtFrontEnd frontEnd({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before runAlert, since runAlert does not return until the alert is answered.
    answerNextAlert(c.answer);
    EXPECT_EQ(frontEnd.runAlert(kHelperAlert), c.expected);
  }
}

TEST(Alerts, ShowTheTextsWithTheFirstButtonAtTheTrailingEnd) {
  lv::QtFrontEnd frontEnd({});
  answerNextAlert([](QMessageBox& box) {
    EXPECT_EQ(box.text(), QString::fromStdString(kHelperAlert.messageText));
    EXPECT_EQ(box.informativeText(), QString::fromStdString(kHelperAlert.informativeText));
    auto* cancel = buttonTitled(box, "Cancel");
    auto* retry = buttonTitled(box, "Retry");
    ASSERT_TRUE(cancel && retry);
    // The first listed button, Cancel, is the default, and it lies to the right of Retry: its x in
    // the box's coordinates is larger.
    EXPECT_EQ(box.defaultButton(), cancel);
    EXPECT_GT(cancel->mapTo(&box, QPoint()).x(), retry->mapTo(&box, QPoint()).x());
    lv::test::saveScreenshots(box, "helper-alert");
    retry->click();
  });
  // 1u is Retry's index in the alert's button list.
  EXPECT_EQ(frontEnd.runAlert(kHelperAlert), 1u);
}

TEST(Alerts, WithoutButtonsAnswerNothing) {
  lv::QtFrontEnd frontEnd({});
  // With an empty button list the box still shows a button to dismiss it, yet runAlert reports no
  // choice.
  answerNextAlert([](QMessageBox& box) { box.buttons().front()->click(); });
  EXPECT_EQ(frontEnd.runAlert({lv::AlertStyle::Informational, "Done", "", {}}), std::nullopt);
}

// ---- folder panel

TEST(FolderPanel, IsNotModalAndAnswersOnTheMainLoop) {
  lv::test::TempRoot temp;
  // The folder exists beforehand, so the dialog can select it by name.
  const auto chosenDir = temp.path() / "Support";
  std::filesystem::create_directories(chosenDir);
  struct Case {
    std::string name;
    std::function<void(QFileDialog&)> answer;
    std::optional<std::filesystem::path> expected;
  };
  const std::vector<Case> cases{
      {"chosen",
       [&](QFileDialog& d) {
         d.setDirectory(QString::fromStdString(temp.path().string()));
         d.selectFile(QStringLiteral("Support"));
         static_cast<QDialog&>(d).accept();
       },
       chosenDir},
      {"cancelled", [](QFileDialog& d) { d.reject(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new front end for each case keeps the answer count and panel state separate.
    lv::QtFrontEnd frontEnd({});
    int answers = 0;
    std::optional<std::filesystem::path> answer;
    bool visibleWhenAnswered = true;
    frontEnd.chooseFolder({"Select Destination Folder", true}, [&](std::optional<std::filesystem::path> folder) {
      ++answers;
      answer = std::move(folder);
      // Captured inside the callback; the expected false means the panel is already hidden when
      // the answer arrives.
      visibleWhenAnswered = frontEnd.isFolderPanelVisible();
    });
    auto* panel = frontEnd.folderPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(frontEnd.isFolderPanelVisible());
    // No active modal widget while the panel is shown, which proves it is not modal.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Select Destination Folder"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(answers, 0);
    c.answer(*panel);
    // The count is read straight after accept or reject, with no event processing in between, so
    // the callback runs exactly once during that call.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(visibleWhenAnswered);
    if (c.expected) {
      ASSERT_TRUE(answer.has_value());
      // equivalent() compares the files themselves, so two different spellings of the same
      // temporary path still match.
      EXPECT_TRUE(std::filesystem::equivalent(*answer, *c.expected));
    } else {
      EXPECT_EQ(answer, std::nullopt);
    }
    EXPECT_FALSE(frontEnd.isFolderPanelVisible());
  }
}

// ---- main queue

// Runs the Qt event loop until `done` holds; a test that hangs fails instead.
void runEventsUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  // A zero-interval timer re-checks done() each time the loop has nothing else to do.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(0);
  // The guard reports a non-fatal failure and quits the loop, so a lost task cannot hang the run.
  QTimer::singleShot(10000, &loop, [&] {
    ADD_FAILURE() << "timed out";
    loop.quit();
  });
  loop.exec();
}

TEST(QtMainQueue, TasksFromAnyThreadRunOnTheGuiThreadInOrder) {
  lv::QtMainQueue queue;
  std::vector<std::string> ran;
  std::atomic_bool offGuiThread{false};
  // The worker posts three tasks from another thread. Joining it before the GUI thread posts puts
  // the worker's tasks first in the queue.
  std::thread worker([&] {
    queue.post([&] {
      // Sticky OR: once any task sees a non-GUI thread, the flag stays set.
      offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
      ran.push_back("first");
    });
    queue.postDelayed(5, [&] {
      offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
      ran.push_back("delayed");
    });
    // A zero-delay task still runs in posting order with plain posts, ahead of the 5 ms task.
    queue.postDelayed(0, [&] { ran.push_back("second"); });
  });
  worker.join();
  queue.post([] { throw std::runtime_error("a task fails"); });
  queue.post([&] { ran.push_back("after a failing task"); });
  // Waits for four entries; the throwing task adds none, and the task after it must still run.
  runEventsUntil([&] { return ran.size() == 4; });
  EXPECT_FALSE(offGuiThread);
  // "delayed" comes last even though it was posted second, because its 5 ms wait outlasts the
  // others.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "after a failing task", "delayed"}));
}

TEST(QtMainQueue, PendingTasksDieWithTheQueue) {
  bool ran = false;
  {
    lv::QtMainQueue queue;
    queue.post([&] { ran = true; });
    queue.postDelayed(0, [&] { ran = true; });
  }
  // Two passes of processEvents give both the posted task and the zero-delay timer a chance to run
  // after the queue is gone.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_FALSE(ran);
}

// ---- fonts

std::filesystem::path systemFont() {
  // Tries the two font paths in order and returns an empty path when neither exists.
  for (const char* candidate : {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                                "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

TEST(Fonts, BundleFontsWhenPresentDefaultsOtherwise) {
  const auto font = systemFont();
  if (font.empty()) GTEST_SKIP() << "no TrueType font on this machine to stand in for the bundle's";
  lv::test::TempRoot temp;
  const auto resources = temp.path() / "Lumivane.app/Contents/Resources";
  std::filesystem::create_directories(resources);
  // Only the heading gets a real font; the paragraph file is not a font, and no button font is
  // written at all.
  std::filesystem::copy_file(font, resources / "Tessarine-Nova-Heading.ttf");
  std::ofstream(resources / "Tessarine-Nova-Paragraph.ttf") << "not a font";

  lv::QtFrontEnd plain({});
  // The plain front end loads no bundle, so it gives the default fonts to compare against.
  lv::QtFrontEnd bundled({resources});
  ASSERT_TRUE(bundled.fonts().heading.has_value());
  EXPECT_FALSE(bundled.fonts().paragraph.has_value());
  EXPECT_FALSE(bundled.fonts().button.has_value());

  auto& heading = bundled.statusWindow().heading();
  EXPECT_EQ(heading.font().family(), bundled.fonts().heading->family());
  // The bundled heading is applied at 15 points.
  EXPECT_EQ(heading.font().pointSizeF(), 15.0);
  // The family differs from the default, which proves the bundled heading font was actually
  // applied.
  EXPECT_NE(heading.font().family(), plain.statusWindow().heading().font().family());
  // An unreadable paragraph font leaves those controls as they are without one.
  EXPECT_EQ(bundled.statusWindow().currentStep().font(), plain.statusWindow().currentStep().font());
  // No button font was given, so the close button keeps its default font too.
  EXPECT_EQ(bundled.statusWindow().closeButton().font(), plain.statusWindow().closeButton().font());
}

// ---- images

TEST(Assets, EveryBundleImageIsDrawnSharplyAtBothScales) {
  const std::vector<std::string_view> bundleImages{
      "lv-divider", "about-background", "lumivane-logo-large", "background-triangles", "background_splash",
      "cross",      "error-icon",       "icon_apple",          "icon_busy",            "icon_device",
      "icon_gpu",   "icon_ram",         "icon_small",          "logo_new",             "logo_only"};
  // Compared as sets, so assetNames must name exactly these images, whatever their order.
  EXPECT_EQ(std::set<std::string_view>(lv::assetNames().begin(), lv::assetNames().end()),
            std::set<std::string_view>(bundleImages.begin(), bundleImages.end()));
  const auto dir = lv::test::screenshotDir() / "assets";
  std::filesystem::create_directories(dir);
  for (const auto name : bundleImages) {
    SCOPED_TRACE(std::string(name));
    const QSize size = lv::assetSize(name);
    ASSERT_FALSE(size.isEmpty());
    for (qreal ratio : {1.0, 2.0}) {
      const QImage image = lv::renderAsset(name, size, ratio);
      // The image scales with the ratio: at 2.0 both sides double.
      ASSERT_EQ(image.size(), size * ratio);
      int painted = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
      }
      // More than 1% of pixels must have non-zero alpha; with integer division, a 100x100 image
      // needs more than 100.
      EXPECT_GT(painted, image.width() * image.height() / 100);
      // 2x renders are saved with an @2x suffix next to the 1x file.
      const std::string file = std::string(name) + (ratio > 1 ? "@2x.png" : ".png");
      EXPECT_TRUE(image.save(QString::fromStdString((dir / file).string())));
    }
  }
  // Unknown names give a null image and a null icon, not an error.
  EXPECT_TRUE(lv::renderAsset("no-such-image", QSize(16, 16), 1).isNull());
  EXPECT_TRUE(lv::assetIcon("no-such-image").isNull());
  // The idle and busy tray icons must render differently at the same size.
  EXPECT_NE(lv::renderAsset("icon_small", QSize(22, 22), 1), lv::renderAsset("icon_busy", QSize(22, 22), 1));
}

// ---- factory

TEST(Factory, MakesAFrontEndThatOutlivesClosedWindows) {
  // Set to true first, so the false read afterwards shows that the factory turned it off.
  QApplication::setQuitOnLastWindowClosed(true);
  auto frontEnd = lv::makeQtFrontEnd({});
  ASSERT_NE(frontEnd, nullptr);
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  EXPECT_FALSE(frontEnd->isWindowVisible(lv::AppWindow::About));
  QWidget about;
  // After registration, isWindowVisible follows this widget's visibility.
  frontEnd->registerWindow(lv::AppWindow::About, &about);
  about.show();
  EXPECT_TRUE(frontEnd->isWindowVisible(lv::AppWindow::About));
}

}  // namespace

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
