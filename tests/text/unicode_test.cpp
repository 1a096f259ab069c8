#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::text {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(Utf8, Validation) {
  struct Case {
    std::string bytes;
    std::size_t first_invalid;
  };
  const std::vector<Case> cases = {
      {"", npos},
      {"plain ascii text", npos},
      {"\x7F", npos},
      {"\xC2\x80", npos},          // U+0080, smallest two-byte
      {"\xDF\xBF", npos},          // U+07FF
      {"\xE0\xA0\x80", npos},      // U+0800, smallest three-byte
      {"\xED\x9F\xBF", npos},      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", npos},      // U+E000, just above them
      {"\xEF\xBF\xBF", npos},      // U+FFFF
      {"\xF0\x90\x80\x80", npos},  // U+10000, smallest four-byte
      {"\xF4\x8F\xBF\xBF", npos},  // U+10FFFF, the largest
      {"\x80", 0},                 // lone continuation byte
      {"\xC0\xAF", 0},             // overlong '/'
      {"\xC1\xBF", 0},             // overlong
      {"\xE0\x80\xAF", 0},         // overlong three-byte
      {"\xE0\x9F\xBF", 0},         // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0},     // overlong U+FFFF
      {"\xED\xA0\x80", 0},         // U+D800
      {"\xED\xBF\xBF", 0},         // U+DFFF
      {"\xF4\x90\x80\x80", 0},     // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"ab\xE2\x82", 2},             // truncated at the end
      {"ab\xE2\x82z", 2},            // truncated in the middle
      {"\xC2z", 0},                  // lead byte without continuation
      {"abcdefghijklmnop\xFF", 16},  // past the ASCII fast path
      {"abcdefg\xC3\xA9xyz\xC3", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.first_invalid == npos);
  }
}

TEST(Utf8, RepairReplacesEachIllFormedSequence) {
  const std::string R = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf" + R},                          // Latin-1
      {"\xff\xfe", R + R},                             // two stray bytes
      {"a\xe2\x82z", "a" + R + "z"},                   // a cut three-byte sequence is one
      {"\xf0\x9f\x98", R},                            // a cut four-byte sequence at the end
      {"\xe0\x80\x80", R + R + R},                    // overlong: the lead alone, then two strays
      {"\xed\xa0\x80", R + R + R},                    // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
      {"\xc3\xa9\x80\xc3\xa9", "\xc3\xa9" + R + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    const std::string got = to_valid_utf8(c.bytes);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  const std::vector<std::pair<char32_t, std::size_t>> cases = {
      {0x00, 1},   {0x41, 1},   {0x7F, 1},   {0x80, 2},    {0x7FF, 2},   {0x800, 3},
      {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x1F600, 4}, {0x10FFFF, 4},
  };
  for (const auto& [cp, len] : cases) {
    std::string s = "x";
    append_utf8(s, cp);
    EXPECT_EQ(s.size(), 1 + len) << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(is_valid_utf8(s));
    std::size_t pos = 1;
    EXPECT_EQ(decode_utf8(s, pos), cp);
    EXPECT_EQ(pos, s.size());
  }
}

TEST(Utf8, DecodeInvalidAdvancesOneByte) {
  const std::string s = "\xE2\x82z";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(s, pos), U'\uFFFD');
  EXPECT_EQ(pos, 1u);
}

TEST(CaseMapping, FullAndLocaleIndependent) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"Hello World 123", "hello world 123", "HELLO WORLD 123"},
      {"", "", ""},
      {"ÀÉÎõü", "àéîõü", "ÀÉÎÕÜ"},
      {"straße", "straße", "STRASSE"},             // ß upper-cases to two letters
      {"\uFB01le", "\uFB01le", "FILE"},            // the fi ligature
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},  // dotted capital I: root rules
      {"DIŞ", "diş", "DIŞ"},                       // plain I lower-cases to i, not ı
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},                    // final sigma
      {"Ǆ", "ǆ", "Ǆ"},
      {"日本語", "日本語", "日本語"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper(c.input), c.upper) << c.input;
  }
}

TEST(CaseMapping, OutputLongerThanFirstGuess) {
  // U+0390 (two bytes) upper-cases to three code points (six bytes).
  std::string in;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    in += "\u0390";
    want += "\u0399\u0308\u0301";
  }
  EXPECT_EQ(to_upper(in), want);
}

TEST(CaseMapping, InvalidInputDoesNotCrash) {
  EXPECT_EQ(to_lower("ABC"), "abc");
  const std::string bad = "AB\xFF\xC3";
  const std::string lowered = to_lower(bad);
  EXPECT_EQ(lowered.substr(0, 2), "ab");
  (void)to_upper(bad);
}

TEST(WhiteSpace, PropertyTable) {
  const std::vector<char32_t> yes = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                     0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                     0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                     0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(yes.size(), 25u);
  for (char32_t cp : yes) EXPECT_TRUE(is_white_space(cp)) << std::hex << std::uint32_t(cp);
  // Look-alikes that are not White_Space: zero-width space, word joiner,
  // byte-order mark, Mongolian vowel separator, and the neighbours of ranges.
  const std::vector<char32_t> no = {0x00,   0x08,   0x0E,   0x1F,   0x21,    0x84,
                                    0x86,   0x9F,   0x1FFF, 0x200B, 0x2027,  0x202A,
                                    0x2060, 0x180E, 0xFEFF, 0x3001, 0x10FFFF};
  for (char32_t cp : no) EXPECT_FALSE(is_white_space(cp)) << std::hex << std::uint32_t(cp);
}

TEST(WhiteSpace, Trim) {
  struct Case {
    std::string input;
    std::string start;
    std::string end;
    std::string both;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" \t\r\n", "", "", ""},
      {"\u3000 a b\u00A0\u0085", "a b\u00A0\u0085", "\u3000 a b", "a b"},
      {"\u2028x\u205F", "x\u205F", "\u2028x", "x"},
      // Not White_Space: kept.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      // Stray bytes are not characters; a lone 0xA0 or 0x85 is not U+00A0/U+0085.
      {"\xA0x \x85", "\xA0x \x85", "\xA0x \x85", "\xA0x \x85"},
      {"x \xC2", "x \xC2", "x \xC2", "x \xC2"},
      // A continuation byte run longer than a character before the space.
      {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    const auto shown = testing::PrintToString(c.input);
    EXPECT_EQ(trim_start(c.input), c.start) << shown;
    EXPECT_EQ(trim_end(c.input), c.end) << shown;
    EXPECT_EQ(trim(c.input), c.both) << shown;
  }
}

}  // namespace
}  // namespace brindlex::text
