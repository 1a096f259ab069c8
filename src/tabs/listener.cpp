#include "tabs/listener.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lines/utc_time.h"
#include "records/json.h"
#include "records/json_size.h"
#include "sources/source_manager.h"
#include "tabs/json_line.h"
#include "tabs/log.h"
#include "text/unicode.h"

namespace brindlex::tabs {

std::atomic<std::size_t>& parsing_bytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

namespace {

using Clock = runtime::Clock;

// The bytes of lines a listener has taken off its channel and not yet
// stored (the entries built from them take their place while a job is
// parsed), counted in parsing_bytes(); what is left when it goes leaves the
// count too.
class Taken {
 public:
  Taken() = default;
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  ~Taken() { sub(bytes_); }
  void add(std::size_t n) {
    bytes_ += n;
    parsing_bytes().fetch_add(n, std::memory_order_relaxed);
  }
  void sub(std::size_t n) {
    n = std::min(n, bytes_);
    bytes_ -= n;
    parsing_bytes().fetch_sub(n, std::memory_order_relaxed);
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// What a tab may hold taken off its channel and not yet stored: its queue's
// share of the pace all queues share, so many tabs hold about as much
// together as a few.
std::size_t taken_share() {
  return sources::queue_pace()->each();
}
using log_store::Json;
using lines::LogEntry;

class Listener {
 public:
  Listener(std::shared_ptr<detail::TabParts> parts, TabReceiver rx,
           std::shared_ptr<AggregationInterval> interval)
      : parts_(std::move(parts)), rx_(std::move(rx)), interval_(std::move(interval)) {}

  boost::asio::awaitable<void> run();

 private:
  // One line read, its stored text written up to the id, and its text when
  // it takes part in auto-detect sampling (no pipeline steps, nothing parsed).
  struct PreparedLine {
    log_store::LogStore::Prepared prepared;
    std::optional<std::string> sample_text;
  };
  // Lines handed to the parse executor, stored in order once done.
  struct ParseJob;
  // Jobs not yet taken by a runner. A runner is a task on the parse executor
  // that parses waiting jobs, oldest first, until none is left; at most
  // kMaxRunners run at once, so a burst wakes a few threads of the executor
  // once rather than one per job.
  struct ParseQueue {
    std::mutex mu;
    std::deque<std::shared_ptr<ParseJob>> waiting;  // guarded by mu
    std::size_t runners = 0;                         // guarded by mu
  };
  struct ParseJob {
    std::vector<TabLogMessage> messages;
    std::size_t lines = 0;  // the lines of the messages
    std::size_t bytes = 0;  // what the messages take, by lines::queued_size
    // The text of each line offered to auto-detect sampling, when it is.
    std::vector<std::optional<std::string>> samples;
    // The entries built from the lines, with the ids reserved for them.
    std::uint64_t first_id = 0;
    std::vector<log_store::StoredPtr> entries;
    // The store's parse epoch, read before the lines' pipeline was.
    std::uint64_t epoch = 0;
    std::atomic<bool> done{false};
  };

  Clock::time_point now() const { return parts_->time.now(); }
  void handle_items(std::vector<TabLogMessage>& items);
  void process(std::vector<TabLogMessage>& batch);
  // Parses the lines and hands each, in order, to `sink(PreparedLine&)`;
  // the sink may take what it needs from the line, which is reused.
  template <class Sink>
  static void parse_lines(detail::TabParts& parts, const std::vector<TabLogMessage>& messages,
                          Sink&& sink);
  void store_lines(std::vector<PreparedLine>& lines, std::uint64_t epoch);
  void store_built(ParseJob& job);
  // Counts one entry stored (or about to be) and applies the push and
  // aggregation rules after it, as if the lines had come one at a time;
  // `flush` stores what is built before a push or an aggregation reads the
  // store. `first` says the entry ends the first batch stored into an empty
  // store (a new, restored or cleared tab): the batch's fields are counted at
  // once, so that the fields of what is shown do not wait an interval from
  // the tab's start, and the counts are those of every entry shown.
  template <class Flush>
  void after_entry(Clock::duration push_interval, Clock::duration aggregation_interval,
                   Flush&& flush, bool first);
  void update_stats();
  // The push throttle: longer while the tab has a query or field filters.
  Clock::duration current_push_interval() const;
  bool offloaded() const { return static_cast<bool>(parts_->parse_executor); }
  // How many lines the task may take off its channel now: with a parse
  // executor, what fills the batch being gathered (none while kMaxJobs are
  // in flight, or while what is taken holds the tab's share); in line, a
  // batch of kInlineLines.
  std::size_t intake_room() const;
  // How many bytes of lines it may take now (at least one line is taken).
  std::size_t intake_bytes() const;
  void submit();
  static void run_jobs(detail::TabParts& parts, ParseQueue& queue,
                       const runtime::UnboundedSender<char>& done);
  void store_finished_jobs();
  boost::asio::awaitable<void> wait_for_front_job();
  void sample(const std::string& text);
  // A block import reaching a tab without a pipeline: its first lines are
  // offered to the tab's block detector before any of them is parsed, once
  // per pipeline the tab has had (a detection that found nothing is not
  // asked again for every block of the same import).
  bool wants_detection(const std::vector<TabLogMessage>& items) const;
  // Stores what is parsed or being parsed first, so that a pipeline the
  // detector applies (and the re-parse of what the tab holds) finds every
  // earlier line stored; then asks the detector.
  boost::asio::awaitable<void> detect_before(const std::vector<TabLogMessage>& items);
  void push();
  bool accumulator_pending();
  std::vector<TabLogMessage> flush_expired();
  void finish();

  std::shared_ptr<detail::TabParts> parts_;
  TabReceiver rx_;
  std::shared_ptr<AggregationInterval> interval_;
  std::size_t pending_ = 0;
  // Entries were stored since the last aggregation: one is due once the
  // interval has passed, even when no further line comes to ask for it.
  bool aggregation_owed_ = false;
  Clock::time_point last_push_{};
  Clock::time_point last_check_{};
  Clock::time_point last_aggregation_seen_{};  // parts_->last_aggregation as last read

  // With a parse executor: the lines waiting to be handed over, the jobs in
  // flight (oldest first) and the channel on which a finished job wakes the
  // task. At most kMaxJobs jobs of kJobLines lines, or of about kJobBytes
  // (long lines), are taken off the tab's channel before they are stored,
  // so a burst waits in the channel, which holds its readers back.
  static constexpr std::size_t kJobLines = 512;
  static constexpr std::size_t kJobBytes = 1024 * 1024;
  static constexpr std::size_t kMaxJobs = 8;
  static constexpr std::size_t kMaxRunners = 4;
  std::shared_ptr<ParseQueue> queue_ = std::make_shared<ParseQueue>();
  static constexpr std::size_t kInlineLines = 64;
  std::vector<TabLogMessage> intake_;   // lines just taken off the channel
  std::vector<TabLogMessage> grouped_;  // the same after the multiline rule
  std::vector<PreparedLine> inline_lines_;
  std::vector<TabLogMessage> ready_;
  std::size_t ready_lines_ = 0;  // the lines of ready_ (a block item holds many)
  std::size_t ready_bytes_ = 0;  // what ready_ takes, by lines::queued_size
  std::vector<TabLogMessage> spare_;  // an emptied batch, for its room
  std::deque<std::shared_ptr<ParseJob>> jobs_;
  Taken taken_;  // ready_ and the jobs in flight
  std::optional<runtime::UnboundedSender<char>> done_tx_;
  std::optional<runtime::Receiver<char>> done_rx_;
};

bool Listener::wants_detection(const std::vector<TabLogMessage>& items) const {
  if (std::none_of(items.begin(), items.end(), [](const auto& item) { return item.block != nullptr; }))
    return false;
  return detail::import_detection_due(*parts_);
}

boost::asio::awaitable<void> Listener::detect_before(const std::vector<TabLogMessage>& items) {
  detail::DetectionSamples samples(*parts_);
  for (const auto& item : items) {
    if (samples.full()) break;
    if (item.block) {
      for (std::string_view line : item.block->lines) {
        if (samples.full()) break;
        samples.offer(line);
      }
    } else if (const auto* raw = item.entry.as<lines::RawEntry>()) {
      samples.offer(raw->text);
    }
  }
  std::vector<std::string> taken = samples.take();
  if (taken.empty()) {
    parts_->detected_epoch = parts_->pipeline_epoch.load();
    co_return;
  }
  if (offloaded()) {
    if (!ready_.empty()) submit();
    while (!jobs_.empty()) {
      co_await wait_for_front_job();
      store_finished_jobs();
    }
  }
  if (parts_->closed) co_return;
  co_await detail::detect_import_format(parts_, std::move(taken));
}

std::size_t Listener::intake_room() const {
  if (!offloaded()) return kInlineLines;
  if (jobs_.size() >= kMaxJobs) return 0;
  if (!jobs_.empty() && taken_.bytes() >= taken_share()) return 0;
  if (ready_bytes_ >= kJobBytes) return 1;
  return ready_lines_ < kJobLines ? kJobLines - ready_lines_ : 1;
}

std::size_t Listener::intake_bytes() const {
  const std::size_t share = taken_share();
  return taken_.bytes() < share ? share - taken_.bytes() : 1;
}

void Listener::handle_items(std::vector<TabLogMessage>& items) {
  if (items.empty()) return;
  if (parts_->closed) {  // the tab is gone: nothing more is stored
    items.clear();
    return;
  }
  auto& log = logs::listener();
  if (log.should_log(spdlog::level::trace)) {
    auto trace = [&](std::string_view line) {
      std::string quoted;
      records::append_json_string(quoted, line);
      log.trace("Tab {} received log entry: {}", parts_->id, quoted);
    };
    for (const auto& item : items) {
      if (item.block)
        for (std::string_view line : item.block->lines) trace(line);
      else
        trace(item.entry.line_text());
    }
  }
  {
    std::lock_guard lk(parts_->writer_mu);
    auto pipe = [&](const LogEntry& entry) {
      auto piped = parts_->writer->write(entry);
      if (!piped) log.error("Failed to pipe log for tab {}: {}", parts_->id, piped.error());
    };
    for (const auto& item : items) {
      if (!item.block) {
        pipe(item.entry);
      } else if (parts_->writer->enabled()) {
        for (std::string_view line : item.block->lines) pipe(LogEntry::raw(std::string(line)));
      }
    }
    detail::report_pipe_state(*parts_);
  }
  grouped_.clear();
  {
    std::unique_lock lk(parts_->multiline_mu);
    if (parts_->multiline) {
      // The accumulator takes lines one by one.
      if (std::any_of(items.begin(), items.end(), [](const auto& item) { return item.block; })) {
        std::vector<TabLogMessage> lines;
        for (auto& item : items) {
          if (!item.block) {
            lines.push_back(std::move(item));
            continue;
          }
          for (std::string_view line : item.block->lines)
            lines.push_back(TabLogMessage{item.source, LogEntry::raw(std::string(line))});
        }
        items.swap(lines);
      }
      for (auto& item : items) {
        auto released = parts_->multiline->feed(std::move(item));
        for (auto& m : released) grouped_.push_back(std::move(m));
      }
      items.clear();
    } else {
      grouped_.swap(items);
    }
  }
  process(grouped_);
  grouped_.clear();
}

void Listener::process(std::vector<TabLogMessage>& batch) {
  if (batch.empty()) return;
  if (!offloaded()) {
    inline_lines_.clear();
    const std::uint64_t epoch = parts_->store.parse_epoch();
    parse_lines(*parts_, batch, [this](PreparedLine& line) { inline_lines_.push_back(std::move(line)); });
    store_lines(inline_lines_, epoch);
    return;
  }
  const std::size_t job_bytes = std::min(kJobBytes, taken_share());
  for (auto& message : batch) {
    const std::size_t size = lines::queued_size(message);
    ready_lines_ += message.block ? message.block->lines.size() : 1;
    ready_bytes_ += size;
    taken_.add(size);
    ready_.push_back(std::move(message));
    if (ready_lines_ >= kJobLines || ready_bytes_ >= job_bytes) submit();
  }
}

void Listener::sample(const std::string& text) {
  std::optional<std::string> changed;
  std::optional<std::string> ready;
  {
    std::unique_lock state_lk(parts_->auto_detect_mu);
    std::shared_lock config_lk(parts_->auto_config_mu);
    auto& state = parts_->auto_detect;
    const auto& config = parts_->auto_config;
    const AutoDetectStatus before = state.status();
    if (!state.add_sample(text, config)) return;
    AutoDetectStatus after = state.status();
    if (after != before)
      changed = records::to_compact(AutoDetectStatusEvent{parts_->id, std::move(after)});
    if (state.should_trigger(config))
      ready = records::to_compact(AutoDetectReadyEvent{parts_->id, state.samples().size()});
  }
  // Sent after the locks are released; a failed send is of no consequence here.
  if (!parts_->emitter) return;
  if (changed) (void)parts_->emitter->emit("auto-detect-status-changed", std::move(*changed));
  if (ready) (void)parts_->emitter->emit("auto-detect-ready", std::move(*ready));
}

template <class Sink>
void Listener::parse_lines(detail::TabParts& parts, const std::vector<TabLogMessage>& messages,
                           Sink&& sink) {
  // One look at the pipeline, the processors and the sources for the whole
  // batch; the pipeline is copied so no lock is held while the lines parse.
  std::optional<records::LogPipeline> pipeline;
  std::shared_ptr<const pipeline::ProcessorMap> processors;
  {
    std::shared_lock pipeline_lk(parts.pipeline_mu);
    std::shared_lock processors_lk(parts.processors_mu);
    if (parts.pipeline && !parts.pipeline->steps.empty()) pipeline = parts.pipeline;
    processors = parts.processors;
  }
  const bool sampled = !pipeline;
  const bool parsing = pipeline && !processors->empty();
  std::size_t source_count;
  {
    std::lock_guard lk(parts.sources_mu);
    source_count = parts.sources.size();
  }
  // A single grok step writes its matches straight into the stored text.
  std::optional<pipeline::DirectGrok> direct;
  std::string direct_id;
  // A single JSON step writes the objects it parses straight into the
  // stored text, and leaves other lines to the pipeline.
  std::optional<pipeline::DirectJson> json_step;
  std::string json_step_id;
  std::string member;
  if (parsing) {
    direct = pipeline::direct_grok(*pipeline, *processors);
    if (direct) direct_id = direct->processor->id.to_string();
    if (!direct) json_step = pipeline::direct_json(*pipeline, *processors);
    if (json_step) json_step_id = json_step->processor->id.to_string();
  }

  std::string joined;
  pipeline::DirectGrokFields grok_fields;
  std::vector<log_store::LogStore::StringField> string_fields;
  // One line and one arrival, reused: their strings keep their room.
  PreparedLine line;
  log_store::LogStore::Arrival arrival;
  auto one = [&](std::string_view text, const std::optional<std::string>& source) {
    line.sample_text.reset();
    const records::Timestamp received = parts.time.wall_now();
    arrival.received_time = received;
    if (received.nanos < 1'000'000'000) {
      arrival.received_at.clear();
      lines::append_utc_rfc3339(arrival.received_at, received);
    } else {
      arrival.received_at = utc_text(received);
    }
    if (source && source_count >= 2)
      arrival.source = *source;
    else
      arrival.source.reset();
    arrival.parsed_by.reset();
    arrival.parsed_by_name.reset();

    // The parts of the stored form are found straight from the line where
    // they can be (a grok match, a JSON object written in one pass); `entry`
    // is built where they cannot.
    member.clear();
    std::optional<LogEntry> entry;
    if (direct) {
      if (pipeline::match_direct_grok(text, *direct, grok_fields)) {
        arrival.parsed_by = direct_id;
        arrival.parsed_by_name = direct->processor->name;
        string_fields.clear();
        for (const auto& [name, value] : grok_fields.fields) string_fields.push_back({name, value});
        log_store::LogStore::prepare_received_strings_into(line.prepared, text, string_fields,
                                                          grok_fields.format, arrival);
        sink(line);
        return;
      }
    } else if (json_step && append_json_step_member(text, *json_step, member)) {
      arrival.parsed_by = json_step_id;
      arrival.parsed_by_name = json_step->processor->name;
      // "Structured":{"fields":V,"format":F,"raw":R}
      const std::string_view format = pipeline::processor_type_name(json_step->processor->config.type);
      constexpr std::size_t kHead = sizeof("\"Structured\":{\"fields\":") - 1;
      const std::size_t tail = sizeof(",\"format\":,\"raw\":}") - 1 +
                               records::json_string_size(format) + records::json_string_size(text);
      log_store::LogStore::prepare_received_json_fields_into(
          line.prepared, text, std::string_view(member).substr(kHead, member.size() - kHead - tail), format,
          arrival);
      sink(line);
      return;
    } else if (parsing) {
      auto outcome = pipeline::parse_with_pipeline(text, *pipeline, *processors);
      if (!outcome.no_match) {
        Json fields = outcome.fields && outcome.fields->is_object() ? std::move(*outcome.fields)
                                                                    : Json::object();
        if (outcome.parsed_by) arrival.parsed_by = outcome.parsed_by->to_string();
        arrival.parsed_by_name = std::move(outcome.parsed_by_name);
        entry = LogEntry::structured(std::string(text), outcome.format.value_or("unknown"),
                                     std::move(fields));
      }
    }
    if (!entry) {
      // No step parsed it: as LogEntry::from_line reads it.
      if (sampled) line.sample_text = std::string(text);
      if (append_json_line_member(text, member, received)) {
        // "Json":{"raw":R,"value":V} with R the line without its trailing
        // white space.
        const std::string_view raw = text::trim_end(text);
        const std::size_t head = sizeof("\"Json\":{\"raw\":,\"value\":") - 1 +
                                 records::json_string_size(raw);
        log_store::LogStore::prepare_received_json_into(
            line.prepared, raw, std::string_view(member).substr(head, member.size() - head - 1), arrival);
        sink(line);
        return;
      }
      entry = LogEntry::from_line(text, received);
    }
    log_store::LogStore::prepare_received_into(line.prepared, *entry, arrival);
    sink(line);
  };
  for (const auto& message : messages) {
    if (message.block) {
      // A file's initial load carries its source's label, as its lines would.
      for (std::string_view text : message.block->lines) one(text, message.source);
      continue;
    }
    // Every line of a multi-line entry takes part, not only its first.
    if (const auto* raw = message.entry.as<lines::RawEntry>()) {
      one(raw->text, message.source);
    } else {
      joined = message.entry.full_text();
      one(joined, message.source);
    }
  }
}

template <class Flush>
void Listener::after_entry(Clock::duration push_interval, Clock::duration aggregation_interval,
                           Flush&& flush, bool first) {
  ++pending_;
  const Clock::time_point t = now();
  if (pending_ >= kPushPendingLimit || t - last_push_ >= push_interval) {
    flush();
    push();
  }
  // The time of the last aggregation only moves forward: while the one
  // last read is less than an interval ago, so is the current one.
  bool due = first;
  if (!due && t - last_aggregation_seen_ >= aggregation_interval) {
    std::lock_guard lk(parts_->last_aggregation_mu);
    last_aggregation_seen_ = parts_->last_aggregation;
    due = t - parts_->last_aggregation >= aggregation_interval;
  }
  if (due) {
    flush();
    detail::request_aggregation(parts_);
  }
  aggregation_owed_ = !due;
}

Clock::duration Listener::current_push_interval() const {
  std::lock_guard lk(parts_->query_mu);
  const auto& q = parts_->query;
  return q && (!q->text.empty() || !q->filters.empty()) ? kQueryPushInterval : kPushInterval;
}

void Listener::store_lines(std::vector<PreparedLine>& lines, std::uint64_t epoch) {
  auto& log = logs::listener();
  const Clock::duration push_interval = current_push_interval();
  const Clock::duration aggregation_interval = interval_->get();

  const bool was_empty = parts_->store.len() == 0;
  std::size_t stored = 0;
  for (auto& line : lines) {
    if (parts_->closed) break;  // the tab is gone: nothing more is stored
    if (line.sample_text) sample(*line.sample_text);
    auto added = parts_->store.add_prepared(std::move(line.prepared), nullptr, epoch);
    if (log.should_log(spdlog::level::trace))
      log.trace("Tab {} log added with id: {}", parts_->id, added->id.str());
    ++stored;
    after_entry(push_interval, aggregation_interval, [] {}, was_empty && stored == lines.size());
  }
  if (stored > 0) update_stats();
}

void Listener::store_built(ParseJob& job) {
  auto& log = logs::listener();
  const Clock::duration push_interval = current_push_interval();
  const Clock::duration aggregation_interval = interval_->get();

  // The entries are stored a run at a time: up to the next one after which
  // a push or an aggregation reads the store.
  std::size_t from = 0;
  std::size_t next = 0;
  auto flush = [&] {
    if (next == from) return;
    parts_->store.add_built(std::span(job.entries).subspan(from, next - from), job.epoch);
    if (log.should_log(spdlog::level::trace))
      for (std::size_t k = from; k < next; ++k)
        log.trace("Tab {} log added with id: {}", parts_->id, job.entries[k]->id.str());
    from = next;
  };
  const bool was_empty = parts_->store.len() == 0;
  for (; next < job.entries.size();) {
    if (parts_->closed) break;  // the tab is gone: nothing more is stored
    if (job.samples[next]) sample(*job.samples[next]);
    ++next;
    after_entry(push_interval, aggregation_interval, flush,
                was_empty && next == job.entries.size());
  }
  if (!parts_->closed) flush();
  if (next > 0) update_stats();
}

void Listener::update_stats() {
  std::lock_guard stats_lk(parts_->stats_mu);
  parts_->stats.log_count = parts_->store.len();
  parts_->stats.memory_usage = parts_->store.estimated_bytes();
  std::lock_guard sources_lk(parts_->sources_mu);
  parts_->stats.source_count = parts_->sources.size();
}

void Listener::submit() {
  if (ready_.empty()) return;
  auto job = std::make_shared<ParseJob>();
  job->messages = std::move(ready_);
  job->lines = ready_lines_;
  job->bytes = ready_bytes_;
  job->first_id = parts_->store.reserve_ids(ready_lines_);
  ready_lines_ = 0;
  ready_bytes_ = 0;
  // The next batch is gathered in the room of one already stored.
  ready_ = std::move(spare_);
  ready_.clear();
  ready_.reserve(kJobLines);
  jobs_.push_back(job);
  bool start_runner = false;
  {
    std::lock_guard lk(queue_->mu);
    queue_->waiting.push_back(job);
    // One more runner when none is at work, or when jobs wait for one.
    if (queue_->runners < kMaxRunners &&
        (queue_->runners == 0 || queue_->waiting.size() >= 2)) {
      ++queue_->runners;
      start_runner = true;
    }
  }
  if (!start_runner) return;  // a runner already at work takes it
  boost::asio::post(parts_->parse_executor,
                    [parts = parts_, queue = queue_, tx = *done_tx_] { run_jobs(*parts, *queue, tx); });
}

void Listener::run_jobs(detail::TabParts& parts, ParseQueue& queue,
                        const runtime::UnboundedSender<char>& done) {
  for (;;) {
    std::shared_ptr<ParseJob> job;
    {
      std::lock_guard lk(queue.mu);
      if (queue.waiting.empty()) {
        --queue.runners;
        return;
      }
      job = std::move(queue.waiting.front());
      queue.waiting.pop_front();
    }
    if (!parts.closed) {  // else nothing is stored
      // Each line is built into its entry as soon as it is parsed.
      job->entries.reserve(job->lines);
      job->samples.reserve(job->lines);
      // Read before the pipeline: a re-parse that begins after it has the
      // entries parsed again as they are stored.
      job->epoch = parts.store.parse_epoch();
      parse_lines(parts, job->messages, [&](PreparedLine& line) {
        job->entries.push_back(parts.store.build(line.prepared, job->first_id + job->entries.size()));
        job->samples.push_back(std::move(line.sample_text));
      });
    }
    job->messages.clear();
    job->done.store(true, std::memory_order_release);
    (void)done.try_send('.');
  }
}

void Listener::store_finished_jobs() {
  while (!jobs_.empty() && jobs_.front()->done.load(std::memory_order_acquire)) {
    std::shared_ptr<ParseJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    taken_.sub(job->bytes);
    if (parts_->closed) return;  // the tab is gone: nothing more is stored
    store_built(*job);
    if (job->messages.capacity() > spare_.capacity()) spare_ = std::move(job->messages);
  }
}

boost::asio::awaitable<void> Listener::wait_for_front_job() {
  // Every job sends one wake-up when it is done; wake-ups of later jobs that
  // finished first are only spent here.
  while (!jobs_.empty() && !jobs_.front()->done.load(std::memory_order_acquire))
    (void)co_await done_rx_->recv();
}

void Listener::push() {
  detail::request_push(parts_);
  pending_ = 0;
  last_push_ = now();
}

bool Listener::accumulator_pending() {
  std::shared_lock lk(parts_->multiline_mu);
  return parts_->multiline && parts_->multiline->has_pending();
}

std::vector<TabLogMessage> Listener::flush_expired() {
  std::unique_lock lk(parts_->multiline_mu);
  if (!parts_->multiline) return {};
  return parts_->multiline->flush_expired();
}

void Listener::finish() {
  {
    std::unique_lock lk(parts_->multiline_mu);
    if (parts_->multiline) {
      for (auto& group : parts_->multiline->flush_all())
        parts_->store.add(Json{{"Plain", std::string(group.entry.line_text())}});
    }
  }
  if (pending_ > 0) push();
  logs::listener().info("Tab {} log listener task: channel disconnected", parts_->id);
  logs::listener().info("Tab {} log listener task stopped", parts_->id);
}

boost::asio::awaitable<void> Listener::run() {
  namespace asio = boost::asio;
  logs::listener().info("Tab {} log listener task started", parts_->id);
  last_push_ = last_check_ = now();
  const auto executor = co_await asio::this_coro::executor;

  if (offloaded()) {
    auto [tx, rx] = runtime::UnboundedChannel<char>::create();
    done_tx_.emplace(std::move(tx));
    done_rx_.emplace(std::move(rx));
    ready_.reserve(kJobLines);
  }

  for (;;) {
    if (parts_->closed) break;
    store_finished_jobs();
    if (const std::size_t room = intake_room(); room > 0) {
      intake_.clear();
      if (rx_.try_recv_many(intake_, room, intake_bytes()) > 0) {
        if (wants_detection(intake_)) co_await detect_before(intake_);
        handle_items(intake_);
        continue;
      }
      if (!ready_.empty()) {
        submit();
        continue;
      }
    }
    if (!jobs_.empty()) {
      co_await wait_for_front_job();
      continue;
    }

    // The channel is empty: after a burst, the memory its queue held goes
    // back to the system.
    log_store::release_memory_after_burst();
    if (now() - last_check_ >= kMultilineCheckInterval) {
      last_check_ = now();
      auto batch = flush_expired();
      if (!batch.empty()) {
        process(batch);
        continue;
      }
    }
    if (pending_ > 0 && now() - last_push_ >= kPushInterval) push();
    // A burst that ended inside the interval is aggregated once it is over.
    std::optional<Clock::time_point> aggregation_due;
    if (aggregation_owed_) {
      Clock::time_point last;
      {
        std::lock_guard lk(parts_->last_aggregation_mu);
        last = parts_->last_aggregation;
      }
      aggregation_due = last + interval_->get();
      if (now() >= *aggregation_due) {
        aggregation_owed_ = false;
        aggregation_due.reset();
        detail::request_aggregation(parts_);
      }
    }

    // Wait for the next line, or until the next timed rule is due.
    std::optional<Clock::time_point> deadline = aggregation_due;
    if (pending_ > 0) deadline = deadline ? std::min(*deadline, last_push_ + kPushInterval) : last_push_ + kPushInterval;
    if (accumulator_pending()) {
      const auto check = last_check_ + kMultilineCheckInterval;
      deadline = deadline ? std::min(*deadline, check) : check;
    }
    if (!deadline) {
      intake_ = co_await rx_.recv_many(intake_room(), intake_bytes());
      if (intake_.empty()) break;  // every sender is gone and the queue is drained
      if (wants_detection(intake_)) co_await detect_before(intake_);
      handle_items(intake_);
      continue;
    }
    // Both results are kept: a receive that completed while the timer won
    // still delivers its line.
    auto [order, recv_error, item, sleep_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, rx_.recv(), asio::deferred),
            asio::co_spawn(executor, parts_->time.steady->sleep_until(*deadline), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    (void)order;
    (void)sleep_error;
    if (!recv_error) {
      if (!item) break;  // every sender is gone and the queue is drained
      intake_.clear();
      intake_.push_back(std::move(*item));
      if (wants_detection(intake_)) co_await detect_before(intake_);
      handle_items(intake_);
    }
  }
  finish();
}

}  // namespace

boost::asio::awaitable<void> tab_log_listener_task(std::shared_ptr<detail::TabParts> parts,
                                                   TabReceiver receiver,
                                                   std::shared_ptr<AggregationInterval> interval) {
  Listener listener(std::move(parts), std::move(receiver), std::move(interval));
  co_await listener.run();
}

}  // namespace brindlex::tabs
