/*
 * Cuts log text into entries, either one per non-blank line or, when a rule is given, groups of
 * lines that begin where a start pattern matches. The rule is compiled first, and a pattern that
 * does not compile is returned as an error before any line is read. Both public functions share
 * the same grouping loop and differ in whether their callback lets it continue.
 */
#include "log_parser/multiline.h"

#include "log_parser/text_scan.h"
#include "text/unicode.h"

namespace brindlex::log_parser {

// A successful result holds either a regex or a grok pattern, never both, and `is_start` picks its
// test by which one is set.
PipelineResult<StartMatcher> StartMatcher::compile(const records::MultilineRule& rule) {
  StartMatcher m;
  if (rule.pattern_type == records::MultilinePatternType::Regex) {
    std::string error;
    m.regex_ = text::cached_regex(rule.start_pattern, {}, &error);
    if (!m.regex_) return PipelineError::invalid_multiline_rule("regex: " + error);
    return m;
  }
  auto compiled = grok::compile_cached({}, rule.start_pattern, /*named_captures_only=*/false);
  if (!compiled) return PipelineError::invalid_multiline_rule("grok: " + compiled.error());
  m.grok_ = std::move(*compiled);
  return m;
}

bool StartMatcher::is_start(std::string_view line) const {
  if (regex_) return regex_->search(line);
  return grok_ && grok_->matches(line);
}

namespace {

bool is_blank(std::string_view line) {
  return text::trim(line).empty();
}

// Feeds lines to the grouping of one rule. `emit` receives each finished
// entry and returns false to stop early.
template <class Emit>
void group_lines(std::string_view text, const StartMatcher& matcher, Emit&& emit) {
  std::optional<std::string> current;
  for (std::string_view line : split_lines(text)) {
    if (matcher.is_start(line)) {
      // An entry is known to be complete only when the next start line arrives. With start lines A
      // and C, the lines A, b, C emit "A\nb" here and "C" after the loop.
      if (current && !emit(std::move(*current))) return;
      current.emplace(line);
    } else if (current) {
      current->push_back('\n');
      current->append(line);
    } else if (!line.empty()) {
      // Lines ahead of the first start line form an entry of their own, but empty ones cannot open
      // it.
      current.emplace(line);
    }
  }
  if (current) emit(std::move(*current));
}

}  // namespace

PipelineResult<std::vector<std::string>> split_multiline(
    std::string_view text, const std::optional<records::MultilineRule>& rule) {
  std::vector<std::string> entries;
  if (!rule) {
    for (std::string_view line : split_lines(text))
      if (!is_blank(line)) entries.emplace_back(line);
    return entries;
  }
  auto matcher = StartMatcher::compile(*rule);
  if (!matcher) return matcher.error();
  group_lines(text, *matcher, [&](std::string entry) {
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

PipelineResult<std::optional<std::string>> first_multiline_entry(
    std::string_view text, const std::optional<records::MultilineRule>& rule) {
  std::optional<std::string> first;
  if (!rule) {
    if (auto line = first_non_blank_line(text)) first.emplace(*line);
    // Finding no entry is a success with an empty optional, not an error.
    return first;
  }
  auto matcher = StartMatcher::compile(*rule);
  if (!matcher) return matcher.error();
  group_lines(text, *matcher, [&](std::string entry) {
    first = std::move(entry);
    // Ends the grouping after the first entry.
    return false;
  });
  return first;
}

}  // namespace brindlex::log_parser
