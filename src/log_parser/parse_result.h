#pragma once
// What one parser run produces, and the errors of compiling patterns and
// running pipelines.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "records/result.h"

namespace brindlex::log_parser {

using Json = nlohmann::json;

// The outcome of one parser on one text. A text that does not parse is not an
// error: it is a result with `matched` false, no value and, for the JSON and
// logfmt parsers, a message saying why.
struct ParseResult {
  std::vector<std::string> messages;  // in the order they were added
  std::optional<Json> parsed;         // may hold JSON null (the text "null")
  bool matched = false;

  // Appends `text` to `messages` and hands the result back.
  ParseResult& with_message(std::string text) & {
    messages.push_back(std::move(text));
    return *this;
  }
  ParseResult&& with_message(std::string text) && {
    messages.push_back(std::move(text));
    return std::move(*this);
  }

  static ParseResult match(Json value) {
    ParseResult r;
    r.parsed = std::move(value);
    r.matched = true;
    return r;
  }
  static ParseResult no_match() { return ParseResult{}; }

  // {"matched", "messages", "parsed"} as a JSON value, for tools.
  Json to_json() const;

  friend bool operator==(const ParseResult&, const ParseResult&) = default;
};

// The error of compiling a pattern or a multiline rule. The kinds keep their
// numeric order (0, 1, 2).
struct PipelineError {
  enum class Kind {
    InvalidMultilineRule,   // "invalid multiline rule: {text}"
    GrokCompilationFailed,  // "grok pattern compilation failed: {text}" (regex too)
    StoredPatternNotFound,  // "stored pattern not found: {text}" (the UUID text)
  };
  Kind kind = Kind::GrokCompilationFailed;
  std::string text;

  static PipelineError invalid_multiline_rule(std::string text) {
    return {Kind::InvalidMultilineRule, std::move(text)};
  }
  static PipelineError grok_compilation_failed(std::string text) {
    return {Kind::GrokCompilationFailed, std::move(text)};
  }
  static PipelineError stored_pattern_not_found(std::string text) {
    return {Kind::StoredPatternNotFound, std::move(text)};
  }

  // The text the user reads: the kind's prefix followed by `text`.
  std::string display() const;

  // {"error": display()} as a JSON value, for tools.
  Json to_json() const;

  friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

// A value of type T, or the PipelineError that explains why there is none.
template <class T>
class [[nodiscard]] PipelineResult : public ValueOr<T, PipelineError> {
 public:
  using ValueOr<T, PipelineError>::ValueOr;
  const PipelineError& error() const { return this->error_value(); }
};

}  // namespace brindlex::log_parser
