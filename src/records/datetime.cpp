#include "records/datetime.h"

#include <chrono>
#include <cstdio>

namespace brindlex::records {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil().
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);  // 0..146096
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_from_march = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const unsigned month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool is_leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date. Counts in 400-year
// eras (146097 days each) starting on 0000-03-01, so that the leap day is
// the last day of the counted year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);         // 0..399
  const unsigned month_from_march = month > 2 ? month - 3 : month + 9;      // 0..11
  const unsigned day_of_year = (153 * month_from_march + 2) / 5 + day - 1;  // 0..365
  const unsigned day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // 0..146096
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A left-to-right reader: each step either consumes what it expects or
// says why it cannot. An error at one field is reported even when later
// text would be wrong too.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Exactly `count` decimal digits.
  const char* digits(int count, unsigned& value) {
    value = 0;
    for (int k = 0; k < count; ++k) {
      if (at_end()) return kTooShort;
      const char c = s_[i_];
      if (c < '0' || c > '9') return kInvalid;
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return nullptr;
  }

  // Two digits in [lo, hi].
  const char* field(unsigned lo, unsigned hi, unsigned& value) {
    if (const char* e = digits(2, value)) return e;
    return value < lo || value > hi ? kOutOfRange : nullptr;
  }

  const char* literal(char c) {
    if (at_end()) return kTooShort;
    if (s_[i_] != c) return kInvalid;
    ++i_;
    return nullptr;
  }

  // One or more digits after the decimal point. The first nine give the
  // nanoseconds; further digits are read and dropped.
  const char* fraction(std::uint32_t& nanos) {
    if (at_end()) return kTooShort;
    if (!is_digit(s_[i_])) return kInvalid;
    std::uint32_t value = 0;
    int used = 0;
    while (!at_end() && is_digit(s_[i_])) {
      if (used < 9) {
        value = value * 10 + static_cast<std::uint32_t>(s_[i_] - '0');
        ++used;
      }
      ++i_;
    }
    for (; used < 9; ++used) value *= 10;
    nanos = value;
    return nullptr;
  }

  // 'Z', "UTC" (any case), or a sign, two hour digits, an optional colon
  // and two minute digits. `seconds` is east of UTC.
  const char* offset(std::int64_t& seconds) {
    seconds = 0;
    if (at_end()) return kTooShort;
    const char c = s_[i_];
    if (c == 'Z' || c == 'z') {
      ++i_;
      return nullptr;
    }
    if (c == 'U' || c == 'u') {
      ++i_;
      for (char want : {'t', 'c'}) {
        if (at_end()) return kTooShort;
        if ((s_[i_] | 0x20) != want) return kInvalid;
        ++i_;
      }
      return nullptr;
    }
    if (c != '+' && c != '-') return kInvalid;
    ++i_;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (const char* e = field(0, 23, hours)) return e;
    if (!at_end() && s_[i_] == ':') ++i_;
    if (const char* e = field(0, 59, minutes)) return e;
    seconds = (static_cast<std::int64_t>(hours) * 60 + minutes) * 60;
    if (c == '-') seconds = -seconds;
    return nullptr;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Timestamp Timestamp::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  Timestamp t;
  t.seconds = floor_div(ns, kNanosPerSecond);
  t.nanos = static_cast<std::uint32_t>(ns - t.seconds * kNanosPerSecond);
  return t;
}

Timestamp Timestamp::from_unix_millis(std::int64_t ms) {
  Timestamp t;
  t.seconds = floor_div(ms, 1000);
  t.nanos = static_cast<std::uint32_t>((ms - t.seconds * 1000) * 1'000'000);
  return t;
}

std::int64_t Timestamp::unix_millis() const {
  return seconds * 1000 + nanos / 1'000'000;
}

std::string Timestamp::to_rfc3339() const {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t second_of_day = seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  const int hour = static_cast<int>(second_of_day / 3600);
  const int minute = static_cast<int>(second_of_day / 60 % 60);
  const int second = static_cast<int>(second_of_day % 60);

  char buffer[64];
  int n;
  if (date.year >= 0 && date.year <= 9999) {
    n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d",
                      static_cast<long long>(date.year), date.month, date.day, hour, minute,
                      second);
  } else {
    // Only reachable by arithmetic or an offset pushing a year-0000 or
    // year-9999 text across the edge; keep the sign so it reads back as a
    // different year rather than a wrong one.
    n = std::snprintf(buffer, sizeof buffer, "%+05lld-%02u-%02uT%02d:%02d:%02d",
                      static_cast<long long>(date.year), date.month, date.day, hour, minute,
                      second);
  }
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06u", nanos / 1'000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09u", nanos);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out.push_back('Z');
  return out;
}

std::string Timestamp::to_rfc3339_at(int offset_minutes) const {
  std::string out = Timestamp{seconds + std::int64_t{offset_minutes} * 60, nanos}.to_rfc3339();
  out.pop_back();  // the 'Z'
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+',
                              magnitude / 60 % 100, magnitude % 60);
  out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

Result<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  Reader r(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int64_t offset = 0;
  auto failed = [](const char* e) { return Result<Timestamp>(Error{e}); };

  if (const char* e = r.digits(4, year)) return failed(e);
  if (const char* e = r.literal('-')) return failed(e);
  if (const char* e = r.field(1, 12, month)) return failed(e);
  if (const char* e = r.literal('-')) return failed(e);
  if (const char* e = r.field(1, 31, day)) return failed(e);
  if (r.at_end()) return failed(kTooShort);
  if (r.peek() != 'T' && r.peek() != 't' && r.peek() != ' ') return failed(kInvalid);
  r.skip();
  if (const char* e = r.field(0, 23, hour)) return failed(e);
  if (const char* e = r.literal(':')) return failed(e);
  if (const char* e = r.field(0, 59, minute)) return failed(e);
  if (const char* e = r.literal(':')) return failed(e);
  // 60 is a leap second; see below.
  if (const char* e = r.field(0, 60, second)) return failed(e);
  if (!r.at_end() && r.peek() == '.') {
    r.skip();
    if (const char* e = r.fraction(nanos)) return failed(e);
  }
  if (const char* e = r.offset(offset)) return failed(e);
  if (!r.at_end()) return failed(kTooLong);
  if (day > days_in_month(year, month)) return failed(kImpossible);

  // A leap second has no number of its own in Unix time: 23:59:60.5 is
  // counted as half a second into the next minute, which keeps the order of
  // instants and matches what Unix clocks report.
  Timestamp t;
  t.seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
              second - offset;
  t.nanos = nanos;
  // An offset may carry the instant past the years the text form can hold;
  // such a value could be written but never read back, so it is refused.
  static const std::int64_t kFirst = days_from_civil(0, 1, 1) * kSecondsPerDay;
  static const std::int64_t kEnd = days_from_civil(10000, 1, 1) * kSecondsPerDay;
  if (t.seconds < kFirst || t.seconds >= kEnd) return failed(kOutOfRange);
  return t;
}

}  // namespace brindlex::records
