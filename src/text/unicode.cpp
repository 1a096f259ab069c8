#include "text/unicode.h"

#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>

namespace brindlex::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are not one. Follows the table of well-formed byte sequences: the
// second byte's range depends on the lead byte so that overlong forms,
// surrogates and values above U+10FFFF are refused.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // below U+0800 would be overlong
    if (b0 == 0xED) hi = 0x9F;  // U+D800..U+DFFF are surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // below U+10000 would be overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // continuation byte, C0/C1 (overlong) or F5..FF
  }
  if (s.size() - i < need) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 0;
  }
  return need;
}

// Bytes at `i` that form the maximal subpart of an ill-formed sequence
// (at least 1): a valid lead byte followed by the continuation bytes its
// sequence allows, short of a whole sequence; else the one byte.
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  if (i + n < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + n]);
    if (b1 < lo || b1 > hi) return 1;
    ++n;
    while (n < need && i + n < s.size() && is_continuation(static_cast<unsigned char>(s[i + n])))
      ++n;
  }
  return n;
}

bool all_ascii(std::string_view s) {
  std::size_t i = 0;
  // Eight bytes at a time; memcpy keeps the loads aligned-agnostic.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

enum class Case { kLower, kUpper };

std::string map_case(std::string_view utf8, Case which) {
  std::string out;
  if (all_ascii(utf8)) {
    // The root locale's mapping of ASCII letters is plain ASCII.
    out.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      char c = utf8[i];
      if (which == Case::kLower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      } else {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      out[i] = c;
    }
    return out;
  }
  // ICU takes 32-bit lengths; nothing this large is ever a single text here.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(utf8);
  // Full mapping can grow the text (U+0130 lower-cases to two code points,
  // U+0390 upper-cases to three); start with some room and retry with the
  // exact size on overflow.
  out.resize(utf8.size() + utf8.size() / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language-specific rules (no Turkish dotless i).
    int32_t len;
    if (which == Case::kLower) {
      len =
          icu::CaseMap::utf8ToLower("", 0, utf8.data(), static_cast<int32_t>(utf8.size()),
                                    out.data(), static_cast<int32_t>(out.size()), nullptr, status);
    } else {
      len =
          icu::CaseMap::utf8ToUpper("", 0, utf8.data(), static_cast<int32_t>(utf8.size()),
                                    out.data(), static_cast<int32_t>(out.size()), nullptr, status);
    }
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::string(utf8);
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Skip runs of ASCII quickly.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    std::size_t len = sequence_length(bytes, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t bad = first_invalid_utf8(bytes.substr(i));
    if (bad == std::string_view::npos) {
      out.append(bytes.substr(i));
      break;
    }
    out.append(bytes.substr(i, bad));
    i += bad;
    i += ill_formed_length(bytes, i);
    out += "\xEF\xBF\xBD";  // U+FFFD
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  return map_case(utf8, Case::kLower);
}

std::string to_upper(std::string_view utf8) {
  return map_case(utf8, Case::kUpper);
}

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append_utf8(out, kReplacement);
  }
}

char32_t decode_utf8(std::string_view utf8, std::size_t& pos) {
  if (pos >= utf8.size()) return kReplacement;
  const auto b0 = static_cast<unsigned char>(utf8[pos]);
  std::size_t len = sequence_length(utf8, pos);
  if (len == 0) {
    // Not valid here: one byte stands for U+FFFD so callers always advance.
    ++pos;
    return kReplacement;
  }
  char32_t cp;
  switch (len) {
    case 1:
      cp = b0;
      break;
    case 2:
      cp = ((b0 & 0x1F) << 6) | (utf8[pos + 1] & 0x3F);
      break;
    case 3:
      cp = ((b0 & 0x0F) << 12) | ((utf8[pos + 1] & 0x3F) << 6) | (utf8[pos + 2] & 0x3F);
      break;
    default:
      cp = ((b0 & 0x07) << 18) | ((utf8[pos + 1] & 0x3F) << 12) | ((utf8[pos + 2] & 0x3F) << 6) |
           (utf8[pos + 3] & 0x3F);
      break;
  }
  pos += len;
  return cp;
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(utf8, next))) break;
    pos = next;
  }
  return utf8.substr(pos);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // Step back to the lead byte of the last character (at most 3
    // continuation bytes), then check that it decodes to exactly that span.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(utf8[start]))) {
      --start;
    }
    std::size_t next = start;
    char32_t cp = decode_utf8(utf8, next);
    if (next != end || !is_white_space(cp)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) {
  return trim_end(trim_start(utf8));
}

}  // namespace brindlex::text
