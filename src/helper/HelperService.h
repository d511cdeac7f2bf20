#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/helper/HelperProtocol.h"
#include "helper/CodeSigning.h"
#include "helper/DownloadCommands.h"
#include "helper/PeerSocket.h"
#include "platform/WakeEvent.h"

namespace lv::helper {

// What one peer may cost the helper.
struct HelperLimits {
  std::chrono::milliseconds idle{30000};   // a connection without a frame this long is closed
  std::chrono::milliseconds reply{10000};  // a reply the client does not take in this time is dropped
  std::size_t connectionsPerUser = 8;      // so one user cannot crowd out another's agent
  std::size_t connections = 64;
};

// How the helper is set up. On the real system (root "/") settings come from a
// root-owned file, so a client started with a LUMIVANE_ override is refused.
struct HelperPolicy {
  // The root this helper serves; a client of another root is refused.
  std::filesystem::path root = "/";
  bool refuseSettingOverrides = false;
  HelperLimits limits;
};

// One accepted connection, whose peer passed every check before it got the go-ahead.
// Its requests are served one after another on its own thread.
class HelperConnection {
 public:
  HelperConnection(PeerSocket socket, PeerIdentity peer)
      : socket_(std::move(socket)), peer_(std::move(peer)) {}
  PeerSocket& socket() { return socket_; }
  const PeerIdentity& peer() const { return peer_; }
  // Ends the connection without an answer (a refused sender).
  void close();
  bool closed() const { return closed_; }

 private:
  PeerSocket socket_;
  PeerIdentity peer_;
  std::atomic<bool> closed_{false};
};

// What a connection delivers: a request, or the news that it has ended.
struct HelperEvent {
  enum class Kind { Request, ConnectionInvalid, TerminationImminent, OtherError };
  Kind kind = Kind::Request;
  // The "request" text; nothing when the frame was not a request dictionary.
  std::optional<std::string> request;
  // Who wrote the request's frame, as the kernel says.
  std::optional<FrameSender> sender;
};

// The helper's service: accepts connections on the listening socket, checks each peer
// before reading from it, and answers each request after checking its sender.
class HelperService {
 public:
  // Without `downloads`, the download commands work on the environment's paths.
  HelperService(std::shared_ptr<CodeVerifier> verifier, HelperPolicy policy = {},
                std::unique_ptr<DownloadCommands> downloads = nullptr);

  // Serves until stop(). The socket is already listening. False when connections were
  // still busy after the stop grace time (the caller ends the process regardless).
  bool run(int listeningSocket);
  // Safe from any thread: stops accepting, tells every connection, waits for them.
  void stop();

  void handleMessage(const HelperEvent& event, HelperConnection& connection);
  // The answer to one command document from a process of user `sender`; nothing when the
  // command table sends no reply, or the document is not an operation with acceptable
  // parameters (refused with a log line).
  std::optional<helper_protocol::HelperReply> dispatchCommand(const nlohmann::json& document, uid_t sender);
  // What the helper would carry out for a request text, every check passed: the operation
  // and its parameters in the order of the command table. Nothing (after the refusal's log
  // line) when the request would be refused. Nothing is run.
  struct CheckedOperation {
    std::string name;
    std::vector<std::string> fields;
  };
  static std::optional<CheckedOperation> checkRequest(const std::string& text);
  // Whether the sender's signing information and entitlements allow it to be served.
  bool checkEntitlements(const SigningResult& signing);

 private:
  enum class Verdict { Pass, Refused, Gone };
  // The checks every message's sender passes (and every peer before its go-ahead).
  Verdict verifySender(const PeerIdentity& peer);
  void admit(helper_protocol::FileDescriptor socket);
  void serveConnection(std::shared_ptr<HelperConnection> connection);
  // Reads the client's root frame; false (connection to be closed) unless the root it
  // states, and any root its command line or environment names, is this helper's.
  bool acceptRoot(HelperConnection& connection);
  void sendReply(HelperConnection& connection, const helper_protocol::HelperReply& reply);
  void sendNoReply(HelperConnection& connection);
  void sendFrame(HelperConnection& connection, std::string_view payload);

  std::shared_ptr<CodeVerifier> verifier_;
  HelperPolicy policy_;
  std::string goAhead_;  // the go-ahead frame, naming this helper's root
  std::unique_ptr<DownloadCommands> downloads_;  // their worker stops when run() ends
  WakeEvent wake_;  // readable once the helper stops
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::uint64_t, std::shared_ptr<HelperConnection>> connections_;
  std::map<uid_t, std::size_t> perUser_;
  std::uint64_t nextId_ = 0;
};

}  // namespace lv::helper
