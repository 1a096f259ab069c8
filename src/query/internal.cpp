/*
 * Renders JSON values as text and supplies the case folding, substring search and number reading
 * that queries rely on. Folding and searching test for ASCII first: such text is handled byte by
 * byte, and other text goes through the Unicode lower-casing. Search needles must arrive already
 * folded, since only the text side is lowered here. Nothing is kept between calls.
 */
#include "query/internal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text/unicode.h"

namespace brindlex::query::detail {

// Appends without clearing `out`, so the recursion into arrays and objects builds one string in a
// single buffer.
void append_compact_json(std::string& out, const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
    case V::discarded:
      out += "null";
      break;
    case V::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float: {
      char buf[records::kNumberTextBytes];
      out.append(buf, records::json_number_text(value, buf));
      break;
    }
    case V::string:
      records::append_json_string(out, value.get_ref<const std::string&>());
      break;
    case V::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_json(out, element);
      }
      out.push_back(']');
      break;
    }
    case V::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        records::append_json_string(out, it.key());
        out.push_back(':');
        append_compact_json(out, it.value());
      }
      out.push_back('}');
      break;
    }
    // Binary data has no JSON text form; null keeps the surrounding array or object well formed.
    case V::binary:
      out += "null";
      break;
  }
}

std::string fold(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  return text::to_lower(text);
}

void fold_into(std::string& out, std::string_view text) {
  if (is_ascii(text)) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
  } else {
    out = text::to_lower(text);
  }
}

bool folded_contains(std::string_view text, std::string_view folded_needle) {
  if (folded_needle.empty()) return true;
  // The whole text is lowered because a non-ASCII character can lower to an ASCII one: the Kelvin
  // sign becomes "k".
  if (!is_ascii(text)) return plain_contains(text::to_lower(text), folded_needle);
  return ascii_folded_contains(text, folded_needle);
}

bool ascii_folded_contains(std::string_view text, std::string_view folded_needle) {
  if (folded_needle.empty()) return true;
  // ASCII lower-cases to ASCII, so a needle with other bytes cannot occur.
  if (folded_needle.size() > text.size()) return false;
  const char first = folded_needle[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? char(first - ('a' - 'A')) : first;
  // The places where the needle may start, found with memchr: the next
  // place of its first letter in either case, each looked for again only
  // after it was tried, so the text is read once for each.
  const char* const begin = text.data();
  // One past the last possible start: 10 bytes of text and a 3-byte needle give starts 0 to 7, so
  // `stop` is `begin` + 8. This also keeps `at[k]` inside the text.
  const char* const stop = begin + (text.size() - folded_needle.size()) + 1;
  auto next = [stop](const char* from, char c) -> const char* {
    if (from >= stop) return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(stop - from)));
  };
  const char* lower = next(begin, first);
  const char* upper = first_upper != first ? next(begin, first_upper) : nullptr;
  while (lower || upper) {
    // Takes the earlier candidate. In "xAab" with needle "ab", the "A" at 1 is tried and fails,
    // then the "a" at 2 matches.
    const char* at = !upper || (lower && lower < upper) ? lower : upper;
    std::size_t k = 1;
    while (k < folded_needle.size() && ascii_lower(at[k]) == folded_needle[k]) ++k;
    if (k == folded_needle.size()) return true;
    if (at == lower) lower = next(at + 1, first);
    if (at == upper) upper = next(at + 1, first_upper);
  }
  return false;
}

std::size_t utf8_char_length(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  text::decode_utf8(s, next);
  // Never 0, so a loop that steps by this length always advances.
  return next > pos ? next - pos : 1;
}

// The grammar's number form always reads; only the range can fail.
double read_number(std::string_view written) {
  double v = 0;
  auto res = std::from_chars(written.data(), written.data() + written.size(), v);
  // from_chars leaves `v` unchanged here and does not tell overflow from underflow, so the digits
  // decide.
  if (res.ec == std::errc::result_out_of_range) {
    const bool negative = written.front() == '-';
    std::string_view digits = negative ? written.substr(1) : written;
    // A nonzero digit before the point means overflow. In "0.00…01" the first character other than
    // "0" is the point itself, so the result is zero.
    const bool large = digits.find_first_not_of('0') < digits.find('.');
    v = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) v = -v;
  }
  return v;
}

std::optional<double> number_in_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // Rejects empty text and a lone "-".
  if (i == digits) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == fraction) return std::nullopt;
  }
  // The whole text must fit the form before it is read, as from_chars alone would accept "inf" or
  // "5e2" and ignore trailing characters.
  if (i != s.size()) return std::nullopt;
  return read_number(s);
}

}  // namespace brindlex::query::detail
