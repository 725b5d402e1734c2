#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

namespace {

// Threads kept from one parallel_for to the next (a picture runs several),
// started as they are first needed. One job at a time: the caller works as
// worker 0, pool thread t as worker t; the caller returns once every
// worker asked for has left the job.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

  void run(int n, int workers, const std::function<void(int, int)> &fn) {
    std::lock_guard<std::mutex> job(job_);
    {
      std::lock_guard<std::mutex> lock(m_);
      while (static_cast<int>(threads_.size()) < workers - 1) {
        const int id = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, id] { loop(id); });
      }
      fn_ = &fn;
      n_ = n;
      next_.store(0);
      wanted_ = workers - 1;
      running_ = workers - 1;
      generation_++;
    }
    wake_.notify_all();
    work(fn, n, 0);
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void work(const std::function<void(int, int)> &fn, int n, int worker) {
    for (int item; (item = next_.fetch_add(1)) < n;) fn(item, worker);
  }

  void loop(int id) {
    in_pool = true;
    int seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (generation_ != seen && id <= wanted_); });
      if (stop_) return;
      seen = generation_;
      const std::function<void(int, int)> &fn = *fn_;
      const int n = n_;
      lock.unlock();
      work(fn, n, id);
      lock.lock();
      if (--running_ == 0) done_.notify_all();
    }
  }

  std::mutex job_;  // one job at a time
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int, int)> *fn_ = nullptr;
  int n_ = 0, wanted_ = 0, running_ = 0, generation_ = 0;
  bool stop_ = false;
  std::atomic<int> next_{0};

 public:
  static thread_local bool in_pool;
};

thread_local bool Pool::in_pool = false;

}  // namespace

void parallel_for(int n, int threads, const std::function<void(int item, int worker)> &fn) {
  const int workers = std::max(1, std::min(threads, n));
  // One thread, or already inside a job: everything here, in order.
  if (workers == 1 || Pool::in_pool) {
    for (int item = 0; item < n; item++) fn(item, 0);
    return;
  }
  static Pool pool;
  pool.run(n, workers, fn);
}

}  // namespace quell
