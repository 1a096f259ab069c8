// Format-schema records as read from an answer and written back, the reply
// reader with its fence cutting, repair and caret, and the prompt builders.

#include <gtest/gtest.h>

#include "llm/prompts.h"
#include "llm/records.h"
#include "records/record.h"

namespace brindlex::llm {
namespace {

// One key with its object and no outer braces, so schema_with can splice it in as the last member.
// ReadsAndWritesBack spells the same text out again as `grok` for its expected outputs, so the two
// must change together.
constexpr const char* kParser =
    R"("parser_type":{"type":"grok","pattern":"%{GREEDYDATA:message}"})";

// Wraps `middle` as the content of the `fields` array. It is inserted unescaped, so it has to be
// JSON array content already: an object, an array, or several elements separated by commas.
std::string schema_with(const std::string& middle) {
  return std::string(R"({"name":"n","description":"d","fields":[)") + middle + "]," + kParser + "}";
}

// Reads a text as a FormatSchema: the compact form written back, or the error.
std::string round_trip(const std::string& text) {
  // Goes straight to records::read_text instead of parse_format_schema, so the text must be plain
  // JSON here: a word after the closing brace is refused as trailing characters. The "error: "
  // prefix lets one string carry either outcome, and the refusal test builds its expectation with
  // the same prefix.
  auto r = records::read_text<FormatSchema>(text);
  return r.ok() ? records::to_compact(*r) : "error: " + r.error();
}

// The expected text is compared whole, so it fixes the key order, the spacing and which defaults
// are spelled out. A missing multiline or wrapper disappears from the output, while an absent
// boundary or content_field inside a present object is written as null.
TEST(FormatSchemaRecord, ReadsAndWritesBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string grok = R"("parser_type":{"type":"grok","pattern":"%{GREEDYDATA:message}"})";
  // Different inputs may share one written form: the boundary {"indent":null} comes back as the
  // plain string "indent", and positional arrays come back as objects with named keys. In array
  // form an optional slot such as multiline is filled with null to keep the later elements in
  // place.
  const Case cases[] = {
      // Absent and null multiline/wrapper are left out; extra keys are skipped.
      {R"({"name":"n","description":"d","fields":[],"confidence":0.9,"multiline":null,)" + grok +
           R"(,"wrapper":null})",
       R"({"name":"n","description":"d","fields":[],)" + grok + "}"},
      // A field with the required keys only gets aliases [] and required false.
      {schema_with(R"({"name":"ts","extract_pattern":"x","data_type":"timestamp","notes":[1]})"),
       R"({"name":"n","description":"d","fields":[{"name":"ts","aliases":[],"extract_pattern":"x","data_type":"timestamp","required":false}],)" +
           grok + "}"},
      // multiline with only enabled writes boundary null; custom boundary round-trips.
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true},)" + grok + "}",
       R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":null},)" +
           grok + "}"},
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":{"custom":{"pattern":"^\\["}}},)" +
           grok + "}",
       R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":{"custom":{"pattern":"^\\["}}},)" +
           grok + "}"},
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":false,"boundary":{"indent":null}},)" +
           grok + "}",
       R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":false,"boundary":"indent"},)" +
           grok + "}"},
      // A wrapper with its type only.
      {R"({"name":"n","description":"d","fields":[],)" + grok +
           R"(,"wrapper":{"wrapper_type":"none"}})",
       R"({"name":"n","description":"d","fields":[],)" + grok +
           R"(,"wrapper":{"wrapper_type":"none","content_field":null,"envelope_fields":[]}})"},
      // The parser tag may follow its body; json drops a pattern.
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"pattern":"p","type":"regex"}})",
       R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"regex","pattern":"p"}})"},
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"json","pattern":"p"}})",
       R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"json"}})"},
      // Array forms: a field of four elements; a schema of six with nulls.
      {schema_with(R"(["a",[],"x","number"])"),
       R"({"name":"n","description":"d","fields":[{"name":"a","aliases":[],"extract_pattern":"x","data_type":"number","required":false}],)" +
           grok + "}"},
      {R"(["n","d",[],null,{"type":"logfmt"},null])",
       R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"logfmt"}})"},
      {R"({"name":"n","description":"d","fields":[],)" + grok +
           R"(,"wrapper":["k8s-cri","content",null]})",
       R"({"name":"n","description":"d","fields":[],)" + grok +
           R"(,"wrapper":{"wrapper_type":"k8s-cri","content_field":"content","envelope_fields":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip(c.in), c.out);
  }
}

// Only the beginning of each message is compared, so whatever the reader appends after it is left
// unchecked. When several keys are absent, the expected message names the earliest in the record's
// order: {"name":"n","fields":[]} lacks both description and parser_type, and description is
// reported.
TEST(FormatSchemaRecord, RefusesWithTheReadersMessages) {
  const std::string grok = R"("parser_type":{"type":"grok","pattern":"p"})";
  struct Case {
    std::string in;
    std::string starts;
  };
  // For arrays, the length in the message is the index of the first absent slot that has no
  // default, not the number of elements given. ["a"] as a field fills slot 0, slot 1 (aliases)
  // falls back to [], and slot 2 (extract_pattern) has no default, hence "invalid length 2".
  // Likewise a schema of five elements stops at slot 5, although wrapper may be left out of the
  // object form.
  const Case cases[] = {
      {R"({"name":"n","fields":[]})", "missing field `description`"},
      {R"({"fields":[],"description":"d"})", "missing field `name`"},
      {R"({"name":"n","description":"d","fields":[]})", "missing field `parser_type`"},
      {R"({"name":"n","name":"n","description":"d","fields":[],)" + grok + "}",
       "duplicate field `name`"},
      {schema_with(R"({"name":"a","extract_pattern":"x"})"), "missing field `data_type`"},
      {schema_with(R"({"name":"a","extract_pattern":"x","data_type":"number","required":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {schema_with(R"({"name":"a","aliases":null,"extract_pattern":"x","data_type":"number"})"),
       "invalid type: null, expected a sequence"},
      {schema_with(R"({"name":"a","extract_pattern":"x","data_type":"Number"})"),
       "unknown variant `Number`, expected one of `timestamp`, `string`, `number`, `boolean`, "
       "`json`"},
      {schema_with(R"(["a"])"), "invalid length 2, expected struct FieldSchema with 5 elements"},
      {R"(["n","d",[],null,{"type":"json"}])",
       "invalid length 5, expected struct FormatSchema with 6 elements"},
      {R"({"name":"n","description":"d","fields":[],)" + grok + R"(,"wrapper":["t"]})",
       "invalid length 2, expected struct WrapperDetection with 4 elements"},
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"grok"}})",
       "missing field `pattern`"},
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"Grok","pattern":"p"}})",
       "unknown variant `Grok`, expected one of `json`, `logfmt`, `regex`, `grok`"},
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"regex","pattern":"a","pattern":"b"}})",
       "duplicate field `pattern`"},
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":"custom"},)" +
           grok + "}",
       "invalid type: unit variant, expected struct variant"},
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":{"custom":{}}},)" +
           grok + "}",
       "missing field `pattern`"},
      {R"({"name":"n","description":"d","fields":[],"multiline":{"enabled":true,"boundary":{"custom":[]}},)" +
           grok + "}",
       "invalid length 0, expected struct variant BoundaryType::Custom with 1 element"},
      {R"("text")", "invalid type: string \"text\", expected struct FormatSchema"},
      {R"({"name":"n","description":"d","fields":[],)" + grok + "} tail", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string got = round_trip(c.in);
    // The full message is printed on a mismatch. An input that is wrongly accepted fails here too,
    // since its compact form starts with a brace and not with "error: ".
    EXPECT_TRUE(got.starts_with("error: " + c.starts)) << got;
  }
}

TEST(ReplyReader, CutsFencesRepairsAndReports) {
  // The pattern holds a comma directly before a closing bracket. A repair that ignored string
  // limits would turn [^,]+ into [^]+, so even the plain and fenced cases show whether strings are
  // left alone.
  const std::string good =
      R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"regex","pattern":"[^,]+"}})";
  struct Case {
    std::string answer;
    std::string want;  // the pattern read, or the error display
  };
  // In the last case two objects are opened and one is closed, so a single brace completes it;
  // counting the [ and { inside the pattern would add closers that break the text. The case before
  // it is complete already and puts an escaped quote ahead of the brackets, which must not be
  // taken for the end of the string.
  const Case cases[] = {
      {good, "[^,]+"},
      {"Here it is:\n```json\n" + good + "\n```\nEnjoy.", "[^,]+"},
      {"```\n" + good + "\n```", "[^,]+"},
      // Trailing commas, also before a line break; inside strings they stay.
      {R"({"name":"n","description":"a, }","fields":[],"parser_type":{"type":"regex","pattern":"[^,]"},})",
       "[^,]"},
      {"{\"name\":\"n\",\"description\":\"d\",\"fields\":[],\"parser_type\":{\"type\":\"json\"},"
       "\n}",
       ""},
      // Cut off after the parser object: one brace is appended. Brackets in
      // the pattern are not counted.
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"regex","pattern":"\"[{"}})",
       "\"[{"},
      {R"({"name":"n","description":"d","fields":[],"parser_type":{"type":"regex","pattern":"[{"})",
       "[{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto r = parse_format_schema(c.answer);
    // Only the pattern is compared, so a json parser, which keeps none, is expected as the empty
    // string. A failed parse puts its display text into the comparison, which then shows the
    // reason.
    EXPECT_EQ(r.ok() ? r->parser_type.pattern : r.error().display(), c.want);
  }
}

TEST(ReplyReader, CaretStandsUnderTheFailingCharacter) {
  const std::string prefix =
      "Parse error: LLM returned malformed JSON (try again or use a different model)";
  struct Case {
    std::string answer;
    std::string context;
  };
  const std::string long_line(150, 'a');
  const Case cases[] = {
      // Prose: the error is at column 1, the caret under its first character.
      {"I cannot help with that.", "\n  Line 1: I cannot help with that.\n          ^"},
      // A language word other than json stays in the candidate.
      {"```JSON\n{}\n```", "\n  Line 1: JSON\n          ^"},
      // Characters, not bytes, move the caret: "é" is two bytes.
      {"{\"é\": x}", "\n  Line 1: {\"é\": x}\n                ^"},
      // A long line is cut to 100 characters and "...".
      {long_line, "\n  Line 1: " + std::string(100, 'a') + "...\n          ^"},
      {"{\n  \"name\": \"n\",\n  oops\n}", "\n  Line 3:   oops\n            ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto r = parse_format_schema(c.answer);
    // ASSERT rather than EXPECT, because error() on the next line is meant for a failed result. It
    // leaves the test at once, so the cases after a wrongly accepted answer do not run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), prefix + c.context);
  }
}

// Without a hint the whole "Format hint:" line is gone and just the blank line before RAW LOG
// INPUT remains; with one, the hint follows the opening sentence directly. The pattern kind
// changes both that sentence and the guidelines section.
TEST(Prompts, DetectionTemplatesAndTheHint) {
  const std::string grok = build_detection_prompt("l1\nl2", std::nullopt, PatternKind::Grok);
  EXPECT_TRUE(
      grok.starts_with("Analyze these log samples and generate a Grok pattern to parse "
                       "them.\n\nRAW LOG INPUT:\nl1\nl2\n"));
  const std::string regex = build_detection_prompt("x", std::string("syslog"), PatternKind::Regex);
  EXPECT_TRUE(regex.starts_with(
      "Analyze these log samples and generate a Regex pattern with named capture groups to parse "
      "them.\nFormat hint: syslog\n\nRAW LOG INPUT:\nx\n"));
  for (const std::string& p : {grok, regex}) {
    EXPECT_NE(p.find("Return ONLY valid JSON (no markdown, no comments, no explanation) with this "
                     "exact structure:"),
              std::string::npos);
    EXPECT_EQ(p.find("{samples_text}"), std::string::npos);
    EXPECT_EQ(p.find("{hint_text}"), std::string::npos);
  }
  EXPECT_NE(grok.find("GROK PATTERN GUIDELINES:"), std::string::npos);
  EXPECT_NE(regex.find("REGEX PATTERN GUIDELINES:"), std::string::npos);
  // Samples are placed as they are, placeholders in them included.
  const std::string tricky =
      build_detection_prompt("a {hint_text} b", std::nullopt, PatternKind::Grok);
  // No hint is given here, so filling {hint_text} after the samples were inserted would erase it
  // from the sample and leave "a  b".
  EXPECT_NE(tricky.find("RAW LOG INPUT:\na {hint_text} b\n"), std::string::npos);
}

// The pattern contains {error} and the error contains {failed}, both names of sections. Replacing
// placeholders one after another over the growing text would expand them inside the inserted
// values; the expected prompt keeps both literally.
TEST(Prompts, RefinementFillsEachSectionOnce) {
  RefineRequest req;
  req.failed = {"bad 1", "bad 2"};
  req.pattern = "%{WORD:w} {error}";
  req.error = "no match {failed}";
  req.kind = PatternKind::Regex;
  const std::string p = build_refine_prompt(req);
  EXPECT_TRUE(
      p.starts_with("The following regex pattern matches SOME log lines but FAILS on others. "
                    "Please fix it.\n\nCURRENT PATTERN:\n%{WORD:w} {error}\n\nERROR MESSAGE:\n"
                    "no match {failed}\n\nLINES THAT MATCH SUCCESSFULLY (the new pattern MUST "
                    "still match these):\n(none)\n\nLINES THAT FAIL TO MATCH (the new pattern "
                    "MUST be fixed to match these too):\nbad 1\nbad 2\n\nIMPORTANT:\n"))
      << p;
  // The kind appears twice, in the opening sentence and as the type in the answer template, so the
  // reply is asked for with the same parser type as the pattern being refined.
  EXPECT_NE(p.find(R"("parser_type": {"type": "regex", "pattern": "THE CORRECTED PATTERN"})"),
            std::string::npos);
  // Swaps which list is empty, as the two are treated differently: no successful lines are shown
  // as "(none)", whereas no failed lines leave the section blank. Lines are joined by line breaks
  // with none after the last, so an empty list leaves the heading's own break and the two before
  // IMPORTANT, three in a row.
  req.successful = {"ok"};
  req.failed.clear();
  const std::string q = build_refine_prompt(req);
  EXPECT_NE(q.find("these):\nok\n\n"), std::string::npos);
  EXPECT_NE(q.find("too):\n\n\nIMPORTANT:"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::llm
