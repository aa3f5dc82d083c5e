#pragma once
// What the benchmarks on the Wayland test desktops share: the median of
// their samples.

#include <algorithm>
#include <vector>

namespace parlavo::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace parlavo::bench
