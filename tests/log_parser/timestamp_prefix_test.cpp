// The time-stamp-prefix matcher against the expanded expression: over a
// table of lines at the edges of the time stamp's parts and over random
// near-ISO lines (parts at and past their ranges, separators swapped, damage
// anywhere, several lines in one text), it answers as the expression's
// search does, match or no match, with the same captures; it declines only
// where a Unicode digit could be read; and it is used only for the
// expansion it follows.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log_parser/grok.h"
#include "log_parser/timestamp_prefix.h"

namespace brindlex::log_parser {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPattern = "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}";

std::shared_ptr<const grok::Pattern> compiled(const grok::Engine& engine, std::string_view text) {
  auto p = engine.compile(text, /*named_captures_only=*/true);
  EXPECT_TRUE(p.ok()) << p.error();
  return p.ok() ? *p : nullptr;
}

std::optional<Fields> expression(const grok::Pattern& p, std::string_view text) {
  auto m = p.search(text);
  if (!m) return std::nullopt;
  Fields out;
  for (const auto& c : m->captures()) out.emplace_back(c.name, c.value);
  return out;
}

// The matcher's answer as the expression's: none for no match; `declined`
// set when it could not tell.
std::optional<Fields> matcher(const TimestampPrefixForm& form, std::string_view text,
                              bool& declined) {
  std::vector<grok::Capture> out;
  const PrefixAnswer a = match_timestamp_prefix(text, form, out);
  declined = a == PrefixAnswer::Unknown;
  if (a != PrefixAnswer::Match) return std::nullopt;
  Fields fields;
  for (const auto& c : out) fields.emplace_back(c.name, c.value);
  return fields;
}

TEST(TimestampPrefix, TheTimeStampsEdgesAsTheExpressionReadsThem) {
  const grok::Engine engine;
  const auto pattern = compiled(engine, kPattern);
  ASSERT_TRUE(pattern);
  const auto form = timestamp_prefix_form(*pattern);
  ASSERT_TRUE(form);
  struct Case {
    const char* text;
    const char* stamp;    // null: no match
    const char* content;  // what follows the stamp's space
  };
  const Case cases[] = {
      {"2024-01-15T10:30:00.123Z Application started", "2024-01-15T10:30:00.123Z",
       "Application started"},
      {"2024-01-15 10:30:01,456 ERROR db", "2024-01-15 10:30:01,456", "ERROR db"},
      {"2024-01-15 10:30:00:123 colon fraction", "2024-01-15 10:30:00:123", "colon fraction"},
      {"2024-01-15 10:30 no seconds", "2024-01-15 10:30", "no seconds"},
      {"2024-01-15T1030 no colons", "2024-01-15T1030", "no colons"},
      {"2024-01-15T103000 none at all", "2024-01-15T103000", "none at all"},
      {"2024-01-15 103 one-digit hour", "2024-01-15 103", "one-digit hour"},
      {"2024-01-15 1030:00 x", "2024-01-15 1030:00", "x"},
      {"2024-01-15 1:05 x", "2024-01-15 1:05", "x"},
      {"2024-01-15 9:5 minute of one digit", nullptr, nullptr},
      {"24-1-5 1:05 two-digit year", "24-1-5 1:05", "two-digit year"},
      {"99-12-31 23:59 x", "99-12-31 23:59", "x"},
      {"202-01-01 10:00 three-digit year", nullptr, nullptr},
      {"12024-01-01 10:00 five-digit year", nullptr, nullptr},
      {"2024-13-01 10:00 month 13", nullptr, nullptr},
      {"2024-00-10 10:00 month 0", nullptr, nullptr},
      {"2024-10-10 10:00 x", "2024-10-10 10:00", "x"},
      {"2024-02-30 10:00 no calendar", "2024-02-30 10:00", "no calendar"},
      {"2024-01-31 10:00 x", "2024-01-31 10:00", "x"},
      {"2024-01-32 10:00 day 32", nullptr, nullptr},
      {"2024-01-00 10:00 day 0", nullptr, nullptr},
      {"2024-01-3 10:00 x", "2024-01-3 10:00", "x"},
      {"2024-01-15 23:59 x", "2024-01-15 23:59", "x"},
      {"2024-01-15 24:00 hour 24", nullptr, nullptr},
      {"2024-01-15 10:60 minute 60", nullptr, nullptr},
      {"2024-01-15 23:59:60 leap", "2024-01-15 23:59:60", "leap"},
      {"2024-01-15 23:59:61 x", nullptr, nullptr},
      {"2024-01-15 23:59:5 x", "2024-01-15 23:59:5", "x"},
      {"2024-01-15 10:30:00. x", nullptr, nullptr},
      {"2024-01-15 10:30:00.5.5 x", nullptr, nullptr},
      {"2024-01-15 10:30:00.123456789Z nanos", "2024-01-15 10:30:00.123456789Z", "nanos"},
      {"2024-01-15 10:30:00+05:30 x", "2024-01-15 10:30:00+05:30", "x"},
      {"2024-01-15 10:30:00.1+0530 x", "2024-01-15 10:30:00.1+0530", "x"},
      {"2024-01-15 10:30:00-5:30 x", "2024-01-15 10:30:00-5:30", "x"},
      {"2024-01-15 10:30:00+23:59 x", "2024-01-15 10:30:00+23:59", "x"},
      {"2024-01-15 10:30:00+05 hour-only zone", nullptr, nullptr},
      {"2024-01-15 10:30:00+2400 x", nullptr, nullptr},
      {"2024-01-15 10:30:00 -0800 zone after the space", "2024-01-15 10:30:00",
       "-0800 zone after the space"},
      {"2024-01-15 10:30Z x", "2024-01-15 10:30Z", "x"},
      {"2024-01-15 10:30:00z lower-case zone", nullptr, nullptr},
      {"2024-01-15t10:30 lower-case t", nullptr, nullptr},
      {"2024-01-15  10:30 two spaces", nullptr, nullptr},
      {"2024-01-15 10:30:00\ttab", nullptr, nullptr},
      {"2024-01-15 10:30:00Z", nullptr, nullptr},
      {"2024-01-15 10:30:00 ", "2024-01-15 10:30:00", ""},
      {"x2024-01-15 10:30 not at the start", nullptr, nullptr},
      {" 2024-01-15 10:30 x", nullptr, nullptr},
      {"2024-01-15 10:30 a\r", "2024-01-15 10:30", "a\r"},
      {"2024-01-15 10:30 caf\xc3\xa9 \xe2\x9c\x93", "2024-01-15 10:30", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"2024-01-15 10:30 bad \xff byte", nullptr, nullptr},
      {"first line\n2024-01-15 10:30 second\nthird", "2024-01-15 10:30", "second"},
      {"2024-01-15 10:30 first\n2024-01-16 11:30 second", "2024-01-15 10:30", "first"},
      {"no\nstamp\nhere\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto want = expression(*pattern, c.text);
    bool declined = false;
    const auto got = matcher(*form, c.text, declined);
    EXPECT_FALSE(declined);
    EXPECT_EQ(got, want);
    if (c.stamp)
      EXPECT_EQ(want, (Fields{{"_timestamp", c.stamp}, {"content", c.content}}));
    else
      EXPECT_EQ(want, std::nullopt);
  }

  // A Unicode digit where the year's \d looks: the expression takes it, the
  // matcher leaves it to the expression.
  const std::string arabic = "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-01-15 10:30 x";
  ASSERT_TRUE(expression(*pattern, arabic));
  bool declined = false;
  EXPECT_EQ(matcher(*form, arabic, declined), std::nullopt);
  EXPECT_TRUE(declined);
}

// A near-ISO time stamp: each part mostly inside its range (edges
// included), sometimes past it, with the separators the expression knows
// and now and then one it does not.
std::string near_iso(std::mt19937& rng) {
  using List = std::initializer_list<const char*>;
  auto pick = [&](List from) { return std::string(*(from.begin() + rng() % from.size())); };
  // One of `good`, or one of `bad` once in `one_in` times.
  auto part = [&](List good, List bad, unsigned one_in = 8) {
    return rng() % one_in == 0 ? pick(bad) : pick(good);
  };
  std::string t = part({"2024", "1999", "24", "0000", "99"}, {"202", "12024", "2", "2O24"});
  t += part({"-"}, {"/", "", "--"});
  t += part({"01", "1", "9", "10", "12", "09"}, {"00", "13", "0", "012", "1a"});
  t += part({"-"}, {"/", ""});
  t += part({"01", "1", "9", "15", "29", "30", "31", "3", "10", "20"}, {"32", "00", "0", "40", "311"});
  t += part({"T", " "}, {"t", "  ", "_", ""});
  t += part({"00", "0", "1", "9", "10", "19", "20", "23", "3", "2"}, {"24", "29", "123", "30"});
  t += part({":", ""}, {".", "::"}, 5);
  t += part({"00", "05", "59", "30"}, {"60", "5", "599", "6"});
  if (rng() % 4) {
    t += part({":", ""}, {".", "::"}, 5);
    t += part({"00", "0", "5", "59", "60", "7", "09"}, {"61", "6", "600", "99"});
    if (rng() % 2)
      t += part({".", ",", ":"}, {";", "..", "."}) +
           part({"1", "123", "123456789", "0000000"}, {"", "1.2", "x"});
  }
  if (rng() % 2) {
    if (rng() % 3 == 0) {
      t += part({"Z"}, {"z", "UTC", "ZZ"});
    } else {
      t += pick({"+", "-"}) + part({"00", "05", "5", "23", "1", "12"}, {"24", "", "99"}) +
           pick({":", ""}) + part({"00", "30", "59", "45"}, {"60", "5", ""});
    }
  }
  return t;
}

char tricky(std::mt19937& rng) {
  static const char kChars[] = "0123456789:.,+-ZT tz\t\n\r/";
  return kChars[rng() % (sizeof kChars - 1)];
}

std::string near_iso_text(std::mt19937& rng) {
  std::string text;
  const int lines = rng() % 5 == 0 ? 2 + static_cast<int>(rng() % 2) : 1;
  for (int l = 0; l < lines; ++l) {
    if (l > 0) text += '\n';
    std::string line = near_iso(rng);
    switch (rng() % 8) {
      case 0:
        break;  // the stamp alone
      case 1:
        line += "\t tab";
        break;
      case 2:
        line += " caf\xc3\xa9 \xe2\x9c\x93 rest";
        break;
      default:
        line += " status installed libc6:amd64 2.36-9+deb12u4";
    }
    if (rng() % 3 == 0) {
      const int edits = 1 + static_cast<int>(rng() % 2);
      for (int e = 0; e < edits && !line.empty(); ++e) {
        const std::size_t at = rng() % line.size();
        switch (rng() % 3) {
          case 0:
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), tricky(rng));
            break;
          case 1:
            line.erase(at, 1);
            break;
          default:
            line[at] = tricky(rng);
        }
      }
    }
    if (rng() % 50 == 0) line.insert(rng() % (line.size() + 1), rng() % 2 ? "\xd9\xa3" : "\xff");
    text += line;
  }
  return text;
}

TEST(TimestampPrefix, AnswersAsTheExpressionOnRandomNearIsoLines) {
  const grok::Engine engine;
  // The names in either order: the captures come in ascending name order.
  for (const char* text : {kPattern, "^%{TIMESTAMP_ISO8601:when} %{GREEDYDATA:a_rest}"}) {
    SCOPED_TRACE(text);
    const auto pattern = compiled(engine, text);
    ASSERT_TRUE(pattern);
    const auto form = timestamp_prefix_form(*pattern);
    ASSERT_TRUE(form);
    std::mt19937 rng(11);
    std::size_t matched = 0, unmatched = 0, declined_count = 0;
    for (int k = 0; k < 40000; ++k) {
      const std::string line = near_iso_text(rng);
      bool declined = false;
      const auto got = matcher(*form, line, declined);
      if (declined) {
        // Only where a byte of a longer character is in the text.
        ASSERT_TRUE(std::any_of(line.begin(), line.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            << line;
        ++declined_count;
        continue;
      }
      const auto want = expression(*pattern, line);
      ASSERT_EQ(got, want) << line;
      ++(want ? matched : unmatched);
    }
    EXPECT_GT(matched, 5000u);
    EXPECT_GT(unmatched, 5000u);
    EXPECT_LT(declined_count, 1000u);
  }
}

TEST(TimestampPrefix, OnlyTheExpansionItFollows) {
  const grok::Engine engine;
  auto form_of = [&](const grok::Engine& e, std::string_view text) {
    auto p = compiled(e, text);
    std::optional<std::pair<std::string, std::string>> names;
    if (p)
      if (auto f = timestamp_prefix_form(*p)) names.emplace(f->stamp, f->rest);
    return names;
  };
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(form_of(engine, kPattern), (Names{"_timestamp", "content"}));
  EXPECT_EQ(form_of(engine, "^%{TIMESTAMP_ISO8601:content} %{GREEDYDATA:_timestamp}"),
            (Names{"content", "_timestamp"}));
  EXPECT_EQ(form_of(engine, "^%{TIMESTAMP_ISO8601:x} %{GREEDYDATA:x}"), (Names{"x", "x[1]"}));
  for (const char* other : {
           "%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}",
           "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}$",
           "^%{TIMESTAMP_ISO8601:_timestamp}\\s%{GREEDYDATA:content}",
           "^%{TIMESTAMP_ISO8601:_timestamp} %{DATA:content}",
           "^%{TIMESTAMP_ISO8601} %{GREEDYDATA:content}",
           "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA}",
           "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content} ",
           // The expression's own group names then take a longer prefix.
           "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}(?:gK)?",
       }) {
    SCOPED_TRACE(other);
    EXPECT_EQ(form_of(engine, other), std::nullopt);
  }
  // Definitions of the processor's own: one that changes what a name means
  // leaves the pattern to the expression; one that spells the same
  // definition expands to the same expression.
  grok::Engine year_of_four;
  year_of_four.add_pattern("YEAR", "\\d{4}");
  EXPECT_EQ(form_of(year_of_four, kPattern), std::nullopt);
  grok::Engine same;
  same.add_pattern("HOUR", "(?:2[0123]|[01]?[0-9])");
  EXPECT_EQ(form_of(same, kPattern), (Names{"_timestamp", "content"}));
  grok::Engine other_hour;
  other_hour.add_pattern("HOUR", "(?:2[0-3]|[01]?[0-9])");
  EXPECT_EQ(form_of(other_hour, kPattern), std::nullopt);
}

}  // namespace
}  // namespace brindlex::log_parser
