#pragma once
// Regular expressions for everything except grok: PCRE2 in UTF mode with
// Unicode properties (UCP), JIT-compiled when the platform allows it, and with
// match and depth limits so that a crafted subject cannot stall a caller. A
// limit hit is reported as "no match", never as an error.
//
// `(?P<name>...)` and `(?<name>...)` both name groups (PCRE2 accepts both).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::text {

struct RegexFlags {
  bool caseless = false;   // (?i) for the whole pattern
  bool multiline = false;  // ^ and $ at line breaks
  bool dotall = false;     // . matches line breaks
  bool anchored = false;   // match only at the start of the subject

  friend bool operator==(const RegexFlags&, const RegexFlags&) = default;
};

// One capture group's span in the subject; `start == npos` when the group did
// not take part in the match.
struct CaptureSpan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t start = npos;
  std::size_t end = npos;
  bool matched() const { return start != npos; }
};

class Regex {
 public:
  // Compiles `pattern`. On failure returns nullptr and sets `*error` to the
  // engine's message followed by " at offset N".
  static std::shared_ptr<const Regex> compile(std::string_view pattern, RegexFlags flags = {},
                                              std::string* error = nullptr);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the pattern matches anywhere in `subject` (from `offset`).
  bool search(std::string_view subject, std::size_t offset = 0) const;

  // As search(), filling `groups` with group 0 (the whole match) and every
  // capture group in number order.
  bool search(std::string_view subject, std::vector<CaptureSpan>& groups,
              std::size_t offset = 0) const;

  // True when the pattern matches the whole subject.
  bool full_match(std::string_view subject) const;

  // Number of capture groups (group 0 not counted).
  std::size_t group_count() const { return group_count_; }

  // Named groups as (name, group number), in ascending group-number order.
  const std::vector<std::pair<std::string, int>>& named_groups() const { return names_; }

  const std::string& pattern() const { return pattern_; }
  RegexFlags flags() const { return flags_; }

 private:
  struct Impl;
  Regex() = default;
  void* code_ = nullptr;  // pcre2_code_8*
  // The same pattern compiled anchored at both ends, made on the first
  // full_match() so that whole-subject matches also run through the JIT.
  mutable std::once_flag full_once_;
  mutable void* full_code_ = nullptr;  // pcre2_code_8*
  std::string pattern_;
  RegexFlags flags_{};
  std::size_t group_count_ = 0;
  std::vector<std::pair<std::string, int>> names_;
};

// The process-wide, bounded cache of compiled expressions (least recently
// used out first). Results equal those of a fresh compile, failures included:
// a failed compile is not cached and sets `*error` the same way.
std::shared_ptr<const Regex> cached_regex(std::string_view pattern, RegexFlags flags = {},
                                          std::string* error = nullptr);

// Number of expressions the cache holds at most.
inline constexpr std::size_t kRegexCacheCapacity = 256;

// Match limits applied to every search (exposed for tests). The match limit
// grows with the subject: a base plus a share per byte searched, up to a
// ceiling. Ordinary expressions take a few steps per byte (a failed start
// costs one, a backtrack over a word a few), so they stay far below it even
// on long lines; an expression that backtracks exponentially takes its whole
// allowance on every subject, and this keeps that to microseconds per log
// line (a short line costs a few thousand steps, about 5 µs with the JIT).
inline constexpr std::uint32_t kRegexMatchLimitBase = 1'000;
inline constexpr std::uint32_t kRegexMatchLimitPerByte = 25;
inline constexpr std::uint32_t kRegexMatchLimit = 1'000'000;  // the ceiling
inline constexpr std::uint32_t kRegexDepthLimit = 10'000;

// The match limit for a search over `subject_bytes` bytes.
constexpr std::uint32_t regex_match_limit(std::size_t subject_bytes) {
  const std::uint64_t limit =
      kRegexMatchLimitBase + std::uint64_t{kRegexMatchLimitPerByte} * subject_bytes;
  return limit < kRegexMatchLimit ? static_cast<std::uint32_t>(limit) : kRegexMatchLimit;
}

}  // namespace brindlex::text
