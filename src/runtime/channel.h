// Channels between tasks and threads.
//
//   auto [tx, rx] = UnboundedChannel<Line>::create();
//   tx.send(line);                                   // any thread, never blocks
//   tx.send_many(lines);                             // the same for a batch, one lock
//   while (auto v = co_await rx.recv()) { ... }      // one consumer, waits without polling
//
//   auto [btx, brx] = BoundedChannel<Batch>::create(64);
//   if (!co_await btx.send(batch)) { /* receiver gone */ }
//
//   auto [ptx, prx] = UnboundedChannel<Line>::create_paced(1000, 1 << 20, &line_size);
//   co_await ptx.room();   // a reader that can wait: until the queue is under its pace
//   ptx.send(line);        // still never waits nor refuses for room
//
// Thread rules:
// - Senders are copyable handles; each copy may be used from its own thread at the same time.
//   The channel counts live senders: once the last one is gone the receiver drains what is
//   queued and then gets nullopt.
// - The receiver is a single move-only handle used by one consumer at a time (a task or a
//   plain thread). When it is destroyed the queued values are dropped and every send fails.
// - `close()` on the receiver refuses further sends but keeps the queued values for draining.
// - A paced unbounded channel queues every send, but `room()` waits while it holds its pace of
//   values or of bytes (each value weighed by the function it was made with); a sender that
//   waits there before it reads more input keeps the queue near its pace. Channels may share
//   one pace of bytes (SharedPace): each then holds its share of a total.
// - `recv`, `recv_many`, `room` and the bounded `send` can be cancelled (task abort); a cancelled
//   receive takes nothing, a cancelled send sends nothing.
// - The `*_blocking` calls are for plain threads (blocking pool, tests), never runtime workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/wait.h"

namespace brindlex::runtime {

enum class TrySend { sent, full, closed };

// A pace of bytes that many paced channels share: each holds at most its
// share, `total` split evenly among the channels alive (never under `floor`
// nor over `ceiling`), so however many there are they hold about `total`
// together; held() is what they hold now. Any thread.
class SharedPace {
 public:
  SharedPace(std::size_t total, std::size_t floor, std::size_t ceiling)
      : total_(total), floor_(floor), ceiling_(std::max(floor, ceiling)) {}
  std::size_t each() const {
    const std::size_t n = std::max<std::size_t>(1, members_.load(std::memory_order_relaxed));
    return std::clamp(total_ / n, floor_, ceiling_);
  }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t members() const { return members_.load(std::memory_order_relaxed); }

  // Kept by the channels.
  void join() { members_.fetch_add(1, std::memory_order_relaxed); }
  void leave() { members_.fetch_sub(1, std::memory_order_relaxed); }
  void add(std::size_t n) { held_.fetch_add(n, std::memory_order_relaxed); }
  void sub(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const std::size_t total_;
  const std::size_t floor_;
  const std::size_t ceiling_;
  std::atomic<std::size_t> members_{0};
  std::atomic<std::size_t> held_{0};
};

namespace detail {

template <class T>
struct ChannelState final : WaitOwner {
  static constexpr int kSendWaiter = 1;

  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  ~ChannelState() override {
    if (!shared) return;
    shared->sub(bytes);
    shared->leave();
  }

  // All fields below are guarded by `mu`.
  std::deque<T> queue;
  const std::size_t capacity;  // 0 = unbounded
  // The pace of an unbounded channel (0: none), and the weight of what is queued.
  std::size_t pace_values = 0;
  std::size_t pace_bytes = 0;
  std::size_t (*weight)(const T&) = nullptr;
  std::size_t bytes = 0;
  // A pace of bytes shared with other channels, which also counts `bytes`
  // (set at creation, instead of pace_bytes).
  std::shared_ptr<SharedPace> shared;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // receiver closed the channel
  WaitQueue recv_waiters;
  WaitQueue send_waiters;  // bounded only: senders waiting for room

  bool accepting() const { return receiver_alive && !closed; }
  bool paced() const { return pace_values != 0 || pace_bytes != 0 || shared; }
  std::size_t byte_pace() const { return shared ? shared->each() : pace_bytes; }
  bool has_room() const {
    const std::size_t pb = byte_pace();
    return (capacity == 0 || queue.size() < capacity) &&
           (pace_values == 0 || queue.size() < pace_values) && (pb == 0 || bytes < pb);
  }
  std::size_t weigh(const T& v) const { return weight ? weight(v) : 0; }
  void push_value(T& v) {
    const std::size_t w = weigh(v);
    bytes += w;
    if (shared) shared->add(w);
    queue.push_back(std::move(v));
  }
  T pop_value() {
    T v(std::move(queue.front()));
    queue.pop_front();
    const std::size_t w = weigh(v);
    bytes -= w;
    if (shared) shared->sub(w);
    return v;
  }
  // The queue's values are gone (dropped with the receiver).
  void forget_bytes() {
    if (shared) shared->sub(bytes);
    bytes = 0;
  }
  // After values were taken: the senders to wake. A bounded channel wakes one per slot
  // freed; a paced one wakes every sender waiting for room once there is room.
  void wake_senders_locked(std::size_t taken, std::deque<WaiterPtr>& wake) {
    if (paced()) {
      if (!has_room()) return;
      taken = send_waiters.size();
    }
    for (std::size_t i = 0; i < taken && !send_waiters.empty(); ++i)
      wake.push_back(send_waiters.pop());
  }

  // Nothing more will ever arrive.
  bool finished() const { return senders == 0 || closed || !receiver_alive; }

  WaiterPtr cancel_locked(const Waiter* w) override {
    if (auto r = recv_waiters.remove(w)) return r;
    return send_waiters.remove(w);
  }

  // A sender woken for room that will never send passes the turn on.
  void abandon_locked(const Waiter& w) override {
    if (w.tag == kSendWaiter && has_room() && !send_waiters.empty()) send_waiters.pop()->wake(true);
  }

  // Queues `v` if possible; returns the receiver to wake (if parked) through `wake`.
  TrySend push_locked(T& v, WaiterPtr& wake) {
    if (!accepting()) return TrySend::closed;
    // A pace never refuses a value: only the waiting in room() heeds it.
    if (capacity != 0 && queue.size() >= capacity) return TrySend::full;
    push_value(v);
    if (!recv_waiters.empty()) wake = recv_waiters.pop();
    return TrySend::sent;
  }

  // Takes up to `max` values into `out`, and no more once they weigh `max_bytes`; wakes as
  // many waiting senders as slots were freed.
  std::size_t take_locked(std::vector<T>& out, std::size_t max, std::deque<WaiterPtr>& wake,
                          std::size_t max_bytes = static_cast<std::size_t>(-1)) {
    std::size_t n = 0;
    std::size_t taken_bytes = 0;
    while (n < max && !queue.empty() && taken_bytes < max_bytes) {
      taken_bytes += weigh(queue.front());
      out.push_back(pop_value());
      ++n;
    }
    wake_senders_locked(n, wake);
    return n;
  }

  std::optional<T> take_one_locked(std::deque<WaiterPtr>& wake) {
    if (queue.empty()) return std::nullopt;
    std::optional<T> v(pop_value());
    wake_senders_locked(1, wake);
    return v;
  }
};

template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  SenderBase(SenderBase&& o) noexcept : st_(std::move(o.st_)) {}
  SenderBase& operator=(SenderBase o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~SenderBase() { reset(); }

  // Gives up this sender handle now (as destroying it would).
  void reset() {
    if (!st_) return;
    WaiterPtr w;
    {
      std::lock_guard lk(st_->mu);
      if (--st_->senders == 0 && !st_->recv_waiters.empty()) w = st_->recv_waiters.pop();
    }
    if (w) w->wake(true);
    st_.reset();
  }

  // True once sends can no longer succeed (receiver gone or closed, or this handle reset).
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lk(st_->mu);
    return !st_->accepting();
  }

  // Values queued now (a snapshot).
  std::size_t queued() const {
    if (!st_) return 0;
    std::lock_guard lk(st_->mu);
    return st_->queue.size();
  }

  // Sends without waiting: `full` only for a bounded channel at capacity.
  TrySend try_send(T v) const {
    if (!st_) return TrySend::closed;
    WaiterPtr w;
    TrySend r;
    {
      std::lock_guard lk(st_->mu);
      r = st_->push_locked(v, w);
    }
    if (w) w->wake(true);
    return r;
  }

 protected:
  explicit SenderBase(std::shared_ptr<ChannelState<T>> st) : st_(std::move(st)) {}

  // Parks the caller until the queue has room or stops accepting (woken by a
  // take or the close); the caller checks again, since another sender may
  // have taken the room first.
  static boost::asio::awaitable<void> park_until_room(std::shared_ptr<ChannelState<T>> st) {
    auto* raw = st.get();
    co_await async_park(
        st,
        [raw](const WaiterPtr& w) {
          if (raw->has_room() || !raw->accepting()) return false;
          w->tag = ChannelState<T>::kSendWaiter;
          raw->send_waiters.push(w);
          return true;
        },
        boost::asio::use_awaitable);
  }

  std::shared_ptr<ChannelState<T>> st_;
};

}  // namespace detail

// Receiving end shared by both channel kinds.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Waits for the next value; nullopt once nothing more can arrive (every sender gone, or the
  // channel closed) and the queue is drained.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto st = st_;
    if (!st) co_return std::nullopt;
    for (;;) {
      bool finished = false;
      std::optional<T> v = take_one(*st, &finished);
      if (v || finished) co_return v;
      co_await park(st);
    }
  }

  // Waits for at least one value, then returns up to `max` (at least 1) of what is queued.
  // An empty vector means the channel is finished and drained.
  // With `max_bytes` (a paced channel), values are taken only until they weigh that much.
  boost::asio::awaitable<std::vector<T>> recv_many(
      std::size_t max, std::size_t max_bytes = static_cast<std::size_t>(-1)) {
    auto st = st_;
    std::vector<T> out;
    if (!st) co_return out;
    if (max == 0) max = 1;
    for (;;) {
      std::deque<detail::WaiterPtr> wake;
      bool done = false;
      {
        std::lock_guard lk(st->mu);
        if (st->take_locked(out, max, wake, max_bytes) > 0 || st->finished()) done = true;
      }
      detail::wake_all(wake, true);
      if (done) co_return out;
      co_await park(st);
    }
  }

  // Takes up to `max` queued values without waiting, appending them to `out` in order (one
  // lock for all of them), and no more once they weigh `max_bytes`; returns how many were
  // taken.
  std::size_t try_recv_many(std::vector<T>& out, std::size_t max,
                            std::size_t max_bytes = static_cast<std::size_t>(-1)) {
    if (!st_ || max == 0) return 0;
    std::deque<detail::WaiterPtr> wake;
    std::size_t n;
    {
      std::lock_guard lk(st_->mu);
      n = st_->take_locked(out, max, wake, max_bytes);
    }
    detail::wake_all(wake, true);
    return n;
  }

  // Takes a value if one is queued.
  std::optional<T> try_recv() {
    if (!st_) return std::nullopt;
    return take_one(*st_, nullptr);
  }

  // Blocking `recv` for plain threads.
  std::optional<T> recv_blocking() {
    if (!st_) return std::nullopt;
    for (;;) {
      bool finished = false;
      std::optional<T> v = take_one(*st_, &finished);
      if (v || finished) return v;
      detail::block_park(*st_, [st = st_.get()](const detail::WaiterPtr& w) {
        if (!st->queue.empty() || st->finished()) return false;
        st->recv_waiters.push(w);
        return true;
      });
    }
  }

  // Refuses further sends; what is queued can still be received.
  void close() {
    if (!st_) return;
    std::deque<detail::WaiterPtr> wake;
    {
      std::lock_guard lk(st_->mu);
      st_->closed = true;
      wake = st_->send_waiters.take_all();
    }
    detail::wake_all(wake, true);
  }

  // Number of queued values (a snapshot).
  std::size_t size() const {
    if (!st_) return 0;
    std::lock_guard lk(st_->mu);
    return st_->queue.size();
  }

  // True when every sender is gone (queued values may remain).
  bool senders_gone() const {
    if (!st_) return true;
    std::lock_guard lk(st_->mu);
    return st_->senders == 0;
  }

  // Drops this receiver now: queued values are destroyed and every send fails from here on.
  void reset() {
    if (!st_) return;
    std::deque<detail::WaiterPtr> wake;
    std::deque<T> dropped;
    {
      std::lock_guard lk(st_->mu);
      st_->receiver_alive = false;
      dropped.swap(st_->queue);
      st_->forget_bytes();
      wake = st_->send_waiters.take_all();
    }
    detail::wake_all(wake, true);
    st_.reset();
  }

 private:
  template <class>
  friend struct UnboundedChannel;
  template <class>
  friend struct BoundedChannel;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}

  // One look at the queue: the next value, if any (waking a sender waiting
  // for room); `finished` (when asked) tells whether nothing more can come.
  static std::optional<T> take_one(detail::ChannelState<T>& st, bool* finished) {
    std::deque<detail::WaiterPtr> wake;
    std::optional<T> v;
    {
      std::lock_guard lk(st.mu);
      v = st.take_one_locked(wake);
      if (finished) *finished = !v && st.finished();
    }
    detail::wake_all(wake, true);
    return v;
  }

  static boost::asio::awaitable<void> park(std::shared_ptr<detail::ChannelState<T>> st) {
    auto* raw = st.get();
    co_await detail::async_park(
        std::move(st),
        [raw](const detail::WaiterPtr& w) {
          if (!raw->queue.empty() || raw->finished()) return false;
          raw->recv_waiters.push(w);
          return true;
        },
        boost::asio::use_awaitable);
  }

  std::shared_ptr<detail::ChannelState<T>> st_;
};

// Sending end of an unbounded channel.
template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  // Queues `v`; never waits. False once the receiver is gone or closed the channel.
  bool send(T v) const { return this->try_send(std::move(v)) == TrySend::sent; }

  // Queues every value of `values`, in order, as that many sends would, but under one lock
  // and with at most one wake-up of the receiver; never waits. `values` is emptied when they
  // were queued and left as it was when the receiver is gone or closed the channel (false).
  bool send_many(std::vector<T>& values) const {
    auto* st = this->st_.get();
    if (!st) return false;
    if (values.empty()) return !this->is_closed();
    detail::WaiterPtr w;
    {
      std::lock_guard lk(st->mu);
      if (!st->accepting()) return false;
      for (auto& v : values) st->push_value(v);
      if (!st->recv_waiters.empty()) w = st->recv_waiters.pop();
    }
    values.clear();
    if (w) w->wake(true);
    return true;
  }

  // True while the queue is under its pace (always without one), or once sends fail.
  bool has_room() const {
    auto* st = this->st_.get();
    if (!st) return true;
    std::lock_guard lk(st->mu);
    return st->has_room() || !st->accepting();
  }

  // Waits until the queue is under its pace (at once without one). False once the receiver is
  // gone or closed the channel, also when that happens while waiting.
  boost::asio::awaitable<bool> room() const {
    auto st = this->st_;
    if (!st) co_return false;
    for (;;) {
      bool open;
      bool ready;
      {
        std::lock_guard lk(st->mu);
        open = st->accepting();
        ready = st->has_room();
      }
      if (!open || ready) co_return open;
      co_await this->park_until_room(st);
    }
  }

  // The weight of what is queued now (a snapshot; 0 without a weight).
  std::size_t queued_bytes() const {
    auto* st = this->st_.get();
    if (!st) return 0;
    std::lock_guard lk(st->mu);
    return st->bytes;
  }

 private:
  template <class>
  friend struct UnboundedChannel;
  using detail::SenderBase<T>::SenderBase;
};

// Sending end of a bounded channel.
template <class T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  // Waits for room, then queues `v`. False once the receiver is gone or closed the channel
  // (also when that happens while waiting).
  boost::asio::awaitable<bool> send(T v) const {
    auto st = this->st_;
    if (!st) co_return false;
    for (;;) {
      detail::WaiterPtr w;
      TrySend r;
      {
        std::lock_guard lk(st->mu);
        r = st->push_locked(v, w);
      }
      if (w) w->wake(true);
      if (r != TrySend::full) co_return r == TrySend::sent;
      co_await this->park_until_room(st);
    }
  }

  // Blocking `send` for plain threads.
  bool send_blocking(T v) const {
    auto st = this->st_;
    if (!st) return false;
    for (;;) {
      detail::WaiterPtr w;
      TrySend r;
      {
        std::lock_guard lk(st->mu);
        r = st->push_locked(v, w);
      }
      if (w) w->wake(true);
      if (r != TrySend::full) return r == TrySend::sent;
      detail::block_park(*st, [raw = st.get()](const detail::WaiterPtr& w) {
        if (raw->has_room() || !raw->accepting()) return false;
        w->tag = detail::ChannelState<T>::kSendWaiter;
        raw->send_waiters.push(w);
        return true;
      });
    }
  }

 private:
  template <class>
  friend struct BoundedChannel;
  using detail::SenderBase<T>::SenderBase;
};

// Multi-producer, single-consumer channel without a size limit.
template <class T>
struct UnboundedChannel {
  using Sender = UnboundedSender<T>;
  using Receiver = runtime::Receiver<T>;
  static std::pair<Sender, Receiver> create() {
    auto st = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender(st), Receiver(st)};
  }
  // The same with a pace: room() waits while `values` values, or values of `bytes` in all by
  // `weight`, are queued (a 0 leaves that measure out).
  static std::pair<Sender, Receiver> create_paced(std::size_t values, std::size_t bytes,
                                                  std::size_t (*weight)(const T&)) {
    auto st = std::make_shared<detail::ChannelState<T>>(0);
    st->pace_values = values;
    st->pace_bytes = weight ? bytes : 0;
    st->weight = weight;
    return {Sender(st), Receiver(st)};
  }
  // The same with its pace of bytes shared with the other channels of `pace`
  // (room() waits while the channel holds its share), which count what it holds.
  static std::pair<Sender, Receiver> create_paced(std::size_t values,
                                                  std::shared_ptr<SharedPace> pace,
                                                  std::size_t (*weight)(const T&)) {
    auto st = std::make_shared<detail::ChannelState<T>>(0);
    st->pace_values = values;
    st->weight = weight;
    if (pace && weight) {
      pace->join();
      st->shared = std::move(pace);
    }
    return {Sender(st), Receiver(st)};
  }
};

// Multi-producer, single-consumer channel holding at most `capacity` values (at least 1).
template <class T>
struct BoundedChannel {
  using Sender = BoundedSender<T>;
  using Receiver = runtime::Receiver<T>;
  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto st = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender(st), Receiver(st)};
  }
};

}  // namespace brindlex::runtime
