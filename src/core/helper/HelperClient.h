#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/helper/HelperChannel.h"
#include "core/helper/HelperProtocol.h"

namespace lv {

// The agent's one connection to the privileged helper (the protocol is in
// HelperProtocol.h). Like an XPC connection it is created without contacting the
// helper; the socket is opened by the first request and reopened after the helper went
// away between requests (systemd starts it again on the next connection).
class Jobblessamanager final : public HelperChannel {
 public:
  // The process-wide instance, created on first use.
  static Jobblessamanager& sharedManager();

  Jobblessamanager() = default;
  Jobblessamanager(const Jobblessamanager&) = delete;
  Jobblessamanager& operator=(const Jobblessamanager&) = delete;

  // Creates the connection to the helper's socket, replacing any earlier one. `root` is
  // the root this program serves: only a helper serving that same root is used (on "/" it
  // must also run as root), and the helper is told it on every new socket.
  void createConnection(const std::string& socketPath, const std::filesystem::path& root);
  bool hasConnection() const;

  // Sends one request and waits for its answer, without a time limit while the helper
  // works. Nothing comes back at once when there is no connection (retval untouched);
  // nothing with retval 0 when the helper answered "no reply" or the exchange broke.
  std::optional<std::string> sendSudoCommand(const std::string& request,
                                             std::int64_t& retval) override;
  // A stop requested while the helper works (a Jamf policy can run for minutes) breaks the
  // connection off; the next request opens it again.
  std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval,
                                             std::stop_token stop) override;

 private:
  enum class ConnectionEvent { Message, Interrupted, Invalid, OtherError };
  struct Connection {
    std::string socketPath;
    std::filesystem::path root;
    helper_protocol::FileDescriptor socket;
  };

  // The connection's event handler.
  void handleEvent(ConnectionEvent event);
  // Opens the socket when needed and notices a helper that went away while idle.
  bool ensureConnected();

  mutable std::mutex mutex_;
  std::optional<Connection> tslv_connection;
};

}  // namespace lv
