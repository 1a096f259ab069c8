// An entry's own time read from its fields, with the forms and field names
// the main window reads a row's time from.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lines/entry_time.h"
#include "records/json.h"

namespace brindlex::lines {
namespace {

TEST(EntryTime, TheLogFormsTheWindowReads) {
  struct Case {
    const char* text;
    bool time;
  };
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", true},
      {"2024-01-15 10:30:00", true},
      {"2024-01-15T10:30:00.123456+02:00", true},
      {"2024-01-15T10:30:00,5-0130", true},
      {"2024-01-15T10:30", true},
      {"2024-01-15", true},
      {"2024-01-15 10:30:00.123 UTC", true},
      {" 2024-01-15T10:30:00Z ", true},
      {"2024-02-30T10:30:00Z", false},
      {"2024-01-15T25:00:00Z", false},
      {"2024-01-15T24:00:00Z", true},
      {"2024-01-15T24:00:01Z", false},
      {"2024-01-15T10:30:00+25:00", false},
      {"2024-01-15T10:30:00+02:", false},
      {"2024-01-15T10:30:00 PST", false},
      {"15/Jan/2024:10:00:00 +0000", true},
      {"5/jan/2024:10:00:00", true},
      {"15/Jan/2024:10:00:00.25 -05:30", true},
      {"31/Feb/2024:10:00:00 +0000", false},
      {"15/Foo/2024:10:00:00 +0000", false},
      {"Dec 16 15:22:11", true},
      {"Dec  6 15:22:11.123", true},
      {"Dec 32 15:22:11", false},
      {"Dec 16 24:22:11", false},
      {"10:30:00.123", true},
      {"10:30:00", true},
      {"10:61:00", false},
      {"1700000000", true},
      {"1700000000123", true},
      {"1700000000.5", true},
      {"2024", false},
      {"20240115", false},
      {"170000000000", false},
      {"15/01/2024", false},
      {"soon", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reads_as_time(c.text), c.time) << c.text;
}

TEST(EntryTime, TheFirstTimeFieldThatHoldsATime) {
  struct Case {
    const char* fields;
    std::optional<std::string> time;
  };
  const Case cases[] = {
      {R"({"timestamp":"2024-01-15T10:30:00Z","time":"2023-01-01T00:00:00Z"})",
       "2024-01-15T10:30:00Z"},
      // pino: epoch milliseconds; seconds below 10^11, a fraction kept.
      {R"({"level":30,"time":1700000000000})", "2023-11-14T22:13:20+00:00"},
      {R"({"time":1700000000.5})", "2023-11-14T22:13:20.500+00:00"},
      {R"({"timestamp":5,"time":"T2"})", "1970-01-01T00:00:05+00:00"},
      // The names the built-in patterns give a line's time.
      {R"({"_timestamp":"Dec 16 15:22:11","content":"x"})", "Dec 16 15:22:11"},
      {R"({"_timestamp":"2024-01-15T10:30:00.123456+01:00"})", "2024-01-15T10:30:00.123456+01:00"},
      {R"({"timestamp8601":"2025-01-15 10:30:00","message":"status installed"})",
       "2025-01-15 10:30:00"},
      {R"({"syslog_timestamp":"Jan  5 01:02:03"})", "Jan  5 01:02:03"},
      {R"({"ts":"15/Jan/2024:10:00:00 +0000"})", "15/Jan/2024:10:00:00 +0000"},
      // A time field that holds no time gives way to the next.
      {R"({"timestamp":"soon","ts":"2024-01-15T10:30:00Z"})", "2024-01-15T10:30:00Z"},
      {R"({"time":null,"_timestamp":"10:30:00"})", "10:30:00"},
      // None holds one of the forms: a text under "timestamp" or "time" as
      // written, else nothing.
      {R"({"timestamp":"2012/04/09 11:53:29"})", "2012/04/09 11:53:29"},
      {R"({"time":"T2"})", "T2"},
      {R"({"timestamp":9e300})", std::nullopt},
      {R"({"when":"2024-01-15T10:30:00Z"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto fields = records::parse_json(c.fields);
    ASSERT_TRUE(fields.ok()) << c.fields;
    EXPECT_EQ(fields_time(*fields), c.time) << c.fields;
  }
}

}  // namespace
}  // namespace brindlex::lines
