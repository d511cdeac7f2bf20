#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Paths.h"

namespace lv {

// The desktop workspace: launching applications.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Launches an application given by bundle name ("Foo" or "Foo.app") or by full path;
  // true when the system accepted the launch.
  virtual bool launchApplication(const std::string& appName) = 0;
  // Opens a document with the user's default application; true when that was started.
  virtual bool openFile(const std::filesystem::path& file) = 0;
  // Hands a URL to the application registered for its scheme; does not wait for it.
  virtual bool openURL(const std::string& url) = 0;
};

// Linux: an application is a bundle directory as on a Mac. A bundle name is looked up in
// "/Applications" (its subfolders too, bundles not entered), "/System/Applications" and the
// user's "Applications" folder, all under the root; the bundle's
// Contents/MacOS/<CFBundleExecutable> (from Contents/Info.plist) is started detached, in a
// session of its own, with no arguments.
class LinuxWorkspace final : public Workspace {
 public:
  explicit LinuxWorkspace(std::shared_ptr<const Paths> paths);
  bool launchApplication(const std::string& appName) override;
  // Runs the opener (LUMIVANE_OPEN_TOOL, default "xdg-open") with the file, detached.
  bool openFile(const std::filesystem::path& file) override;
  // The same opener with the URL as its only argument.
  bool openURL(const std::string& url) override;

  // The bundle a name stands for; nothing when none is found.
  std::optional<std::filesystem::path> locateApplication(const std::string& appName) const;
  // The bundle's executable; nothing when Info.plist names none or it is not an
  // executable regular file inside Contents/MacOS.
  static std::optional<std::filesystem::path> bundleExecutable(const std::filesystem::path& bundle);

 private:
  std::shared_ptr<const Paths> paths_;
};

}  // namespace lv
