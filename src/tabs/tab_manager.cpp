/*
 * Keeps the open tabs in two structures, a map from id to tab handle and a separate list of ids
 * for the display order, each under its own mutex. Whatever adds, removes or reorders tabs holds
 * the map lock and changes the order list inside it, so the list never names an id that the map
 * lacks once both locks are free. Calls meant for one tab mostly copy its handle out under the map
 * lock, release the lock and then work on the copy, so a slow tab or source doesn't hold up the
 * others. The tab may therefore close in mid-call, and subscribe and close_tab each check for
 * that.
 */
#include "tabs/tab_manager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "tabs/log.h"
#include "text/unicode.h"

namespace brindlex::tabs {

namespace {

// The optional name as a log line shows it: Some("api") or None.
std::string debug_name(const std::optional<std::string>& name) {
  // The quotes keep a missing name apart from a tab really called None, and escaping keeps the end
  // of the name clear: a"b is shown as Some("a\"b").
  if (!name) return "None";
  std::string out = "Some(\"";
  for (char c : *name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace

std::string tab_not_found(std::string_view id) {
  return "Tab " + std::string(id) + " not found";
}

// " API " and "api" both give the key "api", so only one of them can be taken. A name of nothing
// but white space has the same key as an empty name.
std::string tab_name_key(std::string_view name) {
  return text::to_lower(text::trim(name));
}

TabManager::TabManager(TabEnvironment env, std::shared_ptr<sources::SourceManager> sources,
                       std::size_t default_max_logs, std::shared_ptr<AggregationInterval> interval)
    : inner_(std::make_shared<Inner>()) {
  inner_->env = std::move(env);
  // Every tab gets a copy of this environment, so the shared flag has to be in it before the first
  // create_tab. One store in request_stop then reaches all tabs, and a stop flag the caller had
  // put in `env` is replaced.
  inner_->env.stop = inner_->stopping;
  inner_->sources = std::move(sources);
  // Tabs are handed this pointer as it is, so a missing interval becomes a fresh one here and all
  // tabs of this registry share it.
  inner_->interval = interval ? std::move(interval) : std::make_shared<AggregationInterval>();
  inner_->default_max_logs = default_max_logs;
}

std::optional<std::string> check_tab_id(std::string_view id) {
  if (id.size() <= kMaxTabIdBytes) return std::nullopt;
  return "Tab id too long (at most " + std::to_string(kMaxTabIdBytes) + " bytes)";
}

// The size counts bytes, not characters: 1024 ASCII letters fit, but only 512 letters that take
// two bytes each in UTF-8.
std::optional<std::string> check_tab_name(std::string_view name) {
  if (name.size() <= kMaxTabNameBytes) return std::nullopt;
  return "Tab name too long (at most " + std::to_string(kMaxTabNameBytes) + " bytes)";
}

// Both ends are allowed: 1 and 10000000 pass, 0 and 10000001 are refused.
std::optional<std::string> check_max_logs(std::size_t max_logs) {
  if (max_logs >= kMinMaxLogs && max_logs <= kMaxMaxLogs) return std::nullopt;
  return "Invalid entry limit " + std::to_string(max_logs) + ": a tab keeps " +
         std::to_string(kMinMaxLogs) + " to " + std::to_string(kMaxMaxLogs) + " entries";
}

// Compares keys with a pass over all open tabs, after the length check has bounded the text it
// must fold. The caller keeps the map lock until the name is stored; otherwise two tabs could pass
// the check with the same name.
Status TabManager::check_name_locked(const std::string& name, const std::string* skip) const {
  if (auto e = check_tab_name(name)) return Error{*e};
  const std::string key = tab_name_key(name);
  for (const auto& [id, tab] : inner_->tabs) {
    // Without this, renaming "api" to "API" would fail, because the tab's own present name has the
    // same key.
    if (skip && id == *skip) continue;
    if (tab_name_key(tab.name()) == key) return Error{"Tab name '" + name + "' already exists"};
  }
  return ok_status();
}

Status TabManager::create_tab(const std::string& id, std::optional<std::string> name,
                              std::optional<std::size_t> max_logs) {
  if (auto e = check_tab_id(id)) return Error{*e};
  if (max_logs) {
    if (auto e = check_max_logs(*max_logs)) return Error{*e};
  }
  // Held from the duplicate checks to the insertion, so of two simultaneous calls with one id or
  // one name only the first succeeds.
  std::lock_guard lk(inner_->tabs_mu);
  if (inner_->tabs.count(id) > 0) return Error{"Tab " + id + " already exists"};
  if (name) {
    if (auto s = check_name_locked(*name, nullptr); !s) return s;
  }
  // Logged before the name is moved into the tab below; after that move `name` no longer holds the
  // text.
  logs::manager().info("Creating tab: {} (name: {})", id, debug_name(name));
  const std::size_t limit = max_logs.value_or(inner_->default_max_logs);
  auto tab = TabContext::create(id, std::move(name), inner_->env, limit, inner_->interval);
  inner_->tabs.emplace(id, std::move(tab));
  // Taken while the map lock is still held, so a reader that holds both locks sees the new tab in
  // both places or in neither.
  std::lock_guard olk(inner_->order_mu);
  auto& order = inner_->order;
  // Keeps the list free of repeats; tab_infos walks it and would report a repeated id twice.
  if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  return ok_status();
}

// Works in three steps: release the sources the tab lists, take the tab out of the registry, then
// release sources that were recorded in between. The id can still be looked up during the first
// step, which is why the later ones are needed.
Status TabManager::close_tab(const std::string& id) {
  std::vector<LogSourceType> sources;
  // Copies the handle and lets go of the map lock at once, since the source manager is called
  // next. A null handle stands for an unknown id.
  TabContext tab = [&]() -> TabContext {
    std::lock_guard lk(inner_->tabs_mu);
    auto it = inner_->tabs.find(id);
    if (it == inner_->tabs.end()) return TabContext::null();
    return it->second;
  }();
  if (!tab.valid()) return Error{tab_not_found(id)};
  logs::manager().info("Closing tab: {}", id);
  sources = tab.sources();
  for (const auto& source : sources) {
    logs::manager().info("Unsubscribing tab {} from source {}", id, sources::describe(source));
    inner_->sources->unsubscribe(source, id);
  }
  {
    std::lock_guard lk(inner_->tabs_mu);
    auto it = inner_->tabs.find(id);
    // A tab opened again under the same id meanwhile stays, with its place.
    if (it != inner_->tabs.end() && it->second.same_tab(tab)) {
      // Done under the same lock as the removal, and only for the very tab this call looked up, so
      // a newer tab with the same id isn't marked.
      tab.mark_closed();
      inner_->tabs.erase(it);
      std::lock_guard olk(inner_->order_mu);
      auto& order = inner_->order;
      order.erase(std::remove(order.begin(), order.end(), id), order.end());
    }
  }
  // A subscription that a concurrent add recorded after the first pass.
  for (const auto& source : tab.sources()) {
    // The tab's own list still holds what the first pass released, as nothing here takes it off.
    // If that pass released A and a concurrent subscribe then recorded B, only B is unsubscribed
    // here.
    if (std::find(sources.begin(), sources.end(), source) != sources.end()) continue;
    inner_->sources->unsubscribe(source, id);
  }
  return ok_status();
}

// An unknown id is reported before a bad name. The check and the change happen under one lock, so
// no other tab can take the name in between.
Status TabManager::rename_tab(const std::string& id, std::string name) {
  std::lock_guard lk(inner_->tabs_mu);
  auto it = inner_->tabs.find(id);
  if (it == inner_->tabs.end()) return Error{tab_not_found(id)};
  if (auto s = check_name_locked(name, &id); !s) return s;
  it->second.set_name(std::move(name));
  return ok_status();
}

// The handle is returned by copy and outlives the lock. A caller that must know whether the tab is
// still registered has to look again and compare with same_tab, as subscribe does.
Result<TabContext> TabManager::get_tab(const std::string& id) const {
  std::lock_guard lk(inner_->tabs_mu);
  auto it = inner_->tabs.find(id);
  if (it == inner_->tabs.end()) return Error{tab_not_found(id)};
  return it->second;
}

bool TabManager::has_tab(const std::string& id) const {
  std::lock_guard lk(inner_->tabs_mu);
  return inner_->tabs.count(id) > 0;
}

// Several tabs created without a name can share the default one; the map has no set order, so
// which of them is found is not fixed.
std::optional<std::string> TabManager::find_tab_by_name(std::string_view name) const {
  std::lock_guard lk(inner_->tabs_mu);
  for (const auto& [id, tab] : inner_->tabs)
    if (tab.name() == name) return id;
  return std::nullopt;
}

std::vector<std::string> TabManager::tab_order() const {
  std::lock_guard lk(inner_->order_mu);
  return inner_->order;
}

// The result replaces the old order and is not merged with it. With tabs a and b open, the ids b,
// x, a, b give b, a: x is not open and the second b is a repeat.
void TabManager::set_order(const std::vector<std::string>& ids) {
  std::lock_guard lk(inner_->tabs_mu);
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids)
    if (inner_->tabs.count(id) > 0 && seen.insert(id).second) order.push_back(id);
  // The map lock is still held here, so no tab can open or close between the filtering and the
  // swap.
  std::lock_guard olk(inner_->order_mu);
  inner_->order = std::move(order);
}

// Both locks are held for the whole walk, which gives one consistent picture. The mutexes are not
// recursive, so nothing called from the loop may come back into this registry.
std::vector<TabInfo> TabManager::tab_infos() const {
  std::vector<TabInfo> out;
  std::lock_guard lk(inner_->tabs_mu);
  std::lock_guard olk(inner_->order_mu);
  for (const auto& id : inner_->order) {
    auto it = inner_->tabs.find(id);
    if (it == inner_->tabs.end()) continue;
    out.push_back(TabInfo{id, it->second.name(), it->second.stats(),
                          name_holders_locked(inner_->sources->list_sources(id))});
  }
  return out;
}

// On entry held_back_by holds a tab id, on return a name to show. Run it once per list: a second
// run would look the name up as an id and normally clear it.
std::vector<SourceInfo> TabManager::name_holders_locked(std::vector<SourceInfo> list) const {
  for (SourceInfo& info : list) {
    if (!info.held_back_by) continue;
    auto it = inner_->tabs.find(*info.held_back_by);
    if (it == inner_->tabs.end())
      info.held_back_by.reset();  // closed meanwhile
    else
      info.held_back_by = it->second.name();
  }
  return list;
}

std::vector<TabMemoryStats> TabManager::memory_stats() const {
  std::vector<TabMemoryStats> out;
  std::lock_guard lk(inner_->tabs_mu);
  std::lock_guard olk(inner_->order_mu);
  for (const auto& id : inner_->order) {
    auto it = inner_->tabs.find(id);
    if (it != inner_->tabs.end()) out.push_back(it->second.memory_stats());
  }
  return out;
}

// Compares only the pipeline's id, not its contents, and passes over tabs that have no pipeline.
std::vector<TabSummary> TabManager::tabs_using_pipeline(const records::Uuid& pipeline_id) const {
  std::vector<TabSummary> out;
  std::lock_guard lk(inner_->tabs_mu);
  std::lock_guard olk(inner_->order_mu);
  for (const auto& id : inner_->order) {
    auto it = inner_->tabs.find(id);
    if (it == inner_->tabs.end()) continue;
    auto pipeline = it->second.pipeline();
    if (pipeline && pipeline->id == pipeline_id) out.push_back(TabSummary{id, it->second.name()});
  }
  return out;
}

Result<TabStats> TabManager::tab_stats(const std::string& id) const {
  std::lock_guard lk(inner_->tabs_mu);
  auto it = inner_->tabs.find(id);
  if (it == inner_->tabs.end()) return Error{tab_not_found(id)};
  return it->second.stats();
}

Result<std::vector<SourceInfo>> TabManager::tab_sources(const std::string& id) const {
  std::lock_guard lk(inner_->tabs_mu);
  if (inner_->tabs.count(id) == 0) return Error{tab_not_found(id)};
  // The map lock stays held because turning holder ids into names reads the map.
  return name_holders_locked(inner_->sources->list_sources(id));
}

// The map lock is free while the source starts, so the tab can close meanwhile. The order is
// start, record in the tab, then check that it is still open.
Result<SourceInfo> TabManager::subscribe(const std::string& id, const LogSourceType& source) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  logs::manager().info("Subscribing tab {} to source {}", id, sources::describe(source));
  auto info = inner_->sources->add_source(source, id, tab->sender());
  // A source that failed to start is not recorded, so close_tab has nothing to release for it.
  if (!info) return info;
  // Must come before the check below. If the check came first, close_tab could remove the tab and
  // read its sources between the two steps, and neither side would release this one.
  tab->add_source(source);
  // The tab may have been closed while the source started: then nothing may
  // keep feeding it.
  bool open;
  {
    std::lock_guard lk(inner_->tabs_mu);
    auto it = inner_->tabs.find(id);
    // Finding the id is not enough: a tab closed and opened again under it is a different tab, and
    // this handle then counts as closed.
    open = it != inner_->tabs.end() && it->second.same_tab(*tab);
  }
  if (!open) {
    inner_->sources->unsubscribe(source, id);
    return Error{tab_not_found(id)};
  }
  return info;
}

// Reports success for an open tab whether or not it was subscribed to the source.
Status TabManager::unsubscribe(const std::string& id, const LogSourceType& source) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  logs::manager().info("Unsubscribing tab {} from source {}", id, sources::describe(source));
  inner_->sources->unsubscribe(source, id);
  tab->remove_source(source);
  return ok_status();
}

Status TabManager::push_log(const std::string& id, lines::LogEntry entry) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  auto sender = tab->sender();
  // The lookup may succeed and the tab close before this line; a refused send is how that shows.
  if (!sender.send(TabLogMessage{std::nullopt, std::move(entry)}))
    return Error{"Failed to push log to tab " + id + ": sending on a closed channel"};
  return ok_status();
}

// An unknown tab returns before `entries` is touched, so the caller still has them. Past that
// point they are moved out, and a failed send doesn't give them back.
Status TabManager::push_logs(const std::string& id, std::vector<lines::LogEntry>& entries) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  std::vector<TabLogMessage> messages;
  messages.reserve(entries.size());
  for (auto& entry : entries) messages.push_back(TabLogMessage{std::nullopt, std::move(entry)});
  // The elements are only moved-from until now; clearing removes them and keeps the vector's
  // capacity for the caller's next batch.
  entries.clear();
  if (!tab->sender().send_many(messages))
    return Error{"Failed to push log to tab " + id + ": sending on a closed channel"};
  return ok_status();
}

Result<std::vector<std::string>> TabManager::pinned_ids(const std::string& id) const {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  auto ids = tab->log_store().pinned_ids();
  return std::vector<std::string>(ids.begin(), ids.end());
}

Result<std::vector<log_store::Json>> TabManager::tab_entries(const std::string& id) const {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  return tab->log_store().all_entries();
}

Result<TabMarker> TabManager::add_marker(const std::string& id, std::string label,
                                         std::optional<std::string> inserted_after_log_id,
                                         std::optional<std::string> color) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  // The checks run before the texts are moved into the tab. Mind the order: here the colour comes
  // before the log id, in add_marker after it, and both have the same type, so a swap would still
  // compile.
  if (auto st = check_marker_texts(label, color, inserted_after_log_id); !st.ok())
    return Error{st.error()};
  if (auto room = tab->check_marker_room(); !room.ok()) return Error{room.error()};
  return tab->add_marker(std::move(label), std::move(inserted_after_log_id), std::move(color));
}

Status TabManager::update_marker(const std::string& id, const std::string& marker_id,
                                 std::optional<std::string> label,
                                 std::optional<std::string> color) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  // An update has no position to check, hence the empty third argument.
  if (auto st = check_marker_texts(label, color, std::nullopt); !st.ok()) return st;
  return tab->update_marker(marker_id, std::move(label), std::move(color));
}

Status TabManager::set_query(const std::string& id, std::optional<std::string> text,
                             std::optional<query::FieldFilterMap> filters) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->set_query(std::move(text), std::move(filters));
  return ok_status();
}

Status TabManager::set_pipeline(const std::string& id, std::optional<records::LogPipeline> pipeline,
                                pipeline::ProcessorMap processors) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  // Processors first: lines the new pipeline sees find what it names.
  tab->set_processors(std::move(processors));
  tab->set_pipeline(std::move(pipeline));
  return ok_status();
}

Result<std::vector<std::string>> TabManager::set_log_limit(const std::string& id,
                                                           std::size_t limit) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  if (auto e = check_max_logs(limit)) return Error{*e};
  // Eviction comes first, so that the counters and the window sent next describe the entries that
  // are left.
  auto evicted = tab->log_store().set_max_logs(limit);
  tab->refresh_stats();
  tab->emit_window();
  return evicted;
}

Status TabManager::set_log_piping(const std::string& id, bool enabled,
                                  std::optional<std::string> path) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  return tab->configure_log_writer(enabled, std::move(path));
}

Status TabManager::set_viewport_guard(const std::string& id, const std::vector<std::string>& ids,
                                      bool paused) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->set_viewport_guard(ids, paused);
  return ok_status();
}

Status TabManager::set_hidden_fields(const std::string& id, HiddenFields fields) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->set_hidden_fields(std::move(fields));
  return ok_status();
}

Status TabManager::set_aggregation_cache(const std::string& id, AggregatedFields fields) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->set_aggregated_fields(std::move(fields));
  return ok_status();
}

// Runs on the copied handle with no registry lock held, so other tabs stay usable during a long
// parse.
Result<std::size_t> TabManager::reparse_tab(const std::string& id) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  return tab->reparse_logs();
}

Status TabManager::begin_auto_detect(const std::string& id) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->begin_auto_detect();
  return ok_status();
}

// The tab is looked up anew at each stage of a detection, so an outcome that arrives after the tab
// was closed gets the not-found error.
Status TabManager::auto_detect_failed(const std::string& id, std::string error, bool can_retry,
                                      const std::vector<std::string>& answered) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->auto_detect_failed(std::move(error), can_retry, answered);
  return ok_status();
}

Status TabManager::auto_detect_completed(const std::string& id, const records::Uuid& processor_id,
                                         std::string processor_name) {
  auto tab = get_tab(id);
  if (!tab) return Error{tab.error()};
  tab->auto_detect_completed(processor_id, std::move(processor_name));
  return ok_status();
}

}  // namespace brindlex::tabs
