#include "tabs/tab_context.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "log_parser/multiline.h"
#include "log_store/aggregate.h"
#include "runtime/parts.h"
#include "runtime/task.h"
#include "sources/source_manager.h"
#include "tabs/listener.h"
#include "tabs/log.h"
#include "tabs/multiline_accumulator.h"
#include "records/json.h"
#include "tabs/push_stats.h"
#include "tabs/window_range.h"
#include "text/unicode.h"

namespace brindlex::tabs {

namespace detail {

TabParts::TabParts(std::string tab_id, TabEnvironment env, std::size_t max_logs)
    : id(std::move(tab_id)),
      emitter(std::move(env.emitter)),
      time(std::move(env.time)),
      store(max_logs, env.id_clock, env.budget,
            env.own_id_counter ? LogStore::own_id_counter() : LogStore::IdCounter{}),
      last_aggregation(time.now()),
      writer(env.writer_options ? std::make_unique<log_writer::LogWriter>(*env.writer_options)
                                : std::make_unique<log_writer::LogWriter>()),
      processors(std::make_shared<const pipeline::ProcessorMap>()),
      auto_detect(time),
      push_executor(std::move(env.push_executor)),
      parse_executor(std::move(env.parse_executor)),
      stop(std::move(env.stop)),
      block_detector(std::move(env.block_detector)) {}

void request_push(const std::shared_ptr<TabParts>& parts) {
  if (parts->closed) return;
  // Nobody would receive this push: skip building it, and let go of the
  // entries held for pushes (the next one is cut afresh). A stream's first
  // push of a tab carries the whole window, so the first one after a window
  // subscribes is complete; pushes that commands ask for are not throttled
  // and still go.
  if (!parts->emitter || !parts->emitter->has_listeners()) {
    release_held(*parts);
    return;
  }
  if (!parts->push_executor) {
    emit_window(*parts);
    return;
  }
  {
    std::lock_guard lk(parts->push_mu);
    if (parts->push_running) {
      parts->push_again = true;
      return;
    }
    parts->push_running = true;
  }
  boost::asio::post(parts->push_executor, [parts] {
    for (;;) {
      if (!parts->closed) emit_window(*parts);
      std::lock_guard lk(parts->push_mu);
      if (!parts->push_again) {
        parts->push_running = false;
        return;
      }
      parts->push_again = false;
    }
  });
}

namespace {

std::uint64_t next_push_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}


// Brings the held entries up to the store (and the query): drops those
// that left it, appends the matches among the entries stored since. Returns
// the runs of positions that left (in the list as it was) and the number of
// entries appended.
std::vector<std::pair<std::size_t, std::size_t>> follow_store(TabParts& parts,
                                                              const log_store::LogStore::Reader& store,
                                                              const std::optional<TabQuery>& query,
                                                              std::size_t& appended) {
  auto& h = parts.held;
  const bool same_rules = h.valid && h.query == query && h.generation == store.generation();
  std::vector<std::pair<std::size_t, std::size_t>> gone;
  if (!same_rules) {
    h.entries.clear();
    h.valid = true;
    h.query = query;
    h.generation = store.generation();
    h.last_seq = 0;
    h.push_id = 0;
  } else {
    // Held entries whose numbers are in none of the store's runs left it
    // (runs of positions, ascending, none adjacent to the next).
    auto& held = h.entries;
    auto gone_run = [&](std::size_t from, std::size_t to) {
      if (from == to) return;
      if (!gone.empty() && gone.back().first + gone.back().second == from)
        gone.back().second += to - from;
      else
        gone.emplace_back(from, to - from);
    };
    std::size_t pos = 0;
    for (const auto& run : store.runs()) {
      if (pos == held.size()) break;
      const std::size_t a = held.lower(run.first, pos);
      const std::size_t b = held.lower(run.first + run.count, a);
      gone_run(pos, a);
      pos = b;
    }
    gone_run(pos, held.size());
    held.erase(gone);
  }
  // Entries stored since: filtered now (all kept without a query).
  appended = 0;
  const std::size_t n = store.size();
  const std::size_t from = store.upper(h.last_seq);
  if (from < n) {
    thread_local std::vector<std::uint64_t> fresh;
    fresh.clear();
    const log_store::StoredFilter filter(
        query ? std::string_view(query->text) : std::string_view(), kMessageField,
        query && !query->filters.empty() ? &query->filters : nullptr);
    store.match(filter, from, n, fresh);
    h.entries.append(fresh);
    appended = fresh.size();
    h.last_seq = store.seq(n - 1);
    if (fresh.capacity() > (std::size_t{1} << 16)) std::vector<std::uint64_t>().swap(fresh);
  }
  return gone;
}

}  // namespace

void release_held(TabParts& parts) {
  if (!parts.holding.load(std::memory_order_relaxed)) return;
  // A push being built keeps them; the next request lets them go.
  std::unique_lock lk(parts.emit_mu, std::try_to_lock);
  if (!lk) return;
  parts.held = TabParts::Held{};
  parts.holding = false;
}

void emit_window(TabParts& parts) {
  // Pushes of one tab are built and sent one at a time; the query is copied
  // so the listener, which reads it for every line, never waits for a build.
  // A query set meanwhile is pushed by its own call, after this one.
  std::lock_guard order(parts.emit_mu);
  // Every page stream still has the tab's last event in flight: they would
  // only fold this push in, so it is not built. Each page's next ack asks
  // for the tab as it is by then, cut against the rows that page holds.
  if (parts.emitter && parts.emitter->holds_window(parts.id)) return;
  const auto started = std::chrono::steady_clock::now();
  const std::size_t max_logs = parts.store.max_logs();
  WindowPush push;
  auto& update = push.update;
  std::optional<TabQuery> query;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lk(parts.query_mu);
    if (parts.query && (!parts.query->text.empty() || !parts.query->filters.empty()))
      query = parts.query;
    epoch = parts.query_epoch;
  }
  {
    std::lock_guard lk(parts.markers_mu);
    update.markers = parts.markers;
  }
  auto& h = parts.held;
  // The shape of the last push, before the held entries follow the store.
  const std::uint64_t last_push =
      h.valid && h.query == query && h.query_epoch == epoch ? h.push_id : 0;
  const std::size_t last_total = h.entries.size();
  const std::size_t last_window = h.window;
  std::size_t appended = 0;
  // The store stays as it is read here until the push is sent.
  std::optional<log_store::LogStore::Reader> reader(std::in_place, parts.store);
  const log_store::LogStore::Reader& store = *reader;
  const std::size_t stored = store.size();
  const auto gone = follow_store(parts, store, query, appended);
  parts.holding = !h.entries.empty();

  // The window: the last `limit` held entries (the store's window rule),
  // the limit counting the pinned entries the store keeps beside it, so a
  // window holds what the store keeps. While the store is paused the page
  // reads older entries, and the window is everything held: the rows being
  // read stay in it until the page follows the newest again.
  const std::size_t total = h.entries.size();
  const bool paused = store.paused();
  const std::size_t limit = paused           ? std::max<std::size_t>(total, 1)
                            : max_logs == 0 ? 1
                                            : max_logs + store.pinned_stored();
  const std::size_t size = std::min(limit, total);
  push.held = &h.entries;
  push.first = total - size;
  push.store = &store;
  push.id = next_push_id();
  update.window.has_more_before = total > limit;
  update.window.total = total;
  if (size > 0) {
    update.window.first_id = std::string(push.held_entry(push.first).id);
    update.window.last_id = std::string(push.held_entry(total - 1).id);
  }

  // A delta from the last push when every entry this window keeps from
  // before was in that window: its positions [start, last_total) then.
  if (last_push != 0 && h.push_id == last_push) {
    const std::size_t start = last_total - last_window;
    const std::size_t fresh = std::min(size, appended);
    const std::size_t kept = size - fresh;
    bool shaped = true;
    if (kept == 0) {
      if (last_window > 0) push.removed.emplace_back(0, last_window);
    } else {
      std::size_t gone_total = 0;
      for (const auto& r : gone) gone_total += r.second;
      // The window's first entry: the kept-th last of the entries that
      // stayed, at position q of the last push's list.
      std::size_t q = last_total - gone_total - kept;
      for (const auto& r : gone) {
        if (r.first > q) break;
        q += r.second;
      }
      if (q < start) {
        shaped = false;
      } else {
        if (q > start) push.removed.emplace_back(0, q - start);
        for (const auto& r : gone)
          if (r.first > q) push.removed.emplace_back(r.first - start, r.second);
      }
    }
    if (shaped) {
      push.delta_from = last_push;
      push.appended = fresh;
    } else {
      push.removed.clear();
    }
  }
  h.push_id = push.id;
  h.query_epoch = epoch;
  h.window = size;

  auto pinned = store.pinned_ids();
  update.pinned_ids.assign(pinned.begin(), pinned.end());
  update.unfiltered_total = stored;
  logs::context().trace("Emitting tab-window-updated for tab {}: {} logs in window, {} total",
                        parts.id, size, update.unfiltered_total);
  update.tab_id = parts.id;
  if (!parts.emitter) return;
  auto sent = parts.emitter->emit_window(push);
  push.store = nullptr;
  reader.reset();
  push_stats().note_build(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()));
  if (!sent)
    logs::context().error("Failed to emit tab-window-updated event for tab {}: {}", parts.id,
                          sent.error());
  if (const auto overflows = parts.store.pause_overflows(); overflows != parts.pause_overflows_sent) {
    parts.pause_overflows_sent = overflows;
    std::string payload = "{\"tabId\":";
    records::append_json_string(payload, parts.id);
    payload += '}';
    logs::context().warn("Tab {} took in too many entries while paused: eviction resumed",
                         parts.id);
    if (auto s = parts.emitter->emit(kPauseOverflowEvent, std::move(payload)); !s)
      logs::context().error("Failed to emit {} event for tab {}: {}", kPauseOverflowEvent,
                            parts.id, s.error());
  }
}

void report_pipe_state(TabParts& parts) {
  auto failure = parts.writer->failure();
  if (failure == parts.pipe_failure_sent) return;
  parts.pipe_failure_sent = failure;
  if (!parts.emitter) return;
  std::string payload = "{\"tabId\":";
  records::append_json_string(payload, parts.id);
  payload += ",\"error\":";
  if (failure)
    records::append_json_string(payload, *failure);
  else
    payload += "null";
  payload += '}';
  if (auto s = parts.emitter->emit(kPipeFailedEvent, std::move(payload)); !s)
    logs::context().error("Failed to emit {} event for tab {}: {}", kPipeFailedEvent, parts.id,
                          s.error());
}

void request_aggregation(const std::shared_ptr<TabParts>& parts) {
  // While the store is parsed again its entries are in two forms, and
  // counting them all holds the store for seconds on a large tab: the pass
  // aggregates once it is over.
  if (parts->store.reparsing()) return;
  if (!parts->push_executor) {
    aggregate_and_emit(*parts);
    return;
  }
  {
    // Stamped now, so the listener does not ask again while this one runs.
    std::lock_guard lk(parts->last_aggregation_mu);
    parts->last_aggregation = parts->time.now();
  }
  if (parts->aggregation_running.exchange(true)) return;
  boost::asio::post(parts->push_executor, [parts] {
    if (!parts->closed) aggregate_and_emit(*parts);
    parts->aggregation_running = false;
  });
}

void aggregate_and_emit(TabParts& parts, bool from_snapshot) {
  HiddenFields hidden;
  {
    std::lock_guard lk(parts.hidden_mu);
    hidden = parts.hidden;
  }
  log_store::FieldsAggregated payload;
  payload.tab_id = parts.id;
  payload.fields = from_snapshot
                       ? log_store::aggregate_entries(parts.store.snapshot(), hidden, kMessageField)
                       : parts.store.aggregate(hidden, kMessageField, {}, nullptr, /*routine=*/true);
  {
    std::lock_guard lk(parts.aggregated_mu);
    parts.aggregated = payload.fields;
  }
  if (parts.emitter) {
    auto sent = parts.emitter->emit("fields-aggregated", records::to_compact(payload));
    if (!sent) logs::listener().error("Failed to emit fields-aggregated event: {}", sent.error());
  }
  std::lock_guard lk(parts.last_aggregation_mu);
  parts.last_aggregation = parts.time.now();
}

void set_arrival(TabParts& parts, log_store::LogStore::Arrival& arrival,
                 const std::optional<std::string>& source) {
  arrival.received_at = utc_text(parts.time.wall_now());
  arrival.source.reset();
  if (!source) return;
  std::size_t n;
  {
    std::lock_guard lk(parts.sources_mu);
    n = parts.sources.size();
  }
  if (n >= 2) arrival.source = *source;
}

void add_arrival_keys(TabParts& parts, log_store::Json& data,
                      const std::optional<std::string>& source) {
  log_store::LogStore::Arrival arrival;
  set_arrival(parts, arrival, source);
  data["_received_at"] = std::move(arrival.received_at);
  if (arrival.source) data["_source"] = std::move(*arrival.source);
}

bool import_detection_due(TabParts& parts) {
  if (!parts.block_detector || parts.closed) return false;
  if (parts.detected_epoch.load() == parts.pipeline_epoch.load()) return false;
  {
    std::shared_lock lk(parts.pipeline_mu);
    if (parts.pipeline && !parts.pipeline->steps.empty()) return false;
  }
  std::shared_lock state_lk(parts.auto_detect_mu);
  std::shared_lock config_lk(parts.auto_config_mu);
  const auto& state = parts.auto_detect;
  // As the sampler: nothing while switched off, while a run is under way,
  // or once a detection completed for the tab.
  return state.enabled() && parts.auto_config.enabled && !state.in_progress() &&
         state.status().kind != AutoDetectStatus::Kind::Completed;
}

DetectionSamples::DetectionSamples(TabParts& parts) {
  {
    std::shared_lock state_lk(parts.auto_detect_mu);
    std::shared_lock config_lk(parts.auto_config_mu);
    samples_ = parts.auto_detect.samples();
    most_ = static_cast<std::size_t>(parts.auto_config.max_samples);
  }
  seen_.insert(samples_.begin(), samples_.end());
}

void DetectionSamples::offer(std::string_view line) {
  if (!full() && !line.empty() && seen_.emplace(line).second) samples_.emplace_back(line);
}

boost::asio::awaitable<bool> detect_import_format(std::shared_ptr<TabParts> parts,
                                                  std::vector<std::string> samples) {
  parts->detected_epoch = parts->pipeline_epoch.load();
  if (samples.empty() || parts->closed) co_return false;
  bool applied = false;
  try {
    applied = co_await parts->block_detector(parts->id, std::move(samples));
    logs::listener().info("Tab {}: format detection on a block import {}", parts->id,
                          applied ? "applied a pipeline" : "found none");
  } catch (const std::exception& e) {
    logs::listener().error("Tab {}: format detection on a block import failed: {}", parts->id,
                           e.what());
  }
  co_return applied;
}

}  // namespace detail

// --- creation and plain accessors ---------------------------------------------

TabContext TabContext::create(std::string id, std::optional<std::string> name, TabEnvironment env,
                              std::size_t max_logs, std::shared_ptr<AggregationInterval> interval) {
  auto executor = env.executor;
  auto [tx, rx] = sources::tab_queue();
  TabContext ctx;
  ctx.parts_ = std::make_shared<detail::TabParts>(std::move(id), std::move(env), max_logs);
  ctx.own_ = std::make_shared<Own>(std::move(tx));
  ctx.own_->name = name ? std::move(*name) : std::string(kUntitledTab);
  // Entries the bound of all stores took while another tab grew: the
  // tab's counters and its page are shown what is left.
  ctx.parts_->store.on_budget_eviction([weak = std::weak_ptr<detail::TabParts>(ctx.parts_)] {
    auto parts = weak.lock();
    if (!parts) return;
    {
      std::lock_guard lk(parts->stats_mu);
      parts->stats.log_count = parts->store.len();
      parts->stats.memory_usage = parts->store.estimated_bytes();
    }
    detail::request_push(parts);
  });
  if (!interval) interval = std::make_shared<AggregationInterval>();
  auto task = runtime::spawn(executor,
                             tab_log_listener_task(ctx.parts_, std::move(rx), std::move(interval)));
  {
    std::lock_guard lk(ctx.own_->task_mu);
    ctx.own_->listener_task = std::move(task);
  }
  detail::emit_window(*ctx.parts_);
  return ctx;
}

runtime::TaskHandle<> TabContext::listener_task() const {
  std::lock_guard lk(own_->task_mu);
  return own_->listener_task;
}

std::string TabContext::name() const {
  std::lock_guard lk(own_->name_mu);
  return own_->name;
}

void TabContext::set_name(std::string name) {
  std::lock_guard lk(own_->name_mu);
  own_->name = std::move(name);
}

TabStats TabContext::stats() const {
  std::lock_guard lk(parts_->stats_mu);
  return parts_->stats;
}

std::vector<LogSourceType> TabContext::sources() const {
  std::lock_guard lk(parts_->sources_mu);
  return parts_->sources;
}

std::optional<records::LogPipeline> TabContext::pipeline() const {
  std::shared_lock lk(parts_->pipeline_mu);
  return parts_->pipeline;
}

void TabContext::set_processors(pipeline::ProcessorMap processors) {
  auto next = std::make_shared<const pipeline::ProcessorMap>(std::move(processors));
  std::unique_lock lk(parts_->processors_mu);
  parts_->processors.swap(next);
}

HiddenFields TabContext::hidden_fields() const {
  std::lock_guard lk(parts_->hidden_mu);
  return parts_->hidden;
}

void TabContext::set_hidden_fields(HiddenFields fields) {
  std::lock_guard lk(parts_->hidden_mu);
  parts_->hidden = std::move(fields);
}

AggregatedFields TabContext::aggregated_fields() const {
  std::lock_guard lk(parts_->aggregated_mu);
  return parts_->aggregated;
}

void TabContext::set_aggregated_fields(AggregatedFields fields) {
  {
    std::lock_guard lk(parts_->aggregated_mu);
    parts_->aggregated = std::move(fields);
  }
  std::lock_guard lk(parts_->last_aggregation_mu);
  parts_->last_aggregation = parts_->time.now();
}

std::optional<TabQuery> TabContext::query() const {
  std::lock_guard lk(parts_->query_mu);
  return parts_->query;
}

bool TabContext::has_multiline_accumulator() const {
  std::shared_lock lk(parts_->multiline_mu);
  return parts_->multiline.has_value();
}

// --- markers --------------------------------------------------------------------

TabMarker TabContext::add_marker(std::string label,
                                 std::optional<std::string> inserted_after_log_id,
                                 std::optional<std::string> color) {
  TabMarker result;
  {
    std::lock_guard counter(own_->marker_counter_mu);
    const std::uint64_t n = ++own_->marker_counter;
    const std::string marker_id = "marker-" + parts_->id + "-" + std::to_string(n);
    TabMarker marker{marker_id, std::move(label), utc_text(parts_->time.wall_now()),
                     std::move(color), std::move(inserted_after_log_id)};
    result = marker;
    std::lock_guard lk(parts_->markers_mu);
    auto& markers = parts_->markers;
    auto it = std::find_if(markers.begin(), markers.end(),
                           [&](const TabMarker& m) { return m.id == marker_id; });
    if (it != markers.end()) {
      *it = std::move(marker);
    } else {
      markers.push_back(std::move(marker));
    }
  }
  detail::emit_window(*parts_);
  return result;
}

Status TabContext::update_marker(const std::string& marker_id, std::optional<std::string> label,
                                 std::optional<std::string> color) {
  {
    std::lock_guard lk(parts_->markers_mu);
    auto& markers = parts_->markers;
    auto it = std::find_if(markers.begin(), markers.end(),
                           [&](const TabMarker& m) { return m.id == marker_id; });
    if (it == markers.end()) return Error{"Marker " + marker_id + " not found"};
    if (label) it->label = std::move(*label);
    if (color) it->color = std::move(*color);
  }
  detail::emit_window(*parts_);
  return ok_status();
}

Status TabContext::remove_marker(const std::string& marker_id) {
  {
    std::lock_guard lk(parts_->markers_mu);
    auto& markers = parts_->markers;
    auto it = std::find_if(markers.begin(), markers.end(),
                           [&](const TabMarker& m) { return m.id == marker_id; });
    if (it == markers.end()) return Error{"Marker " + marker_id + " not found"};
    markers.erase(it);
  }
  detail::emit_window(*parts_);
  return ok_status();
}

Status TabContext::check_marker_room() const {
  std::lock_guard lk(parts_->markers_mu);
  if (parts_->markers.size() < kMaxMarkers) return ok_status();
  return Error{"Too many markers (at most " + std::to_string(kMaxMarkers) + " in a tab)"};
}

Status check_marker_texts(const std::optional<std::string>& label,
                          const std::optional<std::string>& color,
                          const std::optional<std::string>& inserted_after_log_id) {
  if (label && label->size() > kMaxMarkerLabelBytes)
    return Error{"Marker label too long (at most " + std::to_string(kMaxMarkerLabelBytes) +
                 " bytes)"};
  if (color && color->size() > kMaxMarkerColorBytes) return Error{"Invalid marker color"};
  if (inserted_after_log_id) return LogStore::check_log_id(*inserted_after_log_id);
  return ok_status();
}

std::vector<TabMarker> TabContext::list_markers() const {
  std::lock_guard lk(parts_->markers_mu);
  return parts_->markers;
}

// --- clearing, re-parsing, query, pipeline ----------------------------------------

std::vector<std::string> TabContext::clear_logs(bool keep_pinned) {
  auto removed = parts_->store.clear(keep_pinned);
  refresh_stats();
  detail::emit_window(*parts_);
  // The field panel follows the cleared store at once, not at the next line.
  detail::aggregate_and_emit(*parts_);
  return removed;
}

void TabContext::join_stored_lines(const records::MultilineRule& rule) {
  auto matcher = log_parser::StartMatcher::compile(rule);
  if (!matcher.ok()) return;  // refused when the pipeline was set
  const log_parser::StartMatcher& start = *matcher;
  const auto joined = parts_->store.join_entries(
      [&start](std::string_view line) { return start.is_start(line); },
      MultilineAccumulator::kMaxGroupLines, MultilineAccumulator::kMaxGroupBytes);
  if (joined.moved.empty()) return;
  refresh_stats();  // the tab now holds fewer entries
  // A marker placed after a line that joined the entry before it now stands
  // after that entry, which holds the line.
  std::unordered_map<std::string, std::string> moved(joined.moved.begin(), joined.moved.end());
  std::lock_guard lk(parts_->markers_mu);
  for (TabMarker& marker : parts_->markers) {
    if (!marker.inserted_after_log_id) continue;
    if (auto it = moved.find(*marker.inserted_after_log_id); it != moved.end())
      marker.inserted_after_log_id = it->second;
  }
  logs::context().info("Tab {}: {} stored lines joined into {} entries by the multiline rule",
                       parts_->id, joined.moved.size(), joined.groups);
}

Result<std::size_t> TabContext::reparse_logs() {
  std::optional<records::LogPipeline> pipeline;
  {
    std::shared_lock lk(parts_->pipeline_mu);
    pipeline = parts_->pipeline;
  }
  std::shared_ptr<const pipeline::ProcessorMap> processors;
  {
    std::shared_lock lk(parts_->processors_mu);
    processors = parts_->processors;
  }
  auto& parts = *parts_;
  if (pipeline && pipeline->multiline_rule) join_stored_lines(*pipeline->multiline_rule);
  auto ending = [&parts] { return parts.stop && parts.stop->load(std::memory_order_relaxed); };
  // The slices are parsed on the tab's parse executor, this thread among
  // the ones that parse them.
  log_store::LogStore::PartRunner run_parts;
  if (parts.parse_executor)
    run_parts = [&parts](std::size_t n, const std::function<void(std::size_t)>& body) {
      static const std::size_t helpers = log_store::LogStore::reparse_threads() - 1;
      runtime::run_parts(parts.parse_executor, n, helpers, body);
    };
  const std::optional<std::size_t> count = parts.store.reparse(
      pipeline ? &*pipeline : nullptr, processors.get(),
      [&parts, &ending] { return ending() || parts.closed.load(std::memory_order_relaxed); },
      run_parts);
  if (!count) {
    if (ending()) return Error{"The re-parse was stopped: the program is ending"};
    return Error{"The re-parse was stopped: the tab was closed"};
  }
  detail::emit_window(*parts_);
  // The cached fields describe the old parse: aggregate the new one now,
  // from a copy of the entry list (counting a large store from its columns
  // would hold its appends and queries for as long as the count takes).
  detail::aggregate_and_emit(*parts_, /*from_snapshot=*/true);
  return *count;
}

namespace {

// Trims white space and turns curly quotes into plain ones.
std::string normalise_query(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // U+2018, U+2019, U+201C, U+201D are E2 80 98 / 99 / 9C / 9D.
    if (i + 2 < trimmed.size() && static_cast<unsigned char>(trimmed[i]) == 0xE2 &&
        static_cast<unsigned char>(trimmed[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(trimmed[i + 2]);
      if (third == 0x9C || third == 0x9D) {
        out += '"';
        i += 2;
        continue;
      }
      if (third == 0x98 || third == 0x99) {
        out += '\'';
        i += 2;
        continue;
      }
    }
    out += trimmed[i];
  }
  return out;
}

}  // namespace

void TabContext::set_query(std::optional<std::string> text,
                           std::optional<query::FieldFilterMap> filters) {
  std::string normalised = normalise_query(text ? *text : std::string());
  query::FieldFilterMap map = filters ? std::move(*filters) : query::FieldFilterMap{};
  bool push;
  {
    std::lock_guard lk(parts_->query_mu);
    if (!normalised.empty() || !map.empty()) {
      parts_->query = TabQuery{std::move(normalised), std::move(map)};
      push = true;
    } else {
      push = parts_->query.has_value();
      parts_->query.reset();
    }
    // Another query cuts the window by other rules: the next push is whole.
    if (push) ++parts_->query_epoch;
  }
  if (push) detail::emit_window(*parts_);
}

namespace {
constexpr const char* pattern_type_name(records::MultilinePatternType t) {
  return t == records::MultilinePatternType::Regex ? "Regex" : "Grok";
}
}  // namespace

void TabContext::set_pipeline(std::optional<records::LogPipeline> pipeline) {
  auto& log = logs::context();
  const bool has_rule = pipeline && pipeline->multiline_rule.has_value();
  log.info("set_pipeline called: has_pipeline={}, has_multiline_rule={}", pipeline.has_value(),
           has_rule);
  if (pipeline) emit_status_changed();
  {
    std::unique_lock lk(parts_->multiline_mu);
    if (parts_->multiline) {
      for (auto& group : parts_->multiline->flush_all()) {
        log_store::Json data = {{"Plain", std::string(group.entry.line_text())}};
        detail::add_arrival_keys(*parts_, data, group.source);
        parts_->store.add(std::move(data));
      }
    }
    parts_->multiline.reset();
    if (!pipeline) {
      log.info("No pipeline, disabling accumulator");
    } else if (!has_rule) {
      log.info("No multiline rule in pipeline, disabling accumulator");
    } else {
      const auto& rule = *pipeline->multiline_rule;
      log.info("Creating accumulator with pattern: '{}' (type: {})", rule.start_pattern,
               pattern_type_name(rule.pattern_type));
      auto acc = MultilineAccumulator::create(rule, parts_->time.steady);
      if (acc) {
        log.info("Multiline accumulator created successfully");
        parts_->multiline.emplace(std::move(*acc));
      } else {
        log.error("Invalid multiline pattern: {}", acc.error());
      }
    }
  }
  std::unique_lock lk(parts_->pipeline_mu);
  parts_->pipeline = std::move(pipeline);
  ++parts_->pipeline_epoch;
}

log_store::LogWindow TabContext::filtered_window(std::string_view query,
                                                 std::string_view message_field,
                                                 const query::FieldFilterMap* filters,
                                                 const std::optional<std::string>& anchor,
                                                 log_store::WindowDirection direction,
                                                 std::size_t limit) const {
  return parts_->store.filtered_window(query, message_field, filters, anchor, direction, limit);
}

std::vector<TabContext::EntryAt> TabContext::entries_by_id(
    const std::vector<std::string>& ids) const {
  std::vector<EntryAt> out;
  out.reserve(ids.size());
  std::lock_guard order(parts_->emit_mu);
  const log_store::LogStore::Reader store(parts_->store);
  for (const auto& id : ids) {
    const auto pos = store.find(id);
    out.push_back({id, std::nullopt, pos ? store.shared(*pos) : nullptr});
  }
  const auto& h = parts_->held;
  if (!h.valid) return out;
  const auto& held = h.entries;
  const std::size_t start = held.size() - std::min(h.window, held.size());
  for (auto& e : out) {
    auto seq = id_sequence(e.id);
    if (!seq) continue;
    const std::size_t it = held.lower(*seq, start);
    if (it == held.size() || held[it] != *seq) continue;
    // The held entry is the stored one with that number, unless it left the
    // store since the push (the number then stands for it).
    const std::size_t at = store.lower(*seq);
    if (at < store.size() && store.seq(at) == *seq && store.at(at).id != e.id) continue;
    e.position = it - start;
  }
  return out;
}

void TabContext::set_viewport_guard(const std::vector<std::string>& ids, bool paused) {
  parts_->store.set_guard_ids(std::unordered_set<std::string>(ids.begin(), ids.end()));
  const bool was = parts_->store.paused();
  parts_->store.set_paused(paused);
  // Leaving the pause evicts down to the limit and shrinks the window to
  // it: the counts and the page's window are made true at once.
  if (was && !paused) {
    refresh_stats();
    detail::request_push(parts_);
  }
}

Status TabContext::configure_log_writer(bool enabled, std::optional<std::string> path) {
  std::lock_guard lk(parts_->writer_mu);
  auto configured = parts_->writer->configure(enabled, path ? *path : std::string());
  detail::report_pipe_state(*parts_);
  return configured;
}

// --- sources and statistics -----------------------------------------------------------

void TabContext::add_source(const LogSourceType& source) {
  {
    std::lock_guard lk(parts_->sources_mu);
    auto& list = parts_->sources;
    if (std::find(list.begin(), list.end(), source) == list.end()) list.push_back(source);
  }
  refresh_stats();
}

void TabContext::remove_source(const LogSourceType& source) {
  {
    std::lock_guard lk(parts_->sources_mu);
    std::erase(parts_->sources, source);
  }
  refresh_stats();
}

void TabContext::refresh_stats() {
  std::lock_guard stats(parts_->stats_mu);
  parts_->stats.log_count = parts_->store.len();
  parts_->stats.memory_usage = parts_->store.estimated_bytes();
  std::lock_guard lk(parts_->sources_mu);
  parts_->stats.source_count = parts_->sources.size();
}

TabMemoryStats TabContext::memory_stats() const {
  TabMemoryStats m;
  m.tab_id = parts_->id;
  m.tab_name = name();
  m.log_count = parts_->store.len();
  m.log_store_bytes = parts_->store.estimated_bytes();
  {
    std::lock_guard lk(parts_->aggregated_mu);
    for (const auto& [field, counts] : parts_->aggregated)
      m.aggregation_cache_bytes += field.size() + 48 * counts.size() + 64;
  }
  m.total_bytes = m.log_store_bytes + m.aggregation_cache_bytes;
  m.bound_bytes = parts_->store.byte_bound();
  m.dropped_entries = parts_->store.memory_dropped();
  return m;
}

void TabContext::aggregate_now() {
  detail::aggregate_and_emit(*parts_);
}

void TabContext::mark_closed() {
  parts_->closed = true;
  // Wake the task if it waits for a line or a timer.
  listener_task().abort();
}

void TabContext::emit_window() {
  detail::emit_window(*parts_);
}

std::optional<TabContext::ImportKeep> TabContext::import_keep() const {
  if (detail::import_detection_due(*parts_)) return std::nullopt;
  ImportKeep keep;
  {
    std::shared_lock lk(parts_->pipeline_mu);
    const auto& pipeline = parts_->pipeline;
    if (pipeline && pipeline->multiline_rule) keep.rule = pipeline->multiline_rule;
    if (!pipeline || pipeline->steps.empty()) {
      // A run under way may still give the tab a pipeline and its rule.
      std::shared_lock state_lk(parts_->auto_detect_mu);
      if (parts_->auto_detect.in_progress()) return std::nullopt;
    }
  }
  {
    std::lock_guard lk(parts_->writer_mu);
    if (parts_->writer->enabled()) return std::nullopt;
  }
  if (parts_->store.paused()) return std::nullopt;
  keep.entries = parts_->store.max_logs();
  return keep;
}

std::size_t TabContext::import_detection_lines() const {
  if (!detail::import_detection_due(*parts_)) return 0;
  std::shared_lock lk(parts_->auto_config_mu);
  return static_cast<std::size_t>(parts_->auto_config.max_samples);
}

boost::asio::awaitable<bool> TabContext::detect_import_format(const std::vector<std::string>& lines) {
  detail::DetectionSamples samples(*parts_);
  for (const auto& line : lines) {
    if (samples.full()) break;
    samples.offer(line);
  }
  co_return co_await detail::detect_import_format(parts_, samples.take());
}

// --- auto-detect ----------------------------------------------------------------------

std::vector<std::string> TabContext::unparsed_samples(std::size_t limit) const {
  std::vector<std::string> samples;
  {
    std::shared_lock lk(parts_->auto_detect_mu);
    const auto& held = parts_->auto_detect.samples();
    samples.assign(held.begin(), held.begin() + std::min(limit, held.size()));
    logs::context().debug("get_unparsed_samples: auto_detect has {} samples", samples.size());
  }
  if (!samples.empty()) return samples;
  samples = parts_->store.unparsed_logs(limit);
  logs::context().debug("get_unparsed_samples: log_store returned {} unparsed logs",
                        samples.size());
  return samples;
}

AutoDetectStatus TabContext::auto_detect_status() const {
  std::shared_lock lk(parts_->auto_detect_mu);
  return parts_->auto_detect.status();
}

void TabContext::set_auto_detect_enabled(bool enabled) {
  std::unique_lock lk(parts_->auto_detect_mu);
  parts_->auto_detect.set_enabled(enabled);
}

void TabContext::clear_auto_detect_history() {
  std::unique_lock lk(parts_->auto_detect_mu);
  parts_->auto_detect.clear_history();
}

void TabContext::reset_auto_detect_samples() {
  std::unique_lock lk(parts_->auto_detect_mu);
  (void)parts_->auto_detect.reset();
}

std::optional<std::size_t> TabContext::auto_detect_ready() const {
  std::shared_lock state_lk(parts_->auto_detect_mu);
  std::shared_lock config_lk(parts_->auto_config_mu);
  const auto& state = parts_->auto_detect;
  if (!state.should_trigger(parts_->auto_config)) return std::nullopt;
  return state.samples().size();
}

void TabContext::begin_auto_detect() {
  std::unique_lock lk(parts_->auto_detect_mu);
  parts_->auto_detect.begin();
}

void TabContext::auto_detect_failed(std::string error, bool can_retry,
                                    const std::vector<std::string>& answered) {
  std::unique_lock lk(parts_->auto_detect_mu);
  if (!answered.empty()) {
    std::shared_lock config_lk(parts_->auto_config_mu);
    parts_->auto_detect.take_samples(answered, parts_->auto_config.max_samples);
  }
  parts_->auto_detect.mark_failed(std::move(error), can_retry);
}

void TabContext::auto_detect_completed(const records::Uuid& id, std::string processor_name) {
  std::unique_lock lk(parts_->auto_detect_mu);
  parts_->auto_detect.mark_completed(id, std::move(processor_name));
}

void TabContext::emit_status_changed() {
  bool was_active;
  {
    std::unique_lock lk(parts_->auto_detect_mu);
    was_active = parts_->auto_detect.reset();
  }
  if (!was_active || !parts_->emitter) return;
  AutoDetectStatusEvent event{parts_->id, AutoDetectStatus::idle()};
  (void)parts_->emitter->emit("auto-detect-status-changed", records::to_compact(event));
}

}  // namespace brindlex::tabs
