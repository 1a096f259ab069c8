// The tab context: creation, markers, pins, query, clearing, re-parsing,
// pipeline changes, sources, statistics and auto-detect accessors.

#include "tabs/tab_context.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

using records::Json;

// Adds nothing to TabFixture but a suite name of its own. Sending a line does not store it at
// once, so each test that sends lines calls settle() before it reads the store, the figures or the
// recorded events.
class TabContextTest : public TabFixture {};

TEST_F(TabContextTest, ANewTabIsNamedAndPushesOneEmptyWindow) {
  open("t1", 10'000, std::nullopt);
  EXPECT_EQ(tab_->name(), "Untitled Tab");
  const auto events = emitter_->events("tab-window-updated");
  ASSERT_EQ(events.size(), 1u);
  // The payload is compared as whole text, so a key that is added, dropped or renamed fails here.
  // With no entries, first_id and last_id are null rather than absent.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"markers":[],"pinnedIds":[],"tabId":"t1","unfilteredTotal":0,)"
            R"("window":{"first_id":null,"has_more_after":false,"has_more_before":false,)"
            R"("last_id":null,"logs":[],"total":0}})");
  EXPECT_EQ(records::to_compact(tab_->stats()),
            R"({"log_count":0,"memory_usage":0,"source_count":0})");

  tab_.reset();
  // A given name is kept as it is, outer spaces included; the default name is for a tab created
  // without one.
  open("t2", 10'000, std::string("  spaced  "));
  EXPECT_EQ(tab_->name(), "  spaced  ");
  // A copy of a TabContext is another handle to the same tab: the name set through tab_ is read
  // back through the copy.
  TabContext alias = *tab_;
  tab_->set_name("renamed");
  EXPECT_EQ(alias.name(), "renamed");
}

// Marker ids are built from the tab's id and a running number. Removing marker 1 does not free its
// number, so the next marker is 2 and an id held by the page cannot come to mean another marker.
TEST_F(TabContextTest, MarkersAreNumberedPerTabAndNeverReused) {
  open("t7");
  emitter_->clear();
  EXPECT_EQ(tab_->add_marker("first", std::string("log-1"), std::string("red")).id, "marker-t7-1");
  EXPECT_TRUE(tab_->remove_marker("marker-t7-1").ok());
  EXPECT_EQ(tab_->add_marker("second", std::nullopt, std::nullopt).id, "marker-t7-2");
  // Counted since the clear above: one push each for the add, the remove and the second add.
  EXPECT_EQ(pushes(), 3u);

  // Neither label nor colour: succeeds, changes nothing, still pushes.
  EXPECT_TRUE(tab_->update_marker("marker-t7-2", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(pushes(), 4u);
  EXPECT_TRUE(tab_->update_marker("marker-t7-2", std::string("renamed"), std::string("blue")).ok());
  const auto markers = tab_->list_markers();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].label, "renamed");
  EXPECT_EQ(markers[0].color, "blue");
  EXPECT_EQ(markers[0].inserted_after_log_id, std::nullopt);
  // The creation time is written in UTC with a numeric offset, not with a trailing Z.
  EXPECT_TRUE(markers[0].created_at.ends_with("+00:00"));

  EXPECT_EQ(emitter_->events("tab-window-updated").back().payload["markers"][0]["id"],
            "marker-t7-2");

  // Of the two ids tried next, the first was given out and removed and the second never existed.
  // Both must give the same error, and a failed call must not push.
  const auto before = pushes();
  for (auto* id : {"marker-t7-1", "marker-t7-9"}) {
    auto r = tab_->remove_marker(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Marker ") + id + " not found");
    // A label is passed so that this is a real change; the failure then comes from the unknown id.
    auto u = tab_->update_marker(id, std::string("x"), std::nullopt);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), std::string("Marker ") + id + " not found");
  }
  EXPECT_EQ(pushes(), before);
}

// Three calls change the query and each pushes once: null to "error" in quotes, that to 'a', and
// 'a' back to nothing.
TEST_F(TabContextTest, SetQueryNormalisesAndPushesOnlyOnChange) {
  open();
  emitter_->clear();
  tab_->set_query(std::nullopt, std::nullopt);  // nothing set: nothing to push
  EXPECT_EQ(pushes(), 0u);
  // Outer spaces are trimmed and curly double quotes become straight ones, so a query pasted from
  // formatted text still reads as a quoted phrase.
  tab_->set_query(std::string("  \u201cerror\u201d  "), std::nullopt);
  ASSERT_TRUE(tab_->query().has_value());
  EXPECT_EQ(tab_->query()->text, "\"error\"");
  EXPECT_EQ(pushes(), 1u);
  tab_->set_query(std::string("\u2018a\u2019"), std::nullopt);
  EXPECT_EQ(tab_->query()->text, "'a'");
  // Blank text with an empty filter map counts as no query at all, so query() is empty again
  // rather than holding an empty text.
  tab_->set_query(std::string("   "), query::FieldFilterMap{});
  EXPECT_FALSE(tab_->query().has_value());
  EXPECT_EQ(pushes(), 3u);
}

TEST_F(TabContextTest, AFilteredWindowCountsMatchesAndTheUnfilteredTotalCountsAll) {
  open();
  send(R"({"level":"info","message":"a"})");
  send(R"({"level":"error","message":"b"})");
  send(R"({"level":"info","message":"c"})");
  settle();
  // Empty text with a field filter is still a query. The call itself pushes the window, which is
  // why the last event can be read without another settle().
  tab_->set_query(std::string(), query::FieldFilterMap{{"level", {"error"}}});
  const auto payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["unfilteredTotal"], 3);
  EXPECT_EQ(payload["window"]["total"], 1);
  ASSERT_EQ(payload["window"]["logs"].size(), 1u);
  EXPECT_EQ(payload["window"]["logs"][0]["Json"]["value"]["message"], "b");
}

TEST_F(TabContextTest, PinsAndMarkersTravelWithEveryPush) {
  open("t1", 2);
  for (int i = 0; i < 3; ++i) send("line " + std::to_string(i));
  settle();
  auto store = tab_->log_store();
  const auto first_id = store.all_entries().front()["id"].get<std::string>();
  store.toggle_pin(first_id);
  // The pin was set on the store directly; the push made by adding this marker carries both the
  // pin and the marker.
  tab_->add_marker("m", first_id, std::nullopt);
  const auto payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["pinnedIds"], Json::array({first_id}));
  EXPECT_EQ(payload["markers"].size(), 1u);
  EXPECT_EQ(payload["window"]["logs"].size(), 2u);
}

// Pinned entries are kept beside the limit: every count the tab gives says
// what it stores, its window holds them all, and a line the byte bound takes
// is counted.
TEST_F(TabContextTest, PinsBeyondTheLimitAreCountedWhereverTheTabCountsItsEntries) {
  open("t1", 5);
  for (int i = 0; i < 5; ++i) send("line " + std::to_string(i));
  settle();
  auto store = tab_->log_store();
  // Pins fill the limit of 5 completely. The three lines sent next are kept as well, because
  // pinned entries do not use up the limit: 5 pinned and 3 others make the 8 expected below.
  for (const auto& e : store.all_entries()) store.pin(e["id"].get<std::string>());
  for (int i = 5; i < 8; ++i) send("line " + std::to_string(i));
  settle();
  tab_->emit_window();
  auto payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["unfilteredTotal"], 8);
  EXPECT_EQ(payload["window"]["total"], 8);
  // The window is not cut at the limit of 5, so nothing is left before its first row.
  EXPECT_EQ(payload["window"]["has_more_before"], false);
  ASSERT_EQ(payload["window"]["logs"].size(), 8u);
  EXPECT_EQ(payload["window"]["logs"][0]["Plain"], "line 0");
  EXPECT_EQ(payload["window"]["logs"][7]["Plain"], "line 7");
  EXPECT_EQ(payload["pinnedIds"].size(), 5u);
  EXPECT_EQ(tab_->stats().log_count, 8u);
  auto m = tab_->memory_stats();
  EXPECT_EQ(m.log_count, 8u);
  EXPECT_EQ(m.dropped_entries, 0u);
  EXPECT_EQ(m.bound_bytes, store.byte_bound());

  // The pinned entries alone past the byte bound: new lines go at once,
  // and are counted.
  store.set_max_bytes(1);
  // The store does not take the 1 byte asked for but stops at this floor. It is asserted first
  // because the drop counts below hold only if the pinned entries already weigh more than the
  // bound.
  ASSERT_EQ(store.byte_bound(), 5 * log_store::LogStore::kBoundBytesPerEntry);
  send(std::string(4000, 'x'));
  send(std::string(4000, 'y'));
  settle();
  EXPECT_EQ(store.len(), 5u);
  m = tab_->memory_stats();
  EXPECT_EQ(m.dropped_entries, 2u + 3u);  // the two long lines, and the three unpinned before them
  EXPECT_EQ(m.log_count, 5u);
}

// Tabs together past the bound of all stores (64 KiB here): the tab that
// holds the most gives its oldest while another grows, its page is pushed
// what is left, and its figures count what it gave.
TEST_F(TabContextTest, TabsPastTheBoundOfAllStoresGiveFromTheLargestAndCountIt) {
  // The text of 50 lines is 50,090 characters, below 65,536; 30 more lines add 30,050, and the sum
  // of 80,140 is past the bound on text alone.
  constexpr std::size_t kBound = 64u << 10;
  auto budget = std::make_shared<log_store::StoreBudget>();
  budget->set_min_bytes(kBound);
  budget->set_cap(kBound);
  // Each call makes a new environment around the same budget object; sharing it is what makes the
  // two tabs count against one bound.
  auto with_budget = [&] {
    TabEnvironment e = env();
    e.budget = budget;
    return e;
  };
  // The limit of 10,000 entries is far above the 80 lines sent, so entries can go only because of
  // the shared byte bound.
  TabContext a = TabContext::create("a", "A", with_budget(), 10'000, interval_);
  TabContext b = TabContext::create("b", "B", with_budget(), 10'000, interval_);
  settle();
  auto feed = [&](TabContext& tab, int n) {
    auto tx = tab.sender();
    for (int i = 0; i < n; ++i)
      tx.try_send(TabLogMessage{std::nullopt,
                                lines::LogEntry::raw(std::to_string(i) + std::string(1000, 'x'))});
    settle();
  };
  feed(a, 50);
  // All 50 lines must fit before the other tab grows; otherwise the drops counted later could come
  // from this tab's own lines.
  ASSERT_EQ(a.log_store().len(), 50u);
  emitter_->clear();
  feed(b, 30);
  const auto fa = a.memory_stats();
  const auto fb = b.memory_stats();
  EXPECT_GT(fa.dropped_entries, 0u);
  // Each line is either held or counted as dropped, so none disappears without a trace.
  EXPECT_EQ(fa.dropped_entries + fa.log_count, 50u);
  // The growing tab stays the smaller one, so it gives nothing although its lines are what passed
  // the bound.
  EXPECT_EQ(fb.dropped_entries, 0u);
  EXPECT_EQ(fb.log_count, 30u);
  EXPECT_EQ(a.stats().log_count, fa.log_count);
  EXPECT_EQ(a.stats().memory_usage, fa.log_store_bytes);
  const auto figures = budget->figures();
  EXPECT_EQ(figures.dropped, fa.dropped_entries);
  EXPECT_LE(figures.bytes, kBound);
  EXPECT_EQ(figures.bytes, fa.log_store_bytes + fb.log_store_bytes);
  // The page of the tab that gave was shown what it holds now.
  std::optional<Json> last;
  // Both tabs push to the same emitter, so the last event may belong to the other tab; the loop
  // keeps the last one that names this tab.
  for (const auto& e : emitter_->events("tab-window-updated"))
    if (e.payload["tabId"] == "a") last = e.payload;
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["unfilteredTotal"], fa.log_count);
  // These tabs are locals rather than the fixture's tab_, so the test closes them itself and lets
  // the pending work run before they go out of scope.
  a.mark_closed();
  b.mark_closed();
  settle();
}

TEST_F(TabContextTest, ClearingReaggregatesAndKeepsMarkers) {
  open();
  for (const char* level : {"info", "info", "warn", "warn"})
    send(std::string(R"({"level":")") + level + "\"}");
  settle();
  auto store = tab_->log_store();
  // The first entry has level "info", so after the first clearing that is the one value left to
  // count.
  const auto pinned = store.all_entries().front()["id"].get<std::string>();
  store.toggle_pin(pinned);
  tab_->add_marker("stays", std::nullopt, std::nullopt);
  // Counts the fields now instead of waiting for the interval, so that there are two levels whose
  // counts the clearing has to correct.
  tab_->aggregate_now();
  ASSERT_EQ(tab_->aggregated_fields().at("level").size(), 2u);
  emitter_->clear();

  // With true, pinned entries stay: 3 of the 4 are removed and returned.
  const auto removed = tab_->clear_logs(true);
  EXPECT_EQ(removed.size(), 3u);
  EXPECT_EQ(tab_->stats().log_count, 1u);
  auto agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 1u);  // sent at once, no new line needed
  EXPECT_EQ(agg[0].payload["fields"]["level"].size(), 1u);

  // With false, the pinned entry goes too.
  tab_->clear_logs(false);
  EXPECT_EQ(tab_->stats().log_count, 0u);
  EXPECT_TRUE(tab_->aggregated_fields().empty());
  agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 2u);
  // An empty result is still sent; without it the page would go on showing the counts of entries
  // that are gone.
  EXPECT_TRUE(agg[1].payload["fields"].empty());
  EXPECT_EQ(tab_->list_markers().size(), 1u);
  EXPECT_EQ(emitter_->events("tab-window-updated").back().payload["unfilteredTotal"], 0);
}

TEST_F(TabContextTest, ReparseAppliesTheNewPipelineAndReaggregates) {
  open();
  // Sent before there is a pipeline, so the line is stored as plain text and gets its fields only
  // from the re-parse.
  send("ERROR disk full");
  settle();
  records::LogProcessor proc;
  proc.id = records::Uuid::v4();
  proc.name = "levels";
  proc.config.type = records::ProcessorConfig::Type::Grok;
  proc.config.pattern = "^%{LOGLEVEL:level} %{GREEDYDATA:message}$";
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  records::LogPipelineStep step;
  step.processor_id = proc.id;
  pl.steps.push_back(step);
  // The step names its processor by id alone, so the pipeline can be set before the processors.
  // Both have to be in place before reparse_logs() runs.
  tab_->set_pipeline(pl);
  tab_->set_processors({{proc.id, proc}});
  emitter_->clear();

  EXPECT_EQ(tab_->reparse_logs().value(), 1u);
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["Structured"]["fields"]["level"], "ERROR");
  // The re-parse replaces the parsed form of an entry but keeps the keys it got on arrival.
  EXPECT_TRUE(entries[0].contains("_received_at"));
  // The whole re-parse gives one push, not one for each entry.
  EXPECT_EQ(pushes(), 1u);
  const auto agg = emitter_->events("fields-aggregated");
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_TRUE(agg[0].payload["fields"].contains("level"));
}

// Builds a pipeline without steps whose regex marks the first line of a group. The timeout of 60
// seconds keeps a pending group from being stored by time while a test runs, so what ends it is
// the call under test.
records::LogPipeline multiline_pipeline(std::string pattern) {
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  records::MultilineRule r;
  r.start_pattern = std::move(pattern);
  r.pattern_type = records::MultilinePatternType::Regex;
  r.timeout_ms = 60'000;
  pl.multiline_rule = r;
  return pl;
}

TEST_F(TabContextTest, APipelineChangeStoresPendingGroupsWithArrivalKeys) {
  open();
  // With two sources, entries name the one they came from, which the _source check below relies
  // on.
  tab_->add_source(LogSourceType::tcp(5000));
  tab_->add_source(LogSourceType::tcp(5001));
  tab_->set_pipeline(multiline_pipeline("^START"));
  send("START a", "tcp:5000");
  send("  more", "tcp:5000");
  settle();
  // Both lines wait in the accumulator: a group ends when the next start line comes, and none was
  // sent.
  EXPECT_TRUE(stored().empty());

  // Dropping the pipeline also drops the accumulator, so the pending group has to be stored first
  // or its lines would be lost. The two lines become one entry joined by a newline.
  tab_->set_pipeline(std::nullopt);
  EXPECT_FALSE(tab_->has_multiline_accumulator());
  EXPECT_FALSE(tab_->pipeline().has_value());
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["Plain"], "START a\n  more");
  EXPECT_TRUE(entries[0].contains("_received_at"));
  EXPECT_EQ(entries[0]["_source"], "tcp:5000");
}

TEST_F(TabContextTest, ABadMultilineRuleKeepsThePipelineWithoutAnAccumulator) {
  open();
  // The pattern is not a valid regex, since its group and bracket are never closed. The call still
  // keeps the pipeline and just goes without an accumulator.
  tab_->set_pipeline(multiline_pipeline("(["));
  EXPECT_TRUE(tab_->pipeline().has_value());
  EXPECT_FALSE(tab_->has_multiline_accumulator());
  send("a");
  send("b");
  settle();
  EXPECT_EQ(stored().size(), 2u);  // lines are not joined
}

TEST_F(TabContextTest, SettingAPipelineResetsAnActiveSamplerOnce) {
  open();
  send("sample line");
  settle();
  // One unparsed line is enough to start the sampler; without this state the reset below would
  // have nothing to show.
  ASSERT_EQ(tab_->auto_detect_status().kind, AutoDetectStatus::Kind::Collecting);
  emitter_->clear();
  tab_->set_pipeline(std::nullopt);  // removing a pipeline leaves the sampler alone
  EXPECT_EQ(tab_->auto_detect_status().kind, AutoDetectStatus::Kind::Collecting);
  // A pipeline now handles the lines, so the samples collected so far are given up and the change
  // is told once.
  tab_->set_pipeline(multiline_pipeline("^x"));
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::idle());
  const auto events = emitter_->events("auto-detect-status-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"tabId", "t1"}, {"status", {{"type", "idle"}}}}));
  tab_->set_pipeline(multiline_pipeline("^x"));  // already idle: no event
  EXPECT_EQ(emitter_->count("auto-detect-status-changed"), 1u);
}

TEST_F(TabContextTest, AutoDetectAccessorsMoveTheState) {
  open();
  tab_->begin_auto_detect();
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::analyzing());
  tab_->auto_detect_failed("no luck", true);
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::failed("no luck", true));
  tab_->set_auto_detect_enabled(true);  // failed stays failed
  EXPECT_EQ(tab_->auto_detect_status().kind, AutoDetectStatus::Kind::Failed);
  // Clearing the history is what leads out of the failed state; enabling detection, as tried
  // above, does not.
  tab_->clear_auto_detect_history();
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::idle());
  tab_->set_auto_detect_enabled(false);
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::disabled());
  tab_->set_auto_detect_enabled(true);
  EXPECT_EQ(tab_->auto_detect_status(), AutoDetectStatus::idle());
}

TEST_F(TabContextTest, UnparsedSamplesFallBackToTheStore) {
  open();
  tab_->set_auto_detect_enabled(false);  // nothing sampled
  send("one");
  send("two");
  settle();
  // Read from the store, the samples come newest first.
  EXPECT_EQ(tab_->unparsed_samples(5), (std::vector<std::string>{"two", "one"}));
  tab_->set_auto_detect_enabled(true);
  for (int i = 0; i < 12; ++i) send("s" + std::to_string(i));
  settle();
  // Once lines are sampled, the samples are used instead of the store, oldest first and cut to the
  // number asked for: s0 to s4 of the 12 sent.
  EXPECT_EQ(tab_->unparsed_samples(5), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
}

// A source is identified by all its values. The second tcp 5000 is a duplicate, while another bind
// address or another flag on the same path makes a new source, so five calls leave four.
TEST_F(TabContextTest, SourcesAreUniqueAndStatisticsFollowThem) {
  open();
  tab_->add_source(LogSourceType::tcp(5000));
  tab_->add_source(LogSourceType::tcp(5000));
  tab_->add_source(LogSourceType::tcp(5000, "0.0.0.0"));
  tab_->add_source(LogSourceType::file("/var/log/a", false));
  tab_->add_source(LogSourceType::file("/var/log/a", true));
  EXPECT_EQ(tab_->sources().size(), 4u);
  EXPECT_EQ(tab_->stats().source_count, 4u);
  // The flag has to match too: the entry for the same path with false stays.
  tab_->remove_source(LogSourceType::file("/var/log/a", true));
  EXPECT_EQ(tab_->stats().source_count, 3u);
  EXPECT_EQ(records::to_compact(LogSourceType::tcp(5000)),
            R"({"type":"tcp","port":5000,"bind_address":"127.0.0.1"})");
  // A file source written without its flag reads as false.
  auto read = records::read_text<LogSourceType>(R"({"type":"file","path":"/x"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, LogSourceType::file("/x", false));
}

TEST_F(TabContextTest, MemoryStatsCountWhatTheEntriesTake) {
  open("t1");
  tab_->set_name("Tab");
  for (int i = 0; i < 999; ++i) send("l" + std::to_string(i));
  send(std::string(100'000, 'w'));  // one long line weighs as it is
  settle();
  auto m = tab_->memory_stats();
  EXPECT_EQ(m.log_count, 1000u);
  const std::size_t stored = tab_->log_store().stored_bytes();
  // A lower bound, since the exact weight depends on the platform: the text of the long line plus
  // one StoredLog for each of the 1000 entries.
  EXPECT_GT(stored, 100'000u + 1000 * sizeof(log_store::StoredLog));
  EXPECT_EQ(m.log_store_bytes, stored);
  EXPECT_EQ(m.aggregation_cache_bytes, 0u);
  EXPECT_EQ(m.total_bytes, m.log_store_bytes);
  EXPECT_EQ(tab_->stats().memory_usage, m.log_store_bytes);
  // Sets the cached counts directly, as pairs of count and value, so that their weight is known
  // without running an aggregation.
  tab_->set_aggregated_fields({{"level", {{3, "info"}, {1, "warn"}}}});
  m = tab_->memory_stats();
  // One field with two values weighs 5 + 96 + 64 = 165 bytes; a change to how the cache is weighed
  // has to change this sum.
  EXPECT_EQ(m.aggregation_cache_bytes, 5u + 2 * 48 + 64);
  EXPECT_EQ(m.tab_name, "Tab");
}

TEST_F(TabContextTest, AFailedPushNeverFailsTheOperation) {
  open();
  emitter_->set_failing(true);
  EXPECT_EQ(tab_->add_marker("m", std::nullopt, std::nullopt).id, "marker-t1-1");
  // Removing succeeds only if the marker was really stored, which shows that the failed push did
  // not undo the add.
  EXPECT_TRUE(tab_->remove_marker("marker-t1-1").ok());
}

TEST_F(TabContextTest, APausedTabPushesEverythingItHoldsUntilThePauseEnds) {
  open("t1", 2);
  send("line 0");
  send("line 1");
  settle();
  // The second argument starts the pause; a repeated id in the list does no harm to it.
  tab_->set_viewport_guard({"a", "a", "b"}, true);
  EXPECT_TRUE(tab_->log_store().paused());
  for (int i = 2; i < 6; ++i) send("line " + std::to_string(i));
  settle();
  tab_->emit_window();
  // The rows being read stay in the window: all six entries, none before.
  auto payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["window"]["logs"].size(), 6u);
  EXPECT_EQ(payload["window"]["logs"][0]["Plain"], "line 0");
  EXPECT_EQ(payload["window"]["has_more_before"], false);
  EXPECT_EQ(payload["unfilteredTotal"], 6);

  // Back at the bottom: the store evicts to its limit and the page is told
  // at once, without waiting for a new line.
  const auto before = pushes();
  tab_->set_viewport_guard({}, false);
  EXPECT_FALSE(tab_->log_store().paused());
  // Ending the pause pushes exactly once, although four entries are evicted.
  EXPECT_EQ(pushes(), before + 1);
  payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["window"]["logs"].size(), 2u);
  EXPECT_EQ(payload["unfilteredTotal"], 2);
  EXPECT_EQ(tab_->stats().log_count, 2u);
  // Six entries stay below the 20 that a paused tab with a limit of 2 may hold, so no overflow is
  // told.
  EXPECT_TRUE(emitter_->events("tab-pause-overflow").empty());
}

TEST_F(TabContextTest, APausedTabThatTakesInTooMuchFollowsTheNewestAgain) {
  open("t9", 2);
  // An empty list of ids still pauses the tab.
  tab_->set_viewport_guard({}, true);
  // Ten times the limit is held; one more resumes eviction.
  for (int i = 0; i < 21; ++i) send("line " + std::to_string(i));
  settle();
  // The tab left the pause by itself; nothing here called set_viewport_guard() with false.
  EXPECT_FALSE(tab_->log_store().paused());
  tab_->emit_window();
  const auto told = emitter_->events("tab-pause-overflow");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload, Json({{"tabId", "t9"}}));
  const auto payload = emitter_->events("tab-window-updated").back().payload;
  EXPECT_EQ(payload["window"]["logs"].size(), 2u);
  EXPECT_EQ(payload["window"]["logs"][1]["Plain"], "line 20");
  // Later pushes do not tell it again.
  send("line 21");
  settle();
  tab_->emit_window();
  // The emitter was not cleared, so a count of one means that this last push added no second
  // notice.
  EXPECT_EQ(emitter_->events("tab-pause-overflow").size(), 1u);
}

TEST_F(TabContextTest, LogPipingErrorsAreReturned) {
  open();
  auto r = tab_->configure_log_writer(true, std::string("/nonexistent-dir/x/pipe.log"));
  ASSERT_FALSE(r.ok());
  // Just the start of the message is compared, because the reason after it comes from the system.
  EXPECT_TRUE(r.error().starts_with("Failed to open log file: ")) << r.error();
  // Turning piping off needs no path and succeeds even after a failed attempt to turn it on.
  EXPECT_TRUE(tab_->configure_log_writer(false, std::nullopt).ok());
}

}  // namespace
}  // namespace brindlex::tabs::testing
