// What this processor can run beyond the baseline the suite is built for (on x86-64, SSE2): read
// from the processor once for the process. The string conversions and the XML checks take their
// wider steps only where it has them.
#pragma once

struct ProcessorFeatures {
  bool avx2 = false;
  bool bmi = false;
  bool bmi2 = false;
  bool popcnt = false;
  bool pclmul = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
};

// This processor's, asked on first use (none on other processors or compilers).
const ProcessorFeatures& ThisProcessor();
