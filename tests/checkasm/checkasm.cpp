// The checkasm driver: options, the walk over the CPU levels, the record of
// tested pointers, reporting and the benchmark table.
#include "tests/checkasm/checkasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>

#include "common/cpu.h"

namespace checkasm {

namespace {

struct Family {
  std::string name;
  CheckFunction check;
};

// The vector is a function-local static so that it is built on first use. Registrars in other
// source files run during static initialization, in no fixed order between files, and may get here
// before this file's own globals are constructed.
std::vector<Family> &registry() {
  static std::vector<Family> families;  // filled by the registrars before main
  return families;
}

struct Level {
  const char *name;
  unsigned flags;
};
// Ordered from C upwards, each level repeating the flags of those before it. The walk relies on
// this order: C pointers are recorded first, so a later level that still hands out the C function
// is recognised as already seen.
constexpr Level kLevels[] = {
    {"c", 0},
    {"sse2", quell::QUELL_CPU_SSE2},
    {"sse41", quell::QUELL_CPU_SSE2 | quell::QUELL_CPU_SSE41},
    {"avx2", quell::QUELL_CPU_SSE2 | quell::QUELL_CPU_SSE41 | quell::QUELL_CPU_AVX2},
};

struct BenchRow {
  std::string function, level;
  double ns_c, ns_variant;
};

// The run's state; one run per process.
struct State {
  std::mt19937 rng;
  bool bench = false;
  const Level *level = &kLevels[0];
  std::string family;
  // Kept across levels for the whole run; the key is "family.entry", so equal entry names in two
  // families don't collide.
  std::map<std::string, std::set<const void *>> seen;  // entry name -> pointers
  std::string current;                                 // entry under test, empty between entries
  int current_failures = 0;
  int passed = 0, failed = 0;
  std::vector<BenchRow> rows;
};
State state;

// Reports and closes the open entry, or does nothing when none is open. It prints state.level, so
// it has to run before the driver moves on to the next level.
void finish_entry() {
  if (state.current.empty()) return;
  const bool ok = state.current_failures == 0;
  std::printf(" - %-28s %-6s [%s]\n", state.current.c_str(), state.level->name,
              ok ? "OK" : "FAILED");
  (ok ? state.passed : state.failed)++;
  state.current.clear();
  state.current_failures = 0;
}

void print_bench_table() {
  if (state.rows.empty()) return;
  std::printf("\n%-28s %-6s %12s %12s %8s\n", "function", "level", "C ns/call", "ns/call",
              "speed-up");
  for (const auto &r : state.rows)
    std::printf("%-28s %-6s %12.1f %12.1f %7.2fx\n", r.function.c_str(), r.level.c_str(), r.ns_c,
                r.ns_variant, r.ns_variant > 0 ? r.ns_c / r.ns_variant : 0.0);
}

// Sets *rest to the text after the prefix, and leaves it untouched when there is no match.
bool starts_with(const char *arg, const char *prefix, const char **rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  *rest = arg + n;
  return true;
}

void usage() {
  std::fprintf(stderr,
               "usage: checkasm [--seed=N] [--test=FAMILY] [--bench] [--list]\n"
               "  walks the CPU levels this machine has (masked by QUELL_CPUMASK)\n");
}

}  // namespace

Registrar::Registrar(const char *family, CheckFunction check) {
  registry().push_back({family, check});
}

unsigned cpu_flags() { return state.level->flags; }

bool check_func_ptr(const void *fn, const char *name_format, ...) {
  // The previous entry ends only when the next one begins, so its result must be counted before
  // state.current is replaced.
  finish_entry();
  char name[128];
  va_list ap;
  va_start(ap, name_format);
  std::vsnprintf(name, sizeof name, name_format, ap);
  va_end(ap);
  const std::string key = state.family + "." + name;
  // insert().second is false for a pointer already recorded under this key. If an entry has an
  // sse2 version but no newer one, the sse41 and avx2 levels get the same pointer again and skip
  // it.
  const bool fresh = state.seen[key].insert(fn).second;
  if (!fresh || state.level->flags == 0) return false;  // C is the reference
  state.current = key;
  return true;
}

void fail(const char *format, ...) {
  // The counter rises even when nothing is printed: failures one to three are shown, later ones
  // are silent but still counted.
  if (state.current_failures++ >= 3) return;
  std::printf("   %s %s: ", state.current.c_str(), state.level->name);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::printf("\n");
}

bool failed() { return state.current_failures > 0; }

uint32_t rnd() { return uint32_t(state.rng()); }

// The span is computed in 64 bits because hi - lo can overflow an int. For -256 .. 255 it is 512,
// so the remainder 0 .. 511 maps to -256 .. 255. hi must not be below lo.
int rnd_range(int lo, int hi) { return lo + int(rnd() % uint32_t(int64_t(hi) - lo + 1)); }

// False between entries too, since a benchmark row takes its name from state.current.
bool benchmarking() { return state.bench && !state.current.empty(); }

void bench_record(double ns_c, double ns_variant) {
  state.rows.push_back({state.current, state.level->name, ns_c, ns_variant});
}

}  // namespace checkasm

int main(int argc, char **argv) {
  using namespace checkasm;
  unsigned seed = unsigned(std::time(nullptr));
  std::string only;
  bool list = false;
  for (int i = 1; i < argc; i++) {
    const char *rest = nullptr;
    if (starts_with(argv[i], "--seed=", &rest)) {
      // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal.
      seed = unsigned(std::strtoul(rest, nullptr, 0));
    } else if (starts_with(argv[i], "--test=", &rest)) {
      only = rest;
    } else if (std::strcmp(argv[i], "--bench") == 0) {
      state.bench = true;
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else {
      usage();
      return 2;
    }
  }
  auto &families = registry();
  // Registration order depends on how the files were linked; sorting makes the run and --list
  // order stable.
  std::sort(families.begin(), families.end(),
            [](const Family &a, const Family &b) { return a.name < b.name; });
  if (list) {
    for (const auto &f : families) std::printf("%s\n", f.name.c_str());
    return 0;
  }
  bool found = only.empty();
  for (const auto &f : families) found |= f.name == only;
  if (!found) {
    std::fprintf(stderr, "checkasm: no family %s\n", only.c_str());
    return 2;
  }

  const unsigned available = quell::cpu_flags();
  std::printf("checkasm: seed %u, levels:", seed);
  for (const auto &l : kLevels)
    if ((l.flags & available) == l.flags) std::printf(" %s", l.name);
  std::printf("\n");
  for (const auto &f : families) {
    if (!only.empty() && f.name != only) continue;
    for (const auto &l : kLevels) {
      if ((l.flags & available) != l.flags) continue;
      state.level = &l;
      state.family = f.name;
      // Reseeding for each family as well lets --test=FAMILY with the printed seed repeat the
      // inputs of a full run.
      state.rng.seed(seed);  // each level sees the same inputs
      f.check();
      // Closes the family's last entry, which no further check_func_ptr call would report.
      finish_entry();
    }
  }
  print_bench_table();
  std::printf("%d passed, %d failed\n", state.passed, state.failed);
  // Status 1 means a failed entry; bad options and unknown families return 2 earlier.
  return state.failed ? 1 : 0;
}
