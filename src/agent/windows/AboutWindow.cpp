/*
 * Shows the client version line in the About window, storing it in the status model before the
 * front end reads it back.
 */
#include "agent/windows/AboutWindow.h"

#include <fmt/format.h>

namespace lv {

AboutWindow::AboutWindow(StatusWindowModel& model, FrontEnd& frontEnd, VersionReader bundleVersion)
    : model_(model), frontEnd_(frontEnd), bundleVersion_(std::move(bundleVersion)) {}

void AboutWindow::aboutMenuClicked() {
  const auto version = bundleVersion_ ? bundleVersion_() : std::nullopt;
  // No reader or no version leaves "Client Version " with nothing after it.
  model_.setApplicationVersionNumber(fmt::format("Client Version {}", version.value_or("")));
  frontEnd_.showAboutWindow(model_.applicationVersionNumber());
}

}  // namespace lv
