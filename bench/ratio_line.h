#pragma once
// A measure beside its baseline, printed twice: once for the reader of the
// bench's output, and once as a line "ratio|measure|figure|baseline|figure|ratio"
// that scripts/bench gathers into the tables of docs/performance.md. The ratio
// is the measure's figure over the baseline's, both in the given unit.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A baseline figure of 0 (it did not run) gives no ratio: "n/a".
inline void PrintRatio(const std::string& measure, double figure, const std::string& baseline, double base,
                       const char* unit) {
  char ratio[32] = "n/a";
  if (base > 0) std::snprintf(ratio, sizeof ratio, "%.2f", figure / base);
  std::printf("  %-56s %12.3f %s / %-40s %12.3f %s = %s\n", measure.c_str(), figure, unit, baseline.c_str(), base, unit,
              ratio);
  std::printf("ratio|%s|%.3f %s|%s|%.3f %s|%s\n", measure.c_str(), figure, unit, baseline.c_str(), base, unit, ratio);
  std::fflush(stdout);
}

// A console reporter that keeps each run's real time by its benchmark's name,
// for a Finalize of its own that prints the ratios once everything has run.
class TTimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0 && !run.error_occurred) FTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  std::map<std::string, double> FTimes;
};
