/*
 * Checks the syntax of JSON numbers, converts their text to unsigned, signed or double values, and
 * writes such values back as text. The scan reports where a number ends and whether it is
 * integral, and the conversion takes that flag to try the exact integer types before falling back
 * to double. Number is the plain form between text and JSON value, with a function for each
 * direction. The text writers fill a caller's buffer, add no terminating zero and return the
 * length.
 */
#include "records/json_number.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brindlex::records {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The shortest round-trip digits of a finite, non-zero double, laid out as
// double_text describes.
std::size_t layout_double(double value, char* buf) {
  char sci[40];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double, at most 17, so both local buffers have room to spare.
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  char* out = buf;
  std::size_t i = 0;
  if (s[0] == '-') {
    *out++ = '-';
    i = 1;
  }
  char digits[24];
  int length = 0;
  const std::size_t e = s.find('e');
  for (std::size_t k = i; k < e; ++k)
    if (s[k] != '.') digits[length++] = s[k];
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so the '+' of "e+03" is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  const int kk = exp10 + 1;   // where the decimal point goes after the first digit
  const int k = kk - length;  // value = digits * 10^k

  auto put = [&](const char* p, int n) {
    std::memcpy(out, p, static_cast<std::size_t>(n));
    out += n;
  };
  auto put_exp = [&](int x) {
    *out++ = 'e';
    out = std::to_chars(out, out + 8, x).ptr;
  };
  // For 1234.5 the digits are 12345, kk is 4 and k is -1, so the point falls inside the digits.
  // 1e15 has kk 16 and is written out in full with ".0", which keeps it a double when read back;
  // 1e16 has kk 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    put(digits, length);
    for (int z = 0; z < k; ++z) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
  } else if (kk > 0 && kk <= 16) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    *out++ = '0';
    *out++ = '.';
    // 0.00001 has kk -4 and gets four zeros after the point; 0.000001 has kk -5 and is written
    // "1e-6".
    for (int z = 0; z < -kk; ++z) *out++ = '0';
    put(digits, length);
  } else if (length == 1) {
    *out++ = digits[0];
    put_exp(kk - 1);
  } else {
    *out++ = digits[0];
    *out++ = '.';
    put(digits + 1, length - 1);
    put_exp(kk - 1);
  }
  return static_cast<std::size_t>(out - buf);
}

std::size_t put_text(char* buf, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(buf, text, n);
  return n;
}

}  // namespace

// Success gives the index just past the number and leaves what follows unexamined: "12]" ends at
// 2. On kInvalid the position is just past the offending character, so "01" reports 2.
NumberSyntax scan_json_number(std::string_view s, std::size_t from) {
  using E = NumberSyntax;
  std::size_t i = from;
  auto fail = [](E::Error error, std::size_t at) { return NumberSyntax{error, at, true}; };
  auto next = [&](std::size_t at) { return std::min(s.size(), at + 1); };
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return fail(E::kEnd, i);
  const char first = s[i++];
  if (first == '0') {
    if (i < s.size() && is_digit(s[i])) return fail(E::kInvalid, next(i));
  } else if (first >= '1' && first <= '9') {
    while (i < s.size() && is_digit(s[i])) ++i;
  } else {
    return fail(E::kInvalid, i);
  }
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    if (i >= s.size()) return fail(E::kEnd, next(i));
    if (!is_digit(s[i])) return fail(E::kInvalid, next(i));
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // An exponent rules out the integer types even for a whole value, so "1e2" becomes a double.
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size()) return fail(E::kEnd, i);
    if (!is_digit(s[i++])) return fail(E::kInvalid, i);
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  return NumberSyntax{E::kNone, i, integral};
}

std::optional<Number> json_number_value(std::string_view text, bool integral) {
  Number n;
  // 18446744073709551615 still fits unsigned, while one more overflows from_chars and falls
  // through to double. "-0" skips the integer attempts because an integer would lose its sign.
  if (integral && !text.empty()) {
    const char* end = text.data() + text.size();
    if (text[0] != '-') {
      auto [p, ec] = std::from_chars(text.data(), end, n.u);
      if (ec == std::errc() && p == end) return n;
    } else if (text != "-0") {
      auto [p, ec] = std::from_chars(text.data(), end, n.i);
      if (ec == std::errc() && p == end) {
        n.kind = Number::kI64;
        return n;
      }
    }
  }
  n.kind = Number::kF64;
  if (!decimal_text_to_double(text, n.f)) return std::nullopt;
  return n;
}

bool decimal_text_to_double(std::string_view text, double& out) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && ptr == text.data() + text.size()) {
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
  }
  // Trailing characters or malformed text end here, with out left untouched. After this only range
  // errors remain: "1e400" becomes infinite and fails, "1e-400" shrinks to zero or nearly so and
  // is accepted.
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: tell overflow from underflow with the C library, in the
  // "C" locale so that the decimal point is always '.'.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  v = strtod_l(copy.c_str(), nullptr, c_locale);
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

nlohmann::json number_json(const Number& n) {
  switch (n.kind) {
    case Number::kU64:
      return nlohmann::json(n.u);
    case Number::kI64:
      return nlohmann::json(n.i);
    case Number::kF64:
      break;
  }
  return nlohmann::json(n.f);
}

Number number_of_json(const nlohmann::json& j) {
  Number n;
  // is_number_integer is also true for unsigned values, so this test must come first. A
  // non-negative signed value is turned into unsigned below, giving 5 one form however it was
  // stored.
  if (j.is_number_unsigned()) {
    n.u = j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    const std::int64_t v = j.get<std::int64_t>();
    if (v >= 0) {
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = Number::kI64;
      n.i = v;
    }
  } else {
    n.kind = Number::kF64;
    n.f = j.get<double>();
  }
  return n;
}

std::size_t json_number_text(const nlohmann::json& number, char* buf) {
  switch (number.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<std::size_t>(
          std::to_chars(buf, buf + kNumberTextBytes, number.get<std::uint64_t>()).ptr - buf);
    case nlohmann::json::value_t::number_integer:
      return static_cast<std::size_t>(
          std::to_chars(buf, buf + kNumberTextBytes, number.get<std::int64_t>()).ptr - buf);
    default:
      return double_text(number.get<double>(), buf);
  }
}

std::size_t double_text(double value, char* buf) {
  if (!std::isfinite(value)) return put_text(buf, "null");
  // Zero is handled apart because layout_double expects a non-zero value; -0.0 compares equal to
  // 0, so signbit is what tells them apart.
  if (value == 0) return put_text(buf, std::signbit(value) ? "-0.0" : "0.0");
  return layout_double(value, buf);
}

}  // namespace brindlex::records
