#pragma once
// A measure beside its baseline, printed twice: once for the reader of the
// bench's output, and once as a line "ratio|measure|figure|baseline|figure|ratio"
// that scripts/bench gathers into the tables of docs/performance.md. The ratio
// is the measure's figure over the baseline's, both in the given unit.

#include <cstdio>
#include <string>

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
