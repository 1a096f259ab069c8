/*
 * Feeds text to parse_logfmt and compares the resulting object in describe() form, so a number's
 * kind counts as well as its value. One parameterized body serves four tables: splitting into
 * pairs, quoted values, conversion of bare values, and texts that hold no pair. A separate loop
 * compares the scanner's white-space test with the Unicode property, code point by code point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_parser/parsers.h"
#include "log_parser/text_scan.h"
#include "parse_test_util.h"
#include "text/unicode.h"

namespace brindlex::log_parser {
namespace {

using testing::describe;

struct LogfmtCase {
  std::string text;
  std::string parsed;  // describe() of the object; "" when nothing was found
};

class LogfmtTest : public ::testing::TestWithParam<LogfmtCase> {};

// An empty expected string selects the miss branch, which wants no object and exactly one message.
// A hit must leave the message list empty.
TEST_P(LogfmtTest, ParsesPairs) {
  const LogfmtCase& c = GetParam();
  ParseResult r = parse_logfmt(c.text);
  if (c.parsed.empty()) {
    EXPECT_FALSE(r.matched);
    EXPECT_FALSE(r.parsed.has_value());
    EXPECT_EQ(r.messages, std::vector<std::string>{"No logfmt key=value pairs found"});
  } else {
    EXPECT_TRUE(r.matched);
    // Fatal on purpose: the next line dereferences the optional.
    ASSERT_TRUE(r.parsed.has_value());
    EXPECT_EQ(describe(*r.parsed), c.parsed);
    EXPECT_TRUE(r.messages.empty());
  }
}

// Keys come out sorted because nlohmann::json keeps objects in a std::map, so count precedes level
// whatever the input order. A word without "=" becomes true, and a repeated key keeps its last
// value. Only the first "=" splits, so a==b gives '=b', and an "=" with no key before it is passed
// over, so =x gives x:true.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LogfmtTest,
    ::testing::Values(LogfmtCase{"level=info count=3 ratio=0.5 ok=true none=null",
                                 "{count:u3,level:'info',none:null,ok:true,ratio:f0.5}"},
                      LogfmtCase{"a=1 a=2", "{a:u2}"},
                      LogfmtCase{"hello world", "{hello:true,world:true}"},
                      LogfmtCase{"=x", "{x:true}"}, LogfmtCase{"a==b", "{a:'=b'}"},
                      LogfmtCase{"a= b", "{a:'',b:true}"}, LogfmtCase{"a=", "{a:''}"},
                      LogfmtCase{"a=b=c", "{a:'b=c'}"}, LogfmtCase{"a=x\"y", "{a:'x\"y'}"},
                      LogfmtCase{"\"k\"=v \\x", "{\"k\":'v',\\x:true}"},
                      // White space is Unicode White_Space, also between pairs.
                      LogfmtCase{"a=1\xC2\xA0"
                                 "b=2\xE3\x80\x80"
                                 "c",
                                 "{a:u1,b:u2,c:true}"},
                      LogfmtCase{"\t a=1\n", "{a:u1}"},
                      LogfmtCase{"caf\xC3\xA9=cr\xC3\xA8me", "{caf\xC3\xA9:'cr\xC3\xA8me'}"}));

// A closing quote ends the pair even without a space, so a="x"b=1 gives two pairs, while a missing
// one takes in the rest of the text. An unknown escape such as \d keeps its backslash. Quoted
// values stay text, so "42" is not turned into a number.
INSTANTIATE_TEST_SUITE_P(
    QuotedValues, LogfmtTest,
    ::testing::Values(LogfmtCase{R"(msg="say \"hi\"" n=1)", "{msg:'say \"hi\"',n:u1}"},
                      LogfmtCase{R"(a="x\\y")", "{a:'x\\y'}"},
                      LogfmtCase{R"(a="l\nm\rn\to")", "{a:'l\nm\rn\to'}"},
                      LogfmtCase{R"(a="x\d")", "{a:'x\\d'}"},
                      LogfmtCase{"a=\"x\\", "{a:'x'}"},  // a backslash at the very end is dropped
                      LogfmtCase{R"(a="open rest b=1)", "{a:'open rest b=1'}"},
                      LogfmtCase{R"(a="x"b=1)", "{a:'x',b:u1}"},
                      LogfmtCase{R"(a="" b="42" c="true")", "{a:'',b:'42',c:'true'}"},
                      LogfmtCase{R"(a="caf\é")", "{a:'caf\\\xC3\xA9'}"}));

// Integers from zero up are unsigned and negative ones signed, with -0 giving u0. One past the
// largest signed 64-bit value becomes a double. 1e-400 underflows to 0, but 1e400 would overflow
// and stays text, as do NaN, True and non-ASCII digits.
INSTANTIATE_TEST_SUITE_P(
    Conversions, LogfmtTest,
    ::testing::Values(LogfmtCase{"a=007", "{a:u7}"}, LogfmtCase{"a=-0", "{a:u0}"},
                      LogfmtCase{"a=+5", "{a:u5}"}, LogfmtCase{"a=-5", "{a:i-5}"},
                      LogfmtCase{"a=9223372036854775807", "{a:u9223372036854775807}"},
                      LogfmtCase{"a=-9223372036854775808", "{a:i-9223372036854775808}"},
                      LogfmtCase{"a=9223372036854775808", "{a:f9.2233720368547758e+18}"},
                      LogfmtCase{"a=1e3", "{a:f1000}"}, LogfmtCase{"a=1E+3", "{a:f1000}"},
                      LogfmtCase{"a=.5", "{a:f0.5}"}, LogfmtCase{"a=5.", "{a:f5}"},
                      LogfmtCase{"a=-.5e1", "{a:f-5}"}, LogfmtCase{"a=+2.5", "{a:f2.5}"},
                      LogfmtCase{"a=1e-400", "{a:f0}"}, LogfmtCase{"a=-0.0", "{a:f-0}"},
                      LogfmtCase{"a=1e400", "{a:'1e400'}"}, LogfmtCase{"a=NaN", "{a:'NaN'}"},
                      LogfmtCase{"a=inf", "{a:'inf'}"},
                      LogfmtCase{"a=-Infinity", "{a:'-Infinity'}"},
                      LogfmtCase{"a=True", "{a:'True'}"}, LogfmtCase{"a=NULL", "{a:'NULL'}"},
                      LogfmtCase{"a=+", "{a:'+'}"}, LogfmtCase{"a=-", "{a:'-'}"},
                      LogfmtCase{"a=.", "{a:'.'}"}, LogfmtCase{"a=1e", "{a:'1e'}"},
                      LogfmtCase{"a=1.2.3", "{a:'1.2.3'}"}, LogfmtCase{"a=0x10", "{a:'0x10'}"},
                      LogfmtCase{"a=1_000", "{a:'1_000'}"},
                      LogfmtCase{"a=\xEF\xBC\x91", "{a:'\xEF\xBC\x91'}"}));

// An "=" with neither key nor value adds nothing, so "= =" counts as empty.
INSTANTIATE_TEST_SUITE_P(NothingFound, LogfmtTest,
                         ::testing::Values(LogfmtCase{"", ""}, LogfmtCase{" \t ", ""},
                                           LogfmtCase{"=", ""}, LogfmtCase{"= =", ""}));

// The scanner's white-space test must agree with the Unicode property for
// every code point, or pairs would split differently from trimming.
TEST(LogfmtWhiteSpace, AgreesWithUnicodeProperty) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    text::append_utf8(s, cp);
    // The scanner must consume the whole sequence: for U+00A0, encoded as C2 A0, the length has to
    // be 2.
    bool scanner = white_space_length(s, 0) == s.size();
    ASSERT_EQ(scanner, text::is_white_space(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
    // A partial length would leave the scanner in the middle of a character.
    ASSERT_TRUE(white_space_length(s, 0) == 0 || scanner);
  }
}

}  // namespace
}  // namespace brindlex::log_parser
