#pragma once
#include <memory>
#include <string>

#include "platform/Localization.h"
#include "updater/FrontEnd.h"
#include "updater/StatusMenu.h"
#include "updater/WindowModel.h"

namespace lv::updater {

// The window's five states; each sets only what it lists. Main thread only.
class WindowStates {
 public:
  WindowStates(WindowModel& model, StatusMenu& menu, FrontEnd& frontEnd,
               std::shared_ptr<const LocalizationTable> texts);

  void setInitialState();
  void setDownloadingUpdateState();
  void setApplyingUpdateState();
  void setCommonErrorState();
  void setUpdateErrorState(const std::string& code);

 private:
  // The text of a key; a key without a translation shows as the key itself.
  std::string text(const std::string& key) const;

  WindowModel& model_;
  StatusMenu& menu_;
  FrontEnd& frontEnd_;
  std::shared_ptr<const LocalizationTable> texts_;
};

}  // namespace lv::updater
