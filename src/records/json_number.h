#pragma once
// JSON numbers: the one reader of their text and the one writer of it, for
// the record readers, the log parsers, the query engine and the time reader.
//
//   auto syntax = scan_json_number(text, i);           // where it ends, or why not
//   auto n = json_number_value(text.substr(i, syntax.end - i), syntax.integral);
//   char buf[kNumberTextBytes];
//   out.append(buf, json_number_text(value, buf));     // 7, -3, 1.5, 100.0, 1e21

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace brindlex::records {

// A number's value: a non-negative integer up to 2^64-1 (kU64), a negative
// one down to -2^63 (kI64), or any other number (a fraction, an exponent, a
// larger integer, "-0") as a double (kF64).
struct Number {
  enum Kind { kU64, kI64, kF64 } kind = kU64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // The value as a double (a large integer rounded to the nearest one).
  double as_double() const {
    return kind == kU64 ? static_cast<double>(u) : kind == kI64 ? static_cast<double>(i) : f;
  }
};

// The JSON number syntax ("-"? ("0" | [1-9] digits) ("." digits)?
// ([eE] [+-]? digits)?) at byte `from` of `s`. Without an error, `end` is one
// past the number and `integral` tells whether it has neither a fraction nor
// an exponent. With one, `end` is the byte the error is told at: the text
// ended inside the number (kEnd) or a byte cannot go on it (kInvalid).
struct NumberSyntax {
  enum Error : std::uint8_t { kNone, kInvalid, kEnd } error = kNone;
  std::size_t end = 0;
  bool integral = true;
};
NumberSyntax scan_json_number(std::string_view s, std::size_t from);

// The value of a number's text as scan_json_number found it; none when its
// magnitude is too large for a double (a value too small becomes zero or
// the nearest subnormal).
std::optional<Number> json_number_value(std::string_view text, bool integral);

// Decimal text (digits, an optional fraction and exponent, an optional '-')
// to a double, correctly rounded and independent of the locale; false for a
// value too large for a double or text that is no such number.
bool decimal_text_to_double(std::string_view text, double& out);

// A number as a JSON value, and a JSON number value as a number (a
// non-negative signed integer is kU64).
nlohmann::json number_json(const Number& n);
Number number_of_json(const nlohmann::json& number);

// Room for any text json_number_text and double_text write.
inline constexpr std::size_t kNumberTextBytes = 32;
// The text the program writes for a JSON number (`number` holds one):
// integers in decimal, doubles as double_text writes them. Written into
// `buf` (kNumberTextBytes); returns its length.
std::size_t json_number_text(const nlohmann::json& number, char* buf);
// A double's text: the shortest digits that read back exactly, plain for
// magnitudes from 1e-5 up to below 1e16 (an integral value keeps ".0":
// "100.0", "-0.0"), in exponent form otherwise ("1e21", "1.5e-7"); "null"
// for an infinity or NaN.
std::size_t double_text(double value, char* buf);

}  // namespace brindlex::records
