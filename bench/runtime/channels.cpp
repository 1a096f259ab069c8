// Channel throughput: values per second through the unbounded and bounded channels, with
// producers on plain threads and one consumer task on the runtime.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/rwlock.h"
#include "runtime/task.h"

namespace {

namespace asio = boost::asio;
using namespace brindlex::runtime;

// Times how fast integers pass from producer threads to one consumer coroutine, and how fast a
// read lock is taken and released. Both channel benchmarks go through run, which makes a fresh
// channel for each iteration, starts the consumer, then the producers, and waits for both sides.
// The consumer ends when the channel closes, so the senders must all be gone before it is waited
// for.
constexpr int kValues = 200000;

asio::awaitable<long> drain_all(Receiver<int> rx, bool batched) {
  // An int could overflow where it has 32 bits: one producer sending 0 to 199999 adds up to
  // 19999900000.
  long sum = 0;
  if (batched) {
    for (;;) {
      auto batch = co_await rx.recv_many(256);
      if (batch.empty()) break;
      for (int v : batch) sum += v;
    }
  } else {
    while (auto v = co_await rx.recv()) sum += *v;
  }
  co_return sum;
}

template <class Channel, class Send>
void run(benchmark::State& state, Channel make, Send send_one) {
  const int producers = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  Runtime rt(2);
  rt.start();
  for (auto _ : state) {
    auto [tx, rx] = make();
    auto consumer = rt.spawn(drain_all(std::move(rx), batched));
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([tx = tx, producers, &send_one] {
        for (int i = 0; i < kValues / producers; ++i) send_one(tx, i);
      });
    // Drops this scope's sender. The threads hold copies of their own, so the channel can close
    // once they finish; with this one alive the consumer would wait forever.
    tx.reset();
    for (auto& t : threads) t.join();
    consumer.wait_blocking();
    benchmark::DoNotOptimize(consumer.take_result());
  }
  // Uses the divided count, as the producers do: with 4 of them, 50000 * 4 = 200000 values per
  // iteration.
  state.SetItemsProcessed(state.iterations() * (kValues / producers) * producers);
}

void BM_Unbounded(benchmark::State& state) {
  run(
      state, [] { return UnboundedChannel<int>::create(); },
      [](const UnboundedSender<int>& tx, int v) { tx.send(v); });
}
BENCHMARK(BM_Unbounded)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime();

void BM_Bounded(benchmark::State& state) {
  run(
      state, [] { return BoundedChannel<int>::create(1024); },
      [](const BoundedSender<int>& tx, int v) { tx.send_blocking(v); });
}
BENCHMARK(BM_Bounded)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime();

// Uncontended read-lock round trips from a task.
void BM_RwLockSharedRoundTrip(benchmark::State& state) {
  Runtime rt(2);
  rt.start();
  RwLock lock;
  for (auto _ : state) {
    rt.block_on([](RwLock& l) -> asio::awaitable<void> {
      // The guard lives for one pass, so the lock is released before it is taken again.
      for (int i = 0; i < 10000; ++i) auto g = co_await l.lock_shared();
    }(lock));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RwLockSharedRoundTrip)->UseRealTime();

}  // namespace
