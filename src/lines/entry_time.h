#pragma once
// An entry's own time, read from its fields as the main window reads the
// time of a row (frontend/src/lib/viewer/entry.ts and time.ts), so that
// agents are given the time the window shows, as RFC 3339.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/datetime.h"

namespace brindlex::lines {

// A time read from a line: the instant, and the offset from UTC it is
// written at (the line's own zone; the local zone, which the window assumes,
// for a line without one; UTC for an epoch number).
struct LineTime {
  records::Timestamp at;
  int offset_minutes = 0;

  // "2026-12-18T01:23:13.107+01:00": the wall time at the offset, a
  // fraction only when there is one (3, 6 or 9 digits), "+00:00" for UTC.
  std::string rfc3339() const { return at.to_rfc3339_at(offset_minutes); }
};

// The time a text holds, in one of the log forms the window reads (blanks
// around it allowed): ISO 8601 / RFC 3339 (a blank for "T", a "," fraction,
// any number of fraction digits, no zone, UTC or GMT written as a word), a
// date written with "/" ("2026/12/18 01:12:39", as nginx writes it), the
// access-log form ("15/Jan/2024:10:00:00 +0000", the zone optional), the
// syslog form without a year ("Dec 16 15:22:11": the year of `now`, or the
// one before when that is more than a day ahead of it), a time of day alone
// ("10:30:00.123": the day of `now`), and epoch digits (10, 13, 16 or 19
// digits: seconds, milliseconds, microseconds, nanoseconds). A time without
// a zone is local time. None for any other text.
std::optional<LineTime> read_time(std::string_view text, const records::Timestamp& now);

// The epoch time a number holds: seconds, milliseconds, microseconds or
// nanoseconds since 1970 that fall from 2000-01-01 to the end of the year
// 9999 (a real clock's reading, not a duration or a count); none otherwise.
std::optional<LineTime> epoch_time(const nlohmann::json& number);

// The time of parsed fields (an object) as RFC 3339: the first of the time
// fields ("timestamp", "time", "ts", "@timestamp", "date", "datetime",
// "TIMESTAMP", then the names the built-in patterns give a time:
// "_timestamp", "timestamp8601", "syslog_timestamp") that holds a time (a
// text read_time reads, or a number epoch_time reads), a "date" and a "time"
// text that together read as one taking the place of "time"; none when no
// field does (the text stays in the fields as it is).
std::optional<std::string> fields_time(const nlohmann::json& fields,
                                       const records::Timestamp& now = records::Timestamp::now());

}  // namespace brindlex::lines
