#include "tabs/listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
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
  Clock::time_point now() const { return parts_->time.now(); }
  void handle_item(TabLogMessage item);
  void process(std::vector<TabLogMessage>& batch);
  void process_one(TabLogMessage& message);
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
  for (auto& message : batch) process_one(message);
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

void Listener::process_one(TabLogMessage& message) {
  auto& log = logs::listener();
  // Every line of a multi-line entry takes part, not only its first.
  const std::string text = message.entry.full_text();

  std::optional<Json> data;
  bool sampled = false;
  {
    std::shared_lock pipeline_lk(parts_->pipeline_mu);
    std::shared_lock processors_lk(parts_->processors_mu);
    const auto& pipeline = parts_->pipeline;
    sampled = !pipeline || pipeline->steps.empty();
    if (pipeline && !pipeline->steps.empty() && !parts_->processors->empty()) {
      auto outcome = pipeline::parse_with_pipeline(text, *pipeline, *parts_->processors);
      if (!outcome.no_match) {
        Json fields = outcome.fields && outcome.fields->is_object() ? std::move(*outcome.fields)
                                                                    : Json::object();
        Json structured = Json::object();
        structured["raw"] = text;
        structured["format"] = outcome.format.value_or("unknown");
        structured["fields"] = std::move(fields);
        data = Json::object();
        (*data)["Structured"] = std::move(structured);
        if (outcome.parsed_by) (*data)["parsed_by"] = outcome.parsed_by->to_string();
        if (outcome.parsed_by_name) (*data)["parsed_by_name"] = *outcome.parsed_by_name;
      }
    }
  }
  if (!data) {
    if (sampled) sample(text);
    data = LogEntry::from_line(text).to_value();
  }
  detail::add_arrival_keys(*parts_, *data, message.source);

  auto added = parts_->store.add(std::move(*data));
  log.trace("Tab {} log added with id: {}", parts_->id, added.id);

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

  for (;;) {
    if (parts_->closed) break;
    if (auto item = rx_.try_recv()) {
      handle_item(std::move(*item));
      continue;
    }

    // The channel is empty.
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
