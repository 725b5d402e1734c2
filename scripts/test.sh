#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), checks the
# formatting, then builds and tests:
#  - a normal build: every test, then the end-to-end suite (with the golden
#    checksums) and the kernel test again with QUELL_CPUMASK=0 (C kernels only);
#  - a build without any SIMD kernel (QUELL_SIMD=OFF): every test;
#  - an AddressSanitizer + UndefinedBehaviorSanitizer build: every test;
#  - a ThreadSanitizer build: the tests that run several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
QUELL_CPUMASK=0 ctest --test-dir build --output-on-failure -j"$jobs" -R '^(e2e_|checkasm)'

cmake -S . -B build-nosimd -DCMAKE_BUILD_TYPE=Release -DQUELL_WERROR=ON -DQUELL_SIMD=OFF >/dev/null
cmake --build build-nosimd -j"$jobs"
ctest --test-dir build-nosimd --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELL_SANITIZE=ON -DQUELL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELL_TSAN=ON -DQUELL_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(e2e_test_threads|e2e_test_dec_threads|Parallel\.)'
