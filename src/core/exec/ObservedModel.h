#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lv {

// A value of one window-model member.
using ModelValue = std::variant<bool, double, std::string>;

// Hears every set of a window-model member, as a key-value binding would: a repeated value
// is still reported, because the window may have been put on screen by bringing it to the
// front since the member last changed.
class ModelObserver {
 public:
  virtual ~ModelObserver() = default;
  virtual void modelChanged(std::string_view /*member*/, const ModelValue& /*value*/) {}
  // A named state is about to set the model.
  virtual void stateEntered(std::string_view /*name*/) {}
};

// What a window model does with its observers. Main thread only. An observer that throws
// is logged and does not keep the others from hearing.
class ObservedModel {
 public:
  // Observers are not owned and must be removed before they go away.
  void addObserver(ModelObserver* observer);
  void removeObserver(ModelObserver* observer);
  void announceState(std::string_view name);

 protected:
  // What the log says the model was doing when an observer threw: "updating <window>"
  // and "showing <a window> state".
  ObservedModel(const char* updating, const char* showingState) : updating_(updating), showingState_(showingState) {}
  ~ObservedModel() = default;
  void notify(std::string_view member, const ModelValue& value);

 private:
  const char* updating_;
  const char* showingState_;
  std::vector<ModelObserver*> observers_;
};

}  // namespace lv

// The members every window that shows a task's progress has: the agent's status window
// and the updater's window (type, member, setter suffix).
#define LV_PROGRESS_WINDOW_MEMBERS(X)                                    \
  X(bool, windowVisibleValue, WindowVisibleValue)                        \
  X(bool, progressBarHiddenValue, ProgressBarHiddenValue)                \
  X(double, progressBarValue, ProgressBarValue)                          \
  X(std::string, mainStateValue, MainStateValue)                         \
  X(std::string, currentStateValue, CurrentStateValue)                   \
  X(std::string, additionalInformationValue, AdditionalInformationValue) \
  X(std::string, contactSupportValue, ContactSupportValue)               \
  X(bool, closeButtonHiddenValue, CloseButtonHiddenValue)                \
  X(std::string, closeButtonTitleValue, CloseButtonTitleValue)

// The members of a model class, from an X-macro list of (type, member, setter suffix):
// a getter and a setter that tells the observers for each, the value of a member by name
// (nothing for an unknown one) and the names in order. Put in the class body; it ends in
// the private section.
#define LV_OBSERVED_MODEL_MEMBERS(LIST)                                     \
 public:                                                                    \
  LIST(LV_OBSERVED_MODEL_ACCESSORS)                                         \
  std::optional<::lv::ModelValue> value(std::string_view member) const {    \
    LIST(LV_OBSERVED_MODEL_MATCH)                                           \
    return std::nullopt;                                                    \
  }                                                                         \
  static const std::vector<std::string_view>& memberNames() {               \
    static const std::vector<std::string_view> names{LIST(LV_OBSERVED_MODEL_NAME)}; \
    return names;                                                           \
  }                                                                         \
                                                                            \
 private:                                                                   \
  LIST(LV_OBSERVED_MODEL_STORAGE)

#define LV_OBSERVED_MODEL_ACCESSORS(type, name, suffix) \
  const type& name() const { return name##_; }          \
  void set##suffix(type value) {                        \
    name##_ = std::move(value);                         \
    notify(#name, ::lv::ModelValue(name##_));           \
  }
#define LV_OBSERVED_MODEL_MATCH(type, name, suffix) \
  if (member == #name) return ::lv::ModelValue(name##_);
#define LV_OBSERVED_MODEL_NAME(type, name, suffix) #name,
#define LV_OBSERVED_MODEL_STORAGE(type, name, suffix) type name##_{};
