// parallel_for: every item exactly once, on the threads asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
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

TEST(Parallel, JobsInQuickSuccession) {
  // Jobs back to back with changing numbers of items and of threads, so that
  // threads asked for one job and not for the next, or arriving late, show
  // up: each job's items run once, and within their job.
  std::atomic<int> current{-1};
  for (int j = 0; j < 3000; j++) {
    const int n = j % 19 + 1, threads = j % 7 + 2;
    current = j;
    std::vector<std::atomic<int>> runs(n);
    std::atomic<int> strays{0};
    quell::parallel_for(n, threads, [&](int item, int worker) {
      if (current.load() != j || worker >= threads) strays++;
      runs[item]++;
    });
    for (int i = 0; i < n; i++) ASSERT_EQ(runs[i], 1) << "job " << j << " item " << i;
    ASSERT_EQ(strays, 0) << "job " << j;
    if (j % 500 == 499)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let them sleep
  }
}

TEST(Parallel, LateWorkersLeaveAClosedJobAlone) {
  // After a pause the threads are asleep and the caller may finish a small
  // job before they wake: those that arrive late must neither run an item
  // of it nor of the next job under the wrong job, though the job's
  // function (on the caller's stack) is gone by then.
  for (int j = 0; j < 200; j++) {
    if (j % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int n = j % 3 + 1;
    std::vector<std::atomic<int>> runs(n);
    std::atomic<bool> returned{false};
    std::atomic<int> strays{0};
    quell::parallel_for(n, 8, [&](int item, int worker) {
      if (returned.load() || worker >= 8) strays++;
      runs[item]++;
    });
    returned = true;
    for (int i = 0; i < n; i++) ASSERT_EQ(runs[i], 1) << "job " << j << " item " << i;
    ASSERT_EQ(strays, 0) << "job " << j;
  }
}

TEST(Parallel, WaitAtLeastSeesWhatCameBeforeTheCount) {
  // A row waits for the row above to pass a column: once the count says
  // so, what the row above wrote before counting is there to read. The
  // writer pauses now and then, so that the waiter also gives its core away.
  constexpr int kCols = 2000;
  std::vector<int> cells(kCols, 0);
  std::atomic<int> done{0};
  std::thread above([&] {
    for (int c = 0; c < kCols; c++) {
      cells[c] = c + 1;
      done.store(c + 1, std::memory_order_release);
      if (c % 400 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int wrong = 0;
  for (int c = 0; c < kCols; c++) {
    quell::wait_at_least(done, c + 1);
    wrong += cells[c] != c + 1;
  }
  above.join();
  EXPECT_EQ(wrong, 0);
  quell::wait_at_least(done, 1);  // already there: returns at once
}

TEST(Parallel, BackgroundTaskRunsBesideTheCaller) {
  // The task runs on a thread of its own; its parallel_for stays on that
  // thread while the caller runs jobs of its own on the pool meanwhile.
  quell::BackgroundTask task;
  EXPECT_FALSE(task.started());
  std::atomic<bool> go{false};
  std::thread::id task_id;
  std::set<std::thread::id> inner_ids;
  std::set<int> inner_workers;
  int inner_items = 0;
  task.start([&] {
    task_id = std::this_thread::get_id();
    while (!go.load()) std::this_thread::yield();  // the caller's job runs first
    quell::parallel_for(50, 8, [&](int, int worker) {
      inner_ids.insert(std::this_thread::get_id());
      inner_workers.insert(worker);
      inner_items++;
    });
  });
  EXPECT_TRUE(task.started());
  std::vector<std::atomic<int>> runs(64);
  quell::parallel_for(64, 4, [&](int item, int) { runs[item]++; });
  for (int i = 0; i < 64; i++) EXPECT_EQ(runs[i], 1) << i;
  go = true;
  task.wait();
  EXPECT_FALSE(task.started());
  EXPECT_NE(task_id, std::this_thread::get_id());
  EXPECT_EQ(inner_items, 50);
  EXPECT_EQ(inner_ids, std::set<std::thread::id>{task_id});
  EXPECT_EQ(inner_workers, std::set<int>{0});
}

TEST(Parallel, BackgroundTaskOnPoolRunsItsJobsOnThePool) {
  // A task started on the pool hands its jobs to the pool's threads: each
  // item of its job waits for the other to have started, which only
  // another thread can do (on the task's thread alone the first would give
  // up). The caller's own jobs meanwhile take their turn with the task's.
  quell::BackgroundTask task;
  std::atomic<int> started{0};
  std::vector<std::atomic<int>> runs(2);
  std::set<std::thread::id> ids;
  std::mutex m;
  task.start(
      [&] {
        quell::parallel_for(2, 4, [&](int item, int) {
          runs[item]++;
          started++;
          {
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
          }
          for (int k = 0; k < 20000 && started.load() < 2; k++)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        });
      },
      true);
  std::vector<std::atomic<int>> mine(64);
  for (int j = 0; j < 20; j++) quell::parallel_for(64, 4, [&](int item, int) { mine[item]++; });
  task.wait();
  for (int i = 0; i < 64; i++) EXPECT_EQ(mine[i], 20) << i;
  EXPECT_EQ(runs[0], 1);
  EXPECT_EQ(runs[1], 1);
  EXPECT_EQ(ids.size(), 2u);
}

TEST(Parallel, BackgroundTaskHandsOnWhatItThrew) {
  quell::BackgroundTask task;
  task.start([] { throw std::runtime_error("short of samples"); });
  try {
    task.wait();
    ADD_FAILURE() << "wait() did not throw";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "short of samples");
  }
  // Once handed on it is gone: the next task starts clean.
  int ran = 0;
  task.start([&] { ran++; });
  EXPECT_NO_THROW(task.wait());
  EXPECT_EQ(ran, 1);
  EXPECT_NO_THROW(task.wait());  // nothing started: returns at once
}

TEST(Parallel, BackgroundTaskInOrderAndWaitedForAtTheEnd) {
  // A task started before the last was waited for follows it; one still
  // running when the object goes is finished first, what it threw dropped.
  std::vector<int> order;
  std::atomic<bool> finished{false};
  {
    quell::BackgroundTask task;
    task.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      order.push_back(1);
    });
    task.start([&] { order.push_back(2); });
    task.wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    task.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
      throw std::runtime_error("dropped");
    });
  }
  EXPECT_TRUE(finished);
}

TEST(Parallel, BackgroundTasksShareKeptThreads) {
  // Tasks one after another run on the thread kept from the first, not on
  // a new one each; two running at once get a thread each, neither the
  // caller's.
  quell::BackgroundTask a, b;
  std::thread::id first, second, beside;
  a.start([&] { first = std::this_thread::get_id(); });
  a.wait();
  a.start([&] { second = std::this_thread::get_id(); });
  a.wait();
  EXPECT_EQ(first, second);
  std::atomic<bool> release{false};
  a.start([&] {
    first = std::this_thread::get_id();
    while (!release) std::this_thread::yield();
  });
  b.start([&] {
    beside = std::this_thread::get_id();
    release = true;
  });
  b.wait();
  a.wait();
  EXPECT_NE(first, beside);
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_NE(beside, std::this_thread::get_id());
}
