// The pieces of one pipeline preview as the preview_pipeline command runs
// them, in-process: reading the request from its JSON text, the run of the
// built-in Docker pipeline over 10,000 CRI lines, and writing the answer.
// `bench/library/run` measures the whole call through the bridge.

#include <benchmark/benchmark.h>

#include <string>

#include "log_parser/pipeline_trace.h"
#include "records/json.h"
#include "records/record.h"
#include "storage/builtin_catalogue.h"

namespace {

using namespace brindlex;

std::string cri_sample(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    // Adding 10 keeps the seconds at two digits, from 10 to 59; the timestamps repeat after 50
    // lines.
    out += "2024-01-15T10:30:" + std::to_string(10 + i % 50) + ".123456Z ";
    out += i % 7 == 0 ? "stderr" : "stdout";
    out += R"( F {"level":"info","msg":"request )" + std::to_string(i) +
           R"( done","duration_ms":)" + std::to_string(i % 300) + R"(,"path":"/api/items"})";
    out += '\n';
  }
  return out;
}

struct Fixture {
  pipeline::PipelinePreviewRequest request;
  pipeline::ProcessorMap processors;
  std::string request_text;

  // The order matters: the steps are copied first because the processor loop keeps just those a
  // step refers to, and the request is serialised last so that its text holds both pipeline and
  // input.
  Fixture() {
    for (const auto& p : storage::builtin_pipelines()) {
      if (p.name != "Docker") continue;
      request.pipeline.id = p.id;
      request.pipeline.name = p.name;
      request.pipeline.steps = p.steps;
      request.pipeline.multiline_rule = p.multiline_rule;
    }
    request.raw_input = cri_sample(10000);
    for (const auto& p : storage::builtin_processors()) {
      for (const auto& step : request.pipeline.steps) {
        if (step.processor_id == p.id) processors[p.id] = p;
      }
    }
    request_text = records::to_compact(request);
  }
};

// Built on the first call and shared read-only after that. Each benchmark calls it before its
// timing loop, so the set-up is not measured.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ReadRequest(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto value = records::parse_json(f.request_text);
    benchmark::DoNotOptimize(records::read_value<pipeline::PipelinePreviewRequest>(*value));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.request_text.size()));
}
BENCHMARK(BM_ReadRequest)->Unit(benchmark::kMillisecond);

void BM_RunPreview(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::run_preview(f.request, f.processors));
  // The 10000 has to equal the line count given to cri_sample, or the reported lines per second
  // are wrong.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RunPreview)->Unit(benchmark::kMillisecond);

void BM_WriteAnswer(benchmark::State& state) {
  const auto& f = fixture();
  // The preview runs once, outside the loop, which leaves serialisation as the timed work.
  const auto result = pipeline::run_preview(f.request, f.processors);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = records::to_compact(result);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
