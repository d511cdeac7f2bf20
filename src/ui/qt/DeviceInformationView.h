#pragma once
#include "agent/frontend/FrontEnd.h"
#include "ui/qt/BackgroundView.h"
#include "ui/qt/Style.h"

class QLabel;

namespace lv {

// The Device Information window: the computer's name as the heading, then memory,
// graphics, operating system, ownership and logon domain, each beside its icon.
class DeviceInformationView final : public BackgroundView {
 public:
  explicit DeviceInformationView(const Fonts& fonts, QWidget* parent = nullptr);
  void showTexts(const DeviceInformationTexts& texts);

  QLabel& titleLabel() { return *title_; }
  QLabel& ramLabel() { return *ram_; }
  QLabel& gpuLabel() { return *gpu_; }
  QLabel& osLabel() { return *os_; }
  QLabel& ownerLabel() { return *owner_; }
  QLabel& domainLabel() { return *domain_; }

 private:
  QLabel* title_ = nullptr;
  QLabel* ram_ = nullptr;
  QLabel* gpu_ = nullptr;
  QLabel* os_ = nullptr;
  QLabel* owner_ = nullptr;
  QLabel* domain_ = nullptr;
};

}  // namespace lv
