// An entry's own time read from its fields, with the forms and field names
// the main window reads a row's time from, given as RFC 3339.

#include "lines/entry_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "records/json.h"

namespace brindlex::lines {
namespace {

// The process's zone set for one test, and put back after it.
class Zone {
 public:
  explicit Zone(const std::string& zone) {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~Zone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> old_;
};

records::Json fixture() {
  std::ifstream in(BRINDLEX_FIXTURES_DIR "/line_times.json", std::ios::binary);
  auto table = records::parse_json(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error());
  return table.ok() ? *table : records::Json::object();
}

// The table the window's tests read too: each text or number and the time
// it is read as, at a fixed now in a zone with summer time.
TEST(EntryTime, TheTimesOfTheSharedTable) {
  const records::Json table = fixture();
  ASSERT_TRUE(table.contains("times"));
  const Zone zone(table["zone"].get<std::string>());
  const auto now = records::Timestamp::parse_rfc3339(table["now"].get<std::string>());
  ASSERT_TRUE(now.ok());
  for (const auto& row : table["times"]) {
    const records::Json& value = row["value"];
    SCOPED_TRACE(value.dump() + " (" + row["from"].get<std::string>() + ")");
    const std::optional<LineTime> t =
        value.is_string() ? read_time(value.get<std::string>(), *now) : epoch_time(value);
    if (row["time"].is_null()) {
      EXPECT_FALSE(t.has_value()) << t->rfc3339();
    } else {
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->rfc3339(), row["time"].get<std::string>());
    }
    // A time field holding it gives agents the same.
    EXPECT_EQ(fields_time(records::Json{{"timestamp", value}}, *now),
              row["time"].is_null() ? std::nullopt
                                    : std::optional<std::string>(row["time"].get<std::string>()));
  }
}

TEST(EntryTime, TextsAroundTheForms) {
  const Zone zone("UTC");
  const records::Timestamp now{1'800'000'000, 0};
  struct Case {
    const char* text;
    std::optional<std::string> time;
  } cases[] = {
      {" 2024-01-15T10:30:00Z ", "2024-01-15T10:30:00+00:00"},
      {"2024-01-15T10:30", "2024-01-15T10:30:00+00:00"},
      {"2024-01-15T10:30:00+02", "2024-01-15T10:30:00+02:00"},
      {"2024-01-15T10:30:00 GMT", "2024-01-15T10:30:00+00:00"},
      {"5/jan/2024:10:00:00", "2024-01-05T10:00:00+00:00"},
      {"15/Jan/2024:10:00:00.25 -05:30", "2024-01-15T10:00:00.250-05:30"},
      {"Dec  6 15:22:11.123", "2026-12-06T15:22:11.123+00:00"},
      {"2026/12/18T01:12:39", "2026-12-18T01:12:39+00:00"},
      {"2024-01-15T24:00:01Z", std::nullopt},
      {"2024-01-15T10:30:00+25:00", std::nullopt},
      {"2024-01-15T10:30:00+02:", std::nullopt},
      {"2024-01-15T10:30:00 PST", std::nullopt},
      {"15/Foo/2024:10:00:00 +0000", std::nullopt},
      {"Dec 32 15:22:11", std::nullopt},
      {"2026/12/18", std::nullopt},
      {"15/01/2024", std::nullopt},
      {"0999999999", "2001-09-09T01:46:39+00:00"},
      {"1700000000.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = read_time(c.text, now);
    EXPECT_EQ(t ? std::optional(t->rfc3339()) : std::nullopt, c.time) << c.text;
  }
}

TEST(EntryTime, TheFirstTimeFieldThatHoldsATime) {
  const Zone zone("UTC");
  const records::Timestamp now{1'800'000'000, 0};
  struct Case {
    const char* fields;
    std::optional<std::string> time;
  };
  const Case cases[] = {
      {R"({"timestamp":"2024-01-15T10:30:00Z","time":"2023-01-01T00:00:00Z"})",
       "2024-01-15T10:30:00+00:00"},
      // A field that holds no time gives way to one that does: a duration,
      // a count, a word.
      {R"({"timestamp":7,"time":"2024-05-01T10:00:01Z"})", "2024-05-01T10:00:01+00:00"},
      {R"({"msg":"GET /x 200","time":12})", std::nullopt},
      {R"({"timestamp":"soon","ts":"2024-01-15T10:30:00Z"})", "2024-01-15T10:30:00+00:00"},
      {R"({"time":null,"_timestamp":"10:30:00"})", "2027-01-15T10:30:00+00:00"},
      // The names the built-in patterns give a line's time.
      {R"({"_timestamp":"Dec 16 15:22:11","content":"x"})", "2026-12-16T15:22:11+00:00"},
      {R"({"timestamp8601":"2025-01-15 10:30:00","message":"status installed"})",
       "2025-01-15T10:30:00+00:00"},
      {R"({"syslog_timestamp":"Jan  5 01:02:03"})", "2027-01-05T01:02:03+00:00"},
      {R"({"ts":"15/Jan/2024:10:00:00 +0000"})", "2024-01-15T10:00:00+00:00"},
      // A date and a time in two fields.
      {R"({"date":"2026-03-04","time":"09:00:04","logger":"webview"})",
       "2026-03-04T09:00:04+00:00"},
      // No field holds a time: none (the arrival time is given instead).
      {R"({"time":"T2"})", std::nullopt},
      {R"({"timestamp":9e300})", std::nullopt},
      {R"({"when":"2024-01-15T10:30:00Z"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto fields = records::parse_json(c.fields);
    ASSERT_TRUE(fields.ok()) << c.fields;
    EXPECT_EQ(fields_time(*fields, now), c.time) << c.fields;
  }
}

}  // namespace
}  // namespace brindlex::lines
