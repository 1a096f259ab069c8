/*
 * Chooses content types from file extensions and derives the quoted SHA-256 source expressions
 * that a Content-Security-Policy uses to allow scripts. For a page, a small forward scan over the
 * HTML finds script elements without a src attribute, normalises the newlines in their text and
 * hashes each one. The scan follows the HTML tokenising rules only as far as finding those
 * elements needs, and it builds no tree. Nothing here keeps state between calls or reads files.
 */
#include "platform/asset_rules.h"

#include <sodium.h>

#include <cstddef>

namespace brindlex::platform {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ASCII only and independent of the locale, so bytes of multi-byte characters pass through
// unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `s` at `at` starts with `word` in any case.
bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  // Needs `at` <= s.size(), or the subtraction wraps; callers pass a position just after a found
  // "</".
  if (s.size() - at < word.size()) return false;
  // Only the text is lowered, so `word` must already be lower case, as StartTag::name is.
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// Where "</name" followed by a space, '/' or '>' begins at or after `from`;
// npos when the element is never closed.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    // May lie past the end of the text, but it is used only once the name has matched in full. A
    // name that ends the text also counts as an end tag.
    std::size_t after = at + 2 + name.size();
    if (starts_with_nocase(html, at + 2, name) &&
        (after == html.size() || is_space(html[after]) || html[after] == '/' || html[after] == '>'))
      return at;
  }
  return std::string_view::npos;
}

struct StartTag {
  std::string name;  // lower case
  // Set by the attribute's presence alone, whatever its value.
  bool has_src = false;
  std::size_t end = 0;  // just after '>' (or the end of the text)
};

// Reads the start tag whose name begins at `at` (just after '<').
StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag;
  std::size_t i = at;
  while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>')
    tag.name += lower(html[i++]);
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::string attr;
    // The first character is taken unconditionally, even '=', so each round of the outer loop
    // moves forward.
    do attr += lower(html[i++]);
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=');
    if (attr == "src") tag.has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      // A quoted value may hold '>' or spaces without ending the tag; an unquoted one ends at
      // either, but keeps '/', as in src=/app.js.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  // Reached only when the text runs out before the closing '>'.
  tag.end = html.size();
  return tag;
}

// "a\r\nb\rc" becomes "a\nb\nc". HTML parsers normalise newlines before a script's text exists, so
// a hash of the raw bytes of a CRLF page would not match what the browser hashes.
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string content_type_for(std::string_view name) {
  // Only the last extension counts: "app.js.map" gives "map". The comparison is case-sensitive,
  // and a name without a dot falls through to the generic binary type.
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
  };
  for (const auto& r : rows)
    if (ext == r.ext) return std::string(r.type);
  return "application/octet-stream";
}

bool is_page_path(std::string_view path) {
  return ends_with(path, ".html");
}

bool is_script_path(std::string_view path) {
  return ends_with(path, ".js");
}

// Hashes the bytes exactly as given. The single quotes belong to the policy syntax, and the
// encoded length includes the terminating NUL that the string append relies on.
std::string script_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Returns the texts in document order. In "<script>a</script>" the start tag ends at 8 and the end
// tag begins at 9, so the text is the one character between. The type attribute is not consulted,
// so data blocks are collected too.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    // Also consumes the end tag on which the raw-text branch below leaves `i`.
    if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?' || html[i + 1] == '/')) {
      std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    // A '<' before anything but a letter is plain text, as in "a < b".
    if (i + 1 >= html.size() || !is_letter(html[i + 1])) {
      ++i;
      continue;
    }
    StartTag tag = read_start_tag(html, i + 1);
    i = tag.end;
    // Elements whose content is text, not markup: a "<script" inside them
    // starts nothing.
    if (tag.name == "script" || tag.name == "style" || tag.name == "textarea" ||
        tag.name == "title") {
      std::size_t close = find_end_tag(html, i, tag.name);
      std::size_t text_end = close == std::string_view::npos ? html.size() : close;
      // A script with src is not collected, yet its content is still skipped as text.
      if (tag.name == "script" && !tag.has_src)
        scripts.push_back(normalise_newlines(html.substr(i, text_end - i)));
      if (close == std::string_view::npos) break;
      i = close;
    }
  }
  return scripts;
}

// One hash per inline script in page order, with repeats kept.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  for (const auto& s : inline_scripts(html)) hashes.push_back(script_hash(s));
  return hashes;
}

}  // namespace brindlex::platform
