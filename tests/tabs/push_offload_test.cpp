// Window pushes built off the listener task: pushes that fall due while one
// waits to be built are merged, and what is sent is the current window.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

class PushOffload : public TabFixture {
 protected:
  void open_offloaded(std::size_t max_logs) {
    TabEnvironment e = env();
    e.push_executor = pushes_.get_executor();
    tab_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    settle();
  }
  // Builds every push handed to the push executor.
  void run_pushes() {
    pushes_.restart();
    pushes_.poll();
  }
  std::uint64_t last_total() const { return last_window()["total"].get<std::uint64_t>(); }

  boost::asio::io_context pushes_;
};

TEST_F(PushOffload, DuePushesMergeIntoTheCurrentWindow) {
  open_offloaded(5000);
  ASSERT_EQ(pushes(), 1u);  // the creation push is sent at once

  // 1,000 lines make three pushes due (at 256, 512 and 768 pending); none is
  // built yet, and the last two merge into one rerun.
  for (int i = 0; i < 1000; ++i) send("line " + std::to_string(i));
  settle();
  EXPECT_EQ(tab_->log_store().len(), 1000u);
  EXPECT_EQ(pushes(), 1u);
  run_pushes();
  EXPECT_EQ(pushes(), 3u);
  EXPECT_EQ(last_total(), 1000u);

  // The pending rest is pushed once the channel is idle for 16 ms.
  advance(ms(16));
  run_pushes();
  EXPECT_EQ(pushes(), 4u);
  EXPECT_EQ(last_total(), 1000u);

  // Once the builder is idle, a new due push is built on its own.
  for (int i = 0; i < 300; ++i) send("more " + std::to_string(i));
  settle();
  run_pushes();
  EXPECT_EQ(pushes(), 5u);
  EXPECT_EQ(last_total(), 1300u);
  EXPECT_EQ(last_window()["logs"].back()["Plain"], "more 299");
}

TEST_F(PushOffload, CommandPushesStaySynchronous) {
  open_offloaded(100);
  send("one");
  settle();
  tab_->add_marker("m", std::nullopt, std::nullopt);
  EXPECT_EQ(pushes(), 2u);
  EXPECT_EQ(last_total(), 1u);
}

TEST_F(PushOffload, PeriodicAggregationRunsOneAtATimeOverTheCurrentStore) {
  interval_->set(std::chrono::seconds(0));  // due after every stored line
  open_offloaded(100);
  for (int i = 0; i < 10; ++i) send(R"({"svc":"api","n":)" + std::to_string(i % 2) + "}");
  settle();
  EXPECT_EQ(emitter_->count("fields-aggregated"), 0u);
  run_pushes();
  auto events = emitter_->events("fields-aggregated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["fields"]["svc"][0]["count"], 10);
  EXPECT_EQ(tab_->aggregated_fields().at("n").size(), 2u);
}

TEST_F(PushOffload, AClosedTabDropsWhatIsStillQueued) {
  open_offloaded(5000);
  for (int i = 0; i < 1000; ++i) send("queued " + std::to_string(i));
  auto task = tab_->listener_task();
  tab_->mark_closed();
  settle();
  run_pushes();
  EXPECT_EQ(tab_->log_store().len(), 0u);
  EXPECT_EQ(pushes(), 1u);  // only the creation push
  EXPECT_TRUE(task.is_finished());
}

TEST_F(PushOffload, ThrottledPushesWaitForAListenerAndThenCarryTheWholeWindow) {
  // In line and off the listener alike.
  for (bool offloaded : {false, true}) {
    SCOPED_TRACE(offloaded ? "offloaded" : "in line");
    emitter_->clear();
    emitter_->set_listening(false);
    if (offloaded)
      open_offloaded(5000);
    else
      open(offloaded ? "t1" : "t0", 5000);
    for (int i = 0; i < 600; ++i) send("quiet " + std::to_string(i));
    settle();
    advance(ms(16));
    run_pushes();
    EXPECT_EQ(tab_->log_store().len(), 600u);
    // Only the creation push (sent before any line) was built.
    EXPECT_EQ(pushes(), 1u);

    // A command still pushes while nobody listens.
    tab_->add_marker("m", std::nullopt, std::nullopt);
    EXPECT_EQ(pushes(), 2u);

    emitter_->set_listening(true);
    send("heard");
    settle();
    advance(ms(16));
    run_pushes();
    ASSERT_EQ(pushes(), 3u);
    const auto window = last_window();
    EXPECT_EQ(window["total"], 601u);
    ASSERT_EQ(window["logs"].size(), 601u);
    EXPECT_EQ(window["logs"].front()["Plain"], "quiet 0");
    EXPECT_EQ(window["logs"].back()["Plain"], "heard");
    tab_->mark_closed();
    settle();
  }
}

}  // namespace
}  // namespace brindlex::tabs::testing
