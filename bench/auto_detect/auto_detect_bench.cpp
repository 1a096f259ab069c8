// The auto-detect engine from the start of a run to its "Configure LLM"
// failure: 20 samples that no stored item parses, no LLM settings, over the
// built-in catalogue and over the catalogue with 1,000 user processors.
// The processors' patterns are compiled afresh by every run (their caches are
// bounded), as a run on a busy program would find them.
//
//   build/bench/bench_auto_detect [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "commands/auto_detect.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "storage/builtin_catalogue.h"
#include "storage/pipeline_store.h"
#include "storage/processor_store.h"

namespace {

using namespace brindlex;
namespace fs = std::filesystem;

class NoEvents final : public tabs::EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
};

boost::asio::awaitable<std::optional<Result<tabs::AutoDetectResult>>> detect(
    commands::DetectionContext ctx, std::string tab) {
  co_return co_await commands::run_detection(ctx, std::move(tab), std::nullopt, std::nullopt);
}

// 1,000 user processors of the kinds users write: regexes and grok patterns
// over fixed prefixes that the samples do not carry.
std::vector<records::LogProcessor> user_processors() {
  std::vector<records::LogProcessor> out;
  for (int i = 0; i < 1000; ++i) {
    records::LogProcessor p;
    p.id = records::Uuid::v4();
    p.name = "user " + std::to_string(i);
    if (i % 2) {
      p.config.type = records::ProcessorConfig::Type::Regex;
      p.config.pattern = "^svc" + std::to_string(i) + R"( (?P<level>[A-Z]+) (?P<msg>.*)$)";
    } else {
      p.config.type = records::ProcessorConfig::Type::Grok;
      p.config.pattern = "^app" + std::to_string(i) + " %{LOGLEVEL:level} %{GREEDYDATA:message}$";
    }
    out.push_back(std::move(p));
  }
  return out;
}

void run_engine(benchmark::State& state, bool with_users) {
  const fs::path dir =
      fs::temp_directory_path() / ("brindlex-bench-autodetect-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto processors = storage::builtin_processors();
  if (with_users) {
    auto extra = user_processors();
    processors.insert(processors.end(), extra.begin(), extra.end());
  }
  commands::ParserState parser;
  parser.processor_store = *storage::ProcessorStore::open(dir, [&] { return processors; });
  parser.pipeline_store =
      *storage::PipelineStore::open(dir, [] { return storage::builtin_pipelines(); });

  runtime::Runtime rt(2, 2);
  rt.start();
  NoEvents events;
  commands::ServerState server(std::nullopt);
  tabs::TabEnvironment env;
  env.executor = rt.executor();
  env.emitter = std::shared_ptr<tabs::EventEmitter>(std::shared_ptr<void>(), &events);
  server.tab_manager->value.emplace(std::move(env),
                                    std::make_shared<sources::SourceManager>(rt.executor()), 10'000,
                                    std::make_shared<tabs::AggregationInterval>());
  auto& tabs = *server.tab_manager->value;
  (void)tabs.create_tab("t", std::nullopt, std::nullopt);
  // Lines that no catalogue entry parses: one word each, no JSON, no key=value.
  for (int i = 0; i < 20; ++i)
    (void)tabs.push_log("t", lines::LogEntry::raw("~~" + std::to_string(i) + "~~zz~~q" +
                                                      std::string(i % 5, '!')));
  while (tabs.get_tab("t")->log_store().all_entries().size() < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  commands::DetectionContext ctx{events, server, parser, llm::LlmSettings::defaults(),
                                 rt.blocking_pool().get_executor()};
  std::string last;
  for (auto _ : state) {
    auto task = runtime::spawn(rt.executor(), detect(ctx, "t"));
    task.wait_blocking();
    auto r = task.take_result();
    last = (r && *r && !(*r)->ok()) ? (*r)->error() : "unexpected";
    // The next run must be allowed to start again on the same samples.
    tabs.get_tab("t")->clear_auto_detect_history();
  }
  state.counters["processors"] = static_cast<double>(processors.size());
  state.SetLabel(last.substr(0, 40));
  server.tab_manager->value.reset();
  rt.stop();
  fs::remove_all(dir);
}

void BM_EngineOverCatalogue(benchmark::State& state) {
  run_engine(state, false);
}
void BM_EngineWith1000UserProcessors(benchmark::State& state) {
  run_engine(state, true);
}

BENCHMARK(BM_EngineOverCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineWith1000UserProcessors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
