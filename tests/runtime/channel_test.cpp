#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Everything here runs on one thread, stepped with drain(), so "is it still waiting?" has a
// definite answer.
class ChannelTest : public ::testing::Test {
 protected:
  asio::io_context io;
};

template <class T>
asio::awaitable<std::vector<T>> collect(Receiver<T> rx) {
  std::vector<T> out;
  while (auto v = co_await rx.recv()) out.push_back(std::move(*v));
  co_return out;
}

TEST_F(ChannelTest, DeliversInOrderAndEndsAfterLastSenderIsGone) {
  auto [tx, rx] = UnboundedChannel<std::string>::create();
  auto tx2 = tx;
  auto h = spawn(io.get_executor(), collect(std::move(rx)));
  tx.send("a");
  tx2.send("b");
  drain(io);
  tx.send("c");
  tx.reset();
  drain(io);
  EXPECT_FALSE(h.is_finished()) << "one sender is still alive";
  tx2.send("d");
  tx2 = UnboundedSender<std::string>(std::move(tx2));  // self-move through a temporary
  drain(io);
  EXPECT_FALSE(h.is_finished());
  { auto gone = std::move(tx2); }
  drain(io);
  ASSERT_TRUE(h.is_finished());
  EXPECT_EQ(h.take_result(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ChannelTest, QueuedValuesAreDrainedBeforeTheEnd) {
  auto [tx, rx] = UnboundedChannel<int>::create();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.send(i));
  tx.reset();
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.try_recv(), 0);
  auto h = spawn(io.get_executor(), collect(std::move(rx)));
  drain(io);
  EXPECT_EQ(h.take_result(), (std::vector<int>{1, 2}));
}

TEST_F(ChannelTest, SendFailsOnceTheReceiverIsGoneOrClosed) {
  {
    auto [tx, rx] = UnboundedChannel<int>::create();
    EXPECT_TRUE(tx.send(1));
    rx.reset();
    EXPECT_FALSE(tx.send(2));
    EXPECT_TRUE(tx.is_closed());
  }
  {
    auto [tx, rx] = UnboundedChannel<int>::create();
    tx.send(1);
    rx.close();
    EXPECT_FALSE(tx.send(2));
    // Closing keeps what was queued; the end follows.
    EXPECT_EQ(rx.recv_blocking(), 1);
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  }
  {
    auto [tx, rx] = BoundedChannel<int>::create(1);
    EXPECT_EQ(tx.try_send(1), TrySend::sent);
    EXPECT_EQ(tx.try_send(2), TrySend::full);
    rx.reset();
    EXPECT_EQ(tx.try_send(3), TrySend::closed);
    EXPECT_FALSE(tx.send_blocking(4));
  }
}

TEST_F(ChannelTest, ReceiverParkedWhenLastSenderGoesAwayGetsTheEnd) {
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto h = spawn(io.get_executor(), collect(std::move(rx)));
  drain(io);
  EXPECT_FALSE(h.is_finished());
  tx.reset();
  drain(io);
  ASSERT_TRUE(h.is_finished());
  EXPECT_TRUE(h.take_result()->empty());
}

TEST_F(ChannelTest, BoundedSendWaitsAtCapacityAndResumes) {
  auto [tx, rx] = BoundedChannel<int>::create(2);
  auto sent = std::make_shared<int>(0);
  auto sender = spawn(io.get_executor(), [tx = tx, sent]() -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      if (!co_await tx.send(i)) co_return;
      ++*sent;
    }
  });
  drain(io);
  EXPECT_EQ(*sent, 2);
  EXPECT_FALSE(sender.is_finished());
  EXPECT_EQ(rx.try_recv(), 0);
  drain(io);
  EXPECT_EQ(*sent, 3);
  EXPECT_EQ(rx.size(), 2u);
  // recv_many frees two places at once: both remaining values go in.
  auto many = spawn(io.get_executor(), [&rx]() -> asio::awaitable<std::vector<int>> {
    co_return co_await rx.recv_many(10);
  });
  drain(io);
  EXPECT_EQ(many.take_result(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*sent, 5);
  EXPECT_TRUE(sender.is_finished());
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv(), 4);
}

// A paced channel queues every send; room() waits while the queue is at its
// pace (values or weight), every waiter goes on once a take brings it under,
// and waiters get false once the receiver is gone.
TEST_F(ChannelTest, PacedRoomWaitsUntilTakesBringTheQueueUnderItsPace) {
  auto [tx, rx] = UnboundedChannel<std::string>::create_paced(
      100, 10, [](const std::string& s) { return s.size(); });
  EXPECT_TRUE(tx.send("12345678"));
  EXPECT_TRUE(tx.has_room());
  EXPECT_TRUE(tx.send("abcd"));  // over the pace, still queued
  EXPECT_EQ(tx.queued_bytes(), 12u);
  EXPECT_FALSE(tx.has_room());
  std::vector<TaskHandle<bool>> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.push_back(spawn(io.get_executor(), [tx = tx]() { return tx.room(); }));
  drain(io);
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());
  // A take that weighs 8 leaves 4: both go on.
  std::vector<std::string> out;
  EXPECT_EQ(rx.try_recv_many(out, 1), 1u);
  EXPECT_EQ(tx.queued_bytes(), 4u);
  drain(io);
  for (auto& w : waiters) {
    ASSERT_TRUE(w.is_finished());
    EXPECT_EQ(w.take_result(), true);
  }
  // recv_many stops once what it took weighs its limit.
  for (const char* v : {"xxxxxx", "yyyyyy", "z"}) tx.send(v);
  auto many = spawn(io.get_executor(), [&rx]() -> asio::awaitable<std::vector<std::string>> {
    co_return co_await rx.recv_many(10, 8);
  });
  drain(io);
  EXPECT_EQ(many.take_result(), (std::vector<std::string>{"abcd", "xxxxxx"}));
  EXPECT_TRUE(tx.has_room());
  tx.send("wwwww");
  EXPECT_FALSE(tx.has_room());
  auto last = spawn(io.get_executor(), [tx = tx]() { return tx.room(); });
  drain(io);
  EXPECT_FALSE(last.is_finished());
  rx.reset();
  drain(io);
  ASSERT_TRUE(last.is_finished());
  EXPECT_EQ(last.take_result(), false);
  EXPECT_EQ(tx.queued_bytes(), 0u);
}

// Channels that share a pace each hold their share of its total (within
// its floor and ceiling), as many as are alive; the pace counts what they
// all hold, also what a dropped receiver or a gone channel took with it.
TEST_F(ChannelTest, ChannelsSharingAPaceHoldTheirShareOfItsTotal) {
  auto pace = std::make_shared<SharedPace>(120, 20, 50);
  auto weight = [](const std::string& s) { return s.size(); };
  auto [a_tx, a_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  EXPECT_EQ(pace->each(), 50u);  // one alone: the ceiling
  auto [b_tx, b_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  EXPECT_EQ(pace->each(), 50u);
  {
    auto [c_tx, c_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
    EXPECT_EQ(pace->each(), 40u);
    a_tx.send(std::string(39, 'a'));
    EXPECT_TRUE(a_tx.has_room());
    a_tx.send("a");
    EXPECT_FALSE(a_tx.has_room());  // at its share of three
    c_tx.send(std::string(7, 'c'));
    EXPECT_EQ(pace->held(), 47u);
    auto waiter = spawn(io.get_executor(), [tx = a_tx]() { return tx.room(); });
    drain(io);
    EXPECT_FALSE(waiter.is_finished());
    std::vector<std::string> out;
    EXPECT_EQ(a_rx.try_recv_many(out, 10, 1), 1u);  // the first weighs the limit
    drain(io);
    EXPECT_TRUE(waiter.is_finished());
    EXPECT_EQ(pace->held(), 8u);
    a_tx.send(std::string(40, 'a'));
    EXPECT_FALSE(a_tx.has_room());
  }
  // The third is gone with what it held: two share the total again.
  EXPECT_EQ(pace->held(), 41u);
  EXPECT_EQ(pace->each(), 50u);
  EXPECT_TRUE(a_tx.has_room());
  for (int i = 0; i < 5; ++i) b_tx.send(std::string(10, 'b'));
  EXPECT_FALSE(b_tx.has_room());
  b_rx.reset();
  EXPECT_EQ(pace->held(), 41u);
  auto [d_tx, d_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  auto [e_tx, e_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  auto [f_tx, f_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  auto [g_tx, g_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  EXPECT_EQ(pace->each(), 20u);  // 120 / 6 is its floor
  auto [h_tx, h_rx] = UnboundedChannel<std::string>::create_paced(100, pace, weight);
  EXPECT_EQ(pace->each(), 20u);  // never under it
}

TEST_F(ChannelTest, WaitingBoundedSendersFailWhenTheReceiverGoes) {
  auto [tx, rx] = BoundedChannel<int>::create(1);
  tx.try_send(0);
  std::vector<TaskHandle<bool>> senders;
  for (int i = 0; i < 3; ++i)
    senders.push_back(spawn(io.get_executor(), [tx = tx, i]() { return tx.send(i); }));
  drain(io);
  for (auto& s : senders) EXPECT_FALSE(s.is_finished());
  rx.reset();
  drain(io);
  for (auto& s : senders) {
    ASSERT_TRUE(s.is_finished());
    EXPECT_EQ(s.take_result(), false);
  }
}

TEST_F(ChannelTest, RecvManyTakesAtMostMaxAndWaitsForAtLeastOne) {
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto batches = std::make_shared<std::vector<std::vector<int>>>();
  auto h =
      spawn(io.get_executor(), [rx = std::move(rx), batches]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto b = co_await rx.recv_many(3);
          if (b.empty()) co_return;
          batches->push_back(std::move(b));
        }
      });
  drain(io);
  EXPECT_TRUE(batches->empty());
  for (int i = 0; i < 5; ++i) tx.send(i);
  drain(io);
  tx.send(5);
  tx.reset();
  drain(io);
  ASSERT_TRUE(h.is_finished());
  EXPECT_EQ(*batches, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4}, {5}}));
}

// Many producers on many threads against one consumer task on a multi-threaded runtime: every
// value arrives exactly once and each producer's values keep their order.
TEST(ChannelThreads, ManyProducersDeliverEverythingExactlyOnce) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  struct Case {
    const char* name;
    bool bounded;
  };
  for (auto c : {Case{"unbounded", false}, Case{"bounded", true}}) {
    SCOPED_TRACE(c.name);
    Runtime rt(4);
    rt.start();
    auto consume = [](Receiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
      std::vector<int> next(kProducers, 0);
      std::vector<int> bad;
      for (;;) {
        auto batch = co_await rx.recv_many(64);
        if (batch.empty()) break;
        for (auto [p, i] : batch) {
          if (i != next[p]) bad.push_back(p);
          next[p] = i + 1;
        }
      }
      for (int p = 0; p < kProducers; ++p)
        if (next[p] != kPerProducer) bad.push_back(p);
      co_return bad;
    };
    std::vector<std::thread> producers;
    TaskHandle<std::vector<int>> consumer;
    if (c.bounded) {
      auto [tx, rx] = BoundedChannel<std::pair<int, int>>::create(16);
      consumer = rt.spawn(consume(std::move(rx)));
      for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([tx = tx, p] {
          for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send_blocking({p, i}));
        });
    } else {
      auto [tx, rx] = UnboundedChannel<std::pair<int, int>>::create();
      consumer = rt.spawn(consume(std::move(rx)));
      for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([tx = tx, p] {
          for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send({p, i}));
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_EQ(consumer.wait_blocking(), TaskEnd::completed);
    EXPECT_EQ(consumer.take_result(), std::vector<int>{});
  }
}

// Producer tasks on the runtime and a consumer on a plain thread.
TEST(ChannelThreads, BoundedSendTasksToBlockingReceiver) {
  Runtime rt(4);
  rt.start();
  auto [tx, rx] = BoundedChannel<int>::create(4);
  std::vector<TaskHandle<>> tasks;
  for (int p = 0; p < 6; ++p)
    tasks.push_back(rt.spawn([tx = tx, p]() -> asio::awaitable<void> {
      for (int i = 0; i < 1000; ++i) co_await tx.send(p * 1000 + i);
    }));
  tx.reset();
  std::vector<int> seen(6000, 0);
  while (auto v = rx.recv_blocking()) ++seen[*v];
  for (auto& t : tasks) EXPECT_EQ(t.wait_blocking(), TaskEnd::completed);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 6000);
}

}  // namespace
}  // namespace brindlex::runtime
