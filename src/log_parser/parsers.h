#pragma once
// The parsers: JSON, logfmt, regular expression and grok, and the dispatcher
// that runs the one a processor configuration names. All are pure functions
// of their arguments and safe to call from any thread; compiled patterns are
// kept in bounded process-wide caches, which never change a result.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "log_parser/grok.h"
#include "log_parser/parse_result.h"
#include "log_parser/stored_pattern.h"
#include "records/library.h"

namespace brindlex::text {
class Regex;
}  // namespace brindlex::text

namespace brindlex::log_parser {

// Runs the parser that `config` names on `text`. Only a pattern that does not
// compile (regex, grok) is an error.
PipelineResult<ParseResult> parse_with_config(std::string_view text,
                                              const records::ProcessorConfig& config);

// One JSON value, or several written one after another (then an array of
// them with the message "Parsed {n} JSON objects"). Messages on failure:
// "Empty input", "No valid JSON found in input".
ParseResult parse_json(std::string_view text);

// key=value pairs into an object; bare keys are true, unquoted values are
// converted to booleans, null, integers and floats. Message on failure:
// "No logfmt key=value pairs found".
ParseResult parse_logfmt(std::string_view text);

// The first match of `pattern` anywhere in `text`; every named group that
// took part becomes a string field. A pattern that does not compile fails
// with GrokCompilationFailed carrying the engine's message.
PipelineResult<ParseResult> parse_regex(std::string_view text, std::string_view pattern);

// The named groups that took part in the first match of `regex` in `text`,
// as an object of strings (empty when none took part); nothing without a
// match.
std::optional<Json> regex_captures(std::string_view text, const text::Regex& regex);

// A grok step: the pattern assembled from its source (inline text or a
// stored pattern), the additional patterns and the definition lines inside
// the text, compiled with named captures only and searched in `text`.
PipelineResult<ParseResult> parse_grok(std::string_view text, const records::GrokStepConfig& step,
                                       const StoredPatternMap& stored_patterns);

// parse_grok with an inline source holding `pattern`, the step's additional
// patterns `additional_patterns` and no stored patterns (a grok processor).
PipelineResult<ParseResult> parse_grok_inline(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns);

// What parse_grok_inline matches, as the match itself: its captures in
// ascending field name order, their texts inside `text`, their names inside
// the compiled pattern, which `keep` holds on return. None when the pattern
// does not match or does not compile (parse_grok_inline's no-match result
// or error).
std::optional<grok::Match> match_grok_inline(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns,
    std::shared_ptr<const grok::Pattern>& keep);
// The same, of the matches that begin at a byte offset of at most
// `last_start` (grok::Pattern::search_near_start).
std::optional<grok::Match> match_grok_inline_near_start(
    std::string_view text, std::string_view pattern,
    const std::vector<records::NamedPattern>& additional_patterns,
    std::shared_ptr<const grok::Pattern>& keep, std::size_t last_start);
// The compiled pattern match_grok_inline searches with, or null when it
// does not compile. The reference is to this thread's cache of recent
// patterns and holds until its next grok call: a caller that keeps the
// pattern copies it, and one that holds it already compares first, so that
// threads parsing with one pattern do not all count references to it for
// every line.
const std::shared_ptr<const grok::Pattern>& compile_grok_inline(
    std::string_view pattern, const std::vector<records::NamedPattern>& additional_patterns);

}  // namespace brindlex::log_parser
