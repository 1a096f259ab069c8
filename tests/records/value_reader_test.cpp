// Reading records from in-memory JSON values: no positions, keys visited in
// byte order, array forms, integer and enum rules.

#include <gtest/gtest.h>

#include <string>

#include "records/library.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

// Parses the text into a JSON value first and only then runs the record reader on it, so a reader
// error carries no line or column. The "bad test input: " prefix keeps a malformed literal in a
// table from passing as a reader error. The record itself is dropped, so a test that needs its
// contents calls read_value directly.
template <class R>
std::string read(const std::string& text) {
  auto v = parse_json(text);
  if (!v.ok()) return "bad test input: " + v.error();
  auto r = read_value<R>(*v);
  return r.ok() ? "ok" : r.error();
}

// The quotes are part of the value, so it can be spliced into JSON text as a complete string
// token.
constexpr const char* kPid = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";

// The expected text is compared whole: "ok" when the record was read, otherwise the exact error
// message.
struct Case {
  std::string input;
  std::string expected;
};

// Of the object's keys only "id" must be present, yet an empty array fails on its length rather
// than as a missing field. Null is accepted for "name" and "multilineRule" but not for "steps",
// which may only be left out. A bad UUID keeps the parser's own detail behind "UUID parsing
// failed: ".
TEST(ValueReader, LogPipeline) {
  std::string id = kPid;
  const Case cases[] = {
      {"{\"id\":" + id + "}", "ok"},
      {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", "ok"},
      {R"({"id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", "ok"},
      {R"({"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", "ok"},
      {"{}", "missing field `id`"},
      {"[]", "invalid length 0, expected struct LogPipeline with 4 elements"},
      {R"({"id":"not-a-uuid"})",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `n` at 1"},
      {R"({"id":5})", "invalid type: integer `5`, expected a UUID string"},
      {"{\"id\":" + id + ",\"steps\":null}", "invalid type: null, expected a sequence"},
      {"{\"id\":" + id + ",\"name\":null,\"multilineRule\":null}", "ok"},
      {"\"x\"", "invalid type: string \"x\", expected struct LogPipeline"},
      {"{\"id\":" + id + ",\"steps\":[5]}",
       "invalid type: integer `5`, expected struct LogPipelineStep"},
  };
  for (const auto& c : cases) EXPECT_EQ(read<LogPipeline>(c.input), c.expected) << c.input;
}

// The two inputs differ in prefix and letter case, so equal records show that the spelling of an
// id is not kept.
TEST(ValueReader, SameIdInEveryTextFormGivesTheSameRecord) {
  auto a = read_value<LogPipeline>(*parse_json(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  auto b = read_value<LogPipeline>(*parse_json(R"({"id":"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"})"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
}

// Keys match by exact case: "processorid" is passed over as unknown, which leaves the required key
// missing. A negative limit is an integer out of range ("invalid value"), while 5.0 is already the
// wrong type although it is a whole number. In array form trailing elements may be left out, so
// one id is enough, but a sixth element is one more than the five fields. With both values bad,
// "processorId" sorts before "stopOnSuccess", so the error names integer 2 although 1 comes first
// in the text.
TEST(ValueReader, LogPipelineStep) {
  std::string id = kPid;
  const Case cases[] = {
      {"{\"processorId\":" + id + "}", "ok"},
      {"[" + id + "]", "ok"},
      {R"({"processorid":"x"})", "missing field `processorId`"},
      {"{\"processorId\":" + id + ",\"stopOnSuccess\":null}",
       "invalid type: null, expected a boolean"},
      {"{\"processorId\":" + id + ",\"replaceInputField\":null}", "ok"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":-1}",
       "invalid value: integer `-1`, expected usize"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":1.5}",
       "invalid type: floating point `1.5`, expected usize"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":5.0}",
       "invalid type: floating point `5.0`, expected usize"},
      {"{\"processorId\":" + id + ",\"previewLimitBytes\":\"5\"}",
       "invalid type: string \"5\", expected usize"},
      {"[" + id + ",true,null,null,null,1]", "invalid length 6, expected fewer elements in array"},
      // The first bad value in key order wins, before any missing key.
      {R"({"stopOnSuccess":1,"processorId":2})",
       "invalid type: integer `2`, expected a UUID string"},
      {R"({"stopOnSuccess":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(read<LogPipelineStep>(c.input), c.expected) << c.input;
}

// The pattern type reads from a plain string or from an object with exactly one key whose value is
// null. A default stands in only for an absent key, so an explicit null is still an error. The
// accepted timeout 18446744073709551615 is the largest unsigned 64-bit number.
TEST(ValueReader, MultilineRuleAndItsPatternType) {
  const Case cases[] = {
      {R"({"startPattern":"^x"})", "ok"},
      {R"({"startPattern":"^x","patternType":{"regex":null}})", "ok"},
      {R"({"startPattern":"^x","patternType":null})",
       "invalid type: null, expected string or map"},
      {R"({"startPattern":"^x","patternType":"REGEX"})",
       "unknown variant `REGEX`, expected `grok` or `regex`"},
      {R"({"startPattern":"^x","patternType":{"grok":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"startPattern":"^x","patternType":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"startPattern":"^x","patternType":{"grok":null,"regex":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"startPattern":"^x","timeoutMs":18446744073709551615})", "ok"},
      {R"({"startPattern":"^x","includeBlankLines":null})",
       "invalid type: null, expected a boolean"},
      {R"({"startPattern":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read<MultilineRule>(c.input), c.expected) << c.input;
  // Only the required key is given, so the compact form shows the defaults filled in for the rest:
  // grok, false and 100.
  auto r = read_value<MultilineRule>(*parse_json(R"({"startPattern":"^x"})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact(*r),
            R"({"startPattern":"^x","patternType":"grok","includeBlankLines":false,"timeoutMs":100})");
}

TEST(ValueReader, NamedPatternAndPipelineConfig) {
  const Case named[] = {
      {R"(["A"])", "invalid length 1, expected struct NamedPattern with 2 elements"},
      {R"({"name":"A"})", "missing field `pattern`"},
      {R"({"name":1,"pattern":2})", "invalid type: integer `1`, expected a string"},
      {R"({})", "missing field `name`"},
  };
  for (const auto& c : named) EXPECT_EQ(read<NamedPattern>(c.input), c.expected) << c.input;
  // The "parser" value picks the kind of step, and in array form it is the first element. It is
  // not counted in the length: ["json","a",true,null,1] has five elements, four after the tag,
  // where three are expected. The config itself also has an array form, so in ["x"] the string
  // lands in the place of "steps".
  const Case configs[] = {
      {R"({"steps":[{"parser":"csv","id":"a"}]})",
       "unknown variant `csv`, expected `json` or `grok`"},
      {R"({"steps":[{"parser":1}]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"steps":[["json","a",true,null,1]]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["x"])", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : configs) EXPECT_EQ(read<PipelineConfig>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brindlex::records
