// Tagged and flattened records: PipelineStep, GrokStepConfig,
// GrokPatternSource and the flattened ProcessorConfig of LogProcessor.

#include <gtest/gtest.h>

#include <string>

#include "records/library.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

// Reads a record straight from JSON text and writes it back in compact form. On this path the
// errors carry a line and column, and the "error: " prefix keeps them apart from record output in
// one expected string.
template <class R>
std::string text_round_trip(const std::string& text) {
  auto r = read_text<R>(text);
  return r.ok() ? to_compact(*r) : "error: " + r.error();
}

// Parses the text into a JSON value first and reads the record from that value, so record errors
// here have no position to report. A syntax slip in the test's own input comes back as "bad test
// input" and can't pass for a record error.
template <class R>
std::string value_round_trip(const std::string& text) {
  auto v = parse_json(text);
  if (!v.ok()) return "bad test input: " + v.error();
  auto r = read_value<R>(*v);
  return r.ok() ? to_compact(*r) : "error: " + r.error();
}

// One input with its whole expected result, which is either the compact record or the prefixed
// error message.
struct Case {
  std::string input;
  std::string output;
};

// A grok step given nothing but its id, written out with each default visible: stop on success, no
// preview limit, and an inline source with an empty pattern. Several cases share this string, so a
// changed default shows up in all of them.
const std::string kDefaultGrok =
    R"({"parser":"grok","id":"s","stop_on_success":true,"preview_limit_bytes":null,)"
    R"("pattern":{"source":{"kind":"inline","pattern":""},"additionalPatterns":[]}})";

// The tag may stand anywhere in the object, or come first in an array. Array lengths in errors
// leave the tag out: ["grok"] counts as length 0 of the variant's 4 elements. A numeric tag is
// refused for parser but taken as an index for the nested kind, where 1 selects stored and 2 is
// out of range.
TEST(PipelineStepRecord, TextForms) {
  // Positions show when a problem is noticed. A second parser key fails at once, at column 25
  // where that key ends, but a second id is reported at column 35, the closing brace, because the
  // variant's fields are read only after the whole object has been seen. Keys the variant doesn't
  // declare are dropped, which is why stopOnSuccess leaves stop_on_success at true. UUIDs may be
  // braced, upper case or urn-prefixed and are written in lower case with hyphens.
  const Case cases[] = {
      {R"({"parser":"grok","id":"s"})", kDefaultGrok},
      {R"({"id":"s","parser":"grok"})", kDefaultGrok},
      {R"(["grok","s"])", kDefaultGrok},
      {R"({"parser":"json","id":"s","pattern":{"x":1}})",
       R"({"parser":"json","id":"s","stop_on_success":true,"preview_limit_bytes":null})"},
      {R"({"parser":"json","id":"s","stopOnSuccess":false})",
       R"({"parser":"json","id":"s","stop_on_success":true,"preview_limit_bytes":null})"},
      {R"({"parser":"json","id":"s","preview_limit_bytes":18446744073709551615})",
       R"({"parser":"json","id":"s","stop_on_success":true,"preview_limit_bytes":18446744073709551615})"},
      {R"({"parser":"grok","id":"s","pattern":{}})", kDefaultGrok},
      {R"({"parser":"grok","id":"s","pattern":{"source":{"kind":"stored","pattern_id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"}}})",
       R"({"parser":"grok","id":"s","stop_on_success":true,"preview_limit_bytes":null,"pattern":{"source":{"kind":"stored","pattern_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"additionalPatterns":[]}})"},
      {R"({"parser":"grok","id":"s","pattern":{"source":{"kind":1,"pattern_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}}})",
       R"({"parser":"grok","id":"s","stop_on_success":true,"preview_limit_bytes":null,"pattern":{"source":{"kind":"stored","pattern_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"additionalPatterns":[]}})"},
      // Errors.
      {R"({"parser":"GROK","id":"s"})",
       "error: unknown variant `GROK`, expected `json` or `grok` at line 1 column 16"},
      {R"({"parser":1,"id":"s"})",
       "error: invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"({"parser":"json","parser":"json","id":"s"})",
       "error: duplicate field `parser` at line 1 column 25"},
      {R"({"id":"s"})", "error: missing field `parser` at line 1 column 10"},
      {R"({"parser":"json"})", "error: missing field `id` at line 1 column 17"},
      {R"({"parser":"json","id":"s","id":"t"})",
       "error: duplicate field `id` at line 1 column 35"},
      {R"(["grok"])",
       "error: invalid length 0, expected struct variant PipelineStep::Grok with 4 elements at "
       "line 1 column 8"},
      {R"(["json"])",
       "error: invalid length 0, expected struct variant PipelineStep::Json with 3 elements at "
       "line 1 column 8"},
      {"[]", "error: missing field `parser` at line 1 column 2"},
      {"\"json\"",
       "error: invalid type: string \"json\", expected internally tagged enum PipelineStep at "
       "line 1 column 6"},
      {R"({"parser":"json","id":"s","preview_limit_bytes":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"parser":"json","id":"s","preview_limit_bytes":0.5})",
       "error: invalid type: floating point `0.5`, expected u64 at line 1 column 52"},
      {R"({"parser":"grok","id":"s","pattern":null})",
       "error: invalid type: null, expected struct GrokStepConfig at line 1 column 41"},
      {R"({"parser":"grok","id":"s","pattern":{"source":{"kind":2,"pattern_id":"x"}}})",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 75"},
      {R"({"parser":"grok","id":"s","pattern":{"source":{"kind":"stored","pattern_id":"nope"}}})",
       "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `n` at 1 at line 1 column 85"},
      {R"({"parser":"grok","id":"s","pattern":{"source":["inline"]}})",
       "error: invalid length 0, expected struct variant GrokPatternSource::Inline with 1 element "
       "at line 1 column 58"},
      {R"({"parser":"grok","id":"s","pattern":{"source":"inline"}})",
       "error: invalid type: string \"inline\", expected internally tagged enum GrokPatternSource "
       "at line 1 column 56"},
  };
  // The input is added to the failure message because all cases share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(text_round_trip<PipelineStep>(c.input), c.output) << c.input;
}

// The messages match those of the text reader, without the trailing position.
TEST(PipelineStepRecord, ValueFormsReadTheSameWay) {
  EXPECT_EQ(value_round_trip<PipelineStep>(R"({"parser":"grok","id":"s"})"), kDefaultGrok);
  EXPECT_EQ(value_round_trip<PipelineStep>(R"({"parser":"csv","id":"s"})"),
            "error: unknown variant `csv`, expected `json` or `grok`");
  EXPECT_EQ(value_round_trip<PipelineStep>(R"({"parser":1,"id":"s"})"),
            "error: invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(value_round_trip<PipelineStep>(R"({"id":"s"})"), "error: missing field `parser`");
  // An error inside a list element comes up through the enclosing record unchanged, with no index
  // or path added.
  EXPECT_EQ(value_round_trip<PipelineConfig>(R"({"steps":[{"id":"s"}]})"),
            "error: missing field `parser`");
}

// Ends in a comma so that a case can splice its config members in before the tail. Joined
// directly, head and tail are still valid JSON of 145 characters that only lack a type, and the
// columns expected below build on that length.
const std::string kProcessorHead =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","description":null,)";
const std::string kProcessorTail =
    R"("createdAt":"2024-01-15T10:30:00Z","updatedAt":"2024-01-15T10:30:00Z"})";

// The config has no object of its own: its keys sit among the processor's keys and are written
// between description and isBuiltIn. Keys of another variant are dropped, so regex loses
// additional_patterns and type 3, which is logfmt, loses pattern. An array is refused outright,
// since flattened keys can only be matched by name.
TEST(ProcessorConfigRecord, FlattenedInLogProcessor) {
  // Config errors point at the closing brace, because the config is read once all keys are
  // collected. With "type":4, added, the text is 145 + 9 = 154 characters long, and 154 is the
  // column reported. That holds for a repeated type too, unlike the repeated parser of a pipeline
  // step.
  const Case cases[] = {
      {kProcessorHead + R"("type":"grok","pattern":"%{WORD:w}",)" + kProcessorTail,
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","description":null,"type":"grok","pattern":"%{WORD:w}","additional_patterns":[],"isBuiltIn":false,"createdAt":"2024-01-15T10:30:00Z","updatedAt":"2024-01-15T10:30:00Z","lastUsedAt":null,"sampleLogs":[],"usageNotes":null})"},
      {kProcessorHead + R"("pattern":"x","type":"regex","additional_patterns":[{"name":"A","pattern":"b"}],)" +
           kProcessorTail,
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","description":null,"type":"regex","pattern":"x","isBuiltIn":false,"createdAt":"2024-01-15T10:30:00Z","updatedAt":"2024-01-15T10:30:00Z","lastUsedAt":null,"sampleLogs":[],"usageNotes":null})"},
      {kProcessorHead + R"("type":3,"pattern":"ignored",)" + kProcessorTail,
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","description":null,"type":"logfmt","isBuiltIn":false,"createdAt":"2024-01-15T10:30:00Z","updatedAt":"2024-01-15T10:30:00Z","lastUsedAt":null,"sampleLogs":[],"usageNotes":null})"},
      {kProcessorHead + R"("type":4,)" + kProcessorTail,
       "error: invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 154"},
      {kProcessorHead + R"("type":"Json",)" + kProcessorTail,
       "error: unknown variant `Json`, expected one of `json`, `grok`, `regex`, `logfmt` at line 1 "
       "column 159"},
      {kProcessorHead + R"("type":"grok",)" + kProcessorTail,
       "error: missing field `pattern` at line 1 column 159"},
      {kProcessorHead + kProcessorTail, "error: missing field `type` at line 1 column 145"},
      {kProcessorHead + R"("type":"json","type":"json",)" + kProcessorTail,
       "error: duplicate field `type` at line 1 column 173"},
      {kProcessorHead + R"("type":-1,)" + kProcessorTail,
       "error: invalid type: integer `-1`, expected variant identifier at line 1 column 155"},
      {"[]", "error: invalid type: sequence, expected struct LogProcessor at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_round_trip<LogProcessor>(c.input), c.output) << c.input;
}

// The record writer keeps declaration order, with the config keys in the place of the flattened
// field, while the JSON value sorts its keys. Code that compares written text must therefore know
// which of the two produced it.
TEST(ProcessorConfigRecord, PrettyFormPutsConfigKeysAfterDescription) {
  auto r = read_text<LogProcessor>(kProcessorHead + R"("type":"grok","pattern":"p",)" +
                                   kProcessorTail);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_pretty(*r),
            "{\n"
            "  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
            "  \"name\": \"n\",\n"
            "  \"description\": null,\n"
            "  \"type\": \"grok\",\n"
            "  \"pattern\": \"p\",\n"
            "  \"additional_patterns\": [],\n"
            "  \"isBuiltIn\": false,\n"
            "  \"createdAt\": \"2024-01-15T10:30:00Z\",\n"
            "  \"updatedAt\": \"2024-01-15T10:30:00Z\",\n"
            "  \"lastUsedAt\": null,\n"
            "  \"sampleLogs\": [],\n"
            "  \"usageNotes\": null\n"
            "}");
  // As a JSON value the keys come out in byte order.
  EXPECT_EQ(write_json(to_value(*r)),
            R"({"additional_patterns":[],"createdAt":"2024-01-15T10:30:00Z","description":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","isBuiltIn":false,"lastUsedAt":null,"name":"n","pattern":"p","sampleLogs":[],"type":"grok","updatedAt":"2024-01-15T10:30:00Z","usageNotes":null})");
}

// Read without the surrounding processor, the config still drops keys its variant doesn't declare.
// It also refuses an array, even though the text reader of PipelineStep accepts one.
TEST(ProcessorConfigRecord, StandaloneValueReadsTheObjectsEntries) {
  EXPECT_EQ(value_round_trip<ProcessorConfig>(R"({"type":"grok","pattern":"%{IP:ip}"})"),
            R"({"type":"grok","pattern":"%{IP:ip}","additional_patterns":[]})");
  EXPECT_EQ(value_round_trip<ProcessorConfig>(R"({"type":"json","pattern":"x"})"),
            R"({"type":"json"})");
  EXPECT_EQ(value_round_trip<ProcessorConfig>("[]"),
            "error: invalid type: sequence, expected internally tagged enum ProcessorConfig");
}

}  // namespace
}  // namespace brindlex::records
