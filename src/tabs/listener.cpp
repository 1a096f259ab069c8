#include "tabs/listener.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "records/json.h"
#include "tabs/log.h"

namespace brindlex::tabs {

namespace {

using Clock = runtime::Clock;
using log_store::Json;
using log_store::LogEntry;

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
  struct ParseJob {
    std::vector<TabLogMessage> messages;
    std::vector<PreparedLine> lines;
    std::atomic<bool> done{false};
  };

  Clock::time_point now() const { return parts_->time.now(); }
  void handle_item(TabLogMessage item);
  void process(std::vector<TabLogMessage>& batch);
  void process_one(TabLogMessage& message);
  static PreparedLine parse_line(detail::TabParts& parts, const TabLogMessage& message);
  void store_line(log_store::LogStore::Prepared prepared, std::optional<std::string> sample_text);
  bool offloaded() const { return static_cast<bool>(parts_->parse_executor); }
  void submit();
  void store_finished_jobs();
  boost::asio::awaitable<void> wait_for_front_job();
  void sample(const std::string& text);
  void push();
  bool accumulator_pending();
  std::vector<TabLogMessage> flush_expired();
  void finish();

  std::shared_ptr<detail::TabParts> parts_;
  TabReceiver rx_;
  std::shared_ptr<AggregationInterval> interval_;
  std::size_t pending_ = 0;
  Clock::time_point last_push_{};
  Clock::time_point last_check_{};

  // With a parse executor: the lines waiting to be handed over, the jobs in
  // flight (oldest first) and the channel on which a finished job wakes the
  // task. At most kMaxJobs × kJobLines lines are taken off the tab's channel
  // before they are stored, so a burst waits in the channel as before.
  static constexpr std::size_t kJobLines = 256;
  static constexpr std::size_t kMaxJobs = 4;
  std::vector<TabLogMessage> ready_;
  std::deque<std::shared_ptr<ParseJob>> jobs_;
  std::optional<runtime::UnboundedSender<char>> done_tx_;
  std::optional<runtime::Receiver<char>> done_rx_;
};

void Listener::handle_item(TabLogMessage item) {
  if (parts_->closed) return;  // the tab is gone: nothing more is stored
  auto& log = logs::listener();
  if (log.should_log(spdlog::level::trace)) {
    std::string quoted;
    records::append_json_string(quoted, item.entry.line_text());
    log.trace("Tab {} received log entry: {}", parts_->id, quoted);
  }
  {
    std::lock_guard lk(parts_->writer_mu);
    auto piped = parts_->writer->write(item.entry);
    if (!piped) log.error("Failed to pipe log for tab {}: {}", parts_->id, piped.error());
  }
  std::vector<TabLogMessage> batch;
  {
    std::unique_lock lk(parts_->multiline_mu);
    if (parts_->multiline) {
      batch = parts_->multiline->feed(std::move(item));
    } else {
      batch.push_back(std::move(item));
    }
  }
  process(batch);
}

void Listener::process(std::vector<TabLogMessage>& batch) {
  if (!offloaded()) {
    for (auto& message : batch) process_one(message);
    return;
  }
  for (auto& message : batch) {
    ready_.push_back(std::move(message));
    if (ready_.size() >= kJobLines) submit();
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

Listener::PreparedLine Listener::parse_line(detail::TabParts& parts, const TabLogMessage& message) {
  // Every line of a multi-line entry takes part, not only its first.
  std::string text = message.entry.full_text();

  PreparedLine out;
  std::optional<LogEntry> entry;
  log_store::LogStore::Arrival arrival;
  bool sampled = false;
  {
    std::shared_lock pipeline_lk(parts.pipeline_mu);
    std::shared_lock processors_lk(parts.processors_mu);
    const auto& pipeline = parts.pipeline;
    sampled = !pipeline || pipeline->steps.empty();
    if (pipeline && !pipeline->steps.empty() && !parts.processors->empty()) {
      auto outcome = pipeline::parse_with_pipeline(text, *pipeline, *parts.processors);
      if (!outcome.no_match) {
        Json fields = outcome.fields && outcome.fields->is_object() ? std::move(*outcome.fields)
                                                                    : Json::object();
        if (outcome.parsed_by) arrival.parsed_by = outcome.parsed_by->to_string();
        arrival.parsed_by_name = std::move(outcome.parsed_by_name);
        entry = LogEntry::structured(std::move(text), outcome.format.value_or("unknown"),
                                     std::move(fields));
      }
    }
  }
  if (!entry) {
    entry = LogEntry::from_line(text);
    if (sampled) out.sample_text = std::move(text);
  }
  detail::set_arrival(parts, arrival, message.source);
  out.prepared = log_store::LogStore::prepare_received(*entry, arrival);
  return out;
}

void Listener::process_one(TabLogMessage& message) {
  PreparedLine line = parse_line(*parts_, message);
  store_line(std::move(line.prepared), std::move(line.sample_text));
}

void Listener::store_line(log_store::LogStore::Prepared prepared,
                          std::optional<std::string> sample_text) {
  auto& log = logs::listener();
  if (sample_text) sample(*sample_text);

  auto added = parts_->store.add_prepared(std::move(prepared));
  log.trace("Tab {} log added with id: {}", parts_->id, added->id);

  {
    std::lock_guard stats_lk(parts_->stats_mu);
    const std::uint64_t len = parts_->store.len();
    parts_->stats.log_count = len;
    parts_->stats.memory_usage = len * kBytesPerEntry;
    std::lock_guard sources_lk(parts_->sources_mu);
    parts_->stats.source_count = parts_->sources.size();
  }

  ++pending_;
  Clock::duration push_interval = kPushInterval;
  {
    std::lock_guard lk(parts_->query_mu);
    const auto& q = parts_->query;
    if (q && (!q->text.empty() || !q->filters.empty())) push_interval = kQueryPushInterval;
  }
  if (pending_ >= kPushPendingLimit || now() - last_push_ >= push_interval) push();

  bool due;
  {
    std::lock_guard lk(parts_->last_aggregation_mu);
    due = now() - parts_->last_aggregation >= interval_->get();
  }
  if (due) detail::request_aggregation(parts_);
}

void Listener::submit() {
  if (ready_.empty()) return;
  auto job = std::make_shared<ParseJob>();
  job->messages = std::move(ready_);
  ready_.clear();
  ready_.reserve(kJobLines);
  jobs_.push_back(job);
  boost::asio::post(parts_->parse_executor, [parts = parts_, job, tx = *done_tx_] {
    job->lines.reserve(job->messages.size());
    for (const auto& message : job->messages) job->lines.push_back(parse_line(*parts, message));
    job->messages.clear();
    job->done.store(true, std::memory_order_release);
    (void)tx.try_send('.');
  });
}

void Listener::store_finished_jobs() {
  while (!jobs_.empty() && jobs_.front()->done.load(std::memory_order_acquire)) {
    std::shared_ptr<ParseJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    for (auto& line : job->lines) {
      if (parts_->closed) return;  // the tab is gone: nothing more is stored
      store_line(std::move(line.prepared), std::move(line.sample_text));
    }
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
    if (jobs_.size() < kMaxJobs) {
      if (auto item = rx_.try_recv()) {
        handle_item(std::move(*item));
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

    // Wait for the next line, or until the next timed rule is due.
    std::optional<Clock::time_point> deadline;
    if (pending_ > 0) deadline = last_push_ + kPushInterval;
    if (accumulator_pending()) {
      const auto check = last_check_ + kMultilineCheckInterval;
      deadline = deadline ? std::min(*deadline, check) : check;
    }
    if (!deadline) {
      auto item = co_await rx_.recv();
      if (!item) break;
      handle_item(std::move(*item));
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
      handle_item(std::move(*item));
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
