// checkasm: every kernel variant against its C version. The driver walks the
// CPU levels from C upwards, re-runs each family's check with the level's
// flags, and a family tests an entry only when its pointer is new at that
// level. Outputs and the guard areas around them must match C exactly.
//
// A family file defines its check with CHECKASM_FAMILY(name) { ... }:
//
//   quell::IdctDsp dsp, ref;
//   quell::idct_dsp_init(ref, 0);
//   quell::idct_dsp_init(dsp, checkasm::cpu_flags());
//   if (checkasm::check_func(dsp.idct, "idct")) {
//     ... call ref.idct and dsp.idct on the same inputs;
//     ... checkasm::fail("...") on any difference;
//     checkasm::bench([&] { ref.idct(a); }, [&] { dsp.idct(b); });
//   }
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace checkasm {

using CheckFunction = void (*)();

// Adds a family to the registry; CHECKASM_FAMILY does this before main.
struct Registrar {
  Registrar(const char *family, CheckFunction check);
};

#define CHECKASM_FAMILY(family)                                                            \
  static void checkasm_check_##family();                                                   \
  static const ::checkasm::Registrar checkasm_registrar_##family(#family,                  \
                                                                 checkasm_check_##family); \
  static void checkasm_check_##family()

// The flags of the level under test, for the family's init call.
unsigned cpu_flags();

// Begins the check of one entry, named printf-style. True when fn is a
// variant not yet tested under that name (the C level only records its
// pointers); the results of the previous entry are reported first.
bool check_func_ptr(const void *fn, const char *name_format, ...)
    __attribute__((format(printf, 2, 3)));
template <typename F, typename... Args>
bool check_func(F fn, const char *name_format, Args... args) {
  return check_func_ptr(reinterpret_cast<const void *>(fn), name_format, args...);
}

// Marks the entry under test failed, printing the reason (printf-style)
// for the first few failures.
void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Whether the entry under test has failed already (to stop early).
bool failed();

// ---- random inputs: one generator, seeded by --seed ----
uint32_t rnd();
// A value in lo .. hi inclusive.
int rnd_range(int lo, int hi);
template <typename T>
void fill_random(T *p, size_t n, int lo, int hi) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<T>(rnd_range(lo, hi));
}

// ---- comparison ----
// Compares n elements; on a difference reports the first one and fails.
template <typename T>
bool check_equal(const T *want, const T *got, size_t n, const char *what) {
  for (size_t i = 0; i < n; i++)
    if (want[i] != got[i]) {
      fail("%s: element %zu is %ld, C gives %ld", what, i, long(got[i]), long(want[i]));
      return false;
    }
  return true;
}

// A w x h area at `area` inside a buffer of `rows` rows, stride elements
// apart, which started as `before`: inside the area got must equal want (the
// C result), outside it got must still equal before (no stray writes).
// All pointers are to the buffers' first rows.
template <typename T>
bool check_area(const T *before, const T *want, const T *got, ptrdiff_t stride, int rows, int x,
                int y, int w, int h, const char *what) {
  for (int r = 0; r < rows; r++)
    for (ptrdiff_t c = 0; c < stride; c++) {
      const ptrdiff_t k = r * stride + c;
      const bool inside = r >= y && r < y + h && c >= x && c < x + w;
      const T expect = inside ? want[k] : before[k];
      if (got[k] != expect) {
        fail("%s: %s (%td, %d) is %ld, expected %ld", what, inside ? "sample" : "outside sample", c,
             r, long(got[k]), long(expect));
        return false;
      }
    }
  return true;
}

// Elements surrounded by guard areas of a known pattern, so that writes
// before or after the array are seen. data() may be offset from an aligned
// address to test misaligned callers.
template <typename T>
class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  explicit Guarded(size_t n, size_t misalign = 0)
      : n_(n), mem_(n + 2 * kGuard + misalign + 64 / sizeof(T)) {
    // data() is 64-byte aligned plus `misalign` elements.
    const auto first = reinterpret_cast<uintptr_t>(mem_.data() + kGuard);
    off_ = kGuard + (64 - first % 64) % 64 / sizeof(T) + misalign;
    for (size_t i = 0; i < mem_.size(); i++) mem_[i] = pattern(i);
  }
  T *data() { return mem_.data() + off_; }
  const T *data() const { return mem_.data() + off_; }
  size_t size() const { return n_; }
  // True when nothing outside data() .. data() + size() changed.
  bool guards_intact() const {
    for (size_t i = 0; i < mem_.size(); i++)
      if ((i < off_ || i >= off_ + n_) && mem_[i] != pattern(i)) return false;
    return true;
  }

 private:
  static T pattern(size_t i) { return static_cast<T>(0x5a ^ (i * 37)); }
  size_t n_, off_ = 0;
  std::vector<T> mem_;
};

// Fails (naming `what`) when a guard area was written.
template <typename T>
bool check_guards(const Guarded<T> &g, const char *what) {
  if (g.guards_intact()) return true;
  fail("%s: wrote outside its output", what);
  return false;
}

// ---- benchmarks (--bench) ----
bool benchmarking();
void bench_record(double ns_c, double ns_variant);
// Nanoseconds per call of f: the median of batches of calls.
template <typename F>
double time_calls(F &&f) {
  constexpr int kBatches = 64, kCalls = 64;
  std::vector<double> t(kBatches);
  for (int b = 0; b < kBatches; b++) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; i++) f();
    const auto t1 = std::chrono::steady_clock::now();
    t[b] = std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
  }
  std::vector<double> sorted = t;
  std::nth_element(sorted.begin(), sorted.begin() + kBatches / 2, sorted.end());
  return sorted[kBatches / 2];
}
// Times the C version and the variant under test on the same inputs and
// adds a row to the table; does nothing without --bench.
template <typename C, typename V>
void bench(C &&c_call, V &&variant_call) {
  if (!benchmarking()) return;
  const double ns_c = time_calls(c_call);
  const double ns_v = time_calls(variant_call);
  bench_record(ns_c, ns_v);
}

}  // namespace checkasm
