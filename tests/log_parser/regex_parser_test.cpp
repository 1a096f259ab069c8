#include <gtest/gtest.h>

#include <string>

#include "log_parser/parsers.h"
#include "parse_test_util.h"
#include "text/regex.h"

namespace brindlex::log_parser {
namespace {

using testing::describe;

struct RegexCase {
  std::string pattern;
  std::string text;
  std::string parsed;  // describe() of the object; "" for no match
};

class RegexParserTest : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexParserTest, CapturesNamedGroupsAsStrings) {
  const RegexCase& c = GetParam();
  records::ProcessorConfig config;
  config.type = records::ProcessorConfig::Type::Regex;
  config.pattern = c.pattern;
  auto r = parse_with_config(c.text, config);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->matched, !c.parsed.empty());
  EXPECT_EQ(r->parsed ? describe(*r->parsed) : "", c.parsed);
  EXPECT_TRUE(r->messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RegexParserTest,
                         ::testing::Values(
                             // Not anchored: the first match anywhere in the line.
                             RegexCase{R"((?P<level>\w+): (?P<msg>.*))", "xx ERROR: disk full",
                                       "{level:'ERROR',msg:'disk full'}"},
                             // Both spellings name groups.
                             RegexCase{R"((?<a>\d+)-(?P<b>\d+))", "1-2", "{a:'1',b:'2'}"},
                             // Only the groups that took part.
                             RegexCase{R"((?P<a>x)|(?P<b>y))", "y", "{b:'y'}"},
                             // No named group, or none took part: no match, no message.
                             RegexCase{R"(\d+)", "123", ""}, RegexCase{R"((?P<a>x)?\d)", "5", ""},
                             RegexCase{R"((?P<a>x))", "nothing here", ""},
                             // Values stay text; an empty capture is the empty text.
                             RegexCase{R"((?<n>\d+))", "42", "{n:'42'}"},
                             RegexCase{R"((?<a>a)(?<e>b?))", "a", "{a:'a',e:''}"},
                             // Unnamed groups are ignored; classes are Unicode-aware.
                             RegexCase{R"((\w+) (?<w>\w+))", "h\xC3\xA9llo w\xC3\xB6rld",
                                       "{w:'w\xC3\xB6rld'}"},
                             RegexCase{R"(^(?<all>.+)$)", "caf\xC3\xA9", "{all:'caf\xC3\xA9'}"}));

TEST(RegexParser, PatternThatDoesNotCompileIsAnError) {
  for (const char* pattern : {"(", "(?P<a>x", "[z-a]"}) {
    std::string engine_message;
    ASSERT_EQ(text::Regex::compile(pattern, {}, &engine_message), nullptr);
    auto r = parse_regex("x", pattern);
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_EQ(r.error().kind, PipelineError::Kind::GrokCompilationFailed);
    EXPECT_EQ(r.error().text, engine_message);
    EXPECT_EQ(r.error().display(), "grok pattern compilation failed: " + engine_message);
  }
}

// Cached compilation must give what a fresh compile gives, also when the
// same pattern runs again after a failure of another one.
TEST(RegexParser, RepeatedCallsGiveTheSameResult) {
  for (int i = 0; i < 3; ++i) {
    auto ok = parse_regex("k=v", R"((?<k>\w+)=(?<v>\w+))");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(describe(*ok->parsed), "{k:'k',v:'v'}");
    EXPECT_FALSE(parse_regex("k=v", "(").ok());
  }
}

}  // namespace
}  // namespace brindlex::log_parser

namespace brindlex::log_parser {
namespace {

// A pattern that backtracks without end on a crafted line stops at the
// engine's limits and counts as no match.
TEST(RegexParser, BacktrackingLimitIsNoMatch) {
  auto r = parse_regex(std::string(64, 'a') + "!", R"((?<x>(a|aa)+)$)");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->matched);
  EXPECT_TRUE(r->messages.empty());
}

}  // namespace
}  // namespace brindlex::log_parser
