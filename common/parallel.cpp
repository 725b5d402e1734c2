#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace quell {

int hardware_threads() {
#ifdef __linux__
  // The cores this process may run on (taskset, cgroups), not the machine's.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(int n, int threads, const std::function<void(int item, int worker)> &fn) {
  const int workers = std::max(1, std::min(threads, n));
  if (workers == 1) {
    for (int item = 0; item < n; item++) fn(item, 0);
    return;
  }
  std::atomic<int> next{0};
  auto run = [&](int worker) {
    for (int item; (item = next.fetch_add(1)) < n;) fn(item, worker);
  };
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (int w = 1; w < workers; w++) pool.emplace_back(run, w);
  run(0);
  for (std::thread &t : pool) t.join();
}

}  // namespace quell
