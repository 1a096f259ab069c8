#include "runtime/runtime.h"

#include <algorithm>

namespace brindlex::runtime {

namespace {
unsigned worker_threads(unsigned asked) {
  unsigned n = asked != 0 ? asked : std::thread::hardware_concurrency();
  return std::max(n, 2u);
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_threads(workers)),
      io_(static_cast<int>(workers_)),
      pool_(blocking_threads != 0 ? blocking_threads : workers_) {}

Runtime::~Runtime() {
  stop();
}

void Runtime::start() {
  std::lock_guard lk(mu_);
  if (started_ || stopped_) return;
  started_ = true;
  work_.emplace(io_.get_executor());
  threads_.reserve(workers_);
  for (unsigned i = 0; i < workers_; ++i)
    threads_.emplace_back([this] {
      // A handler that throws must not take a worker down with it; tasks keep their own
      // exceptions (task.h), so this only concerns raw handlers posted by hand.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
        }
      }
    });
}

void Runtime::stop() {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  pool_.stop();
  pool_.join();
}

}  // namespace brindlex::runtime
