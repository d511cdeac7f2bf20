#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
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
  // The same, giving up once `stop` is requested: the exchange breaks off (nothing comes
  // back, retval 0) and the helper finishes the command on its own. A channel that cannot
  // break off waits for the answer.
  virtual std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval,
                                                     std::stop_token /*stop*/) {
    return sendSudoCommand(request, retval);
  }
};

}  // namespace lv
