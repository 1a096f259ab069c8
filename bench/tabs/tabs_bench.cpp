// Lines per second through a tab's channel into its store: all lines are
// queued, the last sending end is released, and the clock stops when the
// listener task has stored them all and ended. Three tabs: no pipeline (JSON
// lines), a grok pipeline, and a multiline rule (every third line starts a
// group). The "_offload" runs build the throttled window pushes on a pool
// thread, as the application does; the others build them on the listener.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "runtime/runtime.h"
#include "tabs/emitter.h"
#include "tabs/tab_context.h"

namespace {

using namespace brindlex;
using namespace brindlex::tabs;

class NullEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
};

enum class Mode { Json, Grok, Multiline };

std::vector<std::string> lines_for(Mode mode, std::size_t n) {
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    switch (mode) {
      case Mode::Json:
        lines.push_back(R"({"timestamp":"2024-05-01T10:00:00Z","level":"info","service":"api",)"
                        R"("message":"request )" +
                        k + R"( handled","duration_ms":12})");
        break;
      case Mode::Grok:
        lines.push_back("2024-05-01T10:00:00Z INFO api request " + k + " handled in 12ms");
        break;
      case Mode::Multiline:
        lines.push_back(i % 3 == 0 ? "2024-05-01T10:00:00Z ERROR failure " + k
                                   : "    at com.example.Service.call(Service.java:" + k + ")");
        break;
    }
  }
  return lines;
}

void configure(TabContext& tab, Mode mode) {
  if (mode == Mode::Grok) {
    records::LogProcessor p;
    p.id = records::Uuid::v4();
    p.name = "iso level message";
    p.config.type = records::ProcessorConfig::Type::Grok;
    p.config.pattern = "^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}$";
    records::LogPipeline pl;
    pl.id = records::Uuid::v4();
    records::LogPipelineStep step;
    step.processor_id = p.id;
    pl.steps.push_back(step);
    tab.set_pipeline(pl);
    tab.set_processors({{p.id, p}});
  } else if (mode == Mode::Multiline) {
    records::LogPipeline pl;
    pl.id = records::Uuid::v4();
    records::MultilineRule rule;
    rule.start_pattern = R"(^\d{4}-\d{2}-\d{2}T)";
    rule.pattern_type = records::MultilinePatternType::Regex;
    pl.multiline_rule = rule;
    tab.set_pipeline(pl);
  }
}

void BM_TabIngest(benchmark::State& state, Mode mode, bool offload = false) {
  spdlog::set_level(spdlog::level::warn);
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto lines = lines_for(mode, n);
  runtime::Runtime rt(2, 1);
  rt.start();
  auto emitter = std::make_shared<NullEmitter>();
  auto interval = std::make_shared<AggregationInterval>();
  std::size_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TabEnvironment env;
    env.executor = rt.executor();
    env.emitter = emitter;
    if (offload) env.push_executor = rt.blocking_pool().get_executor();
    auto tab = std::make_optional(TabContext::create("bench", std::nullopt, env, n, interval));
    configure(*tab, mode);
    auto store = tab->log_store();
    auto task = tab->listener_task();
    std::vector<TabLogMessage> messages;
    messages.reserve(n);
    for (const auto& l : lines) messages.push_back({std::nullopt, lines::LogEntry::raw(l)});
    state.ResumeTiming();

    {
      auto tx = tab->sender();
      for (auto& m : messages) tx.try_send(std::move(m));
    }
    tab.reset();
    task.wait_blocking();

    state.PauseTiming();
    stored = store.len();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["stored"] = static_cast<double>(stored);
  rt.stop();
}

}  // namespace

BENCHMARK_CAPTURE(BM_TabIngest, json, Mode::Json)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TabIngest, grok, Mode::Grok)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TabIngest, multiline, Mode::Multiline)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TabIngest, json_offload, Mode::Json, true)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TabIngest, grok_offload, Mode::Grok, true)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// Stores `count` of `lines`, a quarter of them at level "error" and the rest
// at "info".
template <class Store>
void add_leveled(Store& store, const std::vector<std::string>& lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto v = lines::LogEntry::from_line(lines[i % lines.size()]).to_value();
    v["Json"]["value"]["level"] = i % 4 == 0 ? "error" : "info";
    store.add(std::move(v));
  }
}

// One push of a tab with a query ("level:error") after 256 new lines, the
// store full at 10,000 or 100,000 entries (so 256 are evicted as well): the
// matches of the previous push are reused and only the new lines are read.
void BM_QueryPushAfterNewLines(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto n = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context idle;  // the listener never runs: lines go to the store directly
  TabEnvironment env;
  env.executor = idle.get_executor();
  env.emitter = std::make_shared<NullEmitter>();
  auto tab = TabContext::create("bench", std::nullopt, env, n, nullptr);
  auto store = tab.log_store();
  const auto lines = lines_for(Mode::Json, 256);
  auto add = [&](std::size_t count) { add_leveled(store, lines, count); };
  add(n);
  tab.set_query(std::string("level:error"), std::nullopt);
  for (auto _ : state) {
    state.PauseTiming();
    add(256);
    state.ResumeTiming();
    tab.emit_window();
  }
}
BENCHMARK(BM_QueryPushAfterNewLines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One event stream that takes window pushes as deltas, as the page's does:
// each push is written as the delta the stream would be sent, or whole.
class DeltaStreamEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
  Status emit_window(const WindowPush& push) override {
    auto delta = sent.next(push);
    bytes += delta ? delta->size() : push.whole_text().size();
    return ok_status();
  }
  SentWindows sent;
  std::size_t bytes = 0;
};

// One push of a tab after 256 new lines, the store full at 10,000 or
// 100,000 entries (so 256 are evicted as well), to a stream that takes
// deltas: the window is built, cut and written as a delta. Without a query
// (/0) or with "level:error" (/1, a quarter of the lines match).
void BM_PushAfterNewLines(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool with_query = state.range(1) != 0;
  boost::asio::io_context idle;  // the listener never runs: lines go to the store directly
  auto emitter = std::make_shared<DeltaStreamEmitter>();
  TabEnvironment env;
  env.executor = idle.get_executor();
  env.emitter = emitter;
  auto tab = TabContext::create("bench", std::nullopt, env, n, nullptr);
  auto store = tab.log_store();
  const auto lines = lines_for(Mode::Json, 256);
  auto add = [&](std::size_t count) { add_leveled(store, lines, count); };
  add(n);
  if (with_query) tab.set_query(std::string("level:error"), std::nullopt);
  tab.emit_window();  // the stream's first push: whole
  emitter->bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    add(256);
    state.ResumeTiming();
    tab.emit_window();
  }
  state.counters["bytes_per_push"] = benchmark::Counter(static_cast<double>(emitter->bytes) /
                                                        static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PushAfterNewLines)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The lines of the main window's browser benchmark (bench/ui/run.ts): about
// 120 bytes of JSON with a time, a level, a service, a message, a path and a
// number.
std::string feed_line(std::size_t n) {
  static const char* const levels[] = {"info", "info", "info", "warn", "error", "debug"};
  static const char* const paths[] = {"/v1/items", "/v1/users", "/v1/orders", "/health",
                                      "/v2/search"};
  const std::int64_t ms = 1767225600000 + static_cast<std::int64_t>(n);
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char ts[40];
  std::snprintf(ts, sizeof ts, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return std::string(R"({"ts":")") + ts + R"(","level":")" + levels[n % 6] +
         R"(","service":"api","msg":"request handled )" + std::to_string(n) +
         R"(","path":")" + paths[n % 5] + "/" + std::to_string(n % 10007) +
         R"(","ms":)" + std::to_string(n % 997) + "}";
}

// One periodic field aggregation of a full tab of 10,000 or 100,000 feed
// lines, emitted to a stream that drops it. The lines are stored as a tab
// with a one-step JSON pipeline stores them (/1: what the page's tab has once
// the format was detected) or as a tab without a pipeline does (/0).
void BM_AggregateFeed(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool parsed = state.range(1) != 0;
  boost::asio::io_context idle;
  TabEnvironment env;
  env.executor = idle.get_executor();
  env.emitter = std::make_shared<NullEmitter>();
  auto tab = TabContext::create("bench", std::nullopt, env, n, nullptr);
  auto store = tab.log_store();
  log_store::LogStore::Arrival arrival;
  arrival.received_at = "2026-01-01T00:00:00.000Z";
  arrival.parsed_by = "5f0c6a52-6a34-4f43-9d38-6b1f0e1c2d3e";
  arrival.parsed_by_name = "JSON";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string line = feed_line(i);
    if (parsed) {
      auto fields = records::parse_json(line);
      store.add_prepared(log_store::LogStore::prepare_received(
          lines::LogEntry::structured(line, "json", std::move(*fields)), arrival));
    } else {
      store.add(lines::LogEntry::from_line(line).to_value());
    }
  }
  for (auto _ : state) tab.aggregate_now();
  state.counters["fields"] = static_cast<double>(tab.aggregated_fields().size());
}
BENCHMARK(BM_AggregateFeed)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
