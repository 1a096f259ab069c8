#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_store/entry_form.h"
#include "log_store/log_store.h"
#include "records/library.h"

namespace brindlex::log_store {

using lines::LogEntry;
namespace {

std::int64_t fixed_clock() {
  return 1'700'000'000'123;
}

Json plain(const std::string& text) {
  return Json{{"Plain", text}};
}

// Store with a fixed id clock; entries are {"Plain": "e<k>"}.
struct StoreFixture : ::testing::Test {
  LogStore store{3, &fixed_clock, LogStore::own_id_counter()};
  std::vector<std::string> ids;

  std::string add(int k) {
    AddResult r = store.add(plain("e" + std::to_string(k)));
    ids.push_back(r.id);
    return r.id;
  }
  void add_n(int n) {
    for (int k = 1; k <= n; ++k) add(k);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Json& e : store.all_entries()) out.push_back(e["Plain"].get<std::string>());
    return out;
  }
  using Texts = std::vector<std::string>;
};

TEST_F(StoreFixture, IdsCountFromOneWithTheAppendMillisecondsAndSurviveClear) {
  EXPECT_EQ(add(1), "log-1700000000123-1");
  EXPECT_EQ(add(2), "log-1700000000123-2");
  store.clear(false);
  EXPECT_EQ(add(3), "log-1700000000123-3");
  // Copies share the store.
  LogStore copy = store;
  copy.add(plain("x"));
  EXPECT_EQ(store.len(), 2u);
}

// Stores take their ids' numbers from the program's one counter: entries of
// two tabs stored in the same millisecond, one at a time or in reserved
// blocks, never share an id, and each store finds only its own.
TEST(StoreIds, NoTwoStoresOfTheProgramShareAnId) {
  LogStore a(100, &fixed_clock);
  LogStore b(100, &fixed_clock);
  std::set<std::string> seen;
  std::vector<std::string> of_a, of_b;
  auto expect_new = [&](const std::string& id) {
    EXPECT_TRUE(id.starts_with("log-1700000000123-")) << id;
    EXPECT_TRUE(seen.insert(id).second) << id << " given twice";
  };
  for (int k = 0; k < 5; ++k) {
    of_a.push_back(a.add(plain("a" + std::to_string(k))).id);
    of_b.push_back(b.add(plain("b" + std::to_string(k))).id);
    expect_new(of_a.back());
    expect_new(of_b.back());
  }
  // A block reserved by one store while the other adds.
  const std::uint64_t first = b.reserve_ids(3);
  of_a.push_back(a.add(plain("a5")).id);
  expect_new(of_a.back());
  std::vector<StoredPtr> built;
  for (std::uint64_t n = first; n < first + 3; ++n)
    built.push_back(b.build(LogStore::prepare(plain("b")), n));
  b.add_built(built);
  for (const auto& e : built) {
    of_b.emplace_back(e->id);
    expect_new(of_b.back());
  }
  for (const auto& id : of_a) {
    EXPECT_NE(a.find({id}).front(), nullptr) << id;
    EXPECT_EQ(b.find({id}).front(), nullptr) << id;
  }
  for (const auto& id : of_b) EXPECT_EQ(a.find({id}).front(), nullptr) << id;
  // Each store's ids still ascend in the order of its entries.
  auto numbers = [](const LogStore& s) {
    std::vector<std::uint64_t> out;
    for (const auto& e : s.snapshot()) out.push_back(*id_sequence(std::string(e->id)));
    return out;
  };
  for (const LogStore* s : {&a, &b}) {
    const auto n = numbers(*s);
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end()));
  }
}

TEST_F(StoreFixture, EntriesLeaveWithTheirIdInKeyOrder) {
  store.add(Json{{"Json", {{"raw", "{}"}, {"value", Json::object()}}},
                 {"_source", "tcp:1"},
                 {"id", "stale"},
                 {"parsed_by", "p"}});
  const Json e = store.all_entries().at(0);
  EXPECT_EQ(e["id"], "log-1700000000123-1");
  // The cached text is the compact form with "id" in its sorted place.
  const LogWindow w = store.window(std::nullopt, WindowDirection::Latest, 10);
  EXPECT_EQ(
      w.logs.at(0).stored()->text,
      R"({"Json":{"raw":"{}","value":{}},"_source":"tcp:1","id":"log-1700000000123-1","parsed_by":"p"})");
  EXPECT_EQ(records::write_json(e), w.logs.at(0).stored()->text);
  // The store's id replaces the producer's own everywhere the entry is read.
  EXPECT_EQ(w.logs.at(0).stored()->with_id()["id"], "log-1700000000123-1");
  EXPECT_FALSE(w.logs.at(0).stored()->data().contains("id"));
  EXPECT_EQ(w.logs.at(0).stored()->data()["parsed_by"], "p");
}

std::int64_t far_clock() {
  return std::numeric_limits<std::int64_t>::max();
}

// The text written ahead of the id (on any thread) and completed when the id
// is known is the compact form of the entry with its id, for every shape of
// data, also when the id is longer than the room kept for it.
TEST(StoredText, EveryShapeOfDataIsWrittenWithItsIdInPlace) {
  const std::vector<Json> shapes = {
      Json::object(),
      Json{{"id", "own"}},
      Json{{"A", 1}, {"Z", "z"}},
      Json{{"zeta", {1, 2}}, {"kappa", nullptr}},
      Json{{"Plain", "\"quoted\"\n\u00e9"}, {"_received_at", "t"}, {"parsed_by", "p"}},
      Json("a bare string"),
      Json::array({1, "two"}),
      Json(nullptr),
  };
  for (LogStore::Clock clock : {&fixed_clock, &far_clock}) {
    LogStore store(100, clock);
    for (const Json& data : shapes) {
      const StoredPtr added = store.add_stored(data);
      Json expected;
      if (data.is_object()) {
        expected = data;
        expected["id"] = added->id;
      } else {
        expected = Json{{"id", added->id}, {"value", data}};
      }
      EXPECT_EQ(added->text, records::write_json(expected)) << data.dump();
      EXPECT_EQ(added->wrapped(), !data.is_object());
      EXPECT_EQ(StoredLog::make(added->id.str(), data)->text, added->text) << data.dump();
    }
  }
}

// A received entry written straight into its stored text is the text of its
// value with the arrival keys set, for every kind and every set of keys.
TEST(StoredText, ReceivedEntriesAreWrittenAsTheirValueWithTheArrivalKeys) {
  const std::string odd = "tab\t \"q\" back\\slash \u00e9 \x01 \xf0\x9f\x98\x80";
  const std::vector<LogEntry> entries = {
      LogEntry::raw(odd),
      LogEntry::plain(""),
      LogEntry::json("{\"a\": 1}", Json{{"a", 1}, {"b", {2.5, nullptr, true}}, {"id", "x"}}),
      LogEntry::json("7", Json(7)),
      LogEntry::structured(odd, "grok", Json{{"z", "1"}, {"a", odd}, {"n", Json::object()}}),
      LogEntry::structured("r", "regex", Json::object(), 0.25f),
      LogEntry::structured("r", "json", Json::array({1}), std::nanf("")),
      LogEntry::multiline({"first", odd, ""}),
      LogEntry::multiline({}, "java"),
  };
  std::vector<LogStore::Arrival> arrivals(3);
  arrivals[0].received_at = "2024-01-15T10:30:00.120+00:00";
  arrivals[1] = arrivals[0];
  arrivals[1].source = "tcp:" + odd;
  arrivals[2] = arrivals[1];
  arrivals[2].parsed_by = "8c0a7e0e-0000-4000-8000-000000000000";
  arrivals[2].parsed_by_name = odd;
  // Each its own counter: the same ids on both roads.
  LogStore direct(1000, &fixed_clock, LogStore::own_id_counter());
  LogStore through_value(1000, &fixed_clock, LogStore::own_id_counter());
  for (const LogEntry& entry : entries) {
    for (const LogStore::Arrival& arrival : arrivals) {
      Json data = entry.to_value();
      data["_received_at"] = arrival.received_at;
      if (arrival.source) data["_source"] = *arrival.source;
      if (arrival.parsed_by) data["parsed_by"] = *arrival.parsed_by;
      if (arrival.parsed_by_name) data["parsed_by_name"] = *arrival.parsed_by_name;
      EXPECT_EQ(direct.add_prepared(LogStore::prepare_received(entry, arrival))->text,
                through_value.add_stored(std::move(data))->text)
          << entry.to_compact();
    }
  }
}

TEST_F(StoreFixture, EvictsTheOldestWhenFull) {
  add_n(3);
  AddResult r = store.add(plain("e4"));
  EXPECT_TRUE(r.eviction.evicted);
  EXPECT_EQ(r.eviction.evicted_ids, std::vector<std::string>{ids[0]});
  EXPECT_EQ(texts(), (Texts{"e2", "e3", "e4"}));
}

// A pinned entry keeps its place and does not count against the limit; a
// guarded one keeps its place but counts.
TEST_F(StoreFixture, PinnedAndGuardedEntriesKeepTheirPlace) {
  add_n(3);
  store.toggle_pin(ids[0]);
  store.add(plain("e4"));
  EXPECT_EQ(texts(), (Texts{"e1", "e2", "e3", "e4"}));

  store.set_guard_ids({ids[2]});  // e3, in the middle
  store.add(plain("e5"));
  store.add(plain("e6"));
  EXPECT_EQ(texts(), (Texts{"e1", "e3", "e5", "e6"}));
  EXPECT_TRUE(store.is_pinned(ids[0]));
  EXPECT_EQ(store.memory_dropped(), 0u);
}

TEST_F(StoreFixture, AllPinnedShrinkEvictsNothing) {
  LogStore big(10, &fixed_clock);
  for (int k = 0; k < 4; ++k) big.toggle_pin(big.add(plain("p")).id);
  const std::uint64_t passes = big.eviction_count();
  EXPECT_TRUE(big.set_max_logs(2).empty());
  EXPECT_EQ(big.len(), 4u);
  EXPECT_EQ(big.eviction_count(), passes);
}

// Pinned tabs: pins do not count against the entry limit, so new lines are
// kept and the oldest unpinned go; the byte bound still holds, and what it
// takes that the limit would have kept is counted. Every case runs with the
// lines stored one at a time and built in batches (one batch per row).
TEST(StorePins, PinnedEntriesStayBesideTheLimitAndTheByteBoundCountsWhatItTakes) {
  constexpr std::size_t kBig = 5u << 10;  // a "large" line
  struct Op {
    enum Kind { Add, Pin, Unpin, Bound } kind;
    int from = 0;  // Add: lines from..to; Pin/Unpin: lines from..to
    int to = 0;
    std::size_t size = 0;  // Add: padding of each line; Bound: the byte bound
  };
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Op> ops;
    std::vector<int> kept;  // the lines stored at the end, oldest first
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"five pinned, then three more lines",
       5,
       {{Op::Add, 1, 5}, {Op::Pin, 1, 5}, {Op::Add, 6, 8}},
       {1, 2, 3, 4, 5, 6, 7, 8},
       0},
      {"five pinned, then eight more: the oldest unpinned go",
       5,
       {{Op::Add, 1, 5}, {Op::Pin, 1, 5}, {Op::Add, 6, 13}},
       {1, 2, 3, 4, 5, 9, 10, 11, 12, 13},
       0},
      {"some pinned among the newest",
       5,
       {{Op::Add, 1, 5}, {Op::Pin, 2, 2}, {Op::Pin, 4, 4}, {Op::Add, 6, 8}},
       {2, 3, 4, 5, 6, 7, 8},
       0},
      {"unpinned again: they count once more",
       5,
       {{Op::Add, 1, 5}, {Op::Pin, 1, 5}, {Op::Add, 6, 8}, {Op::Unpin, 1, 5}, {Op::Add, 9, 9}},
       {5, 6, 7, 8, 9},
       0},
      {"pinned large entries fill the byte bound: new lines are dropped and counted",
       5,
       {{Op::Add, 1, 3, kBig}, {Op::Pin, 1, 3}, {Op::Bound, 0, 0, 2 * kBig}, {Op::Add, 4, 6}},
       {1, 2, 3},
       3},
      {"a pinned large entry beside large lines: the byte bound takes the oldest",
       5,
       {{Op::Bound, 0, 0, 3 * kBig + 512},
        {Op::Add, 1, 1, kBig},
        {Op::Pin, 1, 1},
        {Op::Add, 2, 6, kBig},
        {Op::Add, 7, 11}},
       {1, 7, 8, 9, 10, 11},
       3},
  };
  for (const Case& c : cases) {
    for (const bool batches : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (batches ? ", built in batches" : ", one at a time"));
      LogStore store{c.limit, &fixed_clock};
      store.set_max_bytes(1u << 20);
      std::vector<std::string> ids(64);
      for (const Op& op : c.ops) {
        switch (op.kind) {
          case Op::Add: {
            auto line = [&](int k) {
              return plain("e" + std::to_string(k) + " " + std::string(op.size, 'x'));
            };
            if (batches) {
              const int n = op.to - op.from + 1;
              const std::uint64_t first = store.reserve_ids(static_cast<std::size_t>(n));
              std::vector<StoredPtr> built;
              for (int k = op.from; k <= op.to; ++k) {
                built.push_back(store.build(LogStore::prepare(line(k)),
                                            first + static_cast<std::uint64_t>(k - op.from)));
                ids[k] = built.back()->id;
              }
              store.add_built(built);
            } else {
              for (int k = op.from; k <= op.to; ++k) ids[k] = store.add(line(k)).id;
            }
            break;
          }
          case Op::Pin:
          case Op::Unpin:
            for (int k = op.from; k <= op.to; ++k)
              EXPECT_TRUE(op.kind == Op::Pin ? store.pin(ids[k]) : store.unpin(ids[k]));
            break;
          case Op::Bound:
            store.set_max_bytes(op.size);
            break;
        }
      }
      std::vector<int> kept;
      for (const Json& e : store.all_entries()) {
        const std::string text = e["Plain"].get<std::string>();
        kept.push_back(std::stoi(text.substr(1, text.find(' ') - 1)));
      }
      EXPECT_EQ(kept, c.kept);
      EXPECT_EQ(store.len(), c.kept.size());
      EXPECT_EQ(store.memory_dropped(), c.dropped);
    }
  }
}

TEST_F(StoreFixture, PausedStoreKeepsEverythingUpToTenTimesItsLimitThenResumes) {
  add_n(3);
  store.set_paused(true);
  for (int k = 4; k <= 30; ++k) EXPECT_FALSE(store.add(plain("e" + std::to_string(k))).eviction.evicted);
  EXPECT_EQ(store.len(), 30u);
  EXPECT_TRUE(store.paused());
  EXPECT_EQ(store.pause_overflows(), 0u);
  // The 31st entry is one too many: eviction resumes down to the limit, and
  // the pinned entry is still spared, but not the one the page's view
  // spared: the guard ends with the pause (the page goes back to the tail).
  store.toggle_pin(ids[0]);
  store.set_guard_ids({ids[1]});
  AddResult r = store.add(plain("e31"));
  EXPECT_TRUE(r.eviction.evicted);
  EXPECT_EQ(r.eviction.evicted_ids.size(), 27u);
  EXPECT_FALSE(store.paused());
  EXPECT_EQ(store.pause_overflows(), 1u);
  EXPECT_EQ(texts(), (Texts{"e1", "e29", "e30", "e31"}));
  store.add(plain("e32"));
  EXPECT_EQ(texts(), (Texts{"e1", "e30", "e31", "e32"}));
  // Resuming again (the page catching up) does nothing more.
  const std::uint64_t passes = store.eviction_count();
  store.set_paused(false);
  EXPECT_EQ(store.eviction_count(), passes);
  EXPECT_EQ(store.pause_overflows(), 1u);
}

TEST_F(StoreFixture, PausedStoreResumesPastItsByteBound) {
  add_n(3);
  const std::size_t three = store.stored_bytes();
  EXPECT_GT(three, 0u);
  // Entries differ by a byte or two as their ids grow: a bound of `room`
  // entries with that slack holds `room` of them and not one more.
  const std::size_t one = three / 3;
  ASSERT_GT(one, 12u);
  // The bound counts what arrives while paused, not what the store already
  // held: a bound smaller than the store's own text still leaves room (a
  // full store of long lines could otherwise never be paused).
  for (const std::size_t room : {2u, 1u}) {
    SCOPED_TRACE(room);
    store.clear(false);
    ids.clear();
    add_n(3);
    store.set_paused_max_bytes(room * (one + 3));
    store.set_paused(true);
    for (std::size_t k = 0; k < room; ++k) add(4 + static_cast<int>(k));
    EXPECT_EQ(store.len(), 3 + room);
    EXPECT_TRUE(store.paused());
    const std::uint64_t before = store.pause_overflows();
    add(9);
    EXPECT_FALSE(store.paused());
    EXPECT_EQ(store.pause_overflows(), before + 1);
    EXPECT_EQ(store.len(), 3u);
    EXPECT_EQ(texts().back(), "e9");
    // The evicted entries' bytes left with them (three entries again, their
    // ids a few digits longer).
    EXPECT_LT(store.stored_bytes(), three + 9);
  }
  // A new pause counts from what the store holds then.
  store.set_paused(true);
  add(10);
  EXPECT_TRUE(store.paused());
  // Clearing counts the bytes again.
  store.clear(false);
  EXPECT_EQ(store.stored_bytes(), 0u);
}

// Beside its entry limit a store keeps a bounded amount of memory: 100 long
// lines into a 1,000-entry store (lines of 64 KiB and a bound of 1 MiB here,
// to keep the test small; the same as 2 MiB lines against the default
// bound) leave the newest that fit, whether stored one at a time or built in
// batches, paused or not; pinned entries stay.
TEST(StoreByteBound, LongLinesEvictTheOldestPastTheBound) {
  constexpr std::size_t kLine = 64u << 10;
  constexpr std::size_t kBound = 1u << 20;
  const std::string line(kLine, 'x');
  struct Case {
    const char* name;
    bool batches;
    bool paused;
  };
  for (const Case& c : {Case{"one at a time", false, false}, Case{"built in batches", true, false},
                        Case{"paused", false, true}}) {
    SCOPED_TRACE(c.name);
    LogStore store{1000};
    ASSERT_LT(1000 * LogStore::kBoundBytesPerEntry, kBound);
    store.set_max_bytes(kBound);
    const std::string first = store.add(plain("pinned " + line)).id;
    store.pin(first);
    store.set_paused(c.paused);
    for (int k = 0; k < 100;) {
      if (c.batches) {
        const std::uint64_t n = store.reserve_ids(4);
        std::vector<StoredPtr> built;
        for (int i = 0; i < 4; ++i)
          built.push_back(store.build(LogStore::prepare(plain(std::to_string(k + i) + line)),
                                      n + static_cast<std::uint64_t>(i)));
        store.add_built(built);
        k += 4;
      } else {
        store.add(plain(std::to_string(k) + line));
        ++k;
      }
    }
    EXPECT_LE(store.stored_bytes(), kBound);
    EXPECT_GE(store.stored_bytes(), kBound - 2 * (kLine + 128));
    const std::vector<Json> all = store.all_entries();
    ASSERT_GE(all.size(), 3u);
    EXPECT_LE(all.size(), kBound / kLine);
    EXPECT_GE(store.stored_bytes(), all.size() * kLine);  // long lines weigh what they hold
    EXPECT_EQ(all.front()["id"], first);  // pinned, so kept
    EXPECT_TRUE(all.back()["Plain"].get<std::string>().starts_with("99x"));
  }
  // The bound in force by default leaves a tab of ordinary lines alone.
  LogStore plain_store{1000};
  for (int k = 0; k < 1000; ++k) plain_store.add(plain("an ordinary line " + std::to_string(k)));
  EXPECT_EQ(plain_store.len(), 1000u);
  EXPECT_GE(LogStore::kMaxStoredBytes, std::size_t{1} << 30);
}

// An entry whose text would be too large to hold (past the 31 bits its size
// is kept in) is never built: a short entry saying so stands in for it, in
// its place, and it counts among the entries a byte bound took. Made packed,
// as a grok match is, so that its text is large while what it holds is not:
// a line of NULs (each written as six bytes) with many fields that are the
// whole line.
TEST(StoreByteBound, AnEntryTooLargeToHoldIsStoodInForAndCounted) {
  const std::string line(1u << 20, '\0');
  std::vector<std::string> names;
  for (int k = 0; k < 400; ++k) names.push_back("f" + std::to_string(1000 + k));
  std::vector<LogStore::StringField> fields;
  for (const auto& name : names) fields.push_back({name, line});
  LogStore::Arrival a;
  a.received_at = "2026-12-15T10:00:00+00:00";
  const LogStore::Prepared huge = LogStore::prepare_received_strings(line, fields, "grok", a);
  ASSERT_FALSE(huge.packed.empty());
  ASSERT_GT(huge.packed_text_size, std::size_t{1} << 31);
  for (bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "added");
    LogStore store{10};
    store.add(plain("before"));
    if (built) {
      const std::uint64_t n = store.reserve_ids(1);
      const StoredPtr entry = store.build(huge, n);
      store.add_built(std::span(&entry, 1));
    } else {
      store.add_prepared(huge);
    }
    store.add(plain("after"));
    const std::vector<Json> all = store.all_entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["Plain"], "before");
    EXPECT_EQ(all[2]["Plain"], "after");
    const std::string note = all[1].value("Plain", "");
    EXPECT_TRUE(note.starts_with("An entry of ") &&
                note.find(" bytes was left out") != std::string::npos)
        << all[1].dump();
    EXPECT_EQ(store.memory_dropped(), 1u);
  }
}

// A packed access entry as the access-log processor stores it: its fields
// slices of the line.
StoredPtr add_access(LogStore& store, int k) {
  const std::string line = "192.168.1." + std::to_string(k % 250) +
                           " - - [15/Jan/2024:10:00:00 +0000] \"GET /shop/item/" +
                           std::to_string(k) +
                           " HTTP/1.1\" 200 5123 \"https://example.test/\" \"Mozilla/5.0 (X11)\"";
  const std::string_view v(line);
  auto between = [&](std::string_view from, std::string_view to, std::size_t at = 0) {
    const std::size_t a = v.find(from, at) + from.size();
    return v.substr(a, v.find(to, a) - a);
  };
  const std::string_view request = between("\"GET ", " ");
  const LogStore::StringField fields[] = {
      {"agent", between("\" \"", "\"", v.find("https"))},
      {"auth", v.substr(v.find(" - -") + 3, 1)},
      {"bytes", v.substr(v.find("5123"), 4)},
      {"clientip", v.substr(0, v.find(' '))},
      {"httpversion", between("HTTP/", "\"")},
      {"ident", v.substr(v.find(" - -") + 1, 1)},
      {"referrer", between(" \"", "\"", v.find("5123"))},
      {"request", request},
      {"response", v.substr(v.find(" 200 ") + 1, 3)},
      {"timestamp", between("[", "]")},
      {"verb", v.substr(v.find("GET"), 3)},
  };
  LogStore::Arrival a;
  a.received_at = "2026-12-15T10:00:00.250+00:00";
  a.parsed_by = "a0b1c2d3";
  a.parsed_by_name = "Apache access";
  return store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", a));
}

// The bound counts what the entries take in memory, and grows with the
// entry limit, so a limit raised far past the default is honoured for
// ordinary lines (as a 10,000,000-entry tab of access lines would outgrow
// the fixed part), while long lines stay bounded by the limit's share. What
// the store reports is what its entries take: for packed ones their parts,
// not their written text.
TEST(StoreByteBound, ARaisedLimitIsHonouredForOrdinaryLines) {
  constexpr std::size_t kLimit = 2000;
  LogStore store{kLimit, &fixed_clock};
  store.set_max_bytes(64u << 10);  // far below what the limit's entries take
  std::size_t text = 0;
  std::size_t parts = 0;
  for (int k = 0; k < static_cast<int>(kLimit); ++k) {
    const StoredPtr e = add_access(store, k);
    ASSERT_NE(e->text.packed(), nullptr);
    text += e->text.size();
    parts += detail::Packed(e->text.packed()).size();  // the line, the places and the id
  }
  EXPECT_EQ(store.len(), kLimit);
  EXPECT_EQ(store.eviction_count(), 0u);
  EXPECT_GE(store.stored_bytes(), parts + kLimit * sizeof(StoredLog));
  EXPECT_LE(store.stored_bytes(), parts + kLimit * (sizeof(StoredLog) + 64));
  EXPECT_LT(store.stored_bytes(), text / 2);
  EXPECT_EQ(store.estimated_bytes(), store.stored_bytes());

  // Long lines at the same limit: the newest that fit in its share.
  constexpr std::size_t kLine = 64u << 10;
  for (int k = 0; k < 100; ++k) store.add(plain(std::to_string(k) + std::string(kLine, 'y')));
  EXPECT_LE(store.stored_bytes(), kLimit * LogStore::kBoundBytesPerEntry);
  EXPECT_GE(store.stored_bytes(), kLimit * LogStore::kBoundBytesPerEntry - 2 * (kLine + 128));
  EXPECT_LE(store.len(), kLimit * LogStore::kBoundBytesPerEntry / kLine);
  // A lowered limit lowers its share.
  store.set_max_logs(kLimit / 2);
  EXPECT_LE(store.stored_bytes(), kLimit / 2 * LogStore::kBoundBytesPerEntry);
  EXPECT_GE(store.len(), 3u);
}

TEST_F(StoreFixture, SetMaxLogsReturnsEvictedIdsOldestFirst) {
  store.set_max_logs(5);
  add_n(5);
  EXPECT_TRUE(store.set_max_logs(8).empty());
  EXPECT_EQ(store.set_max_logs(2), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(store.max_logs(), 2u);
}

TEST_F(StoreFixture, PinsNeedNoEntryAndClearLeavesThemAlone) {
  EXPECT_TRUE(store.toggle_pin("log-0-999"));
  EXPECT_EQ(store.pinned_ids(), std::set<std::string>{"log-0-999"});
  EXPECT_FALSE(store.toggle_pin("log-0-999"));

  add_n(3);
  store.toggle_pin(ids[1]);
  EXPECT_EQ(store.clear(true), (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(texts(), (Texts{"e2"}));
  EXPECT_EQ(store.clear(false), (std::vector<std::string>{ids[1]}));
  EXPECT_EQ(store.pinned_ids(), std::set<std::string>{ids[1]});
  store.clear_pins();
  EXPECT_TRUE(store.pinned_ids().empty());
}

// Pins from outside are bounded: ids of at most 256 bytes, and at most
// 10,000 pinned ids that name no stored entry; entries of the store can
// always be pinned.
TEST_F(StoreFixture, BoundedPinsRefuseLongIdsAndTooManyLooseOnes) {
  add_n(3);
  const std::string longest(LogStore::kMaxPinIdBytes, 'x');
  using Pin = Result<bool> (LogStore::*)(const std::string&);
  const Pin pins[] = {&LogStore::pin_bounded, &LogStore::toggle_pin_bounded};
  EXPECT_EQ(store.pin_bounded(longest).value(), true);
  for (Pin pin : pins) {
    auto refused = (store.*pin)(longest + "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid log id");
  }
  EXPECT_EQ(store.pinned_ids().size(), 1u);

  // `longest` is the first loose pin; fill up to the bound.
  for (std::size_t i = 1; i < LogStore::kMaxLoosePins; ++i)
    ASSERT_TRUE(store.pin_bounded("loose-" + std::to_string(i)).ok()) << i;
  for (Pin pin : pins) {
    auto refused = (store.*pin)("one-more");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Too many pinned entries");
  }
  // An id already pinned is no new pin, a stored entry always fits, and an
  // unpinned loose id makes room again.
  EXPECT_EQ(store.pin_bounded("loose-1").value(), false);
  EXPECT_EQ(store.pin_bounded(ids[0]).value(), true);
  EXPECT_EQ(store.toggle_pin_bounded(ids[1]).value(), true);
  EXPECT_EQ(store.toggle_pin_bounded("loose-1").value(), false);
  EXPECT_EQ(store.toggle_pin_bounded("one-more").value(), true);
  EXPECT_EQ(store.pinned_ids().size(), LogStore::kMaxLoosePins + 2);
}

TEST(RawText, FirstStringAmongTheKnownPlaces) {
  struct Case {
    const char* data;
    std::optional<std::string> raw;
  } cases[] = {
      {R"({"Raw": 5, "Plain": "x"})", "x"},
      {R"({"Parsed": {"_raw": "p"}, "_raw": "q"})", "p"},
      {R"({"Structured": {"raw": "s"}, "Json": {"raw": "j"}})", "s"},
      {R"({"_raw": "q", "Json": {"raw": "j"}})", "q"},
      {R"({"Json": {"raw": "j"}})", "j"},
      {R"({"Multiline": {"lines": ["a"]}})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LogStore::raw_text(Json::parse(c.data)), c.raw) << c.data;
}

TEST(UnparsedLogs, DistinctUnparsedTextsNewestFirst) {
  LogStore store(10);
  store.add(Json{{"Plain", "old"}});
  store.add(Json{{"Json", {{"raw", "{\"a\":1}"}, {"value", {{"a", 1}}}}}});
  store.add(Json{{"Plain", "dup"}});
  store.add(Json{{"Plain", "dup"}});
  store.add(Json{{"Structured", {{"raw", "parsed"}}}, {"parsed_by", nullptr}});
  store.add(Json{{"Multiline", {{"lines", {"m"}}}}});
  EXPECT_TRUE(store.unparsed_logs(0).empty());
  EXPECT_EQ(store.unparsed_logs(10), (std::vector<std::string>{"dup", "{\"a\":1}", "old"}));
  EXPECT_EQ(store.unparsed_logs(2), (std::vector<std::string>{"dup", "{\"a\":1}"}));
}

TEST(Reparse, KeepsArrivalKeysIdsAndPinsAndCountsOnlyRawEntries) {
  LogStore store(10);
  const std::string a = store
                            .add(Json{{"Plain", "{\"level\":\"info\",\"ts\":1}"},
                                      {"_received_at", "t0"},
                                      {"_source", "tcp:9"}})
                            .id;
  store.add(Json{{"Multiline", {{"lines", {"x", "y"}}}}});
  store.add(Json{{"Raw", "not json"}});
  store.toggle_pin(a);

  EXPECT_EQ(store.reparse(nullptr, nullptr), 2u);
  const std::vector<Json> all = store.all_entries();
  EXPECT_EQ(all[0], Json::parse(R"({"Json":{"raw":"{\"level\":\"info\",\"ts\":1}",
      "value":{"level":"info","ts":1}},"_received_at":"t0","_source":"tcp:9","id":")" +
                                a + "\"}"));
  EXPECT_EQ(all[1], Json::parse(R"({"Multiline":{"lines":["x","y"]},"id":")" +
                                all[1]["id"].get<std::string>() + "\"}"));
  EXPECT_EQ(all[2]["Plain"], "not json");
  EXPECT_TRUE(store.pinned_ids().contains(a));
  // The cache follows the new data.
  const LogWindow w = store.window(std::nullopt, WindowDirection::Latest, 3);
  EXPECT_EQ(w.logs[0].stored()->text, records::write_json(all[0]));
}

TEST(Reparse, AnEmptyPipelineFallsBackToTheLineReader) {
  LogStore store(10);
  store.add(Json{{"Raw", "plain words"}});
  records::LogPipeline pipeline;
  pipeline::ProcessorMap processors;
  EXPECT_EQ(store.reparse(&pipeline, &processors), 1u);
  EXPECT_EQ(store.all_entries()[0]["Plain"], "plain words");
}

}  // namespace
}  // namespace brindlex::log_store

namespace brindlex::log_store {
namespace {

// Pages read while another thread appends and evicts: every page is in store
// order without duplicates, and the store never exceeds its limit.
TEST(StoreConcurrency, PagesStayOrderedWhileEntriesArriveAndLeave) {
  LogStore store(300);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 0; k < 20'000; ++k)
      store.add(Json{{"Json", {{"raw", "x"}, {"value", {{"level", k % 3 ? "info" : "error"}}}}}});
    done = true;
  });
  auto sequence = [](std::string_view id) {
    return std::stoull(std::string(id.substr(id.rfind('-') + 1)));
  };
  std::size_t pages = 0;
  while (!done || pages < 10) {
    const LogWindow w = store.filtered_window("level:error", "message", nullptr, std::nullopt,
                                              WindowDirection::Latest, 50);
    const LogWindow plain = store.window(std::nullopt, WindowDirection::Latest, 1000);
    for (const LogWindow* page : {&w, &plain}) {
      for (std::size_t i = 1; i < page->logs.size(); ++i)
        ASSERT_LT(sequence(page->logs[i - 1].id()->str()), sequence(page->logs[i].id()->str()));
    }
    ASSERT_LE(plain.total, 300u);
    ++pages;
  }
  writer.join();
  EXPECT_EQ(store.len(), 300u);
}

// What a follower reads from changes_since must be what the store holds:
// the runs spell out every stored number in order, each run as long as it
// can be, and the entries handed out are those numbered above `after`
// (every entry when the generation given is not the store's), through pins,
// guards, pauses, lower and higher limits and clears.
TEST(StoreChanges, RunsAndNewEntriesMatchTheStoreThroughRandomChanges) {
  std::mt19937 rng(5);
  LogStore store(20, &fixed_clock);
  for (int step = 0; step < 1500; ++step) {
    const auto snap = store.sequenced_snapshot();
    auto some_id = [&] { return std::string(snap.entries[rng() % snap.entries.size()]->id); };
    const unsigned op = rng() % 10;
    if (op < 4) {
      for (unsigned k = rng() % 6; k > 0; --k) store.add(plain("e"));
    } else if (op == 4 && !snap.entries.empty()) {
      store.toggle_pin(some_id());
    } else if (op == 5 && !snap.entries.empty()) {
      store.set_guard_ids({some_id(), some_id()});
    } else if (op == 6) {
      store.set_paused(rng() % 2 == 0);
    } else if (op == 7) {
      store.set_max_logs(5 + rng() % 30);
    } else if (op == 8 && rng() % 4 == 0) {
      store.clear(rng() % 2 == 0);
    } else if (op == 9) {
      store.set_guard_ids({});
    }

    const auto now = store.sequenced_snapshot();
    const std::uint64_t last = now.seqs.empty() ? 0 : now.seqs.back();
    for (const std::uint64_t after : {std::uint64_t{0}, last / 2, last > 3 ? last - 3 : 0, last}) {
      for (const bool same : {true, false}) {
        SCOPED_TRACE("step " + std::to_string(step) + " after " + std::to_string(after) +
                     (same ? "" : " (another generation)"));
        const auto c = store.changes_since(same ? now.generation : now.generation + 1, after);
        ASSERT_EQ(c.generation, now.generation);
        ASSERT_EQ(c.size, now.entries.size());
        std::vector<std::uint64_t> spelled;
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
          ASSERT_GT(c.runs[r].count, 0u);
          if (r > 0) ASSERT_GT(c.runs[r].first, c.runs[r - 1].first + c.runs[r - 1].count);
          for (std::uint64_t k = 0; k < c.runs[r].count; ++k)
            spelled.push_back(c.runs[r].first + k);
        }
        ASSERT_EQ(spelled, now.seqs);
        const std::uint64_t from = same ? after : 0;
        std::vector<std::uint64_t> seqs;
        std::vector<StoredPtr> entries;
        for (std::size_t k = 0; k < now.seqs.size(); ++k) {
          if (now.seqs[k] <= from) continue;
          seqs.push_back(now.seqs[k]);
          entries.push_back(now.entries[k]);
        }
        ASSERT_EQ(c.seqs, seqs);
        ASSERT_EQ(c.entries, entries);
      }
    }
  }
}

}  // namespace
}  // namespace brindlex::log_store
