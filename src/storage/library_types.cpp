// Descriptor tables of the library's requests and summaries.

#include "storage/library_types.h"

#include <string_view>
#include <unordered_set>

#include "records/descriptor.h"
#include "records/registry.h"

namespace brindlex::storage {

// The result points to a string literal, so it stays valid for the whole run and nobody frees it.
// ProcessorSummary copies it into its processor_type string.
const char* processor_type_name(records::ProcessorConfig::Type type) {
  using T = records::ProcessorConfig::Type;
  // There is no default label, so a compiler with enum switch warnings on can point out a new
  // enumerator that has no case here.
  switch (type) {
    case T::Json:
      return "json";
    case T::Grok:
      return "grok";
    case T::Regex:
      return "regex";
    case T::Logfmt:
      return "logfmt";
  }
  // Reached only when the value equals none of the enumerators above, for instance after a cast
  // from an integer. Running off the end of a function that returns a value would be undefined
  // behaviour.
  return "json";
}

// The braces fill the summary by position, so the values must follow the field order in the
// header. name and processor_type are both strings: swapping those two would still compile and
// give wrong summaries.
ProcessorSummary ProcessorSummary::from_processor(const records::LogProcessor& p) {
  return {p.id,          p.name,        p.description, processor_type_name(p.config.type),
          p.is_built_in, p.last_used_at};
}

// Steps and multiline rule are reduced to a count and a flag: a template with three steps and no
// rule gives step_count 3 and has_multiline false. The compiler would not notice if the two bools
// at the end were exchanged.
PipelineSummary PipelineSummary::from_pipeline(const records::PipelineTemplate& p) {
  return {p.id, p.name, p.description, p.steps.size(), p.multiline_rule.has_value(), p.is_built_in};
}

// PatternStore hands this function to map_records for its listings, so it has to stay callable
// with one stored record. The pattern text is not carried over.
PatternSummary PatternSummary::from_pattern(const records::StoredPattern& p) {
  return {p.id, p.name, p.description, p.shareable, p.last_used_at};
}

GrokPackSummary GrokPackSummary::from_pack(const records::GrokPatternPack& p) {
  return {p.id, p.name, p.description, p.category, p.patterns.size(), p.is_built_in};
}

// Only the ids in the steps are compared, and the processor itself is not looked up: an id that no
// step names gives an empty list, not an error.
PipelineDependents pipelines_using_processor(
    const std::vector<records::PipelineTemplate>& pipelines, const records::Uuid& processor_id) {
  PipelineDependents out;
  for (const auto& p : pipelines) {
    for (const auto& step : p.steps) {
      if (step.processor_id == processor_id) {
        out.pipelines.push_back(PipelineSummary::from_pipeline(p));
        // Leaves the step loop only, so the next pipeline is still scanned. With steps A, B, A and
        // a search for A, the pipeline is added at the first step and the later A is not reached,
        // which keeps it from being listed twice.
        break;
      }
    }
  }
  return out;
}

// First gathers the pack's names into a set, then tests each grok processor's additional patterns
// against it, so the pack is walked once however many processors there are. An empty pack leaves
// the set empty and nothing matches.
ProcessorDependents processors_using_pack(const records::GrokPatternPack& pack,
                                          const std::vector<records::LogProcessor>& processors) {
  // The views point into the strings of pack.patterns, which must stay unchanged while the set is
  // in use; the set ends with this call. A name the pack holds twice takes one entry.
  std::unordered_set<std::string_view> names;
  for (const auto& np : pack.patterns) names.insert(np.name);
  ProcessorDependents out;
  for (const auto& p : processors) {
    // The config's type decides, not its contents: a regex processor is passed over even when its
    // additional_patterns hold a matching name.
    if (p.config.type != records::ProcessorConfig::Type::Grok) continue;
    for (const auto& np : p.config.additional_patterns) {
      if (names.count(np.name) != 0) {
        out.processors.push_back(ProcessorSummary::from_processor(p));
        // One shared name is enough; going on would add the same processor again for each further
        // match.
        break;
      }
    }
  }
  return out;
}

}  // namespace brindlex::storage

namespace brindlex::records {

using storage::ExportedFile;
using storage::GrokPackSummary;
using storage::PatternSummary;
using storage::PipelineDependents;
using storage::PipelineSummary;
using storage::ProcessorDependents;
using storage::ProcessorSummary;
using storage::SaveGrokPatternPackRequest;
using storage::SavePatternRequest;
using storage::SavePipelineRequest;
using storage::SaveProcessorRequest;

// Defined with the library's record tables.
template <>
const RecordDesc& describe<NamedPattern>();
// These specialisations must be declared before the tables below use them; otherwise the general
// template could be instantiated instead.
template <>
const RecordDesc& describe<MultilineRule>();
template <>
const RecordDesc& describe<LogPipelineStep>();
template <>
const TaggedDesc& describe_tagged<ProcessorConfig>();
template <>
const RecordDesc& describe<PipelineConfig>();

namespace {
using Strings = ListK<StringK>;
using NamedPatterns = ListK<RecK<NamedPattern>>;
}  // namespace

template <>
const RecordDesc& describe<SaveProcessorRequest>() {
  using R = SaveProcessorRequest;
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe, and the returned reference stays valid afterwards. Each entry ties a member to
  // its JSON key, so renaming a member leaves the key unchanged.
  static const RecordDesc d("SaveProcessorRequest",
                            {
                                optional<&R::id, UuidK>("id", false),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                flattened<&R::config>("config"),
                                defaulted<&R::sample_logs, Strings>("sampleLogs"),
                                optional<&R::usage_notes, StringK>("usageNotes"),
                            });
  return d;
}

template <>
const RecordDesc& describe<SavePipelineRequest>() {
  using R = SavePipelineRequest;
  static const RecordDesc d("SavePipelineRequest",
                            {
                                optional<&R::id, UuidK>("id", false),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                defaulted<&R::steps, ListK<RecK<LogPipelineStep>>>("steps"),
                                optional<&R::multiline_rule, RecK<MultilineRule>>("multilineRule"),
                                defaulted<&R::is_auto_detected, BoolK>("isAutoDetected"),
                                defaulted<&R::sample_logs, Strings>("sampleLogs"),
                                optional<&R::usage_notes, StringK>("usageNotes"),
                            });
  return d;
}

template <>
const RecordDesc& describe<SaveGrokPatternPackRequest>() {
  using R = SaveGrokPatternPackRequest;
  // category and patterns are required here, whereas the steps of a SavePipelineRequest are
  // defaulted and may be left out.
  static const RecordDesc d("SaveGrokPatternPackRequest",
                            {
                                optional<&R::id, UuidK>("id", false),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                required<&R::category, StringK>("category"),
                                required<&R::patterns, NamedPatterns>("patterns"),
                                defaulted<&R::sample_logs, Strings>("sampleLogs"),
                                optional<&R::usage_notes, StringK>("usageNotes"),
                            });
  return d;
}

// A blank name or pattern is not refused by this table; PatternStore::validate does that when the
// request is saved.
template <>
const RecordDesc& describe<SavePatternRequest>() {
  using R = SavePatternRequest;
  // The array form needs at least id, name, description and pattern; the id
  // has no default there (null says none).
  static const RecordDesc d(
      "SavePatternRequest",
      {
          optional<&R::id, UuidK>("id", false),
          required<&R::name, StringK>("name"),
          optional<&R::description, StringK>("description"),
          required<&R::pattern, StringK>("pattern"),
          defaulted<&R::additional_patterns, NamedPatterns>("additionalPatterns"),
          optional<&R::multiline_rule, RecK<MultilineRule>>("multilineRule"),
          optional<&R::pipeline_template, RecK<PipelineConfig>>("pipelineTemplate"),
          optional<&R::preview_limit_bytes, USizeK>("previewLimitBytes"),
          defaulted<&R::shareable, BoolK>("shareable"),
          optional<&R::sample_log_path, StringK>("sampleLogPath"),
      });
  return d;
}

template <>
const RecordDesc& describe<PatternSummary>() {
  using R = PatternSummary;
  static const RecordDesc d("PatternSummary",
                            {
                                required<&R::id, UuidK>("id"),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                required<&R::shareable, BoolK>("shareable"),
                                optional<&R::last_used_at, TimestampK>("lastUsedAt"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ExportedFile>() {
  using R = ExportedFile;
  // data carries the exported document as one string, so its JSON form holds the text with quotes
  // and newlines escaped, not a nested object.
  static const RecordDesc d("ExportedFile", {
                                                required<&R::file_name, StringK>("fileName"),
                                                required<&R::data, StringK>("data"),
                                            });
  return d;
}

template <>
const RecordDesc& describe<ProcessorSummary>() {
  using R = ProcessorSummary;
  static const RecordDesc d("ProcessorSummary",
                            {
                                required<&R::id, UuidK>("id"),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                required<&R::processor_type, StringK>("processorType"),
                                required<&R::is_built_in, BoolK>("isBuiltIn"),
                                optional<&R::last_used_at, TimestampK>("lastUsedAt"),
                            });
  return d;
}

template <>
const RecordDesc& describe<PipelineSummary>() {
  using R = PipelineSummary;
  static const RecordDesc d("PipelineSummary",
                            {
                                required<&R::id, UuidK>("id"),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                required<&R::step_count, UIntK<std::uint64_t>>("stepCount"),
                                required<&R::has_multiline, BoolK>("hasMultiline"),
                                required<&R::is_built_in, BoolK>("isBuiltIn"),
                            });
  return d;
}

template <>
const RecordDesc& describe<GrokPackSummary>() {
  using R = GrokPackSummary;
  static const RecordDesc d("GrokPackSummary",
                            {
                                required<&R::id, UuidK>("id"),
                                required<&R::name, StringK>("name"),
                                optional<&R::description, StringK>("description"),
                                required<&R::category, StringK>("category"),
                                required<&R::pattern_count, UIntK<std::uint64_t>>("patternCount"),
                                required<&R::is_built_in, BoolK>("isBuiltIn"),
                            });
  return d;
}

template <>
const RecordDesc& describe<PipelineDependents>() {
  using R = PipelineDependents;
  // The list entries rely on the PipelineSummary table, whose specialisation therefore has to stay
  // above this point.
  static const RecordDesc d("PipelineDependents",
                            {
                                required<&R::pipelines, ListK<RecK<PipelineSummary>>>("pipelines"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ProcessorDependents>() {
  using R = ProcessorDependents;
  static const RecordDesc d(
      "ProcessorDependents",
      {
          required<&R::processors, ListK<RecK<ProcessorSummary>>>("processors"),
      });
  return d;
}

// Each type with a table above appears here and again in register_library_type_records; a new type
// needs all three entries to match the others.
BRINDLEX_RECORD(SaveProcessorRequest)
BRINDLEX_RECORD(SavePipelineRequest)
BRINDLEX_RECORD(SaveGrokPatternPackRequest)
BRINDLEX_RECORD(ProcessorSummary)
BRINDLEX_RECORD(PipelineSummary)
BRINDLEX_RECORD(GrokPackSummary)
BRINDLEX_RECORD(PipelineDependents)
BRINDLEX_RECORD(ProcessorDependents)
BRINDLEX_RECORD(SavePatternRequest)
BRINDLEX_RECORD(PatternSummary)
BRINDLEX_RECORD(ExportedFile)

}  // namespace brindlex::records

namespace brindlex::storage {

// The names repeat those given to the RecordDesc tables. The two spellings are written out
// separately, so change them together.
void register_library_type_records(records::RecordRegistry& registry) {
  registry.add<SaveProcessorRequest>("SaveProcessorRequest");
  registry.add<SavePipelineRequest>("SavePipelineRequest");
  registry.add<SaveGrokPatternPackRequest>("SaveGrokPatternPackRequest");
  registry.add<SavePatternRequest>("SavePatternRequest");
  registry.add<ProcessorSummary>("ProcessorSummary");
  registry.add<PipelineSummary>("PipelineSummary");
  registry.add<GrokPackSummary>("GrokPackSummary");
  registry.add<PatternSummary>("PatternSummary");
  registry.add<ExportedFile>("ExportedFile");
  registry.add<PipelineDependents>("PipelineDependents");
  registry.add<ProcessorDependents>("ProcessorDependents");
}

}  // namespace brindlex::storage
