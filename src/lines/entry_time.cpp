#include "lines/entry_time.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "lines/log_entry.h"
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
  // One or more digits (a fraction), not read as a number.
  bool some_digits() {
    const std::size_t from = i;
    while (digit()) ++i;
    return i > from;
  }
  // A fraction: "." or "," then digits; true when there is none.
  bool fraction() {
    if (!at('.') && !at(',')) return true;
    ++i;
    return some_digits();
  }
  bool blank() const { return i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' ||
                                              s[i] == '\r' || s[i] == '\f' || s[i] == '\v'); }
  void blanks() {
    while (blank()) ++i;
  }
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  // Three letters naming a month (any case): 0 to 11, or -1.
  int month() {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (i + 3 > s.size()) return -1;
    char name[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const char c = s[i + k];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return -1;
      name[k] = static_cast<char>(c | 0x20);
    }
    for (std::size_t m = 0; m < kMonths.size(); ++m)
      if (std::string_view(name, 3) == kMonths[m]) {
        i += 3;
        return static_cast<int>(m);
      }
    return -1;
  }
};

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in month 1..12.
int days_in(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool valid_time(int hour, int minute, int second) {
  return hour <= 23 && minute <= 59 && second <= 60;
}

// The first three digits of a fraction as milliseconds (the digits after a
// "." or "," ending at `end`).
int fraction_ms(std::string_view s, std::size_t from, std::size_t end) {
  int ms = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    ms *= 10;
    if (from + k < end) ms += s[from + k] - '0';
  }
  return ms;
}

// ISO 8601 / RFC 3339 as the window reads it.
bool iso_time(std::string_view text) {
  Cursor c{text};
  int year, month, day;
  if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') ||
      !c.digits(2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in(year, month)) return false;
  if (c.done()) return true;
  if (!c.take('T') && !c.take(' ')) return false;
  int hour, minute, second = 0, ms = 0;
  if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute)) return false;
  if (c.take(':')) {
    if (!c.digits(2, second)) return false;
    const std::size_t from = c.i + 1;
    if (!c.fraction()) return false;
    if (c.i > from) ms = fraction_ms(text, from, c.i);
  }
  if (hour > 24 || minute > 59 || second > 60) return false;
  if (hour == 24 && (minute != 0 || second != 0 || ms != 0)) return false;
  c.blanks();
  if (c.done()) return true;
  if (c.take('Z') || c.take('z') || c.word("UTC") || c.word("GMT")) return c.done();
  if (!c.take('+') && !c.take('-')) return false;
  int zh, zm = 0;
  if (!c.digits(2, zh)) return false;
  if (!c.done()) {
    c.take(':');
    if (!c.digits(2, zm)) return false;
  }
  return c.done() && zh <= 23 && zm <= 59;
}

// The access-log form: 15/Jan/2024:10:00:00 +0000.
bool access_log_time(std::string_view text) {
  Cursor c{text};
  int day, year, hour, minute, second;
  if (!c.one_or_two(day) || !c.take('/')) return false;
  const int month = c.month();
  if (month < 0 || !c.take('/') || !c.digits(4, year) || !c.take(':') || !c.digits(2, hour) ||
      !c.take(':') || !c.digits(2, minute) || !c.take(':') || !c.digits(2, second) ||
      !c.fraction())
    return false;
  if (day < 1 || day > days_in(year, month + 1) || !valid_time(hour, minute, second))
    return false;
  if (c.done()) return true;
  c.blanks();
  if (!c.take('+') && !c.take('-')) return false;
  int zh, zm;
  if (!c.digits(2, zh)) return false;
  c.take(':');
  if (!c.digits(2, zm) || !c.done()) return false;
  return zh <= 23 && zm <= 59;
}

// The syslog form, without a year: Dec 16 15:22:11. It is read in the
// current year or the one before.
bool syslog_time(std::string_view text) {
  Cursor c{text};
  const int month = c.month();
  if (month < 0 || !c.blank()) return false;
  c.blanks();
  int day, hour, minute, second;
  if (!c.one_or_two(day) || !c.blank()) return false;
  c.blanks();
  if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') ||
      !c.digits(2, second) || !c.fraction() || !c.done())
    return false;
  if (day < 1 || day > 31 || !valid_time(hour, minute, second)) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  return day <= days_in(year, month + 1) || day <= days_in(year - 1, month + 1);
}

// A time of day alone: 10:30:00.123.
bool time_of_day(std::string_view text) {
  Cursor c{text};
  int hour, minute, second;
  if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') ||
      !c.digits(2, second) || !c.fraction() || !c.done())
    return false;
  return valid_time(hour, minute, second);
}

// Epoch seconds (10 digits) or milliseconds (13), with an optional fraction.
bool epoch_text(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n != 10 && n != 13) return false;
  if (n == text.size()) return true;
  if (text[n] != '.' || n + 1 == text.size()) return false;
  for (std::size_t k = n + 1; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return true;
}

// Numbers below this are epoch seconds (10^11 ms is a day in 1973).
constexpr double kEpochSecondsBelow = 1e11;
// Epoch milliseconds of the years 1 to 9999.
constexpr double kFirstMs = -62135596800000.0;
constexpr double kLastMs = 253402300799999.0;

// A number read as the window reads it, as RFC 3339 in UTC; none outside
// the years 1 to 9999.
std::optional<std::string> number_time(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double ms = std::floor(std::fabs(value) < kEpochSecondsBelow ? value * 1000 : value);
  if (ms < kFirstMs || ms > kLastMs) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(ms);
  std::int64_t seconds = whole / 1000;
  std::int64_t rest = whole % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return utc_rfc3339(seconds, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

// The time a value holds, as given to agents; none when it holds none.
std::optional<std::string> value_time(const nlohmann::json& v) {
  if (v.is_number()) return number_time(v.get<double>());
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (reads_as_time(s)) return s;
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

bool reads_as_time(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return false;
  return iso_time(t) || access_log_time(t) || syslog_time(t) || time_of_day(t) || epoch_text(t);
}

std::optional<std::string> fields_time(const nlohmann::json& fields) {
  if (!fields.is_object()) return std::nullopt;
  static constexpr std::string_view kNames[] = {
      "timestamp", "time",       "ts",          "@timestamp",   "date",
      "datetime",  "TIMESTAMP", "_timestamp", "timestamp8601", "syslog_timestamp"};
  for (std::string_view name : kNames)
    if (const auto* v = member(fields, name))
      if (auto t = value_time(*v)) return t;
  // A date and a time of day in two fields.
  const auto* date = member(fields, "date");
  const auto* time = member(fields, "time");
  if (date && time && date->is_string() && time->is_string()) {
    for (char between : {'T', ' '}) {
      std::string joined = date->get<std::string>() + between + time->get<std::string>();
      if (reads_as_time(joined)) return joined;
    }
  }
  for (std::string_view name : {"timestamp", "time"})
    if (const auto* v = member(fields, name); v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

}  // namespace brindlex::lines
