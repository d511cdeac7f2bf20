#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Paths.h"
#include "UrlHandOff.h"

namespace lv {

// Where the agent of this root and user listens for URLs: inside the user's private
// folder, else inside one of this uid's own; nothing when neither is usable. Each folder
// found unusable is named in `refusals` ("<folder> <why>").
std::optional<std::filesystem::path> agentUrlSocket(const Paths& paths,
                                                    std::vector<std::string>* refusals = nullptr);

// Delivery of "tessarinehub://" URLs to the one running agent of a user. The first agent
// listens on a per-user socket; a later launch hands its URL over and exits.
class UrlEventSource {
 public:
  using Handler = std::function<void(const std::string& url)>;
  virtual ~UrlEventSource() = default;
  // Starts delivering URLs to the handler (called on the source's own thread).
  virtual void setHandler(Handler handler) = 0;
  virtual void stop() = 0;
};

// Becomes the listening agent for `socketPath`, or nothing when another agent already
// listens there. A stale socket left by a crashed agent is replaced.
std::unique_ptr<UrlEventSource> listenForUrls(const std::filesystem::path& socketPath);

}  // namespace lv
