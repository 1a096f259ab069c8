/*
 * Checks RwLock by scripted scenarios, by direct use of its guards and by a mixed load of tasks
 * and threads. In the scripts each take spawns a task that records its name once it has the lock
 * and keeps its guard until release sets its flag. Both calls poll the context themselves, so
 * order_text can be compared right after them.
 */
#include "runtime/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime_helpers.h"

namespace brindlex::runtime {
namespace {

namespace asio = boost::asio;
using testing::drain;

// A scripted scenario on one thread: named tasks take the lock, record when they got it and
// hold it until the test releases them.
class RwLockScript : public ::testing::Test {
 protected:
  struct Holder {
    TaskHandle<> task;
    // Shared, because the Holder is copied into the map while the coroutine keeps its own pointer;
    // a flag set through the map is then seen by the task.
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
  };

  void take(const std::string& name, bool write) {
    Holder h;
    h.task =
        spawn(io.get_executor(), [this, name, write, rel = h.release]() -> asio::awaitable<void> {
          // Declared outside the branches so that the guard outlives the if and is held through
          // the yield loop; it goes when the coroutine ends or is destroyed.
          std::optional<RwLock::ReadGuard> r;
          std::optional<RwLock::WriteGuard> w;
          if (write)
            w.emplace(co_await lock.lock());
          else
            r.emplace(co_await lock.lock_shared());
          order.push_back(name);
          while (!*rel) co_await testing::yield_once();
        });
    holders[name] = h;
    drain_some();
  }
  // The name must have been taken before. For an unknown one, operator[] would add a new Holder
  // and set a flag that no task reads.
  void release(const std::string& name) {
    *holders[name].release = true;
    drain_some();
  }
  // The holders spin with yields, so poll a bounded number of rounds instead of to quiescence.
  void drain_some() {
    // At most 20 handlers run per call, shared between spinning holders and tasks making progress,
    // so many holders at once leave fewer turns for a newcomer. The restart is needed because a
    // context that ran out of work stays stopped.
    for (int i = 0; i < 20; ++i) {
      io.restart();
      io.poll_one();
    }
  }
  std::string order_text() const {
    std::string s;
    for (auto& n : order) s += (s.empty() ? "" : " ") + n;
    return s;
  }

  asio::io_context io;
  RwLock lock;
  std::vector<std::string> order;
  std::map<std::string, Holder> holders;
};

TEST_F(RwLockScript, ReadersShareAndWriterWaitsForThem) {
  take("R1", false);
  take("R2", false);
  EXPECT_EQ(lock.readers(), 2);
  take("W", true);
  EXPECT_EQ(order_text(), "R1 R2");
  release("R1");
  EXPECT_EQ(order_text(), "R1 R2");
  release("R2");
  EXPECT_EQ(order_text(), "R1 R2 W");
  EXPECT_TRUE(lock.writer_active());
  EXPECT_EQ(lock.readers(), 0);
}

TEST_F(RwLockScript, WaitingWriterIsNotOvertakenByLaterReaders) {
  take("R1", false);
  take("W1", true);
  take("R2", false);  // arrives after the waiting writer: must wait behind it
  EXPECT_EQ(order_text(), "R1");
  // Only R1 holds the lock, and it holds it shared, so it is the queued W1 that makes this fail.
  EXPECT_FALSE(lock.try_lock_shared().has_value()) << "try_lock_shared overtook a writer";
  release("R1");
  EXPECT_EQ(order_text(), "R1 W1");
  take("R3", false);
  take("W2", true);
  take("R4", false);
  // W1 holds the lock here and R2, R3, W2, R4 wait in that order.
  release("W1");
  // The readers queued before W2 enter together; R4 stays behind W2.
  EXPECT_EQ(order_text(), "R1 W1 R2 R3");
  EXPECT_EQ(lock.readers(), 2);
  release("R2");
  release("R3");
  EXPECT_EQ(order_text(), "R1 W1 R2 R3 W2");
  release("W2");
  EXPECT_EQ(order_text(), "R1 W1 R2 R3 W2 R4");
}

TEST_F(RwLockScript, AbortedWaitingWriterLetsTheReadersBehindItIn) {
  take("R1", false);
  take("W", true);
  take("R2", false);
  EXPECT_EQ(order_text(), "R1");
  // R1 is never released in this test, so R2 can get in only because W leaves the queue.
  holders["W"].task.abort();
  drain_some();
  EXPECT_EQ(holders["W"].task.end(), TaskEnd::aborted);
  EXPECT_EQ(order_text(), "R1 R2");
  EXPECT_EQ(lock.readers(), 2);
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(RwLock, GuardsReleaseOnMoveUnlockAndDestruction) {
  RwLock lock;
  {
    auto w = lock.lock_blocking();
    EXPECT_FALSE(lock.try_lock().has_value());
    EXPECT_FALSE(lock.try_lock_shared().has_value());
    auto moved = std::move(w);
    // Reading w after the move is intended: ownership has passed to moved, and only one of the two
    // may report it.
    EXPECT_FALSE(w.owns_lock());
    EXPECT_TRUE(lock.writer_active());
    moved.unlock();
    EXPECT_FALSE(lock.writer_active());
    moved.unlock();  // twice is harmless
  }
  {
    auto r1 = lock.lock_shared_blocking();
    auto r2 = *lock.try_lock_shared();
    EXPECT_EQ(lock.readers(), 2);
    r1 = std::move(r2);  // r1's own share is released by the assignment
    EXPECT_EQ(lock.readers(), 1);
  }
  EXPECT_EQ(lock.readers(), 0);
  EXPECT_TRUE(lock.try_lock().has_value());
}

// Writers from tasks and from plain threads, readers checking they never see a writer: the
// lock excludes under real concurrency.
TEST(RwLock, MutualExclusionUnderLoad) {
  Runtime rt(4);
  rt.start();
  RwLock lock;
  std::atomic<int> readers_in{0};
  std::atomic<int> writers_in{0};
  std::atomic<int> violations{0};
  long counter = 0;  // guarded by the lock only
  constexpr int kRounds = 2000;

  auto write_once = [&] {
    // fetch_add returns the count before this writer, so anything but 0 means another writer is
    // inside.
    if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++violations;
    // Read and store are separate steps on a plain long, so overlapping writers can lose an
    // update: if both read 5, both store 6.
    long c = counter;
    counter = c + 1;
    writers_in.fetch_sub(1);
  };
  auto read_once = [&] {
    // Counts itself in before looking for writers, as write_once does before looking for readers,
    // so two that are both inside during their checks cannot both miss each other.
    readers_in.fetch_add(1);
    if (writers_in.load() != 0) ++violations;
    readers_in.fetch_sub(1);
  };

  std::vector<TaskHandle<>> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto g = co_await lock.lock();
        write_once();
      }
    }));
    tasks.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto g = co_await lock.lock_shared();
        read_once();
      }
    }));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto g = lock.lock_blocking();
        write_once();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto g = lock.lock_shared_blocking();
        read_once();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Also keeps the locals alive long enough: the tasks hold them by reference and must end before
  // the test returns.
  for (auto& t : tasks) EXPECT_EQ(t.wait_blocking(), TaskEnd::completed);
  EXPECT_EQ(violations.load(), 0);
  // Four writer tasks and two writer threads do 2000 rounds each, which makes 12000.
  EXPECT_EQ(counter, 6L * kRounds);
  EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace brindlex::runtime
