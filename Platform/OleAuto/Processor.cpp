/*
 * Fills a ProcessorFeatures from the compiler's CPU queries on x86-64 GCC-compatible builds,
 * leaving every flag false elsewhere. ThisProcessor keeps the result in a function-local static,
 * so the query runs once, on first call.
 */
#include "Processor.h"

namespace {

ProcessorFeatures AskProcessor() {
  ProcessorFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
  // The CPU data must be initialised before the supports checks below can be relied on.
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.bmi = __builtin_cpu_supports("bmi");
  f.bmi2 = __builtin_cpu_supports("bmi2");
  f.popcnt = __builtin_cpu_supports("popcnt");
  f.pclmul = __builtin_cpu_supports("pclmul");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
  f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
#endif
  return f;
}

}  // namespace

const ProcessorFeatures& ThisProcessor() {
  static const ProcessorFeatures features = AskProcessor();
  return features;
}
