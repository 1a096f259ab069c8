/*
 * Checks how a query text becomes a tree, what is reported for a text that gives none, and what
 * query_note says when a query is not read as written. Tree cases are rows of query and expected
 * JSON sharing one parameterised test body, while errors and notes are tables looped over inside a
 * single test. Those tables state the first line only, and the column the caret must stand under
 * is cut out of that same line, so a row holds its position once. The last two tests cover
 * nesting: the bound the parser keeps, and the destruction of trees far beyond it.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/query.h"

namespace brindlex::query {
namespace {

// A row holds bare pointers, which is enough because queries and trees are string literals and so
// outlive the registered tests. The macros below join adjacent literals, so what they build is a
// literal as well.
struct TreeCase {
  const char* query;
  const char* tree;  // tree_to_json of the result
};

// The fixture has no state. It only ties the three instantiations, Structure, Fields and
// NotFields, to the one test body, and a new group of rows needs no further test code.
class ParseTree : public ::testing::TestWithParam<TreeCase> {};

// Each row must parse, including those of NotFields, where a failed comparison is still a valid
// query of text terms. In x=1y=2, for example, the value ends before the second equals sign, and
// the rest, =2, becomes a text term joined by an implicit AND.
TEST_P(ParseTree, BuildsTree) {
  const TreeCase& c = GetParam();
  Result<QueryNode> r = parse_query(c.query);
  // This has to stop the test rather than merely record a failure, because the next line
  // dereferences the result, which holds a tree only on success.
  ASSERT_TRUE(r.ok()) << c.query << "\n" << r.error();
  // The comparison is on exact text, so key order, spacing and number form all count: the value 10
  // in a query is expected as 10.0, while a path index stays a plain 0.
  EXPECT_EQ(tree_to_json(*r), c.tree) << c.query;
}

// Expected JSON of one text term: T("a") gives {"text":"a"}. The argument must be a string
// literal, as it is pasted between two others, and it must already be escaped for JSON as well as
// for C++, so a term starting with a quote is written T("\\\"open").
#define T(x) "{\"text\":\"" x "\"}"

// How queries split into nodes: precedence, implicit AND, NOT, groups.
INSTANTIATE_TEST_SUITE_P(
    Structure, ParseTree,
    ::testing::Values(
        TreeCase{"a", T("a")}, TreeCase{"  a\t\r\n", T("a")},
        TreeCase{"error timeout", "{\"and\":[" T("error") "," T("timeout") "]}"},
        TreeCase{"a AND b", "{\"and\":[" T("a") "," T("b") "]}"},
        TreeCase{"a b OR c", "{\"or\":[{\"and\":[" T("a") "," T("b") "]}," T("c") "]}"},
        TreeCase{"a OR b AND c", "{\"or\":[" T("a") ",{\"and\":[" T("b") "," T("c") "]}]}"},
        TreeCase{"(a OR b) c", "{\"and\":[{\"or\":[" T("a") "," T("b") "]}," T("c") "]}"},
        TreeCase{"((a))", T("a")}, TreeCase{"a(b)", "{\"and\":[" T("a") "," T("b") "]}"},
        TreeCase{"NOT NOT a", "{\"not\":{\"not\":" T("a") "}}"},
        TreeCase{"NOT a b", "{\"and\":[{\"not\":" T("a") "}," T("b") "]}"},
        TreeCase{"NOT (a OR b)", "{\"not\":{\"or\":[" T("a") "," T("b") "]}}"},
        TreeCase{"a and b", "{\"and\":[" T("a") "," T("and") "," T("b") "]}"},
        TreeCase{"not a", "{\"and\":[" T("not") "," T("a") "]}"},
        TreeCase{"a AND(b)", "{\"and\":[" T("a") "," T("AND") "," T("b") "]}"},
        TreeCase{"NOT(a)", "{\"and\":[" T("NOT") "," T("a") "]}"},
        TreeCase{"ANDROID NOTE", "{\"and\":[" T("ANDROID") "," T("NOTE") "]}"},
        // Keywords are whole words only.
        TreeCase{"ERROR", T("ERROR")},
        TreeCase{"ERROR timeout", "{\"and\":[" T("ERROR") "," T("timeout") "]}"},
        TreeCase{"CANNOT connect", "{\"and\":[" T("CANNOT") "," T("connect") "]}"},
        TreeCase{"x\"AND y", "{\"and\":[" T("x\\\"AND") "," T("y") "]}"},
        // Only the four ASCII whitespace characters separate terms.
        TreeCase{"a\xC2\xA0"
                 "b",
                 T("a\xC2\xA0"
                   "b")},
        // Quoted text: \" stays inside and is un-escaped; unclosed quotes are text.
        TreeCase{"\"connection refused\"", T("connection refused")},
        TreeCase{R"("say \"hi\"")", T(R"(say \"hi\")")}, TreeCase{R"("a\")", T(R"(\"a\\\")")},
        TreeCase{"\"open quote", "{\"and\":[" T("\\\"open") "," T("quote") "]}"}));

// Expected JSON of one comparison. The path is the inside of a JSON array, so the caller quotes
// names and leaves indices bare: "\"a\",7" gives ["a",7]. The operator gets its quotes here, while
// the value is a complete JSON object such as {"number":1.0}. Parameter names inside the string
// literals are not replaced, which is why the keys path, op and value survive.
#define F(path, op, value) "{\"field\":{\"path\":[" path "],\"op\":\"" op "\",\"value\":" value "}}"

// Field queries: paths, operators and values.
INSTANTIATE_TEST_SUITE_P(
    Fields, ParseTree,
    ::testing::Values(
        TreeCase{"items[0].id >= 10",
                 F("\"items\",0,\"id\"", "GreaterOrEqual", "{\"number\":10.0}")},
        TreeCase{"items[*].name = api",
                 F("\"items\",\"*\",\"name\"", "Equals", "{\"wildcard\":\"api\"}")},
        TreeCase{"a . b [ 0 ] [ * ] = 1", F("\"a\",\"b\",0,\"*\"", "Equals", "{\"number\":1.0}")},
        TreeCase{"a[007] = 1", F("\"a\",7", "Equals", "{\"number\":1.0}")},
        TreeCase{"a[123456789012345678901].b = 1",
                 F("\"a\",{\"too_large\":\"123456789012345678901\"},\"b\"", "Equals",
                   "{\"number\":1.0}")},
        TreeCase{"level=\"error\" AND source=\"api\"",
                 "{\"and\":[" F("\"level\"", "Equals", "{\"string\":\"error\"}") "," F(
                     "\"source\"", "Equals", "{\"string\":\"api\"}") "]}"},
        TreeCase{"level = error", F("\"level\"", "Equals", "{\"wildcard\":\"error\"}")},
        TreeCase{R"(msg : "a \"b\"")", F("\"msg\"", "Contains", R"({"string":"a \"b\""})")},
        TreeCase{"latency = [100 TO 250]",
                 F("\"latency\"", "Equals", "{\"range\":[{\"number\":100.0},{\"number\":250.0}]}")},
        TreeCase{"x = [\"a\"TO\"m\"]",
                 F("\"x\"", "Equals", "{\"range\":[{\"string\":\"a\"},{\"string\":\"m\"}]}")},
        TreeCase{"level =~ ~\"err\"", F("\"level\"", "Regex", "{\"regex\":\"err\"}")},
        TreeCase{"level =~ \"err\"", F("\"level\"", "Regex", "{\"string\":\"err\"}")},
        TreeCase{"level = ~ \"err\"", F("\"level\"", "Equals", "{\"regex\":\"err\"}")},
        TreeCase{R"(x = ~"a\d+")", F("\"x\"", "Equals", R"({"regex":"a\\d+"})")},
        TreeCase{"n >= -2.50", F("\"n\"", "GreaterOrEqual", "{\"number\":-2.5}")},
        TreeCase{"n != 1", F("\"n\"", "NotEquals", "{\"number\":1.0}")},
        TreeCase{"n <= 1", F("\"n\"", "LessOrEqual", "{\"number\":1.0}")},
        TreeCase{"n<1", F("\"n\"", "LessThan", "{\"number\":1.0}")},
        TreeCase{"n>1", F("\"n\"", "GreaterThan", "{\"number\":1.0}")},
        TreeCase{"ok = true", F("\"ok\"", "Equals", "{\"bool\":true}")},
        TreeCase{"(ok = false)", F("\"ok\"", "Equals", "{\"bool\":false}")},
        TreeCase{"x = True", F("\"x\"", "Equals", "{\"wildcard\":\"True\"}")},
        TreeCase{"x = -5", F("\"x\"", "Equals", "{\"number\":-5.0}")},
        TreeCase{"x = .5", F("\"x\"", "Equals", "{\"wildcard\":\".5\"}")},
        // A number or boolean must end the word; otherwise the word is a wildcard value.
        TreeCase{"version = 1.2.3", F("\"version\"", "Equals", "{\"wildcard\":\"1.2.3\"}")},
        TreeCase{"x = trueish", F("\"x\"", "Equals", "{\"wildcard\":\"trueish\"}")},
        TreeCase{"x = 5abc", F("\"x\"", "Equals", "{\"wildcard\":\"5abc\"}")},
        TreeCase{"x=1y=2",
                 "{\"and\":[" F("\"x\"", "Equals", "{\"wildcard\":\"1y\"}") "," T("=2") "]}"},
        TreeCase{"a=\"b\"c",
                 "{\"and\":[" F("\"a\"", "Equals", "{\"string\":\"b\"}") "," T("c") "]}"}));

// Text that starts like a field query but is none falls back to text terms.
INSTANTIATE_TEST_SUITE_P(
    NotFields, ParseTree,
    ::testing::Values(
        TreeCase{"a =", "{\"and\":[" T("a") "," T("=") "]}"},
        TreeCase{"x = +5", "{\"and\":[" T("x") "," T("=") "," T("+5") "]}"},
        TreeCase{"user-agent = x", "{\"and\":[" T("user-agent") "," T("=") "," T("x") "]}"},
        TreeCase{"2xx = 1", "{\"and\":[" T("2xx") "," T("=") "," T("1") "]}"},
        TreeCase{"x = [1 to 5]",
                 "{\"and\":[" T("x") "," T("=") "," T("[1") "," T("to") "," T("5]") "]}"},
        TreeCase{"x = [1TO 5]", "{\"and\":[" T("x") "," T("=") "," T("[1TO") "," T("5]") "]}"},
        TreeCase{"x = [a TO b]",
                 "{\"and\":[" T("x") "," T("=") "," T("[a") "," T("TO") "," T("b]") "]}"},
        TreeCase{"x = [1 TO 5",
                 "{\"and\":[" T("x") "," T("=") "," T("[1") "," T("TO") "," T("5") "]}"}));

#undef T
#undef F

// Covers operators without an operand, empty input and unbalanced parentheses. Only the common
// prefix of the error is checked here; the wording and the columns are pinned by
// ErrorsSayWhatIsMissingWhere.
TEST(ParseQuery, RejectsWhatTheGrammarDoesNotAccept) {
  for (const char* q : {"", "   ", "a AND", "a OR", "AND a", "OR a", "NOT", "a AND AND b", "(a",
                        "a)", "()", "x = true)"}) {
    Result<QueryNode> r = parse_query(q);
    // The streamed part is evaluated only if the assertion fails, that is when a tree exists, so
    // dereferencing the result in the message is fine.
    ASSERT_FALSE(r.ok()) << q << " parsed as " << tree_to_json(*r);
    EXPECT_TRUE(r.error().starts_with("Parse error: ")) << r.error();
  }
}

// The query spans two lines to show that the line number advances and the column restarts after a
// newline. The b fills column 2 of the second line, so the missing parenthesis is reported at
// column 3.
TEST(ParseQuery, ErrorNamesTheFurthestPosition) {
  Result<QueryNode> r = parse_query("a OR\n(b");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Parse error: line 2, column 3:")) << r.error();
  // Only the line at fault is quoted, indented by two. The caret for column 3 therefore follows
  // four spaces, two of indent and two for the characters before it.
  EXPECT_NE(r.error().find("\n  (b\n    ^"), std::string::npos) << r.error();

  r = parse_query("()");
  ASSERT_FALSE(r.ok());
  // The newline that closes the expected prefix is part of the check: it proves that nothing
  // follows the message on its first line.
  EXPECT_TRUE(r.error().starts_with(
      "Parse error: line 1, column 2: expected a field or a value after \"(\", found \")\"\n"))
      << r.error();
}

// What is wrong, in the words of the query language, and the column it
// names, with the caret under that column.
TEST(ParseQuery, ErrorsSayWhatIsMissingWhere) {
  struct Case {
    const char* query;
    const char* message;  // after "Parse error: "
  };
  // At the end of the text the column is one past the last character, trailing blanks included: "a
  // AND" has five characters and reports 6. Columns count characters, not bytes, so the row with
  // two accented letters has nine bytes but reports 8. An unclosed parenthesis is named by column
  // alone when it stands on the line of the error, and by line and column otherwise. Parentheses
  // inside quotes are not counted.
  const Case cases[] = {
      {"", "line 1, column 1: expected a field or a value"},
      {"a AND", "line 1, column 6: expected a field or a value after AND"},
      {"a OR", "line 1, column 5: expected a field or a value after OR"},
      {"level = error AND ", "line 1, column 19: expected a field or a value after AND"},
      {"NOT", "line 1, column 4: expected a field or a value after NOT"},
      {"a AND NOT", "line 1, column 10: expected a field or a value after NOT"},
      {"AND a", "line 1, column 1: expected a field or a value, found AND"},
      {"OR a", "line 1, column 1: expected a field or a value, found OR"},
      {"a AND AND b", "line 1, column 7: expected a field or a value after AND, found AND"},
      {"a AND OR b", "line 1, column 7: expected a field or a value after AND, found OR"},
      {"NOT OR b", "line 1, column 5: expected a field or a value after NOT, found OR"},
      {"(OR b)", "line 1, column 2: expected a field or a value after \"(\", found OR"},
      {"()", "line 1, column 2: expected a field or a value after \"(\", found \")\""},
      {"a OR )", "line 1, column 6: expected a field or a value after OR, found \")\""},
      {"(a", "line 1, column 3: expected \")\" to close the \"(\" at column 1"},
      {"level = \"x\" AND (a OR (b)", "line 1, column 26: expected \")\" to close the \"(\" at column 17"},
      {"(a OR\nb", "line 2, column 2: expected \")\" to close the \"(\" at line 1, column 1"},
      {"a)", "line 1, column 2: found \")\" with no \"(\" before it to close"},
      {"x = true)", "line 1, column 9: found \")\" with no \"(\" before it to close"},
      {"msg = \"(\" )", "line 1, column 11: found \")\" with no \"(\" before it to close"},
      {"msg:\"a \\\" )\" b)", "line 1, column 15: found \")\" with no \"(\" before it to close"},
      {"\u00e9t\u00e9 AND", "line 1, column 8: expected a field or a value after AND"},
      {"(a AND b) OR", "line 1, column 13: expected a field or a value after OR"},
  };
  for (const Case& c : cases) {
    Result<QueryNode> r = parse_query(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    const std::string& e = r.error();
    // Compares the whole first line, so extra words at its end fail too. The quoted query and the
    // caret follow after the newline.
    EXPECT_EQ(e.substr(0, e.find('\n')), std::string("Parse error: ") + c.message) << c.query;
    // The caret stands under the column named (the marker lines are
    // indented by two; the column counts characters).
    const std::string named = std::string(c.message).substr(0, std::string(c.message).find(':'));
    const std::size_t column = std::stoul(named.substr(named.rfind(' ') + 1));
    const std::string caret = e.substr(e.rfind('\n') + 1);
    // For column 6 the caret line is seven spaces and the caret: two of indent plus the five
    // characters before it. Comparing the whole line also rules out anything after the caret.
    EXPECT_EQ(caret, std::string(column + 1, ' ') + "^") << c.query;
  }
}

// A query not read as written says why, as a parse error does: the first
// line names the place, the caret stands under it.
TEST(QueryNote, SaysWhereAQueryIsNotReadAsWritten) {
  // Each kind of note ends by saying what the search does instead: a broken comparison turns into
  // free text, whereas a bad number or expression leaves a comparison that matches nothing. Parse
  // errors carry no such ending.
  const std::string words = "; the words are searched as free text";
  const std::string none = "; the comparison matches no value";
  const std::string pattern = "; the expression matches no value";
  // The rows are std::string pairs because most messages are joined with an ending at run time. A
  // fault inside an expression is placed in the whole query, not in the pattern: in msg =~ ~"("
  // the parenthesis is at column 10, and the note names 11, just past it.
  const std::pair<std::string, std::string> cases[] = {
      {"level =", "Not a comparison: line 1, column 8: expected a value after \"=\"" + words},
      {"level=", "Not a comparison: line 1, column 7: expected a value after \"=\"" + words},
      {"x = +5", "Not a comparison: line 1, column 5: expected a value after \"=\"" + words},
      {"a != \"open", "Not a comparison: line 1, column 6: expected a value after \"!=\"" + words},
      {"NOT level =~",
       "Not a comparison: line 1, column 13: expected a value after \"=~\"" + words},
      {"user-agent = x",
       "Not a comparison: line 1, column 12: expected a field name before \"=\"" + words},
      {"msg =~ ~\"(\"",
       "Regular expression error: line 1, column 11: missing closing parenthesis" + pattern},
      // In quotes, a \" counts as two characters of the query.
      {"msg =~ \"\\\"(\"",
       "Regular expression error: line 1, column 12: missing closing parenthesis" + pattern},
      {"msg =~ *abc",
       "Regular expression error: line 1, column 8: quantifier does not follow a repeatable item" +
           pattern},
      {"msg != ~\"[\"",
       "Regular expression error: line 1, column 11: missing terminating ] for character class" +
           pattern},
      {"response >= abc",
       "Not a number: line 1, column 13: expected a number after \">=\", found abc" + none},
      {"latency < 5ms",
       "Not a number: line 1, column 11: expected a number after \"<\", found 5ms" + none},
      {"n > \"5xx\"",
       "Not a number: line 1, column 5: expected a number after \">\", found \"5xx\"" + none},
      {"n <= [1 TO 5]",
       "Not a number: line 1, column 6: expected a number after \"<=\", found [1 TO 5]" + none},
      // The first in the order read.
      {"level = \"error\" AND\n  status > high OR msg =~ ~\"(\"",
       "Not a number: line 2, column 12: expected a number after \">\", found high" + none},
      // A text that does not parse: its parse error.
      {"(response = 500",
       "Parse error: line 1, column 16: expected \")\" to close the \"(\" at column 1"},
      {"(level =", "Parse error: line 1, column 9: expected \")\" to close the \"(\" at column 1"},
  };
  for (const auto& [query, first_line] : cases) {
    const auto note = query_note(query);
    // Stops before the note is dereferenced; a query read as written has none.
    ASSERT_TRUE(note.has_value()) << query;
    EXPECT_EQ(note->substr(0, note->find('\n')), first_line) << query;
    const std::string named =
        first_line.substr(0, first_line.find(": ", first_line.find("column")));
    const std::size_t column = std::stoul(named.substr(named.rfind(' ') + 1));
    EXPECT_EQ(note->substr(note->rfind('\n') + 1), std::string(column + 1, ' ') + "^") << query;
  }
  // Read as written.
  for (const char* q :
       {"", "  ", "level = error", "level = \"error\"", "status >= 500", "x > -2.5",
        "latency = [100 TO 250]", "msg =~ ~\"time(d )?out\"", "path = /api/*", "msg : \"refused\"",
        "\"=\"", "a and b", "ERROR", "items[*].id = 3", "NOT level = x"}) {
    // An empty or blank query gets no note, although parse_query rejects it. An equals sign in
    // quotes and a lower-case and are plain text, so neither counts as misread.
    EXPECT_EQ(query_note(q), std::nullopt) << q;
  }
}

// Joins n copies of s, and gives an empty string for n of zero or less.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parentheses and NOT draw on the same bound, so the mixed queries use half as many pairs. The
// rejected mixed query relies on kMaxNesting being even: with a bound of 6, three pairs use all of
// it and the extra NOT is the seventh level. With an odd bound that query would still fit.
TEST(ParseQuery, NestingIsBounded) {
  // At the bound: parses.
  EXPECT_TRUE(parse_query(repeat("(", kMaxNesting) + "a" + repeat(")", kMaxNesting)).ok());
  // A chain of NOT needs no closing part, so this query is well formed at any length and only the
  // bound can turn it down.
  EXPECT_TRUE(parse_query(repeat("NOT ", kMaxNesting) + "a").ok());
  EXPECT_TRUE(
      parse_query(repeat("NOT (", kMaxNesting / 2) + "a" + repeat(")", kMaxNesting / 2)).ok());

  // One level deeper, or far deeper: a parse error, not a crash.
  for (const std::string& q :
       {repeat("(", kMaxNesting + 1) + "a" + repeat(")", kMaxNesting + 1),
        repeat("NOT ", kMaxNesting + 1) + "a",
        repeat("NOT (", kMaxNesting / 2) + "NOT a" + repeat(")", kMaxNesting / 2),
        repeat("(", 100000), repeat("NOT ", 100000) + "a", repeat("(a OR ", 100000)}) {
    Result<QueryNode> r = parse_query(q);
    // Prints only the start of the query, since the longest one here has 600,000 characters.
    ASSERT_FALSE(r.ok()) << q.substr(0, 40);
    EXPECT_TRUE(r.error().starts_with("Parse error: ")) << r.error().substr(0, 200);
  }
}

// The real check is the destructor that runs when root leaves scope. A destructor that called
// itself for each level would exhaust the stack, which shows as a crash and not as a failed
// expectation.
TEST(QueryNode, WideAndDeepTreesAreDestroyedWithoutRecursion) {
  // Built by hand, deeper than any parse allows.
  QueryNode node = QueryNode::make_text("x");
  // Each round moves the tree built so far into a new NOT node and assigns that back, so the chain
  // grows by one level at the root.
  for (int i = 0; i < 200000; ++i) node = QueryNode::make_not(std::move(node));
  std::vector<QueryNode> wide;
  for (int i = 0; i < 1000; ++i) wide.push_back(QueryNode::make_text("y"));
  // The deep chain becomes the last of the siblings, so one destruction has to cope with width and
  // depth together.
  wide.push_back(std::move(node));
  QueryNode root = QueryNode::make_or(std::move(wide));
  // The 1000 text nodes and the chain make 1001, as the chain counts as a single member however
  // deep it is.
  EXPECT_EQ(root.members().size(), 1001u);
}

}  // namespace
}  // namespace brindlex::query
