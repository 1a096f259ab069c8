// The time-stamp-prefix matcher (timestamp_prefix.h).
//
// It walks the expression's choices in the order its search tries them:
// the line starts in turn (the expression's ^ holds at the text's start and
// after every line feed), then at each one the first alternative of every
// choice, the longest run of every greedy repeat, backing up on failure.
// Whatever follows the time stamp's space is taken by .* to the line's end,
// so a start matches as soon as a path through the time stamp ends before a
// space; the first such path is the one the search reports.
//
// The time stamp, part by part (each a choice tried in this order):
//   year     (?>\d\d){1,2}            four digits, else two
//   month    0?[1-9]|1[0-2]           0d, d, 1d
//   day      0[1-9]|[12][0-9]|3[01]|[1-9]
//   [T ]
//   hour     2[0123]|[01]?[0-9]       2d, [01]d, d
//   :?       a colon when there is one, else none
//   minute   [0-5][0-9]
//   (?::?second)?   the seconds when they fit, else none
//     second (?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?   [0-5]d, d, 60; then a
//            fraction, longest first, else none
//   zone?    Z, or [+-] hour :? minute; else none
// Only the year's \d is not plain ASCII: it accepts any Unicode decimal
// digit, so a byte above 0x7F where it looks is left to the expression.

#include "log_parser/timestamp_prefix.h"

#include <cstring>

#include "text/unicode.h"

namespace brindlex::log_parser {

namespace {

// ^%{TIMESTAMP_ISO8601:a} %{GREEDYDATA:b} as the default set expands it.
// A pattern is read by this matcher only when its expansion is this text:
// a change to any definition it uses shows as a different expansion, and
// the expression is used.
constexpr std::string_view kExpansion =
    R"(^(?<gK0>(?:(?>\d\d){1,2})-(?:(?:0?[1-9]|1[0-2]))-(?:(?:0[1-9]|[12][0-9]|3[01]|[1-9]))[T ])"
    R"((?:(?:2[0123]|[01]?[0-9])):?(?:(?:[0-5][0-9]))(?::?(?:(?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?)))?)"
    R"((?:(?:Z|[+-](?:(?:2[0123]|[01]?[0-9]))(?::?(?:(?:[0-5][0-9])))))?) (?<gK1>.*))";

// Far below where the expression's retry limits could come into play (a
// fraction is tried at every length, each time the walk comes to it; every
// line start is an attempt): a text that takes more is left to it.
constexpr std::size_t kFractionDigitBudget = 10'000;
constexpr std::size_t kMaxLineStarts = 10'000;

class Walk {
 public:
  explicit Walk(std::string_view s) : s_(s) {}

  bool too_long() const { return too_long_; }

  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool digit(std::size_t i) const { return in(i, '0', '9'); }
  bool in(std::size_t i, char lo, char hi) const {
    const char c = at(i);
    return c >= lo && c <= hi;
  }

  template <class K>
  bool month(std::size_t i, K&& k) const {
    if (at(i) == '0' && in(i + 1, '1', '9') && k(i + 2)) return true;
    if (in(i, '1', '9') && k(i + 1)) return true;
    return at(i) == '1' && in(i + 1, '0', '2') && k(i + 2);
  }
  template <class K>
  bool day(std::size_t i, K&& k) const {
    if (at(i) == '0' && in(i + 1, '1', '9') && k(i + 2)) return true;
    if (in(i, '1', '2') && digit(i + 1) && k(i + 2)) return true;
    if (at(i) == '3' && in(i + 1, '0', '1') && k(i + 2)) return true;
    return in(i, '1', '9') && k(i + 1);
  }
  template <class K>
  bool hour(std::size_t i, K&& k) const {
    if (at(i) == '2' && in(i + 1, '0', '3') && k(i + 2)) return true;
    if (in(i, '0', '1') && digit(i + 1) && k(i + 2)) return true;
    return digit(i) && k(i + 1);
  }
  template <class K>
  bool colon(std::size_t i, K&& k) const {
    if (at(i) == ':' && k(i + 1)) return true;
    return k(i);
  }
  template <class K>
  bool minute(std::size_t i, K&& k) const {
    return in(i, '0', '5') && digit(i + 1) && k(i + 2);
  }
  template <class K>
  bool fraction(std::size_t i, K&& k) {
    const char c = at(i);
    if (c == ':' || c == '.' || c == ',') {
      std::size_t n = 0;
      while (digit(i + 1 + n)) ++n;
      if (n > budget_) {
        too_long_ = true;
        return false;
      }
      budget_ -= n;
      for (std::size_t m = n; m >= 1; --m)
        if (k(i + 1 + m)) return true;
      if (too_long_) return false;
    }
    return k(i);
  }
  template <class K>
  bool second(std::size_t i, K&& k) {
    if (in(i, '0', '5') && digit(i + 1) && fraction(i + 2, k)) return true;
    if (too_long_) return false;
    if (digit(i) && fraction(i + 1, k)) return true;
    if (too_long_) return false;
    return at(i) == '6' && at(i + 1) == '0' && fraction(i + 2, k);
  }
  template <class K>
  bool seconds(std::size_t i, K&& k) {
    if (colon(i, [&](std::size_t j) { return second(j, k); })) return true;
    if (too_long_) return false;
    return k(i);
  }
  template <class K>
  bool zone(std::size_t i, K&& k) const {
    if (at(i) == 'Z' && k(i + 1)) return true;
    if ((at(i) == '+' || at(i) == '-') &&
        hour(i + 1, [&](std::size_t j) {
          return colon(j, [&](std::size_t m) { return minute(m, k); });
        }))
      return true;
    return k(i);
  }

  // The end of the first path through the time stamp from `i` (just past
  // the year's '-' check) that a space follows; none when there is none.
  std::optional<std::size_t> after_year(std::size_t i) {
    std::optional<std::size_t> found;
    auto space = [&](std::size_t e) {
      if (at(e) != ' ') return false;
      found = e;
      return true;
    };
    auto after_minute = [&](std::size_t s) {
      return seconds(s, [&](std::size_t z) { return zone(z, space); });
    };
    auto after_day = [&](std::size_t j) {
      const char c = at(j);
      if (c != 'T' && c != ' ') return false;
      return hour(j + 1, [&](std::size_t h) {
        return colon(h, [&](std::size_t m) { return minute(m, after_minute); });
      });
    };
    if (at(i) != '-') return std::nullopt;
    month(i + 1, [&](std::size_t j) { return at(j) == '-' && day(j + 1, after_day); });
    return found;
  }

 private:
  std::string_view s_;
  std::size_t budget_ = kFractionDigitBudget;
  bool too_long_ = false;  // the budget ran out: the walk's answer does not count
};

// 1 for an ASCII digit, 0 for another ASCII byte or the end, -1 for a byte
// of a longer character (which \d may accept).
int year_digit(const Walk& w, std::size_t i) {
  const char c = w.at(i);
  if (c >= '0' && c <= '9') return 1;
  return static_cast<unsigned char>(c) >= 0x80 ? -1 : 0;
}

// The answer at the line start `p`: the time stamp's end, or none.
PrefixAnswer try_at(Walk& w, std::size_t p, std::size_t& stamp_end) {
  // Four digits first, then two; each is followed by the rest.
  const int d0 = year_digit(w, p);
  if (d0 != 1) return d0 < 0 ? PrefixAnswer::Unknown : PrefixAnswer::NoMatch;
  const int d1 = year_digit(w, p + 1);
  if (d1 != 1) return d1 < 0 ? PrefixAnswer::Unknown : PrefixAnswer::NoMatch;
  const int d2 = year_digit(w, p + 2);
  if (d2 < 0) return PrefixAnswer::Unknown;
  if (d2 == 1) {
    const int d3 = year_digit(w, p + 3);
    if (d3 < 0) return PrefixAnswer::Unknown;
    if (d3 == 1) {
      const auto end = w.after_year(p + 4);
      if (w.too_long()) return PrefixAnswer::Unknown;
      if (end) {
        stamp_end = *end;
        return PrefixAnswer::Match;
      }
    }
  }
  const auto end = w.after_year(p + 2);
  if (w.too_long()) return PrefixAnswer::Unknown;
  if (!end) return PrefixAnswer::NoMatch;
  stamp_end = *end;
  return PrefixAnswer::Match;
}

}  // namespace

std::optional<TimestampPrefixForm> timestamp_prefix_form(const grok::Pattern& pattern) {
  if (pattern.regex() != kExpansion) return std::nullopt;
  const auto stamp = pattern.group_field(1);
  const auto rest = pattern.group_field(2);
  if (!stamp || !rest) return std::nullopt;
  return TimestampPrefixForm{*stamp, *rest};
}

PrefixAnswer match_timestamp_prefix(std::string_view text, const TimestampPrefixForm& form,
                                    std::vector<grok::Capture>& out) {
  // The expression never matches text that is not UTF-8.
  if (!text::is_valid_utf8(text)) return PrefixAnswer::NoMatch;
  Walk w(text);
  std::size_t p = 0;
  for (std::size_t starts = 0;; ++starts) {
    if (starts == kMaxLineStarts) return PrefixAnswer::Unknown;
    std::size_t stamp_end = 0;
    const PrefixAnswer answer = try_at(w, p, stamp_end);
    if (answer == PrefixAnswer::Unknown) return answer;
    const std::size_t line_end = std::min(text.find('\n', p), text.size());
    if (answer == PrefixAnswer::Match) {
      const std::string_view stamp = text.substr(p, stamp_end - p);
      const std::string_view rest = text.substr(stamp_end + 1, line_end - stamp_end - 1);
      out.clear();
      if (form.stamp < form.rest) {
        out.push_back({form.stamp, stamp});
        out.push_back({form.rest, rest});
      } else {
        out.push_back({form.rest, rest});
        out.push_back({form.stamp, stamp});
      }
      return PrefixAnswer::Match;
    }
    if (line_end >= text.size()) return PrefixAnswer::NoMatch;
    p = line_end + 1;
  }
}

}  // namespace brindlex::log_parser
