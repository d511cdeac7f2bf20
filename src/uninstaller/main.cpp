// LumivaneUninstall: removes Lumivane from this machine with the script its bundle
// ships. One composition root for both front ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include "core/config/Settings.h"
#include "core/log/Log.h"
#include "platform/Paths.h"
#include "core/helper/PrivilegedTaskRunner.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/ExpectedDigest.h"
#include "uninstaller/headless/HeadlessUninstallView.h"
#include "uninstaller/qt/DesktopUninstaller.h"

namespace {

namespace fs = std::filesystem;

// LumivaneUninstall.app/Contents/MacOS/LumivaneUninstall -> LumivaneUninstall.app
fs::path ownBundle() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
}

// The system console: standard error and the system log.
void createConsoleLogger() {
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto systemLog = std::make_shared<spdlog::sinks::syslog_sink_mt>(lv::uninstaller::AppDelegate::kBundleIdentifier,
                                                                    LOG_PID, LOG_USER, true);
  auto logger = std::make_shared<spdlog::logger>("lumivane", spdlog::sinks_init_list{console, systemLog});
  logger->set_level(spdlog::level::info);
  lv::log::setLogger(logger);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"LumivaneUninstall: removes Lumivane and all its components"};
  bool headless = false;
  bool removeUserLogs = false;
  std::string root;
  cli.add_flag("--headless", headless, "print the window as JSON lines and take actions on standard input");
  cli.add_option("--root", root, "resolve every system path under this folder");
  cli.add_flag("--remove-user-logs", removeUserLogs, "also remove the users' Lumivane logs");
  CLI11_PARSE(cli, argc, argv);
  // Installed, the uninstaller removes the installation it lies in, with that root's
  // settings; --root and LUMIVANE_ROOT count only for a copy outside an installation.
  std::error_code ec;
  lv::chooseSettingsSource(lv::Paths::rootOfInstalledProgram(fs::read_symlink("/proc/self/exe", ec), root));
  createConsoleLogger();

  lv::uninstaller::UninstallerEnvironment env;
  env.bundlePath = ownBundle();
  env.expectedScriptDigest = lv::uninstaller::kExpectedScriptDigest;
  env.paths = lv::Paths::fromEnvironment();
  env.runner = std::make_shared<lv::PkexecTaskRunner>();
  env.clock = lv::systemClock();
  env.removeUserLogs = removeUserLogs;
  if (!headless && lv::uninstaller::desktopAvailable())
    return lv::uninstaller::runDesktopUninstaller(std::move(env), argc, argv);
  return lv::uninstaller::runHeadlessUninstaller(std::move(env), STDIN_FILENO, std::cout);
}
