// Processor features that choose kernel variants. Detected once, on request,
// and masked by the environment variable QUELL_CPUMASK so that any run can be
// forced down to the plain C kernels (QUELL_CPUMASK=0) or to a lower level.
#pragma once

namespace quell {

// Instruction-set levels, each implying the ones below it.
enum : unsigned {
  QUELL_CPU_SSE2 = 1u << 0,
  QUELL_CPU_SSE41 = 1u << 1,
  QUELL_CPU_AVX2 = 1u << 2,
};

// What this processor supports (0 on other architectures, or in a build
// without SIMD kernels).
unsigned cpu_detect();

// Reads a QUELL_CPUMASK value: "0" (C only), a level name ("sse2", "sse41",
// "avx2": that level and the ones below), or a decimal / 0x-hexadecimal bit
// mask of the flags above. An absent, empty or unreadable value masks
// nothing (returns every bit).
unsigned cpu_mask_parse(const char *text);

// cpu_detect() & cpu_mask_parse(getenv("QUELL_CPUMASK")): the flags each
// program hands to its kernel initialisers once its options are read.
unsigned cpu_flags();

}  // namespace quell
