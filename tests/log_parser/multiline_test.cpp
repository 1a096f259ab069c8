/*
 * Splits texts into entries with no rule, with a regex start pattern and with a grok start
 * pattern, and compares the entries as exact strings. Each table row also goes through
 * first_multiline_entry, which has to give the same first entry, or nullopt when the split is
 * empty. The remaining tests use start patterns that do not compile and check the error that comes
 * back.
 */
#include "log_parser/multiline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_parser/grok.h"
#include "text/regex.h"

namespace brindlex::log_parser {
namespace {

using records::MultilinePatternType;
using records::MultilineRule;
using Entries = std::vector<std::string>;

// The blank flag is set by one row only, to show that include_blank_lines leaves the entries as
// they are.
MultilineRule rule(MultilinePatternType type, std::string start, bool blank = false) {
  MultilineRule r;
  r.start_pattern = std::move(start);
  r.pattern_type = type;
  r.include_blank_lines = blank;
  return r;
}

struct SplitCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and made of
  // characters that GoogleTest accepts there.
  std::string name;
  std::string text;
  // Without a rule, each line that is not blank is an entry of its own.
  std::optional<MultilineRule> rule;
  Entries entries;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesEntries) {
  const SplitCase& c = GetParam();
  auto r = split_multiline(c.text, c.rule);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(*r, c.entries);
  // The runner's shortcut must agree with the first entry of the split.
  auto first = first_multiline_entry(c.text, c.rule);
  ASSERT_TRUE(first.ok());
  // An empty split maps to nullopt rather than to an empty string, and the check also keeps
  // front() from running on an empty vector.
  EXPECT_EQ(*first, c.entries.empty() ? std::nullopt : std::optional(c.entries.front()));
}

const auto kRegex = MultilinePatternType::Regex;
const auto kGrok = MultilinePatternType::Grok;

// A matching line opens an entry and the lines after it are joined on with "\n" until the next
// match, so an empty line before the next start shows up as a trailing "\n". Lines ahead of the
// first start form their own entry. Leading empty lines are dropped, but a line of spaces is not
// empty and does begin one. "\r\n" ends a line just as "\n" does, while a lone "\r" stays in the
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"NoRuleDropsBlankLines", "a\n\n  \nb", std::nullopt, {"a", "b"}},
        SplitCase{
            "NoRuleKeepsLinesUntrimmed", "  a \n\t\xC2\xA0\nb\n", std::nullopt, {"  a ", "b"}},
        SplitCase{"CrLfIsTheTerminator", "a\r\nb\rc\r\n", std::nullopt, {"a", "b\rc"}},
        SplitCase{"LastCarriageReturnStays", "a\r", std::nullopt, {"a\r"}},
        SplitCase{"EmptyText", "", std::nullopt, {}},
        SplitCase{"BlankOnly", " \n\t\n", std::nullopt, {}},
        SplitCase{"EmptyTextWithRule", "", rule(kRegex, "^x"), {}},
        SplitCase{"RegexStartLines",
                  "2024-01-01 boom\n  at x\n\n2024-01-02 ok",
                  rule(kRegex, R"(^\d{4}-)"),
                  {"2024-01-01 boom\n  at x\n", "2024-01-02 ok"}},
        SplitCase{"LinesBeforeFirstStart",
                  "pre\nSTART 1\nmore",
                  rule(kRegex, "^START"),
                  {"pre", "START 1\nmore"}},
        SplitCase{"EmptyLinesBeforeFirstEntryDropped",
                  "\n\nSTART\nx",
                  rule(kRegex, "^START"),
                  {"START\nx"}},
        SplitCase{"BlankLineBeforeFirstStartBeginsEntry",
                  "  \nSTART",
                  rule(kRegex, "^START"),
                  {"  ", "START"}},
        SplitCase{"TrailingEmptyLinesStayInEntry",
                  "START\n\n\r\n",
                  rule(kRegex, "^START"),
                  {"START\n\n"}},
        SplitCase{"NotAnchoredUnlessPatternIs",
                  "a START\nb\nc START",
                  rule(kRegex, "START"),
                  {"a START\nb", "c START"}},
        SplitCase{"EmptyMatchMakesEveryLineAnEntry", "a\n\nb", rule(kRegex, "x*"), {"a", "", "b"}},
        SplitCase{"IncludeBlankLinesChangesNothing",
                  "a\n\n  \nb",
                  rule(kRegex, "^a", true),
                  {"a\n\n  \nb"}},
        SplitCase{"GrokStartAnywhereInLine",
                  "2024-01-15 10:30:00 start\n  at x\nlevel=1 2024-01-15T10:31:00 next\ntail",
                  rule(kGrok, "%{TIMESTAMP_ISO8601} "),
                  {"2024-01-15 10:30:00 start\n  at x", "level=1 2024-01-15T10:31:00 next\ntail"}},
        SplitCase{"GrokNamedFieldsAllowed",
                  "E 1\nx\nE 2",
                  rule(kGrok, "^%{WORD:w} %{INT}"),
                  {"E 1\nx", "E 2"}}),
    [](const auto& info) { return info.param.name; });

TEST(SplitMultiline, InvalidRegexStartPattern) {
  // The engine's message is fetched first so that the expected text below does not depend on its
  // wording.
  std::string engine_message;
  ASSERT_EQ(text::Regex::compile("(", {}, &engine_message), nullptr);
  auto r = split_multiline("a\nb", rule(kRegex, "("));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PipelineError::Kind::InvalidMultilineRule);
  EXPECT_EQ(r.error().display(), "invalid multiline rule: regex: " + engine_message);
  // The shortcut compiles the rule as well, so a bad pattern fails even on a single line.
  EXPECT_FALSE(first_multiline_entry("a", rule(kRegex, "(")).ok());
}

TEST(SplitMultiline, InvalidGrokStartPattern) {
  auto r = split_multiline("a", rule(kGrok, "%{NOSUCH}"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "invalid multiline rule: grok: The given pattern definition name \"NOSUCH\" could "
            "not be found in the definition map");
  // The engine's own message, whatever it is, follows "grok: ".
  auto direct = grok::compile_cached({}, "%{NOSUCH}", false);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(r.error().text, "grok: " + direct.error());
  // An empty grok start pattern does not compile either.
  auto empty = split_multiline("a", rule(kGrok, ""));
  ASSERT_FALSE(empty.ok());
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(empty.error().text.rfind("grok: ", 0), 0u);
}

// The start pattern of a grok rule uses the default set only: a definition
// line is not read as one.
TEST(SplitMultiline, GrokRuleHasNoDefinitionLines) {
  // If the first line were read as a definition, the pattern would compile. The failure that names
  // MYLEVEL shows the reference was looked up in the default set and not found.
  auto r = split_multiline("x", rule(kGrok, "MYLEVEL INFO\n%{MYLEVEL}"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("MYLEVEL"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::log_parser
