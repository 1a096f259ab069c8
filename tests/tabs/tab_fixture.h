#pragma once
// A tab driven by hand: its listener runs on an io_context that the test
// polls, its clocks are a manual clock, and its events are recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/library.h"
#include "runtime/clock.h"
#include "tabs/emitter.h"
#include "tabs/tab_context.h"

namespace brindlex::tabs::testing {

struct RecordedEvent {
  std::string name;
  records::Json payload;
};

class RecordingEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lk(mu_);
    auto parsed = records::parse_json(payload_json);
    EXPECT_TRUE(parsed.ok()) << payload_json;
    events_.push_back({std::string(event), parsed.ok() ? *parsed : records::Json()});
    if (fail_) return Error{"bridge is gone"};
    return ok_status();
  }
  std::vector<RecordedEvent> events(std::string_view name = {}) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  std::size_t count(std::string_view name) const { return events(name).size(); }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }
  void set_failing(bool fail) { fail_ = fail; }
  bool has_listeners() const override { return listening_; }
  void set_listening(bool listening) { listening_ = listening; }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
  bool fail_ = false;
  std::atomic<bool> listening_{true};
};

// Passes a tab's events on to a recorder, all but the text of its window
// pushes: the pushes are still cut (what they hold follows the store as
// ever), but writing each whole window out and reading it back was most of
// the time of tests that compare stores and auto-detect events.
class WithoutWindowText final : public EventEmitter {
 public:
  explicit WithoutWindowText(std::shared_ptr<RecordingEmitter> to) : to_(std::move(to)) {}
  Status emit(std::string_view event, std::string payload_json) override {
    return to_->emit(event, std::move(payload_json));
  }
  bool has_listeners() const override { return to_->has_listeners(); }
  Status emit_window(const WindowPush&) override { return ok_status(); }

 private:
  std::shared_ptr<RecordingEmitter> to_;
};

class TabFixture : public ::testing::Test {
 protected:
  using ms = std::chrono::milliseconds;

  TabFixture() : clock_(std::make_shared<runtime::ManualClock>()) {}

  TimeSource time() const {
    auto clock = clock_;
    const auto start = clock_->now();
    return TimeSource{
        clock, [clock, start] {
          const auto ns =
              std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now() - start).count();
          records::Timestamp t;
          t.seconds = 1'700'000'000 + ns / 1'000'000'000;
          t.nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
          return t;
        }};
  }

  TabEnvironment env() {
    TabEnvironment e;
    e.executor = io_.get_executor();
    e.emitter = emitter_;
    e.time = time();
    log_writer::LogWriter::Options w;
    w.background_flush = false;
    e.writer_options = w;
    return e;
  }

  TabContext& open(std::string id = "t1", std::size_t max_logs = 10'000,
                   std::optional<std::string> name = std::nullopt) {
    tab_.emplace(TabContext::create(std::move(id), std::move(name), env(), max_logs, interval_));
    settle();
    return *tab_;
  }

  // Runs everything that is ready on the tab's executor.
  void settle() {
    for (;;) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }
  void advance(std::chrono::nanoseconds d) {
    clock_->advance(d);
    settle();
  }

  void send(std::string line, std::optional<std::string> source = std::nullopt) {
    auto tx = tab_->sender();
    tx.try_send(TabLogMessage{std::move(source), lines::LogEntry::raw(std::move(line))});
  }

  std::vector<records::Json> stored() const { return tab_->log_store().all_entries(); }

  // 1 to `most` lines of logfmt text with a random level. They stay plain
  // text until the tab parses them (toggle_logfmt_parsing), so a re-parse
  // changes the content behind ids already pushed and which lines match.
  void send_random_lines(std::mt19937& rng, int most) {
    static const char* levels[] = {"info", "error", "warn"};
    const int n = static_cast<int>(rng() % static_cast<unsigned>(most)) + 1;
    for (int k = 0; k < n; ++k, ++line_)
      send(std::string("level=") + levels[rng() % 3] + " message=m" + std::to_string(line_));
  }

  // Switches the tab between parsing its lines with a logfmt pipeline and
  // not, and re-parses every stored entry.
  void toggle_logfmt_parsing() {
    if (!logfmt_) {
      records::LogProcessor p;
      p.id = records::Uuid::v4();
      p.name = "logfmt";
      p.config.type = records::ProcessorConfig::Type::Logfmt;
      records::LogPipeline pipeline;
      pipeline.id = records::Uuid::v4();
      records::LogPipelineStep step;
      step.processor_id = p.id;
      pipeline.steps.push_back(step);
      logfmt_.emplace(std::move(p), std::move(pipeline));
    }
    parsing_ = !parsing_;
    const auto& [processor, pipeline] = *logfmt_;
    tab_->set_processors(parsing_ ? pipeline::ProcessorMap{{processor.id, processor}}
                                  : pipeline::ProcessorMap{});
    tab_->set_pipeline(parsing_ ? std::optional(pipeline) : std::nullopt);
    tab_->reparse_logs();
  }

  // One change of what a live tab holds or shows, as the window tests draw
  // them: `op` in [0, kWindowChanges) picks a pin, an unpin, the view guard
  // (paused: the store keeps more than its limit) on or off, a new limit, a
  // clear, a re-parse with parsing switched, a query or a marker; `rng` the
  // details (some only now and then).
  static constexpr int kWindowChanges = 9;
  void window_change(int op, std::mt19937& rng) {
    static const char* queries[] = {"",
                                    "level:error",
                                    "level:warn OR level:error",
                                    "m1",
                                    "level = error",
                                    "NOT level = info AND message = m1*",
                                    "level =~ ~\"^(warn|error)$\" OR m2"};
    auto store = tab_->log_store();
    auto all = store.snapshot();
    auto some_id = [&] { return std::string(all[rng() % all.size()]->id); };
    if (op == 0 && !all.empty()) {
      store.pin(some_id());
    } else if (op == 1) {
      auto pins = store.pinned_ids();
      if (!pins.empty()) store.unpin(*std::next(pins.begin(), rng() % pins.size()));
    } else if (op == 2 && !all.empty()) {
      tab_->set_viewport_guard({some_id(), some_id()}, rng() % 2 == 0);
    } else if (op == 3) {
      tab_->set_viewport_guard({}, false);
    } else if (op == 4) {
      store.set_max_logs(10 + rng() % 50);
    } else if (op == 5 && rng() % 3 == 0) {
      tab_->clear_logs(rng() % 2 == 0);
    } else if (op == 6 && rng() % 2 == 0) {
      toggle_logfmt_parsing();
    } else if (op == 7 && rng() % 2 == 0) {
      const std::string q = queries[rng() % std::size(queries)];
      tab_->set_query(q.empty() ? std::nullopt : std::optional(q), std::nullopt);
    } else if (op == 8 && !all.empty()) {
      tab_->add_marker("m", some_id(), std::nullopt);
    }
  }

  // The logs of the last "tab-window-updated" push.
  records::Json last_window() const {
    auto pushes = emitter_->events("tab-window-updated");
    return pushes.empty() ? records::Json() : pushes.back().payload["window"];
  }
  std::size_t pushes() const { return emitter_->count("tab-window-updated"); }

  boost::asio::io_context io_;
  std::shared_ptr<runtime::ManualClock> clock_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<AggregationInterval> interval_ =
      std::make_shared<AggregationInterval>(std::chrono::hours(1));
  std::optional<TabContext> tab_;

 private:
  int line_ = 0;
  bool parsing_ = false;
  std::optional<std::pair<records::LogProcessor, records::LogPipeline>> logfmt_;
};

}  // namespace brindlex::tabs::testing
