/*
 * Keeps a list of unowned observers without duplicates and tells each of them about a state or
 * member change, with every call wrapped by runGuarded under the label the model was given.
 */
#include "core/exec/ObservedModel.h"

#include <algorithm>

#include "core/exec/Guarded.h"

namespace lv {

void ObservedModel::addObserver(ModelObserver* observer) {
  // A null pointer or one already listed is ignored, so each observer is told at most once per
  // change.
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void ObservedModel::removeObserver(ModelObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void ObservedModel::announceState(std::string_view name) {
  // A copy, so an observer may remove itself while being told.
  const auto observers = observers_;
  for (auto* observer : observers) runGuarded([&] { observer->stateEntered(name); }, showingState_);
}

void ObservedModel::notify(std::string_view member, const ModelValue& value) {
  const auto observers = observers_;
  for (auto* observer : observers) runGuarded([&] { observer->modelChanged(member, value); }, updating_);
}

}  // namespace lv
