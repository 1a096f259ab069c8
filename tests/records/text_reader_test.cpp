// Reading records from JSON text: syntax, forms, keys, nesting, positions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json.h"
#include "records/library.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

// Expected columns in this file count on this text being 36 characters long, or 38 with its
// quotes.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Builds the smallest template that reads without error: id, name and the two timestamps. The
// extra text goes in just before the closing brace, so it must bring its own leading comma.
// Without extra the result is 126 characters long, and the first added character lands on column
// 126, which is where the expected columns below start counting.
std::string template_json(const std::string& extra = "") {
  return std::string(R"({"id":")") + kId +
         R"(","name":"p","createdAt":"2024-01-15T10:30:00Z","updatedAt":"2024-01-15T10:30:00Z")" +
         extra + "}";
}

// Gives only the outcome and drops the record, so "ok" says nothing about the field values that
// were read.
template <class R>
std::string error_of(const std::string& text) {
  auto r = read_text<R>(text);
  return r.ok() ? "ok" : r.error();
}

// The name becomes part of the generated test's name, so it must be unique in the list and hold
// only letters, digits and underscores.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;  // "ok" or the whole message
};

// The fixture has no state; it only binds the parameter type to the suite.
class PipelineTemplateText : public ::testing::TestWithParam<TextCase> {};

// Compares the whole message, position included, so a change in how far the reader has advanced
// when it fails also breaks a case.
TEST_P(PipelineTemplateText, ReadsOrFailsExactly) {
  EXPECT_EQ(error_of<PipelineTemplate>(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineTemplateText,
    ::testing::Values(
        TextCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        TextCase{"blank", "  \n", "EOF while parsing a value at line 2 column 0"},
        TextCase{"empty_object", "{}", "missing field `id` at line 1 column 2"},
        TextCase{"empty_array", "[]",
                 "invalid length 0, expected struct PipelineTemplate with 11 elements at line 1 "
                 "column 2"},
        TextCase{"number", "5",
                 "invalid type: integer `5`, expected struct PipelineTemplate at line 1 column 1"},
        TextCase{"string", "\"x\"",
                 "invalid type: string \"x\", expected struct PipelineTemplate at line 1 column 3"},
        TextCase{"minimal", template_json(), "ok"},
        TextCase{"trailing_whitespace", template_json() + " \n\t\r\n", "ok"},
        TextCase{"trailing_characters", template_json() + " x",
                 "trailing characters at line 1 column 128"},
        TextCase{"second_value", template_json() + "{}",
                 "trailing characters at line 1 column 127"},
        TextCase{"steps_null", template_json(R"(,"steps":null)"),
                 "invalid type: null, expected a sequence at line 1 column 138"},
        TextCase{"description_null", template_json(R"(,"description":null)"), "ok"},
        TextCase{"builtin_null", template_json(R"(,"isBuiltIn":null)"),
                 "invalid type: null, expected a boolean at line 1 column 142"},
        TextCase{"unknown_key", template_json(R"(,"extra":{"a":[1,{"b":null}]})"), "ok"},
        TextCase{"duplicate_name", template_json(R"(,"name":"q")"),
                 "duplicate field `name` at line 1 column 132"},
        TextCase{"duplicate_name_space", template_json(R"(,"name" :"q")"),
                 "duplicate field `name` at line 1 column 133"},
        TextCase{"duplicate_unknown", template_json(R"(,"x":1,"x":2)"), "ok"},
        TextCase{"bad_uuid", R"({"id":"not-a-uuid"})",
                 "UUID parsing failed: invalid character: expected an optional prefix of "
                 "`urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1 at line 1 column 18"},
        TextCase{"date_only",
                 std::string(R"({"id":")") + kId + R"(","name":"p","createdAt":"2024-01-15"})",
                 "premature end of input at line 1 column 80"},
        TextCase{"array_three",
                 std::string(R"([")") + kId + R"(","p",null])",
                 "invalid length 7, expected struct PipelineTemplate with 11 elements at line 1 "
                 "column 49"},
        TextCase{"array_nine",
                 std::string(R"([")") + kId +
                     R"(","p",null,[],null,false,false,"2024-01-15T10:30:00Z","2024-01-15T10:30:00Z"])",
                 "ok"},
        TextCase{"escaped_key", template_json(R"(,"\u0069sBuiltIn":true)"), "ok"},
        TextCase{"case_differs", template_json(R"(,"Name":5)"), "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextReader, EscapedKeyMatchesDeclaredKey) {
  auto r = read_text<PipelineTemplate>(template_json(R"(,"\u0069sBuiltIn":true)"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_built_in);
}

// 12:30 at +02:00 is 10:30 in UTC, and a space may stand in for the T. A whole second is written
// without a fraction, while .5 is written with three digits as .500.
TEST(TextReader, OffsetTimestampsAreConvertedToUtc) {
  auto r = read_text<PipelineTemplate>(std::string(R"({"id":")") + kId +
                                       R"(","name":"p","createdAt":"2024-01-15 12:30:00+02:00",)"
                                       R"("updatedAt":"2024-01-15T10:30:00.5Z"})");
  ASSERT_TRUE(r.ok()) << r.error();
  std::string text = to_compact(*r);
  EXPECT_NE(text.find(R"("createdAt":"2024-01-15T10:30:00Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("updatedAt":"2024-01-15T10:30:00.500Z")"), std::string::npos) << text;
}

// That a key is missing is known only when the object closes, so the position is that of the
// closing brace, column 56.
TEST(TextReader, MissingRequiredKeysReportTheFirstInDeclarationOrder) {
  // createdAt and updatedAt are both missing; name is given after them in text.
  EXPECT_EQ(error_of<PipelineTemplate>(std::string(R"({"name":"p","id":")") + kId + "\"}"),
            "missing field `createdAt` at line 1 column 56");
}

TEST(TextReader, NestingBudget) {
  // Gives that many opening brackets followed by as many closing ones; 2 gives [[]].
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  // 127 levels are the most a free value may have. The 128th opening bracket is refused as soon as
  // it is read, hence column 128.
  EXPECT_TRUE(parse_json(nested(127)).ok());
  EXPECT_EQ(parse_json(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  // A skipped value may nest to any depth.
  auto deep = template_json(",\"skip\":" + nested(5000));
  // 5000 levels are far past the budget, so this passes only if skipping an unknown key doesn't
  // draw on it.
  EXPECT_EQ(error_of<PipelineTemplate>(deep), "ok");
  // Declared values count their levels: the record is level 1, steps level 2,
  // the step level 3, so the multiline rule object is level 3 as well.
  std::string rule = template_json(R"(,"multilineRule":{"startPattern":"x"})");
  EXPECT_EQ(error_of<PipelineTemplate>(rule), "ok");
}

// One bad element fails the whole file, even though the template before it is complete. The
// position counts from the start of the document: 33 characters up to the opening bracket, 126 for
// the first template and 10 more up to the closing quote of "x" give column 169.
TEST(TextReader, BadElementRefusesTheWholeList) {
  std::string doc = R"({"schema_version":1,"pipelines":[)" + template_json() + "," +
                    R"({"id":"x"}]})";
  auto r = read_text<PipelineFile>(doc);
  // Stops here if the read succeeded, because error() is used next.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
            "followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 169");
}

// Only processorId is required, so an array holding just the id fills the other four fields with
// defaults. Here the keys are in camel case, unlike those of PipelineStep, and a bad number is
// reported at its last character, not at the closing brace. A sixth element fails as trailing
// characters at the element itself, and a comma before the bracket fails at the bracket.
TEST(TextReader, LogPipelineStepForms) {
  std::string id = std::string("\"") + kId + "\"";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{\"processorId\":" + id + "}",
       "{\"processorId\":" + id +
           ",\"stopOnSuccess\":true,\"previewLimitBytes\":null,\"inputFromField\":null,"
           "\"replaceInputField\":null}"},
      {"[" + id + "]",
       "{\"processorId\":" + id +
           ",\"stopOnSuccess\":true,\"previewLimitBytes\":null,\"inputFromField\":null,"
           "\"replaceInputField\":null}"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":-1}",
       "invalid value: integer `-1`, expected usize at line 1 column 76"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":1.5}",
       "invalid type: floating point `1.5`, expected usize at line 1 column 77"},
      {"{\"processorId\":" + id + ",\"stopOnSuccess\":null}",
       "invalid type: null, expected a boolean at line 1 column 74"},
      {"[]", "invalid length 0, expected struct LogPipelineStep with 5 elements at line 1 column 2"},
      {"[" + id + ",true,null,null,null,1]", "trailing characters at line 1 column 61"},
      {"[" + id + ",true,]", "trailing comma at line 1 column 46"},
  };
  // Record output and error text are compared through the same string, without a prefix to tell
  // them apart.
  for (const auto& c : cases) {
    auto r = read_text<LogPipelineStep>(c.in);
    EXPECT_EQ(r.ok() ? to_compact(*r) : r.error(), c.out) << c.in;
  }
}

// Array elements follow declaration order, name before pattern. In an object, a wrong type is
// reported in the order of the text, so pattern fails here before name is looked at.
TEST(TextReader, NamedPatternAndGrokLibraryFile) {
  EXPECT_EQ(error_of<NamedPattern>(R"(["A","b"])"), "ok");
  EXPECT_EQ(error_of<NamedPattern>(R"(["A"])"),
            "invalid length 1, expected struct NamedPattern with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of<NamedPattern>(R"({"pattern":1,"name":2})"),
            "invalid type: integer `1`, expected a string at line 1 column 12");
  // The reader accepts any u32 as the schema version; whether 7 is supported isn't decided at this
  // level. 4294967296 is one more than a u32 can hold.
  EXPECT_EQ(error_of<GrokLibraryFile>(R"({"schema_version":7,"packs":[]})"), "ok");
  EXPECT_EQ(error_of<GrokLibraryFile>(R"({"schema_version":7})"),
            "missing field `packs` at line 1 column 20");
  EXPECT_EQ(error_of<GrokLibraryFile>(R"({"schema_version":4294967296,"packs":[]})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 28");
  // Here steps is required, while a PipelineTemplate reads without it.
  EXPECT_EQ(error_of<PipelineConfig>("{}"), "missing field `steps` at line 1 column 2");
  EXPECT_EQ(error_of<PipelineConfig>(R"({"steps":[]})"), "ok");
}

struct SyntaxCase {
  const char* input;
  const char* message;
};

TEST(TextReader, SyntaxMessages) {
  const SyntaxCase cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\"a\":1}\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.message) << c.input;
  }
}

// Arguments are parsed into free values, which keep the last of a repeated
// key; the scan finds what was lost, by the top-level member holding it.
TEST(TextReader, RepeatedKeysAreFoundByTheMemberHoldingThem) {
  // Each expected pair names the top-level member first and the repeated key second.
  struct Case {
    const char* text;
    std::vector<RepeatedKey> expected;
  };
  // The first name is the outermost member, so a repeated port inside s and Tcp is reported under
  // s. A member appears once however often its key repeats, as with the three a keys. A top-level
  // array has no member to name and gives nothing, and broken text gives nothing even if a repeat
  // comes before the break.
  const Case cases[] = {
      {R"({"a":1,"b":2})", {}},
      {R"({"a":1,"a":2,"a":3})", {{"a", "a"}}},
      {R"({"s":{"Tcp":{"port":1,"port":2}},"t":"x"})", {{"s", "port"}}},
      {R"({"f":[{"field":"a"},{"field":"b","field":"c"}]})", {{"f", "field"}}},
      {R"({"f":[[{"x":1}],[{"y":1,"z":{"k":1,"k":2}}]],"g":{"k":1},"h":{"v":1,"v":2}})",
       {{"f", "k"}, {"h", "v"}}},
      {R"({"same":{"a":1},"other":{"a":1}})", {}},  // one key in two objects is no repeat
      {R"({"s":"{\"a\":1,\"a\":2}"})", {}},       // a text holding JSON is a text
      {R"([{"a":1,"a":2}])", {}},
      {R"({"a":{"b":1,"b":2},"a":3})", {{"a", "b"}}},
      {R"({"a":{"b":1,"b":)", {}},  // broken: its parse reports it
  };
  for (const auto& c : cases) EXPECT_EQ(repeated_keys(c.text), c.expected) << c.text;
}

// Integers that fit 64 bits stay exact: 18446744073709551615 is the largest unsigned value and is
// kept as one. One more no longer fits and becomes a double.
TEST(TextReader, FreeValuesKeepTheLastOfARepeatedKeyAndExactNumbers) {
  auto r = parse_json(R"({"a":1,"a":2,"n":-0,"big":18446744073709551615,"neg":-9223372036854775808,)"
                      R"("huge":18446744073709551616,"e":"\ud83d\ude00"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["a"], 2);
  EXPECT_TRUE((*r)["n"].is_number_float());
  // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit((*r)["n"].get<double>()));
  EXPECT_TRUE((*r)["big"].is_number_unsigned());
  EXPECT_EQ((*r)["big"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*r)["neg"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*r)["huge"].is_number_float());
  // The escapes d83d and de00 form a surrogate pair for U+1F600, which is stored as four UTF-8
  // bytes.
  EXPECT_EQ((*r)["e"].get<std::string>(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace brindlex::records
