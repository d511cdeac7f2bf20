#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/helper/PrivilegedTaskRunner.h"
#include "platform/Paths.h"

namespace lv {

class Jobblessamanager;

// The alert that asks for the administrator's permission again.
struct HelperPermissionAlert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // "Cancel" first, then "Retry"
};

// Installs and upgrades the privileged helper from the copy in the agent's bundle, and
// connects the agent to it.
class HelperInstaller {
 public:
  // Modal: the index of the chosen button.
  using AlertPresenter = std::function<std::optional<std::size_t>(const HelperPermissionAlert&)>;
  using ProcessExit = std::function<void(int status)>;

  HelperInstaller(std::shared_ptr<const Paths> paths, std::filesystem::path agentBundle,
                  std::shared_ptr<PrivilegedTaskRunner> runner);

  // The bundle the running agent executable lies in (<bundle>/Contents/MacOS/<exe>).
  static std::filesystem::path ownBundle();

  // Whether the installed helper exists and is at least as new as the bundled one.
  bool blessHelperAvailable();
  // Installs or replaces the helper; `error` describes a failure.
  bool blessHelperWithLabel(const std::string& label, std::optional<std::string>& error);

  // Startup step: true when startup goes on with a current helper. Otherwise the helper
  // was installed (or the user gave up) and `exitProcess(0)` has been called.
  bool installHelperIfNeeded(const AlertPresenter& alert, const ProcessExit& exitProcess);
  // Startup step: connects `manager` to the helper when one is current.
  void connectHelper(Jobblessamanager& manager);

 private:
  std::optional<std::string> helperVersion(const std::filesystem::path& executable) const;

  std::shared_ptr<const Paths> paths_;
  std::filesystem::path agentBundle_;
  std::shared_ptr<PrivilegedTaskRunner> runner_;
};

}  // namespace lv
