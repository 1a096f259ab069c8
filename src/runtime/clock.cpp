/*
 * Gives coroutines a time source in two forms, one over Asio steady timers and one whose time is a
 * stored value. In the manual form, sleep() files a waiter under its deadline in a shared State,
 * and advance() moves the stored time, takes out the waiters now due and wakes them. One mutex
 * guards both the time and the waiters.
 */
#include "runtime/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <map>
#include <utility>

#include "runtime/wait.h"

namespace brindlex::runtime {

namespace asio = boost::asio;

asio::awaitable<void> Clock::sleep_until(time_point t) {
  co_await sleep(t - now());
}

Clock::time_point SteadyClock::now() const {
  return std::chrono::steady_clock::now();
}

asio::awaitable<void> SteadyClock::sleep(duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<Clock> real_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

struct ManualClock::State final : detail::WaitOwner {
  explicit State(time_point t) : now(t) {}

  // Guarded by mu:
  time_point now;
  std::uint64_t next_seq = 0;
  // The key is the deadline, then an arrival number, so equal deadlines stay distinct and in
  // order. Sleeps of 5 s, 5 s and 2 s get numbers 0, 1 and 2, and advance(5 s) takes them as 2, 0,
  // 1.
  std::map<std::pair<time_point, std::uint64_t>, detail::WaiterPtr> sleepers;
  mutable std::condition_variable changed;  // sleeper count changed

  detail::WaiterPtr cancel_locked(const detail::Waiter* w) override {
    for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
      if (it->second.get() == w) {
        auto found = std::move(it->second);
        sleepers.erase(it);
        changed.notify_all();
        return found;
      }
    }
    return nullptr;
  }
};

ManualClock::ManualClock() : ManualClock(time_point(std::chrono::hours(24))) {}
ManualClock::ManualClock(time_point start) : st_(std::make_shared<State>(start)) {}
ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const {
  std::lock_guard lk(st_->mu);
  return st_->now;
}

asio::awaitable<void> ManualClock::sleep(duration d) {
  auto st = st_;
  // Must be read before st is moved from below, which leaves st empty.
  State* raw = st.get();
  co_await detail::async_park(
      std::move(st),
      [raw, d](const detail::WaiterPtr& w) {
        if (d <= duration::zero()) return false;
        raw->sleepers.emplace(std::pair(raw->now + d, raw->next_seq++), w);
        raw->changed.notify_all();
        return true;
      },
      asio::use_awaitable);
}

void ManualClock::advance(duration d) {
  std::deque<detail::WaiterPtr> due;
  {
    std::lock_guard lk(st_->mu);
    if (d > duration::zero()) st_->now += d;
    auto& s = st_->sleepers;
    while (!s.empty() && s.begin()->first.first <= st_->now) {
      due.push_back(std::move(s.begin()->second));
      s.erase(s.begin());
    }
    if (!due.empty()) st_->changed.notify_all();
  }
  // Runs after the block above has released mu, which a woken sleeper needs for now() or its next
  // sleep().
  detail::wake_all(due, true);
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lk(st_->mu);
  return st_->sleepers.size();
}

std::vector<Clock::duration> ManualClock::time_left() const {
  std::lock_guard lk(st_->mu);
  std::vector<duration> out;
  for (const auto& [key, w] : st_->sleepers) out.push_back(key.first - st_->now);
  return out;
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(st_->mu);
  // The count is tested before blocking, so enough sleepers already present, or n of 0, returns
  // true at once.
  return st_->changed.wait_for(lk, limit, [&] { return st_->sleepers.size() >= n; });
}

}  // namespace brindlex::runtime
