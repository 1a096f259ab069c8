// One set_tab_query with an expression that backtracks exponentially,
// msg =~ ~"(a+)+$", over a tab of 100,000 entries whose message is forty
// "a" and a "!" (41 bytes): every entry runs into the regex match limit. The
// time per query is the figure; "plain" runs msg =~ ~"a+!$" (which matches
// every entry) for comparison. Each iteration first clears the query, so the
// matches of the previous run are not reused.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "tabs/emitter.h"
#include "tabs/tab_context.h"

namespace {

using namespace brindlex;
using namespace brindlex::tabs;

class NullEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
};

void BM_RegexQuery(benchmark::State& state, const char* query) {
  spdlog::set_level(spdlog::level::warn);
  const auto n = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context idle;  // no listener runs: entries go to the store directly
  TabEnvironment env;
  env.executor = idle.get_executor();
  env.emitter = std::make_shared<NullEmitter>();
  auto tab = TabContext::create("bench", std::nullopt, env, n, nullptr);
  auto store = tab.log_store();
  const std::string line = R"({"msg":")" + std::string(40, 'a') + R"(!"})";
  for (std::size_t i = 0; i < n; ++i) store.add(lines::LogEntry::from_line(line).to_value());
  for (auto _ : state) {
    state.PauseTiming();
    tab.set_query(std::nullopt, std::nullopt);
    state.ResumeTiming();
    tab.set_query(std::string(query), std::nullopt);
  }
  state.counters["entries"] = static_cast<double>(store.len());
}

}  // namespace

BENCHMARK_CAPTURE(BM_RegexQuery, catastrophic, R"(msg =~ ~"(a+)+$")")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RegexQuery, plain, R"(msg =~ ~"a+!$")")
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
