/*
 * Stands in for the privileged helper: every request is recorded, a few commands are answered here
 * (job state, download, creating the admin configuration, writing an admin property) and any other
 * gets no reply. setReachable(false) makes both entry points report an unreachable helper. The
 * request list, job state and reachability share one mutex because requests can arrive from
 * background threads while the test reads them.
 */
#include "support/ShellHelperChannel.h"

#include <nlohmann/json.hpp>

#include "core/helper/RootOperations.h"
#include "helper/AdminPropertyWriter.h"
#include "platform/PropertyList.h"

namespace lv::test {
namespace {

using nlohmann::json;

std::optional<std::string> commandOf(const std::string& request) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so yields
  // nullopt.
  const auto document = json::parse(request, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find("command");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json defaultAdminConfig() {
  return {
      {"behavior",
       {{"disable-pre-deploy", 0}, {"disable-update-checks", 0}, {"ignore-wvd", 0}, {"show-initialization-splash", 1}}},
      {"environment", {{"BaseUrl", ""}, {"CentralApi", LV_CENTRAL_API_URL}, {"institution-id", ""}}},
      {"flags", {{"svoros", 0}, {"svoruo", 0}, {"use-new-os-arch-options", 0}}},
  };
}

}  // namespace

ShellHelperChannel::ShellHelperChannel(std::filesystem::path adminFile, AdminConfig adminConfig)
    : adminFile_(std::move(adminFile)), adminConfig_(adminConfig) {}

// The request is recorded before the reachability check, so it is listed even when unreachable.
std::optional<std::string> ShellHelperChannel::sendSudoCommand(const std::string& request, std::int64_t& retval) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!reachable_) {
      retval = 0;
      return std::nullopt;
    }
  }
  // Every path below that sets no value of its own leaves retval at 0.
  retval = 0;  // as the real client reads a missing reply
  const auto command = commandOf(request);
  if (command == root_operations::kJobState) {
    std::lock_guard lock(mutex_);
    // State and byte count are read under one lock, so they come from the same setJobState call.
    retval = jobBytes_;
    return jobState_;
  }
  if (command == root_operations::kTpcDownload) return std::string();  // taken: the job reports into its file
  // With RecordOnly this case falls through to no reply.
  if (command == root_operations::kCreateAdminConfig && adminConfig_ == AdminConfig::CreateDefaults) {
    retval = createAdminConfig();
    return std::string();
  }
  if (command == root_operations::kWriteAdminProperty) {
    // Parsing succeeded once already in commandOf, so this parse does not throw; missing fields
    // read as empty strings.
    const auto document = json::parse(request);
    const auto text = [&](const char* key) { return document.value(key, std::string()); };
    // A refused property gets no reply at all.
    if (helper::AdminPropertyWriter::refusal(text("section"), text("key"), text("value"))) return std::nullopt;
    retval = helper::AdminPropertyWriter::write(adminFile_, text("section"), text("key"), text("value"));
    return std::string();
  }
  return std::nullopt;
}

HelperChannel::Delivery ShellHelperChannel::deliver(const std::string& request) {
  {
    std::lock_guard lock(mutex_);
    // Unreachable requests are recorded here and answered directly; otherwise the base class
    // handles delivery.
    if (!reachable_) {
      requests_.push_back(request);
      return {Delivery::Kind::Unreachable, std::nullopt, 0};
    }
  }
  return HelperChannel::deliver(request);
}

void ShellHelperChannel::setJobState(std::string state, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  jobState_ = std::move(state);
  jobBytes_ = bytes;
}

void ShellHelperChannel::setReachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

std::int64_t ShellHelperChannel::createAdminConfig() {
  std::error_code ec;
  json contents = json::object();
  // An existing file that cannot be read as a dictionary gives 0 without writing anything.
  if (std::filesystem::exists(adminFile_, ec)) {
    auto existing = plist::readFile(adminFile_);
    if (!existing || !existing->is_object()) return 0;
    contents = std::move(*existing);
  }
  // Adds what is missing, never changes what is there.
  const json defaults = defaultAdminConfig();
  // Existing {"behavior":{"ignore-wvd":1}} keeps its 1 and gains the other three behavior keys; a
  // section that is not an object is left as it is.
  for (const auto& [section, properties] : defaults.items()) {
    if (!contents.contains(section)) contents[section] = json::object();
    auto& target = contents[section];
    if (!target.is_object()) continue;
    for (const auto& [key, value] : properties.items()) {
      if (!target.contains(key)) target[key] = value;
    }
  }
  // Errors are kept in ec instead of thrown; a failed write is then reported as 0.
  std::filesystem::create_directories(adminFile_.parent_path(), ec);
  return plist::writeFileAtomically(adminFile_, contents) ? 1 : 0;
}

std::vector<std::string> ShellHelperChannel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ShellHelperChannel::commandCount(const std::string& command) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& r : requests_) {
    // Requests that do not parse to a command are never counted.
    if (commandOf(r) == command) ++count;
  }
  return count;
}

}  // namespace lv::test
