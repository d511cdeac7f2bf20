// The support archive of 200 MiB of logs, against `zip -9 -r -j` of the same files in the
// same run. Prints the time ratio and the growth of the peak resident memory while the
// archive is written (files are streamed into it, not read whole).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/support/SupportArchive.h"
#include "core/log/Log.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// The total is split evenly over the 16 files listed in Machine, so each log is 200 MiB / 16 =
// 12.5 MiB.
constexpr std::size_t kTotal = 200 * kMiB;

// Log lines as the agent and the clients write them: timestamps, levels, paths, numbers.
void writeLog(const fs::path& path, std::size_t bytes, std::mt19937& random) {
  // The logs sit in nested folders that do not exist yet in the fresh temporary root.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  static const char* kWords[] = {"Hub",     "request", "validation", "helper", "status", "window", "download",
                                 "install", "client",  "Horizon",    "plist",  "answer", "session", "retry"};
  // The word range 0..13 covers exactly the 14 entries of kWords.
  std::uniform_int_distribution<int> word(0, 13), number(0, 999999);
  std::string line;
  std::size_t written = 0;
  // The loop stops at the first line that reaches the target, so a file may exceed it by up to one
  // line.
  while (written < bytes) {
    // Minute, second and millisecond each come from a separate 0..999999 draw; for example, 123456
    // gives minute 10 + 123456 % 50 = 16.
    line = "2026/12/14 22:" + std::to_string(10 + number(random) % 50) + ":" + std::to_string(number(random) % 60) +
           ":" + std::to_string(number(random) % 1000) + "  [info] ";
    for (int w = 0; w < 8; ++w) line += std::string(kWords[word(random)]) + " " + std::to_string(number(random)) + " ";
    line += "/Users/ada/Library/Logs/Lumivane\n";
    out << line;
    written += line.size();
  }
}

// A fake home tree in a fresh temporary folder, filled from a fixed seed so every run writes the
// same bytes, and removed again on destruction.
struct Machine {
  fs::path root;
  std::vector<fs::path> files;
  Machine() {
    std::string tmpl = (fs::temp_directory_path() / "lvbench-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so the buffer must be writable; without a folder nothing
    // can be measured.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    std::mt19937 random(7);
    // Ten rolled agent logs and a few large client logs, some in sub-folders.
    const fs::path library = root / "Users/ada/Library";
    for (int i = 0; i < 10; ++i) files.push_back(library / ("Logs/Lumivane/agent " + std::to_string(i) + ".log"));
    for (int i = 0; i < 4; ++i)
      files.push_back(library / ("Logs/VMware Horizon Client/" + std::to_string(i) + "/horizon-" + std::to_string(i) + ".log"));
    files.push_back(root / "Users/ada/com.microsoft.rdc.log");
    files.push_back(library / "Containers/com.2X.Client.Mac/Data/ParallelsClient.log");
    for (const auto& f : files) writeLog(f, kTotal / files.size(), random);
    // Both archives are written into "out", beside the logs they pack.
    fs::create_directories(root / "out");
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The tree is built on first call and removed when statics are destroyed after main returns.
Machine& machine() {
  static Machine m;
  return m;
}

// VmHWM is the peak resident size in kB; strtol starts after the six-character tag, skips the
// spaces and stops at " kB". It returns -1 when the line or the file is absent.
long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Kept outside the benchmark so main can print it after the runs; it stays -1 if BM_SupportArchive
// was filtered out.
double peakGrowthMiB = -1;

void BM_SupportArchive(benchmark::State& state) {
  auto& m = machine();
  auto paths = std::make_shared<lv::Paths>(m.root, std::make_shared<lv::FixedConsoleUser>("ada"));
  lv::SupportArchive archive(paths);
  for (auto _ : state) {
    // The peak starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Taken after the peak reset, so the growth is measured from what is resident at the start of
    // this write.
    const long before = rssKiB();
    if (archive.writeInto(m.root / "out")) state.SkipWithError("the archive was not written");
    // Each iteration overwrites it, so the last of the three is reported.
    peakGrowthMiB = static_cast<double>(peakRssKiB() - before) / 1024.0;
  }
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(m.root / "out/Lumivane.zip")) / kMiB;
  state.counters["peak_rss_growth_MiB"] = peakGrowthMiB;
}

void BM_Zip9(benchmark::State& state) {
  auto& m = machine();
  lv::PosixProcessRunner runner;
  // -j drops folder names and -q silences output; the argument list is built once, outside the
  // timed loop.
  std::vector<std::string> args = {"-9", "-r", "-j", "-q", (m.root / "out/zip.zip").string()};
  for (const auto& f : m.files) args.push_back(f.string());
  for (auto _ : state) {
    // zip updates an existing archive, so it is removed to make every iteration write from
    // scratch.
    fs::remove(m.root / "out/zip.zip");
    const auto result = runner.run("zip", args);
    if (result.exitStatus != 0) state.SkipWithError("zip failed");
  }
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(m.root / "out/zip.zip")) / kMiB;
}

// Real time is used because zip's work happens in a child process and would not appear in this
// process's CPU time.
BENCHMARK(BM_SupportArchive)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Zip9)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Only errors are logged, so console output stays out of the timing.
  lv::log::logger()->set_level(spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  (void)machine();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.seconds.find("BM_SupportArchive");
  const auto zip = reporter.seconds.find("BM_Zip9");
  // The ratio is printed only when both benchmarks ran and zip's time is positive, which avoids
  // dividing by zero.
  if (ours != reporter.seconds.end() && zip != reporter.seconds.end() && zip->second > 0)
    std::printf("ratio archive/zip -9: %.3f (target <= 1.2)\n", ours->second / zip->second);
  std::printf("peak RSS growth while writing: %.1f MiB (target < 32)\n", peakGrowthMiB);
  benchmark::Shutdown();
  return 0;
}
