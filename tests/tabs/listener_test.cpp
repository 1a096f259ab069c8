// The tab listener task: throttled pushes, arrival keys, parsing, sampling,
// multiline grouping and the end of the channel.

#include "tabs/listener.h"

#include <gtest/gtest.h>

#include "lines/log_entry.h"
#include "records/library.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

using records::Json;

class ListenerTest : public TabFixture {};

TEST_F(ListenerTest, PendingEntriesArePushedSixteenMillisecondsAfterTheLastPush) {
  open();
  ASSERT_EQ(pushes(), 1u);  // the creation push
  send("one");
  settle();
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(pushes(), 1u);
  advance(ms(15));
  EXPECT_EQ(pushes(), 1u);
  advance(ms(1));
  ASSERT_EQ(pushes(), 2u);
  EXPECT_EQ(last_window()["logs"].size(), 1u);
  // Nothing pending: no further push however long the tab stays quiet.
  advance(ms(500));
  EXPECT_EQ(pushes(), 2u);
}

TEST_F(ListenerTest, TheTwoHundredFiftySixthPendingEntryIsPushedAtOnce) {
  open();
  for (int i = 0; i < 300; ++i) send("line " + std::to_string(i));
  settle();
  ASSERT_EQ(pushes(), 2u);
  EXPECT_EQ(last_window()["logs"].size(), 256u);
  EXPECT_EQ(last_window()["logs"].back()["Plain"], "line 255");
  advance(ms(16));
  ASSERT_EQ(pushes(), 3u);
  EXPECT_EQ(last_window()["logs"].size(), 300u);
}

// While entries arrive, a push is due 16 ms after the last one, or 100 ms
// when the tab has a query; once the channel runs empty, 16 ms suffice.
TEST_F(ListenerTest, AQueryStretchesThePushIntervalWhileEntriesArrive) {
  struct Case {
    const char* name;
    std::optional<std::string> query;
    std::optional<query::FieldFilterMap> filters;
    std::vector<std::size_t> window_sizes;  // of the pushes after the creation push
  };
  const std::vector<Case> cases = {
      {"no query", std::nullopt, std::nullopt, {1, 3}},
      {"query text", std::string("line"), std::nullopt, {3}},
      {"field filter only", std::nullopt, query::FieldFilterMap{{"level", {"info"}}}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emitter_->clear();
    tab_.reset();
    open("t-" + std::string(c.name));
    tab_->set_query(c.query, c.filters);
    emitter_->clear();
    advance(ms(50));
    for (int i = 0; i < 3; ++i)
      send(R"({"level":"info","message":"line )" + std::to_string(i) + R"("})");
    settle();
    advance(ms(16));
    std::vector<std::size_t> sizes;
    for (const auto& e : emitter_->events("tab-window-updated"))
      sizes.push_back(e.payload["window"]["logs"].size());
    EXPECT_EQ(sizes, c.window_sizes);
  }
}

TEST_F(ListenerTest, ReceivedAtAlwaysAndSourceOnlyWithTwoOrMoreSources) {
  open();
  tab_->add_source(LogSourceType::tcp(5000));
  send("alone", "tcp:5000");  // one source: no "_source"
  settle();
  tab_->add_source(LogSourceType::udp(5001));
  send("first", "tcp:5000");
  send("second", "udp:5001");
  send("direct");  // pushed into the tab without a source
  settle();
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    ASSERT_TRUE(e.contains("_received_at")) << e.dump();
    EXPECT_TRUE(e["_received_at"].get<std::string>().ends_with("+00:00"));
  }
  EXPECT_FALSE(entries[0].contains("_source"));
  EXPECT_EQ(entries[1]["_source"], "tcp:5000");
  EXPECT_EQ(entries[2]["_source"], "udp:5001");
  EXPECT_FALSE(entries[3].contains("_source"));
  const auto stats = tab_->stats();
  EXPECT_EQ(stats.log_count, 4u);
  // What the four entries take in memory.
  EXPECT_EQ(stats.memory_usage, tab_->log_store().stored_bytes());
  EXPECT_GT(stats.memory_usage, 4 * sizeof(log_store::StoredLog));
  EXPECT_EQ(stats.source_count, 2u);
}

TEST_F(ListenerTest, LinesWithoutAPipelineAreReadAsJsonOrPlainText) {
  open();
  send(R"({"level":"warn","ts":1})");
  send("plain words  ");
  send("");
  settle();
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["Json"]["value"]["level"], "warn");
  EXPECT_EQ(entries[1]["Plain"], "plain words");
  EXPECT_EQ(entries[2]["Plain"], "");
}

records::LogProcessor grok_processor(const char* pattern) {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = "level and message";
  p.config.type = records::ProcessorConfig::Type::Grok;
  p.config.pattern = pattern;
  return p;
}

records::LogPipeline pipeline_of(const records::LogProcessor& p) {
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  records::LogPipelineStep step;
  step.processor_id = p.id;
  pl.steps.push_back(step);
  return pl;
}

TEST_F(ListenerTest, ThePipelineParsesLinesAndMissesFallBackWithoutSampling) {
  open();
  const auto proc = grok_processor("^%{LOGLEVEL:level} %{GREEDYDATA:message}$");
  tab_->set_pipeline(pipeline_of(proc));
  tab_->set_processors({{proc.id, proc}});
  emitter_->clear();
  send("ERROR disk full");
  send(R"({"not":"matched"})");
  settle();
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 2u);
  const Json& parsed = entries[0];
  EXPECT_EQ(parsed["Structured"]["raw"], "ERROR disk full");
  EXPECT_EQ(parsed["Structured"]["format"], "grok");
  EXPECT_EQ(parsed["Structured"]["fields"]["level"], "ERROR");
  EXPECT_EQ(parsed["Structured"]["fields"]["message"], "disk full");
  EXPECT_FALSE(parsed["Structured"].contains("confidence"));
  EXPECT_EQ(parsed["parsed_by"], proc.id.to_string());
  EXPECT_EQ(parsed["parsed_by_name"], "level and message");
  EXPECT_EQ(entries[1]["Json"]["value"]["not"], "matched");
  // A tab with pipeline steps is never sampled.
  EXPECT_EQ(emitter_->count("auto-detect-status-changed"), 0u);
  EXPECT_EQ(tab_->auto_detect_status().kind, AutoDetectStatus::Kind::Idle);
}

TEST_F(ListenerTest, PipelineStepsWithoutProcessorsParseNothingAndSampleNothing) {
  open();
  tab_->set_pipeline(pipeline_of(grok_processor("%{GREEDYDATA:message}")));
  send("INFO hello");
  settle();
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["Plain"], "INFO hello");
  EXPECT_EQ(tab_->auto_detect_status().kind, AutoDetectStatus::Kind::Idle);
}

TEST_F(ListenerTest, UnparsedLinesFeedTheAutoDetectSampler) {
  open();
  for (int i = 1; i <= 10; ++i) send("line " + std::to_string(i));
  send("line 3");  // a duplicate: refused, no event
  settle();
  const auto changed = emitter_->events("auto-detect-status-changed");
  ASSERT_EQ(changed.size(), 10u);
  EXPECT_EQ(changed.front().payload["tabId"], "t1");
  EXPECT_EQ(changed.front().payload["status"]["type"], "collecting");
  EXPECT_EQ(changed.front().payload["status"]["sampleCount"], 1);
  EXPECT_EQ(changed.back().payload["status"]["sampleCount"], 10);
  const auto ready = emitter_->events("auto-detect-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].payload, (Json{{"sampleCount", 10}, {"tabId", "t1"}}));
  EXPECT_EQ(tab_->unparsed_samples(5).size(), 5u);
}

records::MultilineRule date_rule(std::uint64_t timeout_ms = 100) {
  records::MultilineRule r;
  r.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
  r.pattern_type = records::MultilinePatternType::Regex;
  r.timeout_ms = timeout_ms;
  return r;
}

TEST_F(ListenerTest, MultilineGroupsAreReleasedByTheNextStartOrTheTimeout) {
  open();
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  pl.multiline_rule = date_rule(100);
  tab_->set_pipeline(pl);
  ASSERT_TRUE(tab_->has_multiline_accumulator());
  send("2024-01-01 boom");
  send("  at frame 1");
  send("  at frame 2");
  send("2024-01-01 next");
  settle();
  auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["Plain"], "2024-01-01 boom\n  at frame 1\n  at frame 2");
  EXPECT_TRUE(entries[0].contains("_received_at"));
  // The second group waits for its time-out, checked every 50 ms.
  advance(ms(50));
  EXPECT_EQ(stored().size(), 1u);
  advance(ms(50));
  entries = stored();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["Plain"], "2024-01-01 next");
}

TEST_F(ListenerTest, ClosingTheChannelStoresTheOpenGroupAsPlainTextAndEnds) {
  open();
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  pl.multiline_rule = date_rule(60'000);
  tab_->set_pipeline(pl);
  send("2024-01-01 start");
  send("  tail");
  settle();
  auto store = tab_->log_store();
  auto task = tab_->listener_task();
  const auto before = pushes();
  tab_.reset();  // the last sending end goes
  settle();
  EXPECT_TRUE(task.is_finished());
  const auto entries = store.all_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["Plain"], "2024-01-01 start\n  tail");
  EXPECT_FALSE(entries[0].contains("_received_at"));
  EXPECT_EQ(pushes(), before);  // nothing was pending
}

TEST_F(ListenerTest, ASourceSenderKeepsTheListenerRunningAfterTheTabIsReleased) {
  open();
  auto source_tx = tab_->sender();
  auto store = tab_->log_store();
  auto task = tab_->listener_task();
  tab_.reset();
  settle();
  EXPECT_FALSE(task.is_finished());
  source_tx.try_send(TabLogMessage{std::nullopt, lines::LogEntry::raw("late")});
  settle();
  EXPECT_EQ(store.len(), 1u);
  source_tx.reset();
  settle();
  EXPECT_TRUE(task.is_finished());
  // The entry still pending was pushed on the way out.
  EXPECT_EQ(last_window()["logs"].size(), 1u);
}

TEST_F(ListenerTest, FieldsAreAggregatedOnlyAfterAStoredEntryOnceTheIntervalPassed) {
  interval_->set(std::chrono::seconds(5));
  open();
  advance(std::chrono::seconds(60));
  EXPECT_EQ(emitter_->count("fields-aggregated"), 0u);  // idle tabs are not aggregated
  send(R"({"level":"info"})");
  settle();
  const auto agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_EQ(agg[0].payload["tabId"], "t1");
  EXPECT_EQ(agg[0].payload["fields"]["level"][0]["value"], "info");
  send(R"({"level":"warn"})");
  send(R"({"level":"warn"})");
  settle();
  EXPECT_EQ(emitter_->count("fields-aggregated"), 1u);  // within the interval
  EXPECT_FALSE(tab_->aggregated_fields().empty());
  // No line comes after the burst: the entries it left are aggregated once
  // the interval is over, and then the quiet tab is left alone.
  advance(std::chrono::seconds(5));
  const auto trailing = emitter_->events("fields-aggregated");
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_EQ(trailing[1].payload["fields"]["level"][0]["value"], "warn");
  EXPECT_EQ(trailing[1].payload["fields"]["level"][0]["count"], 2);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(emitter_->count("fields-aggregated"), 2u);
}

// A tab just made (or restored, or cleared) has its first entries' fields
// at once, not an interval after its start: what it shows has its fields.
TEST_F(ListenerTest, TheFirstEntryOfAnEmptyTabIsAggregatedAtOnce) {
  interval_->set(std::chrono::seconds(5));
  open();
  // Lines that arrive together are stored as one batch: the first batch is
  // counted whole, not by its first entry.
  send(R"({"level":"info"})");
  send(R"({"level":"warn"})");
  send(R"({"level":"warn"})");
  settle();
  auto agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_EQ(agg[0].payload["fields"]["level"][0]["value"], "warn");
  EXPECT_EQ(agg[0].payload["fields"]["level"][0]["count"], 2);
  EXPECT_EQ(agg[0].payload["fields"]["level"][1]["value"], "info");
  // What comes after waits for the interval as before.
  send(R"({"level":"info"})");
  send(R"({"level":"info"})");
  settle();
  EXPECT_EQ(emitter_->events("fields-aggregated").size(), 1u);
  advance(std::chrono::seconds(5));
  agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 2u);
  EXPECT_EQ(agg[1].payload["fields"]["level"][0]["value"], "info");
  EXPECT_EQ(agg[1].payload["fields"]["level"][0]["count"], 3);

  tab_->clear_logs(false);
  emitter_->clear();
  send(R"({"level":"error"})");
  settle();
  agg = emitter_->events("fields-aggregated");
  ASSERT_FALSE(agg.empty());
  EXPECT_EQ(agg.back().payload["fields"]["level"][0]["value"], "error");
}

}  // namespace
}  // namespace brindlex::tabs::testing
