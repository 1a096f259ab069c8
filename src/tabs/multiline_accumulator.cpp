/*
 * Joins lines into multi-line entries, with a separate open group for each source. A line the
 * matcher accepts as a start closes its source's open group and begins the next; other lines are
 * appended. Groups leave through take(), on a new start, at a size bound, on timeout or in a full
 * flush. Nothing here takes a lock, so calls on one accumulator must not overlap.
 */
#include "tabs/multiline_accumulator.h"

#include <string_view>

#include "tabs/log.h"
#include "text/unicode.h"

namespace brindlex::tabs {

namespace {

constexpr const char* type_name(records::MultilinePatternType t) {
  return t == records::MultilinePatternType::Regex ? "Regex" : "Grok";
}

// At most 80 bytes of `line`, never splitting a character.
std::string_view preview(std::string_view line) {
  constexpr std::size_t kMax = 80;
  if (line.size() <= kMax) return line;
  // The byte at `end` is the first one cut off; while it is a UTF-8 continuation byte, the cut
  // moves back. A three-byte character at offsets 79 to 81 gives a 79-byte preview.
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

bool is_blank(std::string_view line) {
  return text::trim(line).empty();
}

}  // namespace

// A pattern that does not compile yields an Error and no accumulator, which is why feed() can use
// matcher_ without a null check.
Result<MultilineAccumulator> MultilineAccumulator::create(const records::MultilineRule& rule,
                                                          std::shared_ptr<runtime::Clock> clock) {
  logs::multiline().info(
      "Creating multiline accumulator: pattern_type={}, pattern='{}', timeout={}ms",
      type_name(rule.pattern_type), rule.start_pattern, rule.timeout_ms);
  auto compiled = log_parser::StartMatcher::compile(rule);
  const bool regex = rule.pattern_type == records::MultilinePatternType::Regex;
  if (!compiled) {
    // The engine's text comes prefixed with the pattern kind; keep only the message.
    std::string message = compiled.error().text;
    // Strips one prefix at most, so "regex: bad escape" is reported as "Invalid regex: bad
    // escape".
    for (std::string_view prefix : {std::string_view("regex: "), std::string_view("grok: ")}) {
      if (message.starts_with(prefix)) {
        message.erase(0, prefix.size());
        break;
      }
    }
    return Error{(regex ? "Invalid regex: " : "Invalid grok pattern: ") + message};
  }
  logs::multiline().info(regex ? "Regex pattern compiled successfully"
                               : "Grok pattern compiled successfully");
  MultilineAccumulator acc;
  acc.clock_ = std::move(clock);
  // Milliseconds beyond what the clock's duration can hold are clamped.
  constexpr std::uint64_t kMaxMs = 1ULL << 40;
  acc.timeout_ = std::chrono::milliseconds(std::min<std::uint64_t>(rule.timeout_ms, kMaxMs));
  acc.matcher_ = std::make_shared<const log_parser::StartMatcher>(std::move(*compiled));
  acc.include_blank_lines_ = rule.include_blank_lines;
  return acc;
}

// Empties the group but leaves its map entry in place, so the flush loops can call this while
// iterating. An empty key becomes an absent source, mirroring feed().
TabLogMessage MultilineAccumulator::take(const std::string& key, PendingLines& pending) {
  std::string joined;
  joined.reserve(pending.joined_bytes);
  for (std::size_t i = 0; i < pending.lines.size(); ++i) {
    if (i) joined += '\n';
    joined += pending.lines[i];
  }
  pending.lines.clear();
  pending.joined_bytes = 0;
  TabLogMessage out{std::nullopt, lines::LogEntry::raw(std::move(joined))};
  if (!key.empty()) out.source = key;
  return out;
}

std::vector<TabLogMessage> MultilineAccumulator::feed(TabLogMessage message) {
  std::vector<TabLogMessage> released;
  std::string key = message.source.value_or(std::string());
  std::string line = message.entry.full_text();
  auto& log = logs::multiline();

  // Skipped before the buffer is touched, so a blank line does not postpone the group's timeout.
  if (!include_blank_lines_ && is_blank(line)) {
    log.debug("Multiline: skipping blank line");
    return released;
  }
  const bool matched = matcher_->is_start(line);
  if (log.should_log(spdlog::level::debug))
    log.debug("Multiline pattern check: matched={}, line='{}'", matched, preview(line));

  auto [it, created] = buffers_.try_emplace(key);
  PendingLines& pending = it->second;
  if (created) pending.last_update = clock_->now();

  // Release comes before the append, so the start line opens the new group. A non-matching line
  // with nothing buffered opens a group too, rather than being dropped.
  if (matched && !pending.lines.empty()) {
    const std::size_t n = pending.lines.size();
    released.push_back(take(it->first, pending));
    if (log.should_log(spdlog::level::debug)) {
      const auto* raw = released.back().entry.as<lines::RawEntry>();
      log.debug("Multiline: flushing {} lines ({} chars) due to new entry start", n,
                raw ? raw->text.size() : 0);
    }
  }

  // Counts the joining newline as well: "ab" then "cde" gives 2, then 2 + 1 + 3 = 6, the exact
  // length take() reserves.
  pending.joined_bytes += line.size() + (pending.lines.empty() ? 0 : 1);
  pending.lines.push_back(std::move(line));
  pending.last_update = clock_->now();
  log.debug("Multiline: buffered line, buffer now has {} lines", pending.lines.size());

  // Tested after the append, so the last line may carry a group past the byte bound. One call can
  // thus return two messages: the previous group, then an oversized start line.
  if (pending.lines.size() >= kMaxGroupLines || pending.joined_bytes >= kMaxGroupBytes) {
    const std::size_t n = pending.lines.size();
    released.push_back(take(it->first, pending));
    log.debug("Multiline: releasing {} lines at the group bound", n);
  }
  return released;
}

std::vector<TabLogMessage> MultilineAccumulator::flush_expired() {
  std::vector<TabLogMessage> released;
  const auto now = clock_->now();
  auto& log = logs::multiline();
  for (auto& [key, pending] : buffers_) {
    // Idle time equal to the timeout already expires: at 200 ms, a group last fed at 1000 stays at
    // 1199 and leaves at 1200.
    if (pending.lines.empty() || now - pending.last_update < timeout_) continue;
    const std::size_t n = pending.lines.size();
    released.push_back(take(key, pending));
    if (log.should_log(spdlog::level::debug)) {
      const auto* raw = released.back().entry.as<lines::RawEntry>();
      log.debug("Multiline: timeout flush {} lines ({} chars) from source '{}'", n,
                raw ? raw->text.size() : 0, key);
    }
  }
  return released;
}

std::vector<TabLogMessage> MultilineAccumulator::flush_all() {
  std::vector<TabLogMessage> released;
  for (auto& [key, pending] : buffers_)
    if (!pending.lines.empty()) released.push_back(take(key, pending));
  return released;
}

// Drained sources keep their map entries, so a non-empty map does not by itself mean lines are
// waiting.
bool MultilineAccumulator::has_pending() const {
  for (const auto& [key, pending] : buffers_)
    if (!pending.lines.empty()) return true;
  return false;
}

}  // namespace brindlex::tabs
