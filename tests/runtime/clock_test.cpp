/*
 * Parks named coroutines on a ManualClock, moves its time by hand and compares the order in which
 * they woke; two more tests use a Runtime and the real clock. In the fixture tests one thread does
 * everything: drain runs new tasks until they sleep, advance moves time, and another drain lets
 * woken tasks record their names. Without the first drain a task has not started, so it is not
 * asleep on the clock yet.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime_helpers.h"

namespace brindlex::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::drain;

class ManualClockTest : public ::testing::Test {
 protected:
  TaskHandle<> sleeper(std::string name, Clock::duration d) {
    // name and d are captured by copy because the body first runs in a later drain, when the
    // parameters are gone.
    return spawn(io.get_executor(), [this, name, d]() -> asio::awaitable<void> {
      co_await clock.sleep(d);
      woke.push_back(name);
    });
  }
  std::string woke_text() const {
    std::string s;
    for (auto& n : woke) s += (s.empty() ? "" : " ") + n;
    return s;
  }

  asio::io_context io;
  ManualClock clock;
  std::vector<std::string> woke;
};

TEST_F(ManualClockTest, WakesSleepersInDeadlineOrderOnlyWhenTimeReachesThem) {
  sleeper("c30", 30ms);
  sleeper("a10", 10ms);
  sleeper("b20", 20ms);
  sleeper("a10-second", 10ms);
  drain(io);
  EXPECT_EQ(clock.sleepers(), 4u);

  struct Step {
    Clock::duration advance;
    const char* woke_so_far;
  };
  // The totals are 9, 10, 19, 19 and 30 ms: just short of the first deadline, exactly on it, just
  // short of b20, no movement, then two deadlines in one step.
  const Step steps[] = {
      {9ms, ""},
      {1ms, "a10 a10-second"},
      {9ms, "a10 a10-second"},
      {0ms, "a10 a10-second"},
      {11ms, "a10 a10-second b20 c30"},
  };
  const auto start = clock.now();
  Clock::duration total{};
  for (const auto& s : steps) {
    clock.advance(s.advance);
    total += s.advance;
    drain(io);
    EXPECT_EQ(woke_text(), s.woke_so_far) << "after " << total.count();
    EXPECT_EQ(clock.now() - start, total);
  }
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ManualClockTest, OneBigAdvanceKeepsDeadlineOrder) {
  sleeper("late", 2h);
  sleeper("early", 1s);
  sleeper("middle", 1min);
  drain(io);
  clock.advance(3h);
  drain(io);
  EXPECT_EQ(woke_text(), "early middle late");
}

TEST_F(ManualClockTest, ZeroOrNegativeSleepDoesNotWaitForTime) {
  sleeper("zero", 0ms);
  sleeper("negative", -5ms);
  drain(io);
  EXPECT_EQ(woke_text(), "zero negative");
  clock.advance(-1h);  // time never goes back
  EXPECT_GE(clock.now().time_since_epoch(), 0s);
}

TEST_F(ManualClockTest, AbortedSleeperLeavesAndOthersStay) {
  auto gone = sleeper("gone", 10ms);
  sleeper("stays", 10ms);
  drain(io);
  gone.abort();
  drain(io);
  EXPECT_EQ(gone.end(), TaskEnd::aborted);
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(10ms);
  drain(io);
  EXPECT_EQ(woke_text(), "stays");
}

// The way module tests use it: a periodic task on the runtime, stepped by the test thread.
TEST(ManualClockRuntime, PeriodicTaskTicksOncePerPeriod) {
  Runtime rt(2);
  rt.start();
  auto clock = std::make_shared<ManualClock>();
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto h = rt.spawn([clock, ticks]() -> asio::awaitable<void> {
    for (;;) {
      co_await clock->sleep(30s);
      ++*ticks;
    }
  });
  for (int i = 1; i <= 5; ++i) {
    // The task must be asleep before time moves. If advance ran first, the next sleep would start
    // from the later time, no tick would come and the loop below would spin forever.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(ticks->load(), i - 1);
    clock->advance(30s);
    // Wait for the tick, then for the next sleep.
    while (ticks->load() < i) std::this_thread::yield();
  }
  // The task loops without end, so only the abort lets wait_blocking return.
  h.abort();
  EXPECT_EQ(h.wait_blocking(), TaskEnd::aborted);
}

TEST(SteadyClock, SleepsOnTheRealTimer) {
  Runtime rt(2);
  rt.start();
  auto clock = real_clock();
  auto before = clock->now();
  rt.block_on([](std::shared_ptr<Clock> c) -> asio::awaitable<void> {
    co_await c->sleep(1ms);
    co_await c->sleep_until(c->now());
  }(clock));
  EXPECT_GE(clock->now(), before);
}

}  // namespace
}  // namespace brindlex::runtime
