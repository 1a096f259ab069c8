#pragma once
// The registry of open tabs: creates and closes them, keeps their display
// order, keeps tab ids and tab names unique, finds a tab by id or name and
// hands out TabContext handles. Closing a tab is the one place that releases
// its subscriptions to shared sources.
//
//   TabManager tabs(env, source_manager, 10000, interval);
//   tabs.create_tab("t1", "api", std::nullopt);
//   auto info = tabs.subscribe("t1", LogSourceType::tcp(9000));
//   tabs.close_tab("t1");                       // the listener stops
//
// A TabManager is a handle: copies share the one registry. Every member may
// be called from any thread. Lock order: the tab map, then the order list;
// a tab's own parts are locked last, one at a time. The source manager is
// never called with the map lock held, except to list sources.
//
// Names: a tab created or renamed with a name never gets one whose key equals
// another open tab's, the key being the name trimmed of white space and
// lower-cased (full Unicode mapping). A tab created without a name takes the
// default name unchecked. The name itself is stored as given.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lines/log_entry.h"
#include "log_store/window_records.h"
#include "records/record.h"
#include "records/result.h"
#include "records/uuid.h"
#include "sources/source_manager.h"
#include "tabs/tab_context.h"

namespace brindlex::tabs {

using log_store::TabSummary;
using sources::SourceInfo;

inline constexpr std::size_t kDefaultMaxLogs = 10000;
// Bounds of what a caller names a tab with and of its entry limit. Ids are
// UUID texts and the page's limits lie within 1,000 to 100,000; a million-
// entry tab is the scale the program is built for.
inline constexpr std::size_t kMaxTabIdBytes = 256;
inline constexpr std::size_t kMaxTabNameBytes = 1024;
inline constexpr std::size_t kMinMaxLogs = 1;
inline constexpr std::size_t kMaxMaxLogs = 10'000'000;

// "Tab id too long (at most 256 bytes)", "Tab name too long (at most 1024
// bytes)", "Invalid entry limit {n}: a tab keeps 1 to 10000000 entries";
// none when the value is within its bound.
std::optional<std::string> check_tab_id(std::string_view id);
std::optional<std::string> check_tab_name(std::string_view name);
std::optional<std::string> check_max_logs(std::size_t max_logs);

// One tab with its counters and the sources the source manager lists for it.
struct TabInfo {
  std::string id;
  std::string name;
  TabStats stats;
  std::vector<SourceInfo> sources;
};

// "Tab {id} not found".
std::string tab_not_found(std::string_view id);
// The uniqueness key of a tab name.
std::string tab_name_key(std::string_view name);

class TabManager {
 public:
  // `env` is handed to every new tab (its executor runs the listener tasks,
  // its emitter sends the tabs' events).
  TabManager(TabEnvironment env, std::shared_ptr<sources::SourceManager> sources,
             std::size_t default_max_logs, std::shared_ptr<AggregationInterval> interval);

  // Errors: "Tab {id} already exists", "Tab name '{name}' already exists".
  Status create_tab(const std::string& id, std::optional<std::string> name,
                    std::optional<std::size_t> max_logs);
  // Unsubscribes the tab from each of its sources, then removes it.
  Status close_tab(const std::string& id);
  Status rename_tab(const std::string& id, std::string name);

  Result<TabContext> get_tab(const std::string& id) const;
  bool has_tab(const std::string& id) const;
  // Exact comparison (no trimming or case folding).
  std::optional<std::string> find_tab_by_name(std::string_view name) const;
  std::vector<std::string> tab_order() const;
  // Keeps the ids of open tabs, in the given order; a repeated id is kept
  // once (its first place).
  void set_order(const std::vector<std::string>& ids);

  // In tab order; ids of closed tabs are skipped.
  std::vector<TabInfo> tab_infos() const;
  std::vector<TabMemoryStats> memory_stats() const;
  std::vector<TabSummary> tabs_using_pipeline(const records::Uuid& pipeline_id) const;

  Result<TabStats> tab_stats(const std::string& id) const;
  // The sources that list the tab among their subscribers; a source that a
  // tab holds back names it (its name, SourceInfo::held_back_by).
  Result<std::vector<SourceInfo>> tab_sources(const std::string& id) const;

  // Joins the tab to the source (creating the source when no tab has it) and
  // records it in the tab. Errors: "Tab {id} not found" and the source
  // manager's. A tab closed while this runs is unsubscribed again.
  Result<SourceInfo> subscribe(const std::string& id, const LogSourceType& source);
  Status unsubscribe(const std::string& id, const LogSourceType& source);

  // Error: "Failed to push log to tab {id}: {error}".
  Status push_log(const std::string& id, lines::LogEntry entry);
  // The same for several entries, queued in order in one send (each as a
  // line pushed directly, without a source); `entries` is emptied.
  Status push_logs(const std::string& id, std::vector<lines::LogEntry>& entries);

  Result<std::vector<std::string>> pinned_ids(const std::string& id) const;
  Result<std::vector<log_store::Json>> tab_entries(const std::string& id) const;

  // Markers are bounded (check_marker_texts, kMaxMarkers in tabs/tab_context.h).
  Result<TabMarker> add_marker(const std::string& id, std::string label,
                               std::optional<std::string> inserted_after_log_id,
                               std::optional<std::string> color);
  Status update_marker(const std::string& id, const std::string& marker_id,
                       std::optional<std::string> label, std::optional<std::string> color);
  Status set_query(const std::string& id, std::optional<std::string> text,
                   std::optional<query::FieldFilterMap> filters);
  Status set_pipeline(const std::string& id, std::optional<records::LogPipeline> pipeline,
                      pipeline::ProcessorMap processors);
  // The evicted ids, oldest first.
  Result<std::vector<std::string>> set_log_limit(const std::string& id, std::size_t limit);
  Status set_log_piping(const std::string& id, bool enabled, std::optional<std::string> path);
  Status set_viewport_guard(const std::string& id, const std::vector<std::string>& ids,
                            bool paused);
  Status set_hidden_fields(const std::string& id, HiddenFields fields);
  Status set_aggregation_cache(const std::string& id, AggregatedFields fields);
  // Parses every entry of the tab: call from the blocking pool.
  Result<std::size_t> reparse_tab(const std::string& id);
  Status begin_auto_detect(const std::string& id);
  Status auto_detect_failed(const std::string& id, std::string error, bool can_retry,
                            const std::vector<std::string>& answered = {});
  Status auto_detect_completed(const std::string& id, const records::Uuid& processor_id,
                               std::string processor_name);

  // The program is ending: work that feeds the tabs from a thread of its
  // own (a file import waiting for room in a tab's queue) and the tabs'
  // own long work (a re-parse) stop at once, as they do for a closed tab.
  // Any thread.
  void request_stop() { inner_->stopping->store(true); }
  bool stop_requested() const { return inner_->stopping->load(); }

  const std::shared_ptr<sources::SourceManager>& source_manager() const { return inner_->sources; }
  const std::shared_ptr<AggregationInterval>& aggregation_interval() const {
    return inner_->interval;
  }
  // The memory bound of all stores the tabs' stores belong to (null: none).
  const std::shared_ptr<log_store::StoreBudget>& store_budget() const {
    return inner_->env.budget;
  }

 private:
  struct Inner {
    TabEnvironment env;
    std::shared_ptr<sources::SourceManager> sources;
    std::shared_ptr<AggregationInterval> interval;
    std::size_t default_max_logs = kDefaultMaxLogs;
    mutable std::mutex tabs_mu;
    std::unordered_map<std::string, TabContext> tabs;
    mutable std::mutex order_mu;
    std::vector<std::string> order;
    // Every tab's TabEnvironment::stop.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  };

  // Name check under the map lock; `skip` is the id of the tab being renamed.
  Status check_name_locked(const std::string& name, const std::string* skip) const;
  // Under the map lock: each held_back_by tab id in `list` becomes that
  // tab's name (or goes, for a tab closed meanwhile).
  std::vector<SourceInfo> name_holders_locked(std::vector<SourceInfo> list) const;

  std::shared_ptr<Inner> inner_;
};

}  // namespace brindlex::tabs
