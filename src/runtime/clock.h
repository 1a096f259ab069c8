// Injectable time: code that sleeps or reads the time takes a `Clock&` (or shared_ptr), so
// production runs on the real steady clock and tests drive a `ManualClock` that moves only when
// told — a 2 s time-out or a 30 s ping runs in microseconds.
//
// Thread rules: every member of both clocks may be called from any thread. `sleep` is
// cancellable (task abort): it then throws operation_aborted.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace brindlex::runtime {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Suspends the calling coroutine for `d` (a zero or negative `d` still goes through the
  // executor once, never completes inline).
  virtual boost::asio::awaitable<void> sleep(duration d) = 0;
  boost::asio::awaitable<void> sleep_until(time_point t);
};

// The real clock: std::chrono::steady_clock and Asio timers on the caller's executor.
class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  boost::asio::awaitable<void> sleep(duration d) override;
};

// The process-wide real clock.
std::shared_ptr<Clock> real_clock();

// A clock for tests: time stands still until advance(). Sleepers whose deadline is reached are
// woken in deadline order (equal deadlines in the order they went to sleep); on a
// single-threaded executor they also resume in that order.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed point well after the epoch.
  ManualClock();
  explicit ManualClock(time_point start);
  ~ManualClock() override;

  time_point now() const override;
  boost::asio::awaitable<void> sleep(duration d) override;

  // Moves time forward by `d` (negative counts as zero) and wakes every sleeper now due. A
  // sleeper that goes back to sleep after waking sees the new time, so a periodic loop ticks
  // once per advance: advance in steps of its period to see every tick.
  void advance(duration d);
  // Sleepers currently waiting.
  std::size_t sleepers() const;
  // The time each sleeper has left, soonest first.
  std::vector<duration> time_left() const;
  // Blocks the calling (non-worker) thread until at least `n` sleepers wait; false if that did
  // not happen within `limit` of real time (a safety net for tests, not a measurement).
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace brindlex::runtime
