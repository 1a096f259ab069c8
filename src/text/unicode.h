#pragma once
// Unicode helpers used across the program: strict UTF-8 validation, full
// (multi-character) lower and upper case through ICU, and trimming by the
// Unicode White_Space property.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Byte offset of the first byte that makes `bytes` invalid UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// `bytes` as well-formed UTF-8: each ill-formed sequence (its maximal
// subpart, as the Unicode standard recommends: a lead byte with the
// continuation bytes that could still follow it, or one stray byte) becomes
// U+FFFD; everything well-formed is kept as it is.
std::string to_valid_utf8(std::string_view bytes);

// Full Unicode case mapping, locale-independent ("ß" upper-cases to "SS",
// "İ" lower-cases to "i̇"). Input must be valid UTF-8.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space code points.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

// Appends the UTF-8 encoding of `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`.
char32_t decode_utf8(std::string_view utf8, std::size_t& pos);

}  // namespace brindlex::text
