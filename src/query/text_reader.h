#pragma once
// Reading compact JSON text in place (text_reader.cpp).
//
// The stored form of an entry is compact JSON text that this program wrote.
// Filters and the field aggregation read it without building a tree: members
// are found by scanning, the values passed over are skipped by their quotes
// and brackets, and only the values compared or counted are read. Every
// function sets `unsure` when it meets text it does not expect; the caller
// then decides with the parsed entry instead.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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
// in one pass over the whole text. Keys are checked as text_members checks
// them. False when `object` is not an object; false with `unsure` set (and
// nothing found) when it is not in the expected form, or nests so deeply
// that the full reader might not read it back (a hundred levels: the
// entry's text is read this way before anything inside it, so the readers
// below never meet deeper text).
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
  // The name of the member next() returned last (objects only), un-escaped;
  // valid until the call of next() after the one that returned it.
  std::string_view key() const { return previous_; }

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
}  // namespace brindlex::query::detail
