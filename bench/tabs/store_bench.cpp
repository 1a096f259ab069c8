// The log store's side of a tab's pushes, and what a stored entry costs.
//
// BM_PushWindow/<entries>: one "tab-window-updated" payload built and written
// for a full store of 10,000 or 100,000 JSON entries, without a query (the
// store's newest window of max_logs entries) and with one (every entry
// filtered, then windowed). Entries are written from their cached text.
//
// BM_StoreMemory: resident memory per stored entry after 100,000 JSON lines
// of about 120 bytes went through the line reader and into a store, with the
// keys the listener adds ("_received_at", "_source"). Reported as the counter
// bytes_per_entry (goal: under 600).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "log_store/window_records.h"

namespace {

using namespace brindlex::log_store;
using brindlex::lines::LogEntry;

// One JSON line of about 120 bytes.
std::string line(int i) {
  static const char* kLevels[] = {"info", "debug", "warn", "error"};
  static const char* kServices[] = {"api", "worker", "gateway", "auth"};
  char buf[256];
  std::snprintf(
      buf, sizeof buf,
      R"({"ts":"2026-12-15T03:%02d:%02d.%03dZ","level":"%s","service":"%s","msg":"request served in %d ms","req":%d})",
      i / 3600 % 60, i / 60 % 60, i % 1000, kLevels[i % 4], kServices[(i / 3) % 4], i % 997, i);
  return buf;
}

Json stored_form(int i) {
  Json data = LogEntry::from_line(line(i)).to_value();
  data["_received_at"] = "2026-12-15T03:10:00.123456+00:00";
  data["_source"] = "tcp:127.0.0.1:5170";
  return data;
}

LogStore& full_store(std::size_t n) {
  static LogStore small(10'000);
  static LogStore large(100'000);
  LogStore& s = n == 10'000 ? small : large;
  if (s.len() == 0)
    for (std::size_t i = 0; i < n; ++i) s.add(stored_form(static_cast<int>(i)));
  return s;
}

void BM_PushWindow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool with_query = state.range(1) != 0;
  LogStore& store = full_store(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    TabWindowUpdate u;
    u.tab_id = "tab-1";
    if (with_query) {
      std::vector<StoredPtr> all = store.snapshot();
      filter_stored(all, "level:error", "message", nullptr);
      u.window = window_over_stored(all, std::nullopt, WindowDirection::Latest, store.max_logs());
    } else {
      u.window = store.window(std::nullopt, WindowDirection::Latest, store.max_logs());
    }
    u.unfiltered_total = store.len();
    const std::string text = tab_window_update_text(u);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes);
  state.SetLabel(with_query ? "query level:error" : "no query");
}
BENCHMARK(BM_PushWindow)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void BM_StoreMemory(benchmark::State& state) {
  constexpr int kEntries = 100'000;
  double per_entry = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = resident_bytes();
    LogStore store(kEntries);
    for (int i = 0; i < kEntries; ++i) store.add(stored_form(i));
    malloc_trim(0);
    const std::size_t after = resident_bytes();
    per_entry = static_cast<double>(after - before) / kEntries;
    benchmark::DoNotOptimize(store.len());
  }
  state.counters["bytes_per_entry"] = per_entry;
  state.counters["line_bytes"] = static_cast<double>(line(12'345).size());
}
BENCHMARK(BM_StoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lines per second through the line reader into a full store (eviction on
// every add).
void BM_AddToFullStore(benchmark::State& state) {
  LogStore store(static_cast<std::size_t>(state.range(0)));
  int i = 0;
  for (auto _ : state) store.add(stored_form(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddToFullStore)->Arg(10'000)->Arg(100'000);

}  // namespace
