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

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Threads kept from one parallel_for to the next (a picture runs several),
// started as they are first needed. One job at a time: the caller works as
// worker 0, pool thread t as worker t. A thread joins the job only while it
// is open: once the caller has run out of items it closes the job and waits
// for those that joined, not for those still waking up (after a long pause
// they would cost more than the job), which find it closed and leave it.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_.store(true);
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

  void run(int n, int workers, FunctionRef<void(int, int)> fn) {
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
      open_ = true;
      running_.store(0);
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    work(fn, n, 0);
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = false;  // from here on nobody joins; fn_ is not read again
    }
    // Those who joined finish about when the caller does: a short spin
    // saves going to sleep for them.
    for (int i = 0; i < kSpin && running_.load(std::memory_order_acquire) != 0; i++) pause();
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return running_.load(std::memory_order_relaxed) == 0; });
  }

 private:
  void work(FunctionRef<void(int, int)> fn, int n, int worker) {
    for (int item; (item = next_.fetch_add(1)) < n;) fn(item, worker);
  }

  void loop(int id) {
    in_pool = true;
    int seen = 0;
    for (;;) {
      // Jobs come in quick succession (a picture runs several): a thread
      // that has just finished one watches for the next a little while
      // before it sleeps, since waking it would cost more.
      for (int i = 0; i < kSpin && generation_.load(std::memory_order_acquire) == seen &&
                      !stop_.load(std::memory_order_relaxed);
           i++)
        pause();
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [&] {
        return stop_.load(std::memory_order_relaxed) ||
               generation_.load(std::memory_order_relaxed) != seen;
      });
      if (stop_.load(std::memory_order_relaxed)) return;
      seen = generation_.load(std::memory_order_relaxed);
      // A job this thread is not asked for, or one already closed.
      if (id > wanted_ || !open_) continue;
      FunctionRef<void(int, int)> fn = *fn_;
      const int n = n_;
      running_.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      work(fn, n, id);
      lock.lock();
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.notify_all();
    }
  }

  std::mutex job_;  // one job at a time
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  // About a tenth of a millisecond of pause instructions.
  static constexpr int kSpin = 4000;
  const FunctionRef<void(int, int)> *fn_ = nullptr;
  int n_ = 0, wanted_ = 0;
  bool open_ = false;  // threads may still join the job
  // Changed under m_; read without it while spinning.
  std::atomic<int> running_{0}, generation_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0};

 public:
  static thread_local bool in_pool;
};

thread_local bool Pool::in_pool = false;

}  // namespace

void parallel_for(int n, int threads, FunctionRef<void(int item, int worker)> fn) {
  const int workers = std::max(1, std::min(threads, n));
  // One thread, or already inside a job: everything here, in order.
  if (workers == 1 || Pool::in_pool) {
    for (int item = 0; item < n; item++) fn(item, 0);
    return;
  }
  static Pool pool;
  pool.run(n, workers, fn);
}

void wait_at_least(const std::atomic<int> &counter, int value) {
  // Waiting for a neighbour's progress: it usually comes within microseconds.
  constexpr int kWaitSpin = 2000;
  for (int spins = 0; counter.load(std::memory_order_acquire) < value; spins++) {
    if (spins < kWaitSpin)
      pause();
    else
      std::this_thread::yield();
  }
}

// The threads that run background tasks: one per task running at a time,
// kept once made. A task is handed over through a short queue.
class TaskThreads {
 public:
  static TaskThreads &get() {
    static TaskThreads threads;
    return threads;
  }

  ~TaskThreads() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

  void submit(BackgroundTask *task) {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(task);
    if (idle_ > 0) {
      idle_--;
      wake_.notify_one();
    } else {
      threads_.emplace_back([this] { loop(); });
    }
  }

 private:
  void loop() {
    Pool::in_pool = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      BackgroundTask *task = queue_.front();
      queue_.erase(queue_.begin());
      lock.unlock();
      std::exception_ptr thrown;
      Pool::in_pool = !task->on_pool_;
      try {
        task->run_(task->storage_);
      } catch (...) {
        thrown = std::current_exception();
      }
      Pool::in_pool = true;
      // Free again before the owner learns the task has run, so that a task
      // it starts next finds this thread rather than making one.
      lock.lock();
      idle_++;
      {
        // The owner may go as soon as it sees the task finished: nothing of
        // it is touched after this.
        std::lock_guard<std::mutex> done(task->m_);
        task->thrown_ = std::move(thrown);  // nothing of it stays here
        task->running_ = false;
        task->finished_.notify_all();
      }
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::vector<BackgroundTask *> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;  // threads waiting for a task, not yet handed one
  bool stop_ = false;
};

BackgroundTask::~BackgroundTask() {
  wait_dropping();
  release();
}

void BackgroundTask::launch() {
  pending_ = true;
  {
    std::lock_guard<std::mutex> lock(m_);
    running_ = true;
    thrown_ = nullptr;
  }
  TaskThreads::get().submit(this);
}

void BackgroundTask::release() {
  if (destroy_) destroy_(storage_);
  run_ = nullptr;
  destroy_ = nullptr;
}

void BackgroundTask::wait_dropping() {
  pending_ = false;
  std::unique_lock<std::mutex> lock(m_);
  finished_.wait(lock, [this] { return !running_; });
  thrown_ = nullptr;
}

void BackgroundTask::wait() {
  pending_ = false;
  std::unique_lock<std::mutex> lock(m_);
  finished_.wait(lock, [this] { return !running_; });
  if (thrown_) {
    std::exception_ptr e = thrown_;
    thrown_ = nullptr;
    lock.unlock();
    std::rethrow_exception(e);
  }
}

}  // namespace quell
