// What the benchmark programs measure with and sum up by: the thread's processor time, the
// median of a series of runs, and the allocator's keeping of freed memory.
#pragma once

#include <malloc.h>
#include <time.h>

#include <climits>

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

// From the first call on, the process keeps the memory it frees: no block goes back to the system,
// none is mapped for one allocation. New memory costs much on some machines (a virtual machine
// that backs each page when first written, the kernel clearing whole huge pages); runs made after
// this show the cost of the work itself.
inline void KeepFreedMemory() {
  static const bool kept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    return true;
  }();
  (void)kept;
}

}  // namespace bench
