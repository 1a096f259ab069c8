// Reading a ~10 MB pipelines store file and writing it back (pretty form),
// plus free-value parsing of the same text.

#include <benchmark/benchmark.h>

#include <string>

#include "records/json.h"
#include "records/library.h"
#include "records/record.h"

namespace {

using namespace brindlex::records;

// Measures how fast pipeline records are read from and written to JSON text. The input text is
// built once, on first use, and kept in a static that all three benchmarks share. One benchmark
// parses it into typed records, one renders those records back to pretty text, and one parses it
// as a free value. Each fetches the text before its loop, so building it is not timed.
const std::string& pipelines_file() {
  static const std::string text = [] {
    PipelineFile file;
    std::string doc;
    int i = 0;
    do {
      PipelineFile chunk;
      // i runs on across rounds while k restarts, so names stay distinct: the second round begins
      // at "Pipeline number 500".
      for (int k = 0; k < 500; ++k, ++i) {
        PipelineTemplate t;
        t.id = Uuid::v4();
        t.name = "Pipeline number " + std::to_string(i);
        t.description = "Parses access logs of service " + std::to_string(i) + " with \"quotes\"";
        for (int s = 0; s < 3; ++s) {
          LogPipelineStep step;
          step.processor_id = Uuid::v4();
          step.stop_on_success = s == 2;
          if (s == 1) step.input_from_field = "message";
          step.preview_limit_bytes = 4096;
          t.steps.push_back(step);
        }
        t.multiline_rule = MultilineRule{"^%{TIMESTAMP_ISO8601}", MultilinePatternType::Grok, false, 250};
        t.created_at = Timestamp::from_unix_millis(1700000000000 + i);
        t.updated_at = Timestamp::from_unix_millis(1700000500123 + i);
        t.sample_logs = {"2024-01-15T10:30:00Z INFO started service=api latency=12ms",
                         "2024-01-15T10:30:01Z WARN slow request path=/v1/items"};
        t.usage_notes = "Use for the api tier.";
        file.pipelines.push_back(std::move(t));
      }
      // The whole file is rendered again after each batch of 500, so the size test sees the real
      // length of the text and the last rendering is the one returned.
      doc = to_pretty(file);
    } while (doc.size() < 10'000'000);
    return doc;
  }();
  return text;
}

void BM_ReadPipelineFile(benchmark::State& state) {
  const std::string& text = pipelines_file();
  for (auto _ : state) {
    auto r = read_text<PipelineFile>(text);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPipelineFile)->Unit(benchmark::kMillisecond);

void BM_WritePipelineFilePretty(benchmark::State& state) {
  // Parsed before the loop, so the timing covers rendering alone.
  auto file = read_text<PipelineFile>(pipelines_file());
  for (auto _ : state) {
    std::string out = to_pretty(*file);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pipelines_file().size()));
}
BENCHMARK(BM_WritePipelineFilePretty)->Unit(benchmark::kMillisecond);

void BM_ParseFreeValue(benchmark::State& state) {
  const std::string& text = pipelines_file();
  for (auto _ : state) {
    // Takes the same text as the typed read, so the two throughput figures can be compared
    // directly.
    auto r = parse_json(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFreeValue)->Unit(benchmark::kMillisecond);

}  // namespace
