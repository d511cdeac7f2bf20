/*
 * Presents the updater through Qt: a window view shows the model members, and a system tray icon
 * carries the status menu as its context menu. Clicks on the tray icon, and on menu items that
 * show the window, go to the user actions set by attach; before attach they do nothing.
 */
#include "updater/qt/QtUpdaterFrontEnd.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "core/log/Log.h"
#include "ui/qt/Accessibility.h"
#include "ui/qt/Assets.h"

namespace lv::updater {

QtUpdaterFrontEnd::QtUpdaterFrontEnd()
    : window_(std::make_unique<UpdaterWindowView>()),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setMinimumWidth(140);
  // What a screen reader calls the menu: the status item it belongs to.
  menu_->setAccessibleName(QStringLiteral("Lumivane Updater"));
  tray_->setContextMenu(menu_.get());
  // Only a plain activation (Trigger) opens the window; every other activation reason is ignored
  // here.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && actions_ != nullptr) actions_->showWindow();
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  else LV_LOG_WARN("No system tray on this desktop: the updater runs without its status icon");
}

QtUpdaterFrontEnd::~QtUpdaterFrontEnd() { tray_->setContextMenu(nullptr); }

void QtUpdaterFrontEnd::attach(UserActions& actions) {
  actions_ = &actions;
  window_->setUserActions(&actions);
}

void QtUpdaterFrontEnd::modelChanged(std::string_view member, const ModelValue& value) {
  window_->display(member, value);
}

void QtUpdaterFrontEnd::menuChanged(const std::vector<MenuItem>& items) {
  // The first item's text is saved before clearing, so the check below can tell whether the
  // activity line changed.
  const auto before = menu_->actions();
  const QString shownActivity = before.isEmpty() ? QString() : before.front()->text();
  menu_->clear();
  for (const auto& item : items) {
    QAction* action = menu_->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    if (item.showsWindow)
      QObject::connect(action, &QAction::triggered, [this] {
        if (actions_ != nullptr) actions_->showWindow();
      });
  }
  // The first line says what the updater is doing: a new one is said.
  if (!shownActivity.isEmpty() && !items.empty() && menu_->actions().front()->text() != shownActivity)
    announceItemTextChange(*menu_, 0);
}

void QtUpdaterFrontEnd::statusIconChanged(std::string_view image) { tray_->setIcon(assetIcon(image)); }

void QtUpdaterFrontEnd::orderWindowFront() {
  window_->show();
  window_->raise();
}

void QtUpdaterFrontEnd::setWindowLevel(int level) {
  const bool floating = level > 0;
  // Nothing is done when the stay-on-top flag already matches, which avoids hiding and showing the
  // window again for no reason. Any level above 0 floats; 0 and below do not.
  if (window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating) return;
  const bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
  if (visible) window_->show();  // changing the flags hides the window
}

void QtUpdaterFrontEnd::setCloseControlEnabled(bool enabled) { window_->setCloseControlEnabled(enabled); }

void QtUpdaterFrontEnd::setFonts(const std::filesystem::path& resources) { window_->applyFonts(resources); }

}  // namespace lv::updater
