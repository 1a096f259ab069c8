/*
 * Tries one pattern on one text and turns the result into a PatternTest, checking for a compile
 * error first, then a miss, then the captures.
 */
#include "log_parser/pattern_test.h"

#include "log_parser/parsers.h"
#include "text/regex.h"

namespace brindlex::log_parser {

PatternTest test_regex(std::string_view text, std::string_view pattern) {
  std::string error;
  auto regex = text::cached_regex(pattern, {}, &error);
  if (!regex) return PatternTest::failed("Invalid regex: " + error);
  auto captured = regex_captures(text, *regex);
  if (!captured) return PatternTest::failed("Pattern did not match");
  // A regex match without named captures counts as a failure, whereas test_grok passes its parsed
  // value on whatever it holds.
  if (captured->empty()) return PatternTest::failed("No named groups captured");
  return {true, std::move(*captured), std::nullopt};
}

PatternTest test_grok(std::string_view text, std::string_view pattern,
                      const std::vector<records::NamedPattern>& additional_patterns) {
  auto result = parse_grok_inline(text, pattern, additional_patterns);
  if (!result) return PatternTest::failed(result.error().display());
  if (!result->matched) return PatternTest::failed("Pattern did not match");
  return {true, std::move(result->parsed), std::nullopt};
}

}  // namespace brindlex::log_parser
