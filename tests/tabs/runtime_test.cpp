// A tab on the real runtime: lines sent from several threads while commands
// change the tab all arrive, and the listener ends once the senders are gone.

#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

TEST(TabOnRuntimeTest, ConcurrentSendersAndCommandsLoseNoLine) {
  runtime::Runtime rt(4, 2);
  rt.start();
  auto emitter = std::make_shared<RecordingEmitter>();
  TabEnvironment env;
  env.executor = rt.executor();
  env.emitter = emitter;
  log_writer::LogWriter::Options w;
  w.background_flush = false;
  env.writer_options = w;
  auto tab = std::make_optional(TabContext::create("rt", std::nullopt, env, 100'000,
                                                   std::make_shared<AggregationInterval>()));
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  records::MultilineRule rule;
  rule.start_pattern = "^S";
  rule.pattern_type = records::MultilinePatternType::Regex;
  pl.multiline_rule = rule;

  constexpr int kThreads = 3, kLines = 2'000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([tx = tab->sender(), t] {
      for (int i = 0; i < kLines; ++i)
        tx.try_send(TabLogMessage{"src" + std::to_string(t),
                                  lines::LogEntry::raw("S " + std::to_string(i))});
    });
  }
  for (int i = 0; i < 20; ++i) {
    tab->set_query(i % 2 ? std::optional<std::string>("S") : std::nullopt, std::nullopt);
    tab->add_marker("m", std::nullopt, std::nullopt);
    tab->set_pipeline(i % 2 ? std::optional(pl) : std::nullopt);
  }
  tab->set_pipeline(std::nullopt);
  for (auto& s : senders) s.join();
  auto store = tab->log_store();
  auto task = tab->listener_task();
  tab.reset();
  EXPECT_EQ(task.wait_blocking(), runtime::TaskEnd::completed);
  // Every line is stored once: alone, or as the single line of a group.
  EXPECT_EQ(store.len(), static_cast<std::size_t>(kThreads * kLines));
  rt.stop();
}

}  // namespace
}  // namespace brindlex::tabs::testing
