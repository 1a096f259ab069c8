// JSON numbers: their syntax, their values and their text, as the record
// readers and writers, the log parsers, the query engine and the time reader
// all read and write them.

#include "records/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "records/json.h"

namespace brindlex::records {
namespace {

// "u7", "i-7", "f2.5" or "" for none: the value scan_json_number and
// json_number_value read from the whole of a text.
std::string read(std::string_view text) {
  const NumberSyntax syntax = scan_json_number(text, 0);
  if (syntax.error != NumberSyntax::kNone || syntax.end != text.size()) return "";
  auto n = json_number_value(text, syntax.integral);
  if (!n) return "";
  switch (n->kind) {
    case Number::kU64:
      return "u" + std::to_string(n->u);
    case Number::kI64:
      return "i" + std::to_string(n->i);
    case Number::kF64:
      break;
  }
  char buf[kNumberTextBytes];
  return "f" + std::string(buf, double_text(n->f, buf));
}

TEST(JsonNumber, Values) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"0", "u0"},
      {"-7", "i-7"},
      {"-0", "f-0.0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "f1.8446744073709552e19"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"-9223372036854775809", "f-9.223372036854776e18"},
      {"123456789012345678901234567890", "f1.2345678901234568e29"},
      {"1E2", "f100.0"},
      {"1e+2", "f100.0"},
      {"2.5", "f2.5"},
      {"1.0", "f1.0"},
      {"1.7976931348623157e308", "f1.7976931348623157e308"},
      {"4.9e-324", "f5e-324"},
      {"1e-400", "f0.0"},  // too small: zero
      {"1e400", ""},       // too large for a double
      {"-1e400", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.value) << c.text;
}

// Where a text stops being a number, and where the error is told (the
// record reader's " at line L column C" comes from it).
TEST(JsonNumber, Syntax) {
  using E = NumberSyntax;
  struct Case {
    const char* text;
    E::Error error;
    std::size_t end;
    bool integral;
  } cases[] = {
      {"12,", E::kNone, 2, true},   {"-0]", E::kNone, 2, true},   {"1.5e-3 ", E::kNone, 6, false},
      {"2E7", E::kNone, 3, false},  {"-", E::kEnd, 1, true},      {"", E::kEnd, 0, true},
      {"01", E::kInvalid, 2, true}, {"-a", E::kInvalid, 2, true}, {"+1", E::kInvalid, 1, true},
      {".5", E::kInvalid, 1, true}, {"1.", E::kEnd, 2, true},     {"1.e5", E::kInvalid, 3, true},
      {"1e", E::kEnd, 2, true},     {"1e+", E::kEnd, 3, true},    {"1ex", E::kInvalid, 3, true},
  };
  for (const auto& c : cases) {
    const NumberSyntax s = scan_json_number(c.text, 0);
    EXPECT_EQ(s.error, c.error) << c.text;
    EXPECT_EQ(s.end, c.end) << c.text;
    if (c.error == E::kNone) {
      EXPECT_EQ(s.integral, c.integral) << c.text;
    }
  }
  // From a position inside a text.
  EXPECT_EQ(scan_json_number(R"({"n":-12.5})", 5).end, 10u);
}

TEST(JsonNumber, TextForms) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {Json(0.0), "0.0"},
      {Json(-0.0), "-0.0"},
      {Json(1.5), "1.5"},
      {Json(100.0), "100.0"},
      {Json(1e15), "1000000000000000.0"},
      {Json(1e16), "1e16"},
      {Json(1e21), "1e21"},
      {Json(1.234e20), "1.234e20"},
      {Json(1.5e300), "1.5e300"},
      {Json(0.0001), "0.0001"},
      {Json(1e-7), "1e-7"},
      {Json(0.1 + 0.2), "0.30000000000000004"},
      {Json(-2.5e-308), "-2.5e-308"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(std::nan("")), "null"},
      {Json(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {Json(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Json(std::int64_t{-5}), "-5"},
  };
  for (const auto& c : cases) {
    char buf[kNumberTextBytes];
    EXPECT_EQ(std::string(buf, json_number_text(c.value, buf)), c.text);
    // The record writer writes the same.
    EXPECT_EQ(write_json(c.value), c.text);
  }
}

TEST(JsonNumber, DoublesReadBackExactly) {
  for (double d : {3.141592653589793, 2.2250738585072014e-308, 1.7976931348623157e308, 5e-324,
                   123456789012345680.0, 0.000001, -1e-5, 9007199254740993.0}) {
    char buf[kNumberTextBytes];
    const std::string text(buf, double_text(d, buf));
    const NumberSyntax s = scan_json_number(text, 0);
    ASSERT_EQ(s.error, NumberSyntax::kNone) << text;
    auto back = json_number_value(text, s.integral);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->as_double(), d) << text;
  }
}

TEST(JsonNumber, OfAJsonValue) {
  EXPECT_EQ(number_of_json(Json(std::int64_t{5})).kind, Number::kU64);
  EXPECT_EQ(number_of_json(Json(std::int64_t{-5})).i, -5);
  EXPECT_EQ(number_of_json(Json(2.5)).f, 2.5);
  EXPECT_EQ(number_json(Number{Number::kI64, 0, -3, 0}), Json(-3));
  EXPECT_TRUE(number_json(Number{Number::kF64, 0, 0, 1.0}).is_number_float());
}

}  // namespace
}  // namespace brindlex::records
