/*
 * Parses JSON by recursive descent over a borrowed text, with one cursor that the parsing methods
 * of `Reader` share and move forward. The first character of a value picks the method that reads
 * it, and objects and arrays call back into `value` for their contents. A failure returns false at
 * once up the whole call chain and leaves the cursor where it stopped, so a reader is not used
 * again after one. The two public functions each build their own reader: one collects values until
 * something fails, the other demands a single value and nothing after it.
 */
#include "log_parser/json_values.h"

#include <cstdint>
#include <string>

#include "records/json.h"
#include "records/json_number.h"
#include "text/unicode.h"

namespace brindlex::log_parser {
namespace {

using Json = nlohmann::json;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void skip_space() {
    while (pos_ < s_.size() && is_json_space(s_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  std::size_t pos() const { return pos_; }

  // One value at the current position (no leading whitespace).
  bool value(Json& out, int depth) {
    if (at_end()) return false;
    switch (s_[pos_]) {
      case '{':
        // The outermost container gets depth 1, so with a limit of 127 the 128th nested level is
        // the first one refused.
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        return literal("true", out, Json(true));
      case 'f':
        return literal("false", out, Json(false));
      case 'n':
        return literal("null", out, Json(nullptr));
      default:
        return number(out);
    }
  }

  // After a value that does not end with its own closing character, the next
  // character must be whitespace or a delimiter.
  bool delimited() const {
    if (at_end()) return true;
    switch (s_[pos_]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '"':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case ':':
        return true;
      default:
        return false;
    }
  }

 private:
  bool literal(std::string_view word, Json& out, Json value) {
    // Near the end of the text `substr` returns fewer characters, which simply compare unequal, so
    // "tru" fails without reading past the end.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool object(Json& out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;  // '{'
    out = Json::object();
    skip_space();
    // The empty object is accepted only here. After a comma the loop insists on a quote, so
    // {"a":1,} fails.
    if (!at_end() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end() || s_[pos_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_end() || s_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      Json member;
      if (!value(member, depth)) return false;
      out[std::move(key)] = std::move(member);  // a repeated key keeps the last value
      skip_space();
      if (at_end()) return false;
      char c = s_[pos_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;  // '['
    out = Json::array();
    skip_space();
    if (!at_end() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      Json element;
      if (!value(element, depth)) return false;
      out.push_back(std::move(element));
      skip_space();
      if (at_end()) return false;
      char c = s_[pos_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool hex4(std::uint32_t& cp) {
    // `pos_` never passes the size, so this subtraction cannot wrap around.
    if (s_.size() - pos_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[pos_ + i]);
      if (h < 0) return false;
      // Each digit shifts the earlier ones by four bits: "0041" gives 4 * 16 + 1 = 65, the letter
      // A.
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    bool non_ascii = false;
    // `run` marks the first raw byte not yet copied. Plain text is appended in whole stretches, so
    // `flush` must run before the cursor steps over a quote or backslash, and `run` must be reset
    // after each escape.
    std::size_t run = pos_;
    auto flush = [&] { out.append(s_.data() + run, pos_ - run); };
    for (;;) {
      if (at_end()) return false;
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        break;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) non_ascii = true;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      flush();
      ++pos_;
      if (at_end()) return false;
      char e = s_[pos_++];
      if (const char c = records::json_escape_char(e)) {
        out += c;
        run = pos_;
        continue;
      }
      switch (e) {
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone trailing surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (s_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
      run = pos_;
    }
    // Only raw bytes of 0x80 and above can make the result invalid UTF-8, since lone surrogates
    // were refused above; pure ASCII input skips the check.
    return !non_ascii || text::is_valid_utf8(out);
  }

  bool number(Json& out) {
    const records::NumberSyntax syntax = records::scan_json_number(s_, pos_);
    if (syntax.error != records::NumberSyntax::kNone) return false;
    auto n = records::json_number_value(s_.substr(pos_, syntax.end - pos_), syntax.integral);
    if (!n) return false;
    pos_ = syntax.end;
    out = records::number_json(*n);
    return true;
  }

  // Borrowed, so the text must outlive the reader.
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool self_delimited(char c) {
  return c == '{' || c == '[' || c == '"';
}

}  // namespace

std::size_t read_json_values(std::string_view text, std::vector<nlohmann::json>& out) {
  Reader reader(text);
  std::size_t count = 0;
  for (;;) {
    reader.skip_space();
    if (reader.at_end()) break;
    // Taken before parsing, because `value` moves the cursor and the check below needs the opening
    // character.
    char first = text[reader.pos()];
    Json value;
    if (!reader.value(value, 0)) break;
    // Without this check "truex" would yield true and leave x behind. Closed values need no
    // separator, so {}[] reads as two values.
    if (!self_delimited(first) && !reader.delimited()) break;
    // Reached only once the value and its ending are both accepted, so a failure adds nothing and
    // keeps the values already appended.
    out.push_back(std::move(value));
    ++count;
  }
  return count;
}

bool read_single_json_value(std::string_view text, nlohmann::json& out) {
  Reader reader(text);
  reader.skip_space();
  // Parses straight into `out`, so it may be changed even when the result is false: "{} x" leaves
  // an empty object there.
  if (!reader.value(out, 0)) return false;
  reader.skip_space();
  return reader.at_end();
}

}  // namespace brindlex::log_parser
