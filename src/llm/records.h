#pragma once
// The records of the LLM features: the format description a service is asked
// to return (FormatSchema and its parts), the results written to the front
// end, the LLM settings the front end passes with every call, and the reply
// envelopes of the three service styles. All go through the record layer
// (records/record.h); these are plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/llm_params.h"
#include "records/record.h"
#include "records/registry.h"
#include "records/source.h"

namespace brindlex::llm {

// The kind of pattern a prompt asks for; texts "grok" and "regex".
enum class PatternKind { Grok, Regex };

enum class FieldDataType { Timestamp, String, Number, Boolean, Json };

// How a new entry of a multiline log is recognised. Externally tagged:
// "timestamp", "indent", "stacktrace" or {"custom": {"pattern": ...}}.
struct BoundaryType {
  enum class Kind { Timestamp, Indent, Stacktrace, Custom };
  Kind kind = Kind::Timestamp;
  std::string pattern;  // custom
  friend bool operator==(const BoundaryType&, const BoundaryType&) = default;
};

// Which parser reads the content; internally tagged by "type".
struct ParserType {
  static constexpr records::RecordForm kRecordForm = records::RecordForm::kTagged;
  enum class Type { Json, Logfmt, Regex, Grok };
  Type type = Type::Json;
  std::string pattern;  // regex, grok
  friend bool operator==(const ParserType&, const ParserType&) = default;
};

struct FieldSchema {
  std::string name;
  std::vector<std::string> aliases;
  std::string extract_pattern;
  FieldDataType data_type = FieldDataType::String;
  bool required = false;
  friend bool operator==(const FieldSchema&, const FieldSchema&) = default;
};

struct MultilineConfig {
  bool enabled = false;
  std::optional<BoundaryType> boundary;
  friend bool operator==(const MultilineConfig&, const MultilineConfig&) = default;
};

struct WrapperDetection {
  std::string wrapper_type;
  std::optional<std::string> content_field;
  std::optional<std::string> custom_pattern;
  std::vector<std::string> envelope_fields;
  friend bool operator==(const WrapperDetection&, const WrapperDetection&) = default;
};

// A log format as an LLM describes it.
struct FormatSchema {
  std::string name;
  std::string description;
  std::vector<FieldSchema> fields;
  std::optional<MultilineConfig> multiline;
  ParserType parser_type;
  std::optional<WrapperDetection> wrapper;
  friend bool operator==(const FormatSchema&, const FormatSchema&) = default;
};

// Result of refine_pattern: the schema, the prompt sent and the answer as it came.
struct FormatDetectionResult {
  FormatSchema schema;
  std::string prompt;
  std::string raw_response;
};

struct AppleIntelligenceAvailability {
  bool available = false;
  std::optional<std::string> reason;  // written as null when none
};

// The LLM settings and the refinement request come from the record layer.
using records::LlmProviderParams;
using records::PatternRefineParams;

// The Anthropic-style request body (keys in this order).
struct ChatMessage {
  std::string role;
  std::string content;
};
struct ChatRequest {
  std::string model;
  std::uint32_t max_tokens = 4096;
  std::vector<ChatMessage> messages;
};

// --- reply envelopes (read only) --------------------------------------------------
struct MessageContent {
  std::string content;
};
struct Choice {
  MessageContent message;
};
struct OpenAIResponse {
  std::vector<Choice> choices;
};
struct ContentBlock {
  std::string text;
};
struct AnthropicResponse {
  std::vector<ContentBlock> content;
};
struct Part {
  std::string text;
};
struct Content {
  std::vector<Part> parts;
};
struct Candidate {
  Content content;
};
struct GeminiResponse {
  std::vector<Candidate> candidates;
};

// Reads a FormatSchema from text, keeping the failure's line and column.
std::optional<records::TextReadError> read_format_schema(std::string_view text, FormatSchema& out);

// Adds the records of this module to the record registry.
void register_llm_records(records::RecordRegistry& registry);

}  // namespace brindlex::llm
