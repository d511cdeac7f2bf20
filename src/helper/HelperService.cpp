#include "helper/HelperService.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <variant>
#include <vector>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "platform/Paths.h"
#include "core/config/Utilities.h"
#include "core/helper/RootOperations.h"
#include "helper/AdminPropertyWriter.h"
#include "helper/BaseUrlHelper.h"
#include "helper/ClientRoot.h"
#include "helper/ConfigHelper.h"
#include "helper/DownloadCommands.h"
#include "helper/DownloadMover.h"
#include "helper/JamfOperationsHandler.h"
#include "helper/OsMarketingName.h"
#include "helper/PublicKeyHelper.h"
#include "helper/ShellCommand.h"
#include "platform/Paths.h"

namespace lv::helper {
namespace {

namespace proto = helper_protocol;
using nlohmann::json;

// What a handler may know about the request besides its fields.
struct OperationContext {
  DownloadCommands& downloads;
  uid_t sender;  // the connecting process's user
  int stopFd;    // readable once the helper stops
};

using Fields = std::vector<std::string>;
using Reply = std::optional<proto::HelperReply>;

struct Command {
  const char* name;
  std::vector<const char*> fields;  // required, every one a string
  // Why the fields are not acceptable; nothing when they are.
  std::optional<std::string> (*refusal)(const Fields& fields);
  // The handler gets the fields in the order listed; nothing means "no reply".
  Reply (*run)(const OperationContext& context, const Fields& fields);
};

std::optional<std::string> anyFields(const Fields&) { return std::nullopt; }

const std::shared_ptr<Paths>& helperPaths() {
  static const std::shared_ptr<Paths> paths = Paths::fromEnvironment();
  return paths;
}

// The named operations: everything the helper does for a client.
const std::vector<Command>& commandTable() {
  namespace ops = root_operations;
  static const std::vector<Command> table = {
      {ops::kCreateAdminConfig, {}, anyFields,
       [](const OperationContext&, const Fields&) -> Reply {
         return proto::HelperReply{"", ConfigHelper::createAdminConfig()};
       }},
      {ops::kWriteAdminProperty, {"section", "key", "value"},
       [](const Fields& f) { return AdminPropertyWriter::refusal(f[0], f[1], f[2]); },
       [](const OperationContext& c, const Fields& f) -> Reply {
         const auto adminFile = Utilities(helperPaths(), nullptr).adminConfigurationFilePath();
         return proto::HelperReply{"", AdminPropertyWriter::write(adminFile, f[0], f[1], f[2], c.stopFd)};
       }},
      {ops::kBaseUrl, {"institution-id"}, anyFields,
       [](const OperationContext&, const Fields& f) -> Reply {
         return proto::HelperReply{BaseUrlHelper::fetchBaseUrl(f[0]).value_or(""), 0};
       }},
      {ops::kPublicKey, {"institution-id", "kid"}, anyFields,
       [](const OperationContext&, const Fields& f) -> Reply {
         return proto::HelperReply{PublicKeyHelper::fetchPublicKey(f[0], f[1]), 0};
       }},
      {ops::kRemoveKeyCache, {}, anyFields,
       [](const OperationContext&, const Fields&) -> Reply {
         return proto::HelperReply{"", PublicKeyHelper::removeKeyCache() ? 0 : 1};
       }},
      {ops::kMoveDownload, {"source"}, anyFields,
       [](const OperationContext& c, const Fields& f) -> Reply {
         if (auto refusal = DownloadMover::move(*helperPaths(), c.sender, f[0])) {
           LV_LOG_ERROR("Command {}: {}; nothing moved.", ops::kMoveDownload, *refusal);
           return proto::HelperReply{"", 1};
         }
         return proto::HelperReply{"", 0};
       }},
      {ops::kOsMarketingName, {}, anyFields,
       [](const OperationContext& c, const Fields&) -> Reply {
         auto result = osMarketingName(c.stopFd);
         return proto::HelperReply{std::move(result.output), result.status};
       }},
      {ops::kJamfVersion, {}, anyFields,
       [](const OperationContext& c, const Fields&) -> Reply {
         auto result = JamfOperationsHandler::runVersion(c.stopFd);
         return proto::HelperReply{std::move(result.output), result.status};
       }},
      {ops::kJamfCheckConnection, {}, anyFields,
       [](const OperationContext& c, const Fields&) -> Reply {
         auto result = JamfOperationsHandler::runCheckConnection(c.stopFd);
         return proto::HelperReply{std::move(result.output), result.status};
       }},
      // Downloads and installations run on the worker; the reply goes out at once.
      {ops::kTpcDownload, {"fileUrl", "bundleId", "statusFile"}, anyFields,
       [](const OperationContext& c, const Fields& f) -> Reply { return c.downloads.tpcDownload(f[0], f[1], f[2]); }},
      {ops::kExternalDownload, {"fileUrl", "appName", "statusFile"}, anyFields,
       [](const OperationContext& c, const Fields& f) -> Reply {
         c.downloads.externalDownload(f[0], f[1], f[2]);
         return std::nullopt;
       }},
      {ops::kInstallLicensedDmg, {"statusFile", "appName"}, anyFields,
       [](const OperationContext& c, const Fields& f) -> Reply {
         c.downloads.installLicensedDmg(f[0], f[1]);
         return std::nullopt;
       }},
      // Whether a download or installation reporting into the file is still queued or running.
      {ops::kJobState, {"statusFile"}, anyFields,
       [](const OperationContext& c, const Fields& f) -> Reply { return c.downloads.jobState(f[0]); }},
      {ops::kJamfPolicy, {"policyID", "userName"},
       [](const Fields& f) {
         if (auto why = JamfOperationsHandler::policyIdRefusal(f[0])) return why;
         return JamfOperationsHandler::userNameRefusal(f[1]);
       },
       [](const OperationContext& c, const Fields& f) -> Reply {
         return proto::HelperReply{JamfOperationsHandler::runPolicy(f[0], f[1], c.stopFd), 0};
       }},
      {ops::kJamfRecon, {}, anyFields,
       [](const OperationContext& c, const Fields&) -> Reply {
         return proto::HelperReply{JamfOperationsHandler::runRecon(c.stopFd), 0};
       }},
  };
  return table;
}

// A command document is a JSON object or array; any other text, JSON scalars included,
// is not one. Throws the parser's error otherwise.
json parseCommandDocument(const std::string& text) {
  json value = json::parse(text);
  if (!value.is_object() && !value.is_array())
    throw std::invalid_argument("the text is a single JSON value, not an object or array");
  return value;
}

// The request text as a command document: an object, not nested too deeply, without a NUL;
// nothing (after the refusal's log line) otherwise.
std::optional<json> readCommandDocument(const std::string& text) {
  // A tool would see only the text before a NUL, which is not what was sent.
  if (text.find('\0') != std::string::npos) {
    LV_LOG_ERROR("A request holding a NUL character; nothing run.");
    return std::nullopt;
  }
  if (!proto::jsonDepthWithin(text, proto::kMaxJsonDepth)) {
    LV_LOG_ERROR("A command document nested deeper than {} levels; nothing run.", proto::kMaxJsonDepth);
    return std::nullopt;
  }
  LV_LOG_DEBUG("command :{}", text);
  json document;
  try {
    document = parseCommandDocument(text);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Command Error : {}", e.what());
    // Root runs no command line a client wrote, however well the client checked out.
    LV_LOG_ERROR("Refused a request that is not a named operation; nothing run.");
    return std::nullopt;
  }
  if (!document.is_object()) {
    LV_LOG_ERROR("Refused a command document that is not an object; nothing run.");
    return std::nullopt;
  }
  return document;
}

// The operation a command document names, its parameters in `fields` once they passed its
// checks; nothing (after the refusal's log line) otherwise.
const Command* checkCommand(const json& document, Fields& fields) {
  auto command = document.find("command");
  if (command == document.end() || !command->is_string()) {
    LV_LOG_ERROR("Command document without a \"command\" string; no reply.");
    return nullptr;
  }
  const auto& name = command->get_ref<const std::string&>();
  for (const auto& entry : commandTable()) {
    if (name != entry.name) continue;
    fields.clear();
    for (const char* field : entry.fields) {
      auto value = document.find(field);
      if (value == document.end() || !value->is_string()) {
        LV_LOG_ERROR("Command {} lacks the string field {}; nothing run.", name, field);
        return nullptr;
      }
      fields.push_back(value->get<std::string>());
      // A tool would see only the text before the NUL, which is not what was sent.
      if (fields.back().find('\0') != std::string::npos) {
        LV_LOG_ERROR("Command {} holds a NUL character in {}; nothing run.", name, field);
        return nullptr;
      }
    }
    if (auto refusal = entry.refusal(fields)) {
      LV_LOG_ERROR("Refused command {}: {}; nothing run.", name, *refusal);
      return nullptr;
    }
    return &entry;
  }
  LV_LOG_ERROR("Refused unknown command {}; nothing run.", name);
  return nullptr;
}

// How long a stopping helper waits for connections that are still busy.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

}  // namespace

void HelperConnection::close() {
  closed_ = true;
  socket_.shutdown(SHUT_RDWR);
}

HelperService::HelperService(std::shared_ptr<CodeVerifier> verifier, HelperPolicy policy,
                             std::unique_ptr<DownloadCommands> downloads)
    : verifier_(std::move(verifier)),
      policy_(std::move(policy)),
      goAhead_(proto::encodeGoAhead(policy_.root.string()).value_or("")),
      downloads_(downloads ? std::move(downloads) : std::make_unique<DownloadCommands>()) {}

bool HelperService::run(int listeningSocket) {
  // What a killed predecessor left unfinished ends before anything new is taken.
  downloads_->endPredecessorsJobs();
  PeerSocket::passSenderCredentials(listeningSocket);
  while (!stopping_) {
    pollfd fds[2] = {{listeningSocket, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LV_LOG_ERROR("Waiting for connections failed: {}", std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    proto::FileDescriptor socket(::accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) continue;  // the peer gave up, or no descriptor is left for now
    admit(std::move(socket));
  }
  // Every wait of a connection also watches the wake descriptor, so they all end now;
  // only a handler that is still running can hold one back.
  std::unique_lock lock(mutex_);
  const bool idle = idle_.wait_for(lock, kStopGrace, [this] { return connections_.empty(); });
  const auto busy = connections_.size();
  lock.unlock();
  downloads_->stop();
  if (idle) return true;
  LV_LOG_ERROR("{} connection(s) still busy; the helper stops without them.", busy);
  return false;
}

// The peer is checked before anything it sent is read; one that fails holds no slot.
void HelperService::admit(proto::FileDescriptor socket) {
  LV_LOG_INFO("Configuring message event handler for helper.");
  // The sender is named by the kernel when it connects, never by what it sends.
  auto peer = PeerIdentity::fromSocket(socket.get());
  if (!peer) return;
  if (verifySender(*peer) != Verdict::Pass) return;
  // Set on the listener already; set again in case the kernel does not pass it on.
  PeerSocket::passSenderCredentials(socket.get());
  PeerSocket channel(std::move(socket), wake_.fd());
  // Bytes already waiting were written before the check above, perhaps by a program
  // that became an allowed client only afterwards (exec).
  if (channel.hasWaitingBytes()) {
    LV_LOG_ERROR("Sender (pid {}) wrote before its go-ahead; connection closed.", peer->pid());
    return;
  }
  std::lock_guard lock(mutex_);
  if (connections_.size() >= policy_.limits.connections) {
    LV_LOG_ERROR("Too many connections to the helper; refusing one.");
    return;
  }
  auto& count = perUser_[peer->uid()];
  if (count >= policy_.limits.connectionsPerUser) {
    LV_LOG_ERROR("User {} already holds {} connections to the helper; refusing one.", peer->uid(), count);
    return;
  }
  if (channel.sendFrame(goAhead_, policy_.limits.reply) != PeerSocket::Send::Sent) return;
  ++count;
  // The connection takes the socket over from the channel used for the go-ahead.
  auto connection = std::make_shared<HelperConnection>(std::move(channel), std::move(*peer));
  connections_.emplace(nextId_++, connection);
  std::thread([this, connection] { serveConnection(connection); }).detach();
}

void HelperService::stop() {
  stopping_ = true;
  wake_.signal();
}

bool HelperService::acceptRoot(HelperConnection& connection) {
  std::string payload;
  FrameSender sender;
  const auto received = connection.socket().receiveFrame(proto::kMaxRootFrame, policy_.limits.idle, payload, sender);
  if (received == PeerSocket::Receive::Idle) {
    LV_LOG_INFO("Connection of process {} idle for {} ms; closed.", connection.peer().pid(),
                policy_.limits.idle.count());
    return false;
  }
  if (received != PeerSocket::Receive::Frame) return false;
  const pid_t pid = connection.peer().pid();
  if (!connection.peer().sent(sender)) {
    LV_LOG_ERROR("A frame from process {} arrived on the connection of process {}; connection closed.", sender.pid,
                 pid);
    return false;
  }
  const auto stated = proto::decodeRootFrame(payload);
  if (!stated) {
    LV_LOG_ERROR("Sender (pid {}) did not state its root first; connection closed.", pid);
    return false;
  }
  const auto own = Paths::comparableRoot(policy_.root);
  // What the process was started with decides: a genuine client states the root it was
  // given, and one started for another machine's root names that root there.
  const auto code = verifier_->codeForPeer(connection.peer());
  if (!code) return false;
  const auto named = rootNamedByProcess(code->processDirectory.get());
  for (const auto& root : {std::optional<std::filesystem::path>(*stated), named}) {
    if (!root || Paths::comparableRoot(*root) == own) continue;
    LV_LOG_ERROR("Sender (pid {}) works for the root {}, not for this helper's root {}; connection closed.", pid,
                 root->string(), own.string());
    return false;
  }
  return true;
}

void HelperService::serveConnection(std::shared_ptr<HelperConnection> connection) {
  for (bool first = true;; first = false) {
    if (first && !acceptRoot(*connection)) break;
    HelperEvent event;
    std::string payload;
    FrameSender sender;
    switch (connection->socket().receiveFrame(proto::kMaxRequestFrame, policy_.limits.idle, payload, sender)) {
      case PeerSocket::Receive::Frame:
        event.sender = sender;
        if (auto request = proto::decodeRequest(payload)) event.request = std::move(request->request);
        break;
      case PeerSocket::Receive::Closed:
        event.kind = HelperEvent::Kind::ConnectionInvalid;
        break;
      case PeerSocket::Receive::Stopping:
        event.kind = HelperEvent::Kind::TerminationImminent;
        break;
      case PeerSocket::Receive::Idle:
        LV_LOG_INFO("Connection of process {} idle for {} ms; closed.", connection->peer().pid(),
                    policy_.limits.idle.count());
        event.kind = HelperEvent::Kind::OtherError;
        break;
      case PeerSocket::Receive::TooLarge:
        LV_LOG_ERROR("A request of more than {} bytes arrived; closing its connection.",
                     proto::kMaxRequestFrame);
        event.kind = HelperEvent::Kind::OtherError;
        break;
      case PeerSocket::Receive::MixedSenders:
      case PeerSocket::Receive::NoSender:
        LV_LOG_ERROR("A frame on the connection of process {} came from another process; "
                     "connection closed.", connection->peer().pid());
        connection->close();
        event.kind = HelperEvent::Kind::OtherError;
        break;
      case PeerSocket::Receive::Broken:
        event.kind = HelperEvent::Kind::OtherError;
        break;
    }
    try {
      if (!connection->closed()) handleMessage(event, *connection);
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught in handleMessage. Reason: {} Trace: {}", e.what(), stackTrace());
      connection->close();
    }
    if (event.kind != HelperEvent::Kind::Request || connection->closed()) break;
  }
  connection->close();
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second == connection) {
      connections_.erase(it);
      if (auto user = perUser_.find(connection->peer().uid()); user != perUser_.end() && --user->second == 0)
        perUser_.erase(user);
      break;
    }
  }
  idle_.notify_all();
}

HelperService::Verdict HelperService::verifySender(const PeerIdentity& peer) {
  auto code = verifier_->codeForPeer(peer);
  // No code object: the process has gone. Nothing to say about it.
  if (!code) return Verdict::Gone;
  if (!verifier_->satisfiesRequirement(*code)) {
    LV_LOG_ERROR("Sender (pid {}) does not satisfy the client requirement; event dropped.",
                 code->pid);
    return Verdict::Refused;
  }
  // Computed once and used for every check below.
  auto signing = verifier_->signingInformation(*code);
  // A process that is exiting reads as "no such process" before its pidfd says so.
  if (auto* status = std::get_if<int>(&signing); status && (*status == ESRCH || !peer.alive()))
    return Verdict::Gone;
  if (auto* info = std::get_if<SigningInformation>(&signing)) {
    // The signing information, for diagnosis only: every message has it.
    LV_LOG_DEBUG("Signing information: {}", [&] {
      json diagnostic = {{"executable", info->executablePath}, {"entitlements", info->entitlements}};
      if (info->flags) diagnostic["flags"] = *info->flags;
      return diagnostic.dump();
    }());
    if (info->flags && *info->flags != kRuntimeFlag) {
      LV_LOG_ERROR("Ad-hoc signature detected, kill the app");
      return Verdict::Refused;
    }
  }
  if (auto* info = std::get_if<SigningInformation>(&signing); info && !info->foreignVariable.empty())
    LV_LOG_ERROR("Sender (pid {}) was started with {} in its environment, which a client of root may not "
                 "carry. Event dropped.", code->pid, info->foreignVariable);
  if (!checkEntitlements(signing)) return Verdict::Refused;
  const auto& info = std::get<SigningInformation>(signing);
  if (policy_.refuseSettingOverrides && !info.settingOverride.empty()) {
    LV_LOG_ERROR("Sender (pid {}) was started with the setting {} in its environment; on this "
                 "system settings come from the settings file only. Event dropped.",
                 code->pid, info.settingOverride);
    return Verdict::Refused;
  }
  return Verdict::Pass;
}

// Every refusal below ends the connection without a frame: the sender gets nothing for
// its request, and its synchronous call ends instead of waiting for ever.
void HelperService::handleMessage(const HelperEvent& event, HelperConnection& connection) {
  LV_LOG_DEBUG("Received event in helper.");

  if (event.kind == HelperEvent::Kind::Request &&
      (!event.sender || !connection.peer().sent(*event.sender))) {
    LV_LOG_ERROR("A frame from process {} arrived on the connection of process {}; connection closed.",
                 event.sender ? event.sender->pid : 0, connection.peer().pid());
    connection.close();
    return;
  }
  switch (verifySender(connection.peer())) {
    case Verdict::Pass:
      break;
    case Verdict::Gone:
      LV_LOG_DEBUG("The sender's process is gone; event dropped.");
      connection.close();
      return;
    case Verdict::Refused:
      connection.close();
      return;
  }

  switch (event.kind) {
    case HelperEvent::Kind::ConnectionInvalid:
      LV_LOG_ERROR("Received Error XPC_ERROR_CONNECTION_INVALID");
      return;
    case HelperEvent::Kind::TerminationImminent:
      LV_LOG_ERROR("Received Error XPC_ERROR_TERMINATION_IMMINENT");
      return;
    case HelperEvent::Kind::OtherError:
      connection.close();
      return;
    case HelperEvent::Kind::Request:
      break;
  }

  if (!event.request) {
    LV_LOG_ERROR("Request dictionary without a \"request\" string; nothing run.");
    sendNoReply(connection);
    return;
  }
  const auto document = readCommandDocument(*event.request);
  if (!document) {
    sendNoReply(connection);
    return;
  }
  auto reply = dispatchCommand(*document, connection.peer().uid());
  if (reply) {
    sendReply(connection, *reply);
  } else {
    sendNoReply(connection);
  }
}

std::optional<proto::HelperReply> HelperService::dispatchCommand(const json& document, uid_t sender) {
  Fields fields;
  const Command* command = checkCommand(document, fields);
  if (command == nullptr) return std::nullopt;
  return command->run(OperationContext{*downloads_, sender, wake_.fd()}, fields);
}

std::optional<HelperService::CheckedOperation> HelperService::checkRequest(const std::string& text) {
  const auto document = readCommandDocument(text);
  if (!document) return std::nullopt;
  Fields fields;
  const Command* command = checkCommand(*document, fields);
  if (command == nullptr) return std::nullopt;
  return CheckedOperation{command->name, std::move(fields)};
}

bool HelperService::checkEntitlements(const SigningResult& signing) {
  if (auto* status = std::get_if<int>(&signing)) {
    LV_LOG_ERROR("Error obtaining signing information: {}", *status);
    return false;
  }
  const auto& entitlements = std::get<SigningInformation>(signing).entitlements;
  static const std::pair<const char*, const char*> kRefusals[] = {
      {kGetTaskAllow, "get-task-allow is true, kill the app"},
      {kDisableLibraryValidation,
       "com.apple.security.disable-library-validation is true, kill the app"},
      {kAllowDyldEnvironment,
       "com.apple.security.cs.allow-dyld-environment-variables is true, kill the app"},
  };
  for (const auto& [entitlement, message] : kRefusals) {
    auto it = entitlements.find(entitlement);
    if (it != entitlements.end() && it->second) {
      LV_LOG_ERROR("{}", message);
      return false;
    }
  }
  return true;
}

void HelperService::sendReply(HelperConnection& connection, const proto::HelperReply& reply) {
  auto payload = proto::encodeReply(reply);
  if (!payload || payload->size() > proto::kMaxReplyFrame) {
    LV_LOG_ERROR("The reply cannot be sent ({} bytes of text); answering with no reply.",
                 reply.reply.size());
    sendNoReply(connection);
    return;
  }
  sendFrame(connection, *payload);
}

void HelperService::sendNoReply(HelperConnection& connection) { sendFrame(connection, {}); }

void HelperService::sendFrame(HelperConnection& connection, std::string_view payload) {
  switch (connection.socket().sendFrame(payload, policy_.limits.reply)) {
    case PeerSocket::Send::Sent:
      return;
    case PeerSocket::Send::Gone:
      LV_LOG_ERROR("The sender went away before its answer could be sent.");
      break;
    case PeerSocket::Send::TimedOut:
      LV_LOG_ERROR("The sender did not take its answer within {} ms; connection closed.",
                   policy_.limits.reply.count());
      break;
    case PeerSocket::Send::Stopping:
      break;
  }
  connection.close();
}

}  // namespace lv::helper
