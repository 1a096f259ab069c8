#pragma once
// JSON text in and out for free JSON values (nlohmann::json is the in-memory
// value type; its own parser is never used on outside input).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace brindlex::records {

using Json = nlohmann::json;

// Reads one JSON value from a whole document: strict RFC 8259 syntax, 128
// levels of nesting at most, only whitespace after the value. An object that
// holds a key twice keeps the last value. Numbers: a non-negative integer up to
// 2^64-1 is unsigned, a negative one down to -2^63 is signed, anything else
// (fraction, exponent, larger integers, and "-0") is a double. Errors end with
// " at line L column C".
Result<Json> parse_json(std::string_view text);

// A key given more than once in one object of a JSON text. `member` is the
// top-level key whose value holds that object (the key itself when the
// top-level object repeats it).
struct RepeatedKey {
  std::string member;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

// The repeated keys of a JSON text whose top level is an object: every
// top-level key that occurs more than once, and for every other top-level
// member the first repeat at any depth below it. Each member is listed once,
// in the order the repeats are met; empty for any other value. For readers
// that must refuse a repeated key the parsed value has silently collapsed.
std::vector<RepeatedKey> repeated_keys(std::string_view text);

// Compact (no whitespace) and pretty (two-space indent) text of a value;
// object keys come out in the value's (ascending byte) order. Floats use the
// shortest form that reads back exactly; non-finite floats are written as null.
std::string write_json(const Json& value);
std::string write_json_pretty(const Json& value);
void append_json(std::string& out, const Json& value);

// A value that carries already written compact JSON text (a record in its
// declaration key order). The writers above copy the text unchanged; it is for
// results that are written once, never inspected.
Json raw_json(std::string compact_text);
bool is_raw_json(const Json& value);

// `value` (read from the JSON text `line`, or from the document a JSON
// string `line` holds) as a value whose written text has each object's keys
// in the order `line` has them, keys `line` lacks after them in ascending
// order. The writers above write it compact or pretty like any value; it is
// for results that are written once, never inspected. `value` itself when
// `line` is no JSON text or `value` no object or array.
Json in_line_order(const Json& value, std::string_view line);

// Appends `text` as a JSON string literal with the program's escaping rules.
void append_json_string(std::string& out, std::string_view text);

// The character a JSON string's one-letter escape stands for ('n' for "\n",
// '/' for "\/" ...); 0 for a letter that is no such escape ("\u" is not
// one: four hex digits follow it).
char json_escape_char(char letter);

}  // namespace brindlex::records
