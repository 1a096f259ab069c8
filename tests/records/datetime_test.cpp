#include "records/datetime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::records {
namespace {

TEST(Timestamp, ParsesAndWritesUtc) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
      {"2024-01-15t10:30:00z", "2024-01-15T10:30:00Z"},
      {"2024-01-15 10:30:00Z", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00UTC", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00uTc", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00+00:00", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00-00:00", "2024-01-15T10:30:00Z"},
      // Offsets are taken off, across day, month and year boundaries.
      {"2024-01-15T10:30:00+02:00", "2024-01-15T08:30:00Z"},
      {"2024-01-15T10:30:00+0200", "2024-01-15T08:30:00Z"},
      {"2024-01-15T10:30:00-05:30", "2024-01-15T16:00:00Z"},
      {"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"2024-01-15T10:30:00+23:59", "2024-01-14T10:31:00Z"},
      // Fractions: the fewest of 3, 6 or 9 digits that hold the value.
      {"2024-01-15T10:30:00.5Z", "2024-01-15T10:30:00.500Z"},
      {"2024-01-15T10:30:00.12Z", "2024-01-15T10:30:00.120Z"},
      {"2024-01-15T10:30:00.000Z", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00.1234Z", "2024-01-15T10:30:00.123400Z"},
      {"2024-01-15T10:30:00.000001Z", "2024-01-15T10:30:00.000001Z"},
      {"2024-01-15T10:30:00.1234567Z", "2024-01-15T10:30:00.123456700Z"},
      {"2024-01-15T10:30:00.000000001Z", "2024-01-15T10:30:00.000000001Z"},
      // Digits past the ninth are read and dropped, not rounded.
      {"2024-01-15T10:30:00.9999999999999Z", "2024-01-15T10:30:00.999999999Z"},
      {"2024-01-15T10:30:00.25+01:00", "2024-01-15T09:30:00.250Z"},
      // Leap days and the ends of the year range.
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      // A leap second counts as the first second of the next minute.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
    EXPECT_EQ(t->to_rfc3339(), c.written) << c.text;
  }
}

TEST(Timestamp, KnownInstants) {
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"2024-01-15T10:30:00Z", 1'705'314'600, 0},
      {"2038-01-19T03:14:08Z", 2'147'483'648, 0},
      {"1900-03-01T00:00:00Z", -2'203'891'200, 0},
      {"0000-01-01T00:00:00Z", -62'167'219'200, 0},
      {"9999-12-31T23:59:59Z", 253'402'300'799, 0},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

// Fields are read left to right and the first problem is reported; a bad
// field value is reported where it stands, trailing text before an
// impossible date.
TEST(Timestamp, FailureReasons) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string invalid = "input contains invalid characters";
  const std::string short_ = "premature end of input";
  const std::string trailing = "trailing input";
  const std::string range = "input is out of range";
  const std::string impossible = "no possible date and time matching input";
  const std::vector<Case> cases = {
      {"", short_},
      {"2024", short_},
      {"2024-01-15", short_},
      {"2024-01-15T", short_},
      {"2024-01-15T10:30", short_},
      {"2024-01-15T10:30:00", short_},
      {"2024-01-15T10:30:00.", short_},
      {"2024-01-15T10:30:00+02", short_},
      // An offset must not carry the instant outside four-digit years: it
      // could be written but never read back.
      {"0000-01-01T00:00:00+01:00", range},
      {"9999-12-31T23:30:00-01:00", range},
      {"2024-01-15T10:30:00+02:", short_},
      {"2024-01-15T10:30:00+020", short_},
      {"2024-01-15T10:30:00UT", short_},
      {"2024/01/15T10:30:00Z", invalid},
      {"24-01-15T10:30:00Z", invalid},
      {"2024-1-15T10:30:00Z", invalid},
      {"2024-01-15X10:30:00Z", invalid},
      {"2024-01-15  10:30:00Z", invalid},
      {" 2024-01-15T10:30:00Z", invalid},
      {"2024-01-15T10:30Z", invalid},
      {"2024-01-15T10:30:00 Z", invalid},
      {"2024-01-15T10:30:00,5Z", invalid},
      {"2024-01-15T10:30:00.Z", invalid},
      {"2024-01-15T10:30:00+2:00", invalid},
      {"2024-01-15T10:30:00GMT", invalid},
      {"2024-01-15T10:30:00UTX", invalid},
      {"2024-01-15T10:30:00Zx", trailing},
      {"2024-01-15T10:30:00+02:00 ", trailing},
      {"2024-01-15T10:30:00UTC+01:00", trailing},
      {"2024-00-15T10:30:00Z", range},
      {"2024-13-15T10:30:00Z", range},
      {"2024-13", range},
      {"2024-01-00T10:30:00Z", range},
      {"2024-01-32T10:30:00Z", range},
      {"2024-01-15T24:00:00Z", range},
      {"2024-01-15T23:60:00Z", range},
      {"2024-01-15T23:59:61Z", range},
      {"2024-01-15T10:30:00+24:00", range},
      {"2024-01-15T10:30:00+01:60", range},
      {"2023-02-29T00:00:00Z", impossible},
      {"1900-02-29T00:00:00Z", impossible},
      {"2024-04-31T00:00:00Z", impossible},
      {"2023-02-30T00:00:00Zjunk", trailing},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_FALSE(t.ok()) << c.text << " parsed as " << t->to_rfc3339();
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

// Every instant written reads back as itself, over the whole four-digit
// year range (a step that is prime in seconds visits every time of day and
// day of month over the run).
TEST(Timestamp, WriteReadRoundTrip) {
  const std::int64_t first = -62'167'219'200;  // 0000-01-01
  const std::int64_t last = 253'402'300'799;   // 9999-12-31T23:59:59
  const std::int64_t step = 3'155'760'017;     // about 100 years and a bit
  int checked = 0;
  for (std::int64_t s = first; s <= last; s += step / 97) {
    Timestamp t{s,
                static_cast<std::uint32_t>((s % 1000 + 1000) % 1000 * 1'000'003 % 1'000'000'000)};
    const std::string text = t.to_rfc3339();
    auto back = Timestamp::parse_rfc3339(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    ASSERT_EQ(*back, t) << text;
    ++checked;
  }
  EXPECT_GT(checked, 9000);
}

TEST(Timestamp, UnixMillis) {
  const std::vector<std::int64_t> cases = {
      0, 1, 999, 1000, -1, -999, -1000, -1001, 1'705'314'600'123, -62'167'219'200'000};
  for (std::int64_t ms : cases) {
    Timestamp t = Timestamp::from_unix_millis(ms);
    EXPECT_LT(t.nanos, 1'000'000'000u) << ms;
    EXPECT_EQ(t.unix_millis(), ms) << ms;
  }
  EXPECT_EQ(Timestamp::from_unix_millis(-1).to_rfc3339(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(Timestamp::from_unix_millis(1'705'314'600'120).to_rfc3339(),
            "2024-01-15T10:30:00.120Z");
  // Sub-millisecond parts are cut off, not rounded.
  EXPECT_EQ((Timestamp{10, 999'999'999}).unix_millis(), 10'999);
}

TEST(Timestamp, NowIsCurrent) {
  Timestamp t = Timestamp::now();
  EXPECT_LT(t.nanos, 1'000'000'000u);
  EXPECT_GT(t.seconds, 1'700'000'000);  // after November 2023
  auto back = Timestamp::parse_rfc3339(t.to_rfc3339());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace brindlex::records
