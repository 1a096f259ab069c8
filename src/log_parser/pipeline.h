#pragma once
// The processor pipeline runner: a received text through the steps of a
// pipeline, each step handing one text to the processor it names, the
// fields of the matching steps merged into one object.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log_parser/grok.h"
#include "log_parser/parse_result.h"
#include "log_parser/stored_pattern.h"
#include "log_parser/timestamp_prefix.h"
#include "records/library.h"
#include "records/uuid.h"

namespace brindlex::pipeline {

using Json = nlohmann::json;

// Processors by id, as the caller copied them from the processor store.
using ProcessorMap = std::unordered_map<records::Uuid, records::LogProcessor, log_parser::UuidHash>;

// What the runner found for one text.
struct PipelineOutcome {
  std::optional<std::string> parsed_by_name;  // name of the last matching processor
  std::optional<std::string> format;          // its type name ("json", "grok", ...)
  std::optional<Json> fields;                 // merged fields; absent when empty
  std::optional<records::Uuid> parsed_by;     // its id
  bool no_match = false;                      // steps, but none matched

  // {"fields", "format", "no_match", "parsed_by", "parsed_by_name"} as a
  // JSON value (absent values as null), for tools.
  Json to_json() const;

  friend bool operator==(const PipelineOutcome&, const PipelineOutcome&) = default;
};

// Runs the pipeline's steps on `text` (its first multiline entry). Never
// fails: a missing processor or input field skips a step, a parser error is
// a miss.
PipelineOutcome parse_with_pipeline(std::string_view text, const records::LogPipeline& pipeline,
                                    const ProcessorMap& processors);

// A pipeline whose outcome is written straight into the stored member of an
// entry: one step, a grok processor, reading the received text (no input
// field). Its fields are then the named captures of one match, all strings,
// so they are written from the match without being built as values.
struct DirectGrok {
  const records::LogPipeline* pipeline = nullptr;
  const records::LogPipelineStep* step = nullptr;
  const records::LogProcessor* processor = nullptr;
};

// The direct form of `pipeline` with `processors`, or none when the pipeline
// has another shape (then parse_with_pipeline is the way). The result points
// into both arguments.
std::optional<DirectGrok> direct_grok(const records::LogPipeline& pipeline,
                                      const ProcessorMap& processors);

// The outcome parse_with_pipeline finds for `text` with a direct grok step,
// as views: the fields (all strings) in ascending name order, and the
// format. The views point into `text` and into the object itself, which
// holds the match, the compiled pattern and what is not part of the text
// (the joined lines of a multiline rule, the "timestamp" made from "date" and
// "time"); it is filled in place and must not be moved while they are used.
struct DirectGrokFields {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  std::string_view format;

  std::optional<std::string> joined;
  std::string stamp;
  std::shared_ptr<const grok::Pattern> pattern;
  std::optional<grok::Match> match;
  // Captures of the matchers of our own (access lines, the time-stamp
  // prefix), and the prefix form of `prefix_of`, decided once per pattern.
  std::vector<grok::Capture> own;
  std::shared_ptr<const grok::Pattern> prefix_of;
  std::optional<log_parser::TimestampPrefixForm> prefix;
};
// False when that outcome is no_match.
bool match_direct_grok(std::string_view text, const DirectGrok& direct, DirectGrokFields& out);

// For `text`, appends to `out` exactly what
//   LogEntry::structured(text, *outcome.format, *outcome.fields).append_member(out)
// writes for the outcome parse_with_pipeline finds (its fields, or {} when it
// has none), and returns true; returns false, writing nothing, when that
// outcome is no_match.
bool append_direct_grok_member(std::string_view text, const DirectGrok& direct, std::string& out);

// "json", "grok", "regex" or "logfmt".
std::string_view processor_type_name(records::ProcessorConfig::Type type);

struct LimitedInput {
  std::string text;
  bool truncated = false;
};

// At most `limit` bytes of `text`, cut where a UTF-8 character starts; the
// whole text when there is no limit or it is not longer.
LimitedInput limit_input(std::string_view text, std::optional<std::uint64_t> limit);
// The same as a view into `text`.
std::string_view limit_input_view(std::string_view text, std::optional<std::uint64_t> limit,
                                  bool* truncated = nullptr);

// Completes an object that has string "date" and "time" but no "timestamp",
// "ts" or "@timestamp" with "timestamp" = date + "T" + time (each trimmed).
// Other values are left as they are.
void normalize_timestamp(Json& value);

// The level of an entry whose fields name none but that carries a syslog
// priority: the priority's severity (the priority mod 8) as the level word
// rows, filters and counts read: 0-2 "fatal", 3 "error", 4 "warn", 5-6
// "info", 7 "debug". The priority is a field's ("_priority", else "pri":
// 0 to 191 as digits or as a number), else the "<PRI>" the line starts
// with.
//
// Whether a field name names a level (the names rows read a level from).
bool is_level_name(std::string_view name);
// Whether a field name holds a syslog priority.
bool is_priority_name(std::string_view name);
// The level word of a priority written as digits; none for another text or
// a number above 191.
std::optional<std::string_view> priority_level(std::string_view digits);
// The digits of the "<PRI>" that `line` starts with, when it does.
std::optional<std::string_view> line_priority(std::string_view line);
// Adds "level" to parsed fields (an object) without a level field that
// carry a priority, in the fields or at the start of `line`.
void normalize_level(Json& fields, std::string_view line);

// The input text a step with `inputFromField` = `field` takes from the
// merged fields: a string's text, any other value's compact JSON text;
// nothing when the field is not there.
std::optional<std::string> input_from_merged(const Json& merged, const std::string& field);

// Merges a step's parsed object into `merged`: with `replaceInputField` true
// and `inputFromField` set, that field first receives a copy of the whole
// object; then every key of the object is set, replacing earlier values.
void merge_parsed_object(Json& merged, Json&& parsed, const records::LogPipelineStep& step);

}  // namespace brindlex::pipeline
