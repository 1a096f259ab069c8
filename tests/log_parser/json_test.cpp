#include "records/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_parser/json_values.h"
#include "log_parser/parsers.h"
#include "parse_test_util.h"

namespace brindlex::log_parser {
namespace {

using testing::describe;

struct JsonCase {
  std::string text;
  std::string parsed;  // describe() of the value; "" when there is none
  std::vector<std::string> messages;
};

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class JsonParserTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonParserTest, GivesValueAndMessages) {
  const JsonCase& c = GetParam();
  ParseResult r = parse_json(c.text);
  EXPECT_EQ(r.matched, !c.parsed.empty());
  EXPECT_EQ(r.parsed.has_value(), r.matched);
  EXPECT_EQ(r.parsed ? describe(*r.parsed) : "", c.parsed);
  EXPECT_EQ(r.messages, c.messages);
}

const char* const kNoJson = "No valid JSON found in input";

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParserTest,
    ::testing::Values(
        // Empty after trimming Unicode white space.
        JsonCase{"", "", {"Empty input"}}, JsonCase{" \t\r\n ", "", {"Empty input"}},
        JsonCase{"\xC2\xA0\xE3\x80\x80", "", {"Empty input"}},
        // Any single value counts, around it Unicode white space is trimmed.
        JsonCase{"null", "null", {}}, JsonCase{"42", "u42", {}}, JsonCase{"true", "true", {}},
        JsonCase{"\"x\"", "'x'", {}}, JsonCase{"[]", "[]", {}},
        JsonCase{"\xC2\xA0{\"a\":1}\xE2\x80\xA8", "{a:u1}", {}},
        // Keys come out in byte order; a repeated key keeps the last value.
        JsonCase{R"({"b":1,"a":2,"B":3})", "{B:u3,a:u2,b:u1}", {}},
        JsonCase{R"({"a":1,"a":2})", "{a:u2}", {}},
        // Numbers are read as records::json_number reads them (its tests
        // hold the edges); one that is not a number, or too large, is no JSON.
        JsonCase{"-7", "i-7", {}}, JsonCase{"2.5", "f2.5", {}},
        JsonCase{R"({"a":-1e400})", "", {kNoJson}}, JsonCase{"01", "", {kNoJson}},
        // Several values one after another.
        JsonCase{R"({"a":1}{"b":2})", "[{a:u1},{b:u2}]", {"Parsed 2 JSON objects"}},
        JsonCase{"{\"a\":1}\n{\"b\":2} [3]", "[{a:u1},{b:u2},[u3]]", {"Parsed 3 JSON objects"}},
        JsonCase{"1 2", "[u1,u2]", {"Parsed 2 JSON objects"}},
        JsonCase{R"("x""y")", "['x','y']", {"Parsed 2 JSON objects"}},
        JsonCase{"1[2]", "[u1,[u2]]", {"Parsed 2 JSON objects"}},
        // One value, then text that does not parse: the value, no message.
        JsonCase{R"({"a":1} plain words)", "{a:u1}", {}},
        JsonCase{R"({"a":1} {"b":)", "{a:u1}", {}}, JsonCase{"{\"a\":1}1e400", "{a:u1}", {}},
        JsonCase{"1,2", "u1", {}},
        // Values after the first failure are not read.
        JsonCase{R"({"a":1} x {"b":2})", "{a:u1}", {}},
        // A number, true, false or null must end at white space or a delimiter.
        JsonCase{"123abc", "", {kNoJson}}, JsonCase{"nullable", "", {kNoJson}},
        JsonCase{"true\xC2\xA0x", "", {kNoJson}},
        // Nothing readable.
        JsonCase{"hello", "", {kNoJson}}, JsonCase{"[1,]", "", {kNoJson}},
        JsonCase{R"({"a":1)", "", {kNoJson}}, JsonCase{"{'a':1}", "", {kNoJson}},
        // Strings: escapes, surrogate pairs, raw control characters.
        JsonCase{R"(["\u00e9\ud83d\ude00\n\/"])", "['\xC3\xA9\xF0\x9F\x98\x80\n/']", {}},
        JsonCase{R"("\ud800")", "", {kNoJson}}, JsonCase{R"("\udc00x")", "", {kNoJson}},
        JsonCase{"\"a\tb\"", "", {kNoJson}}, JsonCase{R"("\x")", "", {kNoJson}},
        // Nesting: 127 levels parse, 128 do not.
        JsonCase{nested(127), nested(127), {}}, JsonCase{nested(128), "", {kNoJson}},
        JsonCase{nested(127) + " " + nested(128), nested(127), {}}));

// The whole-text read and the one-after-another read must agree on every
// single value, or a text would parse differently with trailing words.
TEST(JsonValuesTest, SequenceReaderAgreesWithWholeTextReader) {
  const std::vector<std::string> texts = {"-0",
                                          "18446744073709551616",
                                          "1e309",
                                          "\"\\u0000\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"\\ud83d\"",
                                          "\"\xC3\xA9\"",
                                          "\"\xC3\"",
                                          "\"\xED\xA0\x80\"",
                                          "{\"k\":[true,false,null,{}]}",
                                          "[1,2,",
                                          "tru",
                                          "{\"a\" : 1 , \"a\" : [ ] }",
                                          nested(127),
                                          nested(128),
                                          "{}",
                                          "[ ]",
                                          "\"\\/\""};
  for (const auto& t : texts) {
    auto whole = records::parse_json(t);
    nlohmann::json mine;
    bool ok = read_single_json_value(t, mine);
    EXPECT_EQ(whole.ok(), ok) << t << (whole.ok() ? "" : " -> " + whole.error());
    if (whole.ok() && ok) EXPECT_EQ(describe(*whole), describe(mine)) << t;
  }
}

TEST(JsonValuesTest, StopsAtFirstFailureAndKeepsEarlierValues) {
  std::vector<nlohmann::json> values;
  EXPECT_EQ(read_json_values("[1] \"a\" 2 x 3", values), 3u);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(describe(values[2]), "u2");
  values.clear();
  EXPECT_EQ(read_json_values("", values), 0u);
}

}  // namespace
}  // namespace brindlex::log_parser
