// Descriptor tables of the parse detail, the two previews, their requests and
// the pattern test. Every key is always written, in declaration order;
// parsed values stay JSON values.

#include "log_parser/parse_records.h"

#include "log_parser/pattern_test.h"
#include "log_parser/pipeline_trace.h"
#include "log_parser/preview_steps.h"
#include "records/descriptor.h"
#include "records/registry.h"

namespace brindlex::records {

// Defined with the library's record tables.
template <>
const RecordDesc& describe<LogPipeline>();
// Both specializations are declared here because the request tables below nest LogPipeline and
// PipelineConfig. C++ wants an explicit specialization declared before any use that would
// instantiate the primary template, so these declarations must stay above those tables.
template <>
const RecordDesc& describe<PipelineConfig>();

using log_parser::PatternTest;
using parse::BenchmarkResult;
using parse::PatternParseResult;
using parse::PipelineRunTiming;
using parse::PreviewParseRequest;
using parse::StepBenchmark;
using parse::StepTrace;
using pipeline::ParseDetail;
using pipeline::ParseDetailRequest;
using pipeline::PipelineParseResult;
using pipeline::PipelinePreviewRequest;
using pipeline::PipelinePreviewResult;
using pipeline::ProcessorStepResult;

namespace {
using Strings = ListK<StringK>;
using U64 = UIntK<std::uint64_t>;
}  // namespace

// ParseDetail and PipelineParseResult nest this record in their stepTraces lists, so its table
// stands ahead of theirs. The first template argument of a row ties the key to a struct member:
// renaming the member stops the build, while changing the key string still compiles and alters the
// JSON that readers and writers exchange.
template <>
const RecordDesc& describe<ProcessorStepResult>() {
  using R = ProcessorStepResult;
  // A function-local static is built once, on the first call, even when several threads arrive
  // together, and lives until the program exits. The reference returned below therefore stays
  // valid for callers that keep it; the other describe functions here work the same way.
  static const RecordDesc d("ProcessorStepResult",
                            {
                                required<&R::processor_id, UuidK>("processorId"),
                                required<&R::processor_name, StringK>("processorName"),
                                required<&R::processor_type, StringK>("processorType"),
                                required<&R::matched, BoolK>("matched"),
                                optional<&R::parsed_fields, AnyK>("parsedFields"),
                                optional<&R::error, StringK>("error"),
                                required<&R::duration_ms, F64K>("durationMs"),
                                optional<&R::input_from_field, StringK>("inputFromField"),
                                optional<&R::input, StringK>("input"),
                            });
  return d;
}

// There is no matched key at this level. The processor that matched is given by the optional id
// and name, and each nested step result carries its own matched flag.
template <>
const RecordDesc& describe<ParseDetail>() {
  using R = ParseDetail;
  static const RecordDesc d(
      "ParseDetail", {
                         required<&R::raw, StringK>("raw"),
                         optional<&R::parsed, AnyK>("parsed"),
                         optional<&R::matched_processor_id, UuidK>("matchedProcessorId"),
                         optional<&R::matched_processor_name, StringK>("matchedProcessorName"),
                         required<&R::step_traces, ListK<RecK<ProcessorStepResult>>>("stepTraces"),
                         required<&R::total_duration_ms, F64K>("totalDurationMs"),
                     });
  return d;
}

// Close to ParseDetail but not interchangeable with it: this record has its own matched flag, has
// no matchedProcessorId, and calls its time durationMs where ParseDetail says totalDurationMs. The
// flag matters because parsed may itself hold JSON null, as for the text "null", so a null there
// does not prove a failed parse.
template <>
const RecordDesc& describe<PipelineParseResult>() {
  using R = PipelineParseResult;
  static const RecordDesc d(
      "PipelineParseResult",
      {
          required<&R::raw, StringK>("raw"),
          optional<&R::parsed, AnyK>("parsed"),
          required<&R::matched, BoolK>("matched"),
          optional<&R::matched_processor_name, StringK>("matchedProcessorName"),
          required<&R::duration_ms, F64K>("durationMs"),
          required<&R::step_traces, ListK<RecK<ProcessorStepResult>>>("stepTraces"),
      });
  return d;
}

// Wraps the per-entry results with one total time and one optional error for the whole preview.
// The errors of single steps sit deeper, at entries[i].stepTraces[j].error.
template <>
const RecordDesc& describe<PipelinePreviewResult>() {
  using R = PipelinePreviewResult;
  static const RecordDesc d("PipelinePreviewResult",
                            {
                                required<&R::entries, ListK<RecK<PipelineParseResult>>>("entries"),
                                required<&R::total_duration_ms, F64K>("totalDurationMs"),
                                optional<&R::error, StringK>("error"),
                            });
  return d;
}

// Takes a complete LogPipeline under the key pipeline. PreviewParseRequest uses the same two key
// names but expects a PipelineConfig there, so the two requests cannot stand in for each other.
template <>
const RecordDesc& describe<PipelinePreviewRequest>() {
  using R = PipelinePreviewRequest;
  static const RecordDesc d("PipelinePreviewRequest",
                            {
                                required<&R::raw_input, StringK>("rawInput"),
                                required<&R::pipeline, RecK<LogPipeline>>("pipeline"),
                            });
  return d;
}

// Same shape as PipelinePreviewRequest except for the text's key, which is rawLog here and
// rawInput there. Both keys are required, so mixing them up leaves a required one missing.
template <>
const RecordDesc& describe<ParseDetailRequest>() {
  using R = ParseDetailRequest;
  static const RecordDesc d("ParseDetailRequest",
                            {
                                required<&R::raw_log, StringK>("rawLog"),
                                required<&R::pipeline, RecK<LogPipeline>>("pipeline"),
                            });
  return d;
}

template <>
const RecordDesc& describe<PreviewParseRequest>() {
  using R = PreviewParseRequest;
  // `pipeline` may be left out (no steps, no rule) but not null.
  static const RecordDesc d("PreviewParseRequest",
                            {
                                required<&R::raw_input, StringK>("rawInput"),
                                defaulted<&R::pipeline, RecK<PipelineConfig>>("pipeline"),
                            });
  return d;
}

// Steps are identified by plain strings here, whereas ProcessorStepResult uses the UUID kind for
// processorId. A step id in this family of records therefore need not have UUID form.
template <>
const RecordDesc& describe<StepTrace>() {
  using R = StepTrace;
  static const RecordDesc d("StepTrace", {
                                             required<&R::step_id, StringK>("stepId"),
                                             required<&R::parser, StringK>("parser"),
                                             required<&R::matched, BoolK>("matched"),
                                             optional<&R::error, StringK>("error"),
                                         });
  return d;
}

// matchedStepId is optional and has the same string kind as StepTrace's stepId, so the two can be
// compared as they are. The messages list is required: with nothing to report it is an empty list,
// not a missing key.
template <>
const RecordDesc& describe<PatternParseResult>() {
  using R = PatternParseResult;
  static const RecordDesc d("PatternParseResult",
                            {
                                required<&R::raw, StringK>("raw"),
                                optional<&R::parsed, AnyK>("parsed"),
                                optional<&R::matched_step_id, StringK>("matchedStepId"),
                                required<&R::messages, Strings>("messages"),
                                required<&R::step_traces, ListK<RecK<StepTrace>>>("stepTraces"),
                            });
  return d;
}

// The three counts use the unsigned 64-bit kind and the duration a double, matching the U64 alias
// above. If a count's type changes in the struct, its row has to follow.
template <>
const RecordDesc& describe<StepBenchmark>() {
  using R = StepBenchmark;
  static const RecordDesc d("StepBenchmark",
                            {
                                required<&R::step_id, StringK>("stepId"),
                                required<&R::parser, StringK>("parser"),
                                required<&R::duration_ms, F64K>("durationMs"),
                                required<&R::success_count, U64>("successCount"),
                                required<&R::failure_count, U64>("failureCount"),
                                required<&R::truncated_inputs, U64>("truncatedInputs"),
                            });
  return d;
}

// Nests StepBenchmark, so it has to stay below that table, and above BenchmarkResult, which nests
// this one.
template <>
const RecordDesc& describe<PipelineRunTiming>() {
  using R = PipelineRunTiming;
  static const RecordDesc d("PipelineRunTiming",
                            {
                                required<&R::total_duration_ms, F64K>("totalDurationMs"),
                                required<&R::steps, ListK<RecK<StepBenchmark>>>("steps"),
                            });
  return d;
}

// The outermost of the benchmark records. Results and timings travel side by side: the first
// step's time is at metrics.steps[0].durationMs, and the first entry's first trace is at
// entries[0].stepTraces[0]. Errors form a list here, unlike the single optional error of
// PipelinePreviewResult.
template <>
const RecordDesc& describe<BenchmarkResult>() {
  using R = BenchmarkResult;
  static const RecordDesc d("BenchmarkResult",
                            {
                                required<&R::entries, ListK<RecK<PatternParseResult>>>("entries"),
                                required<&R::metrics, RecK<PipelineRunTiming>>("metrics"),
                                required<&R::errors, Strings>("errors"),
                            });
  return d;
}

// Carries a pattern that failed and a text that did not match in one record: matched is required
// in both cases, while parsed and error are optional.
template <>
const RecordDesc& describe<PatternTest>() {
  using R = PatternTest;
  static const RecordDesc d("PatternTest", {
                                               required<&R::matched, BoolK>("matched"),
                                               optional<&R::parsed, AnyK>("parsed"),
                                               optional<&R::error, StringK>("error"),
                                           });
  return d;
}

// The same thirteen types appear three times in this code: as a describe table, in this list and
// in register_parse_records. A new record needs a line in each place; LogPipeline and
// PipelineConfig are in neither list because their tables are defined elsewhere.
BRINDLEX_RECORD(ProcessorStepResult)
BRINDLEX_RECORD(ParseDetail)
BRINDLEX_RECORD(PipelineParseResult)
BRINDLEX_RECORD(PipelinePreviewResult)
BRINDLEX_RECORD(PipelinePreviewRequest)
BRINDLEX_RECORD(ParseDetailRequest)
BRINDLEX_RECORD(PreviewParseRequest)
BRINDLEX_RECORD(StepTrace)
BRINDLEX_RECORD(PatternParseResult)
BRINDLEX_RECORD(StepBenchmark)
BRINDLEX_RECORD(PipelineRunTiming)
BRINDLEX_RECORD(BenchmarkResult)
BRINDLEX_RECORD(PatternTest)

}  // namespace brindlex::records

namespace brindlex::log_parser {

// Each name string repeats the one given to the type's RecordDesc. Nothing here checks that the
// two agree, so a rename has to be made in both places.
void register_parse_records(records::RecordRegistry& registry) {
  using namespace records;
  // The short type names resolve because the using declarations near the top pull the parse and
  // pipeline types into the records namespace, which the directive above opens.
  registry.add<ProcessorStepResult>("ProcessorStepResult");
  registry.add<ParseDetail>("ParseDetail");
  registry.add<PipelineParseResult>("PipelineParseResult");
  registry.add<PipelinePreviewResult>("PipelinePreviewResult");
  registry.add<PipelinePreviewRequest>("PipelinePreviewRequest");
  registry.add<ParseDetailRequest>("ParseDetailRequest");
  registry.add<PreviewParseRequest>("PreviewParseRequest");
  registry.add<StepTrace>("StepTrace");
  registry.add<PatternParseResult>("PatternParseResult");
  registry.add<StepBenchmark>("StepBenchmark");
  registry.add<PipelineRunTiming>("PipelineRunTiming");
  registry.add<BenchmarkResult>("BenchmarkResult");
  registry.add<PatternTest>("PatternTest");
}

}  // namespace brindlex::log_parser
