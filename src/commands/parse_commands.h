#pragma once
// The parsing commands' bodies: the stored-pattern pipeline preview, the
// parse detail, the processor configuration test and the wrapper presets.
// The rows (src/app/dispatch_parse.cpp) read the arguments, copy what the
// bodies need from the stores and run the heavy bodies on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_parser/pipeline_trace.h"
#include "log_parser/preview_steps.h"
#include "log_parser/stored_pattern.h"
#include "records/json.h"
#include "records/library.h"
#include "records/result.h"
#include "storage/pattern_store.h"

namespace brindlex::records {
class RecordRegistry;
}  // namespace brindlex::records

namespace brindlex::commands {

// Adds LineParseResult and WrapperPreset to a tool's registry.
void register_parse_command_records(records::RecordRegistry& registry);

// One test line of test_processor_config.
struct LineParseResult {
  std::string line;  // trimmed, unless the lines are tried as given
  bool matched = false;
  std::optional<records::Json> parsed;
  std::optional<std::string> error;
  friend bool operator==(const LineParseResult&, const LineParseResult&) = default;
};

// A log envelope the program knows how to strip, and the built-in processor
// that strips it.
struct WrapperPreset {
  std::string id;
  std::string name;
  std::string description;
  records::Uuid processor_id;
  std::string content_field;  // the field that holds the inner log text
  std::vector<std::string> envelope_fields;
  friend bool operator==(const WrapperPreset&, const WrapperPreset&) = default;
};

// The five presets, built anew at each call.
std::vector<WrapperPreset> wrapper_presets();

// Tests a processor configuration line by line (each line trimmed, unless
// `trim_lines` is false: then each is tried as given, as a one-line pattern
// test tries it; blank lines included). Fails only for an unknown type
// ("Unknown processor type: {type}") or a missing pattern ("Grok parser
// requires a pattern", "Regex parser requires a pattern").
Result<std::vector<LineParseResult>> test_processor_config(
    std::string_view processor_type, const std::optional<std::string>& pattern,
    const std::vector<records::NamedPattern>& additional_patterns, std::string_view test_input,
    bool trim_lines = true);

// The part of the stored patterns a grok step reads.
log_parser::StoredPatternMap stored_pattern_refs(const storage::PatternStore::PatternMap& copies);

// The preview over the copies of the stored patterns the steps name; after a
// successful run, stamps each named pattern (in step order, repeats
// included) as used, with the store's blocking forms. A stamp that cannot be
// saved is undone by the store and logged; the preview still answers.
Result<records::Json> preview_parse(storage::PatternStore& store,
                                    const parse::PreviewParseRequest& request,
                                    const storage::PatternStore::PatternMap& copies);

// The parse detail over the copies of the named processors.
Result<records::Json> get_parse_detail(const pipeline::ParseDetailRequest& request,
                                       const pipeline::ProcessorMap& processors);

}  // namespace brindlex::commands
