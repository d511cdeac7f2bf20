#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Workspace.h"

namespace lv {

// The Mac applications installed under "/Applications", and starting one of them by name.
// Stateless; create one where needed.
class LocallyInstalledAppsManager {
 public:
  LocallyInstalledAppsManager(std::shared_ptr<const Paths> paths, std::shared_ptr<Workspace> workspace);

  // Bundle file names ("Terminal.app") in enumeration order; a name found in two folders
  // comes twice. Never fails as a whole: unreadable folders are skipped.
  std::vector<std::string> getLocallyInstalledApps() const;
  // True when the workspace accepted the launch.
  bool runLocallyInstalledApp(const std::string& name) const;

 private:
  std::shared_ptr<const Paths> paths_;
  std::shared_ptr<Workspace> workspace_;
};

}  // namespace lv
