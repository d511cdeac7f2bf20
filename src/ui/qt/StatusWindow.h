#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "agent/frontend/FrontEnd.h"
#include "ui/qt/BackgroundView.h"
#include "ui/qt/Style.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace lv {

// What the status window's controls do; wired to the window controller.
struct StatusWindowActions {
  std::function<void()> closeButton;
  std::function<void()> supportDataButton;
  std::function<void()> updateNowButton;
  std::function<void()> updateLaterButton;
  std::function<void()> windowWillClose;
};

// The status window: every control shows one member of the window model and keeps
// nothing of its own.
class StatusWindow final : public BackgroundView {
 public:
  static constexpr int kProgressSteps = 1000;  // the bar moves in tenths of a percent

  explicit StatusWindow(const Fonts& fonts, QWidget* parent = nullptr);
  void setActions(StatusWindowActions actions);

  // Shows the value of one model member; members the window does not show are ignored.
  void showValue(std::string_view member, const ModelValue& value);

  QLabel& heading() { return *heading_; }
  QLabel& currentStep() { return *currentStep_; }
  QTextEdit& additionalInformation() { return *additional_; }
  QLabel& contactSupport() { return *contactSupport_; }
  QProgressBar& progressBar() { return *progress_; }
  QPushButton& closeButton() { return *close_; }
  QPushButton& updateNowButton() { return *updateNow_; }
  QPushButton& updateLaterButton() { return *updateLater_; }
  QPushButton& supportDataButton() { return *supportData_; }

 private:
  void bind();

  QLabel* heading_ = nullptr;
  QLabel* currentStep_ = nullptr;
  QTextEdit* additional_ = nullptr;
  QLabel* contactSupport_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* updateNow_ = nullptr;
  QPushButton* updateLater_ = nullptr;
  QPushButton* supportData_ = nullptr;
  StatusWindowActions actions_;
  std::map<std::string, std::function<void(const ModelValue&)>, std::less<>> bindings_;
};

}  // namespace lv
