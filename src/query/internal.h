#pragma once
// Helpers shared by the query module's own files; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brindlex::query::detail {

// Compact JSON text (no whitespace, keys in the value's ascending byte order,
// strings escaped as the program's JSON writer does, numbers in the writer's
// form). Used for the texts that field filters and the keyword search compare.
void append_compact_json(std::string& out, const nlohmann::json& value);
void append_json_string(std::string& out, std::string_view text);

// Writes a JSON number's text (integers in decimal, floats in the shortest
// form that reads back exactly, such as 1.5, 1e21, 100.0; non-finite: null)
// into `buf` (at least 32 bytes) and returns its length.
std::size_t number_text(const nlohmann::json& number, char* buf);
std::size_t double_text(double value, char* buf);

inline bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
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

// Whether `text` (already lower-cased) contains `folded_needle`.
inline bool plain_contains(std::string_view text, std::string_view folded_needle) {
  return text.find(folded_needle) != std::string_view::npos;
}

// Byte length of the UTF-8 character that starts at `pos` (1 for a byte that
// does not start a well-formed character), never past the end.
std::size_t utf8_char_length(std::string_view s, std::size_t pos);

}  // namespace brindlex::query::detail

// ---------------------------------------------------------------------------
// Reading compact JSON text in place (text_reader.cpp)
//
// The stored form of an entry is compact JSON text that this program wrote.
// Filters read it without building a tree: members are found by scanning,
// the values passed over are skipped by their quotes and brackets, and only
// the values a filter compares are read. Every function sets `unsure` when it
// meets text it does not expect; the caller then decides with the parsed
// entry instead.

namespace brindlex::query::detail {

// One member that a pass over an object's text looks for (text_find_members).
struct MemberWant {
  std::string_view key;
  std::optional<std::string_view> found;
  // Members to find inside this member's value, in the same pass, when that
  // value is an object; `inner_read` is set when they were looked for (then
  // an inner member not found is not there).
  MemberWant* inner = nullptr;
  std::size_t inner_count = 0;
  bool inner_read = false;
};

// Finds the wanted members of `object`, and the members wanted inside them,
// in one pass over the text. Keys are checked as text_members checks them.
// False when `object` is not an object; false with `unsure` set (and nothing
// found) when it is not in the expected form.
bool text_find_members(std::string_view object, MemberWant* wants, std::size_t count,
                       bool& unsure);

// The value of member `key` when `object` (one JSON value's text) is an
// object that has it; none when it is not an object or lacks the key.
std::optional<std::string_view> text_member(std::string_view object, std::string_view key,
                                            bool& unsure);
// The same for `count` keys at once, in one pass: found[k] is the value of
// keys[k]. False when `object` is not an object or not in the expected form.
bool text_members(std::string_view object, std::size_t count, const std::string_view* keys,
                  std::optional<std::string_view>* found, bool& unsure);
// Element `index` when `array` is an array that long.
std::optional<std::string_view> text_element(std::string_view array, std::uint64_t index,
                                             bool& unsure);
// A string value's content: a view into the text when it has no escape,
// else un-escaped into `scratch`. None when the value is not a string.
std::optional<std::string_view> text_string(std::string_view value, std::string& scratch,
                                            bool& unsure);
// The value read as the full reader would read it.
nlohmann::json text_value(std::string_view value, bool& unsure);
// The member values of an object's text, or the elements of an array's, one
// at a time and in order. An object's keys must come in strictly ascending
// byte order, as the program writes them (see text_members); anything else
// ends the walk with failed() set.
class TextChildren {
 public:
  explicit TextChildren(std::string_view container);
  // The next member value or element; none at the end or on failure.
  std::optional<std::string_view> next();
  bool failed() const { return failed_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 1;
  bool object_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::string scratch_[2];
  std::string_view previous_;
  bool first_ = true;
  int turn_ = 0;
};
// Whether the text may nest too deeply for the full reader to read it back
// (counted generously: every bracket, also inside strings).
bool text_may_nest_deeply(std::string_view text);

}  // namespace brindlex::query::detail
