/*
 * Checks what a parsed query answers when it is run against JSON values and plain lines of text.
 * Each row's query goes through parse_query, and the resulting tree is asked matches_json or
 * matches_text, so a query has to parse before its answer can be compared. The JSON rows are split
 * into comparisons, paths and free text and share one test body; the plain lines have a loop of
 * their own. The last tests call text_matches_json without a parser in front and share one tree
 * between four threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "query/helpers.h"
#include "query/query.h"

namespace brindlex::query {
namespace {

using testing::json;

// One query, one JSON value and the answer expected. The value is kept as text and parsed inside
// the test body, so a row can be printed as written when it fails.
struct JsonCase {
  const char* query;
  const char* value;  // JSON literal
  bool expected;
};

// An empty fixture that ties the three tables below to the one body. Each row becomes a test of
// its own, so a failure in one does not stop the others.
class MatchesJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(MatchesJson, Evaluates) {
  const JsonCase& c = GetParam();
  Result<QueryNode> tree = parse_query(c.query);
  // The tree may be used after this check alone, hence ASSERT. It also holds for queries with a
  // broken regular expression such as ~"(": they must parse, and the comparison then answers
  // false.
  ASSERT_TRUE(tree.ok()) << c.query << ": " << tree.error();
  EXPECT_EQ(tree->matches_json(json(c.value)), c.expected) << c.query << " on " << c.value;
}

INSTANTIATE_TEST_SUITE_P(Comparisons, MatchesJson,
                         ::testing::Values(
                             // An absent field satisfies no operator, "!=" included.
                             JsonCase{"level != error", R"({})", false},
                             JsonCase{"level != error", R"({"level":3})", true},
                             JsonCase{"status = 200", R"({"status":200})", true},
                             JsonCase{"status = 200", R"({"status":"200"})", false},
                             JsonCase{"status = \"200\"", R"({"status":"200"})", true},
                             JsonCase{"status = \"200\"", R"({"status":200})", false},
                             JsonCase{"status != \"200\"", R"({"status":200})", true},
                             JsonCase{"ratio = 0.3", R"({"ratio":0.30000000000000004})", true},
                             JsonCase{"ratio = 0.3", R"({"ratio":0.3000000000000003})", false},
                             JsonCase{"n = 9007199254740993", R"({"n":9007199254740992})", true},
                             JsonCase{"n = -1", R"({"n":-1})", true},
                             JsonCase{"ok = true", R"({"ok":true})", true},
                             JsonCase{"ok = true", R"({"ok":"true"})", false},
                             JsonCase{"ok != false", R"({"ok":true})", true},
                             JsonCase{"latency > 100", R"({"latency":150})", true},
                             JsonCase{"latency > 100", R"({"latency":"150"})", true},
                             // A text is read as a number only in the query's number form.
                             JsonCase{"n > 0", R"({"n":"007"})", true},
                             JsonCase{"n < 0", R"({"n":"-1.5"})", true},
                             JsonCase{"n > 0", R"({"n":"5e2"})", false},
                             JsonCase{"n > 0", R"({"n":" 5"})", false},
                             JsonCase{"n > 0", R"({"n":"+5"})", false},
                             JsonCase{"n > 0", R"({"n":"1."})", false},
                             JsonCase{"n > 0", R"({"n":".5"})", false},
                             JsonCase{"n > 0", R"({"n":""})", false},
                             JsonCase{"n > 0", R"({"n":true})", false},
                             JsonCase{"latency >= 100", R"({"latency":100})", true},
                             JsonCase{"latency < 100", R"({"latency":100})", false},
                             JsonCase{"latency <= 100.5", R"({"latency":100.5})", true},
                             JsonCase{"name > \"a\"", R"({"name":"b"})", false},
                             // Wildcard values match whole strings; '.' keeps its regex meaning.
                             JsonCase{"level = err*", R"({"level":"err"})", true},
                             JsonCase{"level = err*", R"({"level":"error"})", true},
                             JsonCase{"level = err*", R"({"level":"Error"})", false},
                             JsonCase{"level = err", R"({"level":"error"})", false},
                             JsonCase{"level = error", R"({"level":"error\n"})", false},
                             JsonCase{"code = e?r", R"({"code":"ear"})", true},
                             JsonCase{"host = a.b", R"({"host":"axb"})", true},
                             JsonCase{"path = /api/*", R"({"path":"/api/x"})", true},
                             JsonCase{"path = /api/*", R"({"path":"/api/\nx"})", false},
                             JsonCase{"level != err*", R"({"level":"warn"})", true},
                             JsonCase{"level != err*", R"({"level":"error"})", false},
                             JsonCase{"n = 5*", R"({"n":55})", true},
                             // A number is matched as the text the JSON writer prints.
                             JsonCase{"n = 1.5*", R"({"n":1.50})", true},
                             JsonCase{"n = 1e*", R"({"n":1e21})", true},
                             JsonCase{"n = 5*", R"({"n":true})", false},
                             JsonCase{"n != 5*", R"({"n":55})", false},
                             // Contains: byte for byte, case-sensitive; a number by its text.
                             JsonCase{"msg : \"time\"", R"({"msg":"timeout"})", true},
                             JsonCase{"msg : \"time\"", R"({"msg":"Timeout"})", false},
                             JsonCase{"msg : \"\"", R"({"msg":"x"})", true},
                             JsonCase{"msg : \"\"", R"({"msg":5})", true},
                             JsonCase{"msg : \"\"", R"({"msg":null})", false},
                             JsonCase{"msg : time", R"({"msg":"timeout"})", true},
                             JsonCase{"msg : time", R"({"msg":"Timeout"})", false},
                             JsonCase{"msg : 1.50", R"({"msg":"v1.50"})", true},
                             JsonCase{"msg : 42", R"({"msg":1423})", true},
                             JsonCase{"msg : \"e21\"", R"({"msg":1e21})", true},
                             JsonCase{"msg : true", R"({"msg":"it is true"})", true},
                             JsonCase{"msg : ~\"t\"", R"({"msg":"t"})", false},
                             // Regular expressions: found anywhere, strings only.
                             JsonCase{"level =~ ~\"^e\"", R"({"level":"error"})", true},
                             JsonCase{"level =~ ~\"^e\"", R"({"level":"warn"})", false},
                             JsonCase{"level =~ \"^err\"", R"({"level":"error"})", true},
                             JsonCase{"level =~ rr", R"({"level":"error"})", true},
                             JsonCase{R"(n =~ ~"\d")", R"({"n":1})", false},
                             JsonCase{"n =~ 1", R"({"n":1})", false},
                             JsonCase{"level = ~\"^e\"", R"({"level":"error"})", true},
                             JsonCase{"level = ~\"^e\"", R"({"level":"warn"})", false},
                             JsonCase{"level != ~\"^e\"", R"({"level":"warn"})", true},
                             JsonCase{"level =~ ~\"(\"", R"({"level":"("})", false},
                             JsonCase{"NOT level =~ ~\"(\"", R"({"level":"("})", true},
                             // Ranges: inclusive, numbers numerically, quoted bounds by byte order.
                             JsonCase{"x = [100 TO 250]", R"({"x":100})", true},
                             JsonCase{"x = [100 TO 250]", R"({"x":250.0})", true},
                             JsonCase{"x = [100 TO 250]", R"({"x":251})", false},
                             JsonCase{"x = [100 TO 250]", R"({"x":"150"})", true},
                             JsonCase{"x = [100 TO 250]", R"({"x":"1e2"})", false},
                             JsonCase{"x = [\"b\" TO \"d\"]", R"({"x":5})", false},
                             JsonCase{"x != [100 TO 250]", R"({"x":300})", true},
                             JsonCase{"x != [100 TO 250]", R"({"x":150})", false},
                             JsonCase{"x != [100 TO 250]", R"({})", false},
                             JsonCase{"x > [1 TO 2]", R"({"x":5})", false},
                             JsonCase{"x : [1 TO 2]", R"({"x":"[1 TO 2]"})", false},
                             JsonCase{"x = [\"b\" TO \"d\"]", R"({"x":"b"})", true},
                             JsonCase{"x = [\"b\" TO \"d\"]", R"({"x":"cat"})", true},
                             JsonCase{"x = [\"b\" TO \"d\"]", R"({"x":"e"})", false},
                             JsonCase{"x = [\"b\" TO \"d\"]", R"({"x":"\u00e9"})", false},
                             JsonCase{"x = [1 TO \"d\"]", R"({"x":"a"})", false}));

// A [*] step is true when one element matches, and it also walks the values of an object, as
// meta[*] shows. A numeric index applies to arrays alone, so items[0] does not find the key "0".
// 18446744073709551615 is the largest 64-bit index and lies past the end; one more does not fit.
// If that step were dropped, a[18446744073709551616].b would be read as a.b and wrongly match
// {"b":1}.
INSTANTIATE_TEST_SUITE_P(
    Paths, MatchesJson,
    ::testing::Values(JsonCase{"tags[*] = prod", R"({"tags":["dev","prod"]})", true},
                      JsonCase{"tags[*] = prod", R"({"tags":["dev"]})", false},
                      JsonCase{"items[*].id = 3", R"({"items":[{"id":1},{"id":3}]})", true},
                      JsonCase{"items[5].id = 3", R"({"items":[{"id":3},{"id":3}]})", false},
                      JsonCase{"items[1].id = 3", R"({"items":[{"id":1},{"id":3}]})", true},
                      JsonCase{"meta[*] = x", R"({"meta":{"a":"y","b":"x"}})", true},
                      JsonCase{"user.name = bob", R"({"user":{"name":"bob"}})", true},
                      JsonCase{"user.name = bob", R"({"user":"bob"})", false},
                      JsonCase{"items[0] = 1", R"({"items":{"0":1}})", false},
                      // An index too large for 64 bits keeps its step and finds nothing.
                      JsonCase{"a[18446744073709551616] = 1", R"({"a":[1]})", false},
                      JsonCase{"a[18446744073709551616].b = 1", R"({"a":{"b":1}})", false},
                      JsonCase{"a[18446744073709551615] = 1", R"({"a":[1]})", false}));

// A bare term is looked for in values at any depth, not in keys: level does not match
// {"level":"info"}. Case is ignored in strings, accented letters included, yet TRUE does not match
// the boolean true, while the part ru does. Null matches nothing, not even the term null. Two
// terms side by side must both be found, but may come from different fields, as a and b do here.
INSTANTIATE_TEST_SUITE_P(
    FreeText, MatchesJson,
    ::testing::Values(
        JsonCase{"Failed", R"({"m":"failed to connect"})", true},
        JsonCase{"TRUE", R"({"ok":true})", false}, JsonCase{"true", R"({"ok":true})", true},
        JsonCase{"ru", R"({"ok":true})", true}, JsonCase{"42", R"({"n":1423})", true},
        JsonCase{"1.5", R"({"n":1.5})", true}, JsonCase{"1e21", R"({"n":1e21})", true},
        JsonCase{"null", R"({"n":null})", false}, JsonCase{"level", R"({"level":"info"})", false},
        JsonCase{"deep", R"({"a":[1,{"b":{"c":"DEEP"}}]})", true},
        JsonCase{"\xC3\x89"
                 "COLE",
                 R"({"m":"une \u00e9cole"})", true},
        JsonCase{"x", R"("x")", true}, JsonCase{"a b", R"({"m":"b","n":"a"})", true},
        JsonCase{"a OR c", R"({"m":"b"})", false}, JsonCase{"NOT a", R"({"m":"b"})", true},
        JsonCase{"NOT NOT a", R"({"m":"b"})", false}));

// Like JsonCase, but the line is handed over as plain text and is not parsed.
struct TextCase {
  const char* query;
  const char* line;
  bool expected;
};

// A plain line has no fields, so a field comparison is false even on a line that reads "level =
// x". Its negation is therefore true on every line, which is what the "anything" row checks.
TEST(MatchesText, PlainLines) {
  // In "xAAAB" the term aab fails from the first A, since a third A stands where b is needed, and
  // succeeds from the second; a search that skipped past the failed attempt would miss it. Blanks
  // inside quotes count, so "/p/1 " is not found at the end of a line. The literals are split
  // after \x89 and \xA9 because a hex escape takes in every hex digit that follows, and C and c
  // are hex digits.
  const TextCase cases[] = {
      {"NOT a", "b", true},
      {"level = x", "level = x", false},
      {"NOT level = x", "anything", true},
      {"Failed", "FAILED here", true},
      {"\xC3\x89"
       "COLE",
       "une \xC3\xA9"
       "cole",
       true},
      {"\xC3\xA9"
       "cole",
       "UNE \xC3\x89"
       "COLE",
       true},
      {"a b", "b a", true},
      {"a b", "a", false},
      {"a OR b", "b", true},
      // Where a term may start is found in either case, overlaps included.
      {"aab", "xAAAB", true},
      {"ab", "xxxaB", true},
      {"eee", "EeEeE", true},
      {"eef", "EeEeE", false},
      {"\"/p/1\"", "GET /P/1", true},
      {"\"/p/1 \"", "GET /P/1", false},
      {"x", "", false},
  };
  for (const TextCase& c : cases) {
    Result<QueryNode> tree = parse_query(c.query);
    // A row whose query does not parse ends the whole test here, as there is no tree to ask; a
    // wrong answer below lets the remaining rows run.
    ASSERT_TRUE(tree.ok()) << c.query;
    EXPECT_EQ(tree->matches_text(c.line), c.expected) << c.query << " on " << c.line;
  }
}

// No query is parsed here, so the upper-case terms reach the function as they are and it has to
// fold them itself.
TEST(TextMatchesJson, FoldsTheTermItself) {
  EXPECT_TRUE(text_matches_json(json(R"({"m":"Disk Full"})"), "DISK"));
  // The letter m occurs in the key alone and not in "Disk Full", so a search that looked at keys
  // would fail this line.
  EXPECT_FALSE(text_matches_json(json(R"({"m":"Disk Full"})"), "m"));
  // The top level is an array, and the match lies three arrays and one object deep.
  EXPECT_TRUE(text_matches_json(json(R"([["x",["y",{"z":"needle"}]]])"), "NEEDLE"));
}

// Shares one tree between threads without a lock, so matches_json must not change state in the
// tree unless it guards it.
TEST(Evaluation, OneTreeFromManyThreads) {
  // Puts a regular expression, a wildcard and a range into one tree, so all three kinds of
  // comparison are run at the same time. For the two values below the answer is the same whichever
  // of AND and OR binds tighter.
  Result<QueryNode> tree = parse_query("level =~ ~\"^e\" AND msg = time* OR code = [1 TO 3]");
  ASSERT_TRUE(tree.ok());
  // Matches through level and msg; code is absent, so the range contributes nothing.
  const Json hit = json(R"({"level":"error","msg":"timeout"})");
  // The level warn fails ^e, and 9 lies outside 1 to 3, so both sides of the OR are false although
  // msg matches.
  const Json miss = json(R"({"level":"warn","msg":"timeout","code":9})");
  // Atomic because all the threads add to it. They count wrong answers here, and the one check is
  // made after they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with 2000 rounds each make 8000 rounds. A round counts once at most, since
      // the second value is not tried when the first already gave a wrong answer.
      for (int i = 0; i < 2000; ++i)
        if (!tree->matches_json(hit) || tree->matches_json(miss)) ++wrong;
    });
  // The threads hold the tree, both values and the counter by reference, so they must end before
  // the count is read and before those go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brindlex::query
