/*
 * Declares the uninstaller's Qt window, which is both a BackgroundView frame and an UninstallView
 * that takes control values, fonts and button titles through its overrides. Child widgets are held
 * as raw pointers that start null and are handed out as references. The four user callbacks arrive
 * together as one UninstallWindowActions bundle through setActions, and closeEvent is overridden
 * next to a closeEnabled_ flag that starts true.
 */
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QFont>

#include "ui/qt/BackgroundView.h"
#include "uninstaller/UninstallView.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace lv::uninstaller {

class OutcomeImage;
class BusyIndicator;

// The four callbacks travel together. setActions replaces the whole set, so a later call drops any
// callback it leaves empty.
struct UninstallWindowActions {
  std::function<void()> remove, cancel, ok, windowWillClose;
};

// The uninstaller's one window, drawn with the Lumivane frame. Shows what the delegate
// sets; its buttons and close control report to the delegate.
class UninstallWindow final : public BackgroundView, public UninstallView {
 public:
  explicit UninstallWindow(std::filesystem::path resources, QWidget* parent = nullptr);
  void setActions(UninstallWindowActions actions) { actions_ = std::move(actions); }

  void controlChanged(std::string_view control, const ControlValue& value) override;
  void setFonts() override;
  void setButtonTitle(std::string_view button) override;

  // These dereference pointers that start as null, so they must not be called before the widgets
  // exist.
  QLabel& titleLabel() { return *title_; }
  QLabel& messageLabel() { return *message_; }
  QProgressBar& progressBar() { return *progress_; }
  QPushButton& removeButton() { return *remove_; }
  QPushButton& cancelButton() { return *cancel_; }
  QPushButton& okButton() { return *ok_; }
  QWidget& loaderImageView();
  QWidget& successImageView();
  const std::string& successImage() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* button(std::string_view name) const;

  std::filesystem::path resources_;
  UninstallWindowActions actions_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* ok_ = nullptr;
  BusyIndicator* loader_ = nullptr;
  OutcomeImage* outcome_ = nullptr;
  bool closeEnabled_ = true;
  std::optional<QFont> buttonFont_;
};

}  // namespace lv::uninstaller
