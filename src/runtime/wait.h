// Parking of coroutines and plain threads on a shared state guarded by one mutex.
//
// This is the single waiting mechanism behind the channels, the read-write lock, task
// completion and the manual clock: a waiter is parked in a queue owned by the state and is
// completed exactly once, by whoever removes it from that queue — a notifier (success) or the
// waiter's own cancellation (operation_aborted). Nothing polls.
//
// Thread rules:
// - Queues are touched only with the owner's mutex held.
// - `Waiter::wake` may be called with or without that mutex held; it never runs the waiting
//   code inline (a coroutine is resumed through a post to its executor, a thread through a
//   condition variable).
// - Cancellation follows Asio's rule: the signal is emitted on the waiting coroutine's
//   executor. Tasks started with `runtime::spawn` run on a strand, which makes that hold.
// - When an io_context is destroyed, the coroutines parked here on its behalf are destroyed
//   with it (WaiterRegistry), and whatever had been handed to them is given back.
#pragma once

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brindlex::runtime::detail {

// One parked coroutine or thread.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Completes the wait; `ok == false` means it was cancelled. Called exactly once, by the party
  // that removed the waiter from its queue.
  virtual void wake(bool ok) = 0;
  // Free for the owner (for example: reader or writer).
  int tag = 0;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// FIFO of parked waiters. Guarded by the owner's mutex.
class WaitQueue {
 public:
  bool empty() const { return q_.empty(); }
  std::size_t size() const { return q_.size(); }
  void push(WaiterPtr w) { q_.push_back(std::move(w)); }
  Waiter& front() const { return *q_.front(); }
  WaiterPtr pop() {
    WaiterPtr w = std::move(q_.front());
    q_.pop_front();
    return w;
  }
  // Removes `w` if it is still queued; returns it (null when it had already been taken).
  WaiterPtr remove(const Waiter* w) {
    for (auto it = q_.begin(); it != q_.end(); ++it) {
      if (it->get() == w) {
        WaiterPtr found = std::move(*it);
        q_.erase(it);
        return found;
      }
    }
    return nullptr;
  }
  std::deque<WaiterPtr> take_all() { return std::exchange(q_, {}); }

 private:
  std::deque<WaiterPtr> q_;
};

// A shared state that parks waiters.
class WaitOwner {
 public:
  virtual ~WaitOwner() = default;
  mutable std::mutex mu;
  // Called with `mu` held when a parked waiter's operation is cancelled: removes it if still
  // parked (and repairs whatever depends on it) and returns it; null when already taken.
  virtual WaiterPtr cancel_locked(const Waiter* w) = 0;
  // Called with `mu` held when a waiter that was woken successfully is destroyed before its
  // code could run (its io_context shut down first): give back what was handed to it.
  virtual void abandon_locked(const Waiter& /*w*/) {}
};

// Wakes every waiter in `ws` (outside the owner's lock, preferably).
inline void wake_all(std::deque<WaiterPtr>& ws, bool ok) {
  for (auto& w : ws) w->wake(ok);
  ws.clear();
}

// A thread blocked until woken.
class BlockingWaiter final : public Waiter {
 public:
  void wake(bool ok) override {
    std::lock_guard lk(mu_);
    done_ = true;
    ok_ = ok;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return done_; });
    return ok_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
};

class RegisteredWaiter;

// Keeps track of the asynchronous waiters parked on behalf of one execution context (an
// io_context), so that shutting the context down destroys their handlers — and with them the
// suspended coroutines — while the context still exists, as it does for its own operations.
// Without this, a coroutine parked on a channel that outlives its io_context would be destroyed
// later against a dead context.
class WaiterRegistry final : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  inline static boost::asio::execution_context::id id;

  explicit WaiterRegistry(boost::asio::execution_context& ctx) : service(ctx) {}

  void add(RegisteredWaiter* w);
  void remove(RegisteredWaiter* w);

 private:
  void shutdown() override;

  std::mutex mu_;
  RegisteredWaiter* head_ = nullptr;
};

class RegisteredWaiter : public Waiter, public std::enable_shared_from_this<RegisteredWaiter> {
 public:
  ~RegisteredWaiter() override {
    if (registry_) registry_->remove(this);
  }

 protected:
  // Destroys the handler and the work it keeps; the waiter is dead from then on.
  virtual void drop() = 0;
  void register_with(boost::asio::execution_context& ctx) {
    registry_ = &boost::asio::use_service<WaiterRegistry>(ctx);
    registry_->add(this);
  }
  std::atomic<bool> dead_{false};

 private:
  friend class WaiterRegistry;
  WaiterRegistry* registry_ = nullptr;  // guarded by the registry's mutex once registered
  RegisteredWaiter* prev_ = nullptr;
  RegisteredWaiter* next_ = nullptr;
};

inline void WaiterRegistry::add(RegisteredWaiter* w) {
  std::lock_guard lk(mu_);
  w->next_ = head_;
  if (head_) head_->prev_ = w;
  head_ = w;
}

inline void WaiterRegistry::remove(RegisteredWaiter* w) {
  std::lock_guard lk(mu_);
  if (w->registry_ == nullptr) return;
  if (w->prev_) w->prev_->next_ = w->next_;
  if (w->next_) w->next_->prev_ = w->prev_;
  if (head_ == w) head_ = w->next_;
  w->prev_ = w->next_ = nullptr;
  w->registry_ = nullptr;
}

inline void WaiterRegistry::shutdown() {
  // Handlers are destroyed outside the lock: a coroutine's destruction may drop other waiters.
  for (;;) {
    std::shared_ptr<RegisteredWaiter> keep;
    {
      std::lock_guard lk(mu_);
      while (head_ && !keep) {
        RegisteredWaiter* w = head_;
        head_ = w->next_;
        if (head_) head_->prev_ = nullptr;
        w->prev_ = w->next_ = nullptr;
        w->registry_ = nullptr;
        w->dead_ = true;
        keep = w->weak_from_this().lock();  // null only while it is being destroyed anyway
      }
      if (!keep) return;
    }
    keep->drop();
  }
}

// A parked asynchronous operation: holds the completion handler until woken.
template <class Handler>
class HandlerWaiter final : public RegisteredWaiter {
  using WorkExecutor = std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler, boost::asio::system_executor>>(),
      boost::asio::execution::outstanding_work.tracked))>;

 public:
  explicit HandlerWaiter(Handler h)
      : work_(boost::asio::prefer(
            boost::asio::get_associated_executor(h, boost::asio::system_executor()),
            boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(h)) {
    register_with(boost::asio::query(*work_, boost::asio::execution::context));
  }

  Handler& handler() { return *handler_; }
  void set_owner(const std::shared_ptr<WaitOwner>& owner) { owner_ = owner; }

  void wake(bool ok) override {
    granted_ = ok;
    if (dead_) return;
    auto self = std::static_pointer_cast<HandlerWaiter>(shared_from_this());
    boost::asio::post(*work_, [self, ok]() { self->complete(ok); });
  }

 private:
  void complete(bool ok) {
    if (!handler_) return;
    // The cancellation handler must be gone before the operation completes.
    auto slot = boost::asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.clear();
    Handler h = std::move(*handler_);
    handler_.reset();
    boost::system::error_code ec;
    if (!ok) ec = boost::asio::error::operation_aborted;
    std::move(h)(ec);
  }

  void drop() override {
    if (auto owner = owner_.lock()) {
      WaiterPtr removed;
      std::lock_guard lk(owner->mu);
      removed = owner->cancel_locked(this);
      if (!removed && granted_) owner->abandon_locked(*this);
    }
    handler_.reset();
    work_.reset();
  }

  std::weak_ptr<WaitOwner> owner_;
  std::atomic<bool> granted_{false};
  std::optional<WorkExecutor> work_;
  std::optional<Handler> handler_;
};

// Installed in the operation's cancellation slot while it is parked.
class CancelParked {
 public:
  CancelParked(std::shared_ptr<WaitOwner> owner, const Waiter* w)
      : owner_(std::move(owner)), w_(w) {}
  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none)
      return;
    WaiterPtr removed;
    {
      std::lock_guard lk(owner_->mu);
      removed = owner_->cancel_locked(w_);
    }
    if (removed) removed->wake(false);
  }

 private:
  std::shared_ptr<WaitOwner> owner_;
  const Waiter* w_;
};

// Parks the calling operation on `owner`. `park(const WaiterPtr&)` runs with the owner's mutex
// held: it either queues the waiter somewhere in the owner and returns true, or returns false
// when there is nothing to wait for (the operation then completes at once, still through a
// post). Completes with `void(boost::system::error_code)`; operation_aborted when cancelled.
template <class Park, class Token>
auto async_park(std::shared_ptr<WaitOwner> owner, Park park, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<WaitOwner> owner, Park park) {
        using H = std::decay_t<decltype(handler)>;
        auto w = std::make_shared<HandlerWaiter<H>>(std::move(handler));
        w->set_owner(owner);
        auto slot = boost::asio::get_associated_cancellation_slot(w->handler());
        bool parked;
        {
          std::lock_guard lk(owner->mu);
          // The cancellation handler goes in before the waiter becomes visible to notifiers.
          if (slot.is_connected()) slot.template emplace<CancelParked>(owner, w.get());
          parked = park(WaiterPtr(w));
        }
        if (!parked) w->wake(true);
      },
      token, std::move(owner), std::move(park));
}

// Blocking counterpart of async_park for plain threads (never a runtime worker: it would stall
// every task on that worker). Returns once woken.
template <class Park>
void block_park(WaitOwner& owner, Park park) {
  auto w = std::make_shared<BlockingWaiter>();
  {
    std::lock_guard lk(owner.mu);
    if (!park(WaiterPtr(w))) return;
  }
  w->wait();
}

}  // namespace brindlex::runtime::detail
