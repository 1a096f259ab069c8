#include "log_store/ansi.h"

namespace brindlex::log_store {

// Every byte the rules look at is ASCII, and no byte of a multi-byte UTF-8
// character is, so walking bytes treats each character as a whole.
std::string strip_ansi(std::string_view text) {
  constexpr char kEsc = '\x1b';
  constexpr char kBel = '\x07';
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != kEsc || i + 1 == n) {
      out += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next == '[') {
      // Control sequence: parameters and intermediates up to a final byte.
      i += 2;
      while (i < n) {
        const auto b = static_cast<unsigned char>(text[i++]);
        if (b >= 0x40 && b <= 0x7E) break;
      }
    } else if (next == ']') {
      // Operating-system command, ended by BEL or ESC "\".
      i += 2;
      while (i < n) {
        const char b = text[i];
        if (b == kBel) {
          ++i;
          break;
        }
        if (b == kEsc && i + 1 < n && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;  // any other character, a lone ESC included, is dropped
      }
    } else {
      out += c;  // the character after it is handled on its own
      ++i;
    }
  }
  return out;
}

}  // namespace brindlex::log_store
