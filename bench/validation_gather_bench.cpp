// Gathering the validation answer (no network) with 1,000 application bundles under
// "/Applications", against `find` walking the same tree in the same run. Prints the ratio.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "agent/LocallyInstalledAppsManager.h"
#include "agent/ValidationService.h"
#include "core/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kBundles = 1000;

void writeFile(const fs::path& p, const std::string& contents) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
}

// A machine in a temporary folder: 1,000 bundles, most at the top, some in folders and in
// "_extras", each with the usual insides a walk must not enter.
struct Machine {
  fs::path root;
  Machine() {
    std::string tmpl = (fs::temp_directory_path() / "lvbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    for (int i = 0; i < kBundles; ++i) {
      std::string folder = "/Applications/";
      if (i % 10 == 1) folder += "Utilities/";
      if (i % 10 == 2) folder += "Suite" + std::to_string(i % 7) + "/";
      if (i % 50 == 3) folder += "Suite/_extras/";
      const fs::path bundle = root / ("." + folder + "App" + std::to_string(i) + ".app");
      fs::create_directories(bundle / "Contents");
      lv::plist::writeFileAtomically(bundle / "Contents/Info.plist", {{"CFBundleExecutable", "app"}});
      writeFile(bundle / "Contents/MacOS/app", "#!/bin/sh\n");
      writeFile(bundle / "Contents/PkgInfo", "APPL????");
      for (int r = 0; r < 4; ++r) writeFile(bundle / ("Contents/Resources/res" + std::to_string(r)), "x");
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

Machine& machine() {
  static Machine m;
  return m;
}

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
  auto& m = machine();
  auto paths = std::make_shared<lv::Paths>(m.root, std::make_shared<lv::FixedConsoleUser>("ada"));
  auto facts = std::make_shared<OfflineFacts>(m.root);
  lv::Singleton hardware({paths, nullptr, std::make_shared<EmptyReport>(), facts, nullptr});
  Sink sink;
  lv::ValidationService service(&sink, spdlog::level::info, nullptr, {paths, nullptr, facts, nullptr, &hardware, nullptr});
  const json request = {{"client-action-request", {{"request-data", {{"session-id", "s"}}}}}};
  for (auto _ : state) {
    service.validateSessionForRequest(request);
    benchmark::DoNotOptimize(sink.apps);
  }
  // Bundles in "_extras" are not counted.
  state.counters["apps"] = static_cast<double>(sink.apps);
}

void BM_ListInstalledApps(benchmark::State& state) {
  auto paths = std::make_shared<lv::Paths>(machine().root, std::make_shared<lv::FixedConsoleUser>("ada"));
  lv::LocallyInstalledAppsManager manager(paths, nullptr);
  std::size_t n = 0;
  for (auto _ : state) {
    n = manager.getLocallyInstalledApps().size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["apps"] = static_cast<double>(n);
}

void BM_FindWalk(benchmark::State& state) {
  lv::PosixProcessRunner runner;
  const std::string top = (machine().root / "Applications").string();
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto result = runner.run("find", {top, "-name", "*.app"});
    lines = static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    benchmark::DoNotOptimize(lines);
  }
  state.counters["apps"] = static_cast<double>(lines);
}

BENCHMARK(BM_GatherValidationAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInstalledApps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The service's info lines would measure the console, not the gathering.
  lv::log::logger()->set_level(spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto gather = reporter.seconds.find("BM_GatherValidationAnswer");
  const auto find = reporter.seconds.find("BM_FindWalk");
  if (gather != reporter.seconds.end() && find != reporter.seconds.end() && find->second > 0)
    std::printf("ratio gather/find: %.4f (find takes %.1f times as long)\n", gather->second / find->second,
                find->second / gather->second);
  benchmark::Shutdown();
  return 0;
}
