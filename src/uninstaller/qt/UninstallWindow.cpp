/*
 * Builds the uninstaller's Qt window and wires it to the delegate. The window shows whatever
 * controlChanged tells it and forwards its buttons and close control through actions_.
 * BusyIndicator and OutcomeImage are painted widgets that share one place above the title.
 * runDesktopUninstaller connects the delegate, window and Qt main queue, runs the event loop, and
 * then joins the background work before it returns the status.
 */
#include "uninstaller/qt/UninstallWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt/Accessibility.h"
#include "ui/qt/Assets.h"
#include "ui/qt/QtMainQueue.h"
#include "ui/qt/Style.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/qt/DesktopUninstaller.h"

namespace lv::uninstaller {

namespace {

constexpr QSize kWindowSize(480, 300);
constexpr int kImageSide = 48;

// Plain text only, so a translated string with markup or an "&" is shown as written.
QLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

// "success_icon" (a tick in the brand's colours) or "error_icon" (the shared error mark).
class OutcomeImage final : public QWidget {
 public:
  explicit OutcomeImage(QWidget* parent) : QWidget(parent) { setFixedSize(kImageSide, kImageSide); }
  void setImage(std::string name) {
    image_ = std::move(name);
    update();
  }
  const std::string& image() const { return image_; }

 protected:
  // Any name other than the two known ones paints nothing, leaving an empty 48-pixel square.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (image_ == "error_icon") {
      paintAsset(p, "error-icon", r);
    } else if (image_ == "success_icon") {
      QLinearGradient fill(r.topLeft(), r.bottomRight());
      fill.setColorAt(0, style::brandStart());
      fill.setColorAt(1, style::brandEnd());
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawEllipse(r);
      QPainterPath tick;
      // The tick's points are fractions of the 44-pixel inset square, so the mark scales with
      // kImageSide.
      tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
      tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
      tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.36);
      p.setPen(QPen(Qt::white, r.width() * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    }
  }

 private:
  std::string image_;
};

// The busy indicator: an arc that turns while it is shown.
class BusyIndicator final : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(kImageSide, kImageSide);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // It steps 30 degrees every 80 ms, so a full turn takes 12 ticks, or 960 ms. The timer runs
      // only while the widget is shown.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(80); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.setPen(QPen(style::mix(style::busy(), Qt::white, 0.75), 5));
    p.drawEllipse(r);
    p.setPen(QPen(style::busy(), 5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree. A start angle that grows more negative moves the
    // 100-degree arc clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

UninstallWindow::UninstallWindow(std::filesystem::path resources, QWidget* parent)
    : BackgroundView(QStringLiteral("Lumivane Uninstaller"), kWindowSize, parent), resources_(std::move(resources)) {
  QFont heading = font();
  heading.setPointSizeF(15);
  heading.setWeight(QFont::DemiBold);
  QFont paragraph = font();
  paragraph.setPointSizeF(13);

  loader_ = new BusyIndicator(this);
  outcome_ = new OutcomeImage(this);
  title_ = makeLabel(this, heading, style::textStrong());
  message_ = makeLabel(this, paragraph, style::textBody());
  progress_ = new QProgressBar(this);
  styleProgressBar(*progress_, 100);
  // Made in the order they are shown, which is the order assistive technology reads them.
  cancel_ = new QPushButton(tr("Cancel"), this);
  remove_ = new QPushButton(tr("Remove"), this);
  ok_ = new QPushButton(tr("OK"), this);
  styleButton(*remove_, ButtonRole::Primary, std::nullopt);
  styleButton(*cancel_, ButtonRole::Secondary, std::nullopt);
  styleButton(*ok_, ButtonRole::Primary, std::nullopt);
  // With auto-default off, focusing a button does not make it the one that Enter presses, so that
  // choice stays with setDefaultButtons below.
  for (auto* b : {remove_, cancel_, ok_}) b->setAutoDefault(false);

  // The message says what the spinner and the outcome image show.
  markDecorative(*loader_);
  markDecorative(*outcome_);
  title_->setAccessibleDescription(tr("Main state"));
  message_->setAccessibleDescription(tr("Current step"));
  progress_->setAccessibleName(tr("Progress"));
  setDefaultButtons({remove_, ok_});
  // Tab follows the buttons from left to right.
  setTabOrder(cancel_, remove_);
  setTabOrder(remove_, ok_);

  auto* images = new QHBoxLayout();
  images->addStretch(1);
  images->addWidget(loader_);
  images->addWidget(outcome_);
  images->addStretch(1);
  auto& body = this->body();
  body.addLayout(images);
  body.addSpacing(10);
  body.addWidget(title_);
  body.addSpacing(6);
  body.addWidget(message_, 1);
  body.addWidget(progress_);
  body.addSpacing(14);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(remove_);
  buttons->addWidget(ok_);
  body.addLayout(buttons);

  // Each button forwards only when an action is set, so clicks before setActions do nothing.
  connect(remove_, &QPushButton::clicked, this, [this] { if (actions_.remove) actions_.remove(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { if (actions_.cancel) actions_.cancel(); });
  connect(ok_, &QPushButton::clicked, this, [this] { if (actions_.ok) actions_.ok(); });
  setWindowWillClose([this] { if (actions_.windowWillClose) actions_.windowWillClose(); });
}

QWidget& UninstallWindow::loaderImageView() { return *loader_; }
QWidget& UninstallWindow::successImageView() { return *outcome_; }
const std::string& UninstallWindow::successImage() const { return outcome_->image(); }

QPushButton* UninstallWindow::button(std::string_view name) const {
  if (name == "remove") return remove_;
  if (name == "cancel") return cancel_;
  if (name == "ok") return ok_;
  return nullptr;
}

// A font that fails to load leaves the label with the font the constructor gave it. buttonFont_ is
// kept for setButtonTitle, which the delegate calls after this.
void UninstallWindow::setFonts() {
  if (auto font = loadBundleFont(resources_, "Tessarine-Nova-Heading", 15)) title_->setFont(*font);
  if (auto font = loadBundleFont(resources_, "Tessarine-Nova-Paragraph", 15)) message_->setFont(*font);
  buttonFont_ = loadBundleFont(resources_, "Tessarine-Nova-Paragraph", 13);
}

void UninstallWindow::setButtonTitle(std::string_view name) {
  if (auto* b = button(name)) {
    // Centred and white in the button's font: the shared button style.
    styleButton(*b, name == "cancel" ? ButtonRole::Secondary : ButtonRole::Primary, buttonFont_);
    // The title is set again with its current text so that an "&" in it shows literally.
    lv::setButtonTitle(*b, b->text());
  }
}

void UninstallWindow::controlChanged(std::string_view control, const ControlValue& value) {
  // A value whose type does not fit the named control matches no branch and is ignored.
  const bool* flag = std::get_if<bool>(&value);
  const std::string* text = std::get_if<std::string>(&value);
  if (control == control::kCloseEnabled && flag) {
    closeEnabled_ = *flag;
    titleCloseButton().setEnabled(*flag);
  } else if (control == control::kProgressBarHidden && flag) {
    progress_->setVisible(!*flag);
  } else if (const double* d = std::get_if<double>(&value); control == control::kProgressBarValue && d) {
    // The value is clamped to 0–100 and rounded, and any value that is not finite shows as 0. For
    // example, 42.6 shows as 43, 150 shows as 100, and NaN shows as 0.
    progress_->setValue(static_cast<int>(std::lround(std::isfinite(*d) ? std::clamp(*d, 0.0, 100.0) : 0.0)));
  } else if (control == control::kTitleLabel && text) {
    showAnnounced(*title_, QString::fromStdString(*text));
  } else if (control == control::kMessageLabel && text) {
    showAnnounced(*message_, QString::fromStdString(*text));
  } else if (control == control::kRemoveButtonHidden && flag) {
    remove_->setVisible(!*flag);
  } else if (control == control::kCancelButtonHidden && flag) {
    cancel_->setVisible(!*flag);
  } else if (control == control::kOkButtonHidden && flag) {
    ok_->setVisible(!*flag);
  } else if (control == control::kLoaderImageViewHidden && flag) {
    loader_->setVisible(!*flag);
  } else if (control == control::kSuccessImageViewHidden && flag) {
    outcome_->setVisible(!*flag);
  } else if (control == control::kSuccessImage && text) {
    outcome_->setImage(*text);
  }
}

// closeEnabled_ mirrors the last kCloseEnabled value. While removal runs, a close request from any
// source is refused here.
void UninstallWindow::closeEvent(QCloseEvent* event) {
  // While the close control is disabled the window manager's close does nothing either.
  if (!closeEnabled_) {
    event->ignore();
    return;
  }
  BackgroundView::closeEvent(event);
}

// A desktop counts as present when either display variable is set and not empty.
bool desktopAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runDesktopUninstaller(UninstallerEnvironment env, int& argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("LumivaneUninstall"));
  // Closing the window does not end the application. Only exitProcess or terminate stop the event
  // loop.
  application.setQuitOnLastWindowClosed(false);  // the delegate decides
  QtMainQueue mainQueue;
  UninstallWindow window(env.bundlePath / "Contents/Resources");
  int exitStatus = 0;
  std::vector<std::thread> background;
  env.mainQueue = &mainQueue;
  env.view = &window;
  env.exitProcess = [&](int status) {
    exitStatus = status;
    application.exit(status);
  };
  env.terminate = [&] {
    exitStatus = 0;
    application.quit();
  };
  // The delegate queues work only from onRemove, and that runs on the main thread, so the vector
  // is filled from one thread only.
  env.executeInBackground = [&](Task task) { background.emplace_back(std::move(task)); };
  AppDelegate app(env);
  window.setActions({[&] { app.onRemove(); }, [&] { app.onCancel(); }, [&] { app.onOk(); },
                     [&] { app.windowWillClose(); }});
  app.applicationDidFinishLaunching();
  window.show();
  application.exec();
  app.applicationWillTerminate();
  // exec has returned by this point, so a removal still running completes here before the function
  // returns.
  for (auto& t : background) t.join();
  return exitStatus;
}

}  // namespace lv::uninstaller
