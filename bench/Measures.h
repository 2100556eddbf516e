// What the benchmark programs measure with and sum up by: the thread's processor time and the
// median of a series of runs.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

// The processor time the calling thread has used, in milliseconds.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median of the values: the middle one, or the mean of the two middle ones of an even count;
// 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
