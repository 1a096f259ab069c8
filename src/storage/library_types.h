#pragma once
// The requests with which the library is changed and the short forms in which
// it is listed. Their JSON forms are in storage/library_types.cpp (the record
// layer's descriptor tables): requests are read with records::read_value,
// summaries written with records::to_compact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/library.h"

namespace brindlex::records {
class RecordRegistry;
}  // namespace brindlex::records

namespace brindlex::storage {

// Creates a processor (no id) or updates the processor with the id.
struct SaveProcessorRequest {
  std::optional<records::Uuid> id;
  std::string name;
  std::optional<std::string> description;
  records::ProcessorConfig config;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const SaveProcessorRequest&, const SaveProcessorRequest&) = default;
};

// Creates a pipeline (no id) or updates the pipeline with the id.
struct SavePipelineRequest {
  std::optional<records::Uuid> id;
  std::string name;
  std::optional<std::string> description;
  std::vector<records::LogPipelineStep> steps;
  std::optional<records::MultilineRule> multiline_rule;
  bool is_auto_detected = false;  // taken only when a pipeline is created
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const SavePipelineRequest&, const SavePipelineRequest&) = default;
};

// Creates a grok pattern pack (no id) or updates the pack with the id.
struct SaveGrokPatternPackRequest {
  std::optional<records::Uuid> id;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::vector<records::NamedPattern> patterns;
  std::vector<std::string> sample_logs;
  std::optional<std::string> usage_notes;
  friend bool operator==(const SaveGrokPatternPackRequest&,
                         const SaveGrokPatternPackRequest&) = default;
};

// Creates a stored pattern (no id) or updates the pattern with the id. The
// name and pattern are kept exactly as sent; only the save checks them.
struct SavePatternRequest {
  std::optional<records::Uuid> id;
  std::string name;
  std::optional<std::string> description;
  std::string pattern;
  std::vector<records::NamedPattern> additional_patterns;
  std::optional<records::MultilineRule> multiline_rule;
  std::optional<records::PipelineConfig> pipeline_template;
  std::optional<std::uint64_t> preview_limit_bytes;
  bool shareable = false;
  std::optional<std::string> sample_log_path;
  friend bool operator==(const SavePatternRequest&, const SavePatternRequest&) = default;
};

struct ProcessorSummary {
  records::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string processor_type;  // "json", "grok", "regex" or "logfmt"
  bool is_built_in = false;
  std::optional<records::Timestamp> last_used_at;
  static ProcessorSummary from_processor(const records::LogProcessor& p);
  friend bool operator==(const ProcessorSummary&, const ProcessorSummary&) = default;
};

struct PipelineSummary {
  records::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::uint64_t step_count = 0;
  bool has_multiline = false;
  bool is_built_in = false;
  static PipelineSummary from_pipeline(const records::PipelineTemplate& p);
  friend bool operator==(const PipelineSummary&, const PipelineSummary&) = default;
};

struct GrokPackSummary {
  records::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string category;
  std::uint64_t pattern_count = 0;  // repeated names counted
  bool is_built_in = false;
  static GrokPackSummary from_pack(const records::GrokPatternPack& p);
  friend bool operator==(const GrokPackSummary&, const GrokPackSummary&) = default;
};

struct PatternSummary {
  records::Uuid id;
  std::string name;
  std::optional<std::string> description;
  bool shareable = false;
  std::optional<records::Timestamp> last_used_at;
  static PatternSummary from_pattern(const records::StoredPattern& p);
  friend bool operator==(const PatternSummary&, const PatternSummary&) = default;
};

// One file written by an export: its bare name and its whole text.
struct ExportedFile {
  std::string file_name;
  std::string data;
  friend bool operator==(const ExportedFile&, const ExportedFile&) = default;
};

// Adds the requests, summaries, dependents and ExportedFile to a tool's
// registry.
void register_library_type_records(records::RecordRegistry& registry);

// The answer of get_processor_dependents: the pipelines that use a processor.
struct PipelineDependents {
  std::vector<PipelineSummary> pipelines;
  friend bool operator==(const PipelineDependents&, const PipelineDependents&) = default;
};

// The answer of get_grok_pack_dependents: the processors that use a pack.
struct ProcessorDependents {
  std::vector<ProcessorSummary> processors;
  friend bool operator==(const ProcessorDependents&, const ProcessorDependents&) = default;
};

// The pipelines with at least one step naming `processor_id`, each once, in
// the given order.
PipelineDependents pipelines_using_processor(
    const std::vector<records::PipelineTemplate>& pipelines, const records::Uuid& processor_id);

// The grok processors, in the given order, whose additional patterns hold at
// least one entry named like one of the pack's patterns (exact names; the
// pattern texts and the processor's main pattern play no part).
ProcessorDependents processors_using_pack(const records::GrokPatternPack& pack,
                                          const std::vector<records::LogProcessor>& processors);

// The name of a processor's parser kind: "json", "grok", "regex" or "logfmt".
const char* processor_type_name(records::ProcessorConfig::Type type);

}  // namespace brindlex::storage
