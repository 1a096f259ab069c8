// Reading ".grok" text files. The reader is a single pass over the lines: each
// is trimmed, comment lines are checked for the name and description headers,
// and any other line either has the `NAME pattern` shape or is skipped.

#include "storage/grok_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/user_file.h"
#include "text/unicode.h"

namespace brindlex::storage {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_name_start(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '_';
}

// Length of the white-space character at the start of `s`, or 0 when `s` does
// not start with one.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t next = 0;
  char32_t cp = text::decode_utf8(s, next);
  return text::is_white_space(cp) ? next : 0;
}

// A trimmed line of the form: a name of at least two characters (A-Z first,
// then A-Z, 0-9 or "_"), at least one white-space character, then the pattern
// running to the end of the line.
bool read_pattern_line(std::string_view line, records::NamedPattern& out) {
  if (line.empty() || !is_name_start(line[0])) return false;
  std::size_t name_end = 1;
  while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
  if (name_end < 2) return false;
  std::size_t pos = name_end;
  std::size_t ws = white_space_at(line.substr(pos));
  if (ws == 0) return false;
  while (ws != 0) {
    pos += ws;
    ws = white_space_at(line.substr(pos));
  }
  // The line is trimmed, so text always follows the white space; the check
  // keeps the rule whole for any caller.
  if (pos >= line.size()) return false;
  out.name = std::string(line.substr(0, name_end));
  out.pattern = std::string(line.substr(pos));
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string name_from_file_name(std::string_view file_name) {
  constexpr std::string_view kExtension = ".grok";
  while (file_name.size() >= kExtension.size() &&
         file_name.substr(file_name.size() - kExtension.size()) == kExtension) {
    file_name.remove_suffix(kExtension.size());
  }
  std::string name(file_name);
  for (char& c : name) {
    if (c == '_' || c == '-') c = ' ';
  }
  return name;
}

}  // namespace

GrokFileContents parse_grok_file(std::string_view text, std::string_view file_name) {
  if (starts_with(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  std::optional<std::string> name;
  GrokFileContents out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    start = next;

    line = text::trim(line);
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::size_t hashes = line.find_first_not_of('#');
      std::string_view comment =
          text::trim(hashes == std::string_view::npos ? std::string_view{} : line.substr(hashes));
      if (starts_with(comment, "Pack:") || starts_with(comment, "Name:")) {
        name = std::string(text::trim(comment.substr(5)));
      } else if (starts_with(comment, "Description:")) {
        out.description = std::string(text::trim(comment.substr(12)));
      }
      continue;
    }
    records::NamedPattern entry;
    if (read_pattern_line(line, entry)) out.patterns.push_back(std::move(entry));
  }

  out.name = name ? std::move(*name) : name_from_file_name(file_name);
  return out;
}

Result<std::string> read_grok_file(std::string_view path) {
  const Error failure{"Failed to read grok file at " + std::string(path)};
  auto content = read_user_file(std::string(path), kMaxGrokFileBytes);
  if (!content.ok() || !text::is_valid_utf8(*content)) return failure;
  return std::move(*content);
}

std::string grok_import_file_name(std::string_view path) {
  // The last component, ignoring empty and "." components; ".." or nothing
  // at all leaves no file name.
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "imported";
  return std::string(last);
}

}  // namespace brindlex::storage
