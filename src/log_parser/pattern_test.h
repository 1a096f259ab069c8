#pragma once
// Trying one regular-expression or grok pattern on one text, for the editors'
// pattern tests: the verdict, the captured fields, or why nothing came out.
// Patterns come from the engine's caches, so a test repeated line after line
// compiles once; every verdict equals that of a fresh compile.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/library.h"

namespace brindlex::log_parser {

// `matched` true comes with `parsed` (an object of string fields) and no
// error; `matched` false with no value and an error text.
struct PatternTest {
  bool matched = false;
  std::optional<nlohmann::json> parsed;
  std::optional<std::string> error;

  static PatternTest failed(std::string error) { return {false, std::nullopt, std::move(error)}; }
  friend bool operator==(const PatternTest&, const PatternTest&) = default;
};

// The first match of `pattern` (the regex processors' dialect) in `text`.
// Errors: "Invalid regex: {engine message}", "Pattern did not match", "No
// named groups captured" (a match in which no named group took part).
PatternTest test_regex(std::string_view text, std::string_view pattern);

// The grok pattern (inline, with `additional_patterns` and no stored
// patterns) searched in `text`. Errors: the compilation failure's display
// text ("grok pattern compilation failed: ..."), "Pattern did not match". A
// match that captures nothing gives an empty object.
PatternTest test_grok(std::string_view text, std::string_view pattern,
                      const std::vector<records::NamedPattern>& additional_patterns);

}  // namespace brindlex::log_parser
