// The task layer: spawn a coroutine, keep a handle that can abort it or wait for it.
//
//   TaskHandle<> h = spawn(rt.executor(), listen(port));
//   ...
//   h.abort();                 // any thread; the task stops at its next suspension point
//   co_await h.wait();         // or h.wait_blocking() from a plain thread
//
// Thread rules:
// - Every spawned task runs on its own strand, so the task's code never runs on two threads at
//   once and its cancellation is delivered where Asio expects it.
// - `abort()` may be called from any thread, any number of times; aborting a finished task does
//   nothing. The task sees operation_aborted (a `boost::system::system_error`) at the next
//   `co_await` of an asynchronous operation — including one already in progress — and unwinds.
//   A loop that never suspends cannot be aborted.
// - Dropping a handle detaches the task; `ScopedTask` aborts on destruction instead.
// - An exception escaping a task never reaches the worker thread: it is kept in the handle.
// - A handle may outlive the io_context; a task destroyed with its context ends as `aborted`.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/wait.h"

namespace brindlex::runtime {

// How a task ended.
enum class TaskEnd {
  completed,  // returned normally
  aborted,    // stopped by abort(), or destroyed with its io_context before it ended
  failed,     // an exception escaped (see TaskHandle::error)
};

namespace detail {

class TaskStateBase : public WaitOwner, public std::enable_shared_from_this<TaskStateBase> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  explicit TaskStateBase(Strand strand) : strand_(std::move(strand)) {}

  WaiterPtr cancel_locked(const Waiter* w) override { return waiters_.remove(w); }

  void abort();
  bool is_finished() const { return finished_flag_.load(std::memory_order_acquire); }
  TaskEnd end() const;
  std::exception_ptr error() const;
  boost::asio::awaitable<TaskEnd> wait();
  TaskEnd wait_blocking();

  // Called once on the task's strand when the coroutine has ended.
  void finish(std::exception_ptr e);
  // Called instead of finish() when the coroutine was destroyed without ending.
  void abandon();

  boost::asio::cancellation_slot slot() { return signal_.slot(); }

 private:
  boost::asio::cancellation_signal signal_;  // touched only on the strand
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> finished_flag_{false};
  // Guarded by mu:
  std::optional<Strand> strand_;  // released when the task ends: a handle may outlive the context
  bool finished_ = false;
  TaskEnd end_ = TaskEnd::completed;
  std::exception_ptr error_;
  WaitQueue waiters_;
};

template <class T>
class TaskState final : public TaskStateBase {
 public:
  using TaskStateBase::TaskStateBase;
  std::optional<T> result;  // written before finish(), read after is_finished()
};

template <>
class TaskState<void> final : public TaskStateBase {
 public:
  using TaskStateBase::TaskStateBase;
};

}  // namespace detail

// Handle to a spawned task. Copyable; all copies refer to the same task.
template <class T = void>
class TaskHandle {
 public:
  TaskHandle() = default;

  // Stops the task at its next suspension point. Safe from any thread; no-op once finished.
  void abort() const {
    if (st_) st_->abort();
  }
  bool is_finished() const { return !st_ || st_->is_finished(); }
  // Waits until the task has ended and says how.
  boost::asio::awaitable<TaskEnd> wait() const {
    auto st = st_;
    if (!st) co_return TaskEnd::completed;
    co_return co_await st->wait();
  }
  TaskEnd wait_blocking() const { return st_ ? st_->wait_blocking() : TaskEnd::completed; }
  // After the task ended: how (completed for an empty handle).
  TaskEnd end() const { return st_ ? st_->end() : TaskEnd::completed; }
  // After the task failed: the exception that escaped it.
  std::exception_ptr error() const { return st_ ? st_->error() : nullptr; }

  // After the task completed: its result (moved out; nullopt when aborted or failed).
  template <class U = T>
  requires(!std::is_void_v<U>) std::optional<U> take_result()
  const {
    if (!st_ || !st_->is_finished()) return std::nullopt;
    return std::exchange(st_->result, std::nullopt);
  }

  bool valid() const { return static_cast<bool>(st_); }

  // Used by spawn.
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

 private:
  std::shared_ptr<detail::TaskState<T>> st_;
};

namespace detail {

// The task's completion handler. If it is destroyed without being called — the coroutine was
// destroyed with its io_context before it could end — the task counts as aborted, so nobody
// waits for it forever.
template <class T>
class TaskCompletion {
 public:
  explicit TaskCompletion(std::shared_ptr<TaskState<T>> st) : st_(std::move(st)) {}
  TaskCompletion(TaskCompletion&&) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) = delete;
  ~TaskCompletion() {
    if (st_) st_->abandon();
  }

  // abort() emits into this slot (on the task's strand). The handler deliberately has no
  // associated executor: co_spawn then keeps no executor in the signal's storage, so a handle
  // may outlive its io_context; the handler still runs on the task's strand.
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return st_ ? st_->slot() : cancellation_slot_type();
  }

  void operator()(std::exception_ptr e) requires std::is_void_v<T> {
    std::exchange(st_, nullptr)->finish(e);
  }
  template <class U>
  requires(!std::is_void_v<T> && std::is_convertible_v<U&&, T>) void operator()(
      std::exception_ptr e, U&& v) {
    auto st = std::exchange(st_, nullptr);
    if (!e) st->result.emplace(std::forward<U>(v));
    st->finish(e);
  }

 private:
  std::shared_ptr<TaskState<T>> st_;
};

template <class T>
auto task_completion(const std::shared_ptr<TaskState<T>>& st) {
  return TaskCompletion<T>(st);
}

template <class T>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<boost::asio::awaitable<T, E>> {
  using type = T;
};

}  // namespace detail

// Starts `a` on a new strand of `ex` (an io_context executor or any_io_executor).
template <class T, class Ex>
TaskHandle<T> spawn(const Ex& ex, boost::asio::awaitable<T> a) {
  auto strand = boost::asio::make_strand(boost::asio::any_io_executor(ex));
  auto st = std::make_shared<detail::TaskState<T>>(strand);
  boost::asio::co_spawn(strand, std::move(a), detail::task_completion<T>(st));
  return TaskHandle<T>(std::move(st));
}

// Starts the coroutine `f()` returns; `f` (with its captures) lives as long as the task, so a
// capturing lambda is safe here.
template <class Ex, class F>
auto spawn(const Ex& ex, F&& f) requires std::is_invocable_v<F&> {
  using T = typename detail::AwaitableValue<std::invoke_result_t<F&>>::type;
  auto strand = boost::asio::make_strand(boost::asio::any_io_executor(ex));
  auto st = std::make_shared<detail::TaskState<T>>(strand);
  boost::asio::co_spawn(strand, std::forward<F>(f), detail::task_completion<T>(st));
  return TaskHandle<T>(std::move(st));
}

// Owns a task and aborts it when destroyed (or reassigned).
template <class T = void>
class ScopedTask {
 public:
  ScopedTask() = default;
  ScopedTask(TaskHandle<T> h) : h_(std::move(h)) {}  // NOLINT: implicit on purpose
  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&& o) noexcept {
    if (this != &o) {
      h_.abort();
      h_ = std::move(o.h_);
    }
    return *this;
  }
  ~ScopedTask() { h_.abort(); }
  const TaskHandle<T>& handle() const { return h_; }
  TaskHandle<T> release() { return std::exchange(h_, TaskHandle<T>()); }

 private:
  TaskHandle<T> h_;
};

}  // namespace brindlex::runtime
