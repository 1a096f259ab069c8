/*
 * Checks how a page of log entries is cut out of a store: which entries lie on the asked side of
 * an anchor id, how many fit the limit, and what the flags, total and edge ids then say. Tests
 * fill a LogStore, keep the ids it hands back, ask for a window, and recover entry numbers from
 * the page's own content to compare with a table. Plain windows are checked a second time over the
 * entries as values, and filtered windows add a query or field filters. The last tests hold the
 * written texts, their sizes and the memory figures to exact results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "records/record.h"

namespace brindlex::log_store {
namespace {

// A store of ten entries {"Plain": "e1"} … {"Plain": "e10"}.
struct TenEntries : ::testing::Test {
  LogStore store{100};
  // Entry k has its id at ids[k - 1], a shift that the index expressions below rely on.
  std::vector<std::string> ids;
  void SetUp() override {
    for (int k = 1; k <= 10; ++k)
      ids.push_back(store.add(Json{{"Plain", "e" + std::to_string(k)}}).id);
  }
  // Turns a page back into entry numbers by dropping the leading letter: "e10" becomes "10" and
  // then 10. It works for entries made by SetUp; std::stoi throws on a text without a number.
  static std::vector<int> numbers(const LogWindow& w) {
    std::vector<int> out;
    for (const WindowItem& item : w.logs)
      out.push_back(std::stoi(item.to_value()["Plain"].get<std::string>().substr(1)));
    return out;
  }
};

// One row of the rule: the request (anchor, direction, limit) and the page and flags it must give.
// A page is listed oldest first, whatever the direction.
struct WindowCase {
  const char* name;
  int anchor;  // 1-based entry, 0 none, -1 an id not stored
  WindowDirection direction;
  std::size_t limit;
  std::vector<int> page;
  bool before;
  bool after;
};

TEST_F(TenEntries, TheWindowRule) {
  using D = WindowDirection;
  // The anchor is not part of its page and does not count for the flags. Before entry 5 with limit
  // 3, the candidates are 1 to 4 and the nearest three are 2, 3, 4; entry 1 is left over, so more
  // exist before, and 6 to 10 make the other flag true. Before entry 10, nothing but the anchor
  // follows the page, so has_more_after is false.
  const WindowCase cases[] = {
      {"latest", 0, D::Latest, 3, {8, 9, 10}, true, false},
      {"limit 0 is 1", 0, D::Latest, 0, {10}, true, false},
      {"latest ignores anchor", 5, D::Latest, 2, {9, 10}, true, false},
      {"before the first", 1, D::Before, 3, {}, false, true},
      {"before the 5th", 5, D::Before, 3, {2, 3, 4}, true, true},
      {"before the 4th, exactly", 4, D::Before, 3, {1, 2, 3}, false, true},
      {"before the newest", 10, D::Before, 3, {7, 8, 9}, true, false},
      {"after the 5th", 5, D::After, 3, {6, 7, 8}, true, true},
      {"after the 5th, to the end", 5, D::After, 5, {6, 7, 8, 9, 10}, true, false},
      {"after the newest", 10, D::After, 3, {}, true, false},
      {"unknown anchor", -1, D::Before, 3, {8, 9, 10}, true, false},
      {"huge limit",
       5,
       D::After,
       std::numeric_limits<std::size_t>::max(),
       {6, 7, 8, 9, 10},
       true,
       false},
  };
  for (const WindowCase& c : cases) {
    // Stays empty for anchor 0, which stands for a request without an anchor.
    std::optional<std::string> anchor;
    if (c.anchor > 0) anchor = ids[c.anchor - 1];
    // An id of the stored form whose number is beyond the ten entries. The expected page is the
    // newest one, as if Latest had been asked for.
    if (c.anchor < 0) anchor = "log-1-999";
    const LogWindow w = store.window(anchor, c.direction, c.limit);
    EXPECT_EQ(numbers(w), c.page) << c.name;
    EXPECT_EQ(w.has_more_before, c.before) << c.name;
    EXPECT_EQ(w.has_more_after, c.after) << c.name;
    // The total counts the whole store and does not shrink with the page or the anchor.
    EXPECT_EQ(w.total, 10u) << c.name;
    // An empty page has no edge entries, so front() and back() may be read in the other branch
    // alone.
    if (c.page.empty()) {
      EXPECT_FALSE(w.first_id) << c.name;
    } else {
      EXPECT_EQ(w.first_id, ids[c.page.front() - 1]) << c.name;
      EXPECT_EQ(w.last_id, ids[c.page.back() - 1]) << c.name;
    }
    // The same rule over the entries as values.
    const LogWindow v = window_over_values(store.all_entries(), anchor, c.direction, c.limit);
    // Comparing the written texts covers entries, flags, total and both ids in one step.
    EXPECT_EQ(v.to_compact(), w.to_compact()) << c.name;
  }
}

// With one entry used as the anchor, both sides are empty and both flags stay false, which shows
// that the anchor itself is not counted as a further entry.
TEST(WindowRule, SingleEntryAndValuesWithoutIds) {
  LogStore one(5);
  const std::string id = one.add(Json{{"Plain", "only"}}).id;
  for (WindowDirection d : {WindowDirection::Before, WindowDirection::After}) {
    const LogWindow w = one.window(id, d, 3);
    EXPECT_TRUE(w.logs.empty());
    EXPECT_FALSE(w.has_more_before);
    EXPECT_FALSE(w.has_more_after);
  }
  const LogWindow none = window_over_values({}, std::nullopt, WindowDirection::Latest, 5);
  EXPECT_EQ(
      none.to_compact(),
      R"({"logs":[],"has_more_before":false,"has_more_after":false,"total":0,"first_id":null,"last_id":null})");
  // A value without a string id never matches and gives null ids.
  const LogWindow v =
      window_over_values({Json{{"id", 7}}, Json("x")}, std::string("7"), WindowDirection::After, 5);
  // The number 7 does not match the text "7", so the anchor counts as unknown and the newest page
  // comes back: both values, even though After was asked for.
  EXPECT_EQ(
      v.to_compact(),
      R"({"logs":[{"id":7},"x"],"has_more_before":false,"has_more_after":false,"total":2,"first_id":null,"last_id":null})");
}

// Case is ignored, each side has two words, and a word that names no direction gives Latest
// instead of an error.
TEST(Direction, WordsAfterLowerCasing) {
  EXPECT_EQ(parse_direction("Before"), WindowDirection::Before);
  EXPECT_EQ(parse_direction("OLDER"), WindowDirection::Before);
  EXPECT_EQ(parse_direction("aFtEr"), WindowDirection::After);
  EXPECT_EQ(parse_direction("Newer"), WindowDirection::After);
  EXPECT_EQ(parse_direction("latest"), WindowDirection::Latest);
  EXPECT_EQ(parse_direction("sideways"), WindowDirection::Latest);
}

// 100 entries; every tenth (10, 20, …, 100) is an error.
struct FilteredStore : ::testing::Test {
  LogStore store{1000};
  std::vector<std::string> ids;
  void SetUp() override {
    for (int k = 1; k <= 100; ++k) {
      // The number n lets a test name the entries a filter kept; 30 becomes an error and 31 an
      // info entry.
      Json value{{"level", k % 10 == 0 ? "error" : "info"}, {"n", k}};
      ids.push_back(store.add(Json{{"Json", {{"raw", "x"}, {"value", value}}}}).id);
    }
  }
  static std::vector<int> numbers(const LogWindow& w) {
    std::vector<int> out;
    for (const WindowItem& item : w.logs) out.push_back(item.stored()->data()["Json"]["value"]["n"]);
    return out;
  }
};

// The anchor need not match the filter. ids[54] is entry 55, an info entry, and it still divides
// the matches into 10 to 50 before it and 60 to 100 after it.
TEST_F(FilteredStore, NewestMatchesAroundTheAnchor) {
  const LogWindow latest = store.filtered_window("level:error", "message", nullptr, std::nullopt,
                                                 WindowDirection::Latest, 3);
  EXPECT_EQ(numbers(latest), (std::vector<int>{80, 90, 100}));
  // Seven older matches exist, and the total counts all ten.
  EXPECT_TRUE(latest.has_more_before);
  EXPECT_FALSE(latest.has_more_after);
  EXPECT_EQ(latest.total, 10u);

  const LogWindow before =
      store.filtered_window("level:error", "message", nullptr, ids[54], WindowDirection::Before, 2);
  EXPECT_EQ(numbers(before), (std::vector<int>{40, 50}));
  EXPECT_TRUE(before.has_more_before);
  // Matches 60 to 100 exist on the other side, yet this flag is false: a filtered window with an
  // anchor reports and counts just the side it was asked for, hence also the total of 5.
  EXPECT_FALSE(before.has_more_after);
  EXPECT_EQ(before.total, 5u);

  const LogWindow after =
      store.filtered_window("level:error", "message", nullptr, ids[54], WindowDirection::After, 2);
  // The page takes the matches nearest to the anchor, so 80, 90 and 100 remain for the next one.
  EXPECT_EQ(numbers(after), (std::vector<int>{60, 70}));
  EXPECT_FALSE(after.has_more_before);
  EXPECT_TRUE(after.has_more_after);
  EXPECT_EQ(after.total, 5u);

  // The page that holds the last matches says no more exist.
  const LogWindow oldest = store.filtered_window("level:error", "message", nullptr, ids[29],
                                                 WindowDirection::Before, 2);
  // ids[29] is entry 30, a match itself, and is left out as the anchor. The two older matches fill
  // the limit of 2 exactly, so a full page alone must not be taken as a sign of more.
  EXPECT_EQ(numbers(oldest), (std::vector<int>{10, 20}));
  EXPECT_FALSE(oldest.has_more_before);
  EXPECT_EQ(oldest.total, 2u);
}

// However far from the anchor the matches lie, and however small the page,
// they are found and counted: a page of 5 from a large store, and a single
// match among its oldest entries.
TEST(FilteredWindow, FindsAndCountsMatchesFarFromTheAnchor) {
  constexpr int kEntries = 125'130;
  // The store is made as large as the number of entries, since the oldest one, n = 0, must still
  // be there to be found.
  LogStore store{kEntries};
  for (int k = 0; k < kEntries; ++k) {
    // The text takes ten bytes with its end: "u-", seven digits and the terminating zero.
    char uid[16];
    std::snprintf(uid, sizeof uid, "u-%07d", k);
    Json value{{"level", k % 10 == 3 ? "error" : "info"}, {"uid", uid}, {"n", k}};
    store.add(Json{{"Json", {{"raw", "x"}, {"value", value}}}});
  }
  struct Case {
    const char* query;
    std::size_t limit;
    std::uint64_t total;
    bool more_before;
    std::vector<int> newest;
  };
  // Errors are the entries with k % 10 == 3, from 3 to 125,123, which makes (125,123 - 3) / 10 + 1
  // = 12,513. The last row asks for a uid that no entry has.
  const std::vector<Case> cases = {
      {R"(level = "error")", 5, 12'513, true, {125'083, 125'093, 125'103, 125'113, 125'123}},
      {R"(uid = "u-0012345")", 5, 1, false, {12'345}},
      {"n = 0", 1, 1, false, {0}},
      {R"(uid = "u-9999999")", 5, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const LogWindow w =
        store.filtered_window(c.query, "message", nullptr, std::nullopt, WindowDirection::Latest,
                              c.limit);
    std::vector<int> got;
    for (const WindowItem& item : w.logs)
      got.push_back(item.stored()->data()["Json"]["value"]["n"]);
    EXPECT_EQ(got, c.newest);
    EXPECT_EQ(w.total, c.total);
    EXPECT_EQ(w.has_more_before, c.more_before);
    EXPECT_FALSE(w.has_more_after);
  }
  // Paging back from the newest page reaches the oldest match.
  std::optional<std::string> anchor;
  // Counts the matches over all pages: 12 full pages of 1,000 and a last one of 513. As the anchor
  // is left out of the next page, no match is counted twice.
  std::size_t seen = 0;
  for (LogWindow w = store.filtered_window(R"(level = "error")", "message", nullptr, anchor,
                                           WindowDirection::Latest, 1000);
       ; w = store.filtered_window(R"(level = "error")", "message", nullptr, anchor,
                                   WindowDirection::Before, 1000)) {
    seen += w.logs.size();
    if (!w.has_more_before) break;
    anchor = w.first_id;
    // Without an id to continue from, the loop could not move further back, so the test stops
    // here.
    ASSERT_TRUE(anchor.has_value());
  }
  EXPECT_EQ(seen, 12'513u);
}

// Regular expressions over long field values find what a containment test
// finds: 67 entries whose `big` holds 200 KB (100 KB for the anchored form)
// before "needle".
TEST(FilteredWindow, RegexesOverLongValuesFindEveryMatch) {
  LogStore store{1000};
  for (int k = 0; k < 67; ++k) {
    // Odd entries get 200,000 bytes and even ones 100,000, made of whole "ab" pairs, so that
    // (a|b)* and ^(ab)+ can both match the entire stretch before "needle".
    std::string big;
    while (big.size() < (k % 2 ? 200'000u : 100'000u)) big += "ab";
    store.add(Json{{"Json", {{"raw", "x"}, {"value", {{"big", big + "needle"}, {"n", k}}}}}});
  }
  for (const char* q : {R"(big : "needle")", R"(big =~ ~"(a|b)*needle$")",
                        R"(big =~ ~"^(ab)+needle")"}) {
    SCOPED_TRACE(q);
    const LogWindow w =
        store.filtered_window(q, "message", nullptr, std::nullopt, WindowDirection::Latest, 100);
    EXPECT_EQ(w.total, 67u);
  }
}

// An empty query leaves the decision to the field filters, and the largest possible limit must
// simply mean every match, without overflowing when the page is cut.
TEST_F(FilteredStore, FieldFiltersAndHugeLimits) {
  const query::FieldFilterMap filters = query::build_field_filters({{"level", {"error"}}});
  const LogWindow w =
      store.filtered_window("", "message", &filters, std::nullopt, WindowDirection::Latest,
                            std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(w.total, 10u);
  EXPECT_FALSE(w.has_more_before);

  // filter_stored shrinks the vector it is given. The query and the filter select the same ten
  // entries here, so applying both leaves ten.
  std::vector<StoredPtr> all = store.snapshot();
  filter_stored(all, "level:error", "message", &filters);
  EXPECT_EQ(all.size(), 10u);
  // The same decisions as the query engine's filter over with_id copies.
  std::vector<Json> values = store.all_entries();
  // Keeps 14 entries: the ten errors, and 96 to 99, with entry 100 matching both halves but kept
  // once.
  query::filter_logs(values, "n > 95 OR level:error", "message", nullptr);
  std::vector<StoredPtr> shared = store.snapshot();
  filter_stored(shared, "n > 95 OR level:error", "message", nullptr);
  // The loop indexes both lists by position, so unequal sizes have to end the test first.
  ASSERT_EQ(shared.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(shared[i]->with_id(), values[i]);
}

TEST(WindowRecords, FastTextEqualsTheRecordLayer) {
  LogStore store(10);
  store.add(Json{{"Plain", "a \"quoted\" line"}, {"_source", "udp:1"}});
  // The value is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  store.add(Json{{"Json", {{"raw", "{}"}, {"value", {{"big", 18446744073709551615ull}}}}}});
  TabWindowUpdate u;
  u.tab_id = "tab-1";
  u.window = store.window(std::nullopt, WindowDirection::Latest, 10);
  // Set by hand, because two entries cannot reach such a total. The number is 2^53 + 1, which a
  // double would round to 9007199254740992.
  u.window.total = 9007199254740993ull;  // above 2^53
  u.pinned_ids = {"log-1-1"};
  u.markers = {
      TabMarker{"marker-tab-1-1", "here", "2024-01-01T00:00:00Z", std::nullopt, std::nullopt}};
  u.unfiltered_total = 9007199254740993ull;
  const std::string fast = tab_window_update_text(u);
  EXPECT_EQ(fast, records::to_compact(u));
  // The equality above would also pass if both writers rounded alike, so the exact digits are
  // looked for as well.
  EXPECT_NE(fast.find("\"total\":9007199254740993"), std::string::npos);
  EXPECT_NE(fast.find("\"unfilteredTotal\":9007199254740993}"), std::string::npos);
  EXPECT_EQ(u.window.to_compact(), records::to_compact(u.window));
}

// The size of an answer of entries, counted without writing it, is the size
// of its text, escapes included, for entries kept as text and packed ones;
// past kMaxAnswerBytes the answer is refused with a text that says how much.
TEST(WindowRecords, AnAnswersSizeIsItsWrittenTextsSize) {
  LogStore store(10);
  // An empty answer is measured too, since its brackets still take bytes.
  EXPECT_EQ(entries_text_size(store.snapshot()), entries_text(store.snapshot()).size());
  store.add(Json{{"Plain", std::string(100, '\x01')}});
  LogStore::Arrival arrival;
  arrival.received_at = "2026-12-15T10:00:00+00:00";
  store.add_prepared(
      LogStore::prepare_received(lines::LogEntry::plain("tab\there \x01\x1f \"q\""), arrival));
  const auto entries = store.snapshot();
  const std::string text = entries_text(entries);
  EXPECT_EQ(entries_text_size(entries), text.size());
  EXPECT_GT(text.size(), 600u);  // each control character takes six bytes
  // The bound itself is allowed and one byte more is refused. Sizes are rounded up to whole MB:
  // 134,217,729 bytes are 134.2 MB and read as 135.
  EXPECT_EQ(answer_too_large(kMaxAnswerBytes, "ask for less."), std::nullopt);
  EXPECT_EQ(answer_too_large(kMaxAnswerBytes + 1, "ask for less."),
            "The answer would take 135 MB written out, more than the 128 MiB one answer "
            "carries: ask for less.");
  // 1,234,567.89 MB is rounded up and written with commas between the thousands.
  EXPECT_EQ(answer_too_large(std::size_t{1234567890123}, "x"),
            "The answer would take 1,234,568 MB written out, more than the 128 MiB one answer "
            "carries: x");
}

// to_compact writes members in the order the record declares them, while to_value gives a tree
// whose keys are sorted. Optional members without a value are written as null here, not left out.
TEST(WindowRecords, MarkersNullsAndKeyOrders) {
  const TabMarker m{"marker-t-1", "label", "2024-01-01T00:00:00Z", std::nullopt, std::nullopt};
  EXPECT_EQ(
      records::to_compact(m),
      R"({"id":"marker-t-1","label":"label","createdAt":"2024-01-01T00:00:00Z","color":null,"insertedAfterLogId":null})");
  EXPECT_EQ(
      records::write_json(records::to_value(m)),
      R"({"color":null,"createdAt":"2024-01-01T00:00:00Z","id":"marker-t-1","insertedAfterLogId":null,"label":"label"})");

  EXPECT_EQ(records::to_compact(FieldsAggregated{}), R"({"tabId":null,"fields":{}})");
  FieldsAggregated f{std::string("t"), {{"level", {{2, "info"}, {1, "warn"}}}}};
  EXPECT_EQ(
      records::to_compact(f),
      R"({"tabId":"t","fields":{"level":[{"count":2,"value":"info"},{"count":1,"value":"warn"}]}})");
  EXPECT_EQ(records::to_compact(TabList{}), R"({"tabs":[]})");
  EXPECT_EQ(records::to_compact(TabStats{1, 500, 2}),
            R"({"log_count":1,"memory_usage":500,"source_count":2})");
  // Members that are not given count as zero and an empty list, and they are still written.
  EXPECT_EQ(
      records::to_compact(MemoryUsage{3, 4}),
      R"({"physical_mem":3,"virtual_mem":4,"stores_bytes":0,"stores_bound":0,"stores_dropped":0,"held_bytes":0,"tabs":[]})");
  EXPECT_EQ(
      records::to_compact(MemoryUsage{3, 4, 10, 20, 1, 2, {{"t", 10, 30, 1}}}),
      R"({"physical_mem":3,"virtual_mem":4,"stores_bytes":10,"stores_bound":20,"stores_dropped":1,"held_bytes":2,"tabs":[{"tab_id":"t","bytes":10,"bound":30,"dropped":1}]})");
}

TEST(WindowRecords, MemoryComponentsSaturate) {
  // The two stores add up to 1,100 bytes, more than the process's 1,000, so the unsigned remainder
  // has to stop at 0 instead of wrapping to a huge number.
  const DetailedMemoryStats s = DetailedMemoryStats::build(
      1000, 7,
      {TabMemoryStats{"a", "A", 1, 600, 100, 700}, TabMemoryStats{"b", "B", 1, 500, 0, 500}});
  EXPECT_EQ(s.components.log_store_total, 1100u);
  EXPECT_EQ(s.components.other, 0u);
  // With one tab the remainder is 1,000 - 600 - 100 = 300: the aggregation cache is taken off as
  // well as the store.
  EXPECT_EQ(DetailedMemoryStats::build(1000, 0, {TabMemoryStats{"a", "A", 1, 600, 100, 700}})
                .components.other,
            300u);
  EXPECT_EQ(
      records::to_compact(DetailedMemoryStats::build(5, 6, {})),
      R"({"processPhysicalMem":5,"processVirtualMem":6,"components":{"logStoreTotal":0,"aggregationCache":0,"other":5},"tabs":[],"storesBoundBytes":0,"storesDroppedEntries":0,"storesBytes":0,"heldBytes":0})");
}

}  // namespace
}  // namespace brindlex::log_store
