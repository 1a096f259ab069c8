// The export file and the import records: what their readers accept and
// refuse (text with positions, values without), and the exact layout their
// writers produce, which other installations read back.

#include <gtest/gtest.h>

#include <string>

#include "records/export.h"
#include "records/record.h"

namespace brindlex::records {
namespace {

// Reader tests are tables of input and expected text. from_text and from_value reduce a read to
// one string, either the record written back in compact form or the error message, so an accepted
// case checks reader and writer together. Writer tests fill records in memory and compare the
// whole output, since key order and explicit nulls are part of the layout. The expected columns
// count characters from the start of the complete input, so changing the length of a shared prefix
// such as kHead, or of kId, shifts many of them.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Adds the quotes only and escapes nothing, which is enough for a UUID.
std::string q(const std::string& s) {
  return "\"" + s + "\"";
}

// "ok: <compact form>" or the reader's message.
template <class R>
std::string from_text(const std::string& text) {
  // Reads the record straight from the text, which is why its errors carry a line and column.
  auto r = read_text<R>(text);
  return r.ok() ? "ok: " + to_compact(*r) : r.error();
}

// Parses to a Json value first and reads the record from that. Positions are gone by then, so the
// same mistakes are reported without a line and column.
template <class R>
std::string from_value(const std::string& text) {
  auto v = parse_json(text);
  // Marks a typo in a case's own JSON, so that it can't pass for the record reader's refusal.
  if (!v.ok()) return "bad test input: " + v.error();
  auto r = read_value<R>(*v);
  return r.ok() ? "ok: " + to_compact(*r) : r.error();
}

struct Case {
  std::string input;
  std::string expected;
};

// Left open after its comma, for a case to add the remaining keys and the closing brace. It is 49
// characters long, so an exportType value that follows directly starts at column 63: 49 plus the
// 13 of the key and its colon, plus one.
const std::string kHead = R"({"version":1,"exportedAt":"2024-01-15T10:30:00Z",)";
// Leaves out description, sampleLogs and usageNotes, the keys a pack in object form can do
// without. kPackOut is the same pack as the writer gives it, with those three filled in as null,
// an empty array and null.
const std::string kPack = R"({"originalId":")" + std::string(kId) +
                          R"(","isBuiltIn":false,"name":"Web","category":"Web",)"
                          R"("patterns":[{"name":"A","pattern":"a"}]})";
const std::string kPackOut = R"({"originalId":")" + std::string(kId) +
                             R"(","isBuiltIn":false,"name":"Web","description":null,)"
                             R"("category":"Web","patterns":[{"name":"A","pattern":"a"}],)"
                             R"("sampleLogs":[],"usageNotes":null})";

// The deps text starts at column 105 of the result, the base for the columns expected in
// DependencyRecords.
std::string with_deps(const std::string& deps) {
  return kHead + R"("exportType":"processor","content":null,"dependencies":)" + deps + "}";
}

TEST(ExportFileText, TopLevelKeysDefaultsAndTypes) {
  // The end of each accepted output: examples and dependencies are written even when the input had
  // neither.
  const std::string empty_rest = R"("examples":{"sampleLogs":[],"usageNotes":null},)"
                                 R"("dependencies":{"processors":[],"patternPacks":[]}})";
  // A missing key is reported at the brace that closes its object, a duplicate at the closing
  // quote of the second key. Leaving out examples or dependencies gives defaults, but null for
  // either is refused, and an examples object that is present must hold sampleLogs. Version 7 is
  // read like version 1, unknown keys are dropped, and a time with an offset comes back in UTC:
  // 12:30+02:00 is written as 10:30Z. The version must fit 32 bits, so 4294967296, one past the
  // largest, fails.
  const Case cases[] = {
      // Only the four required keys: examples and dependencies come back empty.
      {kHead + R"("exportType":"processor","content":null})",
       "ok: " + kHead + R"("exportType":"processor","content":null,)" + empty_rest},
      {kHead + R"("exportType":{"pipeline":null},"content":{"b":1,"a":[2]}})",
       "ok: " + kHead + R"("exportType":"pipeline","content":{"a":[2],"b":1},)" + empty_rest},
      {R"({"version":7,"exportedAt":"2024-01-15T12:30:00+02:00","exportType":"pattern_pack",)"
       R"("content":1,"extra":[1,{}]})",
       R"(ok: {"version":7,"exportedAt":"2024-01-15T10:30:00Z","exportType":"pattern_pack",)"
       R"("content":1,)" +
           empty_rest},
      {kHead + R"("exportType":"Processor","content":null})",
       "unknown variant `Processor`, expected one of `processor`, `pipeline`, `pattern_pack` at "
       "line 1 column 73"},
      {kHead + R"("exportType":3,"content":null})", "expected value at line 1 column 63"},
      {kHead + R"("exportType":"processor"})", "missing field `content` at line 1 column 74"},
      {kHead + R"("exportType":"processor","content":1,"content":2})",
       "duplicate field `content` at line 1 column 95"},
      {kHead + R"("exportType":"processor","content":null,"examples":{}})",
       "missing field `sampleLogs` at line 1 column 102"},
      {kHead + R"("exportType":"processor","content":null,"examples":null})",
       "invalid type: null, expected struct ExportExamples at line 1 column 104"},
      {kHead + R"("exportType":"processor","content":null,"dependencies":null})",
       "invalid type: null, expected struct ExportDependencies at line 1 column 108"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"5", "invalid type: integer `5`, expected struct ExportFile at line 1 column 1"},
      {"[1,\"2024-01-15T10:30:00Z\",\"pipeline\"]",
       "invalid length 3, expected struct ExportFile with 6 elements at line 1 column 37"},
      {"[1,\"2024-01-15T10:30:00Z\",\"pipeline\",null,[[]]]",
       "invalid length 1, expected struct ExportExamples with 2 elements at line 1 column 46"},
      {"[1,\"2024-01-15T10:30:00Z\",\"pipeline\",null,[[],null]]",
       R"(ok: {"version":1,"exportedAt":"2024-01-15T10:30:00Z","exportType":"pipeline",)"
       R"("content":null,"examples":{"sampleLogs":[],"usageNotes":null},)"
       R"("dependencies":{"processors":[],"patternPacks":[]}})"},
      {"[1,\"2024-01-15T10:30:00Z\",\"pipeline\",null,[[],null,1]]",
       "trailing characters at line 1 column 52"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_text<ExportFile>(c.input), c.expected) << c.input;
}

TEST(ExportFileText, DependencyRecords) {
  // Left open so that each case can add keys or close it. With its 80 characters after column 119,
  // the closing brace stands at column 200, where the missing type is reported.
  const std::string proc =
      std::string(R"({"originalId":")") + kId + R"(","isBuiltIn":true,"name":"P")";
  // In array form elements are taken by position, and a pack needs its first six: with five it
  // fails at the closing bracket, while sampleLogs and usageNotes may be left off the end. A ninth
  // element is an error at the element itself. An array in place of a processor is reported one
  // column before its own bracket: the text up to the outer bracket ends at column 119, and the
  // inner one stands at 120.
  const Case cases[] = {
      // A processor: extra keys ignored, its configuration spliced after the description.
      {with_deps(R"({"processors":[)" + proc +
                 R"(,"createdAt":"x","pattern":"%{A}","type":"grok","sampleLogs":["l"]}]})"),
       "ok"},
      {with_deps(R"({"processors":[[1]]})"),
       "invalid type: sequence, expected struct ExportedProcessor at line 1 column 119"},
      {with_deps(R"({"processors":[)" + proc + "}]}"), "missing field `type` at line 1 column 200"},
      {with_deps(R"({"processors":[{"isBuiltIn":true,"type":"json"}]})"),
       "missing field `originalId` at line 1 column 151"},
      // Packs, object and array forms.
      {with_deps(R"({"patternPacks":[)" + kPack + "]}"), "ok"},
      {with_deps(R"({"patternPacks":[[")" + std::string(kId) + R"(",true,"W",null,"C",[]]]})"),
       "ok"},
      {with_deps(R"({"patternPacks":[[")" + std::string(kId) + R"(",true,"W",null,"C"]]})"),
       "invalid length 5, expected struct ExportedPatternPack with 8 elements at line 1 column "
       "179"},
      {with_deps(R"({"patternPacks":[[")" + std::string(kId) +
                 R"(",true,"W",null,"C",[],[],null,1]]})"),
       "trailing characters at line 1 column 191"},
      {with_deps(R"({"patternPacks":[{"originalId":")" + std::string(kId) +
                 R"(","name":"W","category":"C","patterns":[]}]})"),
       "missing field `isBuiltIn` at line 1 column 214"},
      {with_deps(R"({"patternPacks":[{"originalId":7}]})"),
       "invalid type: integer `7`, expected a UUID string at line 1 column 136"},
      {with_deps(R"({"patternPacks":[{"sampleLogs":null}]})"),
       "invalid type: null, expected a sequence at line 1 column 139"},
      {with_deps(R"({"patternPacks":[{"patterns":[],"patterns":[]}]})"),
       "duplicate field `patterns` at line 1 column 146"},
      {with_deps("[]"), "ok"},
  };
  for (const Case& c : cases) {
    std::string got = from_text<ExportFile>(c.input);
    // A bare "ok" asks only that the text is accepted. The form written back is compared in the
    // checks after the loop and in the other tests.
    if (c.expected == "ok") {
      EXPECT_EQ(got.substr(0, 3), "ok:") << c.input << "\n" << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
  // A pack without description, sample logs and usage notes, and one written
  // with nulls, read back to the same record.
  EXPECT_EQ(from_text<ExportedPatternPack>(kPack), "ok: " + kPackOut);
  // Written output must be a fixed point: reading it and writing it again changes nothing.
  EXPECT_EQ(from_text<ExportedPatternPack>(kPackOut), "ok: " + kPackOut);
  // Only the 21 characters of the prefix are compared, which leaves the wording of the reason
  // after it free.
  EXPECT_EQ(from_text<ExportedPatternPack>(R"({"originalId":"x"})").substr(0, 21),
            "UUID parsing failed: ");
}

TEST(ExportContentValues, ProcessorReadsOwnKeysThenConfiguration) {
  const std::string id = q(kId);
  // A Json object yields its keys in byte order, not in the order of the text. With both name and
  // description wrong, the error is therefore about description, the integer 2, although name
  // comes first in the input. Missing own keys are reported before the configuration is looked at:
  // without isBuiltIn the message names that key, and type is asked for only once the processor's
  // own keys are there. The unknown key foo is read past and not written back.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct ExportedProcessor"},
      {"{\"originalId\":" + id + "}", "missing field `isBuiltIn`"},
      {"{\"originalId\":" + id + ",\"isBuiltIn\":false,\"name\":\"P\"}", "missing field `type`"},
      {"{\"originalId\":" + id + ",\"isBuiltIn\":false,\"name\":1}",
       "invalid type: integer `1`, expected a string"},
      {"{\"originalId\":" + id + ",\"isBuiltIn\":false,\"name\":1,\"description\":2}",
       "invalid type: integer `2`, expected a string"},
      {"{\"originalId\":" + id + ",\"isBuiltIn\":false,\"name\":\"P\",\"type\":\"grok\"}",
       "missing field `pattern`"},
      {"{\"originalId\":" + id +
           ",\"isBuiltIn\":false,\"name\":\"P\",\"type\":\"json\",\"sampleLogs\":null}",
       "invalid type: null, expected a sequence"},
      {"{\"originalId\":7}", "invalid type: integer `7`, expected a UUID string"},
      {"{\"originalId\":" + id +
           ",\"isBuiltIn\":false,\"name\":\"P\",\"type\":\"regex\",\"pattern\":\"x\","
           "\"foo\":1,\"description\":null}",
       R"(ok: {"originalId":")" + std::string(kId) +
           R"(","isBuiltIn":false,"name":"P","description":null,"type":"regex","pattern":"x",)"
           R"("sampleLogs":[],"usageNotes":null})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(from_value<ExportedProcessor>(c.input), c.expected) << c.input;
}

TEST(ExportContentValues, PipelineStepsAndPacks) {
  // processorRef takes non-negative integers only, so 1.0 is refused although its value is whole.
  // 8589934592 is 2 to the 33rd and must survive unchanged, which a 32-bit field would not allow.
  // An object may omit the two input fields, but an array must hold all four elements, with null
  // for an absent one. One element too many gives a different message here than in the text
  // reader.
  const Case steps[] = {
      {R"({"processorRef":0})", "missing field `stopOnSuccess`"},
      {R"({"processorRef":0,"stopOnSuccess":null})", "invalid type: null, expected a boolean"},
      {R"({"processorRef":-1,"stopOnSuccess":true})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"processorRef":1.0,"stopOnSuccess":true})",
       "invalid type: floating point `1.0`, expected usize"},
      {R"({"processorRef":8589934592,"stopOnSuccess":true,"previewLimitBytes":5})",
       R"(ok: {"processorRef":8589934592,"stopOnSuccess":true,"inputFromField":null,)"
       R"("replaceInputField":null})"},
      {"[0,true,null,null]", R"(ok: {"processorRef":0,"stopOnSuccess":true,"inputFromField":null,)"
                             R"("replaceInputField":null})"},
      {"[0,true]", "invalid length 2, expected struct ExportedPipelineStep with 4 elements"},
      {"[0,true,null,null,1]", "invalid length 5, expected fewer elements in array"},
  };
  for (const Case& c : steps) {
    EXPECT_EQ(from_value<ExportedPipelineStep>(c.input), c.expected) << c.input;
  }
  // multilineRule is kept as whatever JSON value it holds: 5 passes through unchanged, and its
  // shape is not checked at this point. An error inside a step surfaces as the error of the whole
  // content, without saying which step it was.
  const Case contents[] = {
      {"3", "invalid type: integer `3`, expected struct ExportedPipelineContent"},
      {R"(["P"])", "invalid length 1, expected struct ExportedPipelineContent with 4 elements"},
      {R"({"name":"P","steps":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"P","steps":[{"processorRef":0,"stopOnSuccess":true},{"stopOnSuccess":true}]})",
       "missing field `processorRef`"},
      {R"({"name":"P","steps":[],"multilineRule":5})",
       R"(ok: {"name":"P","description":null,"steps":[],"multilineRule":5})"},
      {R"({"name":"P","steps":[],"multilineRule":null})",
       R"(ok: {"name":"P","description":null,"steps":[],"multilineRule":null})"},
  };
  for (const Case& c : contents) {
    EXPECT_EQ(from_value<ExportedPipelineContent>(c.input), c.expected) << c.input;
  }
  const std::string id = q(kId);
  // The same limit as in text: six elements are enough for a pack, five are not.
  const Case packs[] = {
      {"[" + id + R"(,true,"W",null,"C",[]])",
       R"(ok: {"originalId":")" + std::string(kId) +
           R"(","isBuiltIn":true,"name":"W","description":null,"category":"C","patterns":[],)"
           R"("sampleLogs":[],"usageNotes":null})"},
      {"[" + id + R"(,true,"W",null,"C"])",
       "invalid length 5, expected struct ExportedPatternPack with 8 elements"},
      {"{\"originalId\":" + id + R"(,"isBuiltIn":true,"name":"W","patterns":[]})",
       "missing field `category`"},
  };
  for (const Case& c : packs)
    EXPECT_EQ(from_value<ExportedPatternPack>(c.input), c.expected) << c.input;
}

// Dependencies keep declaration order (a processor's configuration keys after
// its description); the content, a JSON value, has every object's keys in
// byte order; every key is written, absent values as null.
TEST(ExportFileWriter, KeyOrderOfContentAndDependencies) {
  // This one processor goes into the file twice, as content and as a dependency, so a single
  // output shows both key orders side by side.
  LogProcessor p;
  p.id = Uuid::parse(kId).value();
  p.name = "G";
  // The initializers go by position: type, pattern, then the additional patterns as pairs of name
  // and pattern.
  p.config = {ProcessorConfig::Type::Grok, "%{X:x}", {{"X", "x+"}}};
  p.usage_notes = "n";
  ExportFile f;
  // The quarter second is written with three digits, as .250.
  f.exported_at = Timestamp::parse_rfc3339("2024-01-15T10:30:00.25Z").value();
  f.export_type = ExportType::Processor;
  // to_value turns the record into a Json value, and this is where the declaration order of its
  // keys is lost.
  f.content = to_value(ExportedProcessor::from_processor(p));
  f.examples = {{"line"}, std::nullopt};
  f.dependencies.processors.push_back(ExportedProcessor::from_processor(p));
  // Declaration order, with type, pattern and additional_patterns standing between description and
  // sampleLogs. In the content the same keys start with additional_patterns and end with
  // usageNotes.
  const std::string processor_text =
      std::string(R"({"originalId":")") + kId +
      R"(","isBuiltIn":false,"name":"G","description":null,"type":"grok","pattern":"%{X:x}",)"
      R"("additional_patterns":[{"name":"X","pattern":"x+"}],"sampleLogs":[],"usageNotes":"n"})";
  EXPECT_EQ(to_compact(f),
            std::string(R"({"version":1,"exportedAt":"2024-01-15T10:30:00.250Z",)") +
                R"("exportType":"processor","content":{"additional_patterns":[{"name":"X",)"
                R"("pattern":"x+"}],"description":null,"isBuiltIn":false,"name":"G",)"
                R"("originalId":")" +
                kId +
                R"(","pattern":"%{X:x}","sampleLogs":[],"type":"grok","usageNotes":"n"},)"
                R"("examples":{"sampleLogs":["line"],"usageNotes":null},)"
                R"("dependencies":{"processors":[)" +
                processor_text + R"(],"patternPacks":[]}})");

  // The last member of the step is a present false, which must be written as false and stay
  // distinct from the null of an absent value.
  ExportedPipelineContent content{
      "P", std::nullopt, {{0, true, std::nullopt, false}}, std::nullopt};
  // The rule is stored as a Json value, so its keys are sorted as well: includeBlankLines comes
  // first and timeoutMs last.
  content.multiline_rule = to_value(MultilineRule{"^x", MultilinePatternType::Regex, true, 250});
  EXPECT_EQ(
      write_json(to_value(content)),
      R"({"description":null,"multilineRule":{"includeBlankLines":true,"patternType":"regex",)"
      R"("startPattern":"^x","timeoutMs":250},"name":"P","steps":[{"inputFromField":null,)"
      R"("processorRef":0,"replaceInputField":false,"stopOnSuccess":true}]})");

  const std::string pretty = to_pretty(f);
  // Two spaces of indent and one after the colon. The 17 characters compared run from the opening
  // brace to the comma after the version.
  EXPECT_EQ(pretty.substr(0, 17), "{\n  \"version\": 1,");
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(pretty.back(), '}');
  EXPECT_NE(pretty.find("\n  \"content\": {\n    \"additional_patterns\": [\n      {\n"),
            std::string::npos)
      << pretty;
}

TEST(ImportRecordsWriter, TaggedActionsAndResults) {
  const Uuid id = Uuid::parse(kId).value();
  ImportPreview preview;
  preview.file_type = ExportType::Pipeline;
  preview.items = {{"pattern_pack", "Web", ImportAction::create()},
                   {"processor", "P", ImportAction::use_existing(id)},
                   {"pipeline", "L", ImportAction::rename("L (1)")}};
  // Built by hand, member by member, where the other three actions come from functions of
  // ImportAction.
  ImportAction skip;
  skip.kind = ImportAction::Kind::Skip;
  skip.reason = "why";
  preview.items.push_back({"pipeline", "S", skip});
  // The type tag decides which key follows it: existing_id, new_name or reason, and none for
  // create. Keys inside an action use underscores, while those around it are in camel case. The
  // new_name line needs the x delimiter because its text holds a parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(to_compact(preview),
            std::string(R"({"fileType":"pipeline","items":[)") +
                R"({"itemType":"pattern_pack","name":"Web","action":{"type":"create"}},)"
                R"({"itemType":"processor","name":"P","action":{"type":"use_existing",)"
                R"("existing_id":")" +
                kId +
                R"("}},)"
                R"({"itemType":"pipeline","name":"L","action":{"type":"create_with_rename",)"
                R"x("new_name":"L (1)"}},)x"
                R"({"itemType":"pipeline","name":"S","action":{"type":"skip","reason":"why"}}],)"
                R"("warnings":[]})");
  // A result nobody has filled in still writes all its keys, with zeros and empty arrays.
  ImportResult result;
  EXPECT_EQ(to_compact(result),
            R"({"createdCount":0,"skippedCount":0,"reusedCount":0,"itemIds":[],"sampleLogs":[],)"
            R"("messages":[]})");
  result.created_count = 2;
  result.item_ids = {id};
  result.messages = {"Created processor 'P'"};
  EXPECT_EQ(to_compact(result),
            std::string(R"({"createdCount":2,"skippedCount":0,"reusedCount":0,"itemIds":[")") +
                kId + R"("],"sampleLogs":[],"messages":["Created processor 'P'"]})");
}

}  // namespace
}  // namespace brindlex::records
