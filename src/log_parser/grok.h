#pragma once
// Grok: pattern text with references such as %{TIMESTAMP_ISO8601:timestamp}
// to named sub-patterns, expanded into one Oniguruma expression (UTF-8,
// Oniguruma syntax) and matched with retry limits, so that a crafted line
// cannot stall the caller; a limit hit counts as no match.
//
// Reference forms inside a pattern or a definition:
//   %{NAME}                   the definition of NAME (a named group when
//                             named captures are not the only ones kept)
//   %{NAME:field}             the definition captured as `field`
//   %{NAME:field:type}        the same; the type is accepted and ignored
//   %{NAME:field=definition}  NAME defined inline (for the rest of this
//   %{NAME=definition}        compilation), then used as above
// NAME is ASCII letters, digits and `_`; field and type may also hold `-`,
// `.`, `[` and `]`. A field used again is captured as field[1], field[2], ...
// Named groups written directly, (?<user>\w+), are captured under their name.
// A quoted string captured as a field (%{QS:agent}, %{QUOTEDSTRING:msg}) is
// the text between its quotes ("curl/8.5.0" gives curl/8.5.0, escapes as
// written): the value a row shows, a query matches and an agent gets.
//
// Compiled patterns are immutable and may be searched from any number of
// threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.h"

namespace brindlex::grok {

// ---------------------------------------------------------------------------
// Definition lines

struct Definitions {
  // (name, pattern) definitions in order of appearance.
  std::vector<std::pair<std::string, std::string>> definitions;
  // The remaining pattern lines joined with "\n" (no trailing line feed).
  std::string pattern;
};

// Splits a pattern text into definition lines (`NAME definition`, trimmed)
// and the pattern lines, which are kept exactly as written. Blank lines are
// dropped.
Definitions split_pattern_definitions(std::string_view text);

// ---------------------------------------------------------------------------
// Compiled patterns and matches

inline constexpr int kRecursionLimit = 1024;

// Retry limits handed to every search (Oniguruma backtracking steps), per
// start position and for the whole search.
inline constexpr unsigned long kRetryLimitInMatch = 2'000'000;
inline constexpr unsigned long kRetryLimitInSearch = 10'000'000;

// One capture of a match. `name` points into the compiled pattern, `value`
// into the searched text: both must outlive the capture.
struct Capture {
  std::string_view name;
  std::string_view value;
};

class Match {
 public:
  // (field name, matched text) in ascending byte order of the field name,
  // only for groups that took part in the match.
  const std::vector<Capture>& captures() const { return captures_; }
  // Byte span of the whole match in the searched text.
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }

 private:
  friend class Pattern;
  std::vector<Capture> captures_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

class Pattern {
 public:
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // First match anywhere in `text` (not anchored unless the pattern anchors
  // itself), or nothing. Text that is not valid UTF-8 never matches.
  std::optional<Match> search(std::string_view text) const;

  // True when search() would find a match; cheaper (no captures).
  bool matches(std::string_view text) const;

  // The first match that begins at a byte offset of at most `last_start`
  // (on a character boundary), or nothing: the same match search() finds
  // when it begins there, but no later start is tried, so a long text that
  // does not hold the match near its start costs only those attempts.
  std::optional<Match> search_near_start(std::string_view text, std::size_t last_start) const;

  // The Oniguruma expression the pattern text expanded into.
  const std::string& regex() const { return regex_; }

  // Field names this pattern can capture, ascending.
  std::vector<std::string> field_names() const;

  // The field a numbered group of the expression is captured as, if any.
  std::optional<std::string_view> group_field(int group) const;

 private:
  friend struct Compiler;
  Pattern() = default;
  struct Field {
    std::string name;
    std::vector<int> groups;  // group numbers; the last one that matched wins
    bool quoted = false;      // a quoted string: its value is what lies between the quotes
  };
  // The match the search state's region holds (an OnigRegion*) in `text`.
  Match take_match(std::string_view text, const void* region) const;
  void* regex_t_ = nullptr;  // OnigRegex
  std::string regex_;
  std::vector<Field> fields_;  // sorted by name
};

using CompiledPattern = std::shared_ptr<const Pattern>;

// ---------------------------------------------------------------------------
// The engine

// The default set (320 named patterns), as (name, definition), ascending by
// name. Built once per process; the views stay valid for its lifetime.
std::span<const std::pair<std::string_view, std::string_view>> default_patterns();
inline constexpr std::size_t kDefaultPatternCount = 320;

// An engine: the default set plus the named patterns added to it. Adding a
// name that is present replaces its definition. Cheap to create.
class Engine {
 public:
  Engine() = default;

  void add_pattern(std::string name, std::string definition);

  // Expands and compiles `pattern_text`. With `named_captures_only`, plain
  // %{NAME} references do not capture; otherwise they capture under NAME.
  // The error is the engine's message.
  Result<CompiledPattern> compile(std::string_view pattern_text, bool named_captures_only) const;

  // As compile(), through the process-wide cache.
  Result<CompiledPattern> compile_cached(std::string_view pattern_text,
                                         bool named_captures_only) const;

  // The additions, in the order they were made (later ones win).
  const std::vector<std::pair<std::string, std::string>>& additions() const { return additions_; }

 private:
  std::vector<std::pair<std::string, std::string>> additions_;
};

// The process-wide, bounded cache of compiled grok patterns (least recently
// used out first), keyed by everything that affects compilation: the
// definitions added on top of the default set (in order, later ones win),
// the pattern text and the named-captures flag. Results and messages equal
// those of a fresh Engine with the same additions.
Result<CompiledPattern> compile_cached(
    std::span<const std::pair<std::string, std::string>> additions_in_order,
    std::string_view pattern_text, bool named_captures_only);

inline constexpr std::size_t kPatternCacheCapacity = 256;

}  // namespace brindlex::grok
