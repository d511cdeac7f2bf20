// Download and installation of a large disk image by the real helper ("external_download",
// served by hubsim over loopback), against `curl -o` of the same image plus a recursive copy
// of the same content, measured in the same run, the two taking turns to go first. Reports the
// ratio of the medians (the limit) and of the minimums, each side's two halves (download, then
// installation or copy), and the helper's peak RSS growth (it streams: the body never sits in
// memory). Each round also runs the helper once with the image's body cut off at half its
// length: the download is taken up where it stopped, so that run costs little more than an
// uncut one (a restart from zero would cost half of the download again).
//
//   install_bench --build DIR [--size-mib 256] [--rounds 5]
//
// The helper's time runs from the command to "installCompleted" minus the 2.1 s the flow
// waits by design (0.1 s before deleting the download, 2.0 s before "installCompleted");
// the figure with those waits is printed beside it.
// Exit status 1 when the ratio exceeds 1.3, the cut run takes more than 1.1 times the uncut
// one (medians), or the RSS growth reaches 32 MiB. With
// LV_BENCH_HELPER_LOG=FILE the helper's log is kept there (its timestamps show each step).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFixedWaitSeconds = 2.1;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const fs::path& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool run(const std::string& tool, const std::vector<std::string>& args) {
  lv::PosixProcessRunner runner;
  auto result = runner.run(tool, args);
  if (result.exitStatus != 0) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), result.output.c_str());
  return result.exitStatus == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path build;
  long sizeMiB = 256;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--build") build = argv[i + 1];
    if (a == "--size-mib") sizeMiB = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (build.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: %s --build DIR [--size-mib 256] [--rounds 5]\n", argv[0]);
    return 2;
  }
  const passwd* me = ::getpwuid(::geteuid());
  char dir[] = "/tmp/lvinstallbench-XXXXXX";
  if (me == nullptr || ::mkdtemp(dir) == nullptr) return 1;
  const fs::path root = dir;
  const std::string user = me->pw_name;

  // The content: one bundle holding a file of the asked size.
  const fs::path volume = root / "volume";
  fs::create_directories(volume / "Big.app/Contents/MacOS");
  lv::plist::writeFileAtomically(volume / "Big.app/Contents/Info.plist",
                                 {{"CFBundleIdentifier", "com.example.big"}, {"CFBundleExecutable", "big"}});
  {
    std::ofstream data(volume / "Big.app/Contents/MacOS/big", std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (long written = 0; written < sizeMiB; ++written) {
      for (auto& word : block) word = random();
      data.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const fs::path stateDir = root / "hubsim";
  fs::create_directories(stateDir / "files");
  const std::string standins = (build / "tools/standins").string();
  // The default (compressed) format: the random content does not shrink, so it is stored, as
  // the system tool stores incompressible chunks.
  if (!run(standins + "/hdiutil", {"create", "-srcfolder", volume.string(), (stateDir / "files/Big.dmg").string()}))
    return 1;

  const pid_t hubsim = spawn({(build / "tools/hubsim/hubsim").string(), "serve", "--state", stateDir.string(),
                              "--port-file", (root / "port").string()}, {}, root / "hubsim.out");
  for (int i = 0; i < 2000 && !fs::exists(root / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string port;
  std::ifstream(root / "port") >> port;
  const std::string url = "http://127.0.0.1:" + port + "/files/Big.dmg";

  const std::string socket = (root / "helper.sock").string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t helper = spawn({(build / "src/helper/com.lv.uk.VaneHelper").string(), "--root", root.string(),
                              "--socket", socket, "--allow-client", self},
                             {"LUMIVANE_CONSOLE_USER=" + user, "LUMIVANE_HDIUTIL_TOOL=" + standins + "/hdiutil",
                              "LUMIVANE_INSTALLER_TOOL=" + standins + "/installer"},
                             root / "helper.out");
  for (int i = 0; i < 2000 && !lv::helper_protocol::connectTo(socket).valid(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long rssBefore = statusKiB(helper, "VmRSS");

  const fs::path statusFolder = root / ("tmp/lumivane-" + user);
  fs::create_directories(statusFolder);
  ::chmod(statusFolder.c_str(), 0700);
  const fs::path statusFile = statusFolder / "lv-status.plist";
  lv::Jobblessamanager manager;
  manager.createConnection(socket, root);

  // The two halves of each side, for the report: where the time goes.
  std::vector<double> helperDownload, helperInstall, curlDownload, copy;
  // The helper's whole time as the user waits for it, the designed waits included.
  std::vector<double> withWaits;
  // One installation through the helper; nothing when it did not complete.
  const std::string hubsimTool = (build / "tools/hubsim/hubsim").string();
  const auto imageSize = fs::file_size(stateDir / "files/Big.dmg");
  auto throughTheHelper = [&](std::optional<int> cutInRound = std::nullopt) -> std::optional<double> {
    if (cutInRound) {
      // A fault set of its own each round, so hubsim cuts one answer again.
      run(hubsimTool, {"fault", "set", "download", "cut-at=" + std::to_string(imageSize / 2),
                       "round=" + std::to_string(*cutInRound), "--state", stateDir.string()});
    }
    lv::plist::writeFileAtomically(statusFile, {{"status", "initiated"}});
    const nlohmann::json command = {{"command", "external_download"}, {"fileUrl", url}, {"appName", "Big"},
                                    {"statusFile", statusFile.string()}};
    std::int64_t retval = 0;
    const auto start = Clock::now();
    manager.sendSudoCommand(command.dump(), retval);
    std::string status;
    std::optional<Clock::time_point> downloaded;
    // A refused request (the bench's own environment, say) leaves the status as it is.
    const auto deadline = start + std::chrono::minutes(10);
    while (status != "installCompleted" && status != "installFailed" && status != "downloadFailed") {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "no final status within 10 minutes; see %s\n", (root / "helper.out").c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      status = lv::plist::readFile(statusFile).value_or(nlohmann::json::object()).value("status", "");
      if (status == "downloadCompleted" && !downloaded) downloaded = Clock::now();
    }
    const auto end = Clock::now();
    const double elapsed = seconds(end - start) - kFixedWaitSeconds;
    if (cutInRound) run(hubsimTool, {"fault", "clear", "--state", stateDir.string()});
    if (!cutInRound) withWaits.push_back(seconds(end - start));
    if (downloaded && !cutInRound) {
      helperDownload.push_back(seconds(*downloaded - start));
      helperInstall.push_back(seconds(end - *downloaded) - kFixedWaitSeconds);
    }
    std::error_code ec;
    const auto installed = fs::file_size(root / "Applications/Big.app/Contents/MacOS/big", ec);
    fs::remove_all(root / "Applications/Big.app");
    if (status == "installCompleted" && !ec && installed == static_cast<std::uintmax_t>(sizeMiB) << 20) return elapsed;
    std::fprintf(stderr, "the helper ended with %s, %s installed\n", status.c_str(),
                 ec ? "nothing" : (std::to_string(installed) + " bytes").c_str());
    return std::nullopt;
  };
  auto byHand = [&] {
    const auto start = Clock::now();
    run("/usr/bin/curl", {"-s", "-o", (root / "curl.dmg").string(), url});
    const auto fetched = Clock::now();
    run("/bin/cp", {"-R", (volume / "Big.app").string(), (root / "copy.app").string()});
    const double elapsed = seconds(Clock::now() - start);
    curlDownload.push_back(seconds(fetched - start));
    copy.push_back(seconds(Clock::now() - fetched));
    fs::remove(root / "curl.dmg");
    fs::remove_all(root / "copy.app");
    return elapsed;
  };
  std::vector<double> ours, baseline, cut;
  for (int round = 0; round < rounds; ++round) {
    // Each side goes first in every other round: neither always finds the memory and the
    // disk as the other left them.
    if (round % 2 == 1) baseline.push_back(byHand());
    const auto helperTime = throughTheHelper();
    if (!helperTime) break;
    ours.push_back(*helperTime);
    const auto cutTime = throughTheHelper(round);
    if (!cutTime) break;
    cut.push_back(*cutTime);
    if (round % 2 == 0) baseline.push_back(byHand());
  }
  const long peak = statusKiB(helper, "VmHWM");

  ::kill(helper, SIGTERM);
  ::waitpid(helper, nullptr, 0);
  ::kill(hubsim, SIGTERM);
  ::waitpid(hubsim, nullptr, 0);
  if (const char* keep = std::getenv("LV_BENCH_HELPER_LOG")) fs::copy_file(root / "helper.out", keep, fs::copy_options::overwrite_existing);
  fs::remove_all(root);
  if (ours.empty() || cut.empty()) return 1;

  const double ratio = median(ours) / median(baseline);
  const double cutRatio = median(cut) / median(ours);
  const double growthMiB = static_cast<double>(peak - rssBefore) / 1024.0;
  std::printf("image %ld MiB, %d rounds\n", sizeMiB, static_cast<int>(ours.size()));
  std::printf("helper download+install: %.3f s median, %.3f s min (fixed waits of %.1f s taken out)\n", median(ours),
              minimum(ours), kFixedWaitSeconds);
  if (!helperDownload.empty())
    std::printf("  download %.3f s + install %.3f s (medians)\n", median(helperDownload), median(helperInstall));
  std::printf("curl -o + cp -R:         %.3f s median, %.3f s min\n", median(baseline), minimum(baseline));
  std::printf("  download %.3f s + copy %.3f s (medians)\n", median(curlDownload), median(copy));
  std::printf("ratio:                   %.2f of the medians (limit 1.30), %.2f of the minimums\n", ratio,
              minimum(ours) / minimum(baseline));
  std::printf("helper, body cut at 50%%: %.3f s median, %.3f s min\n", median(cut), minimum(cut));
  std::printf("cut / uncut:             %.2f of the medians (limit 1.10), %.2f of the minimums\n", cutRatio,
              minimum(cut) / minimum(ours));
  std::printf("with the designed waits: %.3f s median, %.3f s min; ratio %.2f of the medians\n", median(withWaits),
              minimum(withWaits), median(withWaits) / median(baseline));
  if (std::ifstream load("/proc/loadavg"); load) {
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    std::printf("load average at the end: %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
  }
  std::printf("helper peak RSS growth:  %.1f MiB (limit 32)\n", growthMiB);
  return ratio <= 1.3 && cutRatio <= 1.1 && growthMiB < 32 ? 0 : 1;
}
