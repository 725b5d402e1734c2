// Work spread over threads with results that do not depend on their number:
// items are independent, each runs exactly once, and the caller waits for
// all of them.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace quell {

// The cores this process may run on (at least 1).
int hardware_threads();

// Runs fn(item, worker) for every item in [0, n) on min(threads, n)
// threads, the calling one included; worker (0 .. threads - 1) names the
// thread, so that each can keep scratch of its own. Items are handed out
// in order, one at a time. With threads <= 1, or when called from inside
// an item, everything runs on the caller. The threads are kept for the next
// call.
void parallel_for(int n, int threads, const std::function<void(int item, int worker)> &fn);

// Waits until counter holds at least value (read with acquire order): a
// short spin for the near future, then giving the core away while it waits.
void wait_at_least(const std::atomic<int> &counter, int value);

// One task at a time run beside the caller on a thread of its own: start()
// hands it over, wait() returns once it has run and throws what it threw.
// Inside the task parallel_for runs everything on the task's thread, so the
// task never waits for the caller's jobs nor they for it. A task still
// running when the object goes is waited for and what it threw is dropped.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask &) = delete;
  BackgroundTask &operator=(const BackgroundTask &) = delete;
  ~BackgroundTask();

  // Waits for the task before, if any, first (dropping what it threw).
  void start(std::function<void()> fn);
  void wait();
  // wait(), dropping what the task threw.
  void wait_dropping();
  bool started() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::exception_ptr thrown_;
};

}  // namespace quell
