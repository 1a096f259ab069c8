#pragma once
// The prompts the program sends to an LLM service and the reading of its
// answers. Every answer that should describe a log format goes through
// parse_format_schema: it cuts out a fenced block, reads the JSON, and on
// failure repairs trailing commas and unclosed brackets once before giving up
// with the offending line and a caret under the failing column.
//
// Plain functions without state; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "llm/error.h"
#include "llm/records.h"

namespace brindlex::llm {

// "grok" / "regex".
const char* pattern_kind_text(PatternKind kind);

// The detection prompt for `kind`. `hint` given (also empty): a line
// "Format hint: <hint>" follows the first sentence.
std::string build_detection_prompt(std::string_view samples_text,
                                   const std::optional<std::string>& hint, PatternKind kind);

struct RefineRequest {
  std::vector<std::string> successful;
  std::vector<std::string> failed;
  std::string pattern;
  std::string error;
  PatternKind kind = PatternKind::Grok;
};

std::string build_refine_prompt(const RefineRequest& request);

// Reads an answer as a FormatSchema (see the header comment). Fails only with
// a parse error "LLM returned malformed JSON (try again or use a different
// model)" followed by the line-and-caret context.
LlmResult<FormatSchema> parse_format_schema(std::string_view answer);

// The repair step alone: commas before a closing bracket or brace dropped and
// missing closers appended (brackets, then braces). String contents, escapes
// included, are left alone and not counted.
std::string repair_json(std::string_view text);

// Fills `{name}` placeholders of `text` in one pass: a substituted value is
// never scanned again. Unknown names stay as written.
std::string fill_placeholders(
    std::string_view text,
    const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace brindlex::llm
