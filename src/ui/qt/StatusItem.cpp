#include "ui/qt/StatusItem.h"

#include <atomic>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "agent/status/StatusMenu.h"
#include "core/log/Log.h"
#include "ui/qt/Accessibility.h"
#include "ui/qt/Assets.h"

namespace lv {

namespace {

constexpr int kMenuMinimumWidth = 140;

QString menuTitle(const std::string& title) {
  // Titles are shown as written: "&" marks no shortcut, and no item has a key equivalent.
  return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

StatusItem::StatusItem() : menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setMinimumWidth(kMenuMinimumWidth);
  // What a screen reader calls the menu: the status item it belongs to.
  menu_->setAccessibleName(QStringLiteral("Lumivane"));
  QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
    if (menuWillOpen_) menuWillOpen_();
  });
  tray_->setContextMenu(menu_.get());
  // The idle look until the menu model says otherwise: a tray icon is never blank.
  tray_->setIcon(assetIcon(kStatusIconIdle));
  // A click on the icon opens the menu, as a click on a menu-bar item does.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    static std::atomic_bool told{false};
    if (!told.exchange(true)) {
      LV_LOG_WARN("No system tray on this desktop: Lumivane runs without its status icon and menu");
    }
  }
}

StatusItem::~StatusItem() {
  // The tray refers to the menu; let it go first.
  tray_.reset();
}

void StatusItem::showItems(const std::vector<MenuItem>& items) {
  const auto before = menu_->actions();
  const QString shownActivity = before.isEmpty() ? QString() : before.front()->text();
  menu_->clear();
  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto& item = items[index];
    if (item.separator) {
      menu_->addSeparator();
      continue;
    }
    auto* action = menu_->addAction(menuTitle(item.title));
    action->setEnabled(item.enabled);
    QObject::connect(action, &QAction::triggered, menu_.get(), [this, index] {
      if (itemSelected_) itemSelected_(index);
    });
  }
  // The activity line tells what the agent is busy with; hovering the icon says it too.
  if (!items.empty() && !items.front().separator) {
    tray_->setToolTip(QString::fromStdString(items.front().title));
    // A new activity is said, as the changed title of a status item would be.
    if (!shownActivity.isEmpty() && menu_->actions().front()->text() != shownActivity) announceItemTextChange(*menu_, 0);
  }
}

void StatusItem::showIcon(std::string_view image) {
  const QIcon icon = assetIcon(image);
  if (icon.isNull()) LV_LOG_WARN("No status icon named {}", image);
  tray_->setIcon(icon);
}

void StatusItem::setPresent(bool present) { tray_->setVisible(present); }

}  // namespace lv
