#pragma once
// Benchmarks state their claims as ratios against a baseline measured in the same run.
// This reporter keeps each benchmark's time per iteration (the median when repeated) and
// prints the ratios once the run is over.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace lv::bench {

// The machine's load average, printed beside the figures it may have moved.
inline void printLoadAverage(const char* when) {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (in >> one >> five >> fifteen)
    std::printf("load average %s: %s %s %s\n", when, one.c_str(), five.c_str(), fifteen.c_str());
}

// benchmark::Initialize with these flags before the caller's own, which win where both
// name one: five repetitions of every benchmark in random order, so that a change in the
// load of a shared machine meets the baseline and what is held to it alike (the ratios
// use the medians). False on a flag nobody knows. Prints the load average to start with.
inline bool initialize(int argc, char** argv) {
  std::vector<char*> arguments = {argv[0]};
  for (const char* flag : {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"})
    arguments.push_back(const_cast<char*>(flag));
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return false;
  printLoadAverage("at the start");
  return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Processor time suits work done in this process, as it holds up on a busy machine;
  // wall time suits work that waits on other processes.
  enum class Clock { processor, wall };
  explicit RatioReporter(Clock clock) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        nanoseconds_[name] = nanoseconds(run), fromMedian_[name] = true;
      else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !fromMedian_[name])
        nanoseconds_[name] = nanoseconds(run);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration in nanoseconds, or a negative value when the benchmark did not run.
  double time(const std::string& name) const {
    const auto it = nanoseconds_.find(name);
    return it == nanoseconds_.end() ? -1 : it->second;
  }

  // Prints "<what>: <r>x (target: at most <t>x) met", r being the sum of the measured
  // times over the sum of the baselines less the sum of `less` (what the baseline spends
  // on something else, such as starting a process); without a target (0) the ratio alone.
  void printRatio(const char* what, std::initializer_list<const char*> measured,
                  std::initializer_list<const char*> baselines, double target,
                  std::initializer_list<const char*> less = {}) const {
    double top = 0;
    double bottom = 0;
    for (const char* name : measured) {
      if (time(name) < 0) return;
      top += time(name);
    }
    for (const char* name : baselines) {
      if (time(name) < 0) return;
      bottom += time(name);
    }
    for (const char* name : less) {
      if (time(name) < 0) return;
      bottom -= time(name);
    }
    if (bottom <= 0) return;
    const double ratio = top / bottom;
    if (target <= 0)
      std::printf("%s: %.3fx\n", what, ratio);
    else
      std::printf("%s: %.3fx (target: at most %.2fx) %s\n", what, ratio, target, ratio <= target ? "met" : "NOT MET");
  }

 private:
  double nanoseconds(const Run& run) const {
    const double t = clock_ == Clock::wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    return t * multiplier(run.time_unit);
  }
  static double multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  Clock clock_;
  std::map<std::string, double> nanoseconds_;
  std::map<std::string, bool> fromMedian_;
};

}  // namespace lv::bench
