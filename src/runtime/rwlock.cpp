#include "runtime/rwlock.h"

#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "runtime/wait.h"

namespace brindlex::runtime {

namespace asio = boost::asio;

namespace detail {

enum : int { kRead = 0, kWrite = 1 };

struct RwState final : WaitOwner {
  // Guarded by mu:
  int readers = 0;
  bool writer = false;
  WaitQueue waiters;  // FIFO of readers and writers

  bool can_read_now() const { return !writer && waiters.empty(); }
  bool can_write_now() const { return !writer && readers == 0 && waiters.empty(); }

  // Hands the lock to the head of the queue: one writer, or every reader up to the next writer.
  // The lock is granted before the waiter resumes (so nobody can slip in between).
  void grant_locked(std::deque<WaiterPtr>& wake) {
    while (!waiters.empty() && !writer) {
      if (waiters.front().tag == kWrite) {
        if (readers != 0) return;
        writer = true;
        wake.push_back(waiters.pop());
        return;
      }
      ++readers;
      wake.push_back(waiters.pop());
    }
  }

  WaiterPtr cancel_locked(const Waiter* w) override {
    auto removed = waiters.remove(w);
    if (removed) {
      // A writer that gave up may have been what held back the readers behind it.
      std::deque<WaiterPtr> wake;
      grant_locked(wake);
      wake_all(wake, true);
    }
    return removed;
  }

  void abandon_locked(const Waiter& w) override {
    if (w.tag == kWrite)
      writer = false;
    else
      --readers;
    std::deque<WaiterPtr> wake;
    grant_locked(wake);
    wake_all(wake, true);
  }

  void unlock_shared() {
    std::deque<WaiterPtr> wake;
    {
      std::lock_guard lk(mu);
      if (--readers == 0) grant_locked(wake);
    }
    wake_all(wake, true);
  }

  void unlock() {
    std::deque<WaiterPtr> wake;
    {
      std::lock_guard lk(mu);
      writer = false;
      grant_locked(wake);
    }
    wake_all(wake, true);
  }

  // Park function: takes the lock at once when allowed, else queues `w` as `kind`.
  auto parker(int kind) {
    return [this, kind](const WaiterPtr& w) {
      w->tag = kind;
      if (kind == kRead ? can_read_now() : can_write_now()) {
        if (kind == kRead)
          ++readers;
        else
          writer = true;
        return false;
      }
      waiters.push(w);
      return true;
    };
  }
};

}  // namespace detail

RwLock::RwLock() : st_(std::make_shared<detail::RwState>()) {}
RwLock::~RwLock() = default;

RwLock::ReadGuard& RwLock::ReadGuard::operator=(ReadGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    st_ = std::move(o.st_);
  }
  return *this;
}

void RwLock::ReadGuard::unlock() {
  if (auto st = std::move(st_)) st->unlock_shared();
}

RwLock::WriteGuard& RwLock::WriteGuard::operator=(WriteGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    st_ = std::move(o.st_);
  }
  return *this;
}

void RwLock::WriteGuard::unlock() {
  if (auto st = std::move(st_)) st->unlock();
}

asio::awaitable<RwLock::ReadGuard> RwLock::lock_shared() {
  if (auto g = try_lock_shared()) co_return std::move(*g);  // no suspension when free
  auto st = st_;
  // On success the lock is already ours when this resumes.
  co_await detail::async_park(st, st->parker(detail::kRead), asio::use_awaitable);
  co_return ReadGuard(std::move(st));
}

asio::awaitable<RwLock::WriteGuard> RwLock::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  auto st = st_;
  co_await detail::async_park(st, st->parker(detail::kWrite), asio::use_awaitable);
  co_return WriteGuard(std::move(st));
}

RwLock::ReadGuard RwLock::lock_shared_blocking() {
  detail::block_park(*st_, st_->parker(detail::kRead));
  return ReadGuard(st_);
}

RwLock::WriteGuard RwLock::lock_blocking() {
  detail::block_park(*st_, st_->parker(detail::kWrite));
  return WriteGuard(st_);
}

std::optional<RwLock::ReadGuard> RwLock::try_lock_shared() {
  std::lock_guard lk(st_->mu);
  if (!st_->can_read_now()) return std::nullopt;
  ++st_->readers;
  return ReadGuard(st_);
}

std::optional<RwLock::WriteGuard> RwLock::try_lock() {
  std::lock_guard lk(st_->mu);
  if (!st_->can_write_now()) return std::nullopt;
  st_->writer = true;
  return WriteGuard(st_);
}

int RwLock::readers() const {
  std::lock_guard lk(st_->mu);
  return st_->readers;
}

bool RwLock::writer_active() const {
  std::lock_guard lk(st_->mu);
  return st_->writer;
}

std::size_t RwLock::waiting() const {
  std::lock_guard lk(st_->mu);
  return st_->waiters.size();
}

}  // namespace brindlex::runtime
