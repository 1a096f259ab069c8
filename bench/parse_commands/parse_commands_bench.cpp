// The parsing commands' bodies in process, on one core: 500 access-log lines
// through the processor configuration test in one call, the same lines
// through the pipeline preview ("Apache Combined Log"), 500 CRI lines through
// Kubernetes CRI then json on `content`, 500 lines through the stored-pattern
// preview with a grok step naming a stored pattern, 500 single-line
// configuration tests in a row (the editor's per-line test) and one parse
// detail.
//
// "warm" repeats the same patterns, so they come from the engine's caches;
// "cold" makes every pattern new in each iteration (an unused additional
// pattern with a fresh name changes the cache key), so each call pays for
// its compilations, as the uncached figures of bench/parse do per line.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/parse_commands.h"
#include "log_parser/pipeline_trace.h"
#include "log_parser/preview_steps.h"
#include "storage/library.h"

namespace {

using namespace brindlex;

constexpr int kLines = 500;

std::string apache_line(int i) {
  static const char* methods[] = {"GET", "GET", "POST", "PUT"};
  static const int statuses[] = {200, 200, 304, 404, 500};
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "10.%d.%d.%d - user%d [15/Jan/2024:10:%02d:%02d +0000] \"%s /api/items/%d?page=%d "
                "HTTP/1.1\" %d %d \"https://example.com/list/%d\" \"Mozilla/5.0 (X11; Linux "
                "x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\"",
                i >> 16 & 255, i >> 8 & 255, i & 255, i % 50, i / 60 % 60, i % 60, methods[i % 4],
                i, i % 17, statuses[i % 5], 200 + i % 50000, i % 300);
  return buf;
}

std::string cri_line(int i) {
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "2024-01-15T10:%02d:%02d.%06dZ %s F {\"level\":\"%s\",\"seq\":%d,\"msg\":\"request "
                "handled\",\"latency_ms\":%d}",
                i / 60 % 60, i % 60, i * 7 % 1000000, i % 3 ? "stdout" : "stderr",
                i % 2 ? "info" : "warn", i, i % 997);
  return buf;
}

std::string joined(std::string (*make)(int)) {
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    out += make(i);
    out += '\n';
  }
  return out;
}

const std::string& apache_text() {
  static const std::string t = joined(apache_line);
  return t;
}
const std::string& cri_text() {
  static const std::string t = joined(cri_line);
  return t;
}

const records::LogProcessor& builtin(const char* name) {
  static const storage::BuiltinCatalogue catalogue = storage::BuiltinCatalogue::build();
  for (const auto& p : catalogue.processors)
    if (p.name == name) return p;
  std::abort();
}

// An additional pattern that no pattern uses, with a name new on each call:
// the compile cache cannot answer.
records::NamedPattern fresh_unused() {
  static long n = 0;
  return {"UNUSED" + std::to_string(++n), "x"};
}

bool cold(const benchmark::State& state) {
  return state.range(0) == 1;
}

void label(benchmark::State& state) {
  state.SetLabel(cold(state) ? "cold" : "warm");
}

void BM_ConfigTest500Lines(benchmark::State& state) {
  std::vector<records::NamedPattern> extra;
  for (auto _ : state) {
    if (cold(state)) extra = {fresh_unused()};
    auto r = commands::test_processor_config("grok", std::string("%{COMBINEDAPACHELOG}"), extra,
                                             apache_text());
    if (!r || r->size() != kLines || !(*r)[0].matched) state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(BM_ConfigTest500Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConfigTestSingleLineCalls(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(apache_line(i));
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto r =
          commands::test_processor_config("grok", std::string("%{COMBINEDAPACHELOG}"), {}, line);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetLabel("500 calls, warm");
}
BENCHMARK(BM_ConfigTestSingleLineCalls)->Unit(benchmark::kMillisecond);

pipeline::ProcessorMap processors_of(std::vector<records::LogProcessor> list, bool fresh) {
  pipeline::ProcessorMap map;
  for (auto& p : list) {
    if (fresh && p.config.type == records::ProcessorConfig::Type::Grok)
      p.config.additional_patterns.push_back(fresh_unused());
    map[p.id] = std::move(p);
  }
  return map;
}

records::LogPipelineStep step_of(const records::LogProcessor& p) {
  records::LogPipelineStep s;
  s.processor_id = p.id;
  return s;
}

// Kubernetes CRI (no stop), then JSON on its `content`.
std::vector<records::LogPipelineStep> cri_then_json_steps() {
  auto first = step_of(builtin("Kubernetes CRI"));
  first.stop_on_success = false;
  auto second = step_of(builtin("JSON"));
  second.input_from_field = "content";
  return {first, second};
}

void BM_PreviewApache500(benchmark::State& state) {
  const auto& apache = builtin("Apache Combined Log");
  pipeline::PipelinePreviewRequest request;
  request.raw_input = apache_text();
  request.pipeline.steps = {step_of(apache)};
  for (auto _ : state) {
    state.PauseTiming();
    auto processors = processors_of({apache}, cold(state));
    state.ResumeTiming();
    auto r = pipeline::run_preview(request, processors);
    if (r.entries.size() != kLines || !r.entries[0].matched) state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(BM_PreviewApache500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewCriThenJson500(benchmark::State& state) {
  const auto& cri = builtin("Kubernetes CRI");
  const auto& json = builtin("JSON");
  pipeline::PipelinePreviewRequest request;
  request.raw_input = cri_text();
  request.pipeline.steps = cri_then_json_steps();
  for (auto _ : state) {
    state.PauseTiming();
    auto processors = processors_of({cri, json}, cold(state));
    state.ResumeTiming();
    auto r = pipeline::run_preview(request, processors);
    if (r.entries.size() != kLines || !r.entries[0].parsed || !r.entries[0].parsed->contains("seq"))
      state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(BM_PreviewCriThenJson500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewParseStoredPattern500(benchmark::State& state) {
  records::Uuid id = records::Uuid::v4();
  parse::PreviewParseRequest request;
  request.raw_input = apache_text();
  records::PipelineStep grok;
  grok.parser = records::PipelineStep::Parser::Grok;
  grok.id = "access";
  grok.pattern.source.kind = records::GrokPatternSource::Kind::Stored;
  grok.pattern.source.pattern_id = id;
  request.pipeline.steps = {grok};
  for (auto _ : state) {
    log_parser::StoredPatternMap stored;
    stored[id] = {id, "%{COMBINEDAPACHELOG}", {}};
    if (cold(state)) stored[id].additional_patterns.push_back(fresh_unused());
    auto r = parse::run_preview_steps(request, stored);
    if (!r || r->metrics.steps[0].success_count != kLines) state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(BM_PreviewParseStoredPattern500)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseDetailOneLine(benchmark::State& state) {
  const auto& cri = builtin("Kubernetes CRI");
  const auto& json = builtin("JSON");
  pipeline::ParseDetailRequest request;
  request.raw_log = cri_line(7);
  request.pipeline.steps = cri_then_json_steps();
  for (auto _ : state) {
    state.PauseTiming();
    auto processors = processors_of({cri, json}, cold(state));
    state.ResumeTiming();
    auto r = commands::get_parse_detail(request, processors);
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(BM_ParseDetailOneLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
