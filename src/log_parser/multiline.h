#pragma once
// Cutting a complete text into log entries: one entry per non-blank line, or
// with a multiline rule one entry per start line together with the lines
// that follow it. (The live grouping of received lines, with time-outs, is
// the tab's accumulator; this works on a whole text and has no clock.)

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_parser/grok.h"
#include "log_parser/parse_result.h"
#include "text/regex.h"
#include "records/library.h"

namespace brindlex::log_parser {

// The compiled start pattern of a multiline rule. Immutable; may be used by
// any number of threads at once.
class StartMatcher {
 public:
  // Compiles the rule's start pattern: a regular expression, or a grok
  // pattern over the default set alone (plain references not captured).
  // Failure: InvalidMultilineRule with "regex: " or "grok: " and the
  // engine's message.
  static PipelineResult<StartMatcher> compile(const records::MultilineRule& rule);

  // True when the start pattern matches anywhere in `line`.
  bool is_start(std::string_view line) const;

 private:
  std::shared_ptr<const text::Regex> regex_;
  grok::CompiledPattern grok_;
};

// The entry texts of `text`, in text order; lines keep their text exactly
// (terminators removed) and the lines of one entry are joined with "\n".
PipelineResult<std::vector<std::string>> split_multiline(
    std::string_view text, const std::optional<records::MultilineRule>& rule);

// The first entry of split_multiline's result without building the others;
// nothing when the text has no entry, the error when the rule is invalid.
PipelineResult<std::optional<std::string>> first_multiline_entry(
    std::string_view text, const std::optional<records::MultilineRule>& rule);

}  // namespace brindlex::log_parser
