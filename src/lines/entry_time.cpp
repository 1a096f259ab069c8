#include "lines/entry_time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "records/json_number.h"
#include "text/unicode.h"

namespace brindlex::lines {

namespace {

// A cursor over a text, for the hand-written forms below.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++i;
    return true;
  }
  bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // Exactly `n` digits.
  bool digits(std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  // One digit or two.
  bool one_or_two(int& out) {
    if (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') return digits(2, out);
    return digits(1, out);
  }
  // A fraction: "." or "," then digits, the first nine as nanoseconds; true
  // when there is none.
  bool fraction(std::uint32_t& nanos) {
    if (!at('.') && !at(',')) return true;
    ++i;
    const std::size_t from = i;
    std::uint32_t v = 0;
    while (digit()) {
      if (i - from < 9) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++i;
    }
    for (std::size_t n = i - from; n < 9; ++n) v *= 10;
    nanos = v;
    return i > from;
  }
  bool blank() const {
    return i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v');
  }
  void blanks() {
    while (blank()) ++i;
  }
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  // Three letters naming a month (any case): 1 to 12, or 0.
  int month() {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (i + 3 > s.size()) return 0;
    char name[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const char c = s[i + k];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
      name[k] = static_cast<char>(c | 0x20);
    }
    for (std::size_t m = 0; m < kMonths.size(); ++m)
      if (std::string_view(name, 3) == kMonths[m]) {
        i += 3;
        return static_cast<int>(m) + 1;
      }
    return 0;
  }
  // "+HH:MM", "+HHMM" or "-..." as minutes east of UTC.
  bool offset(int& minutes, bool minutes_optional) {
    const bool minus = at('-');
    if (!take('+') && !take('-')) return false;
    int zh, zm = 0;
    if (!digits(2, zh)) return false;
    if (!minutes_optional || !done()) {
      take(':');
      if (!digits(2, zm)) return false;
    }
    if (zh > 23 || zm > 59) return false;
    minutes = (minus ? -1 : 1) * (zh * 60 + zm);
    return true;
  }
};

// A date and time as a line writes it.
struct Civil {
  int year = 0, month = 1, day = 1;  // month 1 to 12
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::optional<int> offset;  // minutes east of UTC; none: local time
};

bool valid_time(int hour, int minute, int second) {
  return hour <= 23 && minute <= 59 && second <= 60;
}

bool valid_date(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 &&
         day <= static_cast<int>(records::days_in_month(year, static_cast<unsigned>(month)));
}

// The instant of a civil time: at its offset, else in the local zone (the
// zone the window reads such a time in; an hour 24 or a second 60 runs on
// into the next day or minute there too).
std::optional<LineTime> resolve(const Civil& c) {
  if (c.offset) {
    const std::int64_t days = records::days_from_civil(c.year, static_cast<unsigned>(c.month),
                                                       static_cast<unsigned>(c.day));
    const std::int64_t seconds =
        days * 86'400 + c.hour * 3600 + c.minute * 60 + c.second - std::int64_t{*c.offset} * 60;
    return LineTime{{seconds, c.nanos}, *c.offset};
  }
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_year != 69) return std::nullopt;
  return LineTime{{static_cast<std::int64_t>(t), c.nanos}, static_cast<int>(tm.tm_gmtoff / 60)};
}

std::tm local_of(const records::Timestamp& now) {
  const auto t = static_cast<std::time_t>(now.seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// ISO 8601 / RFC 3339 as the window reads it.
std::optional<Civil> iso_time(std::string_view text) {
  Cursor c{text};
  Civil t;
  if (!c.digits(4, t.year) || !c.take('-') || !c.digits(2, t.month) || !c.take('-') ||
      !c.digits(2, t.day))
    return std::nullopt;
  if (!valid_date(t.year, t.month, t.day)) return std::nullopt;
  if (c.done()) return t;
  if (!c.take('T') && !c.take(' ')) return std::nullopt;
  if (!c.digits(2, t.hour) || !c.take(':') || !c.digits(2, t.minute)) return std::nullopt;
  if (c.take(':')) {
    if (!c.digits(2, t.second) || !c.fraction(t.nanos)) return std::nullopt;
  }
  if (t.hour > 24 || t.minute > 59 || t.second > 60) return std::nullopt;
  if (t.hour == 24 && (t.minute != 0 || t.second != 0 || t.nanos != 0)) return std::nullopt;
  c.blanks();
  if (c.done()) return t;
  if (c.take('Z') || c.take('z') || c.word("UTC") || c.word("GMT")) {
    t.offset = 0;
    return c.done() ? std::optional(t) : std::nullopt;
  }
  int offset = 0;
  if (!c.offset(offset, true) || !c.done()) return std::nullopt;
  t.offset = offset;
  return t;
}

// A date written with "/" and a time: 2026/12/18 01:12:39 (nginx), local.
std::optional<Civil> slashed_time(std::string_view text) {
  Cursor c{text};
  Civil t;
  if (!c.digits(4, t.year) || !c.take('/') || !c.digits(2, t.month) || !c.take('/') ||
      !c.digits(2, t.day) || !(c.take(' ') || c.take('T')) || !c.digits(2, t.hour) ||
      !c.take(':') || !c.digits(2, t.minute) || !c.take(':') || !c.digits(2, t.second) ||
      !c.fraction(t.nanos) || !c.done())
    return std::nullopt;
  if (!valid_date(t.year, t.month, t.day) || !valid_time(t.hour, t.minute, t.second))
    return std::nullopt;
  return t;
}

// The access-log form: 15/Jan/2024:10:00:00 +0000 (without a zone: local).
std::optional<Civil> access_log_time(std::string_view text) {
  Cursor c{text};
  Civil t;
  if (!c.one_or_two(t.day) || !c.take('/')) return std::nullopt;
  t.month = c.month();
  if (t.month == 0 || !c.take('/') || !c.digits(4, t.year) || !c.take(':') ||
      !c.digits(2, t.hour) || !c.take(':') || !c.digits(2, t.minute) || !c.take(':') ||
      !c.digits(2, t.second) || !c.fraction(t.nanos))
    return std::nullopt;
  if (!valid_date(t.year, t.month, t.day) || !valid_time(t.hour, t.minute, t.second))
    return std::nullopt;
  if (c.done()) return t;
  c.blanks();
  int offset = 0;
  if (!c.offset(offset, false) || !c.done()) return std::nullopt;
  t.offset = offset;
  return t;
}

// The day, the month's name and the year, then the time (redis's log):
// 18 Dec 2026 04:11:43.322, local.
std::optional<Civil> day_month_year_time(std::string_view text) {
  Cursor c{text};
  Civil t;
  if (!c.one_or_two(t.day) || !c.take(' ')) return std::nullopt;
  t.month = c.month();
  if (t.month == 0 || !c.take(' ') || !c.digits(4, t.year) || !c.take(' ') ||
      !c.digits(2, t.hour) || !c.take(':') || !c.digits(2, t.minute) || !c.take(':') ||
      !c.digits(2, t.second) || !c.fraction(t.nanos) || !c.done())
    return std::nullopt;
  if (!valid_date(t.year, t.month, t.day) || !valid_time(t.hour, t.minute, t.second))
    return std::nullopt;
  return t;
}

constexpr std::int64_t kDaySeconds = 86'400;

// The syslog form, without a year: Dec 16 15:22:11, local. It is read in the
// year of `now`; a date more than a day ahead of `now` (a December line read
// in January), or one that year lacks (Feb 29), is from the year before.
std::optional<LineTime> syslog_time(std::string_view text, const records::Timestamp& now) {
  Cursor c{text};
  Civil t;
  t.month = c.month();
  if (t.month == 0 || !c.blank()) return std::nullopt;
  c.blanks();
  if (!c.one_or_two(t.day) || !c.blank()) return std::nullopt;
  c.blanks();
  if (!c.digits(2, t.hour) || !c.take(':') || !c.digits(2, t.minute) || !c.take(':') ||
      !c.digits(2, t.second) || !c.fraction(t.nanos) || !c.done())
    return std::nullopt;
  if (t.day < 1 || t.day > 31 || !valid_time(t.hour, t.minute, t.second)) return std::nullopt;
  t.year = local_of(now).tm_year + 1900;
  if (valid_date(t.year, t.month, t.day)) {
    auto at = resolve(t);
    if (at && at->at.seconds - now.seconds <= kDaySeconds) return at;
  }
  --t.year;
  if (!valid_date(t.year, t.month, t.day)) return std::nullopt;
  return resolve(t);
}

// A time of day alone: 10:30:00.123, on the day of `now`, local.
std::optional<LineTime> time_of_day(std::string_view text, const records::Timestamp& now) {
  Cursor c{text};
  Civil t;
  if (!c.digits(2, t.hour) || !c.take(':') || !c.digits(2, t.minute) || !c.take(':') ||
      !c.digits(2, t.second) || !c.fraction(t.nanos) || !c.done())
    return std::nullopt;
  if (!valid_time(t.hour, t.minute, t.second)) return std::nullopt;
  const std::tm today = local_of(now);
  t.year = today.tm_year + 1900;
  t.month = today.tm_mon + 1;
  t.day = today.tm_mday;
  return resolve(t);
}

// Epoch digits as a pattern captures them: 10, 13, 16 or 19 digits
// (seconds, milliseconds, microseconds, nanoseconds), an optional fraction.
std::optional<LineTime> epoch_text(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n != 10 && n != 13 && n != 16 && n != 19) return std::nullopt;
  if (n < text.size()) {
    if (text[n] != '.' || n + 1 == text.size()) return std::nullopt;
    for (std::size_t k = n + 1; k < text.size(); ++k)
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  if (n == text.size()) {
    std::uint64_t count = 0;
    std::from_chars(text.data(), text.data() + n, count);  // at most 19 digits: it fits
    return epoch_time(nlohmann::json(count));
  }
  double value = 0;
  if (!records::decimal_text_to_double(text, value)) return std::nullopt;
  return epoch_time(nlohmann::json(value));
}

// The units an epoch number may count, each from 2000-01-01 up to the end
// of the year 9999: the powers of ten per second.
constexpr std::int64_t kFirstSecond = 946'684'800;    // 2000-01-01T00:00:00Z
constexpr std::int64_t kEndSecond = 253'402'300'800;  // 10000-01-01T00:00:00Z
constexpr std::int64_t kUnits[] = {1, 1'000, 1'000'000, 1'000'000'000};

}  // namespace

std::optional<LineTime> epoch_time(const nlohmann::json& number) {
  if (!number.is_number()) return std::nullopt;
  const records::Number n = records::number_of_json(number);
  for (const std::int64_t per_second : kUnits) {
    const double first = static_cast<double>(kFirstSecond) * static_cast<double>(per_second);
    const double end = static_cast<double>(kEndSecond) * static_cast<double>(per_second);
    const double v = n.as_double();
    if (!(v >= first && v < end)) continue;
    records::Timestamp at;
    if (n.kind == records::Number::kU64) {
      // Whole counts exactly (nanoseconds beyond a double's digits).
      const auto unit = static_cast<std::uint64_t>(per_second);
      at.seconds = static_cast<std::int64_t>(n.u / unit);
      at.nanos = static_cast<std::uint32_t>((n.u % unit) * (1'000'000'000u / unit));
    } else {
      // In milliseconds first, as the window counts (its millisecond is the
      // one given here); the rest of a millisecond as its nanoseconds.
      const double ms = per_second == 1 ? v * 1000 : v / (static_cast<double>(per_second) / 1000);
      const double whole_ms = std::floor(ms);
      const auto count = static_cast<std::int64_t>(whole_ms);
      at.seconds = count / 1000;
      const auto sub =
          static_cast<std::uint32_t>(std::min(999'999.0, std::round((ms - whole_ms) * 1e6)));
      at.nanos = static_cast<std::uint32_t>(count % 1000) * 1'000'000u + sub;
    }
    return LineTime{at, 0};
  }
  return std::nullopt;
}

std::optional<LineTime> read_time(std::string_view text, const records::Timestamp& now) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  for (auto form : {iso_time, slashed_time, access_log_time, day_month_year_time})
    if (auto civil = form(t)) return resolve(*civil);
  if (auto at = syslog_time(t, now)) return at;
  if (auto at = time_of_day(t, now)) return at;
  return epoch_text(t);
}

std::optional<std::string> fields_time(const nlohmann::json& fields,
                                       const records::Timestamp& now) {
  if (!fields.is_object()) return std::nullopt;
  auto time_of = [&](const nlohmann::json& v) -> std::optional<LineTime> {
    if (v.is_number()) return epoch_time(v);
    if (v.is_string()) return read_time(v.get_ref<const std::string&>(), now);
    return std::nullopt;
  };
  // A date and a time of day in two fields, read where "time" is: a time
  // of day alone would be today's.
  const auto date = fields.find("date");
  const auto time = fields.find("time");
  auto joined_time = [&]() -> std::optional<LineTime> {
    if (date == fields.end() || time == fields.end() || !date->is_string() || !time->is_string())
      return std::nullopt;
    for (char between : {'T', ' '}) {
      const std::string joined = date->get<std::string>() + between + time->get<std::string>();
      if (auto t = read_time(joined, now)) return t;
    }
    return std::nullopt;
  };
  static constexpr std::string_view kNames[] = {
      "timestamp", "time",      "ts",         "@timestamp",    "date",
      "datetime",  "TIMESTAMP", "_timestamp", "timestamp8601", "syslog_timestamp"};
  for (std::string_view name : kNames) {
    if (name == "time")
      if (auto t = joined_time()) return t->rfc3339();
    if (auto it = fields.find(name); it != fields.end())
      if (auto t = time_of(*it)) return t->rfc3339();
  }
  return std::nullopt;
}

}  // namespace brindlex::lines
