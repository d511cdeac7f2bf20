#pragma once
#include <string>
#include <vector>

#include "updater/FrontEnd.h"

namespace lv::updater {

inline constexpr const char* kCheckingForUpdates = "Lumivane is checking for updates";
inline constexpr const char* kUpdating = "Lumivane is updating";
inline constexpr const char* kIconBusy = "icon_busy";
inline constexpr const char* kIconSmall = "icon_small";

// The status item and its menu: an activity item first while an update is under way, the
// version line last. Main thread only.
class StatusMenu {
 public:
  explicit StatusMenu(FrontEnd& frontEnd) : frontEnd_(frontEnd) {}

  // The busy image and the items "Lumivane is checking for updates" and "Version <version>".
  void createStatusItem(const std::string& bundleVersion);
  // Takes the first item away, whatever it is.
  void removeCheckingForUpdates();
  // "Lumivane is updating" as the first item.
  void addUpdatingItem();
  void setImage(const std::string& image);

  const std::vector<MenuItem>& items() const { return items_; }
  const std::string& image() const { return image_; }

 private:
  void changed();

  FrontEnd& frontEnd_;
  std::vector<MenuItem> items_;
  std::string image_;
};

}  // namespace lv::updater
