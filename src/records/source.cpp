/*
 * Reads JSON-shaped input through a pull interface with two back ends: TextSource parses text in
 * place, and TreeSource walks an already built Json or Held tree. The caller peeks at the kind of
 * the next value and then calls the matching read. A container is opened with begin, stepped with
 * next_element or next_key until that returns false, and then ended; in text, value_follows must
 * consume the colon between a key and its value. TextSource's state is a byte index, a nesting
 * allowance and a first-item flag per open container, while TreeSource keeps a current node and a
 * stack of frames. Failures are thrown as ReadFailure, worded by shared message helpers.
 */
#include "records/source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "text/unicode.h"

namespace brindlex::records {

// Throws without a byte index. TreeSource fails through this because a tree has no text position
// to report; TextSource goes through fail_at, which fills the index in.
void throw_failure(std::string message) {
  throw ReadFailure{std::move(message), std::nullopt};
}

// ---------------------------------------------------------------------------
// Message pieces

std::string expected_names(const EnumNames& names) {
  // The wording depends on the count: one name gives `a`, two give `a` or `b`, and three give one
  // of `a`, `b`, `c`. A count of zero would leave a bare "one of ", so unknown_variant handles
  // that case before calling here.
  std::string out;
  if (names.count == 1) return std::string("`") + names.names[0] + "`";
  if (names.count == 2) {
    return std::string("`") + names.names[0] + "` or `" + names.names[1] + "`";
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names.names[i];
    out += '`';
  }
  return out;
}

std::string describe_string(std::string_view s) {
  // Debug-style quoting: quotes, backslashes and control characters escaped.
  std::string out = "string \"";
  static const char* hex = "0123456789abcdef";
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++pos;
    } else if (c == '\n') {
      out += "\\n", ++pos;
    } else if (c == '\r') {
      out += "\\r", ++pos;
    } else if (c == '\t') {
      out += "\\t", ++pos;
    } else if (c == 0) {
      out += "\\0", ++pos;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u{";
      if (c >= 16) out += hex[c >> 4];
      out += hex[c & 15];
      out += '}';
      ++pos;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
    } else {
      std::size_t start = pos;
      char32_t cp = text::decode_utf8(s, pos);
      if (cp >= 0x80 && cp < 0xa0) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
        out += "\\u{";
        out.append(buf, r.ptr);
        out += '}';
      } else {
        out.append(s.substr(start, pos - start));
      }
    }
  }
  out += '"';
  return out;
}

std::string format_float(double f) {
  // Non-finite values are named here, so double_text is called with finite numbers only.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[kNumberTextBytes];
  // double_text fills buf and returns the length; both arguments are evaluated before the string
  // constructor copies the bytes.
  return std::string(buf, double_text(f, buf));
}

std::string describe_float(double f) {
  return "floating point `" + format_float(f) + "`";
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::kU64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::kI64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::kF64:
      break;
  }
  return describe_float(n.f);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out += expected;
  return out;
}

namespace {

std::string unknown_variant(std::string_view name, const EnumNames& names) {
  std::string out = "unknown variant `";
  out += name;
  if (names.count == 0) return out + "`, there are no variants";
  out += "`, expected ";
  out += expected_names(names);
  return out;
}

// Returns names.count when nothing matches, so callers must compare the result with the count
// before using it as an index. The match is exact and case-sensitive, and the first of two equal
// names wins.
std::size_t find_name(const EnumNames& names, std::string_view name) {
  for (std::size_t i = 0; i < names.count; ++i) {
    if (name == names.names[i]) return i;
  }
  return names.count;
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TextSource

std::pair<std::size_t, std::size_t> TextSource::position(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t start_of_line = 0;
  std::size_t nl = text.substr(0, index).rfind('\n');
  if (nl != std::string_view::npos) start_of_line = nl + 1;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + start_of_line, '\n'));
  return {line, index - start_of_line};
}

std::string TextSource::position_suffix(std::string_view text, std::size_t index) {
  auto [line, column] = position(text, index);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Stops on the first byte that is not whitespace without consuming it. Going through unsigned char
// keeps byte 0xff at 255, so it can't be mistaken for the -1 that means end of input.
int TextSource::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i_;
    } else {
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

void TextSource::fail_at(std::size_t index, std::string message) {
  throw ReadFailure{std::move(message), index};
}

void TextSource::fail_peek(std::string message) {
  // The index points just past the byte being looked at, which makes the reported column count
  // from 1. In "[1 x" the x is at index 3, so index 4 is reported as column 4. At the end of input
  // the clamp keeps the index within the text.
  fail_at(std::min(s_.size(), i_ + 1), std::move(message));
}

void TextSource::take_level() {
  // The check comes after the decrement, so an allowance of 3 permits two open containers and
  // fails on the third. Each successful end must give the level back, or later siblings would run
  // out of depth.
  if (--depth_ == 0) fail_peek("recursion limit exceeded");
}

// To be called once the outermost value has been read: whitespace may follow it, anything else is
// an error.
void TextSource::finish() {
  if (skip_ws() >= 0) fail_peek("trailing characters");
}

// Skips whitespace but leaves the token itself unread, so it can be called repeatedly. The read
// methods rely on it: read_null, read_bool and read_string step over the first byte without
// checking it or the bounds.
Source::Kind TextSource::peek() {
  int c = skip_ws();
  switch (c) {
    case -1:
      fail_peek("EOF while parsing a value");
    case 'n':
      return kNull;
    case 't':
    case 'f':
      return kBool;
    case '"':
      return kString;
    case '[':
      return kArray;
    case '{':
      return kObject;
    default:
      // One leading byte is enough to classify a number; a lone '-' is reported as kNumber here
      // and rejected later by the number scan.
      if (c == '-' || is_digit(c)) return kNumber;
      return kInvalid;
  }
}

// Matches the rest of a literal whose first letter is already consumed. A mismatching byte is
// consumed before the failure, so for "nulx" i_ ends up after the x. What follows the literal is
// not examined here; the next structural check catches it.
void TextSource::parse_ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    if (i_ >= s_.size()) fail_here("EOF while parsing a value");
    if (s_[i_++] != *p) fail_here("expected ident");
  }
}

void TextSource::read_null() {
  ++i_;
  parse_ident("ull");
}

bool TextSource::read_bool() {
  if (s_[i_++] == 't') {
    parse_ident("rue");
    return true;
  }
  parse_ident("alse");
  return false;
}

Number TextSource::read_number() {
  return parse_number();
}

Number TextSource::parse_number() {
  const NumberSyntax syntax = scan_json_number(s_, i_);
  if (syntax.error != NumberSyntax::kNone)
    fail_at(syntax.end,
            syntax.error == NumberSyntax::kEnd ? "EOF while parsing a value" : "invalid number");
  // i_ moves past the number before conversion, so a value that is well formed but out of range
  // fails with i_ at the end of the number, while a syntax error is reported where the scan
  // stopped.
  const std::size_t start = i_;
  i_ = syntax.end;
  auto n = json_number_value(s_.substr(start, i_ - start), syntax.integral);
  if (!n) fail_here("number out of range");
  return *n;
}

void TextSource::ignore_number() {
  // Syntax only: no range checks, as for any skipped value.
  const NumberSyntax syntax = scan_json_number(s_, i_);
  if (syntax.error != NumberSyntax::kNone) fail_at(syntax.end, "invalid number");
  i_ = syntax.end;
}

std::uint16_t TextSource::hex_escape() {
  // The subtraction can't wrap because i_ never exceeds the size here. With fewer than four bytes
  // left, i_ goes to the end of the text first, so the failure refers to the end of input and not
  // to the escape.
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    fail_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[i_ + static_cast<std::size_t>(k)]);
    // A bad digit counts as zero and the loop carries on, so all four bytes are consumed before
    // the failure is raised. For valid digits, "0041" accumulates 0, 0, 4, 65.
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) fail_here("invalid escape");
  return static_cast<std::uint16_t>(v);
}

namespace {

// Position of the next '"', '\\' or control byte at or after `i`.
std::size_t scan_plain(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    ++i;
  }
  return i;
}

bool chunk_is_utf8(std::string_view chunk) {
  for (unsigned char c : chunk) {
    // The first high byte hands the whole chunk to the full validator; pure ASCII chunks never
    // need it.
    if (c >= 0x80) return text::is_valid_utf8(chunk);
  }
  return true;
}

}  // namespace

// Returns 0 for letters that are not simple escapes, including 'u', which callers handle
// themselves. No simple escape yields a NUL, so 0 is unambiguous.
char json_escape_char(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Expects i_ just after the opening quote and leaves it just after the closing one. Plain runs are
// appended in bulk, and the loop stops for a quote, a backslash or a control byte.
void TextSource::parse_string_body(std::string& out) {
  out.clear();
  bool bad_utf8 = false;
  for (;;) {
    std::size_t end = scan_plain(s_, i_);
    std::string_view chunk = s_.substr(i_, end - i_);
    // Checking chunk by chunk is sound because chunks end at ASCII bytes, which never occur inside
    // a multi-byte sequence. The failure is held back until the closing quote, so a syntax error
    // later in the same string is reported in its place.
    if (!bad_utf8 && !chunk_is_utf8(chunk)) bad_utf8 = true;
    out.append(chunk);
    i_ = end;
    if (i_ >= s_.size()) fail_here("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      if (bad_utf8) fail_here("invalid unicode code point");
      return;
    }
    if (c != '\\') {
      ++i_;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;
    if (i_ >= s_.size()) fail_here("EOF while parsing a string");
    char e = s_[i_++];
    if (const char c = json_escape_char(e)) {
      out += c;
      continue;
    }
    switch (e) {
      case 'u': {
        std::uint16_t n = hex_escape();
        if (n >= 0xDC00 && n <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
          text::append_utf8(out, n);
          break;
        }
        if (i_ >= s_.size()) fail_here("EOF while parsing a string");
        if (s_[i_++] != '\\') fail_here("unexpected end of hex escape");
        if (i_ >= s_.size()) fail_here("EOF while parsing a string");
        if (s_[i_++] != 'u') fail_here("unexpected end of hex escape");
        std::uint16_t n2 = hex_escape();
        if (n2 < 0xDC00 || n2 > 0xDFFF) fail_here("lone leading surrogate in hex escape");
        char32_t cp = 0x10000 + ((static_cast<char32_t>(n) - 0xD800) << 10) +
                      (static_cast<char32_t>(n2) - 0xDC00);
        text::append_utf8(out, cp);
        break;
      }
      default:
        fail_here("invalid escape");
    }
  }
}

void TextSource::ignore_string_body() {
  bool bad_utf8 = false;
  for (;;) {
    std::size_t end = scan_plain(s_, i_);
    if (!bad_utf8 && !chunk_is_utf8(s_.substr(i_, end - i_))) bad_utf8 = true;
    i_ = end;
    if (i_ >= s_.size()) fail_here("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      if (bad_utf8) fail_here("invalid unicode code point");
      return;
    }
    if (c != '\\') {
      ++i_;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;
    if (i_ >= s_.size()) fail_here("EOF while parsing a string");
    char e = s_[i_++];
    if (json_escape_char(e) != 0) continue;
    switch (e) {
      case 'u':
        hex_escape();
        break;
      default:
        fail_here("invalid escape");
    }
  }
}

void TextSource::read_string(std::string& out) {
  ++i_;
  parse_string_body(out);
}

// Scalars are read in full before the type error is raised, for two reasons: the message can quote
// the value, and malformed input such as "trx" reports its own syntax error first. Arrays and
// objects are named without being entered, so i_ stays at the bracket.
void TextSource::fail_unexpected(std::string_view expected) {
  int c = skip_ws();
  switch (c) {
    case -1:
      fail_peek("EOF while parsing a value");
    case 'n':
      ++i_;
      parse_ident("ull");
      fail_here(invalid_type("null", expected));
    case 't':
      ++i_;
      parse_ident("rue");
      fail_here(invalid_type("boolean `true`", expected));
    case 'f':
      ++i_;
      parse_ident("alse");
      fail_here(invalid_type("boolean `false`", expected));
    case '"': {
      ++i_;
      std::string s;
      parse_string_body(s);
      fail_here(invalid_type(describe_string(s), expected));
    }
    case '[':
      fail_here(invalid_type("sequence", expected));
    case '{':
      fail_here(invalid_type("map", expected));
    default:
      if (c == '-' || is_digit(c)) {
        Number n = parse_number();
        fail_here(invalid_type(describe_number(n), expected));
      }
      fail_peek("expected value");
  }
}

void TextSource::fail(std::string message) {
  fail_here(std::move(message));
}

// Whitespace is skipped first, so i_ stands at the next token when the failure is raised.
void TextSource::fail_duplicate(std::string_view key) {
  skip_ws();
  fail_here("duplicate field `" + std::string(key) + "`");
}

void TextSource::begin_array() {
  take_level();
  ++i_;
  // The flag says that no element has been asked for yet; next_element uses it to tell whether a
  // comma is due. The stack grows and shrinks with the open containers, so begin and end calls
  // must pair up.
  first_.push_back(true);
}

bool TextSource::next_element() {
  int c = skip_ws();
  // The closing bracket is left for end_array to consume.
  if (c == ']') return false;
  if (c == ',' && !first_.back()) {
    ++i_;
    // The comma has been taken, so a value must follow: "[1,]" fails here as a trailing comma.
    c = skip_ws();
    if (c == ']') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing a value");
    return true;
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  // No comma is expected before the first element. For "[,1]" this returns true with i_ still at
  // the comma, and the element's own reader then rejects it.
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  fail_peek("expected `,` or `]`");
}

// Steps over one byte unchecked, so next_element must have returned false first, which guarantees
// that the byte is ']'. end_object depends on next_key in the same way.
void TextSource::end_array() {
  skip_ws();
  ++i_;
  first_.pop_back();
  give_level();
}

// Ends an array whose elements were read as a fixed list of fields, without a final next_element
// call. The closing bracket is therefore checked here, and surplus elements are an error: with two
// fields read from "[1,2,3]", the comma after 2 leads to "trailing characters".
void TextSource::end_record_array(std::size_t) {
  int c = skip_ws();
  if (c == ']') {
    ++i_;
    first_.pop_back();
    give_level();
    return;
  }
  if (c == ',') {
    ++i_;
    if (skip_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void TextSource::begin_object() {
  take_level();
  ++i_;
  first_.push_back(true);
}

// On true, the key has been read and the colon is still ahead, so value_follows must come next. On
// false, '}' is left for end_object. After a comma a second '}' check reports a trailing comma,
// while "{,": with no key read yet, fails as "key must be a string".
bool TextSource::next_key(std::string& key) {
  int c = skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first_.back()) {
    ++i_;
    c = skip_ws();
  } else if (c < 0) {
    fail_peek("EOF while parsing an object");
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    fail_peek("expected `,` or `}`");
  }
  if (c == '"') {
    ++i_;
    parse_string_body(key);
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void TextSource::value_follows() {
  int c = skip_ws();
  if (c == ':') {
    ++i_;
    return;
  }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void TextSource::end_object() {
  skip_ws();
  ++i_;
  first_.pop_back();
  give_level();
}

void TextSource::skip_value() {
  // Iterative: a skipped value may nest to any depth and takes no levels.
  std::vector<char> stack;
  // Each pass reads one scalar or one opening bracket; stack holds the brackets still open and
  // replaces recursion.
  for (;;) {
    int c = skip_ws();
    if (c < 0) fail_peek("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n':
        ++i_;
        parse_ident("ull");
        break;
      case 't':
        ++i_;
        parse_ident("rue");
        break;
      case 'f':
        ++i_;
        parse_ident("alse");
        break;
      case '"':
        ++i_;
        ignore_string_body();
        break;
      case '[':
      case '{':
        ++i_;
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          ignore_number();
          break;
        }
        fail_peek("expected value");
    }
    if (stack.empty()) return;
    // After a value (or just after an opening bracket): close what ends here.
    bool accept_comma = !opened;
    // Right after an opening bracket a comma is not acceptable but a closing bracket is; after a
    // complete value both are. For [1,{}] the passes are: push '[', read 1 and take the comma,
    // push '{', then close '}' and ']' in this loop and return.
    for (;;) {
      char frame = stack.back();
      c = skip_ws();
      if (c == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++i_;
        stack.pop_back();
        if (stack.empty()) return;
        accept_comma = true;
        continue;
      }
      if (c < 0)
        fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object the key and colon are consumed here, so the outer loop resumes at a value
    // for either container kind.
    if (stack.back() == '{') {
      c = skip_ws();
      if (c == '"') {
        ++i_;
        ignore_string_body();
      } else if (c < 0) {
        fail_peek("EOF while parsing an object");
      } else {
        fail_peek("key must be a string");
      }
      c = skip_ws();
      if (c == ':') {
        ++i_;
      } else if (c < 0) {
        fail_peek("EOF while parsing an object");
      } else {
        fail_peek("expected `:`");
      }
    }
  }
}

// Recurses once per nested container, and the depth is bounded by take_level in begin_array and
// begin_object.
void TextSource::any_value(Json& out) {
  switch (peek()) {
    case kNull:
      read_null();
      out = nullptr;
      return;
    case kBool:
      out = read_bool();
      return;
    case kNumber: {
      Number n = parse_number();
      if (n.kind == Number::kU64) {
        out = n.u;
      } else if (n.kind == Number::kI64) {
        out = n.i;
      } else {
        out = n.f;
      }
      return;
    }
    case kString: {
      std::string s;
      read_string(s);
      out = std::move(s);
      return;
    }
    case kArray: {
      begin_array();
      // Assigned before the loop so that "[]" yields an empty array and not null; the object case
      // does the same.
      out = Json::array();
      while (next_element()) {
        Json element;
        any_value(element);
        out.push_back(std::move(element));
      }
      end_array();
      return;
    }
    case kObject: {
      begin_object();
      out = Json::object();
      std::string key;
      while (next_key(key)) {
        value_follows();
        Json element;
        any_value(element);
        // A repeated key overwrites the earlier value, so {"a":1,"a":2} gives 2.
        out[key] = std::move(element);
      }
      end_object();
      return;
    }
    case kInvalid:
      break;
  }
  fail_peek("expected value");
}

void TextSource::read_any(Json& out) {
  any_value(out);
}

// Unlike any_value, this keeps object entries in input order and keeps repeated keys, since they
// go into lists and not into a keyed object.
void TextSource::capture_value(Held& out) {
  // A default Held stands for null, which is why the null case sets no kind.
  out = Held{};
  switch (peek()) {
    case kNull:
      read_null();
      return;
    case kBool:
      out.kind = Held::kBool;
      out.b = read_bool();
      return;
    case kNumber: {
      Number n = parse_number();
      out.kind = n.kind == Number::kU64   ? Held::kU64
                 : n.kind == Number::kI64 ? Held::kI64
                                          : Held::kF64;
      out.u = n.u;
      out.i = n.i;
      out.f = n.f;
      return;
    }
    case kString:
      out.kind = Held::kString;
      read_string(out.s);
      return;
    case kArray:
      out.kind = Held::kSeq;
      begin_array();
      while (next_element()) capture_value(out.items.emplace_back());
      end_array();
      return;
    case kObject: {
      out.kind = Held::kMap;
      begin_object();
      std::string key;
      while (next_key(key)) {
        value_follows();
        // keys and items grow in step: keys[k] names items[k]. The reference from emplace_back
        // stays valid during the recursive call because that call adds to the child's own lists.
        out.keys.push_back(key);
        capture_value(out.items.emplace_back());
      }
      end_object();
      return;
    }
    case kInvalid:
      break;
  }
  fail_peek("expected value");
}

void TextSource::capture(Held& out) {
  capture_value(out);
}

// Accepts a variant as a plain string, "A", or as an object with that single key and a null value,
// {"A": null}. Returns the index of the name within names.
std::size_t TextSource::read_unit_enum(const EnumNames& names) {
  int c = skip_ws();
  if (c < 0) fail_peek("EOF while parsing a value");
  std::string name;
  if (c == '"') {
    ++i_;
    parse_string_body(name);
    std::size_t idx = find_name(names, name);
    if (idx == names.count) fail_here(unknown_variant(name, names));
    return idx;
  }
  if (c != '{') fail_peek("expected value");
  // This object is parsed by hand, without begin_object, so first_ gets no entry and the
  // successful exit has only the level to give back.
  take_level();
  ++i_;
  // The variant's name, then its (null) value, then the closing brace.
  c = skip_ws();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '"') fail_unexpected("variant identifier");
  ++i_;
  parse_string_body(name);
  std::size_t idx = find_name(names, name);
  if (idx == names.count) fail_here(unknown_variant(name, names));
  value_follows();
  c = skip_ws();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != 'n') fail_unexpected("unit");
  ++i_;
  parse_ident("ull");
  c = skip_ws();
  // Nothing but the closing brace may follow the null, so a second entry is an error.
  if (c == '}') {
    ++i_;
    give_level();
    return idx;
  }
  if (c < 0) fail_here("EOF while parsing an object");
  fail_here("expected value");
}

// ---------------------------------------------------------------------------
// TreeSource (json values and held entries)

namespace {

// Types with no counterpart in Source, such as binary, map to kInvalid. The tree side then treats
// them as null when describing or capturing them.
Source::Kind kind_of_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return Source::kNull;
    case Json::value_t::boolean:
      return Source::kBool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Source::kNumber;
    case Json::value_t::string:
      return Source::kString;
    case Json::value_t::array:
      return Source::kArray;
    case Json::value_t::object:
      return Source::kObject;
    default:
      return Source::kInvalid;
  }
}

Source::Kind kind_of_held(const Held& h) {
  switch (h.kind) {
    case Held::kNull:
      return Source::kNull;
    case Held::kBool:
      return Source::kBool;
    case Held::kU64:
    case Held::kI64:
    case Held::kF64:
      return Source::kNumber;
    case Held::kString:
      return Source::kString;
    case Held::kSeq:
      return Source::kArray;
    case Held::kMap:
      return Source::kObject;
  }
  return Source::kInvalid;
}

// All three number fields are copied, but kind decides which one is meaningful.
Number number_of_held(const Held& h) {
  Number n;
  n.kind = h.kind == Held::kU64 ? Number::kU64 : h.kind == Held::kI64 ? Number::kI64 : Number::kF64;
  n.u = h.u;
  n.i = h.i;
  n.f = h.f;
  return n;
}

// Builds the same shape as TextSource::capture_value, with keys and items in step. Entries arrive
// in the Json object's own key order, not in the order of any original text.
void held_from_json(const Json& j, Held& out) {
  out = Held{};
  switch (kind_of_json(j)) {
    case Source::kNull:
    case Source::kInvalid:
      return;
    case Source::kBool:
      out.kind = Held::kBool;
      out.b = j.get<bool>();
      return;
    case Source::kNumber: {
      Number n = number_of_json(j);
      out.kind = n.kind == Number::kU64   ? Held::kU64
                 : n.kind == Number::kI64 ? Held::kI64
                                          : Held::kF64;
      out.u = n.u;
      out.i = n.i;
      out.f = n.f;
      return;
    }
    case Source::kString:
      out.kind = Held::kString;
      out.s = j.get_ref<const std::string&>();
      return;
    case Source::kArray:
      out.kind = Held::kSeq;
      for (const auto& e : j) held_from_json(e, out.items.emplace_back());
      return;
    case Source::kObject:
      out.kind = Held::kMap;
      for (auto it = j.begin(); it != j.end(); ++it) {
        out.keys.push_back(it.key());
        held_from_json(it.value(), out.items.emplace_back());
      }
      return;
  }
}

void json_from_held(const Held& h, Json& out) {
  switch (h.kind) {
    case Held::kNull:
      out = nullptr;
      return;
    case Held::kBool:
      out = h.b;
      return;
    case Held::kU64:
      out = h.u;
      return;
    case Held::kI64:
      out = h.i;
      return;
    case Held::kF64:
      out = h.f;
      return;
    case Held::kString:
      out = h.s;
      return;
    case Held::kSeq:
      out = Json::array();
      for (const auto& e : h.items) json_from_held(e, out.emplace_back());
      return;
    case Held::kMap:
      out = Json::object();
      // Each case assigns the whole target, so the last of several equal keys wins: keys a, b, a
      // with items 1, 2, 3 give a = 3 and b = 2.
      for (std::size_t k = 0; k < h.keys.size(); ++k) json_from_held(h.items[k], out[h.keys[k]]);
      return;
  }
}

}  // namespace

// Exactly one of current_'s two pointers is expected to be set: json is tested first and held is
// dereferenced otherwise. The tree must outlive the source, since nodes are pointers into it.
Source::Kind TreeSource::peek() {
  return current_.json ? kind_of_json(*current_.json) : kind_of_held(*current_.held);
}

// Nothing to consume: in a tree the position moves through next_element and next_key, not through
// reads.
void TreeSource::read_null() {}

bool TreeSource::read_bool() {
  return current_.json ? current_.json->get<bool>() : current_.held->b;
}

Number TreeSource::read_number() {
  return current_.json ? number_of_json(*current_.json) : number_of_held(*current_.held);
}

void TreeSource::read_string(std::string& out) {
  out = current_.json ? current_.json->get_ref<const std::string&>() : current_.held->s;
}

std::string TreeSource::found() const {
  Source::Kind k = current_.json ? kind_of_json(*current_.json) : kind_of_held(*current_.held);
  switch (k) {
    case kNull:
    case kInvalid:
      return "null";
    case kBool: {
      bool b = current_.json ? current_.json->get<bool>() : current_.held->b;
      return b ? "boolean `true`" : "boolean `false`";
    }
    case kNumber:
      return describe_number(current_.json ? number_of_json(*current_.json)
                                           : number_of_held(*current_.held));
    case kString:
      return describe_string(current_.json ? current_.json->get_ref<const std::string&>()
                                           : current_.held->s);
    case kArray:
      return "sequence";
    case kObject:
      return "map";
  }
  return "null";
}

void TreeSource::fail_unexpected(std::string_view expected) {
  throw_failure(invalid_type(found(), expected));
}

void TreeSource::fail(std::string message) {
  throw_failure(std::move(message));
}

void TreeSource::fail_duplicate(std::string_view key) {
  throw_failure("duplicate field `" + std::string(key) + "`");
}

std::size_t TreeSource::size_of(Node n) const {
  return n.json ? n.json->size() : n.held->items.size();
}

void TreeSource::begin_array() {
  Frame f;
  // The container is remembered in the frame because next_element and next_key overwrite current_
  // with each child. Ending the container does not restore current_; it stays on the last child
  // visited.
  f.node = current_;
  stack_.push_back(f);
}

bool TreeSource::next_element() {
  Frame& f = stack_.back();
  if (f.index >= size_of(f.node)) return false;
  if (f.node.json) {
    current_ = Node{&(*f.node.json)[f.index], nullptr};
  } else {
    current_ = Node{nullptr, &f.node.held->items[f.index]};
  }
  // The index is advanced before the child is read, so it equals the number of elements handed
  // out, which end_record_array compares with the size.
  ++f.index;
  return true;
}

void TreeSource::end_array() {
  stack_.pop_back();
}

void TreeSource::end_record_array(std::size_t fields) {
  Frame& f = stack_.back();
  std::size_t size = size_of(f.node);
  // Fewer elements handed out than the array holds means surplus input. The wording depends on
  // held_: for size 3 and two fields it is "invalid length 3, expected 2 elements in sequence"
  // when set, and "invalid length 3, expected fewer elements in array" otherwise.
  if (f.index < size) {
    if (!held_) throw_failure(invalid_length(size, "fewer elements in array"));
    throw_failure(invalid_length(size, fields == 1
                                           ? std::string("1 element in sequence")
                                           : std::to_string(fields) + " elements in sequence"));
  }
  stack_.pop_back();
}

void TreeSource::begin_object() {
  Frame f;
  f.node = current_;
  // Json objects are walked by iterator, as they have no access by position; Held maps use the
  // frame's index into their parallel lists.
  if (f.node.json) f.it = f.node.json->begin();
  stack_.push_back(f);
}

bool TreeSource::next_key(std::string& key) {
  Frame& f = stack_.back();
  if (f.node.json) {
    if (f.it == f.node.json->end()) return false;
    key = f.it.key();
    // current_ already refers to the value when this returns, so a read or peek can follow
    // directly.
    current_ = Node{&f.it.value(), nullptr};
    ++f.it;
    return true;
  }
  if (f.index >= f.node.held->keys.size()) return false;
  key = f.node.held->keys[f.index];
  current_ = Node{nullptr, &f.node.held->items[f.index]};
  ++f.index;
  return true;
}

void TreeSource::end_object() {
  stack_.pop_back();
}

void TreeSource::capture(Held& out) {
  if (current_.json) {
    held_from_json(*current_.json, out);
  } else {
    out = *current_.held;
  }
}

void TreeSource::read_any(Json& out) {
  if (current_.json) {
    out = *current_.json;
  } else {
    json_from_held(*current_.held, out);
  }
}

std::size_t TreeSource::read_unit_enum(const EnumNames& names) {
  Source::Kind k = peek();
  std::string name;
  if (k == kString) {
    read_string(name);
    std::size_t idx = find_name(names, name);
    if (idx == names.count) throw_failure(unknown_variant(name, names));
    return idx;
  }
  if (k != kObject) fail_unexpected("string or map");
  // Checking for exactly one entry up front guarantees that the next_key call below finds a key,
  // so its result can be ignored.
  if (size_of(current_) != 1) throw_failure(invalid_value("map", "map with a single key"));
  begin_object();
  bool has_key = next_key(name);
  (void)has_key;
  std::size_t idx = find_name(names, name);
  if (idx == names.count) throw_failure(unknown_variant(name, names));
  Source::Kind vk = peek();
  // current_ is now the entry's value. Null counts as unit in either mode; with held_ set an empty
  // map does too, so {"A": {}} is accepted there and rejected otherwise.
  bool unit = vk == kNull || (held_ && vk == kObject && size_of(current_) == 0);
  if (!unit) fail_unexpected("unit");
  end_object();
  return idx;
}

}  // namespace brindlex::records
