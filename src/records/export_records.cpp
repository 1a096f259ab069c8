// Descriptor tables of the export file and the import results
// (records/export.h).

#include "records/descriptor.h"
#include "records/export.h"
#include "records/registry.h"

namespace brindlex::records {

// Defined with the library's record tables.
template <>
const RecordDesc& describe<NamedPattern>();
// A specialization has to be declared before the first use that would instantiate the primary
// template, so both declarations stand ahead of the tables that reach NamedPattern and
// ProcessorConfig.
template <>
const TaggedDesc& describe_tagged<ProcessorConfig>();

// Both text arrays are indexed by the enumerator's value, so they follow the order of ExportType:
// PatternPack has the value 2 and yields "pattern_pack". A new enumerator needs an entry at the
// same place in names and diag, and count raised with them.
template <>
struct EnumInfo<ExportType> {
  static constexpr const char* names[] = {"processor", "pipeline", "pattern_pack"};
  static constexpr const char* diag[] = {"Processor", "Pipeline", "PatternPack"};
  static constexpr std::size_t count = 3;
};

// The index is not range-checked, so type must be one of the declared enumerators. The result
// points at a string literal and is not the caller's to free.
const char* export_type_name(ExportType type) {
  return EnumInfo<ExportType>::names[static_cast<std::size_t>(type)];
}

ExportedProcessor ExportedProcessor::from_processor(const LogProcessor& p) {
  // Aggregate initialization matches by position: this list must follow the struct's declaration
  // order, and a member inserted in the middle shifts those after it. The item's own id becomes
  // original_id.
  return {p.id, p.is_built_in, p.name, p.description, p.config, p.sample_logs, p.usage_notes};
}

ExportedPatternPack ExportedPatternPack::from_pack(const GrokPatternPack& p) {
  return {p.id,       p.is_built_in, p.name,        p.description,
          p.category, p.patterns,    p.sample_logs, p.usage_notes};
}

namespace {
using Strings = ListK<StringK>;
using Type = UnitEnumK<ExportType>;
constexpr bool kMustBeThere = false;  // the array form may not end before it
}  // namespace

template <>
const RecordDesc& describe<ExportExamples>() {
  using E = ExportExamples;
  // The table is built on the first call, which the language guards against concurrent first
  // calls, and the same object is returned from then on. Entries stand in the order in which the
  // keys are written, so moving one changes the output.
  static const RecordDesc d("ExportExamples",
                            {
                                required<&E::sample_logs, Strings>("sampleLogs"),
                                optional<&E::usage_notes, StringK>("usageNotes", kMustBeThere),
                            });
  return d;
}

template <>
const RecordDesc& describe<ExportedProcessor>() {
  using P = ExportedProcessor;
  // Flattening sets the parser configuration's own keys between "description" and "sampleLogs",
  // with no object around them. Such a record has an object form only, so its optional entries
  // need no kMustBeThere.
  static const RecordDesc d("ExportedProcessor",
                            {
                                required<&P::original_id, UuidK>("originalId"),
                                required<&P::is_built_in, BoolK>("isBuiltIn"),
                                required<&P::name, StringK>("name"),
                                optional<&P::description, StringK>("description"),
                                flattened<&P::config>("config"),
                                defaulted<&P::sample_logs, Strings>("sampleLogs"),
                                optional<&P::usage_notes, StringK>("usageNotes"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ExportedPatternPack>() {
  using P = ExportedPatternPack;
  // Nothing is flattened here, so the array form matters: description stands before the required
  // category and an array cannot end ahead of it, hence the mark. usageNotes comes last and goes
  // without it.
  static const RecordDesc d("ExportedPatternPack",
                            {
                                required<&P::original_id, UuidK>("originalId"),
                                required<&P::is_built_in, BoolK>("isBuiltIn"),
                                required<&P::name, StringK>("name"),
                                optional<&P::description, StringK>("description", kMustBeThere),
                                required<&P::category, StringK>("category"),
                                required<&P::patterns, ListK<RecK<NamedPattern>>>("patterns"),
                                defaulted<&P::sample_logs, Strings>("sampleLogs"),
                                optional<&P::usage_notes, StringK>("usageNotes"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ExportDependencies>() {
  using D = ExportDependencies;
  // Order within processors carries meaning, because a pipeline step names its processor by
  // position there. Reordering the list or dropping an entry changes what the steps' processorRef
  // values point to.
  static const RecordDesc d(
      "ExportDependencies",
      {
          defaulted<&D::processors, ListK<RecK<ExportedProcessor>>>("processors"),
          defaulted<&D::pattern_packs, ListK<RecK<ExportedPatternPack>>>("patternPacks"),
      });
  return d;
}

template <>
const RecordDesc& describe<ExportedPipelineStep>() {
  using S = ExportedPipelineStep;
  // processorRef counts from zero: in a file with two dependency processors, 0 and 1 are in range.
  // This table sees one step alone and cannot compare the number with the list's length, so that
  // is left to the code that resolves it.
  static const RecordDesc d(
      "ExportedPipelineStep",
      {
          required<&S::processor_ref, USizeK>("processorRef"),
          required<&S::stop_on_success, BoolK>("stopOnSuccess"),
          optional<&S::input_from_field, StringK>("inputFromField", kMustBeThere),
          optional<&S::replace_input_field, BoolK>("replaceInputField", kMustBeThere),
      });
  return d;
}

template <>
const RecordDesc& describe<ExportedPipelineContent>() {
  using C = ExportedPipelineContent;
  // The table of ExportFile keeps "content" as a free value and does not lead here; a pipeline's
  // content has to be read as this record in a step of its own. The multiline rule stays free JSON
  // even then, so its shape is not checked at this level.
  static const RecordDesc d("ExportedPipelineContent",
                            {
                                required<&C::name, StringK>("name"),
                                optional<&C::description, StringK>("description", kMustBeThere),
                                required<&C::steps, ListK<RecK<ExportedPipelineStep>>>("steps"),
                                optional<&C::multiline_rule, AnyK>("multilineRule", kMustBeThere),
                            });
  return d;
}

template <>
const RecordDesc& describe<ExportFile>() {
  using F = ExportFile;
  // The shape of content depends on exportType, which is why it is AnyK and no fixed record.
  // version is described as a plain 32-bit number, and the table does not compare it with
  // kExportVersion.
  static const RecordDesc d(
      "ExportFile", {
                        required<&F::version, UIntK<std::uint32_t>>("version"),
                        required<&F::exported_at, TimestampK>("exportedAt"),
                        required<&F::export_type, Type>("exportType"),
                        required<&F::content, AnyK>("content"),
                        defaulted<&F::examples, RecK<ExportExamples>>("examples"),
                        defaulted<&F::dependencies, RecK<ExportDependencies>>("dependencies"),
                    });
  return d;
}

template <>
const TaggedDesc& describe_tagged<ImportAction>() {
  using A = ImportAction;
  // The position of a variant in this list must equal the value of its Kind, because the two
  // functions at the end cast between them. "use_existing" is entry 3, so reading it stores Kind
  // 3, UseExisting, and writing that kind picks entry 3 again. Each variant lists just the member
  // it uses, so a Create action carries no reason, new name or id. Both functions take an untyped
  // pointer that must point to an ImportAction.
  static const TaggedDesc d(
      "ImportAction", "type",
      {
          {"skip", RecordDesc("", {required<&A::reason, StringK>("reason")})
                       .as_variant("ImportAction", "Skip")},
          {"create", RecordDesc("", {}).as_variant("ImportAction", "Create")},
          {"create_with_rename", RecordDesc("", {required<&A::new_name, StringK>("new_name")})
                                     .as_variant("ImportAction", "CreateWithRename")},
          {"use_existing", RecordDesc("", {required<&A::existing_id, UuidK>("existing_id")})
                               .as_variant("ImportAction", "UseExisting")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const A*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<A*>(r)->kind = static_cast<A::Kind>(i); });
  return d;
}

template <>
const RecordDesc& describe<ImportPreviewItem>() {
  using I = ImportPreviewItem;
  // itemType is free text to this table, unlike fileType in ImportPreview, which goes through the
  // enum's names; whoever fills it must supply one of the three spellings. The action is nested as
  // a tagged object of its own.
  static const RecordDesc d("ImportPreviewItem",
                            {
                                required<&I::item_type, StringK>("itemType"),
                                required<&I::name, StringK>("name"),
                                required<&I::action, TaggedK<ImportAction>>("action"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ImportPreview>() {
  using P = ImportPreview;
  // Lists are required even when they have nothing to report: an empty one still has its key.
  static const RecordDesc d("ImportPreview",
                            {
                                required<&P::file_type, Type>("fileType"),
                                required<&P::items, ListK<RecK<ImportPreviewItem>>>("items"),
                                required<&P::warnings, Strings>("warnings"),
                            });
  return d;
}

template <>
const RecordDesc& describe<ImportResult>() {
  using R = ImportResult;
  static const RecordDesc d("ImportResult",
                            {
                                required<&R::created_count, UIntK<std::uint64_t>>("createdCount"),
                                required<&R::skipped_count, UIntK<std::uint64_t>>("skippedCount"),
                                required<&R::reused_count, UIntK<std::uint64_t>>("reusedCount"),
                                required<&R::item_ids, ListK<UuidK>>("itemIds"),
                                required<&R::sample_logs, Strings>("sampleLogs"),
                                required<&R::messages, Strings>("messages"),
                            });
  return d;
}

// A record type of this file appears in three places: its descriptor above, a line in this list
// and an add call below. A new type needs all three.
BRINDLEX_RECORD(ExportExamples)
BRINDLEX_RECORD(ExportedProcessor)
BRINDLEX_RECORD(ExportedPatternPack)
BRINDLEX_RECORD(ExportDependencies)
BRINDLEX_RECORD(ExportedPipelineStep)
BRINDLEX_RECORD(ExportedPipelineContent)
BRINDLEX_RECORD(ExportFile)
BRINDLEX_RECORD(ImportAction)
BRINDLEX_RECORD(ImportPreviewItem)
BRINDLEX_RECORD(ImportPreview)
BRINDLEX_RECORD(ImportResult)

void register_export_records(RecordRegistry& registry) {
  // The names given here repeat those in the descriptors, so a renamed record has to change in
  // both places. ExportType gets no entry, being an enum reached through the fields that use it.
  registry.add<ExportExamples>("ExportExamples");
  registry.add<ExportedProcessor>("ExportedProcessor");
  registry.add<ExportedPatternPack>("ExportedPatternPack");
  registry.add<ExportDependencies>("ExportDependencies");
  registry.add<ExportedPipelineStep>("ExportedPipelineStep");
  registry.add<ExportedPipelineContent>("ExportedPipelineContent");
  registry.add<ExportFile>("ExportFile");
  registry.add<ImportAction>("ImportAction");
  registry.add<ImportPreviewItem>("ImportPreviewItem");
  registry.add<ImportPreview>("ImportPreview");
  registry.add<ImportResult>("ImportResult");
}

}  // namespace brindlex::records
