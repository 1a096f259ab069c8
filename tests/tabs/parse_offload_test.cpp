// Lines parsed off the listener task, in batches on a parse executor, against
// the same lines parsed in line: after every step of a random run of sends,
// pins, viewport guards, pauses, clears, re-parses, pipeline changes and
// multiline time-outs, both tabs hold the same entries (texts, ids, order),
// the same pins, the same auto-detect samples and sent the same auto-detect
// events.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

std::int64_t fixed_millis() {
  return 1'700'000'000'000;
}

class ParseOffload : public TabFixture {
 protected:
  ~ParseOffload() override {
    if (offloaded_) offloaded_->mark_closed();
    pool_.join();
  }

  void open_both(std::size_t max_logs) {
    TabEnvironment e = env();
    e.id_clock = &fixed_millis;
    e.own_id_counter = true;
    e.emitter = std::make_shared<WithoutWindowText>(emitter_);
    tab_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    e.emitter = std::make_shared<WithoutWindowText>(offloaded_emitter_);
    e.parse_executor = pool_.get_executor();
    offloaded_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    each([](TabContext& t) {
      t.add_source(LogSourceType::tcp(5000));
      t.add_source(LogSourceType::udp(5001));
    });
    settle();
  }

  template <class F>
  void each(F&& f) {
    f(*tab_);
    f(*offloaded_);
  }

  void send_both(const std::string& line, const std::optional<std::string>& source) {
    each([&](TabContext& t) {
      t.sender().try_send(TabLogMessage{source, lines::LogEntry::raw(line)});
    });
  }

  static std::vector<std::string> texts(const TabContext& t) {
    std::vector<std::string> out;
    for (const auto& e : t.log_store().snapshot()) out.push_back(e->text);
    return out;
  }

  // The in-line tab is done once its executor is idle; the other one once
  // its channel is empty and it stored what the in-line tab stored (entries
  // carry unique ids, so a part of them never equals the whole).
  void sync() {
    settle();
    const auto want = texts(*tab_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      settle();
      if (offloaded_->sender().queued() == 0 && texts(*offloaded_) == want) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    settle();
  }

  void expect_same(const std::string& step) {
    sync();
    const auto a = texts(*tab_);
    const auto b = texts(*offloaded_);
    ASSERT_EQ(a.size(), b.size()) << step;
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << step << " entry " << i;
    EXPECT_EQ(tab_->log_store().pinned_ids(), offloaded_->log_store().pinned_ids()) << step;
    EXPECT_EQ(tab_->unparsed_samples(100), offloaded_->unparsed_samples(100)) << step;
    EXPECT_EQ(tab_->stats().log_count, offloaded_->stats().log_count) << step;
    for (const char* name : {"auto-detect-status-changed", "auto-detect-ready"}) {
      const auto x = emitter_->events(name);
      const auto y = offloaded_emitter_->events(name);
      ASSERT_EQ(x.size(), y.size()) << step << " " << name;
      for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(x[i].payload, y[i].payload) << step << " " << name;
    }
  }

  boost::asio::thread_pool pool_{3};
  std::shared_ptr<RecordingEmitter> offloaded_emitter_ = std::make_shared<RecordingEmitter>();
  std::optional<TabContext> offloaded_;
};

records::LogProcessor grok_processor() {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = "iso level message";
  p.config.type = records::ProcessorConfig::Type::Grok;
  p.config.pattern = "^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}$";
  return p;
}

// A line of one of the shapes a tab meets: JSON (with a time, so no current
// time is added), JSON in a string, a line the grok step parses, one it does
// not, a continuation line, a blank one.
std::string random_line(std::mt19937& rng, int n) {
  const std::string k = std::to_string(n);
  switch (rng() % 7) {
    case 0:
      return R"({"time":"10:00:0)" + std::to_string(n % 10) + R"(","level":"info","id":)" + k +
             R"(,"msg":"req )" + k + R"("})";
    case 1:
      return R"("{\"ts\":)" + k + R"(,\"a\":[1,2.5,null]}")";
    case 2:
    case 3:
      return "2024-05-01T10:00:00Z " + std::string(rng() % 2 ? "ERROR" : "INFO") + " request " + k +
             " handled";
    case 4:
      return "plain text " + std::to_string(n % 13) + " \u00e9\t\"quoted\"";
    case 5:
      return "    at com.example.Service.call(Service.java:" + k + ")";
    default:
      return rng() % 4 ? "2024-05-01 free text " + k : "";
  }
}

// One grok step with the given processor, and the same with a multiline
// rule grouping lines by a leading date.
std::pair<records::LogPipeline, records::LogPipeline> grok_pipelines(const records::LogProcessor& grok) {
  records::LogPipeline grok_pipeline;
  grok_pipeline.id = records::Uuid::v4();
  records::LogPipelineStep step;
  step.processor_id = grok.id;
  grok_pipeline.steps.push_back(step);
  records::LogPipeline grouped = grok_pipeline;
  records::MultilineRule rule;
  rule.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
  rule.pattern_type = records::MultilinePatternType::Regex;
  rule.timeout_ms = 100;
  grouped.multiline_rule = rule;
  return {grok_pipeline, grouped};
}

TEST_F(ParseOffload, RandomRunsStoreWhatTheInLinePathStores) {
  const records::LogProcessor grok = grok_processor();
  const auto [grok_pipeline, grouped] = grok_pipelines(grok);
  records::LogPipeline missing_processor = grok_pipeline;
  missing_processor.steps[0].processor_id = records::Uuid::v4();
  const std::vector<std::optional<records::LogPipeline>> pipelines = {std::nullopt, grok_pipeline,
                                                                      grouped, missing_processor};

  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    if (offloaded_) offloaded_->mark_closed();
    emitter_->clear();
    offloaded_emitter_->clear();
    open_both(150 + rng() % 300);
    each([&](TabContext& t) { t.set_processors({{grok.id, grok}}); });
    int n = 0;
    for (int op = 0; op < 30; ++op) {
      std::string what;
      const auto ids = tab_->log_store().snapshot();
      auto some_id = [&]() -> std::string {
        return ids.empty() ? std::string("log-0-0") : ids[rng() % ids.size()]->id;
      };
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2: {
          // Up to three batches' worth, so jobs run side by side.
          const int count = 1 + static_cast<int>(rng() % 700);
          what = "send " + std::to_string(count);
          for (int i = 0; i < count; ++i) {
            const unsigned s = rng() % 3;
            send_both(random_line(rng, n++), s == 0   ? std::nullopt
                                             : s == 1 ? std::optional<std::string>("tcp:5000")
                                                      : std::optional<std::string>("udp:5001"));
          }
          break;
        }
        case 3: {
          const std::string id = some_id();
          what = "pin " + id;
          each([&](TabContext& t) { (void)t.log_store().toggle_pin(id); });
          break;
        }
        case 4: {
          std::vector<std::string> guard;
          for (int i = 0; i < 5; ++i) guard.push_back(some_id());
          const bool paused = rng() % 2;
          what = paused ? "guard, paused" : "guard";
          each([&](TabContext& t) { t.set_viewport_guard(guard, paused); });
          break;
        }
        case 5: {
          const bool keep = rng() % 2;
          what = keep ? "clear keeping pins" : "clear";
          each([&](TabContext& t) { (void)t.clear_logs(keep); });
          break;
        }
        case 6: {
          const auto& p = pipelines[rng() % pipelines.size()];
          what = "pipeline";
          each([&](TabContext& t) { t.set_pipeline(p); });
          break;
        }
        case 7:
          what = "re-parse";
          each([&](TabContext& t) { (void)t.reparse_logs(); });
          break;
        default:
          what = "time passes";
          sync();
          advance(ms(60));
          break;
      }
      expect_same("op " + std::to_string(op) + ": " + what);
      if (HasFatalFailure()) return;
    }
  }
}

// Lines that arrive in bursts are taken off the channel, grouped, parsed and
// stored in batches; a tab that receives every line alone (and handles it
// before the next one comes) stores the same entries, samples and events.
TEST_F(ParseOffload, BurstsStoreWhatLinesReceivedOneByOneStore) {
  const records::LogProcessor grok = grok_processor();
  const auto [grok_pipeline, grouped] = grok_pipelines(grok);
  const std::vector<std::optional<records::LogPipeline>> pipelines = {std::nullopt, grok_pipeline,
                                                                      grouped};

  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    if (offloaded_) offloaded_->mark_closed();
    emitter_->clear();
    offloaded_emitter_->clear();
    open_both(200 + rng() % 2000);
    each([&](TabContext& t) { t.set_processors({{grok.id, grok}}); });
    int n = 0;
    for (int op = 0; op < 12; ++op) {
      std::string what;
      if (rng() % 4 == 0) {
        what = "pipeline";
        const auto& p = pipelines[rng() % pipelines.size()];
        each([&](TabContext& t) { t.set_pipeline(p); });
      } else {
        const int count = 1 + static_cast<int>(rng() % 2500);
        what = "burst of " + std::to_string(count);
        std::vector<TabLogMessage> burst;
        for (int i = 0; i < count; ++i) {
          const unsigned s = rng() % 3;
          const auto source = s == 0   ? std::nullopt
                              : s == 1 ? std::optional<std::string>("tcp:5000")
                                       : std::optional<std::string>("udp:5001");
          const std::string line = random_line(rng, n++);
          tab_->sender().try_send(TabLogMessage{source, lines::LogEntry::raw(line)});
          settle();  // handled before the next line arrives
          burst.push_back(TabLogMessage{source, lines::LogEntry::raw(line)});
        }
        ASSERT_TRUE(offloaded_->sender().send_many(burst));
      }
      expect_same("op " + std::to_string(op) + ": " + what);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace brindlex::tabs::testing
