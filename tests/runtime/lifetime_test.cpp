// Tasks parked on runtime primitives when their io_context is destroyed: the context takes the
// suspended coroutines with it, and the primitives — which may outlive it — stay usable.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/rwlock.h"
#include "runtime/task.h"
#include "runtime_helpers.h"

namespace brindlex::runtime {
namespace {

namespace asio = boost::asio;
using testing::drain;

TEST(Lifetime, PrimitivesOutliveTheContextOfTheirParkedTasks) {
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto [btx, brx] = BoundedChannel<int>::create(1);
  ASSERT_EQ(btx.try_send(0), TrySend::sent);
  RwLock lock;
  auto reader = lock.lock_shared_blocking();
  ManualClock clock;
  TaskHandle<> receiver_task;

  {
    asio::io_context io;
    receiver_task =
        spawn(io.get_executor(), [rx = std::move(rx)]() mutable -> asio::awaitable<void> {
          while (co_await rx.recv()) {
          }
        });
    spawn(io.get_executor(), [s = btx]() -> asio::awaitable<void> { co_await s.send(1); });
    spawn(io.get_executor(), [&lock]() -> asio::awaitable<void> { auto g = co_await lock.lock(); });
    spawn(io.get_executor(),
          [&clock]() -> asio::awaitable<void> { co_await clock.sleep(std::chrono::hours(1)); });
    drain(io);
    EXPECT_EQ(lock.waiting(), 1u);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_FALSE(receiver_task.is_finished());
  }

  // A task destroyed before it could end counts as aborted; waiting for it does not hang.
  EXPECT_EQ(receiver_task.wait_blocking(), TaskEnd::aborted);

  // The receiving coroutine was destroyed with its context, and its receiver with it.
  EXPECT_FALSE(tx.send(1));
  // The parked sender and writer are gone without having taken anything.
  EXPECT_EQ(brx.try_recv(), 0);
  EXPECT_EQ(brx.try_recv(), std::nullopt);
  EXPECT_EQ(lock.waiting(), 0u);
  reader.unlock();
  EXPECT_TRUE(lock.try_lock().has_value());
  EXPECT_EQ(clock.sleepers(), 0u);
  clock.advance(std::chrono::hours(2));
}

TEST(Lifetime, LockHandedToATaskThatNeverRanIsGivenBack) {
  RwLock lock;
  auto writer = lock.lock_blocking();
  {
    asio::io_context io;
    spawn(io.get_executor(),
          [&lock]() -> asio::awaitable<void> { auto g = co_await lock.lock_shared(); });
    drain(io);
    EXPECT_EQ(lock.waiting(), 1u);
    writer.unlock();  // granted to the reader, whose code will never run
    EXPECT_EQ(lock.readers(), 1);
  }
  EXPECT_EQ(lock.readers(), 0);
  EXPECT_TRUE(lock.try_lock().has_value());
}

}  // namespace
}  // namespace brindlex::runtime
