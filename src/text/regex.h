#pragma once
// Regular expressions for everything except grok: PCRE2 in UTF mode with
// Unicode properties (UCP), JIT-compiled when the platform allows it, and with
// match and depth limits so that a crafted subject cannot stall a caller. The
// limits grow with the subject, so ordinary expressions match on long values
// too. A search that still stops at a limit answers "no match" and is
// counted by every RegexLimitWatch of the thread, so that a caller can say
// that its answer may miss matches.
//
// `(?P<name>...)` and `(?<name>...)` both name groups (PCRE2 accepts both).

#include <atomic>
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
// ceiling that a line of the longest length framing keeps (2 MiB) reaches.
// Ordinary expressions take a few steps per byte (a failed start costs one, a
// backtrack over a word a few), so they stay far below it even on long
// lines; an expression that backtracks exponentially takes its whole
// allowance on every subject, and this keeps that to microseconds per log
// line (a short line costs a few thousand steps, about 5 µs with the JIT).
// The depth limit (the interpreter's nesting of backtracking points, as a
// repeated group takes one per repetition) grows the same way.
inline constexpr std::uint32_t kRegexMatchLimitBase = 1'000;
inline constexpr std::uint32_t kRegexMatchLimitPerByte = 25;
inline constexpr std::uint32_t kRegexMatchLimit = 60'000'000;  // the ceiling
inline constexpr std::uint32_t kRegexDepthLimit = 10'000;      // the base
inline constexpr std::uint32_t kRegexDepthLimitMax = 4'000'000;
// The JIT's stack: each thread keeps a small one; a search that needs more
// (a repeated group takes up to about 48 bytes per repetition) runs again
// once on a stack of kRegexJitStackPerByte per subject byte, at most
// kRegexJitStackMax, made for that search and freed after it.
inline constexpr std::size_t kRegexJitStackPerByte = 64;
inline constexpr std::size_t kRegexJitStackMax = 192 * 1024 * 1024;

// The match limit for a search over `subject_bytes` bytes.
constexpr std::uint32_t regex_match_limit(std::size_t subject_bytes) {
  const std::uint64_t limit =
      kRegexMatchLimitBase + std::uint64_t{kRegexMatchLimitPerByte} * subject_bytes;
  return limit < kRegexMatchLimit ? static_cast<std::uint32_t>(limit) : kRegexMatchLimit;
}

// The depth limit for a search over `subject_bytes` bytes.
constexpr std::uint32_t regex_depth_limit(std::size_t subject_bytes) {
  const std::uint64_t limit = kRegexDepthLimit + std::uint64_t{subject_bytes};
  return limit < kRegexDepthLimitMax ? static_cast<std::uint32_t>(limit) : kRegexDepthLimitMax;
}

// Counts, while it lives, the searches on this thread that stopped at a
// limit (and so answered "no match"). Watches nest: each one counts. Work
// handed to other threads joins the watch with RegexLimitWatch::Join.
//
//   text::RegexLimitWatch watch;
//   ... decide many entries ...
//   if (watch.hits() > 0) answer.warning = ...;
class RegexLimitWatch {
 public:
  RegexLimitWatch();
  ~RegexLimitWatch();
  RegexLimitWatch(const RegexLimitWatch&) = delete;
  RegexLimitWatch& operator=(const RegexLimitWatch&) = delete;

  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }

  // The innermost watch of this thread, or null.
  static RegexLimitWatch* current();

  // Makes `watch` (may be null) count on this thread for its scope: for a
  // worker thread doing part of a watched caller's work.
  class Join {
   public:
    explicit Join(RegexLimitWatch* watch);
    ~Join();
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

   private:
    RegexLimitWatch* saved_;
  };

  // Counts one stopped search for the watches of this thread.
  static void note_hit();

 private:
  std::atomic<std::uint64_t> hits_{0};
  RegexLimitWatch* outer_ = nullptr;
};

}  // namespace brindlex::text
