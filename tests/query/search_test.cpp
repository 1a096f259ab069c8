/*
 * Checks the keyword search in two steps: how a text is split into tokens, and whether the parsed
 * query matches a given line. The token test pins the kinds and the texts, and the table then runs
 * parse and matches together for each row. There is no error path: unclosed quotes, keywords
 * without a term and broken expressions all give a query that answers true or false.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/query.h"

namespace brindlex::query {
namespace {

using Kind = SearchQuery::Token::Kind;

TEST(SearchQueryParse, Tokens) {
  // A quote straight after a lower-case r opens an expression; a lone r, an upper-case R or a
  // quote inside a word stays part of a word. The literal is split before end because a hex escape
  // would otherwise take the e as a further digit.
  SearchQuery q = SearchQuery::parse(
      "  Word \"a phrase\" r\"re(x)\" AND or Not r R\"y\" x\"y\xE3\x80\x80"
      "end \"open");
  struct Expect {
    Kind kind;
    const char* text;
  };
  const Expect expected[] = {
      {Kind::Word, "Word"}, {Kind::Phrase, "a phrase"}, {Kind::Regex, "re(x)"},
      {Kind::And, "AND"},   {Kind::Or, "or"},           {Kind::Not, "Not"},
      {Kind::Word, "r"},    {Kind::Word, "R\"y\""},     {Kind::Word, "x\"y"},
      {Kind::Word, "end"},  {Kind::Phrase, "open"},
  };
  // The sizes must agree before the loop, which indexes the tokens by position in the expected
  // table.
  ASSERT_EQ(q.tokens().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(q.tokens()[i].kind, expected[i].kind) << i;
    // Only the kind is checked for keywords, so their text in the table is there for the reader.
    if (expected[i].kind != Kind::And && expected[i].kind != Kind::Or &&
        expected[i].kind != Kind::Not) {
      EXPECT_EQ(q.tokens()[i].text, expected[i].text) << i;
    }
  }
  // The token keeps the word as typed and a lower-cased form beside it.
  EXPECT_EQ(q.tokens()[0].folded, "word");
}

struct SearchCase {
  const char* query;
  const char* text;
  bool expected;
};

class SearchMatches : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchMatches, Matches) {
  const SearchCase& c = GetParam();
  // The message puts both strings in single quotes so that blank or empty ones can be seen.
  EXPECT_EQ(SearchQuery::parse(c.query).matches(c.text), c.expected)
      << "'" << c.query << "' on '" << c.text << "'";
}

// In "a or b and c" the line "a" matches, which a plain left-to-right grouping would refuse.
// Position matters for a keyword that lacks a term: "error or" still finds error, while "or error"
// does not. A broken expression matches nothing, so its negation matches.
INSTANTIATE_TEST_SUITE_P(
    Keywords, SearchMatches,
    ::testing::Values(
        SearchCase{"", "anything", true}, SearchCase{"   ", "anything", true},
        SearchCase{"err", "ERROR", true}, SearchCase{"ERROR", "an error occurred", true},
        // Adjacent terms need both.
        SearchCase{"error timeout", "error", false},
        SearchCase{"error timeout", "timeout after error", true},
        SearchCase{"error AND timeout", "error", false},
        SearchCase{"error and timeout", "error timeout", true},
        SearchCase{"error And timeout", "timeout", false},
        // AND binds tighter than OR.
        SearchCase{"a or b and c", "a", true}, SearchCase{"a or b and c", "b", false},
        SearchCase{"a or b and c", "b c", true}, SearchCase{"a and b or c", "c", true},
        SearchCase{"a and b or c", "a", false}, SearchCase{"a and b or c", "a b", true},
        SearchCase{"x or y z", "y", false}, SearchCase{"x or y z", "z y", true},
        // NOT, and keywords with a missing term.
        SearchCase{"not error", "fine", true}, SearchCase{"not error", "error", false},
        SearchCase{"not not error", "error", true}, SearchCase{"not", "anything", true},
        SearchCase{"error and", "error", false}, SearchCase{"error or", "error", true},
        SearchCase{"error or", "fine", false}, SearchCase{"and error", "error", false},
        SearchCase{"or error", "error", false},
        // Phrases.
        SearchCase{"\"two words\"", "two words here", true},
        SearchCase{"\"two words\"", "two  words", false},
        SearchCase{"\"open phrase", "an open phrase!", true}, SearchCase{"\"\"", "x", true},
        // Regular expressions run on the lower-cased text.
        SearchCase{"r\"time(out|d)\"", "Timed out", true}, SearchCase{"r\"TIME\"", "TIME", false},
        SearchCase{"r\"(?i)TIME\"", "time", true}, SearchCase{"r\"(\"", "(", false},
        SearchCase{"not r\"(\"", "(", true}, SearchCase{"R\"x\"", "R\"X\"", true},
        SearchCase{"R\"x\"", "x", false},
        // Unicode white space separates words; text is lower-cased fully.
        SearchCase{"a\xE3\x80\x80"
                   "b",
                   "b and a", true},
        SearchCase{"a\xE3\x80\x80"
                   "b",
                   "a", false},
        SearchCase{"\xC3\x89"
                   "cole",
                   "UNE \xC3\x89"
                   "COLE",
                   true}));

}  // namespace
}  // namespace brindlex::query
