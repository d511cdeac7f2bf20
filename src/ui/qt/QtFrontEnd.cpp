/*
 * Implements the Qt desktop front end. The constructor builds the status window, three other views
 * and the tray item, and records each window under its AppWindow key so visibility queries and
 * closeWindow can find it. attach() first detaches, then wires the window's buttons, the tray menu
 * and each view's close callback to the controller and menu. It then replays the model's and
 * menu's current values and only after that registers as an observer, so later changes arrive
 * through modelChanged and the other observer methods. detach() and the destructor clear every
 * callback, alerts run modally, and the folder panel runs non-modally and reports back through a
 * callback.
 */
#include "ui/qt/QtFrontEnd.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "core/log/Log.h"
#include "ui/qt/AboutView.h"
#include "ui/qt/Assets.h"
#include "ui/qt/DeviceInformationView.h"
#include "ui/qt/EulaView.h"
#include "ui/qt/StatusItem.h"
#include "ui/qt/StatusWindow.h"

namespace lv {

namespace {

// As on a Mac, an alert shows the app's icon; a critical one shows the error sign.
QPixmap alertIcon(AlertStyle style) {
  constexpr QSize kIconSize(56, 56);
  // Critical alerts use the error asset; every other style uses the logo.
  const auto* name = style == AlertStyle::Critical ? "error-icon" : "logo_only";
  // The asset is rendered for the application's device pixel ratio rather than at a fixed 56 by 56
  // pixels.
  return QPixmap::fromImage(renderAsset(name, kIconSize, qApp->devicePixelRatio()));
}

// Shows, raises and activates in that order, because raise and activate act on a window that is
// already shown.
void orderFront(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

// Toggles only the stays-on-top hint and leaves every other flag of the window as it was.
void setStaysOnTop(QWidget& window, bool onTop) {
  // setWindowFlags() would hide a shown window; the native window takes the hint live,
  // and the widget keeps the same flags for when it creates its window again.
  auto flags = window.windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  window.overrideWindowFlags(flags);
  // windowHandle() is null until the widget has created its native window; in that case only the
  // widget flags change, and they apply once the window is created.
  if (auto* handle = window.windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
}

}  // namespace

// fonts_ is declared before the views in the header, so it is loaded before they are built with
// it; the member order, not this list, fixes that.
QtFrontEnd::QtFrontEnd(QtFrontEndOptions options)
    : fonts_(loadFonts(options.resourcesDir)),
      statusWindow_(std::make_unique<StatusWindow>(fonts_)),
      aboutView_(std::make_unique<AboutView>(fonts_)),
      deviceInformationView_(std::make_unique<DeviceInformationView>(fonts_)),
      eulaView_(std::make_unique<EulaView>(fonts_)),
      statusItem_(std::make_unique<StatusItem>()) {
  // The map holds QPointers, so an entry whose window has been destroyed reads as null and
  // window() then reports it missing.
  windows_[AppWindow::Status] = statusWindow_.get();
  windows_[AppWindow::About] = aboutView_.get();
  windows_[AppWindow::DeviceInformation] = deviceInformationView_.get();
  windows_[AppWindow::Eula] = eulaView_.get();
}

QtFrontEnd::~QtFrontEnd() {
  // Nothing may reach the agent while the widgets go away.
  for (BackgroundView* view : views()) view->setWindowWillClose({});
  // Empty text and empty actions drop any answer callbacks the agent gave the licence window.
  eulaView_->showAgreement({}, {});
  // setBusy pushed the busy cursor once; popping it here keeps the application's override-cursor
  // stack balanced.
  if (busy_) QApplication::restoreOverrideCursor();
  statusWindow_->setActions({});
  statusItem_->setItemSelected({});
  statusItem_->setMenuWillOpen({});
  // The folder panel has no parent, so nothing else deletes it; the QPointer is already null if
  // the dialog has gone.
  if (folderPanel_) delete folderPanel_.data();
}

// Calling detach() first lets attach be called again: the old model and menu stop being observed
// before the new ones are wired.
void QtFrontEnd::attach(StatusWindowModel& model, StatusWindowController& controller, StatusMenu& menu) {
  detach();
  model_ = &model;
  menu_ = &menu;
  // Every lambda captures the controller or menu by reference, which is why they must outlive the
  // front end or be detached first.
  statusWindow_->setActions({
      .closeButton = [&controller] { controller.onCloseButtonPressed(); },
      .supportDataButton = [&controller] { controller.onGetSupportDataButtonPressed(); },
      .updateNowButton = [&controller] { controller.onUpdateNowButtonPressed(); },
      .updateLaterButton = [&controller] { controller.onUpdateLaterButtonPressed(); },
      .windowWillClose = [&controller] { controller.windowWillClose(AppWindow::Status); },
  });
  statusItem_->setItemSelected([&menu](std::size_t index) { menu.itemSelected(index); });
  statusItem_->setMenuWillOpen([&menu] { menu.menuWillOpen(); });
  aboutView_->setWindowWillClose([&controller] { controller.windowWillClose(AppWindow::About); });
  deviceInformationView_->setWindowWillClose(
      [&controller] { controller.windowWillClose(AppWindow::DeviceInformation); });
  eulaView_->setWindowWillClose([&controller] { controller.windowWillClose(AppWindow::Eula); });

  // Replays each member the model currently holds so the window starts in the model's state;
  // members without a value are skipped and keep the widget defaults.
  for (const auto member : StatusWindowModel::memberNames()) {
    if (auto value = model.value(member)) modelChanged(member, *value);
  }
  menuChanged(menu.items());
  // An empty icon name is not passed on, so the tray keeps the idle icon StatusItem sets when it
  // is built.
  if (!menu.statusIcon().empty()) statusIconChanged(menu.statusIcon());
  statusItemPresenceChanged(menu.hasStatusItem());
  // Observers are added only after the replay, so the initial values and change notifications do
  // not interleave.
  model.addObserver(this);
  menu.addObserver(this);
}

// Undoes everything attach set; with nothing attached, the observer removals are skipped and only
// the callbacks are cleared.
void QtFrontEnd::detach() {
  if (model_ != nullptr) model_->removeObserver(this);
  if (menu_ != nullptr) menu_->removeObserver(this);
  model_ = nullptr;
  menu_ = nullptr;
  statusWindow_->setActions({});
  statusItem_->setItemSelected({});
  statusItem_->setMenuWillOpen({});
  for (BackgroundView* view : views()) view->setWindowWillClose({});
}

// Replaces any earlier window for the key, including those the constructor registered; the front
// end does not take ownership of the widget.
void QtFrontEnd::registerWindow(AppWindow which, QWidget* window) { windows_[which] = window; }

QFileDialog* QtFrontEnd::folderPanel() const { return folderPanel_.data(); }

void QtFrontEnd::modelChanged(std::string_view member, const ModelValue& value) {
  statusWindow_->showValue(member, value);
}

void QtFrontEnd::menuChanged(const std::vector<MenuItem>& items) { statusItem_->showItems(items); }

void QtFrontEnd::statusIconChanged(std::string_view image) { statusItem_->showIcon(image); }

void QtFrontEnd::statusItemPresenceChanged(bool present) { statusItem_->setPresent(present); }

void QtFrontEnd::orderStatusWindowFront() { orderFront(*statusWindow_); }

// Any level at or above the controller's floating level keeps the window on top, and any lower
// level drops the hint.
void QtFrontEnd::setStatusWindowLevel(int level) {
  setStaysOnTop(*statusWindow_, level >= StatusWindowController::kFloatingWindowLevel);
}

void QtFrontEnd::setDockIconVisible(bool visible) {
  // There is no Dock here: the window's own taskbar entry comes and goes with the window.
  LV_LOG_DEBUG("Dock icon {}", visible ? "shown" : "hidden");
}

// The status window is left out because it gets its close callback through StatusWindowActions
// instead.
std::vector<BackgroundView*> QtFrontEnd::views() const {
  return {aboutView_.get(), deviceInformationView_.get(), eulaView_.get()};
}

QWidget* QtFrontEnd::window(AppWindow which) const {
  const auto it = windows_.find(which);
  return it != windows_.end() ? it->second.data() : nullptr;
}

// A key with no window, or whose window has been destroyed, reads as not visible.
bool QtFrontEnd::isWindowVisible(AppWindow which) const {
  const auto* shown = window(which);
  return shown != nullptr && shown->isVisible();
}

void QtFrontEnd::showAboutWindow(const std::string& applicationVersionNumber) {
  aboutView_->showVersion(applicationVersionNumber);
  orderFront(*aboutView_);
}

void QtFrontEnd::showDeviceInformationWindow(const DeviceInformationTexts& texts) {
  deviceInformationView_->showTexts(texts);
  orderFront(*deviceInformationView_);
}

// Only loads the text and the answer callbacks; the window appears when orderEulaWindowFront is
// called.
void QtFrontEnd::loadEulaWindow(const std::string& eulaText, EulaActions actions) {
  eulaView_->showAgreement(eulaText, std::move(actions));
}

void QtFrontEnd::orderEulaWindowFront() {
  orderFront(*eulaView_);
  // Until the user turns to it, as a critical attention request on a Mac.
  QApplication::alert(eulaView_.get(), 0);
}

void QtFrontEnd::closeWindow(AppWindow which) {
  // Hidden, not closed: the agent's own closing is no user's answer.
  if (auto* shown = window(which)) shown->hide();
}

// Only a change of state touches the cursor, so each setOverrideCursor is matched by one
// restoreOverrideCursor and repeated calls with the same value do nothing.
void QtFrontEnd::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// Returns the index into alert.buttons of the clicked button, or nullopt when the box closed
// through a button not in that list, such as the OK button QMessageBox adds when alert.buttons is
// empty.
std::optional<std::size_t> QtFrontEnd::runAlert(const Alert& alert) {
  QMessageBox box;
  box.setWindowTitle(QStringLiteral("Lumivane"));
  box.setIconPixmap(alertIcon(alert.style));
  // Plain text keeps any markup in the messages from being rendered.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setWindowIcon(assetIcon("logo_only"));
  // The message reads as the alert's title, as on a Mac.
  box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"));
  // Indexed like alert.buttons so the clicked pointer maps back to the caller's index.
  std::vector<QPushButton*> buttons(alert.buttons.size(), nullptr);
  // The first button is the default one and sits at the trailing end, so add it last.
  for (std::size_t i = alert.buttons.size(); i-- > 0;) {
    // Ampersands are doubled so Qt shows them literally instead of making a mnemonic; "Save &
    // Quit" keeps its "&".
    buttons[i] = box.addButton(QString::fromStdString(alert.buttons[i]).replace(QLatin1Char('&'), QLatin1String("&&")),
                               QMessageBox::ActionRole);
  }
  if (!buttons.empty()) {
    box.setDefaultButton(buttons.front());
    // Escape and the window's close give the default answer.
    box.setEscapeButton(buttons.front());
  }
  // exec() blocks in a nested event loop until the box is answered or closed.
  box.exec();
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (chosen == buttons.end()) return std::nullopt;
  return static_cast<std::size_t>(chosen - buttons.begin());
}

// Opens a non-modal directory picker and returns at once; done runs later, when the dialog
// finishes.
void QtFrontEnd::chooseFolder(const FolderPanel& panel,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
  const QString prompt = QString::fromStdString(panel.prompt);
  auto* dialog = new QFileDialog(nullptr, prompt);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  // Read-only forbids creating folders, so it is set exactly when the panel may not create them.
  dialog->setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
  dialog->setLabelText(QFileDialog::Accept, prompt);
  dialog->setWindowModality(Qt::NonModal);
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
  // Only the latest panel is tracked; an earlier one still open keeps its own finished handler.
  folderPanel_ = dialog;
  // The dialog itself is the connection context, so the handler is disconnected once the dialog is
  // deleted.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog, done = std::move(done)](int result) {
    std::optional<std::filesystem::path> chosen;
    const QStringList files = dialog->selectedFiles();
    // A rejected dialog or an empty selection leaves chosen as nullopt.
    if (result == QDialog::Accepted && !files.isEmpty()) chosen = std::filesystem::path(files.first().toStdString());
    // Clears the pointer only if no newer panel has replaced this one.
    if (folderPanel_ == dialog) folderPanel_ = nullptr;
    // deleteLater rather than delete, because this runs inside the dialog's own finished signal.
    dialog->deleteLater();
    // done runs after the cleanup, so if it opens another panel, that new panel stays tracked.
    if (done) done(chosen);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

bool QtFrontEnd::isFolderPanelVisible() const { return folderPanel_ && folderPanel_->isVisible(); }

std::unique_ptr<QtFrontEnd> makeQtFrontEnd(QtFrontEndOptions options) {
  QApplication::setQuitOnLastWindowClosed(false);
  return std::make_unique<QtFrontEnd>(std::move(options));
}

}  // namespace lv
