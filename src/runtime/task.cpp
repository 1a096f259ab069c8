/*
 * Records how a spawned task ends and wakes whoever waits for it. Both finish() and abandon()
 * store the outcome under the mutex, then raise the atomic flag, then wake the waiters they took.
 * abort() only posts a cancellation to the task's strand; the outcome is decided when the
 * coroutine ends.
 */
#include "runtime/task.h"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace brindlex::runtime::detail {

namespace asio = boost::asio;

void TaskStateBase::abort() {
  std::optional<Strand> strand;
  {
    std::lock_guard lk(mu);
    if (finished_) return;
    // Copied under the lock because finish() and abandon() empty strand_ under it.
    strand = strand_;
  }
  abort_requested_.store(true, std::memory_order_release);
  // The signal belongs to the task's strand: emit it there, after whatever runs now.
  asio::post(*strand, [self = shared_from_this()] {
    if (!self->finished_flag_.load(std::memory_order_acquire))
      self->signal_.emit(asio::cancellation_type::terminal);
  });
}

TaskEnd TaskStateBase::end() const {
  std::lock_guard lk(mu);
  return end_;
}

std::exception_ptr TaskStateBase::error() const {
  std::lock_guard lk(mu);
  return error_;
}

void TaskStateBase::abandon() {
  std::deque<WaiterPtr> wake;
  std::optional<Strand> strand;
  {
    std::lock_guard lk(mu);
    // Swapped into a local that outlives the guard, so the strand is released after the mutex.
    strand.swap(strand_);
    finished_ = true;
    end_ = TaskEnd::aborted;
    wake = waiters_.take_all();
  }
  finished_flag_.store(true, std::memory_order_release);
  wake_all(wake, true);
}

void TaskStateBase::finish(std::exception_ptr e) {
  TaskEnd end = TaskEnd::completed;
  if (e) {
    end = TaskEnd::failed;
    // Without a prior abort(), operation_aborted counts as failed; after one, any other exception
    // still does.
    if (abort_requested_.load(std::memory_order_acquire)) {
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& se) {
        if (se.code() == asio::error::operation_aborted) end = TaskEnd::aborted;
      } catch (...) {
      }
    }
  }
  std::deque<WaiterPtr> wake;
  std::optional<Strand> strand;
  {
    std::lock_guard lk(mu);
    strand.swap(strand_);
    finished_ = true;
    end_ = end;
    if (end == TaskEnd::failed) error_ = e;
    wake = waiters_.take_all();
  }
  finished_flag_.store(true, std::memory_order_release);
  wake_all(wake, true);
}

asio::awaitable<TaskEnd> TaskStateBase::wait() {
  co_await async_park(
      shared_from_this(),
      [this](const WaiterPtr& w) {
        // Tested under the mutex that finish() holds while taking the queue, so a waiter either
        // sees the end or is woken by it.
        if (finished_) return false;
        waiters_.push(w);
        return true;
      },
      asio::use_awaitable);
  co_return end();
}

TaskEnd TaskStateBase::wait_blocking() {
  block_park(*this, [this](const WaiterPtr& w) {
    if (finished_) return false;
    waiters_.push(w);
    return true;
  });
  return end();
}

}  // namespace brindlex::runtime::detail
