// A re-parse of a large store goes a slice at a time: adds, queries and
// batches parsed before it began go on while it runs, every entry ends in
// the newest rules' form exactly once and in order, and a pass ends at once
// when it is asked to stop or a newer one waits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lines/log_entry.h"
#include "log_parser/pipeline.h"
#include "log_store/log_store.h"
#include "records/library.h"
#include "records/uuid.h"

namespace brindlex::log_store {
namespace {

using namespace std::chrono_literals;

// A pipeline of one grok step over "LEVEL text" lines.
struct Rules {
  explicit Rules(const std::string& name) {
    records::LogProcessor proc;
    proc.id = records::Uuid::v4();
    proc.name = name;
    proc.config.type = records::ProcessorConfig::Type::Grok;
    proc.config.pattern = "^%{LOGLEVEL:level} %{GREEDYDATA:message}$";
    pipeline.id = records::Uuid::v4();
    pipeline.steps.emplace_back().processor_id = proc.id;
    id = proc.id.to_string();
    processors.emplace(proc.id, std::move(proc));
  }
  records::LogPipeline pipeline;
  pipeline::ProcessorMap processors;
  std::string id;
};

// A received line as a tab stores it before any pipeline parsed it.
LogStore::Prepared line(std::size_t k) {
  LogStore::Arrival arrival;
  arrival.received_at = "2024-01-15T10:30:00+00:00";
  return LogStore::prepare_received(lines::LogEntry::from_line("INFO line " + std::to_string(k)),
                                    arrival);
}

std::string parsed_by(const Json& e) {
  auto it = e.find("parsed_by");
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t seq(const Json& e) {
  return id_sequence(e["id"].get<std::string>()).value_or(0);
}

// Where a pass waits, from its own thread, until the test lets it go.
class Gate {
 public:
  void hold() {
    std::unique_lock lk(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, 60s, [&] { return released_; });
  }
  bool wait_held(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return held_; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

TEST(ReparseSlices, AddsQueriesAndLateBatchesGoOnWhileItRuns) {
  constexpr std::size_t kEntries = 3 * LogStore::kReparseSlice;
  const Rules rules("levels");
  LogStore store(10 * kEntries);
  for (std::size_t k = 0; k < kEntries; ++k) store.add_prepared(line(k));
  // A query by a field builds its column (no entry has fields yet).
  auto by_level = [&] {
    return store
        .filtered_window(R"(level = "INFO")", "message", nullptr, std::nullopt,
                         WindowDirection::Latest, 10)
        .total;
  };
  EXPECT_EQ(by_level(), 0u);
  ASSERT_EQ(store.column_figures().names, std::vector<std::string>{"level"});
  // A batch parsed (as lines nobody parses) before the pass begins and
  // stored while it runs, as a tab's listener may store one.
  const std::uint64_t epoch = store.parse_epoch();
  const std::uint64_t first = store.reserve_ids(2);
  const std::vector<StoredPtr> late = {store.build(line(kEntries), first),
                                       store.build(line(kEntries + 1), first + 1)};

  // The pass waits at the first entry of its second slice.
  Gate gate;
  std::size_t asked = 0;
  auto pass = std::async(std::launch::async, [&] {
    return store.reparse(&rules.pipeline, &rules.processors, [&] {
      if (++asked == LogStore::kReparseSlice + 1) gate.hold();
      return false;
    });
  });
  ASSERT_TRUE(gate.wait_held(30s));
  const std::uint64_t decided = store.column_figures().decided;
  auto meanwhile = std::async(std::launch::async, [&] {
    store.add_built(late, epoch);
    store.add_prepared(line(kEntries + 2));
    const std::string pinned = store.snapshot().back()->id;
    store.pin(pinned);
    const std::uint64_t words =
        store.filtered_window("line", "message", nullptr, std::nullopt, WindowDirection::Latest, 10)
            .total;
    return std::pair(words, by_level());
  });
  const bool answered = meanwhile.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the store was held for the whole pass";
  if (answered) {
    // The first slice and the late batch are parsed; the column says so.
    const auto [words, levels] = meanwhile.get();
    EXPECT_EQ(words, kEntries + 3);
    EXPECT_EQ(levels, LogStore::kReparseSlice + 2);
    EXPECT_EQ(store.column_figures().decided - decided, kEntries + 3)
        << "the query did not use the column";
    // Half way: the first slice is in the new form, the last one not yet.
    const std::vector<Json> mid = store.all_entries();
    EXPECT_EQ(parsed_by(mid.front()), rules.id);
    EXPECT_EQ(parsed_by(mid[kEntries - 1]), "");
  }
  gate.release();
  const std::optional<std::size_t> count = pass.get();
  if (!answered) meanwhile.wait();

  // The pass counted the entries stored when it began; every one of them,
  // and the batch parsed before it, ends in its form, once and in order.
  EXPECT_EQ(count, kEntries);
  const std::vector<Json> all = store.all_entries();
  ASSERT_EQ(all.size(), kEntries + 3);
  for (std::size_t k = 0; k + 1 < all.size(); ++k) {
    ASSERT_LT(seq(all[k]), seq(all[k + 1])) << "at " << k;
    ASSERT_EQ(parsed_by(all[k]), rules.id) << "at " << k;
    ASSERT_EQ(all[k]["Structured"]["raw"], "INFO line " + std::to_string(k)) << "at " << k;
  }
  // Stored as given after the pass began (nobody parsed it).
  EXPECT_EQ(all.back()["Plain"], "INFO line " + std::to_string(kEntries + 2));
  EXPECT_EQ(store.pinned_ids().size(), 1u);
  EXPECT_EQ(by_level(), kEntries + 2);
}

// A stop asked for ends the pass at the next entry (the rest keeps its old
// form, and the answer says it was stopped); a re-parse asked for while one
// runs waits for it, and the newest rules win.
TEST(ReparseSlices, StopsWhenAskedAndGivesWayToANewerOne) {
  constexpr std::size_t kEntries = 2 * LogStore::kReparseSlice;
  const Rules older("older");
  const Rules newer("newer");
  {
    LogStore store(kEntries);
    for (std::size_t k = 0; k < kEntries; ++k) store.add_prepared(line(k));
    std::size_t asked = 0;
    EXPECT_EQ(store.reparse(&older.pipeline, &older.processors, [&] { return ++asked == 10; }),
              std::nullopt);
    const std::vector<Json> all = store.all_entries();
    EXPECT_EQ(parsed_by(all[8]), older.id);
    EXPECT_EQ(parsed_by(all[9]), "");
    EXPECT_EQ(parsed_by(all.back()), "");
  }
  {
    LogStore store(kEntries);
    for (std::size_t k = 0; k < kEntries; ++k) store.add_prepared(line(k));
    Gate gate;
    std::size_t asked = 0;
    auto first = std::async(std::launch::async, [&] {
      return store.reparse(&older.pipeline, &older.processors, [&] {
        if (++asked == 10) gate.hold();
        return false;
      });
    });
    ASSERT_TRUE(gate.wait_held(30s));
    auto second = std::async(std::launch::async,
                             [&] { return store.reparse(&newer.pipeline, &newer.processors); });
    // It waits for the first one (which is waiting here).
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    gate.release();
    // The first one ends (early, once it sees the second waiting) with what
    // it did: it was not stopped.
    const std::optional<std::size_t> done_first = first.get();
    ASSERT_TRUE(done_first.has_value());
    EXPECT_LE(*done_first, kEntries);
    EXPECT_EQ(second.get(), kEntries);
    for (const Json& e : store.all_entries()) ASSERT_EQ(parsed_by(e), newer.id) << e;
  }
}

}  // namespace
}  // namespace brindlex::log_store

namespace brindlex::log_store {
namespace {

// Stored lines joined by a rule as the tab joins received ones: by source,
// a line that starts no entry going into its source's entry before it (a
// leading one starting an entry of its own), within the bound on lines; the
// first line's id and a pin of any line stay with the joined entry.
TEST(JoinEntries, BySourceWithinTheBoundPinsKept) {
  LogStore store(100, [] { return std::int64_t{1700000000000}; });
  auto add = [&](const std::string& text, std::optional<std::string> source) {
    LogStore::Arrival arrival;
    arrival.received_at = "2024-01-15T10:30:00+00:00";
    arrival.source = std::move(source);
    return store.add_prepared(LogStore::prepare_received(lines::LogEntry::from_line(text), arrival))->id.str();
  };
  const std::string lead = add("  orphan frame", "a");
  const std::string a1 = add("START a1", "a");
  const std::string b1 = add("START b1", "b");
  const std::string a1x = add("  at a1 frame", "a");
  const std::string b1x = add("  at b1 frame", "b");
  add("  at a1 second frame", "a");
  const std::string a2 = add("START a2", "a");
  for (int i = 0; i < 4; ++i) add("  at a2 frame " + std::to_string(i), "a");
  ASSERT_TRUE(store.pin(a1x));

  const auto joined = store.join_entries(
      [](std::string_view line) { return line.starts_with("START"); }, /*max_lines=*/3,
      std::size_t{1} << 20);
  EXPECT_EQ(joined.groups, 4u);  // a1 and b1 with their frames, a2 twice (bound)
  std::vector<std::string> texts, ids;
  for (const Json& e : store.all_entries()) {
    texts.push_back(*LogStore::raw_text(e));
    ids.push_back(e["id"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "  orphan frame",
                       "START a1\n  at a1 frame\n  at a1 second frame",
                       "START b1\n  at b1 frame",
                       "START a2\n  at a2 frame 0\n  at a2 frame 1",
                       "  at a2 frame 2\n  at a2 frame 3",
                   }));
  EXPECT_EQ(ids[0], lead);
  EXPECT_EQ(ids[1], a1);
  EXPECT_EQ(ids[2], b1);
  EXPECT_EQ(ids[3], a2);
  EXPECT_EQ(store.pinned_ids(), (std::set<std::string>{a1}));
  EXPECT_EQ(std::count_if(joined.moved.begin(), joined.moved.end(),
                          [&](const auto& m) { return m.second == b1 && m.first == b1x; }),
            1);
  // Nothing left to join: nothing changes.
  EXPECT_EQ(store.join_entries([](std::string_view line) { return line.starts_with("START"); }, 3,
                               std::size_t{1} << 20)
                .groups,
            0u);
}

}  // namespace
}  // namespace brindlex::log_store
