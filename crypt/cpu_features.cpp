#include "crypt/cpu_features.h"

#if TESSEL_X86
#include <cpuid.h>  // __get_cpuid, __get_cpuid_count (GCC, also MinGW)
#endif

namespace {

CpuFeatures detectFeatures() {
  CpuFeatures f = {};
#if TESSEL_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    // Leaf 1, ECX. SSE2 (EDX bit 26) is implied by every one of these, but
    // is checked as well: a 32-bit build may meet a processor without it.
    bool sse2 = (d >> 26) & 1;
    f.pclmul = sse2 && ((c >> 1) & 1);
    f.ssse3 = sse2 && ((c >> 9) & 1);
    f.sse41 = sse2 && ((c >> 19) & 1);
    f.aesni = sse2 && ((c >> 25) & 1);
  }
  unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.sha = f.ssse3 && f.sse41 && ((b >> 29) & 1);  // leaf 7, EBX bit 29
  }
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detectFeatures();
  return features;
}
