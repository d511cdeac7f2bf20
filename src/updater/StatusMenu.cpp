/*
 * Keeps the status item's image and menu items and pushes every change to the front end. Each
 * change to the items ends with changed(), which sends the whole list.
 */
#include "updater/StatusMenu.h"

namespace lv::updater {

void StatusMenu::createStatusItem(const std::string& bundleVersion) {
  setImage(kIconBusy);
  items_ = {{kCheckingForUpdates, true, true}, {"Version " + bundleVersion, false, false}};
  changed();
}

void StatusMenu::removeCheckingForUpdates() {
  // An empty menu is left as it is and nothing is sent.
  if (items_.empty()) return;
  items_.erase(items_.begin());
  changed();
}

void StatusMenu::addUpdatingItem() {
  items_.insert(items_.begin(), {kUpdating, true, true});
  changed();
}

void StatusMenu::setImage(const std::string& image) {
  image_ = image;
  frontEnd_.statusIconChanged(image_);
}

void StatusMenu::changed() { frontEnd_.menuChanged(items_); }

}  // namespace lv::updater
