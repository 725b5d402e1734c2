/*
 * ANDs the feature bits the processor reports with a mask from the environment, so the mask can
 * only take levels away.
 */
#include "common/cpu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quell {
namespace {

constexpr struct CpuLevel {
  const char *name;
  unsigned mask;
} cpu_levels[] = {{"sse2", QUELL_CPU_SSE2},
                  {"sse41", QUELL_CPU_SSE2 | QUELL_CPU_SSE41},
                  {"avx2", QUELL_CPU_SSE2 | QUELL_CPU_SSE41 | QUELL_CPU_AVX2}};

}  // namespace

unsigned cpu_detect() {
  unsigned flags = 0;
#if QUELL_HAVE_X86_SIMD
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) flags |= QUELL_CPU_SSE2;
  // Each level needs the one below, so the result is 0, 1, 3 or 7, without gaps.
  if ((flags & QUELL_CPU_SSE2) && __builtin_cpu_supports("sse4.1")) flags |= QUELL_CPU_SSE41;
  if ((flags & QUELL_CPU_SSE41) && __builtin_cpu_supports("avx2")) flags |= QUELL_CPU_AVX2;
#endif
  return flags;
}

unsigned cpu_mask_parse(const char *text) {
  if (!text || !*text) return ~0u;
  for (const auto &l : cpu_levels)
    if (std::strcmp(text, l.name) == 0) return l.mask;
  char *end = nullptr;
  // strtoul leaves errno alone on success, so a stale error would reject a valid number.
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  // Trailing text as in "3x" masks nothing; strtoul would accept a minus sign and wrap the value.
  if (errno || end == text || *end || text[0] == '-') return ~0u;
  return unsigned(v);
}

unsigned cpu_flags() { return cpu_detect() & cpu_mask_parse(std::getenv("QUELL_CPUMASK")); }

}  // namespace quell
