#pragma once
#include "core/exec/ObservedModel.h"
#include "updater/FrontEnd.h"

namespace lv::updater {

// What the updater's window shows. Main thread only; the front ends hear every set.
class WindowModel final : public ObservedModel {
 public:
  WindowModel() : ObservedModel("updating the updater window", "showing an updater window state") {}

  LV_OBSERVED_MODEL_MEMBERS(LV_PROGRESS_WINDOW_MEMBERS)
};

}  // namespace lv::updater
