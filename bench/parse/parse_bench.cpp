// Per-line parse throughput on one core. "Cached" runs the same
// configuration line after line, as a tab does; "Uncached" makes every
// pattern new (a distinct text each iteration), so each line pays for a
// full compilation.

#include <benchmark/benchmark.h>

#include <string>

#include "log_parser/parsers.h"
#include "log_parser/pipeline.h"

namespace {

using namespace brindlex;
using records::ProcessorConfig;

// 120 bytes.
const std::string kJsonLine =
    R"({"ts":"2024-01-15T10:30:00.123Z","level":"info","service":"api","msg":"request done","status":200,"ms":12.5})";
// The quoted msg value contains a space, so the parser has to handle quoting as well as bare
// key=value pairs.
const std::string kLogfmtLine =
    R"(ts=2024-01-15T10:30:00Z level=info service=api msg="request done" status=200 ms=12.5 ok=true)";
const std::string kRegexLine = "2024-01-15 10:30:00 WARN disk usage at 91 percent on /var";
// On kRegexLine, date captures "2024-01-15 10:30:00", level "WARN" and message the rest, "disk
// usage at 91 percent on /var".
const std::string kRegexPattern =
    R"((?<date>\d{4}-\d{2}-\d{2} [\d:]+) (?<level>[A-Z]+) (?<message>.*))";
// The message member is itself logfmt text, which gives the second step of the pipeline benchmark
// something to parse.
const std::string kPipelineLine =
    R"({"time":"2024-01-15T10:30:00Z","message":"level=warn code=7 user=alice path=/api/v1/items"})";

// Counts one item per iteration, so it suits benchmarks that parse exactly one line each time
// round the loop. Call it after the loop, when the iteration count is final.
void set_rate(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
}

void BM_Json(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log_parser::parse_json(kJsonLine));
  set_rate(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kJsonLine.size()));
}
BENCHMARK(BM_Json);

void BM_Logfmt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log_parser::parse_logfmt(kLogfmtLine));
  set_rate(state);
}
BENCHMARK(BM_Logfmt);

void BM_RegexCached(benchmark::State& state) {
  ProcessorConfig config;
  config.type = ProcessorConfig::Type::Regex;
  config.pattern = kRegexPattern;
  for (auto _ : state) benchmark::DoNotOptimize(log_parser::parse_with_config(kRegexLine, config));
  set_rate(state);
}
BENCHMARK(BM_RegexCached);

// The suffix is an optional non-capturing group, "(?:0)?" and then "(?:1)?". The greedy message
// group has already taken the rest of the line, so the suffix matches nothing and the captures
// stay as in the cached run. Building the pattern string is part of the measured time.
void BM_RegexUncached(benchmark::State& state) {
  ProcessorConfig config;
  config.type = ProcessorConfig::Type::Regex;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A distinct (equivalent) pattern each time defeats the cache.
    config.pattern = kRegexPattern + "(?:" + std::to_string(n++) + ")?";
    benchmark::DoNotOptimize(log_parser::parse_with_config(kRegexLine, config));
  }
  set_rate(state);
}
BENCHMARK(BM_RegexUncached);

// The whole grok step as a processor runs it: assembly, cache look-up,
// search and the object of fields.
const std::string kAccessLine =
    R"LINE(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 200 2326 "http://www.example.com/start.html" "Mozilla/4.08 [en] (Win98; I ;Nav)")LINE";

void BM_GrokProcessorCached(benchmark::State& state) {
  ProcessorConfig config;
  config.type = ProcessorConfig::Type::Grok;
  config.pattern = "%{COMBINEDAPACHELOG}";
  for (auto _ : state) benchmark::DoNotOptimize(log_parser::parse_with_config(kAccessLine, config));
  set_rate(state);
}
BENCHMARK(BM_GrokProcessorCached);

// Uses the numbered optional suffix of BM_RegexUncached, here after the grok reference, so the
// pattern text differs in each iteration while the extracted fields do not.
void BM_GrokProcessorUncached(benchmark::State& state) {
  ProcessorConfig config;
  config.type = ProcessorConfig::Type::Grok;
  std::uint64_t n = 0;
  for (auto _ : state) {
    config.pattern = "%{COMBINEDAPACHELOG}(?:" + std::to_string(n++) + ")?";
    benchmark::DoNotOptimize(log_parser::parse_with_config(kAccessLine, config));
  }
  set_rate(state);
}
BENCHMARK(BM_GrokProcessorUncached);

// Puts n in the last id byte, so callers must pass different numbers for processors that share a
// map; equal ids would overwrite one another.
records::LogProcessor processor(std::uint8_t n, ProcessorConfig::Type type) {
  records::LogProcessor p;
  p.id.bytes[15] = n;
  p.name = "p" + std::to_string(n);
  p.config.type = type;
  return p;
}

// The JSON step yields time and message, then the logfmt step reads message and finds level=warn,
// code=7, user=alice and path=/api/v1/items. One iteration therefore covers both parsers and the
// hand-over between them.
void BM_PipelineJsonThenLogfmt(benchmark::State& state) {
  pipeline::ProcessorMap processors;
  auto json = processor(1, ProcessorConfig::Type::Json);
  auto logfmt = processor(2, ProcessorConfig::Type::Logfmt);
  processors[json.id] = json;
  processors[logfmt.id] = logfmt;
  records::LogPipeline pl;
  records::LogPipelineStep first;
  first.processor_id = json.id;
  // Without this, a successful JSON parse could end the pipeline before the logfmt step runs.
  first.stop_on_success = false;
  records::LogPipelineStep second;
  second.processor_id = logfmt.id;
  second.input_from_field = "message";
  pl.steps = {first, second};
  for (auto _ : state)
    benchmark::DoNotOptimize(pipeline::parse_with_pipeline(kPipelineLine, pl, processors));
  set_rate(state);
}
BENCHMARK(BM_PipelineJsonThenLogfmt);

}  // namespace
