#pragma once
// The export file that carries one library item (a processor, a pipeline or a
// grok pattern pack) with its examples and dependencies between
// installations, and the records with which an import reports what it would
// do or did. Reading and writing go through the record layer
// (records/record.h); these are plain values.
//
// Layout of an export file: the six top-level keys in declaration order;
// "content" is a free JSON value (the main item made into a value, so its
// keys, and those of every object inside it, stand in ascending byte order);
// the records inside "examples" and "dependencies" keep declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/datetime.h"
#include "records/json.h"
#include "records/library.h"
#include "records/record.h"
#include "records/uuid.h"

namespace brindlex::records {

// The kind of an export file's main item: "processor", "pipeline" or
// "pattern_pack".
enum class ExportType { Processor, Pipeline, PatternPack };

// The text of an export type, as written.
const char* export_type_name(ExportType type);

// The main item's examples.
struct ExportExamples {
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const ExportExamples&, const ExportExamples&) = default;
};

// A processor as an export file carries it (object form only: the parser
// configuration's keys stand among its own).
struct ExportedProcessor {
  Uuid original_id;
  bool is_built_in = false;
  std::string name;
  std::optional<std::string> description;
  ProcessorConfig config;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;

  static ExportedProcessor from_processor(const LogProcessor& p);
  friend bool operator==(const ExportedProcessor&, const ExportedProcessor&) = default;
};

// A grok pattern pack as an export file carries it.
struct ExportedPatternPack {
  Uuid original_id;
  bool is_built_in = false;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::vector<NamedPattern> patterns;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;

  static ExportedPatternPack from_pack(const GrokPatternPack& p);
  friend bool operator==(const ExportedPatternPack&, const ExportedPatternPack&) = default;
};

// The library items the main item needs.
struct ExportDependencies {
  std::vector<ExportedProcessor> processors;
  std::vector<ExportedPatternPack> pattern_packs;
  friend bool operator==(const ExportDependencies&, const ExportDependencies&) = default;
};

// One step of an exported pipeline: its processor by position in the file's
// dependency processors, not by id.
struct ExportedPipelineStep {
  std::uint64_t processor_ref = 0;
  bool stop_on_success = true;
  std::optional<std::string> input_from_field;
  std::optional<bool> replace_input_field;
  friend bool operator==(const ExportedPipelineStep&, const ExportedPipelineStep&) = default;
};

// A pipeline as an export file carries it; the multiline rule is held as an
// unread JSON value (none for an absent key or null).
struct ExportedPipelineContent {
  std::string name;
  std::optional<std::string> description;
  std::vector<ExportedPipelineStep> steps;
  std::optional<Json> multiline_rule;
  friend bool operator==(const ExportedPipelineContent&, const ExportedPipelineContent&) = default;
};

inline constexpr std::uint32_t kExportVersion = 1;

// A whole export file.
struct ExportFile {
  std::uint32_t version = kExportVersion;
  Timestamp exported_at;
  ExportType export_type = ExportType::Processor;
  Json content;
  ExportExamples examples;
  ExportDependencies dependencies;
  friend bool operator==(const ExportFile&, const ExportFile&) = default;
};

// What an import does with one item; written tagged by "type" with the
// snake_case keys "reason", "new_name" and "existing_id".
struct ImportAction {
  static constexpr RecordForm kRecordForm = RecordForm::kTagged;
  enum class Kind { Skip, Create, CreateWithRename, UseExisting };
  Kind kind = Kind::Create;
  std::string reason;    // Skip
  std::string new_name;  // CreateWithRename
  Uuid existing_id;      // UseExisting

  static ImportAction create() { return {}; }
  static ImportAction rename(std::string name) {
    ImportAction a;
    a.kind = Kind::CreateWithRename;
    a.new_name = std::move(name);
    return a;
  }
  static ImportAction use_existing(Uuid id) {
    ImportAction a;
    a.kind = Kind::UseExisting;
    a.existing_id = id;
    return a;
  }
  friend bool operator==(const ImportAction&, const ImportAction&) = default;
};

// One item of an export file with the action an import would take.
struct ImportPreviewItem {
  std::string item_type;  // "processor", "pipeline" or "pattern_pack"
  std::string name;       // as the file gives it
  ImportAction action;
  friend bool operator==(const ImportPreviewItem&, const ImportPreviewItem&) = default;
};

struct ImportPreview {
  ExportType file_type = ExportType::Processor;
  std::vector<ImportPreviewItem> items;
  std::vector<std::string> warnings;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

struct ImportResult {
  std::uint64_t created_count = 0;
  std::uint64_t skipped_count = 0;
  std::uint64_t reused_count = 0;
  std::vector<Uuid> item_ids;
  std::vector<std::string> sample_logs;
  std::vector<std::string> messages;
  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

}  // namespace brindlex::records
