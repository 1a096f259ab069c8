// The process's asynchronous runtime: one io_context run by a pool of worker threads, and a
// separate blocking pool for work that would stall a worker (file loads, heavy commands).
//
//   Runtime rt;                  // workers = processors it may run on (at least 2)
//   rt.start();
//   auto h = rt.spawn(serve());  // see task.h
//   int n = co_await rt.run_blocking([&] { return count_lines(path); });
//   rt.stop();
//
// Thread rules: start() and stop() are called by the owner thread (never from a worker or the
// blocking pool). executor(), spawn() and run_blocking() may be used from any thread.
//
// Lifetime: stop() destroys every task still suspended (and every handler still queued) before
// it returns, on the calling thread. Call it while everything those tasks point into still
// lives: the destructor stops too, but by then the objects made after the runtime are gone.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace brindlex::runtime {

namespace detail {
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_here(F f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    co_return;
  } else {
    co_return f();
  }
}
}  // namespace detail

// Runs `f()` on `pool` (an executor of a thread pool) and resumes the calling coroutine on its
// own executor with the result; an exception thrown by `f` is rethrown here. `f` is copied or
// moved into the operation. Cancellation takes effect once `f` has returned: the call on the
// pool is not told of it, whether it waits for a thread or runs (a spawned call that sees a
// cancellation throws it from the pool's thread, where nothing catches it), and the calling
// coroutine resumes with the result and sees the cancellation at its next suspension.
template <class Ex, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Ex pool, F f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_await boost::asio::co_spawn(
        pool, detail::call_here(std::move(f)),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                            boost::asio::use_awaitable));
  } else {
    co_return co_await boost::asio::co_spawn(
        pool, detail::call_here(std::move(f)),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                            boost::asio::use_awaitable));
  }
}

class Runtime {
 public:
  // `workers` 0 = the processors the process may run on (its affinity mask, as `nproc`
  // counts them); at least 2 either way. `blocking_threads` 0 = same as
  // the worker count.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the worker threads. Once; further calls do nothing.
  void start();
  // Stops the workers and the blocking pool and joins them, then destroys the tasks still
  // suspended and the handlers still queued on either (a task destroyed so ends as aborted).
  // Final: a stopped runtime does not start again, and work handed to it later never runs.
  void stop();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io_context() { return io_; }
  boost::asio::thread_pool& blocking_pool() { return pool_; }
  // Threads (as many as the workers) for the tabs' parsing of received
  // lines only: a command that waits on the blocking pool for a tab to take
  // its lines (an import) can never hold up the parsing it waits for.
  boost::asio::thread_pool& parse_pool() { return parse_pool_; }
  // Threads (as many as the workers) for the answers of a server whose stop
  // waits for them (the MCP server's tool calls and REST reads): the stop,
  // which runs on the blocking pool, then never waits for work that needs a
  // thread of the pool it holds.
  boost::asio::thread_pool& answer_pool() { return answer_pool_; }
  unsigned worker_count() const { return workers_; }

  // spawn(...) of task.h on this runtime's workers.
  template <class A>
  auto spawn(A&& a) {
    return runtime::spawn(executor(), std::forward<A>(a));
  }

  // run_blocking(...) on this runtime's blocking pool.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
    return runtime::run_blocking(pool_.get_executor(), std::move(f));
  }

  // Runs `a` as a task and blocks the calling (non-worker) thread until it ends: returns its
  // result, rethrows its exception, or throws operation_aborted when it was aborted.
  template <class T>
  T block_on(boost::asio::awaitable<T> a) {
    auto h = spawn(std::move(a));
    switch (h.wait_blocking()) {
      case TaskEnd::failed:
        std::rethrow_exception(h.error());
      case TaskEnd::aborted:
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      case TaskEnd::completed:
        break;
    }
    if constexpr (!std::is_void_v<T>) return std::move(*h.take_result());
  }

 private:
  // An execution context whose queued work can be destroyed before the context itself is:
  // what the queued handlers hold (suspended coroutine frames above all) then goes while the
  // objects the frames point into still live.
  template <class Context>
  class Drainable : public Context {
   public:
    using Context::Context;
    void destroy_queued() { this->shutdown(); }
  };

  unsigned workers_;
  Drainable<boost::asio::io_context> io_;
  Drainable<boost::asio::thread_pool> pool_;
  Drainable<boost::asio::thread_pool> parse_pool_;
  Drainable<boost::asio::thread_pool> answer_pool_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace brindlex::runtime
