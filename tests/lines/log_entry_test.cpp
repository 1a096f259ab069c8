/*
 * Checks how a line of text becomes a log entry, and how entries are written as compact JSON and
 * read back. The stored forms are compared as whole to_compact() texts, so key order, escaping and
 * left-out members count as part of the result. The last test covers the time stamp format on its
 * own.
 */
#include "lines/log_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace brindlex::lines {
namespace {

// A depth of 2 gives "[[]]". The text is valid JSON at both depths tested, so 127 against 128
// shows the nesting limit and nothing else.
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A line that is JSON as a whole keeps its raw text beside the parsed value; otherwise it is
// Plain. White space at the end is trimmed, a no-break space included, while leading space stays
// in the raw text.
TEST(FromLine, JsonOrPlain) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;  // compact stored form
  } cases[] = {
      {"empty", "", R"({"Plain":""})"},
      {"white space only", " \t\u00a0", R"({"Plain":""})"},
      {"trailing space trimmed, leading kept", "  {\"ts\":1}  \n",
       R"({"Json":{"raw":"  {\"ts\":1}","value":{"ts":1}}})"},
      {"number", "42", R"({"Json":{"raw":"42","value":42}})"},
      {"array", "[1,true,null]", R"({"Json":{"raw":"[1,true,null]","value":[1,true,null]}})"},
      {"trailing text", "{\"ts\":1} tail", R"({"Plain":"{\"ts\":1} tail"})"},
      {"form feed before", "\f{\"ts\":1}", "{\"Plain\":\"\\f{\\\"ts\\\":1}\"}"},
      {"no-break space before", "\u00a0{\"ts\":1}", "{\"Plain\":\"\u00a0{\\\"ts\\\":1}\"}"},
      {"127 levels", nested_arrays(127),
       R"({"Json":{"raw":")" + nested_arrays(127) + R"(","value":)" + nested_arrays(127) + "}}"},
      {"128 levels", nested_arrays(128), R"({"Plain":")" + nested_arrays(128) + "\"}"},
      {"timestamp kept", R"({"@timestamp":"x","b":1})",
       R"({"Json":{"raw":"{\"@timestamp\":\"x\",\"b\":1}","value":{"@timestamp":"x","b":1}}})"},
      {"date and time joined", R"({"date":" 2024-01-02 ","time":"10:00:00.5"})",
       R"({"Json":{"raw":"{\"date\":\" 2024-01-02 \",\"time\":\"10:00:00.5\"}","value":{"date":" 2024-01-02 ","time":"10:00:00.5","timestamp":"2024-01-02T10:00:00.5"}}})"},
      {"numeric time, no date", R"({"time":5})",
       R"({"Json":{"raw":"{\"time\":5}","value":{"time":5}}})"},
      {"string holding an object", R"("{\"ts\":2}")",
       R"({"Json":{"raw":"\"{\\\"ts\\\":2}\"","value":{"ts":2}}})"},
      {"string holding text", R"("hello")", R"({"Json":{"raw":"\"hello\"","value":"hello"}})"},
      // Lines told from JSON by their first and last bytes alone, and JSON
      // that only its whole text shows.
      {"bracketed time", "[2026-01-01 10:00:00] INFO up", R"({"Plain":"[2026-01-01 10:00:00] INFO up"})"},
      {"leading date", "2026-01-01 10:00:00 up", R"({"Plain":"2026-01-01 10:00:00 up"})"},
      {"word that begins a literal", "true story", R"({"Plain":"true story"})"},
      {"a lone quote", "\"", R"({"Plain":"\""})"},
      {"a lone minus", "-", R"({"Plain":"-"})"},
      {"literal after JSON white space", "\t true", R"({"Json":{"raw":"\t true","value":true}})"},
      {"negative number with exponent", "-7e2", R"({"Json":{"raw":"-7e2","value":-700.0}})"},
      {"empty string", R"("")", R"({"Json":{"raw":"\"\"","value":""}})"},
      {"string in a string is parsed once", R"("\"{\\\"ts\\\":3}\"")",
       R"({"Json":{"raw":"\"\\\"{\\\\\\\"ts\\\\\\\":3}\\\"\"","value":"{\"ts\":3}"}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LogEntry::from_line(c.line).to_compact(), c.expected) << c.name;
}

// The date has no time beside it, and "Timestamp" with a capital does not count as "timestamp", so
// a stamp is added. Its value differs from run to run, which leaves only its shape to check.
TEST(FromLine, CurrentTimeWhenThereIsNoTime) {
  const LogEntry e = LogEntry::from_line(R"({"date":"2024-01-02","Timestamp":1})");
  const std::string stamp = e.as<JsonEntry>()->value.at("timestamp").get<std::string>();
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  // A date such as 2024-01-02 fills indexes 0 to 9, so the separator stands at 10.
  EXPECT_EQ(stamp[10], 'T');
}

TEST(LogEntryForm, VariantsAndOptionalMembers) {
  EXPECT_EQ(LogEntry::raw("r").to_compact(), R"({"Raw":"r"})");
  EXPECT_EQ(LogEntry::structured("r", "grok", Json{{"a", 1}}).to_compact(),
            R"({"Structured":{"fields":{"a":1},"format":"grok","raw":"r"}})");
  // The float nearest to 0.9 widens to the double 0.8999999761581421, which is what gets printed.
  EXPECT_EQ(
      LogEntry::structured("r", "f", Json::object(), 0.9f).to_compact(),
      R"({"Structured":{"confidence":0.8999999761581421,"fields":{},"format":"f","raw":"r"}})");
  // JSON has no NaN, so the value becomes null but the key stays; a confidence that was not given
  // drops the key.
  EXPECT_EQ(LogEntry::structured("r", "f", Json::object(), std::nanf("")).to_compact(),
            R"({"Structured":{"confidence":null,"fields":{},"format":"f","raw":"r"}})");
  EXPECT_EQ(LogEntry::multiline({"a", "b"}).to_compact(), R"({"Multiline":{"lines":["a","b"]}})");
  EXPECT_EQ(LogEntry::multiline({"a"}, "java").to_compact(),
            R"({"Multiline":{"format":"java","lines":["a"]}})");

  for (const LogEntry& e : {LogEntry::raw("r"), LogEntry::plain("p"), LogEntry::json("1", 1),
                            LogEntry::structured("r", "f", Json{{"k", "v"}}, 0.5f),
                            LogEntry::multiline({"a", "b"}, "x")})
    EXPECT_EQ(LogEntry::from_value(e.to_value()).value(), e) << e.to_compact();
  // Two forms in one object are refused, and so is an unknown key.
  EXPECT_FALSE(LogEntry::from_value(Json{{"Raw", "a"}, {"Plain", "b"}}).ok());
  EXPECT_FALSE(LogEntry::from_value(Json{{"Other", "a"}}).ok());
}

// A Json entry shows its raw text, not its value. A multiline entry shows its first line, or
// nothing when it has none.
TEST(LogEntryForm, LineTexts) {
  EXPECT_EQ(LogEntry::json("raw", 1).line_text(), "raw");
  EXPECT_EQ(LogEntry::multiline({}).line_text(), "");
  EXPECT_EQ(LogEntry::multiline({"a", "b"}).line_text(), "a");
  EXPECT_EQ(LogEntry::multiline({"a", "b"}).full_text(), "a\nb");
}

// The second argument is in nanoseconds. The fraction is absent for 0, has three digits for
// 120000000 and nine for 1.
TEST(Rfc3339, PlusZeroOffsetAndShortestFraction) {
  EXPECT_EQ(utc_rfc3339(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(utc_rfc3339(0, 120'000'000), "1970-01-01T00:00:00.120+00:00");
  EXPECT_EQ(utc_rfc3339(0, 1), "1970-01-01T00:00:00.000000001+00:00");
}

}  // namespace
}  // namespace brindlex::lines
