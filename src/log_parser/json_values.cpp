#include "log_parser/json_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "log_parser/text_scan.h"
#include "text/unicode.h"

namespace brindlex::log_parser {
namespace {

using Json = nlohmann::json;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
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
    if (s_.size() - pos_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[pos_ + i]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    bool non_ascii = false;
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
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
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
    return !non_ascii || text::is_valid_utf8(out);
  }

  bool number(Json& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end() || !is_digit(s_[pos_])) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    bool integral = true;
    if (!at_end() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (at_end() || !is_digit(s_[pos_])) return false;
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(s_[pos_])) return false;
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (integral) {
      if (!negative) {
        std::uint64_t u;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
        if (ec == std::errc() && p == text.data() + text.size()) {
          out = u;
          return true;
        }
      } else if (text != "-0") {
        std::int64_t i;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
        if (ec == std::errc() && p == text.data() + text.size()) {
          out = i;
          return true;
        }
      }
    }
    double d;
    if (!decimal_text_to_double(text, d)) return false;
    out = d;
    return true;
  }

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
    char first = text[reader.pos()];
    Json value;
    if (!reader.value(value, 0)) break;
    if (!self_delimited(first) && !reader.delimited()) break;
    out.push_back(std::move(value));
    ++count;
  }
  return count;
}

bool read_single_json_value(std::string_view text, nlohmann::json& out) {
  Reader reader(text);
  reader.skip_space();
  if (!reader.value(out, 0)) return false;
  reader.skip_space();
  return reader.at_end();
}

}  // namespace brindlex::log_parser
