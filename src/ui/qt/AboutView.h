#pragma once
#include <string>

#include "ui/qt/BackgroundView.h"
#include "ui/qt/Style.h"

class QLabel;

namespace lv {

// The About window: the logo and the client's version line.
class AboutView final : public BackgroundView {
 public:
  explicit AboutView(const Fonts& fonts, QWidget* parent = nullptr);
  void showVersion(const std::string& applicationVersionNumber);
  QLabel& versionLabel() { return *version_; }

 private:
  QLabel* version_ = nullptr;
};

}  // namespace lv
