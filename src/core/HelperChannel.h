#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace lv {

// The agent's one synchronous call to the privileged helper. The request is a command
// document (JSON) or a shell command line; the answer is the reply text and retval.
// Nothing comes back when no helper is connected (retval left as the caller preset it), or
// when the helper sent no reply or the exchange broke (retval 0).
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  virtual std::optional<std::string> sendSudoCommand(const std::string& request,
                                                     std::int64_t& retval) = 0;
};

}  // namespace lv
