/*
 * Tries single patterns on single texts with test_regex and test_grok and checks the PatternTest
 * verdict: whether it matched, the fields found and an error text. In the table a row expects
 * either a match with fields or an error, not both. The other tests cover additional grok patterns
 * and repeated calls.
 */
#include "log_parser/pattern_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_test_util.h"

namespace brindlex::log_parser {
namespace {

using testing::describe;

struct Case {
  const char* kind;  // "regex" or "grok"
  const char* pattern;
  const char* text;
  const char* parsed;  // describe() of the value, or "" without one
  const char* error;   // the error text (a prefix when it ends in ": "), or ""
};

// A regex that matches without capturing a named group still fails, as (\d+) does on "42". A group
// that matched empty text counts as captured and gives a:'', while an optional group that took no
// part does not count. Grok is looser: a match without names succeeds with "{}".
TEST(PatternTest, VerdictsOfOneText) {
  const Case cases[] = {
      {"regex", R"((?P<n>\d+))", "x42", "{n:'42'}", ""},
      {"regex", R"((?<n>\d+)-(?<a>\w*))", "7-", "{a:'',n:'7'}", ""},
      {"regex", R"((\d+))", "42", "", "No named groups captured"},
      {"regex", R"((?<o>z)?\d)", "5", "", "No named groups captured"},
      {"regex", R"(^(?<n>\d+)$)", " 42", "", "Pattern did not match"},
      {"regex", "(", "x", "", "Invalid regex: "},
      {"grok", "%{WORD:w}", "hello world", "{w:'hello'}", ""},
      {"grok", "%{IP} %{WORD}", "1.2.3.4 x", "{}", ""},
      {"grok", "^%{INT:n}$", "abc", "", "Pattern did not match"},
      {"grok", "", "abc", "", "grok pattern compilation failed: "},
      {"grok", "%{NOSUCH:x}", "abc", "", "grok pattern compilation failed: "},
      {"grok", "MYWORD \\w+\n%{MYWORD:m}", "ab cd", "{m:'ab'}", ""},
  };
  for (const auto& c : cases) {
    PatternTest t = std::string(c.kind) == "regex" ? test_regex(c.text, c.pattern)
                                                   : test_grok(c.text, c.pattern, {});
    SCOPED_TRACE(std::string(c.kind) + " " + c.pattern + " on " + c.text);
    std::string error = c.error;
    EXPECT_EQ(t.matched, error.empty());
    EXPECT_EQ(t.parsed ? describe(*t.parsed) : "", c.parsed);
    // Tested before the next branch because back() on an empty string is undefined.
    if (error.empty()) {
      EXPECT_FALSE(t.error);
    } else if (error.back() == ' ') {
      ASSERT_TRUE(t.error);
      EXPECT_EQ(t.error->rfind(error, 0), 0u) << *t.error;
      EXPECT_GT(t.error->size(), error.size()) << "the engine's message follows";
    } else {
      EXPECT_EQ(t.error, error);
    }
  }
}

TEST(PatternTest, AdditionalPatternsReplaceDefaultsAndEmptyOnesAreIgnored) {
  // The default WORD would take "abc" first, so '123' shows that the addition replaced it.
  std::vector<records::NamedPattern> extra{{"WORD", "\\d+"}, {"", "x"}, {"EMPTY", ""}};
  auto t = test_grok("abc 123", "%{WORD:w}", extra);
  ASSERT_TRUE(t.matched) << t.error.value_or("");
  EXPECT_EQ(describe(*t.parsed), "{w:'123'}");
  // The default WORD again once the addition is gone (the cache keys on it).
  EXPECT_EQ(describe(*test_grok("abc 123", "%{WORD:w}", {}).parsed), "{w:'abc'}");
}

// The cached compile answers exactly what a first compile did.
TEST(PatternTest, RepeatedTestsGiveTheSameVerdict) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test_regex("a1", "(?<d>\\d)"), (PatternTest{true, nlohmann::json{{"d", "1"}}, {}}));
    // A failed compile must repeat as well; the two results are compared with each other, so the
    // engine's wording does not matter here.
    EXPECT_EQ(test_regex("a", "("), test_regex("a", "("));
  }
}

}  // namespace
}  // namespace brindlex::log_parser
