// Grok throughput on one core: %{COMBINEDAPACHELOG} on a real access-log
// line, with the pattern taken from the process-wide cache on every line (as
// a tab does) and, for comparison, compiled afresh for every line.

#include <benchmark/benchmark.h>

#include <string>

#include "log_parser/grok.h"

namespace {

const std::string kLine =
    R"(203.0.113.42 - alice [15/Jan/2024:10:30:00 +0000] "GET /api/v1/orders?page=2&limit=50 HTTP/1.1" 200 5123 "https://shop.example.com/cart" "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36")";

void BM_GrokCombinedApacheCached(benchmark::State& state) {
  std::size_t fields = 0;
  for (auto _ : state) {
    auto compiled = brindlex::grok::compile_cached({}, "%{COMBINEDAPACHELOG}", true);
    auto match = (*compiled)->search(kLine);
    fields += match ? match->captures().size() : 0;
    benchmark::DoNotOptimize(match);
  }
  state.counters["fields/line"] =
      benchmark::Counter(static_cast<double>(fields) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLine.size()));
}
BENCHMARK(BM_GrokCombinedApacheCached);

void BM_GrokCombinedApacheSearchOnly(benchmark::State& state) {
  auto compiled = brindlex::grok::compile_cached({}, "%{COMBINEDAPACHELOG}", true);
  for (auto _ : state) {
    auto match = (*compiled)->search(kLine);
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrokCombinedApacheSearchOnly);

void BM_GrokCombinedApacheUncached(benchmark::State& state) {
  for (auto _ : state) {
    brindlex::grok::Engine engine;
    auto compiled = engine.compile("%{COMBINEDAPACHELOG}", true);
    auto match = (*compiled)->search(kLine);
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrokCombinedApacheUncached);

}  // namespace
