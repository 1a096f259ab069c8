// Descriptor tables of the parsing library's records (records/library.h).

#include "records/descriptor.h"
#include "records/library.h"
#include "records/registry.h"

namespace brindlex::records {

// Both arrays are lined up with the enumerators by position: Grok has value 0 and Regex value 1,
// so entry 1 holds "regex" and "Regex". A new enumerator needs an entry at its own position in
// each array, or a value is paired with the wrong text.
template <>
struct EnumInfo<MultilinePatternType> {
  static constexpr const char* names[] = {"grok", "regex"};
  static constexpr const char* diag[] = {"Grok", "Regex"};
  // Has to equal the length of both arrays, since nothing here derives it from them.
  static constexpr std::size_t count = 2;
};

namespace {
// Passed to defaulted() for the stop_on_success fields, whose struct initializer is true rather
// than a bool's zero value. Fields that start out false, such as include_blank_lines, pass no
// functor.
struct True {
  void operator()(bool& v) const { v = true; }
};
// Repeats the initializer of MultilineRule::timeout_ms. The two must change together, or a rule
// built in code and one read without timeoutMs would differ.
struct Hundred {
  void operator()(std::uint64_t& v) const { v = 100; }
};
using NamedPatterns = ListK<RecK<NamedPattern>>;
using Strings = ListK<StringK>;
}  // namespace

// Like the other tables here, this one is a function-local static: it is built on the first call,
// once even if several threads arrive together, and later calls return a reference to the same
// object. A caller can therefore keep the reference without owning it.
template <>
const RecordDesc& describe<NamedPattern>() {
  static const RecordDesc d("NamedPattern", {
      required<&NamedPattern::name, StringK>("name"),
      required<&NamedPattern::pattern, StringK>("pattern"),
  });
  return d;
}

// Only startPattern has to be given. A rule holding just that key ends up as Grok, without blank
// lines and with a timeout of 100 ms, the same values the struct's initializers give.
template <>
const RecordDesc& describe<MultilineRule>() {
  static const RecordDesc d("MultilineRule", {
      required<&MultilineRule::start_pattern, StringK>("startPattern"),
      defaulted<&MultilineRule::pattern_type, UnitEnumK<MultilinePatternType>>("patternType"),
      defaulted<&MultilineRule::include_blank_lines, BoolK>("includeBlankLines"),
      defaulted<&MultilineRule::timeout_ms, UIntK<std::uint64_t>>("timeoutMs", Hundred{}),
  });
  return d;
}

// The keys are camelCase, while the step of a stored pattern's own pipeline (PipelineStep) uses
// stop_on_success and preview_limit_bytes. The two kinds of step are separate formats and their
// keys are not interchangeable. previewLimitBytes is also described with USizeK here, but with
// UIntK in the other tables, although the members have the same type.
template <>
const RecordDesc& describe<LogPipelineStep>() {
  static const RecordDesc d("LogPipelineStep", {
      required<&LogPipelineStep::processor_id, UuidK>("processorId"),
      defaulted<&LogPipelineStep::stop_on_success, BoolK>("stopOnSuccess", True{}),
      optional<&LogPipelineStep::preview_limit_bytes, USizeK>("previewLimitBytes"),
      optional<&LogPipelineStep::input_from_field, StringK>("inputFromField"),
      optional<&LogPipelineStep::replace_input_field, BoolK>("replaceInputField"),
  });
  return d;
}

// Name and steps may both be missing here, so an id alone makes a pipeline with an empty step
// list.
template <>
const RecordDesc& describe<LogPipeline>() {
  static const RecordDesc d("LogPipeline", {
      required<&LogPipeline::id, UuidK>("id"),
      optional<&LogPipeline::name, StringK>("name"),
      defaulted<&LogPipeline::steps, ListK<RecK<LogPipelineStep>>>("steps"),
      optional<&LogPipeline::multiline_rule, RecK<MultilineRule>>("multilineRule"),
  });
  return d;
}

// Shares its step and multiline tables with LogPipeline, so a change to either of those alters
// both formats. Unlike there, the name is required, and so are both timestamps.
template <>
const RecordDesc& describe<PipelineTemplate>() {
  static const RecordDesc d("PipelineTemplate", {
      required<&PipelineTemplate::id, UuidK>("id"),
      required<&PipelineTemplate::name, StringK>("name"),
      optional<&PipelineTemplate::description, StringK>("description"),
      defaulted<&PipelineTemplate::steps, ListK<RecK<LogPipelineStep>>>("steps"),
      optional<&PipelineTemplate::multiline_rule, RecK<MultilineRule>>("multilineRule"),
      defaulted<&PipelineTemplate::is_built_in, BoolK>("isBuiltIn"),
      defaulted<&PipelineTemplate::is_auto_detected, BoolK>("isAutoDetected"),
      required<&PipelineTemplate::created_at, TimestampK>("createdAt"),
      required<&PipelineTemplate::updated_at, TimestampK>("updatedAt"),
      defaulted<&PipelineTemplate::sample_logs, Strings>("sampleLogs"),
      optional<&PipelineTemplate::usage_notes, StringK>("usageNotes"),
  });
  return d;
}

// The "kind" key selects the variant, and each variant lists just the member it uses: pattern for
// inline, pattern_id for stored. The member of the other variant has no key in the selected form.
template <>
const TaggedDesc& describe_tagged<GrokPatternSource>() {
  using S = GrokPatternSource;
  // The two lambdas at the end convert between the enum and a position in this variant list by a
  // plain cast, so the list must follow the order of S::Kind. Kind::Stored is 1 and selects the
  // second entry, "stored"; swapping the entries would give each source the other's fields.
  static const TaggedDesc d(
      "GrokPatternSource", "kind",
      {
          {"inline", RecordDesc("", {required<&S::pattern, StringK>("pattern")})
                         .as_variant("GrokPatternSource", "Inline")},
          {"stored", RecordDesc("", {required<&S::pattern_id, UuidK>("pattern_id")})
                         .as_variant("GrokPatternSource", "Stored")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const S*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<S*>(r)->kind = static_cast<S::Kind>(i); });
  return d;
}

// Both keys may be left out, which gives an inline source with an empty pattern. That holds for
// the whole source only: once an inline source is written out, its own table requires the pattern
// key.
template <>
const RecordDesc& describe<GrokStepConfig>() {
  static const RecordDesc d("GrokStepConfig", {
      defaulted<&GrokStepConfig::source, TaggedK<GrokPatternSource>>("source"),
      defaulted<&GrokStepConfig::additional_patterns, NamedPatterns>("additionalPatterns"),
  });
  return d;
}

// Tagged by "parser". The id, stop_on_success and preview_limit_bytes entries are written out in
// both variants, so a change to a common field has to be made twice. A json step has no pattern
// entry, so a GrokStepConfig set on it has no place in its JSON form. Inside a grok step's pattern
// the keys turn camelCase (additionalPatterns), as GrokStepConfig has its own table.
template <>
const TaggedDesc& describe_tagged<PipelineStep>() {
  using S = PipelineStep;
  static const TaggedDesc d(
      "PipelineStep", "parser",
      {
          {"json", RecordDesc("", {
                                      required<&S::id, StringK>("id"),
                                      defaulted<&S::stop_on_success, BoolK>("stop_on_success", True{}),
                                      optional<&S::preview_limit_bytes, UIntK<std::uint64_t>>(
                                          "preview_limit_bytes"),
                                  })
                       .as_variant("PipelineStep", "Json")},
          {"grok", RecordDesc("", {
                                      required<&S::id, StringK>("id"),
                                      defaulted<&S::stop_on_success, BoolK>("stop_on_success", True{}),
                                      optional<&S::preview_limit_bytes, UIntK<std::uint64_t>>(
                                          "preview_limit_bytes"),
                                      defaulted<&S::pattern, RecK<GrokStepConfig>>("pattern"),
                                  })
                       .as_variant("PipelineStep", "Grok")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const S*>(r)->parser); },
      [](void* r, std::size_t i) { static_cast<S*>(r)->parser = static_cast<S::Parser>(i); });
  return d;
}

// Steps are required here, whereas LogPipeline and PipelineTemplate default them. The elements use
// TaggedK because PipelineStep is described by describe_tagged, not describe.
template <>
const RecordDesc& describe<PipelineConfig>() {
  static const RecordDesc d("PipelineConfig", {
      required<&PipelineConfig::steps, ListK<TaggedK<PipelineStep>>>("steps"),
      optional<&PipelineConfig::multiline_rule, RecK<MultilineRule>>("multilineRule"),
  });
  return d;
}

// The variants follow the order of C::Type: Json 0, Grok 1, Regex 2, Logfmt 3. The casts at the
// end depend on it, so Type::Regex picks the third entry. The json and logfmt variants have no
// fields besides the tag. The key additional_patterns is snake_case here, unlike
// additionalPatterns in StoredPattern and GrokStepConfig.
template <>
const TaggedDesc& describe_tagged<ProcessorConfig>() {
  using C = ProcessorConfig;
  static const TaggedDesc d(
      "ProcessorConfig", "type",
      {
          {"json", RecordDesc("", {}).as_variant("ProcessorConfig", "Json")},
          {"grok", RecordDesc("", {
                                      required<&C::pattern, StringK>("pattern"),
                                      defaulted<&C::additional_patterns, NamedPatterns>(
                                          "additional_patterns"),
                                  })
                       .as_variant("ProcessorConfig", "Grok")},
          {"regex", RecordDesc("", {required<&C::pattern, StringK>("pattern")})
                        .as_variant("ProcessorConfig", "Regex")},
          {"logfmt", RecordDesc("", {}).as_variant("ProcessorConfig", "Logfmt")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const C*>(r)->type); },
      [](void* r, std::size_t i) { static_cast<C*>(r)->type = static_cast<C::Type>(i); });
  return d;
}

// The config is flattened, so its keys (type, pattern, additional_patterns) stand beside the
// processor's own. A new processor field must not take one of those names, nor a new variant field
// a name used here.
template <>
const RecordDesc& describe<LogProcessor>() {
  static const RecordDesc d("LogProcessor", {
      required<&LogProcessor::id, UuidK>("id"),
      required<&LogProcessor::name, StringK>("name"),
      optional<&LogProcessor::description, StringK>("description"),
      flattened<&LogProcessor::config>("config"),
      defaulted<&LogProcessor::is_built_in, BoolK>("isBuiltIn"),
      required<&LogProcessor::created_at, TimestampK>("createdAt"),
      required<&LogProcessor::updated_at, TimestampK>("updatedAt"),
      optional<&LogProcessor::last_used_at, TimestampK>("lastUsedAt"),
      defaulted<&LogProcessor::sample_logs, Strings>("sampleLogs"),
      optional<&LogProcessor::usage_notes, StringK>("usageNotes"),
  });
  return d;
}

// The top-level pattern is required even when pipelineTemplate is present. pipelineTemplate itself
// may be absent, but when given it must contain steps, because PipelineConfig requires them.
template <>
const RecordDesc& describe<StoredPattern>() {
  using P = StoredPattern;
  static const RecordDesc d("StoredPattern", {
      required<&P::id, UuidK>("id"),
      required<&P::name, StringK>("name"),
      optional<&P::description, StringK>("description"),
      required<&P::pattern, StringK>("pattern"),
      defaulted<&P::additional_patterns, NamedPatterns>("additionalPatterns"),
      defaulted<&P::shareable, BoolK>("shareable"),
      optional<&P::multiline_rule, RecK<MultilineRule>>("multilineRule"),
      optional<&P::pipeline_template, RecK<PipelineConfig>>("pipelineTemplate"),
      optional<&P::preview_limit_bytes, UIntK<std::uint64_t>>("previewLimitBytes"),
      optional<&P::sample_log_path, StringK>("sampleLogPath"),
      required<&P::created_at, TimestampK>("createdAt"),
      required<&P::updated_at, TimestampK>("updatedAt"),
      optional<&P::last_used_at, TimestampK>("lastUsedAt"),
      optional<&P::last_export_file_name, StringK>("lastExportFileName"),
  });
  return d;
}

// The patterns list has to be present, while sampleLogs and isBuiltIn fall back to empty and
// false.
template <>
const RecordDesc& describe<GrokPatternPack>() {
  using P = GrokPatternPack;
  static const RecordDesc d("GrokPatternPack", {
      required<&P::id, UuidK>("id"),
      required<&P::name, StringK>("name"),
      optional<&P::description, StringK>("description"),
      required<&P::category, StringK>("category"),
      required<&P::patterns, NamedPatterns>("patterns"),
      defaulted<&P::is_built_in, BoolK>("isBuiltIn"),
      optional<&P::source_file, StringK>("sourceFile"),
      required<&P::created_at, TimestampK>("createdAt"),
      required<&P::updated_at, TimestampK>("updatedAt"),
      defaulted<&P::sample_logs, Strings>("sampleLogs"),
      optional<&P::usage_notes, StringK>("usageNotes"),
  });
  return d;
}

// schema_version is required although the struct initializes it to 1: the initializer serves files
// built in code, and a file read without the key is not taken as version 1. The same holds for the
// three store files below.
template <>
const RecordDesc& describe<ProcessorFile>() {
  static const RecordDesc d("ProcessorFile", {
      required<&ProcessorFile::schema_version, UIntK<std::uint32_t>>("schema_version"),
      required<&ProcessorFile::processors, ListK<RecK<LogProcessor>>>("processors"),
  });
  return d;
}

// Holds PipelineTemplate records, the stored form, not the LogPipeline form that the front end
// sends.
template <>
const RecordDesc& describe<PipelineFile>() {
  static const RecordDesc d("PipelineFile", {
      required<&PipelineFile::schema_version, UIntK<std::uint32_t>>("schema_version"),
      required<&PipelineFile::pipelines, ListK<RecK<PipelineTemplate>>>("pipelines"),
  });
  return d;
}

// The elements are whole StoredPattern records, unlike the "patterns" list of a GrokPatternPack,
// which holds name and pattern pairs.
template <>
const RecordDesc& describe<PatternFile>() {
  static const RecordDesc d("PatternFile", {
      required<&PatternFile::schema_version, UIntK<std::uint32_t>>("schema_version"),
      required<&PatternFile::patterns, ListK<RecK<StoredPattern>>>("patterns"),
  });
  return d;
}

// Nests three levels: the file's packs, each pack's patterns, and each pattern's name and text.
template <>
const RecordDesc& describe<GrokLibraryFile>() {
  static const RecordDesc d("GrokLibraryFile", {
      required<&GrokLibraryFile::schema_version, UIntK<std::uint32_t>>("schema_version"),
      required<&GrokLibraryFile::packs, ListK<RecK<GrokPatternPack>>>("packs"),
  });
  return d;
}

// One line for each type described above, the three tagged ones last. These lines stay below the
// tables because C++ requires an explicit specialization to be declared before any use that would
// instantiate the template.
BRINDLEX_RECORD(NamedPattern)
BRINDLEX_RECORD(MultilineRule)
BRINDLEX_RECORD(LogPipelineStep)
BRINDLEX_RECORD(LogPipeline)
BRINDLEX_RECORD(PipelineTemplate)
BRINDLEX_RECORD(GrokStepConfig)
BRINDLEX_RECORD(PipelineConfig)
BRINDLEX_RECORD(LogProcessor)
BRINDLEX_RECORD(StoredPattern)
BRINDLEX_RECORD(GrokPatternPack)
BRINDLEX_RECORD(ProcessorFile)
BRINDLEX_RECORD(PipelineFile)
BRINDLEX_RECORD(PatternFile)
BRINDLEX_RECORD(GrokLibraryFile)
BRINDLEX_RECORD(GrokPatternSource)
BRINDLEX_RECORD(PipelineStep)
BRINDLEX_RECORD(ProcessorConfig)

void register_library_records(RecordRegistry& registry) {
  // The names are typed by hand and match those given to the descriptors. A new record needs its
  // table, its BRINDLEX_RECORD line and an entry here.
  registry.add<NamedPattern>("NamedPattern");
  registry.add<MultilineRule>("MultilineRule");
  registry.add<LogPipelineStep>("LogPipelineStep");
  registry.add<LogPipeline>("LogPipeline");
  registry.add<PipelineTemplate>("PipelineTemplate");
  registry.add<GrokStepConfig>("GrokStepConfig");
  registry.add<GrokPatternSource>("GrokPatternSource");
  registry.add<PipelineStep>("PipelineStep");
  registry.add<PipelineConfig>("PipelineConfig");
  registry.add<ProcessorConfig>("ProcessorConfig");
  registry.add<LogProcessor>("LogProcessor");
  registry.add<StoredPattern>("StoredPattern");
  registry.add<GrokPatternPack>("GrokPatternPack");
  registry.add<ProcessorFile>("ProcessorFile");
  registry.add<PipelineFile>("PipelineFile");
  registry.add<PatternFile>("PatternFile");
  registry.add<GrokLibraryFile>("GrokLibraryFile");
}

}  // namespace brindlex::records
