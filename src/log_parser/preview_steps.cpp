/*
 * Splits sample text into entries and runs the pipeline's steps over each one, recording traces,
 * messages and timings. Steps do not feed each other: every step that runs reads the same raw
 * entry, cut to its own byte limit. A failed or unmatched step lets the next one try, and a match
 * ends the entry only if that step has stop_on_success. Counters gather by step id during the run
 * and are copied into the metrics in step order at the end.
 */
#include "log_parser/preview_steps.h"

#include <chrono>
#include <map>

#include "log_parser/multiline.h"
#include "log_parser/parsers.h"
#include "log_parser/pipeline.h"
#include "log_parser/pipeline_trace.h"

namespace brindlex::parse {

namespace {

using Clock = std::chrono::steady_clock;
using records::PipelineStep;

const char* parser_name(PipelineStep::Parser parser) {
  return parser == PipelineStep::Parser::Grok ? "grok" : "json";
}

log_parser::PipelineResult<log_parser::ParseResult> run_step(
    std::string_view input, const PipelineStep& step,
    const log_parser::StoredPatternMap& stored_patterns) {
  if (step.parser == PipelineStep::Parser::Grok)
    return log_parser::parse_grok(input, step.pattern, stored_patterns);
  return log_parser::parse_json(input);
}

}  // namespace

std::vector<records::Uuid> stored_pattern_ids(const records::PipelineConfig& pipeline) {
  std::vector<records::Uuid> ids;
  for (const auto& step : pipeline.steps) {
    if (step.parser == PipelineStep::Parser::Grok &&
        step.pattern.source.kind == records::GrokPatternSource::Kind::Stored)
      ids.push_back(step.pattern.source.pattern_id);
  }
  return ids;
}

log_parser::PipelineResult<BenchmarkResult> run_preview_steps(
    const PreviewParseRequest& request, const log_parser::StoredPatternMap& stored_patterns) {
  const records::PipelineConfig& pipeline = request.pipeline;
  BenchmarkResult result;
  // Checked before splitting, so an empty pipeline gives a successful result carrying this error,
  // and its multiline rule is never looked at.
  if (pipeline.steps.empty()) {
    result.errors.push_back("Pipeline has no steps configured");
    return result;
  }

  auto started = Clock::now();
  auto entries = log_parser::split_multiline(request.raw_input, pipeline.multiline_rule);
  if (!entries) return entries.error();

  // Totals by step id while the run lasts (steps sharing an id share one).
  std::map<std::string, StepBenchmark, std::less<>> totals;
  // Creates the row on first use, so with a shared id the first step to arrive sets the parser
  // name. The returned reference stays valid while other rows are added, because map nodes do not
  // move.
  auto totals_of = [&](const PipelineStep& step) -> StepBenchmark& {
    auto it = totals.find(step.id);
    if (it == totals.end()) {
      StepBenchmark fresh;
      fresh.step_id = step.id;
      fresh.parser = parser_name(step.parser);
      it = totals.emplace(step.id, std::move(fresh)).first;
    }
    return it->second;
  };

  result.entries.reserve(entries->size());
  for (std::string& entry : *entries) {
    PatternParseResult out;
    bool any_match = false;
    for (const PipelineStep& step : pipeline.steps) {
      bool truncated = false;
      std::string_view input =
          pipeline::limit_input_view(entry, step.preview_limit_bytes, &truncated);
      StepBenchmark& totals_row = totals_of(step);
      if (truncated) ++totals_row.truncated_inputs;

      auto step_started = Clock::now();
      auto parsed = run_step(input, step, stored_patterns);
      totals_row.duration_ms += pipeline::to_milliseconds(Clock::now() - step_started);

      StepTrace trace{step.id, parser_name(step.parser), false, std::nullopt};
      if (!parsed) {
        ++totals_row.failure_count;
        std::string text = parsed.error().display();
        out.messages.push_back(text);
        trace.error = std::move(text);
        out.step_traces.push_back(std::move(trace));
        continue;
      }
      log_parser::ParseResult& r = *parsed;
      for (auto& m : r.messages) out.messages.push_back(std::move(m));
      // Text that parsed without error but did not match still counts as a failure; its trace has
      // no error.
      if (!r.matched) {
        ++totals_row.failure_count;
        out.step_traces.push_back(std::move(trace));
        continue;
      }
      ++totals_row.success_count;
      any_match = true;
      // Overwritten by each later match: if steps A and B both match and A does not stop, parsed
      // and matched_step_id come from B while both count a success.
      out.matched_step_id = step.id;
      out.parsed = std::move(r.parsed);
      trace.matched = true;
      out.step_traces.push_back(std::move(trace));
      if (step.stop_on_success) break;
    }
    if (!any_match) out.messages.push_back("No parser produced a match for this entry");
    // Moved only after the last step, since the steps read views of this string.
    out.raw = std::move(entry);
    result.entries.push_back(std::move(out));
  }
  result.metrics.total_duration_ms = pipeline::to_milliseconds(Clock::now() - started);

  result.metrics.steps.reserve(pipeline.steps.size());
  // A step never reached, or a sample without entries, gets its zero row here.
  for (const PipelineStep& step : pipeline.steps) result.metrics.steps.push_back(totals_of(step));
  return result;
}

}  // namespace brindlex::parse
