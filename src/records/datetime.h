#pragma once
// UTC instants with nanosecond resolution and their RFC 3339 text forms.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::records {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (month 1 to 12), and the days of a month.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
unsigned days_in_month(std::int64_t year, unsigned month);

struct Timestamp {
  std::int64_t seconds = 0;   // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;    // 0 .. 999'999'999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

  static Timestamp now();
  static Timestamp from_unix_millis(std::int64_t ms);
  std::int64_t unix_millis() const;

  // RFC 3339 in UTC ending in "Z"; a fraction only when the sub-second part
  // is not zero, with 3, 6 or 9 digits (the fewest that hold it exactly):
  // "2024-01-15T10:30:00Z", "2024-01-15T10:30:00.120Z".
  std::string to_rfc3339() const;
  // The same written as the wall time at `offset_minutes` east of UTC,
  // ending in that offset ("+01:00"; "+00:00" for UTC, never "Z"):
  // "2024-01-15T11:30:00.120+01:00".
  std::string to_rfc3339_at(int offset_minutes) const;

  // Reads RFC 3339: date "YYYY-MM-DD", then 'T', 't' or one space, then
  // "HH:MM:SS" with an optional fraction, then 'Z'/'z', "+HH:MM"/"-HH:MM"
  // (also without the colon) or "UTC" in any case; converted to UTC. The
  // error text is one of "input contains invalid characters", "premature end
  // of input", "trailing input", "input is out of range", "no possible date
  // and time matching input", "input is not enough for unique date and time".
  static Result<Timestamp> parse_rfc3339(std::string_view text);
};

}  // namespace brindlex::records
