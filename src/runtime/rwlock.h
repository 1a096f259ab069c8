// A fair asynchronous read-write lock (for the library stores and anything shared between
// tasks and the blocking pool).
//
//   auto r = co_await lock.lock_shared();   // many readers at once
//   auto w = co_await lock.lock();          // one writer, no readers
//
// Fairness is first come, first served: a writer that waits is not overtaken by readers that
// arrive after it, and the readers queued before it (up to the next writer) enter together.
//
// Thread rules: every member may be used from any task or thread. The blocking calls are for
// plain threads (blocking pool, tests), never runtime workers. A guard may be released on a
// different thread than the one that took it. A cancelled wait (task abort) takes nothing. The
// lock must outlive no guard: guards keep its state alive, so destroying the RwLock object
// while guards exist is safe, but waiting on a destroyed lock is not.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace brindlex::runtime {

namespace detail {
struct RwState;
}

class RwLock {
 public:
  // Shared ownership while alive. Movable; unlock() releases early.
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept = default;
    ReadGuard& operator=(ReadGuard&& o) noexcept;
    ~ReadGuard() { unlock(); }
    void unlock();
    bool owns_lock() const { return static_cast<bool>(st_); }

   private:
    friend class RwLock;
    explicit ReadGuard(std::shared_ptr<detail::RwState> st) : st_(std::move(st)) {}
    std::shared_ptr<detail::RwState> st_;
  };

  // Exclusive ownership while alive. Movable; unlock() releases early.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept = default;
    WriteGuard& operator=(WriteGuard&& o) noexcept;
    ~WriteGuard() { unlock(); }
    void unlock();
    bool owns_lock() const { return static_cast<bool>(st_); }

   private:
    friend class RwLock;
    explicit WriteGuard(std::shared_ptr<detail::RwState> st) : st_(std::move(st)) {}
    std::shared_ptr<detail::RwState> st_;
  };

  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  boost::asio::awaitable<ReadGuard> lock_shared();
  boost::asio::awaitable<WriteGuard> lock();
  ReadGuard lock_shared_blocking();
  WriteGuard lock_blocking();
  // Succeed only when the lock can be taken at once without overtaking a waiter.
  std::optional<ReadGuard> try_lock_shared();
  std::optional<WriteGuard> try_lock();

  // Snapshots, for tests and diagnostics.
  int readers() const;
  bool writer_active() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::RwState> st_;
};

}  // namespace brindlex::runtime
