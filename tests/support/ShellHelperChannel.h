#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/helper/HelperChannel.h"

namespace lv::test {

// Stands in for the privileged helper in tests: "write_admin_property" is checked and
// carried out by the helper's own writer (the defaults tool of LUMIVANE_DEFAULTS_TOOL);
// "create_admin_config" creates the admin file with its default sections or adds the
// defaults it lacks; "tpc_download" is taken (its job is the test's to write); anything
// that is not a command document is refused, as the helper refuses it (no reply). Every
// request is recorded.
class ShellHelperChannel final : public HelperChannel {
 public:
  enum class AdminConfig { CreateDefaults, RecordOnly };

  explicit ShellHelperChannel(std::filesystem::path adminFile,
                              AdminConfig adminConfig = AdminConfig::CreateDefaults);

  std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval) override;
  Delivery deliver(const std::string& request) override;

  // What "job_state" answers (default: a job at work, nothing downloaded yet).
  void setJobState(std::string state, std::int64_t bytes = 0);
  // An unreachable helper takes no request (each is still recorded).
  void setReachable(bool reachable);

  std::vector<std::string> requests() const;
  // Requests that were command documents with this "command".
  std::size_t commandCount(const std::string& command) const;

 private:
  std::int64_t createAdminConfig();

  std::filesystem::path adminFile_;
  AdminConfig adminConfig_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string jobState_ = "running";
  std::int64_t jobBytes_ = 0;
  bool reachable_ = true;
};

}  // namespace lv::test
