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
#include <string>
#include <vector>

#include "records/json.h"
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
    tx.try_send(TabLogMessage{std::move(source), log_store::LogEntry::raw(std::move(line))});
  }

  std::vector<records::Json> stored() const { return tab_->log_store().all_entries(); }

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
};

}  // namespace brindlex::tabs::testing
