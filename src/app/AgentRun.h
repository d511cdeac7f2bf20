#pragma once
#include <functional>
#include <memory>
#include <string>

#include "agent/AppDelegate.h"
#include "platform/TerminationSignals.h"  // blockTerminationSignals, first thing in main
#include "platform/UrlEventSource.h"

namespace lv {

// One run of the agent with a front end: builds the delegate, starts it, feeds it the
// URLs and runs the main loop until it is stopped. Returns the process exit status.
struct AgentRunRequest {
  AgentEnvironment environment;  // without main queue, front end and exits
  UrlEventSource* urls = nullptr;
  std::string initialUrl;        // a URL given at launch
  int argc = 0;
  char** argv = nullptr;
};

int runHeadlessAgent(AgentRunRequest request);
// False in `available` when this build or this session has no desktop to show it on.
bool desktopAvailable();
int runDesktopAgent(AgentRunRequest request);

// Drives the delegate once its front end and main loop exist; shared by both front ends.
// `run` runs the main loop; `quit` stops it from any thread.
int driveAgent(AppDelegate& app, MainQueue& mainQueue, AgentRunRequest& request,
               const std::function<void()>& run, const std::function<void()>& quit, int& exitStatus);

}  // namespace lv
