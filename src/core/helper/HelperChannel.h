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
  // How one request fared, for callers that must tell a helper that took a request without
  // answering from one that never had it.
  struct Delivery {
    enum class Kind { Answered, NoReply, Unreachable };
    Kind kind = Kind::Unreachable;
    std::optional<std::string> reply;
    std::int64_t retval = 0;
  };

  virtual ~HelperChannel() = default;
  // A channel that cannot tell counts every request without an answer as taken.
  virtual Delivery deliver(const std::string& request) {
    std::int64_t retval = 0;
    auto reply = sendSudoCommand(request, retval);
    return {reply ? Delivery::Kind::Answered : Delivery::Kind::NoReply, std::move(reply), retval};
  }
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
