#include "helper/HelperService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/StackTrace.h"
#include "helper/BaseUrlHelper.h"
#include "helper/ConfigHelper.h"
#include "helper/DownloadCommands.h"
#include "helper/JamfOperationsHandler.h"
#include "helper/PublicKeyHelper.h"
#include "helper/ShellCommand.h"

namespace lv::helper {
namespace {

namespace proto = helper_protocol;
using nlohmann::json;

// Enough for the agent's threads; a flood of idle connections cannot exhaust the helper.
constexpr std::size_t kMaxConnections = 64;

struct Command {
  const char* name;
  std::vector<const char*> fields;  // required, every one a string
  // The handler gets the fields in the order listed; nothing means "no reply".
  std::function<std::optional<proto::HelperReply>(const std::vector<std::string>&)> run;
};

std::vector<Command> commandTable(DownloadCommands& downloads) {
  return {
      {"create_admin_config", {}, [](const auto&) {
         return proto::HelperReply{"", ConfigHelper::createAdminConfig()};
       }},
      {"base_url", {"institution-id"}, [](const auto& f) {
         return proto::HelperReply{BaseUrlHelper::fetchBaseUrl(f[0]).value_or(""), 0};
       }},
      {"public_key", {"institution-id", "kid"}, [](const auto& f) {
         return proto::HelperReply{PublicKeyHelper::fetchPublicKey(f[0], f[1]), 0};
       }},
      // Downloads and installations run on the worker; the reply goes out at once.
      {"tpc_download", {"fileUrl", "bundleId", "statusFile"}, [&downloads](const auto& f) {
         return downloads.tpcDownload(f[0], f[1], f[2]);
       }},
      {"external_download", {"fileUrl", "appName", "statusFile"},
       [&downloads](const auto& f) -> std::optional<proto::HelperReply> {
         downloads.externalDownload(f[0], f[1], f[2]);
         return std::nullopt;
       }},
      {"install_licensed_dmg", {"statusFile", "appName"},
       [&downloads](const auto& f) -> std::optional<proto::HelperReply> {
         downloads.installLicensedDmg(f[0], f[1]);
         return std::nullopt;
       }},
      {"jamf_policy", {"policyID", "userName"}, [](const auto& f) {
         return proto::HelperReply{JamfOperationsHandler::runPolicy(f[0], f[1]), 0};
       }},
      {"jamf_recon", {}, [](const auto&) {
         return proto::HelperReply{JamfOperationsHandler::runRecon(), 0};
       }},
  };
}

// A command document is a JSON object or array; any other text, JSON scalars included
// ("true" is the shell's true), is a command line. Throws the parser's error otherwise.
json parseCommandDocument(const std::string& text) {
  json value = json::parse(text);
  if (!value.is_object() && !value.is_array())
    throw std::invalid_argument("the text is a single JSON value, not an object or array");
  return value;
}

}  // namespace

void HelperConnection::close() {
  closed_ = true;
  ::shutdown(socket_.get(), SHUT_RDWR);
}

void HelperConnection::terminate() {
  terminating_ = true;
  ::shutdown(socket_.get(), SHUT_RD);
}

HelperService::HelperService(std::shared_ptr<CodeVerifier> verifier, std::unique_ptr<DownloadCommands> downloads)
    : verifier_(std::move(verifier)),
      downloads_(downloads ? std::move(downloads) : std::make_unique<DownloadCommands>()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void HelperService::run(int listeningSocket) {
  while (!stopping_) {
    pollfd fds[2] = {{listeningSocket, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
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

    LV_LOG_INFO("Configuring message event handler for helper.");
    // The sender is named by the kernel when it connects, never by what it sends.
    auto peer = PeerIdentity::fromSocket(socket.get());
    auto connection = std::make_shared<HelperConnection>(std::move(socket), std::move(peer));
    std::lock_guard lock(mutex_);
    if (connections_.size() >= kMaxConnections) {
      LV_LOG_ERROR("Too many connections to the helper; refusing one.");
      continue;
    }
    connections_.emplace(nextId_++, connection);
    std::thread([this, connection] { serveConnection(connection); }).detach();
  }
  std::unique_lock lock(mutex_);
  for (auto& [id, connection] : connections_) connection->terminate();
  idle_.wait(lock, [this] { return connections_.empty(); });
  lock.unlock();
  downloads_->stop();
}

void HelperService::stop() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void HelperService::serveConnection(std::shared_ptr<HelperConnection> connection) {
  for (;;) {
    HelperEvent event;
    std::string payload;
    switch (proto::readFrame(connection->socket(), proto::kMaxRequestFrame, payload)) {
      case proto::ReadStatus::Frame:
        if (auto request = proto::decodeRequest(payload)) event.request = std::move(request->request);
        break;
      case proto::ReadStatus::Closed:
        event.kind = connection->terminating() ? HelperEvent::Kind::TerminationImminent
                                               : HelperEvent::Kind::ConnectionInvalid;
        break;
      case proto::ReadStatus::TooLarge:
        LV_LOG_ERROR("A request of more than {} bytes arrived; closing its connection.",
                     proto::kMaxRequestFrame);
        event.kind = HelperEvent::Kind::OtherError;
        break;
      case proto::ReadStatus::Broken:
        event.kind = HelperEvent::Kind::OtherError;
        break;
    }
    try {
      handleMessage(event, *connection);
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught in handleMessage. Reason: {} Trace: {}", e.what(), stackTrace());
      connection->close();
    }
    if (event.kind != HelperEvent::Kind::Request || connection->closed()) break;
  }
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second == connection) {
      connections_.erase(it);
      break;
    }
  }
  idle_.notify_all();
}

// Every refusal below ends the connection without a frame: the sender gets nothing for
// its request, and its synchronous call ends instead of waiting for ever.
void HelperService::handleMessage(const HelperEvent& event, HelperConnection& connection) {
  LV_LOG_INFO("Received event in helper.");

  std::optional<PeerCode> code;
  if (connection.peer()) code = verifier_->codeForPeer(*connection.peer());
  if (!code) {
    LV_LOG_DEBUG("The sender's process is gone or cannot be read; event dropped.");
    connection.close();
    return;
  }
  if (!verifier_->satisfiesRequirement(*code)) {
    LV_LOG_ERROR("Sender (pid {}) does not satisfy the client requirement; event dropped.",
                 code->pid);
    connection.close();
    return;
  }

  auto signing = verifier_->signingInformation(*code);
  if (auto* info = std::get_if<SigningInformation>(&signing)) {
    json diagnostic = {{"executable", info->executablePath}, {"entitlements", info->entitlements}};
    if (info->flags) diagnostic["flags"] = *info->flags;
    std::cout << diagnostic.dump() << std::endl;
    if (info->flags && *info->flags != kRuntimeFlag) {
      LV_LOG_ERROR("Ad-hoc signature detected, kill the app");
      connection.close();
      return;
    }
  }

  if (!checkEntitlements(*code)) {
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
  const std::string& text = *event.request;
  LV_LOG_INFO("command :{}", text);

  json document;
  try {
    document = parseCommandDocument(text);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Command Error : {}", e.what());
    // Running the line is the job: the sender has passed every check above.
    auto result = runShellCommand(text);
    sendReply(connection, {std::move(result.output), result.status});
    return;
  }
  if (!document.is_object()) {
    sendNoReply(connection);
    return;
  }
  auto reply = dispatchCommand(document);
  if (reply) {
    sendReply(connection, *reply);
  } else {
    sendNoReply(connection);
  }
}

std::optional<proto::HelperReply> HelperService::dispatchCommand(const json& document) {
  auto command = document.find("command");
  if (command == document.end() || !command->is_string()) {
    LV_LOG_ERROR("Command document without a \"command\" string; no reply.");
    return std::nullopt;
  }
  const auto name = command->get<std::string>();
  for (const auto& entry : commandTable(*downloads_)) {
    if (name != entry.name) continue;
    std::vector<std::string> fields;
    for (const char* field : entry.fields) {
      auto value = document.find(field);
      if (value == document.end() || !value->is_string()) {
        LV_LOG_ERROR("Command {} lacks the string field {}; nothing run.", name, field);
        return std::nullopt;
      }
      fields.push_back(value->get<std::string>());
    }
    return entry.run(fields);
  }
  LV_LOG_ERROR("Unknown command {}; no reply.", name);
  return std::nullopt;
}

bool HelperService::checkEntitlements(const PeerCode& code) {
  auto signing = verifier_->signingInformation(code);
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
  if (!proto::writeFrame(connection.socket(), *payload))
    LV_LOG_ERROR("The sender went away before its reply could be sent.");
}

void HelperService::sendNoReply(HelperConnection& connection) {
  if (!proto::writeFrame(connection.socket(), {}))
    LV_LOG_ERROR("The sender went away before the end of its request could be sent.");
}

}  // namespace lv::helper
