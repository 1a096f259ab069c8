#include "runtime/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "runtime/rwlock.h"
#include "runtime_helpers.h"

namespace brindlex::runtime {
namespace {

namespace asio = boost::asio;
using testing::yield_once;

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { rt.start(); }
  Runtime rt{4};
};

// A task parked in each kind of suspension point stops on abort, and the thing it was parked
// on forgets it.
struct AbortCase {
  std::string name;
  // Returns the task body; `started` is set once the task is about to suspend for good.
  std::function<asio::awaitable<void>(std::promise<void>& started)> body;
  std::function<void()> check_after = [] {};
};

TEST_F(TaskTest, AbortStopsTaskAtEachKindOfSuspension) {
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto shared_rx = std::make_shared<Receiver<int>>(std::move(rx));
  auto [btx, brx] = BoundedChannel<int>::create(1);
  ASSERT_TRUE(btx.try_send(0) == TrySend::sent);
  auto lock = std::make_shared<RwLock>();
  auto held = lock->lock_shared_blocking();

  std::vector<AbortCase> cases;
  cases.push_back({"busy loop of posts", [](std::promise<void>& started) -> asio::awaitable<void> {
                     bool once = false;
                     for (;;) {
                       co_await yield_once();
                       if (!std::exchange(once, true)) started.set_value();
                     }
                   }});
  cases.push_back({"manual clock sleep",
                   [clock](std::promise<void>& started) -> asio::awaitable<void> {
                     started.set_value();
                     for (;;) co_await clock->sleep(std::chrono::hours(1));
                   },
                   [clock] { EXPECT_EQ(clock->sleepers(), 0u); }});
  cases.push_back({"real clock sleep", [](std::promise<void>& started) -> asio::awaitable<void> {
                     started.set_value();
                     co_await real_clock()->sleep(std::chrono::hours(1));
                   }});
  cases.push_back(
      {"channel recv", [shared_rx](std::promise<void>& started) -> asio::awaitable<void> {
         started.set_value();
         co_await shared_rx->recv();
       }});
  cases.push_back({"bounded send", [s = btx](std::promise<void>& started) -> asio::awaitable<void> {
                     started.set_value();
                     co_await s.send(1);
                   }});
  cases.push_back({"write lock",
                   [lock](std::promise<void>& started) -> asio::awaitable<void> {
                     started.set_value();
                     auto g = co_await lock->lock();
                   },
                   [lock] { EXPECT_EQ(lock->waiting(), 0u); }});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> started;
    auto h = rt.spawn([&c, &started]() { return c.body(started); });
    started.get_future().wait();
    h.abort();
    EXPECT_EQ(h.wait_blocking(), TaskEnd::aborted);
    EXPECT_TRUE(h.is_finished());
    c.check_after();
  }

  // The channel and the bounded channel lost nothing to the aborted operations.
  tx.send(7);
  EXPECT_EQ(shared_rx->try_recv(), 7);
  EXPECT_EQ(brx.try_recv(), 0);
  EXPECT_EQ(brx.try_recv(), std::nullopt);
  // The aborted writer is gone from the queue: a new reader gets in beside the held one.
  EXPECT_TRUE(lock->try_lock_shared().has_value());
}

TEST_F(TaskTest, AbortBeforeFirstSuspensionStillStops) {
  std::atomic<int> rounds{0};
  auto h = rt.spawn([&]() -> asio::awaitable<void> {
    for (;;) {
      ++rounds;
      co_await yield_once();
    }
  });
  h.abort();
  EXPECT_EQ(h.wait_blocking(), TaskEnd::aborted);
}

TEST_F(TaskTest, AbortFromManyThreadsAtOnceIsSafe) {
  auto h = rt.spawn([]() -> asio::awaitable<void> {
    for (;;) co_await yield_once();
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([h] {
      for (int j = 0; j < 100; ++j) h.abort();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(h.wait_blocking(), TaskEnd::aborted);
  h.abort();  // after the end: nothing happens
  EXPECT_EQ(h.end(), TaskEnd::aborted);
}

TEST_F(TaskTest, ResultAndEndOfFinishedTaskSurviveAbort) {
  auto h = rt.spawn([x = std::string("captured")]() -> asio::awaitable<std::string> {
    co_await yield_once();
    co_return x + "!";
  });
  EXPECT_EQ(h.wait_blocking(), TaskEnd::completed);
  h.abort();
  EXPECT_EQ(h.end(), TaskEnd::completed);
  EXPECT_EQ(h.take_result(), "captured!");
}

TEST_F(TaskTest, EscapingExceptionFailsTheTaskNotTheWorkers) {
  auto bad = rt.spawn([]() -> asio::awaitable<void> {
    co_await yield_once();
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(bad.wait_blocking(), TaskEnd::failed);
  ASSERT_TRUE(bad.error());
  EXPECT_THROW(std::rethrow_exception(bad.error()), std::runtime_error);

  // An operation_aborted that is not the result of abort() is a failure too.
  auto aborted_inside = rt.spawn([]() -> asio::awaitable<void> {
    throw boost::system::system_error(asio::error::operation_aborted);
    co_return;
  });
  EXPECT_EQ(aborted_inside.wait_blocking(), TaskEnd::failed);

  // All workers still run tasks.
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 5; }()), 5);
}

TEST_F(TaskTest, WaitFromAnotherTask) {
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto worker = rt.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<int> {
    int sum = 0;
    while (auto v = co_await rx.recv()) sum += *v;
    co_return sum;
  });
  auto watcher = rt.spawn([worker]() -> asio::awaitable<int> {
    auto end = co_await worker.wait();
    co_return end == TaskEnd::completed ? *worker.take_result() : -1;
  });
  for (int i = 1; i <= 4; ++i) tx.send(i);
  tx.reset();
  EXPECT_EQ(watcher.wait_blocking(), TaskEnd::completed);
  EXPECT_EQ(watcher.take_result(), 10);
}

TEST_F(TaskTest, ScopedTaskAbortsOnDestruction) {
  TaskHandle<> h;
  {
    ScopedTask<> scoped = rt.spawn([]() -> asio::awaitable<void> {
      for (;;) co_await yield_once();
    });
    h = scoped.handle();
  }
  EXPECT_EQ(h.wait_blocking(), TaskEnd::aborted);
}

TEST_F(TaskTest, RunBlockingUsesThePoolAndReturnsToTheTask) {
  auto out = rt.block_on([](Runtime& rt) -> asio::awaitable<std::pair<bool, bool>> {
    auto pool_ex = rt.blocking_pool().get_executor();
    bool on_pool = co_await rt.run_blocking([pool_ex] { return pool_ex.running_in_this_thread(); });
    auto here = co_await asio::this_coro::executor;
    // Back on the task's own strand afterwards.
    auto strand = here.target<asio::strand<asio::any_io_executor>>();
    co_return std::pair(on_pool, strand && strand->running_in_this_thread());
  }(rt));
  EXPECT_TRUE(out.first);
  EXPECT_TRUE(out.second);

  EXPECT_THROW(rt.block_on([](Runtime& rt) -> asio::awaitable<void> {
    co_await rt.run_blocking([] { throw std::logic_error("from pool"); });
  }(rt)),
               std::logic_error);
}

// A caller cancelled while its call on the blocking pool waits for a thread or runs resumes
// once the call has returned and sees the cancellation there; the pool's thread is not ended by
// it (a spawned call that sees the cancellation throws it there, where nothing catches), and
// the pool goes on running work. The caller runs on a context this thread drives, so the
// cancellation lands before the call is let go.
TEST_F(TaskTest, CancelWhileOnThePoolEndsTheCallerAfterTheCall) {
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "waiting for a thread" : "running");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Every thread of the pool held, so the caller's call waits for one.
    std::vector<std::promise<void>> busy(queued ? 4 : 0);
    for (auto& b : busy)
      asio::post(rt.blocking_pool(), [&b, released] {
        b.set_value();
        released.wait();
      });
    for (auto& b : busy) b.get_future().wait();
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::promise<void> entered;
    std::atomic<bool> returned{false};
    std::optional<std::exception_ptr> ended;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await rt.run_blocking([&] {
            if (!queued) entered.set_value();
            released.wait();
            returned = true;
          });
          co_await asio::post(io, asio::use_awaitable);
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { ended = e; }));
    io.run_one();  // the caller starts its call and waits
    if (!queued) entered.get_future().wait();
    cancel.emit(asio::cancellation_type::terminal);
    release.set_value();
    while (!ended && io.run_one() > 0) {
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(returned.load());
    ASSERT_TRUE(*ended);
    try {
      std::rethrow_exception(*ended);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
  }
  EXPECT_EQ(rt.block_on([](Runtime& rt) -> asio::awaitable<int> {
    co_return co_await rt.run_blocking([] { return 7; });
  }(rt)),
            7);
}

}  // namespace
}  // namespace brindlex::runtime
