#pragma once
// Process-wide counters of the window pushes, read by the benchmarks and the
// diagnostics command: how many pushes were built, how long building and
// handing them to the emitter took, and how many bytes of window events went
// onto the event streams.

#include <atomic>
#include <cstdint>

namespace brindlex::tabs {

struct PushStats {
  std::atomic<std::uint64_t> pushes{0};
  std::atomic<std::uint64_t> build_ns{0};      // sum over every push
  std::atomic<std::uint64_t> max_build_ns{0};  // the slowest push
  std::atomic<std::uint64_t> wire_bytes{0};    // window event texts queued, all streams
  std::atomic<std::uint64_t> whole_sent{0};    // pushes sent as the whole window, per stream
  std::atomic<std::uint64_t> deltas_sent{0};   // pushes sent as a delta, per stream
  std::atomic<std::uint64_t> held_back{0};     // pushes a paced stream folded in, per stream

  void note_build(std::uint64_t ns) {
    pushes.fetch_add(1, std::memory_order_relaxed);
    build_ns.fetch_add(ns, std::memory_order_relaxed);
    std::uint64_t seen = max_build_ns.load(std::memory_order_relaxed);
    while (ns > seen && !max_build_ns.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
  }
};

// The one instance.
inline PushStats& push_stats() {
  static PushStats stats;
  return stats;
}

}  // namespace brindlex::tabs
