// The applications walk of the validation answer with 100, 1,000 and 10,000 bundles under
// "/Applications", against a plain readdir walk in this process going over the same tree
// the same way (keeping the bundles' names, entering neither bundles nor "_extras"), and
// against `find` doing the same in a process of its own, in the same run; and the whole
// validation answer (no network) at 1,000 bundles. Prints the ratios and the walk's cost per bundle at each size. All trees
// are made and on disk before the first measurement, and every benchmark warms up first.
// `find` is a process of its own: the ratios the walk is held to leave out what starting
// `find` on an empty folder takes, which on a virtual machine can be most of a small run.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "RatioReporter.h"
#include "agent/validation/LocallyInstalledAppsManager.h"
#include "agent/validation/ValidationService.h"
#include "core/log/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/linux/LinuxMachineFacts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void writeFile(const fs::path& p, const std::string& contents) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
}

// A machine in a temporary folder: the bundles, most at the top, some in folders and in
// "_extras", each with the usual insides a walk must not enter. The bundles' files are
// written plainly: synced one by one, 10,000 bundles took minutes to make.
struct Machine {
  fs::path root;
  explicit Machine(int bundles) {
    std::string tmpl = (fs::temp_directory_path() / "lvbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    for (int i = 0; i < bundles; ++i) {
      std::string folder = "/Applications/";
      if (i % 10 == 1) folder += "Utilities/";
      if (i % 10 == 2) folder += "Suite" + std::to_string(i % 7) + "/";
      if (i % 50 == 3) folder += "Suite/_extras/";
      const fs::path bundle = root / ("." + folder + "App" + std::to_string(i) + ".app");
      writeFile(bundle / "Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleExecutable</key><string>app</string></dict></plist>\n");
      writeFile(bundle / "Contents/MacOS/app", "#!/bin/sh\n");
      writeFile(bundle / "Contents/Resources/en.lproj/Localizable.strings", "\"a\" = \"b\";\n");
      writeFile(bundle / "Contents/Frameworks/Helper.app/Contents/Info.plist", "<plist/>");
    }
    writeFile(root / "sys/class/dmi/id/product_name", "MacBookPro18,3\n");
    writeFile(root / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    writeFile(root / "etc/samba/smb.conf", "[global]\nworkgroup = CAMPUS\n");
    fs::create_directories(root / "System/Library/CoreServices");
    lv::plist::writeFileAtomically(root / "System/Library/CoreServices/SystemVersion.plist",
                                   {{"ProductVersion", "14.2.1"}});
    fs::create_directories(root / "Library/Preferences");
    lv::plist::writeFileAtomically(root / "Library/Preferences/com.lumivane.admin.plist",
                                   {{"flags", {{"svoruo", "1"}}}, {"behavior", json::object()}});
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

constexpr int kSizes[] = {100, 1000, 10000};

std::map<int, std::unique_ptr<Machine>>& machines() {
  static std::map<int, std::unique_ptr<Machine>> made;
  return made;
}

// Every machine is made before anything is measured and its writes are on disk, so that
// no benchmark runs beside the writeback of another's tree; each benchmark then makes one
// untimed pass over its tree first. The walk and `find` meet the same trees the same way.
void makeMachines() {
  for (int bundles : kSizes) machines()[bundles] = std::make_unique<Machine>(bundles);
  fs::create_directories(machines().at(kSizes[0])->root / "Empty");
  const int fd = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

Machine& machine(int bundles) { return *machines().at(bundles); }

// Real facts, but the reverse lookup stays off the network.
class OfflineFacts : public lv::LinuxMachineFacts {
 public:
  using LinuxMachineFacts::LinuxMachineFacts;
  lv::HostNameLookup hostNameFor(const std::string& address) const override { return {true, address}; }
};

// The graphics report is taken once per agent life, before any validation.
class EmptyReport : public lv::ProcessRunner {
 public:
  lv::ProcessResult run(const std::string&, const std::vector<std::string>&, const lv::ProcessOptions&) override {
    return {true, 0, "", ""};
  }
};

class Sink : public lv::ValidationServiceDelegate {
 public:
  std::size_t apps = 0;
  void onGatheredValidationData(const lv::models::JsonValidationResponse& data, const json&) override {
    apps = data.clientActionResponse->responseData.additionalInfo.localApplications.registeredApps->size();
  }
};

void BM_GatherValidationAnswer(benchmark::State& state) {
  auto& m = machine(static_cast<int>(state.range(0)));
  auto paths = std::make_shared<lv::Paths>(m.root, std::make_shared<lv::FixedConsoleUser>("ada"));
  auto facts = std::make_shared<OfflineFacts>(m.root);
  lv::Singleton hardware({paths, nullptr, std::make_shared<EmptyReport>(), facts, nullptr});
  Sink sink;
  lv::ValidationService service(&sink, spdlog::level::info, nullptr, {paths, nullptr, facts, nullptr, &hardware, nullptr});
  const json request = {{"client-action-request", {{"request-data", {{"session-id", "s"}}}}}};
  service.validateSessionForRequest(request);  // warm-up, untimed
  for (auto _ : state) {
    service.validateSessionForRequest(request);
    benchmark::DoNotOptimize(sink.apps);
  }
  // Bundles in "_extras" are not counted.
  state.counters["apps"] = static_cast<double>(sink.apps);
}

void BM_ListInstalledApps(benchmark::State& state) {
  const int bundles = static_cast<int>(state.range(0));
  auto paths = std::make_shared<lv::Paths>(machine(bundles).root, std::make_shared<lv::FixedConsoleUser>("ada"));
  lv::LocallyInstalledAppsManager manager(paths, nullptr);
  std::size_t n = manager.getLocallyInstalledApps().size();  // warm-up, untimed
  for (auto _ : state) {
    n = manager.getLocallyInstalledApps().size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["apps"] = static_cast<double>(n);
  state.counters["per_bundle"] =
      benchmark::Counter(static_cast<double>(bundles), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The least a walk of ours can do: readdir down the tree with the entry types it gives,
// keeping the bundles' names and entering neither bundles nor "_extras".
void readdirWalk(const std::string& folder, std::vector<std::string>& apps) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const std::size_t length = std::strlen(name);
    const bool app = length > 4 && std::strcmp(name + length - 4, ".app") == 0;
    if (app) apps.emplace_back(name, length);
    if (entry->d_type == DT_DIR && !app && std::strcmp(name, "_extras") != 0)
      readdirWalk(folder + "/" + name, apps);
  }
  ::closedir(dir);
}

void BM_ReaddirWalk(benchmark::State& state) {
  const std::string top = (machine(static_cast<int>(state.range(0))).root / "Applications").string();
  std::vector<std::string> apps;
  readdirWalk(top, apps);  // warm-up, untimed
  std::size_t n = apps.size();
  for (auto _ : state) {
    std::vector<std::string> found;
    found.reserve(n);
    readdirWalk(top, found);
    n = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["apps"] = static_cast<double>(n);
}

// `find` as the walk goes over `top`: it lists bundles and does not enter them or "_extras".
void runFind(benchmark::State& state, const fs::path& top) {
  lv::PosixProcessRunner runner;
  const std::vector<std::string> arguments = {top.string(), "(", "-name", "*.app", "-print", "-prune", ")",
                                              "-o", "(", "-name", "_extras", "-prune", ")"};
  runner.run("find", arguments);  // warm-up, untimed
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto result = runner.run("find", arguments);
    lines = static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    benchmark::DoNotOptimize(lines);
  }
  state.counters["apps"] = static_cast<double>(lines);
}

void BM_FindPrune(benchmark::State& state) {
  runFind(state, machine(static_cast<int>(state.range(0))).root / "Applications");
}

// The same `find` over an empty folder: what starting it takes.
void BM_FindStartup(benchmark::State& state) { runFind(state, machine(kSizes[0]).root / "Empty"); }

BENCHMARK(BM_ListInstalledApps)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReaddirWalk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindPrune)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindStartup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GatherValidationAnswer)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The service's info lines would measure the console, not the gathering.
  lv::log::logger()->set_level(spdlog::level::err);
  if (!lv::bench::initialize(argc, argv)) return 1;
  makeMachines();
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"100", "1000", "10000"}) {
    const double walk = reporter.time(std::string("BM_ListInstalledApps/") + n + "/real_time");
    if (walk > 0) std::printf("walk at %s bundles: %.1f ns per bundle\n", n, walk / std::stod(n));
  }
  for (const char* n : {"100", "1000", "10000"}) {
    const std::string walk = std::string("BM_ListInstalledApps/") + n + "/real_time";
    const std::string readdir = std::string("BM_ReaddirWalk/") + n + "/real_time";
    reporter.printRatio(("walk / in-process readdir walk at " + std::string(n) + " bundles").c_str(), {walk.c_str()},
                        {readdir.c_str()}, 1.1);
  }
  // The former baseline, kept as a second line: `find` lists bundles but opens none.
  for (const char* n : {"1000", "10000"}) {
    const std::string walk = std::string("BM_ListInstalledApps/") + n + "/real_time";
    const std::string find = std::string("BM_FindPrune/") + n + "/real_time";
    reporter.printRatio(("walk / find -prune at " + std::string(n) + " bundles, with find's start-up").c_str(),
                        {walk.c_str()}, {find.c_str()}, 0);
    reporter.printRatio(("walk / find -prune at " + std::string(n) + " bundles").c_str(), {walk.c_str()},
                        {find.c_str()}, 0, {"BM_FindStartup/real_time"});
  }
  // Cost per bundle at 10,000 bundles against that at 100 and at 1,000: flat is 1. A small
  // tree has as many folders as a large one, so its bundles cost more each.
  const double at10000 = reporter.time("BM_ListInstalledApps/10000/real_time");
  for (const int smaller : {100, 1000}) {
    const double at = reporter.time("BM_ListInstalledApps/" + std::to_string(smaller) + "/real_time");
    if (at <= 0 || at10000 <= 0) continue;
    const double ratio = (at10000 / 10000) / (at / smaller);
    std::printf("walk per bundle, 10,000 against %d bundles: %.3fx (target: at most 1.20x) %s\n", smaller, ratio,
                ratio <= 1.2 ? "met" : "NOT MET");
  }
  reporter.printRatio("validation answer / find -prune at 1,000 bundles", {"BM_GatherValidationAnswer/1000/real_time"},
                      {"BM_FindPrune/1000/real_time"}, 1.0, {"BM_FindStartup/real_time"});
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  return 0;
}
