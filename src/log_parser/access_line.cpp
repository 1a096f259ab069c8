// The access-line matcher (access_line.h).
//
// It follows the path the expression's search takes first: at position 0,
// the first alternative of every choice, the longest run of every greedy
// repeat. It accepts a line only where that path matches the whole
// expression, so the search's first match is that same path, with the same
// captures; at any other line it declines. The shape it reads keeps every
// choice on that path plain:
//   clientip   four dotted numbers of 1-3 digits up to 255 (the IPv6 forms,
//              tried first, all need a ':' the token does not have)
//   ident/auth name characters [A-Za-z0-9._-] only (no '@': the e-mail form,
//              tried first, cannot match)
//   timestamp  "DD/Mon/YYYY:HH:MM:SS +ZZZZ" with values the parts accept
//   request    "VERB PATH" or "VERB PATH HTTP/N[.N]" (VERB ASCII word
//              characters, PATH printable ASCII without spaces or quotes),
//              or "-" (the free-form alternative, whose shortest text is it)
//   response, bytes   digits, or "-"
//   referrer, agent   quoted strings (backslash escapes any character),
//              captured as the text between the quotes

#include "log_parser/access_line.h"

#include "text/unicode.h"

namespace brindlex::log_parser {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' ||
         c == '-';
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::size_t at() const { return i_; }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool end() const { return i_ >= s_.size(); }
  std::string_view from(std::size_t start) const { return s_.substr(start, i_ - start); }

  bool literal(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Exactly n digits; their value.
  bool digits(std::size_t n, int& value) {
    value = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (!is_digit(peek())) return false;
      value = value * 10 + (s_[i_++] - '0');
    }
    return true;
  }
  std::size_t run(bool (*accept)(char)) {
    const std::size_t start = i_;
    while (!end() && accept(s_[i_])) ++i_;
    return i_ - start;
  }

  bool ipv4() {
    for (int k = 0; k < 4; ++k) {
      if (k > 0 && !literal(".")) return false;
      int value = 0;
      std::size_t n = 0;
      while (n < 3 && is_digit(peek())) {
        value = value * 10 + (s_[i_++] - '0');
        ++n;
      }
      if (n == 0 || value > 255 || is_digit(peek())) return false;
    }
    return true;
  }

  bool timestamp() {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day, year, hour, minute, second;
    if (!digits(2, day) || day < 1 || day > 31 || !literal("/")) return false;
    bool month = false;
    for (std::string_view m : kMonths)
      if (literal(m)) {
        month = true;
        break;
      }
    if (!month || !literal("/") || !digits(4, year) || !literal(":")) return false;
    if (!digits(2, hour) || hour > 23 || !literal(":")) return false;
    if (!digits(2, minute) || minute > 59 || !literal(":")) return false;
    if (!digits(2, second) || second > 60 || !literal(" ")) return false;
    if (peek() == '+' || peek() == '-') ++i_;
    return run(is_digit) > 0;
  }

  // Digits not followed by a fraction (or a '-' not followed by a number):
  // the number is the digits, or there is none.
  bool number_or_dash(std::optional<std::string_view>& number) {
    const std::size_t start = i_;
    if (run(is_digit) > 0) {
      if (peek() == '.') return false;
      number = from(start);
      return true;
    }
    if (!literal("-")) return false;
    if (is_digit(peek()) || peek() == '.') return false;
    number.reset();
    return true;
  }

  // A quoted string: the text between its quotes.
  bool quoted(std::string_view& out) {
    if (!literal("\"")) return false;
    const std::size_t start = i_;
    for (;;) {
      const char c = peek();
      if (end() || c == '\n') return false;
      if (c == '\\') {
        if (i_ + 1 >= s_.size() || s_[i_ + 1] == '\n') return false;
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '"') break;
    }
    out = s_.substr(start, i_ - 1 - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_path_char(char c) {
  return c > ' ' && c < 0x7F && c != '"';
}

}  // namespace

AccessLayout access_layout(std::string_view pattern,
                           const std::vector<records::NamedPattern>& additional_patterns) {
  if (!additional_patterns.empty()) return AccessLayout::None;
  if (pattern == "%{COMBINEDAPACHELOG}" || pattern == "%{HTTPD_COMBINEDLOG}")
    return AccessLayout::Combined;
  if (pattern == "%{COMMONAPACHELOG}" || pattern == "%{HTTPD_COMMONLOG}")
    return AccessLayout::Common;
  return AccessLayout::None;
}

bool match_access_line(std::string_view text, AccessLayout layout, std::vector<grok::Capture>& out) {
  if (layout == AccessLayout::None) return false;
  // The expression never matches text that is not UTF-8; leave that to it.
  if (!text::is_valid_utf8(text)) return false;
  Reader r(text);
  std::string_view clientip, ident, auth, timestamp, verb, request, referrer, agent;
  std::optional<std::string_view> httpversion, rawrequest, response, bytes;

  if (!r.ipv4() || r.peek() != ' ') return false;
  clientip = r.from(0);
  r.literal(" ");
  std::size_t start = r.at();
  if (r.run(is_name_char) == 0 || r.peek() != ' ') return false;
  ident = r.from(start);
  r.literal(" ");
  start = r.at();
  if (r.run(is_name_char) == 0 || !r.literal(" [")) return false;
  auth = text.substr(start, r.at() - 2 - start);
  start = r.at();
  if (!r.timestamp() || r.peek() != ']') return false;
  timestamp = r.from(start);
  if (!r.literal("] \"")) return false;
  if (r.literal("-\"")) {
    rawrequest = text.substr(r.at() - 2, 1);
  } else {
    start = r.at();
    if (r.run(is_word_char) == 0 || r.peek() != ' ') return false;
    verb = r.from(start);
    r.literal(" ");
    start = r.at();
    if (r.run(is_path_char) == 0) return false;
    request = r.from(start);
    if (r.literal(" HTTP/")) {
      start = r.at();
      if (r.run(is_digit) == 0) return false;
      if (r.literal(".") && r.run(is_digit) == 0) return false;
      httpversion = r.from(start);
    }
    if (!r.literal("\"")) return false;
  }
  if (!r.literal(" ") || !r.number_or_dash(response) || !r.literal(" ")) return false;
  if (!r.number_or_dash(bytes)) return false;
  if (layout == AccessLayout::Combined) {
    if (!r.literal(" ") || !r.quoted(referrer) || !r.literal(" ") || !r.quoted(agent)) return false;
  }

  // In ascending name order, only the groups that took part.
  out.clear();
  auto put = [&](std::string_view name, std::string_view value) { out.push_back({name, value}); };
  if (layout == AccessLayout::Combined) put("agent", agent);
  put("auth", auth);
  if (bytes) put("bytes", *bytes);
  put("clientip", clientip);
  if (httpversion) put("httpversion", *httpversion);
  put("ident", ident);
  if (rawrequest) put("rawrequest", *rawrequest);
  if (layout == AccessLayout::Combined) put("referrer", referrer);
  if (!rawrequest) put("request", request);
  if (response) put("response", *response);
  put("timestamp", timestamp);
  if (!rawrequest) put("verb", verb);
  return true;
}

}  // namespace brindlex::log_parser
