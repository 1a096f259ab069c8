// Reading compact JSON text in place, as far as a filter needs (see
// internal.h).

#include <algorithm>
#include <cstring>

#include "query/internal.h"
#include "records/json.h"

namespace brindlex::query::detail {

namespace {

// Below this many brackets the full reader's nesting limit cannot be reached,
// even with the levels the store adds around the data.
constexpr std::size_t kSafeBrackets = 100;

// Skips the string that starts at s[i] ('"'); `escaped` is set when it holds a
// backslash. False when the text ends first.
bool skip_string(std::string_view s, std::size_t& i, bool& escaped) {
  const char* base = s.data();
  std::size_t pos = i + 1;
  for (;;) {
    if (pos >= s.size()) return false;
    const void* q = std::memchr(base + pos, '"', s.size() - pos);
    if (!q) return false;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(q) - base);
    const void* b = std::memchr(base + pos, '\\', quote - pos);
    if (!b) {
      i = quote + 1;
      return true;
    }
    escaped = true;
    pos = static_cast<std::size_t>(static_cast<const char*>(b) - base) + 2;
  }
}

// Skips one value that starts at s[i]. False on text it does not expect.
bool skip_value(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return false;
  const char c = s[i];
  bool escaped = false;
  if (c == '"') return skip_string(s, i, escaped);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (i < s.size()) {
      const char d = s[i];
      if (d == '"') {
        if (!skip_string(s, i, escaped)) return false;
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  // A number or a literal runs to the next separator.
  const std::size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i > start;
}

}  // namespace

bool text_members(std::string_view object, std::size_t count, const std::string_view* keys,
                  std::optional<std::string_view>* found, bool& unsure) {
  for (std::size_t k = 0; k < count; ++k) found[k].reset();
  if (object.empty() || object.front() != '{') return false;
  std::size_t i = 1;
  if (i < object.size() && object[i] == '}') return true;
  std::size_t missing = count;
  for (;;) {
    if (i >= object.size() || object[i] != '"') break;
    const std::size_t key_start = i;
    bool escaped = false;
    if (!skip_string(object, i, escaped)) break;
    const std::string_view quoted = object.substr(key_start, i - key_start);
    if (i >= object.size() || object[i] != ':') break;
    const std::size_t value_start = ++i;
    if (!skip_value(object, i)) break;
    std::string name_scratch;
    std::string_view name = quoted.substr(1, quoted.size() - 2);
    if (escaped) {
      auto parsed = records::parse_json(quoted);
      if (!parsed.ok() || !parsed->is_string()) break;
      name_scratch = std::move(parsed->get_ref<std::string&>());
      name = name_scratch;
    }
    for (std::size_t k = 0; k < count; ++k) {
      // The writer never repeats a key, so the first one found is the one.
      if (!found[k] && keys[k] == name) {
        found[k] = object.substr(value_start, i - value_start);
        --missing;
      }
    }
    if (missing == 0) return true;
    if (i < object.size() && object[i] == ',') {
      ++i;
      continue;
    }
    if (i < object.size() && object[i] == '}') return true;
    break;
  }
  unsure = true;
  for (std::size_t k = 0; k < count; ++k) found[k].reset();
  return false;
}

std::optional<std::string_view> text_member(std::string_view object, std::string_view key,
                                            bool& unsure) {
  std::optional<std::string_view> found;
  text_members(object, 1, &key, &found, unsure);
  return found;
}

std::optional<std::string_view> text_element(std::string_view array, std::uint64_t index,
                                             bool& unsure) {
  if (array.empty() || array.front() != '[') return std::nullopt;
  std::size_t i = 1;
  if (i < array.size() && array[i] == ']') return std::nullopt;
  for (std::uint64_t k = 0;; ++k) {
    const std::size_t start = i;
    if (!skip_value(array, i)) break;
    if (k == index) return array.substr(start, i - start);
    if (i < array.size() && array[i] == ',') {
      ++i;
      continue;
    }
    if (i < array.size() && array[i] == ']') return std::nullopt;
    break;
  }
  unsure = true;
  return std::nullopt;
}

std::optional<std::string_view> text_string(std::string_view value, std::string& scratch,
                                            bool& unsure) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  if (value.size() < 2 || value.back() != '"') {
    unsure = true;
    return std::nullopt;
  }
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  auto parsed = records::parse_json(value);
  if (!parsed.ok() || !parsed->is_string()) {
    unsure = true;
    return std::nullopt;
  }
  scratch = std::move(parsed->get_ref<std::string&>());
  return std::string_view(scratch);
}

nlohmann::json text_value(std::string_view value, bool& unsure) {
  std::string scratch;
  if (!value.empty() && value.front() == '"') {
    auto s = text_string(value, scratch, unsure);
    if (!s) return nlohmann::json();
    return nlohmann::json(std::string(*s));
  }
  auto parsed = records::parse_json(value);
  if (!parsed.ok()) {
    unsure = true;
    return nlohmann::json();
  }
  return std::move(*parsed);
}

bool text_may_nest_deeply(std::string_view text) {
  std::size_t brackets = 0;
  for (char c : text) brackets += (c == '{') | (c == '[');
  return brackets >= kSafeBrackets;
}

}  // namespace brindlex::query::detail
