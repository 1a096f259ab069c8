#pragma once
// Everything one open tab owns in the back end: its bounded log store, the
// sending end of its channel, its name and counters, the sources it listens
// to, its pipeline with the multiline accumulator and the processors, its
// query, markers, log-piping writer, field-aggregation cache, hidden fields
// and auto-detect state, and the handle of its listener task.
//
// A TabContext is a cheap handle: copies share every part, and so does the
// tab's listener task (which holds all parts but the name, the marker counter,
// the task handle and the channel's sending end). The listener ends once every
// sending end is gone: every copy of the context released and every source
// that holds a copy of `sender()` unsubscribed.
//
// Thread rules: every member may be called from any thread. Each part has its
// own lock; an operation takes them one at a time (nestings: stats then the
// store then sources; the marker counter then markers; the accumulator then
// the store; the query then the store) and releases every lock before it
// emits an event. reparse_logs() parses every stored entry (the store is
// locked only a slice at a time): call it from the blocking pool.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "log_parser/pipeline.h"
#include "log_store/aggregate.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "log_writer/log_writer.h"
#include "query/query.h"
#include "records/library.h"
#include "records/result.h"
#include "records/uuid.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "tabs/auto_detect.h"
#include "tabs/emitter.h"
#include "tabs/log_source_type.h"
#include "tabs/multiline_accumulator.h"
#include "tabs/time_source.h"

namespace brindlex::tabs {

using log_store::AggregatedFields;
using log_store::HiddenFields;
using log_store::LogStore;
using lines::TabLogMessage;
using log_store::TabMarker;
using log_store::TabMemoryStats;
using log_store::TabStats;
using TabSender = runtime::UnboundedSender<TabLogMessage>;
using TabReceiver = runtime::Receiver<TabLogMessage>;

inline constexpr const char* kUntitledTab = "Untitled Tab";
// The message field of window pushes and the listener's aggregation.
inline constexpr const char* kMessageField = "message";

// Markers asked for from outside (commands, agents) are bounded like pins,
// since every window push carries them: short labels and colours, and a
// limited number per tab ("Too many markers").
inline constexpr std::size_t kMaxMarkerLabelBytes = 4096;
inline constexpr std::size_t kMaxMarkerColorBytes = 256;
inline constexpr std::size_t kMaxMarkers = 1'000;
// "Marker label too long (at most 4096 bytes)", "Invalid marker color", or
// "Invalid log id" for the entry the marker stands after.
Status check_marker_texts(const std::optional<std::string>& label,
                          const std::optional<std::string>& color,
                          const std::optional<std::string>& inserted_after_log_id);

// The duration between field aggregations, one value shared by every tab and
// the app-level store (5 s until the front end changes it).
class AggregationInterval {
 public:
  explicit AggregationInterval(runtime::Clock::duration d = std::chrono::seconds(5)) : d_(d) {}
  runtime::Clock::duration get() const {
    std::lock_guard lk(mu_);
    return d_;
  }
  void set(runtime::Clock::duration d) {
    std::lock_guard lk(mu_);
    d_ = d;
  }

 private:
  mutable std::mutex mu_;
  runtime::Clock::duration d_;
};

// The tab's query: a normalised text and the field filters; at least one of
// them is non-empty.
struct TabQuery {
  std::string text;
  query::FieldFilterMap filters;
  friend bool operator==(const TabQuery&, const TabQuery&) = default;
};

// Asked by a tab without a pipeline with the first lines of a block import
// (a file's existing content, an imported file), before any of them is
// parsed: it may give the tab a pipeline (re-parsing what the tab already
// holds), and then the block is parsed once, with it. True when it did.
using BlockDetector =
    std::function<boost::asio::awaitable<bool>(std::string tab_id, std::vector<std::string> samples)>;

// What a tab needs from its surroundings.
struct TabEnvironment {
  boost::asio::any_io_executor executor;  // where the listener task runs
  std::shared_ptr<EventEmitter> emitter;  // events to every web view
  TimeSource time = TimeSource::real();
  LogStore::Clock id_clock = nullptr;  // the store's id clock (real time when null)
  // The store counts its ids itself instead of with the program's one
  // counter (for tests that compare tabs entry by entry).
  bool own_id_counter = false;
  std::optional<log_writer::LogWriter::Options> writer_options;
  // Where the listener task builds its throttled window pushes. Empty: the
  // task builds them itself, in line. Set (the application uses its blocking
  // pool), a push is built off the task, and pushes that fall due while one
  // is being built are merged into one more push of the then current window,
  // so a burst of lines is stored at the speed of the store, not of the pushes.
  boost::asio::any_io_executor push_executor;
  // Where the listener task parses received lines and writes their stored
  // texts, in batches, several at a time. Empty: the task does it itself, one
  // line at a time. Set (the application uses its blocking pool), the task
  // still stores the results in the order the lines arrived, and the ids,
  // evictions, multiline groups and auto-detect samples are as in line.
  boost::asio::any_io_executor parse_executor;
  // The memory bound of all stores that the tab's store belongs to (none:
  // only its own bounds).
  std::shared_ptr<log_store::StoreBudget> budget = log_store::StoreBudget::process();
  // Raised when the program is ending: a tab's long work (a re-parse) ends
  // at once. Null: never raised.
  std::shared_ptr<const std::atomic<bool>> stop;
  // Format detection for block imports; empty: a block is stored as it is
  // and its lines sampled for a detection asked for later.
  BlockDetector block_detector;
};

namespace detail {

// The parts of a tab that its listener task shares with the context.
struct TabParts {
  TabParts(std::string id, TabEnvironment env, std::size_t max_logs);

  const std::string id;
  const std::shared_ptr<EventEmitter> emitter;
  const TimeSource time;
  LogStore store;  // locks itself

  std::mutex stats_mu;
  TabStats stats;
  std::mutex sources_mu;
  std::vector<LogSourceType> sources;
  std::mutex aggregated_mu;
  AggregatedFields aggregated;
  std::mutex last_aggregation_mu;
  runtime::Clock::time_point last_aggregation;
  std::mutex markers_mu;
  std::vector<TabMarker> markers;  // in creation order
  std::mutex query_mu;
  std::optional<TabQuery> query;
  std::uint64_t query_epoch = 0;  // counts query changes (guarded by query_mu)
  std::mutex writer_mu;
  std::unique_ptr<log_writer::LogWriter> writer;
  // The piping failure last told to the page (guarded by writer_mu).
  std::optional<std::string> pipe_failure_sent;
  std::shared_mutex pipeline_mu;
  std::optional<records::LogPipeline> pipeline;
  // Counts pipeline changes (a block import detects at most once per value).
  std::atomic<std::uint64_t> pipeline_epoch{0};
  // The pipeline epoch at which an import's lines were last offered for
  // detection (kNoEpoch: never), by the listener (a block's first lines) or
  // by the import itself (the newest lines the tab keeps).
  static constexpr std::uint64_t kNoEpoch = ~std::uint64_t{0};
  std::atomic<std::uint64_t> detected_epoch{kNoEpoch};
  std::shared_mutex processors_mu;
  std::shared_ptr<const pipeline::ProcessorMap> processors;  // never null
  std::mutex hidden_mu;
  HiddenFields hidden;
  std::shared_mutex multiline_mu;
  std::optional<MultilineAccumulator> multiline;
  std::shared_mutex auto_detect_mu;
  AutoDetectState auto_detect;
  std::shared_mutex auto_config_mu;
  AutoDetectConfig auto_config;

  // Set when the tab is closed: the listener drops what is still queued.
  std::atomic<bool> closed{false};

  // Window pushes of one tab are built and sent one at a time, so they reach
  // the front end in the order their windows were cut.
  std::mutex emit_mu;
  // The entries the tab's pushes are cut from (guarded by emit_mu): every
  // stored entry, or with a query its matches, in store order, as their
  // insertion numbers. Each push reads only what the store changed since the
  // one before (which numbers are still stored, and the entries stored
  // since), filters only those, and its window is the last entries of this
  // list, read from the store (under its read lock, held while the push is
  // sent) when a stream needs them.
  struct Held {
    bool valid = false;
    std::optional<TabQuery> query;  // none: every entry
    std::uint64_t generation = 0;
    std::uint64_t last_seq = 0;  // the newest stored number examined
    HeldEntries entries;
    // The last push cut from them: its id (0: none), the query epoch it was
    // cut under and the size of its window (the last entries then).
    std::uint64_t push_id = 0;
    std::uint64_t query_epoch = 0;
    std::size_t window = 0;
  };
  Held held;
  // The store's pause overflows already told to the front end (emit_mu).
  std::uint64_t pause_overflows_sent = 0;
  // Whether `held` holds entries, read without emit_mu.
  std::atomic<bool> holding{false};
  const boost::asio::any_io_executor push_executor;
  const boost::asio::any_io_executor parse_executor;
  const std::shared_ptr<const std::atomic<bool>> stop;
  const BlockDetector block_detector;
  std::mutex push_mu;
  bool push_running = false;  // guarded by push_mu
  bool push_again = false;    // guarded by push_mu
  std::atomic<bool> aggregation_running{false};
};

// Builds the tab's window and sends "tab-window-updated"; a failure is logged.
void emit_window(TabParts& parts);
// Lets the entries held for the tab's pushes go when no push is being built
// (for while nobody listens: the store may evict them meanwhile).
void release_held(TabParts& parts);
// The listener task's throttled push: in line, or handed to the push
// executor and merged with pushes requested while it runs.
void request_push(const std::shared_ptr<TabParts>& parts);
// Under writer_mu: when the writer's piping failure changed since the page
// was last told, sends "tab-pipe-failed" {"tabId", "error"} (the failure's
// text, or null once writes get through again or piping is set anew).
void report_pipe_state(TabParts& parts);
// Aggregates every stored entry with the hidden fields, caches the result,
// notes the time and sends "fields-aggregated"; a failure to send is logged.
// `from_snapshot`: counted from a copy of the entry list with no lock of
// the store held (slower than the field columns, but the tab goes on
// storing and answering meanwhile).
void aggregate_and_emit(TabParts& parts, bool from_snapshot = false);
// The listener task's periodic aggregation: in line, or on the push
// executor (at most one at a time).
void request_aggregation(const std::shared_ptr<TabParts>& parts);
// The "_received_at" and (with two or more sources) "_source" keys.
void add_arrival_keys(TabParts& parts, log_store::Json& data,
                      const std::optional<std::string>& source);
// The same values set in `arrival`.
void set_arrival(TabParts& parts, log_store::LogStore::Arrival& arrival,
                 const std::optional<std::string>& source);

// Whether lines imported now would be offered for format detection: the tab
// has a block detector, no pipeline steps, detection switched on, neither a
// run under way nor one completed, and no import offered for its pipeline.
bool import_detection_due(TabParts& parts);
// The samples a detection run would take: those the tab holds, then the
// distinct lines offered, up to the collector's size.
class DetectionSamples {
 public:
  explicit DetectionSamples(TabParts& parts);
  bool full() const { return samples_.size() >= most_; }
  void offer(std::string_view line);
  std::vector<std::string> take() { return std::move(samples_); }

 private:
  std::vector<std::string> samples_;
  std::size_t most_;
  std::unordered_set<std::string> seen_;
};
// Notes the pipeline epoch as offered, then asks the block detector with the
// samples; true when it applied a pipeline. A failure is logged.
boost::asio::awaitable<bool> detect_import_format(std::shared_ptr<TabParts> parts,
                                                  std::vector<std::string> samples);

}  // namespace detail

class TabContext {
 public:
  // Builds the tab, starts its listener task on `env.executor` and pushes the
  // first (empty) window. `name` none: "Untitled Tab"; stored unchanged.
  static TabContext create(std::string id, std::optional<std::string> name, TabEnvironment env,
                           std::size_t max_logs, std::shared_ptr<AggregationInterval> interval);

  // A handle on no tab (valid() is false); only for "not found" paths.
  static TabContext null() { return TabContext(); }
  bool valid() const { return parts_ != nullptr; }
  // True when both handles are on the same tab (not just the same id).
  bool same_tab(const TabContext& other) const { return parts_ == other.parts_; }

  const std::string& id() const { return parts_->id; }
  // A copy of the channel's sending end (for sources and direct pushes).
  TabSender sender() const { return own_->sender; }
  // The store; copies share it.
  LogStore log_store() const { return parts_->store; }
  runtime::TaskHandle<> listener_task() const;

  // Plain accessors.
  std::string name() const;
  void set_name(std::string name);
  TabStats stats() const;
  std::vector<LogSourceType> sources() const;
  std::optional<records::LogPipeline> pipeline() const;
  void set_processors(pipeline::ProcessorMap processors);
  HiddenFields hidden_fields() const;
  void set_hidden_fields(HiddenFields fields);
  AggregatedFields aggregated_fields() const;
  void set_aggregated_fields(AggregatedFields fields);
  std::optional<TabQuery> query() const;
  bool has_multiline_accumulator() const;

  // Markers. Errors: "Marker {id} not found".
  TabMarker add_marker(std::string label, std::optional<std::string> inserted_after_log_id,
                       std::optional<std::string> color);
  Status update_marker(const std::string& marker_id, std::optional<std::string> label,
                       std::optional<std::string> color);
  Status remove_marker(const std::string& marker_id);
  std::vector<TabMarker> list_markers() const;
  // "Too many markers (at most 10000 in a tab)" once the tab holds kMaxMarkers.
  Status check_marker_room() const;

  // Clears the store (all or the unpinned entries), re-aggregates, pushes a
  // window; returns the removed ids, oldest first.
  std::vector<std::string> clear_logs(bool keep_pinned);
  // Re-parses every entry with the current pipeline and processors, pushes
  // a window and re-aggregates; returns the number re-parsed. Appends,
  // queries and pushes of the tab go on meanwhile (LogStore::reparse).
  // Errors: "The re-parse was stopped: the program is ending" and "The
  // re-parse was stopped: the tab was closed" (the entries not reached keep
  // their old form).
  Result<std::size_t> reparse_logs();
  // Joins the stored lines by `rule` as the tab would have joined them on
  // the way in (LogStore::join_entries); a marker after a joined line moves
  // to the entry that took it in. reparse_logs does this first for a
  // pipeline with a rule.
  void join_stored_lines(const records::MultilineRule& rule);
  // Stores the normalised query (or clears it) and pushes a window when
  // something changed.
  void set_query(std::optional<std::string> text, std::optional<query::FieldFilterMap> filters);
  // Stores the pending multiline groups, rebuilds the accumulator from the
  // pipeline's rule (a rule that does not compile is logged; the tab then
  // runs without joining lines) and stores the pipeline.
  void set_pipeline(std::optional<records::LogPipeline> pipeline);
  void set_viewport_guard(const std::vector<std::string>& ids, bool paused);
  Status configure_log_writer(bool enabled, std::optional<std::string> path);

  // What an import can leave out: the tab keeps only the newest `entries`
  // entries it is sent, each a line, or with `rule` a group of lines that
  // begins with a start line. None when it may keep more or otherwise: it
  // has no pipeline but an import would still be offered for detection (a
  // pipeline found could join lines), a detection run is under way, it
  // copies every line it receives into a file, or its store is paused.
  struct ImportKeep {
    std::size_t entries = 0;
    std::optional<records::MultilineRule> rule;
  };
  std::optional<ImportKeep> import_keep() const;
  // How many lines an import now would offer for format detection (the
  // collector's size), 0 when none (see import_keep: until they are
  // offered, the tab's multiline rule is not known).
  std::size_t import_detection_lines() const;
  // Offers lines the import keeps for detection before it is read, as the
  // listener offers a block's first lines (after the samples the tab holds);
  // once offered, the import is not offered again for the same pipeline.
  // True when a pipeline was applied.
  boost::asio::awaitable<bool> detect_import_format(const std::vector<std::string>& lines);

  void add_source(const LogSourceType& source);
  void remove_source(const LogSourceType& source);
  void refresh_stats();
  TabMemoryStats memory_stats() const;

  // Aggregates the whole store now and sends "fields-aggregated".
  void aggregate_now();
  // Pushes the tab's current window.
  void emit_window();
  // Marks the tab closed: its listener task stores no more lines and ends
  // without draining its queue, and no more throttled pushes are sent.
  void mark_closed();
  bool closed() const { return parts_->closed.load(); }
  // A page of the `limit` matches nearest the anchor (see
  // LogStore::filtered_window); the query is used as given.
  log_store::LogWindow filtered_window(std::string_view query, std::string_view message_field,
                                       const query::FieldFilterMap* filters,
                                       const std::optional<std::string>& anchor,
                                       log_store::WindowDirection direction,
                                       std::size_t limit) const;

  // Entries by id and their positions in the tab's last pushed window (none
  // when not in it, or when no push holds its entries now); a null entry
  // for an id that is not stored.
  struct EntryAt {
    std::string id;
    std::optional<std::size_t> position;
    log_store::StoredPtr entry;
  };
  std::vector<EntryAt> entries_by_id(const std::vector<std::string>& ids) const;

  // Auto-detect.
  std::vector<std::string> unparsed_samples(std::size_t limit) const;
  AutoDetectStatus auto_detect_status() const;
  void set_auto_detect_enabled(bool enabled);
  void clear_auto_detect_history();
  // Forgets the samples and goes idle (the last attempt and the switch stay).
  void reset_auto_detect_samples();
  // The sample count when the trigger rule holds now, else none.
  std::optional<std::size_t> auto_detect_ready() const;
  void begin_auto_detect();
  // `answered`: lines the failed detection looked at before the tab sampled
  // them, taken in as samples first (AutoDetectState::take_samples), so the
  // failure answers for them.
  void auto_detect_failed(std::string error, bool can_retry,
                          const std::vector<std::string>& answered = {});
  void auto_detect_completed(const records::Uuid& id, std::string processor_name);
  // Resets the sampler; when a collection or run was under way, sends
  // "auto-detect-status-changed" with the idle status.
  void emit_status_changed();

 private:
  struct Own {
    explicit Own(TabSender s) : sender(std::move(s)) {}
    TabSender sender;
    mutable std::mutex name_mu;
    std::string name;
    std::mutex marker_counter_mu;
    std::uint64_t marker_counter = 0;
    mutable std::mutex task_mu;
    runtime::TaskHandle<> listener_task;
  };

  TabContext() = default;
  std::shared_ptr<detail::TabParts> parts_;
  std::shared_ptr<Own> own_;
};

}  // namespace brindlex::tabs
