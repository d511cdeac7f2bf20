/*
 * Declares the updater's Qt window, a BackgroundView subclass that keeps pointers to its labels, a
 * progress bar and a close button. The front end pushes model values in by member name through
 * display, and user input leaves through the UserActions pointer given to setUserActions.
 * closeEvent is overridden, and a close-control flag is kept beside it.
 */
#pragma once
#include <functional>
#include <string_view>

#include "ui/qt/BackgroundView.h"
#include "ui/qt/Style.h"
#include "updater/FrontEnd.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace lv::updater {

// The updater's window, bound to the window model member by member.
class UpdaterWindowView final : public BackgroundView {
 public:
  explicit UpdaterWindowView(QWidget* parent = nullptr);

  void setUserActions(UserActions* actions) { actions_ = actions; }
  void display(std::string_view member, const ModelValue& value);
  void setCloseControlEnabled(bool enabled);
  bool closeControlEnabled() const { return closeControlEnabled_; }
  void applyFonts(const std::filesystem::path& resources);

  // Each accessor dereferences a pointer that starts null, so it relies on the constructor having
  // created that widget first.
  QLabel& titleLabel() { return *titleLabel_; }
  QLabel& titleLabel1() { return *titleLabel1_; }
  QLabel& messageLabel() { return *messageLabel_; }
  QLabel& additionalInfoLabel() { return *additionalInfoLabel_; }
  QLabel& supportLabel() { return *supportLabel_; }
  QProgressBar& progressBar() { return *progressBar_; }
  QPushButton& closeButton() { return *closeButton_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* titleLabel_ = nullptr;   // the main message
  QLabel* titleLabel1_ = nullptr;  // the product line above it
  QLabel* messageLabel_ = nullptr;
  QLabel* additionalInfoLabel_ = nullptr;
  QLabel* supportLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  UserActions* actions_ = nullptr;
  bool closeControlEnabled_ = true;
};

}  // namespace lv::updater
