#pragma once
#include <functional>
#include <optional>
#include <string>

#include "agent/frontend/FrontEnd.h"
#include "agent/status/StatusWindowModel.h"

namespace lv {

// The About window: the client's version line, brought to the front from the menu.
class AboutWindow {
 public:
  // The bundle's "CFBundleVersion"; nothing when it cannot be read.
  using VersionReader = std::function<std::optional<std::string>()>;

  AboutWindow(StatusWindowModel& model, FrontEnd& frontEnd, VersionReader bundleVersion);

  // Main thread.
  void aboutMenuClicked();

 private:
  StatusWindowModel& model_;
  FrontEnd& frontEnd_;
  VersionReader bundleVersion_;
};

}  // namespace lv
