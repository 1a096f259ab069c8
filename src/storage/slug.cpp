/*
 * Turns a display name into a slug, one decoded code point at a time: "My_ - Log 2!" becomes
 * "my-log-2".
 */
#include "storage/slug.h"

#include "text/unicode.h"

namespace brindlex::storage {

std::string slugify(std::string_view name, std::string_view fallback) {
  std::string slug;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t cp = text::decode_utf8(name, pos);
    if (cp >= 'A' && cp <= 'Z') {
      slug += static_cast<char>(cp - 'A' + 'a');
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug += static_cast<char>(cp);
    } else if (cp == '-' || cp == '_' || text::is_white_space(cp)) {
      // A leading separator is kept, so "_a" gives "-a".
      if (slug.empty() || slug.back() != '-') slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Reached for "", "--" or a name made only of dropped characters.
  if (slug.empty()) return std::string(fallback);
  return slug;
}

}  // namespace brindlex::storage
