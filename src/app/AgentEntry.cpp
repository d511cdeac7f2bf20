// The agent program `Lumivane`, loaded and entered by its executable (AgentMain.cpp) once
// the environment is clean. With a URL and an agent already running for the same root and
// user, the URL is handed over and this process ends.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/AgentPlatform.h"
#include "app/AgentRun.h"
#include "core/helper/HelperClient.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "platform/ProcessHardening.h"
#include "platform/UrlEventSource.h"

extern "C" __attribute__((visibility("default"))) int lumivaneAgentMain(int argc, char** argv) {
  lv::hardenClientProcess();
  lv::blockTerminationSignals();
  CLI::App cli{"Lumivane"};
  bool headless = false;
  std::string root;
  std::string url;
  cli.add_flag("--headless", headless, "print the window, menu and icon as JSON lines");
  cli.add_option("--root", root, "resolve every system path under this folder");
  cli.add_option("url", url, "a tessarinehub:// request");
  CLI11_PARSE(cli, argc, argv);
  lv::Paths::setProcessRoot(root);

  auto paths = lv::Paths::fromEnvironment();
  lv::chooseSettingsSource(paths->root());
  std::vector<std::string> refusals;
  const auto folderSocket = lv::agentUrlSocket(*paths, &refusals);
  for (const auto& refusal : refusals) LV_LOG_ERROR("The folder {}; it is not used.", refusal);
  if (!folderSocket) {
    // Requests go only through a folder nobody else controls.
    std::cerr << "Lumivane has no private folder for its request socket; see the log.\n";
    return 1;
  }
  const auto& socket = *folderSocket;
  auto urls = lv::listenForUrls(socket);
  if (!urls) {
    if (url.empty()) {
      std::cerr << "Lumivane is already running.\n";
      return 0;
    }
    if (lv::handOffUrl(socket, url)) return 0;
    std::cerr << "Could not hand the request to the running Lumivane.\n";
    return 1;
  }

  lv::AgentRunRequest request;
  request.environment = lv::defaultAgentEnvironment(paths, lv::systemClock());
  request.environment.helper = &lv::Jobblessamanager::sharedManager();
  request.urls = urls.get();
  request.initialUrl = url;
  request.argc = argc;
  request.argv = argv;
  if (!headless && lv::desktopAvailable()) return lv::runDesktopAgent(std::move(request));
  return lv::runHeadlessAgent(std::move(request));
}
