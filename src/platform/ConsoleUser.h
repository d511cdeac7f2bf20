#pragma once
#include <optional>
#include <string>

namespace lv {

// Who is logged in at the machine's console.
class ConsoleUser {
 public:
  virtual ~ConsoleUser() = default;
  // Short name of the console user, or nothing when nobody is at the console.
  virtual std::optional<std::string> shortName() const = 0;
};

// Linux: the setting LUMIVANE_CONSOLE_USER when present, else the user of logind's
// active session on seat0.
class SystemConsoleUser final : public ConsoleUser {
 public:
  std::optional<std::string> shortName() const override;
};

class FixedConsoleUser final : public ConsoleUser {
 public:
  explicit FixedConsoleUser(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> shortName() const override { return name_; }

 private:
  std::optional<std::string> name_;
};

}  // namespace lv
