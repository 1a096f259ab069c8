#pragma once
// The parsing library's records: named grok patterns, multiline rules,
// processor configurations, stored processors, pipelines and the parser
// pipeline of a stored pattern. Reading and writing go through the record
// layer (records/record.h); these are plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/datetime.h"
#include "records/record.h"
#include "records/uuid.h"

namespace brindlex::records {

// A named grok sub-pattern.
struct NamedPattern {
  std::string name;
  std::string pattern;
  friend bool operator==(const NamedPattern&, const NamedPattern&) = default;
};

enum class MultilinePatternType { Grok, Regex };

// How received lines are joined into multi-line entries.
struct MultilineRule {
  std::string start_pattern;
  MultilinePatternType pattern_type = MultilinePatternType::Grok;
  bool include_blank_lines = false;
  std::uint64_t timeout_ms = 100;
  friend bool operator==(const MultilineRule&, const MultilineRule&) = default;
};

// One step of a stored pipeline or of a pipeline sent to a tab.
struct LogPipelineStep {
  Uuid processor_id;
  bool stop_on_success = true;
  std::optional<std::uint64_t> preview_limit_bytes;
  std::optional<std::string> input_from_field;
  std::optional<bool> replace_input_field;
  friend bool operator==(const LogPipelineStep&, const LogPipelineStep&) = default;
};

// A pipeline as the front end sends it to a tab or a preview (read only).
struct LogPipeline {
  Uuid id;
  std::optional<std::string> name;
  std::vector<LogPipelineStep> steps;
  std::optional<MultilineRule> multiline_rule;
  friend bool operator==(const LogPipeline&, const LogPipeline&) = default;
};

// Which parser a processor runs. Json and Logfmt carry no pattern; Regex uses
// `pattern`; Grok uses `pattern` and `additional_patterns`.
struct ProcessorConfig {
  static constexpr RecordForm kRecordForm = RecordForm::kFlattened;
  enum class Type { Json, Grok, Regex, Logfmt };
  Type type = Type::Json;
  std::string pattern;
  std::vector<NamedPattern> additional_patterns;
  friend bool operator==(const ProcessorConfig&, const ProcessorConfig&) = default;
};

// A stored processor.
struct LogProcessor {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  ProcessorConfig config;
  bool is_built_in = false;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> last_used_at;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const LogProcessor&, const LogProcessor&) = default;
};

// A stored pipeline.
struct PipelineTemplate {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::vector<LogPipelineStep> steps;
  std::optional<MultilineRule> multiline_rule;
  bool is_built_in = false;
  bool is_auto_detected = false;
  Timestamp created_at;
  Timestamp updated_at;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const PipelineTemplate&, const PipelineTemplate&) = default;
};

// Where a grok step's pattern comes from: written inline, or a stored
// pattern named by its id.
struct GrokPatternSource {
  static constexpr RecordForm kRecordForm = RecordForm::kTagged;
  enum class Kind { Inline, Stored };
  Kind kind = Kind::Inline;
  std::string pattern;  // Inline
  Uuid pattern_id;      // Stored
  friend bool operator==(const GrokPatternSource&, const GrokPatternSource&) = default;
};

// The pattern of a grok step. The default is an inline source with an empty
// pattern and no additional patterns.
struct GrokStepConfig {
  GrokPatternSource source;
  std::vector<NamedPattern> additional_patterns;
  friend bool operator==(const GrokStepConfig&, const GrokStepConfig&) = default;
};

// One step of a stored pattern's own parser pipeline.
struct PipelineStep {
  static constexpr RecordForm kRecordForm = RecordForm::kTagged;
  enum class Parser { Json, Grok };
  Parser parser = Parser::Json;
  std::string id;
  bool stop_on_success = true;
  std::optional<std::uint64_t> preview_limit_bytes;
  GrokStepConfig pattern;  // Grok only
  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

// The parser pipeline of a stored pattern.
struct PipelineConfig {
  std::vector<PipelineStep> steps;
  std::optional<MultilineRule> multiline_rule;
  friend bool operator==(const PipelineConfig&, const PipelineConfig&) = default;
};

// A saved grok pattern with its additional patterns, multiline rule and own
// parser pipeline.
struct StoredPattern {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string pattern;
  std::vector<NamedPattern> additional_patterns;
  bool shareable = false;
  std::optional<MultilineRule> multiline_rule;
  std::optional<PipelineConfig> pipeline_template;
  std::optional<std::uint64_t> preview_limit_bytes;
  std::optional<std::string> sample_log_path;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> last_used_at;
  std::optional<std::string> last_export_file_name;
  friend bool operator==(const StoredPattern&, const StoredPattern&) = default;
};

// A grok library pack of named sub-patterns.
struct GrokPatternPack {
  Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::vector<NamedPattern> patterns;
  bool is_built_in = false;
  std::optional<std::string> source_file;
  Timestamp created_at;
  Timestamp updated_at;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const GrokPatternPack&, const GrokPatternPack&) = default;
};

// The store files: a schema version and the records.
struct ProcessorFile {
  std::uint32_t schema_version = 1;
  std::vector<LogProcessor> processors;
};
struct PipelineFile {
  std::uint32_t schema_version = 1;
  std::vector<PipelineTemplate> pipelines;
};
struct PatternFile {
  std::uint32_t schema_version = 1;
  std::vector<StoredPattern> patterns;
};
struct GrokLibraryFile {
  std::uint32_t schema_version = 1;
  std::vector<GrokPatternPack> packs;
};

}  // namespace brindlex::records
