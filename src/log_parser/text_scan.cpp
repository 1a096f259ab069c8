/*
 * Scans UTF-8 text byte by byte without copying: the returned lines are views into the caller's
 * text, which must outlive them. Both line functions cut at line feeds in the same way, but the
 * second stops at the first line with content.
 */
#include "log_parser/text_scan.h"

#include <string>

#include "text/unicode.h"

namespace brindlex::log_parser {

std::size_t white_space_length(std::string_view t, std::size_t pos) {
  auto at = [&](std::size_t i) -> unsigned {
    // Reading past the end gives 0, which matches no white space byte, so a character cut short
    // yields 0.
    return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u;
  };
  unsigned c = at(pos);
  if (c < 0x80) return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  switch (c) {
    case 0xC2: {  // U+0085, U+00A0
      unsigned c1 = at(pos + 1);
      return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
    }
    case 0xE1:  // U+1680
      return (at(pos + 1) == 0x9A && at(pos + 2) == 0x80) ? 3 : 0;
    case 0xE2: {
      unsigned c1 = at(pos + 1), c2 = at(pos + 2);
      if (c1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
      if (c1 == 0x81) return c2 == 0x9F ? 3 : 0;  // U+205F
      return 0;
    }
    case 0xE3:  // U+3000
      return (at(pos + 1) == 0x80 && at(pos + 2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // A carriage return is dropped only before a line feed: "a\r\n\nb\r" gives "a", "" and "b\r".
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    // An unterminated last line keeps its carriage return, as in split_lines.
    if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    std::string_view line = text.substr(start, end - start);
    if (!text::trim(line).empty()) return line;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

}  // namespace brindlex::log_parser
