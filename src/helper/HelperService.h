#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/HelperProtocol.h"
#include "helper/CodeSigning.h"
#include "helper/DownloadCommands.h"

namespace lv::helper {

// One accepted connection. Its requests are served one after another on its own thread.
class HelperConnection {
 public:
  HelperConnection(helper_protocol::FileDescriptor socket, std::optional<PeerIdentity> peer)
      : socket_(std::move(socket)), peer_(std::move(peer)) {}
  int socket() const { return socket_.get(); }
  const std::optional<PeerIdentity>& peer() const { return peer_; }
  // Ends the connection without an answer (a refused sender).
  void close();
  bool closed() const { return closed_; }
  // Wakes the connection's reader when the helper is stopping.
  void terminate();
  bool terminating() const { return terminating_; }

 private:
  helper_protocol::FileDescriptor socket_;
  std::optional<PeerIdentity> peer_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> terminating_{false};
};

// What a connection delivers: a request, or the news that it has ended.
struct HelperEvent {
  enum class Kind { Request, ConnectionInvalid, TerminationImminent, OtherError };
  Kind kind = Kind::Request;
  // The "request" text; nothing when the frame was not a request dictionary.
  std::optional<std::string> request;
};

// The helper's service: accepts connections on the listening socket and answers each
// request after checking its sender.
class HelperService {
 public:
  // Without `downloads`, the download commands work on the environment's paths.
  explicit HelperService(std::shared_ptr<CodeVerifier> verifier, std::unique_ptr<DownloadCommands> downloads = nullptr);

  // Serves until stop(). The socket is already listening.
  void run(int listeningSocket);
  // Safe from any thread: stops accepting, tells every connection, waits for them.
  void stop();

  void handleMessage(const HelperEvent& event, HelperConnection& connection);
  // The answer to one command document; nothing when the command table sends no reply.
  std::optional<helper_protocol::HelperReply> dispatchCommand(const nlohmann::json& document);
  // Whether the sender's entitlements allow it to be served.
  bool checkEntitlements(const PeerCode& code);

 private:
  void serveConnection(std::shared_ptr<HelperConnection> connection);
  void sendReply(HelperConnection& connection, const helper_protocol::HelperReply& reply);
  void sendNoReply(HelperConnection& connection);

  std::shared_ptr<CodeVerifier> verifier_;
  std::unique_ptr<DownloadCommands> downloads_;  // their worker stops when run() ends
  helper_protocol::FileDescriptor wake_;  // eventfd that ends the accept loop
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::uint64_t, std::shared_ptr<HelperConnection>> connections_;
  std::uint64_t nextId_ = 0;
};

}  // namespace lv::helper
