/*
 * Runs a pipeline with a trace and a time for each step. run_steps takes one text through the
 * steps, records a ProcessorStepResult for each step it reaches and merges the values of those
 * that match. parse_detail gives it the first entry of a log text, run_preview each entry of a
 * sample in turn, and Mode sets whether limits apply and which values are normalised. Field input
 * and merging use the runner's own helpers, so a change to input_from_merged or
 * merge_parsed_object shows here too.
 */
#include "log_parser/pipeline_trace.h"

#include "log_parser/multiline.h"
#include "log_parser/parsers.h"

namespace brindlex::pipeline {

double to_milliseconds(std::chrono::steady_clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Seconds and rest are converted apart and then joined: 1,500,000,000 ns is 1 + 0.5 seconds, so
  // 1500.0.
  auto whole_seconds = ns / 1'000'000'000;
  auto rest = ns % 1'000'000'000;
  return (static_cast<double>(whole_seconds) + static_cast<double>(rest) / 1e9) * 1000.0;
}

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode {
  Detail,   // preview limits apply; a value is normalised whether or not it matched
  Preview,  // no preview limits; only a matching value is normalised
};

struct StepsOutcome {
  Json merged = Json::object();
  // Points into the caller's ProcessorMap, so it holds only as long as that map's entry; null when
  // no step matched.
  const records::LogProcessor* matching = nullptr;
  std::vector<ProcessorStepResult> traces;
};

StepsOutcome run_steps(std::string_view text, const records::LogPipeline& pipeline,
                       const ProcessorMap& processors, Mode mode) {
  StepsOutcome out;
  for (const auto& step : pipeline.steps) {
    ProcessorStepResult trace;
    trace.input_from_field = step.input_from_field;

    auto found = processors.find(step.processor_id);
    if (found == processors.end()) {
      // With no processor to ask, the id comes from the step itself. The trace is kept and the run
      // goes on.
      trace.processor_id = step.processor_id;
      trace.processor_name = "Unknown";
      trace.processor_type = "unknown";
      trace.error = "Processor " + step.processor_id.to_string() + " not found";
      out.traces.push_back(std::move(trace));
      continue;
    }
    const records::LogProcessor& processor = found->second;
    trace.processor_id = processor.id;
    trace.processor_name = processor.name;
    trace.processor_type = std::string(processor_type_name(processor.config.type));

    std::string input;
    if (step.input_from_field) {
      auto field = input_from_merged(out.merged, *step.input_from_field);
      if (!field) {
        trace.error =
            "Input field '" + *step.input_from_field + "' not found in previous step output";
        out.traces.push_back(std::move(trace));
        continue;
      }
      input = std::move(*field);
    } else {
      input = std::string(text);
    }
    if (mode == Mode::Detail) input = limit_input(input, step.preview_limit_bytes).text;

    auto started = Clock::now();
    auto result = log_parser::parse_with_config(input, processor.config);
    trace.duration_ms = to_milliseconds(Clock::now() - started);
    // Moved only after the parser has read it, yet before the error check, so the trace of a
    // failed step shows its input too.
    trace.input = std::move(input);

    if (!result) {
      trace.error = result.error().display();
      out.traces.push_back(std::move(trace));
      continue;
    }
    log_parser::ParseResult& r = *result;
    // Comes before the copy into the trace, so the trace shows an added "timestamp" as well.
    if (r.parsed && (mode == Mode::Detail || r.matched)) normalize_timestamp(*r.parsed);
    trace.matched = r.matched;
    // A copy, because the merge below moves the values out of r.parsed.
    trace.parsed_fields = r.parsed;
    out.traces.push_back(std::move(trace));
    if (!r.matched) continue;

    if (r.parsed) merge_parsed_object(out.merged, std::move(*r.parsed), step);
    out.matching = &processor;
    // Steps after this one leave no trace. A miss does not get here, so it never ends the run.
    if (step.stop_on_success) break;
  }
  return out;
}

}  // namespace

log_parser::PipelineResult<ParseDetail> parse_detail(std::string_view raw_log,
                                                     const records::LogPipeline& pipeline,
                                                     const ProcessorMap& processors) {
  auto started = Clock::now();
  ParseDetail detail;
  detail.raw = std::string(raw_log);
  // Returns before the multiline rule is looked at, so without steps an invalid rule gives no
  // error.
  if (pipeline.steps.empty()) return detail;

  auto first = log_parser::first_multiline_entry(raw_log, pipeline.multiline_rule);
  // parse_with_pipeline reads the whole text when the rule is invalid; here the caller gets the
  // rule's error instead.
  if (!first) return first.error();
  // first owns the entry that text points into, so it has to stay in scope through the run.
  std::string_view text = *first ? std::string_view(**first) : raw_log;

  StepsOutcome run = run_steps(text, pipeline, processors, Mode::Detail);
  if (run.matching) {
    detail.parsed = std::move(run.merged);
    detail.matched_processor_id = run.matching->id;
    detail.matched_processor_name = run.matching->name;
  }
  detail.step_traces = std::move(run.traces);
  detail.total_duration_ms = to_milliseconds(Clock::now() - started);
  return detail;
}

log_parser::PipelineResult<ParseDetail> parse_detail(const ParseDetailRequest& request,
                                                     const ProcessorMap& processors) {
  return parse_detail(request.raw_log, request.pipeline, processors);
}

PipelinePreviewResult run_preview(const PipelinePreviewRequest& request,
                                  const ProcessorMap& processors) {
  return run_preview(request.raw_input, request.pipeline, processors);
}

std::vector<records::Uuid> step_processor_ids(const records::LogPipeline& pipeline) {
  std::vector<records::Uuid> ids;
  ids.reserve(pipeline.steps.size());
  for (const auto& step : pipeline.steps) ids.push_back(step.processor_id);
  return ids;
}

PipelinePreviewResult run_preview(std::string_view raw_input, const records::LogPipeline& pipeline,
                                  const ProcessorMap& processors) {
  auto started = Clock::now();
  PipelinePreviewResult preview;
  auto entries = log_parser::split_multiline(raw_input, pipeline.multiline_rule);
  if (!entries) {
    preview.error = entries.error().display();
    return preview;
  }
  for (std::string& entry : *entries) {
    auto entry_started = Clock::now();
    PipelineParseResult result;
    result.raw = std::move(entry);
    // Without steps the entry is still listed, with its raw text, no match and a duration of 0.
    if (!pipeline.steps.empty()) {
      StepsOutcome run = run_steps(result.raw, pipeline, processors, Mode::Preview);
      result.matched = run.matching != nullptr;
      if (run.matching) result.matched_processor_name = run.matching->name;
      // An empty object is left out here, while parse_detail keeps it, so matched is what tells a
      // match without fields from a miss.
      if (!run.merged.empty()) result.parsed = std::move(run.merged);
      result.step_traces = std::move(run.traces);
      result.duration_ms = to_milliseconds(Clock::now() - entry_started);
    }
    preview.entries.push_back(std::move(result));
  }
  preview.total_duration_ms = to_milliseconds(Clock::now() - started);
  return preview;
}

}  // namespace brindlex::pipeline
