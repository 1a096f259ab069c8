#pragma once
// Helpers shared by the query module's own files; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "query/text_reader.h"
#include "records/json.h"
#include "records/json_number.h"

namespace brindlex::query {
struct FieldQuery;
}

namespace brindlex::query::detail {

// Compact JSON text (no whitespace, keys in the value's ascending byte order,
// strings escaped as the program's JSON writer does, numbers in the writer's
// form). Used for the texts that field filters and the keyword search compare.
void append_compact_json(std::string& out, const nlohmann::json& value);

// Eight bytes at a time: log lines are long and nearly always ASCII.
inline bool is_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// Per-thread scratch buffers larger than this are freed after use.
inline constexpr std::size_t kScratchKeep = 1 << 20;

// Full Unicode lower case (ASCII text takes a fast path).
std::string fold(std::string_view text);
// The same into `out` (replacing its content, keeping its capacity).
void fold_into(std::string& out, std::string_view text);

// Whether `text`, lower-cased, contains `folded_needle` (already lower-cased).
// ASCII text is searched without making a lower-cased copy.
bool folded_contains(std::string_view text, std::string_view folded_needle);
// The same for a text known to be ASCII.
bool ascii_folded_contains(std::string_view text, std::string_view folded_needle);

// Whether `text` (already lower-cased) contains `folded_needle`.
inline bool plain_contains(std::string_view text, std::string_view folded_needle) {
  return text.find(folded_needle) != std::string_view::npos;
}

// Byte length of the UTF-8 character that starts at `pos` (1 for a byte that
// does not start a well-formed character), never past the end.
std::size_t utf8_char_length(std::string_view s, std::size_t pos);

// A number value as written in a query ("-"? digits ("." digits)?) as a
// double; a magnitude beyond the double range becomes an infinity, one below
// it zero, the sign kept.
double read_number(std::string_view written);
// A text in that same form read as its number; none for any other text
// (blanks, "+5", ".5", "5e2", "0x10" are not in the form).
std::optional<double> number_in_text(std::string_view text);

// The regular expression a field comparison runs (a wildcard value's
// expression, or the regular expression itself), when it runs one.
bool comparison_expression(const FieldQuery& fq, std::string& expression);

}  // namespace brindlex::query::detail
