// Work spread over threads with results that do not depend on their number:
// items are independent, each runs exactly once, and the caller waits for
// all of them.
#pragma once

#include <functional>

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

}  // namespace quell
