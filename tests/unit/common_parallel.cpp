// parallel_for: every item exactly once, on the threads asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/parallel.h"

TEST(Parallel, EveryItemOnceOnItsWorkers) {
  struct Case {
    int n, threads, workers;  // workers: how many distinct worker ids may appear
  } cases[] = {{0, 4, 0}, {1, 4, 1}, {5, 1, 1}, {7, 3, 3}, {100, 8, 8}, {3, 16, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " items, " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.n);
    std::mutex m;
    std::set<int> workers;
    std::set<std::thread::id> ids;
    quell::parallel_for(c.n, c.threads, [&](int item, int worker) {
      runs[item]++;
      std::lock_guard<std::mutex> lock(m);
      workers.insert(worker);
      ids.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < c.n; i++) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_LE(static_cast<int>(workers.size()), c.workers);
    for (int w : workers) {
      EXPECT_GE(w, 0);
      EXPECT_LT(w, c.workers);
    }
    EXPECT_EQ(workers.size(), ids.size());  // one id per thread
  }
  EXPECT_GE(quell::hardware_threads(), 1);
}
