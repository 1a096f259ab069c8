#include "runtime/parts.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace brindlex::runtime {

namespace {

// Shared by the caller and its helpers; a helper may outlive the call, so it holds this
// and reads `body` only for a part it took (the caller waits for those).
struct Shared {
  std::size_t parts = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t ended = 0;     // guarded by mu
  std::exception_ptr error;  // guarded by mu
};

// Takes parts until none is left. Every part is taken exactly once and counts as ended
// once its taker is done with it (run, or passed over after a failure).
void work(Shared& s) {
  for (;;) {
    const std::size_t k = s.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= s.parts) return;
    std::exception_ptr error;
    if (!s.failed.load(std::memory_order_relaxed)) {
      try {
        (*s.body)(k);
      } catch (...) {
        error = std::current_exception();
        s.failed.store(true, std::memory_order_relaxed);
      }
    }
    std::lock_guard lk(s.mu);
    if (error && !s.error) s.error = error;
    if (++s.ended == s.parts) s.cv.notify_all();
  }
}

}  // namespace

void run_parts(const boost::asio::any_io_executor& ex, std::size_t parts, std::size_t helpers,
               const std::function<void(std::size_t)>& body) {
  if (parts == 0) return;
  auto s = std::make_shared<Shared>();
  s->parts = parts;
  s->body = &body;
  if (ex) {
    const std::size_t n = std::min(helpers, parts - 1);
    for (std::size_t h = 0; h < n; ++h) boost::asio::post(ex, [s] { work(*s); });
  }
  work(*s);
  // Every part is taken now; wait for those still running elsewhere.
  std::unique_lock lk(s->mu);
  s->cv.wait(lk, [&] { return s->ended == parts; });
  if (s->error) std::rethrow_exception(s->error);
}

}  // namespace brindlex::runtime
