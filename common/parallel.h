// Work spread over threads with results that do not depend on their number:
// items are independent, each runs exactly once, and the caller waits for
// all of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace quell {

// The cores this process may run on (at least 1).
int hardware_threads();

// A callable passed down for the length of a call, without a copy and
// without allocating: it refers to the caller's object, which must outlive
// the call (a lambda written in the call's argument list does).
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F &&f)  // NOLINT(google-explicit-constructor): stands in for the callable
      : object_(const_cast<void *>(static_cast<const void *>(&f))),
        call_([](void *o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F> *>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void *object_;
  R (*call_)(void *, Args...);
};

// Runs fn(item, worker) for every item in [0, n) on min(threads, n)
// threads, the calling one included; worker (0 .. threads - 1) names the
// thread, so that each can keep scratch of its own. Items are handed out
// in order, one at a time. With threads <= 1, or when called from inside
// an item, everything runs on the caller. The threads are kept for the next
// call.
void parallel_for(int n, int threads, FunctionRef<void(int item, int worker)> fn);

// Waits until counter holds at least value (read with acquire order): a
// short spin for the near future, then giving the core away while it waits.
void wait_at_least(const std::atomic<int> &counter, int value);

// One task at a time run beside the caller: start() hands it to a thread
// kept for such tasks (made when none is free, then kept for the next
// task), wait() returns once it has run and throws what it threw. The task
// is held inside the object, so starting one allocates nothing. Inside the
// task parallel_for runs everything on the task's thread, so the task never
// waits for the caller's jobs nor they for it; unless it is started with
// on_pool, whose jobs go to the pool like the caller's, one after the other
// with them (the caller then must not wait for the task inside a job of its
// own). A task still running when the object goes is waited for and what
// it threw is dropped.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask &) = delete;
  BackgroundTask &operator=(const BackgroundTask &) = delete;
  ~BackgroundTask();

  // Waits for the task before, if any, first (dropping what it threw).
  template <class F>
  void start(F &&fn, bool on_pool = false) {
    using Fn = std::decay_t<F>;
    static_assert(sizeof(Fn) <= sizeof(storage_) && alignof(Fn) <= alignof(std::max_align_t),
                  "the task's captures do not fit the room kept for them");
    wait_dropping();
    release();
    new (storage_) Fn(std::forward<F>(fn));
    run_ = [](void *o) { (*static_cast<Fn *>(o))(); };
    destroy_ = [](void *o) { static_cast<Fn *>(o)->~Fn(); };
    on_pool_ = on_pool;
    launch();
  }
  void wait();
  // wait(), dropping what the task threw.
  void wait_dropping();
  // A task was started and not yet waited for.
  bool started() const { return pending_; }

 private:
  friend class TaskThreads;
  void launch();
  void release();  // destroys the held task, which has run

  alignas(std::max_align_t) unsigned char storage_[192];
  void (*run_)(void *) = nullptr;
  void (*destroy_)(void *) = nullptr;
  bool pending_ = false;  // the owner's: started, not yet waited for
  bool on_pool_ = false;  // set before the task is handed over
  std::mutex m_;
  std::condition_variable finished_;
  bool running_ = false;  // under m_
  std::exception_ptr thrown_;
};

}  // namespace quell
