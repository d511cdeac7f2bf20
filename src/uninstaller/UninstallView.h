#pragma once
#include <string_view>

#include "core/exec/ObservedModel.h"

namespace lv::uninstaller {

// The value one control of the window shows: the shape of every window model.
using ControlValue = ModelValue;

// The window's controls, by the outlets' names. The window shows what it is told; the
// delegate decides.
namespace control {
inline constexpr std::string_view kCloseEnabled = "closeEnabled";  // the title-bar close control
inline constexpr std::string_view kProgressBarHidden = "progressBarHidden";
inline constexpr std::string_view kProgressBarValue = "progressBarValue";  // 0 to 100
inline constexpr std::string_view kTitleLabel = "titleLabel";
inline constexpr std::string_view kMessageLabel = "messageLabel";
inline constexpr std::string_view kRemoveButtonHidden = "removeButtonHidden";
inline constexpr std::string_view kCancelButtonHidden = "cancelButtonHidden";
inline constexpr std::string_view kOkButtonHidden = "okButtonHidden";
inline constexpr std::string_view kLoaderImageViewHidden = "loaderImageViewHidden";
inline constexpr std::string_view kSuccessImageViewHidden = "successImageViewHidden";
inline constexpr std::string_view kSuccessImage = "successImage";  // "success_icon" or "error_icon"
}  // namespace control

// The uninstaller's front end: the Qt window or the headless JSON lines. Every call
// comes on the main thread.
class UninstallView {
 public:
  virtual ~UninstallView() = default;
  virtual void controlChanged(std::string_view control, const ControlValue& value) = 0;
  // The window enters a named state ("confirmation", "removing", "success", ...).
  virtual void stateEntered(std::string_view /*name*/) {}
  // Fonts from the bundle's resources, and the buttons' titles in them.
  virtual void setFonts() {}
  virtual void setButtonTitle(std::string_view /*button*/) {}
};

}  // namespace lv::uninstaller
