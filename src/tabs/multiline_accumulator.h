#pragma once
// Joins a tab's physical lines into logical entries by its pipeline's
// multiline rule: a line that matches the start pattern releases the lines
// buffered before it as one entry. Each source key has its own buffer, so the
// lines of different sources never mix. Quiet buffers are released after the
// rule's time-out; a group is also released once it reaches kMaxGroupLines
// lines or kMaxGroupBytes bytes, so one endless group cannot grow without
// bound.
//
// Released messages carry the buffer's source key (none for the key "") and
// a Raw entry holding the lines joined with "\n".
//
// Thread rules: no lock of its own; one owner at a time (the tab keeps it
// behind a lock).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "log_parser/multiline.h"
#include "lines/log_entry.h"
#include "records/library.h"
#include "records/result.h"
#include "runtime/clock.h"

namespace brindlex::tabs {

using lines::TabLogMessage;

class MultilineAccumulator {
 public:
  static constexpr std::size_t kMaxGroupLines = 10'000;
  static constexpr std::size_t kMaxGroupBytes = 4 * 1024 * 1024;

  // Compiles the rule's start pattern. Errors: "Invalid regex: {}" and
  // "Invalid grok pattern: {}" with the compiler's message.
  static Result<MultilineAccumulator> create(const records::MultilineRule& rule,
                                             std::shared_ptr<runtime::Clock> clock);

  // Buffers the message's text (every line of a Multiline entry, joined);
  // returns the groups it released (none, or the previous group on a start
  // line, and the current one when it reached its bound).
  std::vector<TabLogMessage> feed(TabLogMessage message);
  // Releases every buffer quiet for at least the time-out.
  std::vector<TabLogMessage> flush_expired();
  // Releases every buffer that holds lines.
  std::vector<TabLogMessage> flush_all();

  // True while some buffer holds lines.
  bool has_pending() const;
  runtime::Clock::duration timeout() const { return timeout_; }

 private:
  struct PendingLines {
    std::vector<std::string> lines;
    std::size_t joined_bytes = 0;  // length of the lines joined with "\n"
    runtime::Clock::time_point last_update{};
  };

  MultilineAccumulator() = default;
  static TabLogMessage take(const std::string& key, PendingLines& pending);

  std::shared_ptr<runtime::Clock> clock_;
  runtime::Clock::duration timeout_{};
  std::shared_ptr<const log_parser::StartMatcher> matcher_;
  bool include_blank_lines_ = false;
  std::unordered_map<std::string, PendingLines> buffers_;
};

}  // namespace brindlex::tabs
