#pragma once
// The pipeline run step by step with a trace per step and timings: the parse
// detail of one log text, and the preview of a pipeline over sample text.
// Both run the steps as the pipeline runner does; the differences are noted
// at each function.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_parser/parse_result.h"
#include "log_parser/pipeline.h"

namespace brindlex::pipeline {

// What one step did for one entry.
struct ProcessorStepResult {
  records::Uuid processor_id;
  std::string processor_name;  // "Unknown" when the processor is not stored
  std::string processor_type;  // "json", "grok", "regex", "logfmt" or "unknown"
  bool matched = false;
  std::optional<Json> parsed_fields;
  // "Processor {id} not found", "Input field '{field}' not found in previous
  // step output", or a PipelineError's display text.
  std::optional<std::string> error;
  double duration_ms = 0;  // the parser call only
  std::optional<std::string> input_from_field;
  std::optional<std::string> input;  // what the parser received; none when it did not run

  friend bool operator==(const ProcessorStepResult&, const ProcessorStepResult&) = default;
};

struct ParseDetail {
  std::string raw;
  std::optional<Json> parsed;
  std::optional<records::Uuid> matched_processor_id;
  std::optional<std::string> matched_processor_name;
  std::vector<ProcessorStepResult> step_traces;  // one per step reached
  double total_duration_ms = 0;
  friend bool operator==(const ParseDetail&, const ParseDetail&) = default;
};

struct PipelineParseResult {
  std::string raw;
  std::optional<Json> parsed;
  bool matched = false;
  std::optional<std::string> matched_processor_name;
  double duration_ms = 0;
  std::vector<ProcessorStepResult> step_traces;
  friend bool operator==(const PipelineParseResult&, const PipelineParseResult&) = default;
};

struct PipelinePreviewResult {
  std::vector<PipelineParseResult> entries;
  double total_duration_ms = 0;
  std::optional<std::string> error;  // the invalid multiline rule's text
  friend bool operator==(const PipelinePreviewResult&, const PipelinePreviewResult&) = default;
};

// The parse detail's request: one raw log text and the pipeline to trace.
struct ParseDetailRequest {
  std::string raw_log;
  records::LogPipeline pipeline;
  friend bool operator==(const ParseDetailRequest&, const ParseDetailRequest&) = default;
};

// The pipeline preview's request: sample text and the pipeline to run on it.
struct PipelinePreviewRequest {
  std::string raw_input;
  records::LogPipeline pipeline;
  friend bool operator==(const PipelinePreviewRequest&, const PipelinePreviewRequest&) = default;
};

// One text through the pipeline (its first multiline entry, as the runner
// chooses it; the step's preview limit applies). Fails only when the
// multiline rule does not compile. `parsed` is all merged fields after the
// last match, an empty object when a match merged nothing.
log_parser::PipelineResult<ParseDetail> parse_detail(std::string_view raw_log,
                                                     const records::LogPipeline& pipeline,
                                                     const ProcessorMap& processors);

log_parser::PipelineResult<ParseDetail> parse_detail(const ParseDetailRequest& request,
                                                     const ProcessorMap& processors);

// Every entry of the sample through the pipeline, each with its own merged
// fields; preview limits are ignored. An invalid multiline rule is reported
// in `error`, with no entries and a zero total.
PipelinePreviewResult run_preview(std::string_view raw_input, const records::LogPipeline& pipeline,
                                  const ProcessorMap& processors);
PipelinePreviewResult run_preview(const PipelinePreviewRequest& request,
                                  const ProcessorMap& processors);

// The processor ids of the steps, in step order, repeats kept: what the
// callers copy from the processor store before a run.
std::vector<records::Uuid> step_processor_ids(const records::LogPipeline& pipeline);

// Milliseconds as a float with its fraction, from a monotonic-clock span.
double to_milliseconds(std::chrono::steady_clock::duration d);

}  // namespace brindlex::pipeline
