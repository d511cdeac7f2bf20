#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace lv {

// The agent's one synchronous call to the privileged helper. The request is a command
// document (JSON) or a shell command line; the answer is the reply text and retval.
// Nothing comes back when no helper is connected or the exchange broke; retval is then
// left as the caller preset it.
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  virtual std::optional<std::string> sendSudoCommand(const std::string& request,
                                                     std::int64_t& retval) = 0;
};

}  // namespace lv
