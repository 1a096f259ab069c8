/*
 * Turns one text into a JSON value by the JSON, logfmt or regex parser, and renders results and
 * errors for tools and users. parse_with_config chooses the parser from the configuration's type
 * and hands grok to parse_grok_inline. Text that does not fit gives a ParseResult with matched
 * false, whereas a regex or grok pattern that does not compile gives a PipelineError. The regex
 * path goes from the cached compiled pattern through regex_captures, which separates "no match"
 * from "matched without named groups".
 */
#include "log_parser/parsers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "log_parser/json_values.h"
#include "log_parser/text_scan.h"
#include "text/regex.h"
#include "text/unicode.h"
#include "records/json.h"
#include "records/json_number.h"

namespace brindlex::log_parser {

Json ParseResult::to_json() const {
  Json out = Json::object();
  out["matched"] = matched;
  out["messages"] = messages;
  // The key is left out when there is no value, so "parsed": null means that the text really
  // parsed to JSON null.
  if (parsed) out["parsed"] = *parsed;
  return out;
}

std::string PipelineError::display() const {
  switch (kind) {
    case Kind::InvalidMultilineRule:
      return "invalid multiline rule: " + text;
    case Kind::GrokCompilationFailed:
      return "grok pattern compilation failed: " + text;
    case Kind::StoredPatternNotFound:
      return "stored pattern not found: " + text;
  }
  // Reached only if kind holds a value outside the enumeration; the switch has no default, so
  // compilers can warn about an unhandled new kind.
  return text;
}

Json PipelineError::to_json() const {
  return Json{{"error", display()}};
}

// ---------------------------------------------------------------- JSON

ParseResult parse_json(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return ParseResult{}.with_message("Empty input");

  // The usual case: the whole text is one value.
  if (auto whole = records::parse_json(trimmed)) return ParseResult::match(std::move(*whole));

  // Otherwise take the values that stand one after another at the start.
  std::vector<Json> values;
  std::size_t n = read_json_values(trimmed, values);
  if (n == 0) return ParseResult{}.with_message("No valid JSON found in input");
  // A single leading value is returned bare and without a message; only two or more become an
  // array.
  if (n == 1) return ParseResult::match(std::move(values.front()));
  Json array = Json::array();
  for (auto& v : values) array.push_back(std::move(v));
  return ParseResult::match(std::move(array))
      .with_message("Parsed " + std::to_string(n) + " JSON objects");
}

// ---------------------------------------------------------------- logfmt

namespace {

bool all_digits(std::string_view s) {
  // Rejecting the empty text keeps a lone "+" or "-" from counting as an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Returns the length of the run only; the caller moves its own index past it.
std::size_t digit_run(std::string_view s, std::size_t i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i - start;
}

// Decimal floating-point text: sign, digits with an optional fraction (".5"
// and "5." count), optional exponent. The words inf, infinity and nan are
// floats too, but never finite, so they are left to the caller as text.
bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = digit_run(s, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_digits = digit_run(s, i);
    i += frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = digit_run(s, i);
    if (exp_digits == 0) return false;
    i += exp_digits;
  }
  // Everything must be consumed, so "1.5ms" stays text.
  return i == s.size();
}

// Tries the exact lower-case words, then integers, then floats, and falls back to the text itself.
// An empty value fails every test and becomes "".
Json convert_unquoted(std::string_view v) {
  if (v == "true") return true;
  if (v == "false") return false;
  if (v == "null") return nullptr;

  std::string_view body = v;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (all_digits(body)) {
    // Signed 64-bit range, leading zeros allowed.
    std::uint64_t magnitude;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    // Magnitudes beyond 64 bits fail here and go on to the float branch, as does
    // 9223372036854775808, which fits in 64 bits but exceeds the signed range.
    if (ec == std::errc()) {
      if (!negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX)) return magnitude;
      if (negative && magnitude == 0) return std::uint64_t{0};
      // The negative side reaches one further than the positive. For "-5", 0 - 5 wraps to 2^64 -
      // 5, which the cast turns into -5; the same steps give INT64_MIN for 2^63.
      if (negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
        return static_cast<std::int64_t>(0 - magnitude);
    }
  }
  if (is_decimal_float(v)) {
    std::string_view f = v[0] == '+' ? v.substr(1) : v;
    double d;
    if (records::decimal_text_to_double(f, d)) return d;
  }
  return std::string(v);
}

}  // namespace

// Each turn of the loop reads one key and its value, and a repeated key overwrites the earlier
// one. The text a=1 b c="x y" gives {"a":1,"b":true,"c":"x y"}.
ParseResult parse_logfmt(std::string_view text) {
  Json object = Json::object();
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (true) {
    while (pos < n) {
      std::size_t w = white_space_length(text, pos);
      if (w == 0) break;
      pos += w;
    }
    if (pos >= n) break;

    // Key: up to '=' or white space.
    std::size_t key_start = pos;
    // Keeps the byte length of the white space that ended the key, so it can be skipped without
    // measuring again; it is 0 when '=' or the end of the text stopped the scan.
    std::size_t ws = 0;
    while (pos < n && text[pos] != '=' && (ws = white_space_length(text, pos)) == 0) ++pos;
    std::string key(text.substr(key_start, pos - key_start));
    if (key.empty()) {
      // Stepping over it guarantees progress; "=5" then yields the bare key "5".
      ++pos;  // a '=' with no key before it
      continue;
    }
    if (pos >= n || text[pos] != '=') {
      object[std::move(key)] = true;  // a bare key
      pos += ws;
      continue;
    }
    ++pos;  // '='

    if (pos < n && text[pos] == '"') {
      ++pos;
      std::string value;
      // Without a closing quote the value runs to the end of the text and is still stored.
      while (pos < n) {
        char c = text[pos];
        if (c == '"') {
          ++pos;
          break;
        }
        if (c != '\\') {
          value += c;
          ++pos;
          continue;
        }
        if (pos + 1 >= n) {  // a backslash at the very end is dropped
          ++pos;
          break;
        }
        char e = text[pos + 1];
        switch (e) {
          case '"':
            value += '"';
            pos += 2;
            break;
          case '\\':
            value += '\\';
            pos += 2;
            break;
          case 'n':
            value += '\n';
            pos += 2;
            break;
          case 'r':
            value += '\r';
            pos += 2;
            break;
          case 't':
            value += '\t';
            pos += 2;
            break;
          default:
            value += '\\';  // kept; the next character follows as it is
            ++pos;
            break;
        }
      }
      // Quoted values are never converted: n="5" stores a string, n=5 a number. No white space is
      // needed after the closing quote.
      object[std::move(key)] = std::move(value);
      continue;
    }

    // Only white space ends an unquoted value, so a second '=' belongs to it: q=x=1 gives "x=1".
    std::size_t value_start = pos;
    ws = 0;
    while (pos < n && (ws = white_space_length(text, pos)) == 0) ++pos;
    object[std::move(key)] = convert_unquoted(text.substr(value_start, pos - value_start));
    pos += ws;
  }
  if (object.empty()) return ParseResult{}.with_message("No logfmt key=value pairs found");
  return ParseResult::match(std::move(object));
}

// ---------------------------------------------------------------- regex

std::optional<Json> regex_captures(std::string_view text, const text::Regex& regex) {
  std::vector<text::CaptureSpan> groups;
  if (!regex.search(text, groups)) return std::nullopt;
  Json object = Json::object();
  for (const auto& [name, number] : regex.named_groups()) {
    if (number < 0 || static_cast<std::size_t>(number) >= groups.size()) continue;
    const auto& span = groups[static_cast<std::size_t>(number)];
    // A group in an alternative that was not taken is left out instead of becoming an empty
    // string.
    if (!span.matched()) continue;
    object[name] = std::string(text.substr(span.start, span.end - span.start));
  }
  return object;
}

PipelineResult<ParseResult> parse_regex(std::string_view text, std::string_view pattern) {
  std::string error;
  auto regex = text::cached_regex(pattern, {}, &error);
  if (!regex) return PipelineError::grok_compilation_failed(std::move(error));
  auto captured = regex_captures(text, *regex);
  // A match that yields no named field counts as no match: \d+ on "42" returns matched false.
  if (!captured || captured->empty()) return ParseResult::no_match();
  return ParseResult::match(std::move(*captured));
}

// ---------------------------------------------------------------- dispatch

PipelineResult<ParseResult> parse_with_config(std::string_view text,
                                              const records::ProcessorConfig& config) {
  using Type = records::ProcessorConfig::Type;
  switch (config.type) {
    case Type::Json:
      return parse_json(text);
    case Type::Logfmt:
      return parse_logfmt(text);
    case Type::Regex:
      return parse_regex(text, config.pattern);
    case Type::Grok:
      return parse_grok_inline(text, config.pattern, config.additional_patterns);
  }
  // Falls back to JSON for a type value outside the four cases.
  return parse_json(text);
}

}  // namespace brindlex::log_parser
