#pragma once
#include <string>

#include "agent/frontend/FrontEnd.h"
#include "ui/qt/BackgroundView.h"
#include "ui/qt/Style.h"

class QPlainTextEdit;
class QPushButton;

namespace lv {

// The licence agreement of a disk image, with Agree and Disagree.
class EulaView final : public BackgroundView {
 public:
  explicit EulaView(const Fonts& fonts, QWidget* parent = nullptr);
  // Plain text, scrolled to its beginning.
  void showAgreement(const std::string& text, EulaActions actions);

  QPlainTextEdit& textView() { return *text_; }
  QPushButton& acceptButton() { return *accept_; }
  QPushButton& cancelButton() { return *cancel_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* cancel_ = nullptr;
  EulaActions actions_;
};

}  // namespace lv
