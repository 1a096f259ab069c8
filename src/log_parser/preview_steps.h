#pragma once
// The preview of a stored pattern's own parser pipeline (json and grok steps)
// over sample text: what every step did for every entry, with per-step
// counters and timings kept by step id. Nothing is stored; the caller copies
// the stored patterns the grok steps name beforehand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_parser/parse_result.h"
#include "log_parser/stored_pattern.h"
#include "records/library.h"

namespace brindlex::parse {

using Json = nlohmann::json;

// What `preview_parse` reads: the sample text and the pipeline (no steps and
// no multiline rule when the key is left out).
struct PreviewParseRequest {
  std::string raw_input;
  records::PipelineConfig pipeline;
  friend bool operator==(const PreviewParseRequest&, const PreviewParseRequest&) = default;
};

// What one step did for one entry.
struct StepTrace {
  std::string step_id;
  std::string parser;  // "json" or "grok"
  bool matched = false;
  std::optional<std::string> error;
  friend bool operator==(const StepTrace&, const StepTrace&) = default;
};

// One entry of the sample.
struct PatternParseResult {
  std::string raw;             // the whole entry, never cut
  std::optional<Json> parsed;  // the value of the last step that matched
  std::optional<std::string> matched_step_id;
  std::vector<std::string> messages;  // in order of arrival
  std::vector<StepTrace> step_traces;
  friend bool operator==(const PatternParseResult&, const PatternParseResult&) = default;
};

// One step's totals over all entries; steps sharing an id share one.
struct StepBenchmark {
  std::string step_id;
  std::string parser;
  double duration_ms = 0;  // parser calls only
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t truncated_inputs = 0;
  friend bool operator==(const StepBenchmark&, const StepBenchmark&) = default;
};

struct PipelineRunTiming {
  double total_duration_ms = 0;
  std::vector<StepBenchmark> steps;  // one per pipeline step, in step order
  friend bool operator==(const PipelineRunTiming&, const PipelineRunTiming&) = default;
};

struct BenchmarkResult {
  std::vector<PatternParseResult> entries;
  PipelineRunTiming metrics;
  std::vector<std::string> errors;  // only "Pipeline has no steps configured"
  friend bool operator==(const BenchmarkResult&, const BenchmarkResult&) = default;
};

// Runs the request's pipeline over its sample. Fails only when the multiline
// rule does not compile (and the pipeline has steps).
log_parser::PipelineResult<BenchmarkResult> run_preview_steps(
    const PreviewParseRequest& request, const log_parser::StoredPatternMap& stored_patterns);

// The ids of the stored patterns the grok steps name, in step order, repeats
// kept.
std::vector<records::Uuid> stored_pattern_ids(const records::PipelineConfig& pipeline);

}  // namespace brindlex::parse
