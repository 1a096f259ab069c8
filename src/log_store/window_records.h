#pragma once
// The records through which a tab's contents and the process's memory are
// shown to the front end and the agent interfaces. All are written only.
// Every field is always written; an absent optional value is written as null.
//
// The record layer entry points (records/record.h) work for each of them:
// records::to_compact(r), records::to_value(r), ... For LogWindow and
// TabWindowUpdate prefer the functions below, which copy the stored entries'
// cached text instead of writing them again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_store/aggregate.h"
#include "log_store/log_store.h"
#include "records/record.h"

namespace brindlex::log_store {

struct TabMarker {
  std::string id;  // "marker-{tabId}-{n}"
  std::string label;
  std::string created_at;  // RFC 3339
  std::optional<std::string> color;
  std::optional<std::string> inserted_after_log_id;
  friend bool operator==(const TabMarker&, const TabMarker&) = default;
};

// The payload of "tab-window-updated".
struct TabWindowUpdate {
  std::string tab_id;
  LogWindow window;
  std::vector<std::string> pinned_ids;
  std::vector<TabMarker> markers;
  std::uint64_t unfiltered_total = 0;
};

// The payload of "fields-aggregated".
struct FieldsAggregated {
  std::optional<std::string> tab_id;  // none: the app-level store
  AggregatedFields fields;
};

struct TabSummary {
  std::string id;
  std::string name;
};

struct TabList {
  std::vector<TabSummary> tabs;
};

struct TabStats {
  std::uint64_t log_count = 0;
  std::uint64_t memory_usage = 0;
  std::uint64_t source_count = 0;
};

struct TabMemoryStats {
  std::string tab_id;
  std::string tab_name;
  std::uint64_t log_count = 0;
  std::uint64_t log_store_bytes = 0;
  std::uint64_t aggregation_cache_bytes = 0;
  std::uint64_t total_bytes = 0;
  // The tab's own byte bound, and the entries a byte bound took from it
  // that its entry limit would have kept.
  std::uint64_t bound_bytes = 0;
  std::uint64_t dropped_entries = 0;
};

struct MemoryComponents {
  std::uint64_t log_store_total = 0;
  std::uint64_t aggregation_cache = 0;
  std::uint64_t other = 0;
};

struct DetailedMemoryStats {
  std::uint64_t process_physical_mem = 0;
  std::uint64_t process_virtual_mem = 0;
  MemoryComponents components;
  std::vector<TabMemoryStats> tabs;
  // The bound of all stores together, and the entries it took.
  std::uint64_t stores_bound_bytes = 0;
  std::uint64_t stores_dropped_entries = 0;
  // What the bound counts: the stores' entries and what is held for the
  // tabs on the way to them (the second part alone in held_bytes).
  std::uint64_t stores_bytes = 0;
  std::uint64_t held_bytes = 0;

  // Fills `components` from the tabs: the two sums, and the physical figure
  // less both (0 when they exceed it).
  static DetailedMemoryStats build(std::uint64_t physical, std::uint64_t virtual_mem,
                                   std::vector<TabMemoryStats> tabs);
};

// One tab's share of what the stores hold, as the status bar reads it:
// what its entries take, its own byte bound, and the entries a byte bound
// took from it that its entry limit would have kept.
struct TabMemoryUse {
  std::string tab_id;
  std::uint64_t bytes = 0;
  std::uint64_t bound = 0;
  std::uint64_t dropped = 0;
};

struct MemoryUsage {
  std::uint64_t physical_mem = 0;
  std::uint64_t virtual_mem = 0;
  // What all stores hold together with what is held for the tabs on the way
  // to them (that part alone in held_bytes), their bound, and the entries it
  // took.
  std::uint64_t stores_bytes = 0;
  std::uint64_t stores_bound = 0;
  std::uint64_t stores_dropped = 0;
  std::uint64_t held_bytes = 0;
  std::vector<TabMemoryUse> tabs;
};

// Compact text with stored entries copied from their cache; equal to
// records::to_compact of the same record.
std::string window_text(const LogWindow& window);
// A JSON array of stored entries, each as it leaves the store.
std::string entries_text(const std::vector<StoredPtr>& entries);
// The bytes entries_text(entries) takes: each entry's JSON text, escapes
// included (a control character is six bytes there), counted without
// writing it.
std::size_t entries_text_size(const std::vector<StoredPtr>& entries);

// An answer that carries entries is refused when they would take more than
// this written out: building it takes a few times as much, and a tab of
// long lines (or of control characters, six bytes each once written) would
// make answers of gigabytes.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{128} << 20;
// The refusal of an answer whose entries take `bytes` written out, past
// kMaxAnswerBytes (none within it): "The answer would take {n} MB written
// out, more than the 128 MiB one answer carries: {how}"; `how` says how to
// ask for less.
std::optional<std::string> answer_too_large(std::size_t bytes, std::string_view how);
std::string tab_window_update_text(const TabWindowUpdate& update);
// The same with the window's entries kept elsewhere: `write_logs` appends
// their texts, comma-separated, in place of update.window.logs (not read);
// `logs_bytes` is about how many bytes it writes.
std::string tab_window_update_text(const TabWindowUpdate& update, std::size_t logs_bytes,
                                   const std::function<void(std::string&)>& write_logs);

}  // namespace brindlex::log_store
