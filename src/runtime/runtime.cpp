#include "runtime/runtime.h"

#include <sched.h>

#include <algorithm>

namespace brindlex::runtime {

namespace {
// The processors this process may run on (its affinity mask, as `nproc`
// counts them, e.g. under taskset or a container's CPU set), else the
// hardware threads.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

unsigned worker_threads(unsigned asked) {
  unsigned n = asked != 0 ? asked : available_processors();
  return std::max(n, 2u);
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_threads(workers)),
      io_(static_cast<int>(workers_)),
      pool_(blocking_threads != 0 ? blocking_threads : workers_),
      parse_pool_(workers_),
      answer_pool_(workers_) {}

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
  parse_pool_.stop();
  parse_pool_.join();
  answer_pool_.stop();
  answer_pool_.join();
  // Nothing runs any more: the work still queued is destroyed here and now, while the owner's
  // objects live, instead of with the contexts at the runtime's own end. A frame suspended on
  // a pool call is held by the pool's queue, one waiting for a timer, a socket or its strand
  // by the io_context's; the pools go first, so a frame they release may still cancel its
  // timers and sockets on a context that has not been shut down yet.
  parse_pool_.destroy_queued();
  answer_pool_.destroy_queued();
  pool_.destroy_queued();
  io_.destroy_queued();
}

}  // namespace brindlex::runtime
