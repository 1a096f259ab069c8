/*
 * Turns JSON values and records into text or into in-memory JSON, and keeps key order where a
 * plain JSON value would lose it. TextSink and ValueSink receive the same kind of calls: one
 * appends text with commas and indents taken from a stack of open containers, the other builds a
 * Json tree through a stack of pointers into it. Text that is already finished travels inside a
 * Json as binary data with a subtype, which append_value recognizes and copies. Calls must nest
 * properly, with a key before each object member.
 */
#include "records/sink.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "records/json_number.h"
#include "records/json_size.h"
#include "records/source.h"

namespace brindlex::records {

namespace {

// True when one of the eight bytes of `w` needs escaping: below 0x20, '"' or
// '\\'. (The usual tests for a zero byte and for a byte below n; they may
// also flag a byte after a true hit, never a word without one.)
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  // The high bit of a byte ends up set if the subtraction borrowed and the byte was below 0x80.
  // For 0x1f, minus 0x20 gives 0xff, and masking with the complement 0xe0 leaves 0xe0: a hit. For
  // 0x20 the difference is 0. Bytes from 0x80 up are cleared by ~w, so UTF-8 sequences pass as
  // plain.
  const std::uint64_t below = (w - ones * 0x20) & ~w;
  const std::uint64_t zero_q = (quote - ones) & ~quote;
  const std::uint64_t zero_b = (backslash - ones) & ~backslash;
  return ((below | zero_q | zero_b) & highs) != 0;
}

// The first position from `i` whose block of eight bytes may need escaping
// (or the last whole block's end).
inline std::size_t skip_plain(std::string_view text, std::size_t i) {
  while (i + 8 <= text.size()) {
    std::uint64_t w;
    // memcpy reads the eight bytes without any demand on alignment. Their order in the word does
    // not matter, since the test only asks whether some byte needs escaping.
    std::memcpy(&w, text.data() + i, 8);
    if (needs_escape(w)) break;
    i += 8;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // run marks the start of the stretch not yet copied. Plain bytes are only passed over and then
  // appended in one piece before the next escape or at the end. For a, newline, b: at index 1 the
  // "a" is copied, run becomes 2, the escape is written, and the final append adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time past the stretches that need no escape.
    i = skip_plain(text, i);
    if (i >= text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A flagged block can begin with plain bytes, and the last seven or fewer bytes are never
    // tested as a block, so each byte is still checked by itself.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The remaining control characters are below 0x20, so two hex digits suffice after the
        // zeros: 0x1b gives 1 and b.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::size_t json_string_size(std::string_view text) {
  // Starts from the text plus two quotes and adds what each escape costs beyond its byte. A text
  // of a, newline and 0x01 counts 3 + 2 + 1 + 5 = 11. The cases must stay the same as in
  // append_json_string, or the size no longer matches the text written.
  std::size_t n = text.size() + 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = skip_plain(text, i);
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        n += 1;
        break;
      default:
        n += 5;  // \u00XX
    }
  }
  return n;
}

namespace {

void append_u64(std::string& out, std::uint64_t v) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double v) {
  char buf[kNumberTextBytes];
  out.append(buf, double_text(v, buf));
}

// The key order of a JSON text: each object's keys in the order they first
// appear (a repeated key keeps its first place), each array's elements.
struct KeyOrder {
  std::vector<std::pair<std::string, KeyOrder>> members;
  std::vector<KeyOrder> elements;
};

void read_order(Source& s, KeyOrder& out) {
  switch (s.peek()) {
    case Source::kObject: {
      s.begin_object();
      std::string key;
      while (s.next_key(key)) {
        s.value_follows();
        auto it = std::find_if(out.members.begin(), out.members.end(),
                               [&](const auto& m) { return m.first == key; });
        if (it == out.members.end()) {
          out.members.emplace_back(key, KeyOrder{});
          // The recursive call fills only the new child and does not touch this members vector, so
          // the reference to its last element stays valid throughout.
          read_order(s, out.members.back().second);
        } else {
          // The earlier order is dropped first, so keys of the replaced value do not linger. In
          // {"a":{"x":1},"b":2,"a":{"y":3}} the result is a, then b, with only y below a.
          it->second = KeyOrder{};
          read_order(s, it->second);  // the value read is the last one
        }
      }
      s.end_object();
      return;
    }
    case Source::kArray:
      s.begin_array();
      while (s.next_element()) {
        out.elements.emplace_back();
        read_order(s, out.elements.back());
      }
      s.end_array();
      return;
    default:
      s.skip_value();
  }
}

// The order of `line`, or of the document a JSON string `line` holds; none
// when it is no JSON text.
std::optional<KeyOrder> order_of(std::string_view line) {
  KeyOrder order;
  std::string inner;
  bool is_string = false;
  auto r = read_document(line, [&](Source& s) {
    if (s.peek() == Source::kString) {
      s.read_string(inner);
      is_string = true;
    } else {
      read_order(s, order);
    }
  });
  if (!r.ok()) return std::nullopt;
  // A string is opened one level only. If the document inside it is a bare scalar, the order comes
  // back empty, which append_value treats like no order at all.
  if (!is_string) return order;
  if (!read_document(inner, [&](Source& s) { read_order(s, order); }).ok()) return std::nullopt;
  return order;
}

// Compact JSON text written again with the pretty writer's line breaks and
// two-space indents, starting at `indent`.
void append_pretty_from_compact(std::string& out, std::string_view t, int indent) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  int level = indent;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      // A backslash moves the scan two characters ahead, so an escaped quote does not end the
      // string. Brackets, commas and colons inside strings are copied along with it and cause no
      // line breaks.
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      out.append(t.substr(i, j - i + 1));
      i = j;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      out += c;
      // Empty containers stay on one line, as append_value writes them. The closing bracket is
      // consumed here, so the level is neither raised nor lowered.
      if (i + 1 < t.size() && t[i + 1] == close) {
        out += close;
        ++i;
      } else {
        newline(++level);
      }
    } else if (c == '}' || c == ']') {
      // The level drops before the line break, which puts the closing bracket under the line that
      // opened its container.
      newline(--level);
      out += c;
    } else if (c == ',') {
      out += ',';
      newline(level);
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
}

// Marks binary values made by in_line_order. It must differ from kRawJsonSubtype, because the
// pretty writer indents these anew but copies raw ones as they are.
constexpr std::uint64_t kOrderedJsonSubtype = 0x4b;

bool is_ordered_json(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() &&
         v.get_binary().subtype() == kOrderedJsonSubtype;
}

void append_value(std::string& out, const Json& v, int indent, bool pretty,
                  const KeyOrder* order = nullptr) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::binary:
      // Raw text is copied byte for byte even in pretty mode, so it keeps its compact form inside
      // an indented document.
      if (is_raw_json(v)) {
        const auto& bytes = v.get_binary();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      if (is_ordered_json(v)) {
        const auto& bytes = v.get_binary();
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (pretty)
          append_pretty_from_compact(out, text, indent);
        else
          out += text;
        return;
      }
      // Binary data with neither subtype has no JSON form, so null stands in for it and the text
      // remains valid.
      out += "null";
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float: {
      char buf[kNumberTextBytes];
      out.append(buf, json_number_text(v, buf));
      return;
    }
    case Json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      std::size_t k = 0;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(indent + 1);
        // Elements are matched with their order by position. Those beyond the recorded ones get
        // none, and their objects follow the map's own key sequence.
        const KeyOrder* child = order && k < order->elements.size() ? &order->elements[k] : nullptr;
        append_value(out, e, indent + 1, pretty, child);
        ++k;
      }
      if (pretty) newline(indent);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      auto member = [&](const std::string& key, const Json& value, const KeyOrder* child) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(indent + 1);
        append_json_string(out, key);
        out += pretty ? ": " : ":";
        append_value(out, value, indent + 1, pretty, child);
      };
      if (order && !order->members.empty()) {
        // The keys in the order's sequence, then the ones it lacks.
        std::unordered_set<std::string_view> placed;
        // The value may differ from the line the order came from: recorded keys it no longer has
        // are passed over, and keys the line lacked follow at the end. With the order b, a and a
        // value holding a, b, c, the output is b, a, c. The views in placed point into the order's
        // strings, which outlive the loop.
        for (const auto& [key, child] : order->members) {
          auto it = v.find(key);
          if (it == v.end()) continue;
          placed.insert(key);
          member(key, *it, &child);
        }
        for (auto it = v.begin(); it != v.end(); ++it)
          if (!placed.contains(it.key())) member(it.key(), it.value(), nullptr);
      } else {
        for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value(), nullptr);
      }
      if (pretty) newline(indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json(std::string& out, const Json& value) {
  append_value(out, value, 0, false);
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value, 0, false);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  append_value(out, value, 0, true);
  return out;
}

namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x4a;
}  // namespace

// The text is not checked here. It is later copied into the output as it is, so the caller must
// pass complete JSON, or the surrounding document breaks.
Json raw_json(std::string compact_text) {
  return Json::binary(std::vector<std::uint8_t>(compact_text.begin(), compact_text.end()),
                      kRawJsonSubtype);
}

Json in_line_order(const Json& value, std::string_view line) {
  // Scalars have no key order and are returned as they are, and so is the value when the line
  // cannot be parsed. Otherwise the result is binary, no longer an object or array, so members
  // must be read or changed before this call.
  if (!value.is_object() && !value.is_array()) return value;
  auto order = order_of(line);
  if (!order) return value;
  std::string text;
  append_value(text, value, 0, false, &*order);
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kOrderedJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

Result<Json> parse_json(std::string_view text) {
  Json out;
  auto r = read_document(text, [&](Source& src) { src.read_any(out); });
  if (!r.ok()) return Error{r.error()};
  return out;
}

namespace {

// The first key repeated in one object anywhere inside the value `src` is at,
// or nothing; the value is consumed either way. Depth is bounded by the
// source's own nesting budget.
std::optional<std::string> first_repeat_below(TextSource& src) {
  std::optional<std::string> found;
  switch (src.peek()) {
    case Source::kObject: {
      std::unordered_set<std::string> seen;
      std::string key;
      src.begin_object();
      while (src.next_key(key)) {
        // Once a repeat is found, the remaining keys are no longer recorded and their values are
        // skipped. The loop still runs to the closing brace, so the caller finds the source just
        // past this value.
        if (!found && !seen.insert(key).second) found = key;
        src.value_follows();
        if (found) {
          src.skip_value();
        } else {
          found = first_repeat_below(src);
        }
      }
      src.end_object();
      break;
    }
    case Source::kArray:
      src.begin_array();
      while (src.next_element()) {
        if (found) {
          src.skip_value();
        } else {
          found = first_repeat_below(src);
        }
      }
      src.end_array();
      break;
    default:
      src.skip_value();
  }
  return found;
}

}  // namespace

// Lists each top-level key at most once, paired with the key that was repeated: itself, or the
// first repeat inside its value. For {"a":1,"a":2,"b":{"c":1,"c":2}} the result is (a, a) and (b,
// c). A text whose top is not an object gives an empty list.
std::vector<RepeatedKey> repeated_keys(std::string_view text) {
  std::unordered_set<std::string> seen, listed;
  std::vector<RepeatedKey> repeated;
  TextSource src(text);
  try {
    if (src.peek() != Source::kObject) return repeated;
    src.begin_object();
    std::string key;
    while (src.next_key(key)) {
      src.value_follows();
      if (!seen.insert(key).second) {
        if (listed.insert(key).second) repeated.push_back({key, key});
        src.skip_value();
        continue;
      }
      if (auto inner = first_repeat_below(src); inner && listed.insert(key).second)
        repeated.push_back({key, std::move(*inner)});
    }
  } catch (const ReadFailure&) {
    // A broken text has no keys to speak of: its parse reports it.
  }
  return repeated;
}

// ---------------------------------------------------------------------------

void TextSink::newline() {
  // The indent follows from the number of open containers, so the stack must already show the new
  // depth when this is called.
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void TextSink::before_value() {
  // Commas between array elements come from here, those between object members from key(). A value
  // after a key therefore adds nothing, or the comma would land between key and value.
  if (stack_.empty() || !stack_.back().array) return;  // top level, or after a key
  Level& l = stack_.back();
  if (l.has_value) out_ += ',';
  l.has_value = true;
  if (pretty_) newline();
}

void TextSink::null() {
  before_value();
  out_ += "null";
}
void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void TextSink::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}
void TextSink::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}
void TextSink::f64(double v) {
  before_value();
  append_f64(out_, v);
}
void TextSink::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}
void TextSink::json(const Json& v) {
  before_value();
  // The depth of the stack is passed as the indent, so nested lines of an embedded value line up
  // with the record around it.
  append_value(out_, v, static_cast<int>(stack_.size()), pretty_);
}
void TextSink::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({false, false});
}
void TextSink::key(std::string_view k) {
  Level& l = stack_.back();
  if (l.has_value) out_ += ',';
  l.has_value = true;
  if (pretty_) newline();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
}
void TextSink::end_object() {
  // The flag is read before the pop discards it. The pop then precedes the line break, so the
  // brace is indented like its parent, and an object without members stays {}.
  bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && pretty_) newline();
  out_ += '}';
}
void TextSink::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({true, false});
}
void TextSink::end_array() {
  bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && pretty_) newline();
  out_ += ']';
}

// ---------------------------------------------------------------------------

Json* ValueSink::put(Json v) {
  // Returns where the value now lives, so that begin_object and begin_array can push that place as
  // the open container. The first value put becomes the root.
  if (stack_.empty()) {
    root_ = std::move(v);
    root_set_ = true;
    return &root_;
  }
  Json* top = stack_.back();
  if (top->is_array()) {
    // Growing an array may move its elements, but an element's address is on the stack only while
    // that element is the open container. The array is on top again only after its children are
    // closed, so no pointer in use is invalidated.
    top->push_back(std::move(v));
    return &top->back();
  }
  // Writing the same key twice in one object keeps the later value.
  Json& slot = (*top)[key_];
  slot = std::move(v);
  return &slot;
}

void ValueSink::f64(double v) {
  // JSON has no infinity or NaN, so such numbers are stored as null.
  if (std::isfinite(v)) {
    put(Json(v));
  } else {
    put(Json(nullptr));
  }
}

void ValueSink::begin_object() {
  stack_.push_back(put(Json::object()));
}
void ValueSink::begin_array() {
  stack_.push_back(put(Json::array()));
}

}  // namespace brindlex::records
