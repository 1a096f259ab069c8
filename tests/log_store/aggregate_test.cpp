/*
 * Checks how aggregate_entries turns entries into counted values per field path, and how
 * aggregated_to_value renders that as JSON. The tests build entries by hand, aggregate them, and
 * read one path at a time through a small lookup helper. The number of entries matters throughout,
 * because it sets how many distinct values a field may have before its list is emptied: 1 for two
 * entries, 2 for three, 4 for seven.
 */
#include "log_store/aggregate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlex::log_store {
namespace {

// The outer id and the raw text are the same in each entry, so a test varies only the value. If
// either were counted, it would show up as an extra path.
Json json_entry(const Json& value) {
  return Json{{"Json", {{"raw", "x"}, {"value", value}}}, {"id", "i"}};
}

// An absent path and a path listed without values both come back empty, so tests that must tell
// them apart also check contains.
std::vector<ValueCount> counts(const AggregatedFields& f, const std::string& path) {
  auto it = f.find(path);
  return it == f.end() ? std::vector<ValueCount>{} : it->second;
}

TEST(Aggregate, CountsValuesMostFrequentFirst) {
  EXPECT_TRUE(aggregate_entries(std::vector<Json>{}, {}, "message").empty());

  AggregatedFields one = aggregate_entries(
      std::vector<Json>{json_entry({{"level", "info"}, {"count", 3}})}, {}, "message");
  EXPECT_EQ(counts(one, "level"), (std::vector<ValueCount>{{1, "info"}}));
  EXPECT_EQ(counts(one, "count"), (std::vector<ValueCount>{{1, "3"}}));
  EXPECT_EQ(one.size(), 2u);  // id, raw and the tag are never counted

  // One entry per value, so the length of the list also sets the limit.
  auto levels = [](std::vector<const char*> values) {
    std::vector<Json> entries;
    for (const char* v : values) entries.push_back(json_entry({{"level", v}}));
    return aggregate_entries(entries, {}, "message");
  };
  // Limit 2: more distinct values are not counted; the field is listed
  // without values.
  const AggregatedFields over = levels({"info", "warn", "error"});
  ASSERT_TRUE(over.contains("level"));
  EXPECT_TRUE(over.at("level").empty());
  EXPECT_EQ(aggregated_to_value(over), Json::parse(R"({"level":[]})"));
  // Three entries again, but only two distinct values, which fits the limit of 2.
  EXPECT_EQ(counts(levels({"info", "info", "warn"}), "level"),
            (std::vector<ValueCount>{{2, "info"}, {1, "warn"}}));
}

TEST(Aggregate, HighCardinalityLimitIsCappedAtAHundred) {
  // With 1000 entries the cap decides, not the entry count: 100 distinct values, ten entries each,
  // are all listed, while 150 leave the field with none.
  for (int distinct : {100, 150}) {
    std::vector<Json> entries;
    for (int k = 0; k < 1000; ++k) entries.push_back(json_entry({{"v", k % distinct}}));
    const AggregatedFields f = aggregate_entries(entries, {}, "message");
    EXPECT_EQ(counts(f, "v").size(), distinct == 100 ? 100u : 0u) << distinct;
    EXPECT_TRUE(f.contains("v")) << distinct;
  }
}

TEST(Aggregate, PlainEntriesCountTowardTheLimitOnly) {
  // Only the first two entries have a k. The other five still raise N, and without them two
  // distinct values would be over the limit.
  std::vector<Json> entries{json_entry({{"k", "a"}}),
                            json_entry({{"k", "b"}}),
                            Json{{"Plain", "p"}},
                            Json{{"Raw", "r"}},
                            Json{{"Multiline", {{"lines", {"m"}}}}},
                            Json("not an object"),
                            Json{{"Json", {{"raw", "[]"}, {"value", {1, 2}}}}}};
  // N = 7: limit 4, so two distinct values stay.
  EXPECT_EQ(counts(aggregate_entries(entries, {}, "message"), "k").size(), 2u);
  entries.resize(2);  // N = 2: limit 1
  const AggregatedFields two = aggregate_entries(entries, {}, "message");
  ASSERT_TRUE(two.contains("k"));
  EXPECT_TRUE(two.at("k").empty());
}

TEST(Aggregate, PathsDepthsMessageFieldAndHiddenFields) {
  const Json value = Json::parse(R"({
    "message": "skipped", "msg": "skipped too", "text": "kept",
    "user": {"id": 7, "msg": "nested kept", "roles": ["admin", "dev"], "address": {"city": "Oslo"}},
    "tags": ["a", "a", "b"],
    "items": [{"sku": "x1"}, {"sku": "x2"}, "s"],
    "mixed": ["s", {"o": 1}, 2],
    "a": {"b": {"c": {"d": 1, "e": {"f": 2}}}},
    "flag": "true", "on": true
  })");
  const Json entry{{"Structured", {{"raw", "r"}, {"format", "f"}, {"fields", value}}}};
  // Four copies leave room for the two distinct values of tags and mixed; a single copy would be
  // too few.
  const AggregatedFields f = aggregate_entries(std::vector<Json>(4, entry), {}, "message");
  for (const char* path : {"text", "user.id", "user.msg", "user.roles[*]", "user.address.city",
                           "tags[*]", "items[*].sku", "mixed[*]", "a.b.c.d", "flag", "on"})
    EXPECT_TRUE(f.contains(path)) << path;
  // The first path is five names deep, one more than a.b.c.d, which is listed. The string among
  // the objects of items adds no items[*] path.
  for (const char* path : {"a.b.c.e.f", "items[*]"}) EXPECT_FALSE(f.contains(path)) << path;
  // The message fields are listed, never counted.
  for (const char* path : {"message", "msg"}) {
    ASSERT_TRUE(f.contains(path)) << path;
    EXPECT_TRUE(f.at(path).empty()) << path;
  }
  // Elements are counted, not entries: "a" occurs twice in each of four copies, giving 8.
  EXPECT_EQ(counts(f, "tags[*]"), (std::vector<ValueCount>{{8, "a"}, {4, "b"}}));
  // The second object's "x2" is in all four copies too, yet only the first object's sku is
  // counted.
  EXPECT_EQ(counts(f, "items[*].sku"), (std::vector<ValueCount>{{4, "x1"}}));
  EXPECT_EQ(counts(f, "mixed[*]").size(), 2u);  // "s" and 2, the object skipped
  // The string "true" and the boolean true share a value text.
  EXPECT_EQ(counts(f, "flag"), (std::vector<ValueCount>{{4, "true"}}));
  EXPECT_EQ(counts(f, "on"), (std::vector<ValueCount>{{4, "true"}}));

  // A different message field frees "message"; "msg" stays skipped.
  EXPECT_TRUE(aggregate_entries(std::vector<Json>(1, entry), {}, "text").contains("message"));

  // "user" is a top-level name and takes everything below it along; "tags[*]" is a leaf path and
  // hides just itself.
  const AggregatedFields hidden =
      aggregate_entries(std::vector<Json>(4, entry), {"user", "tags[*]", "a.b"}, "message");
  EXPECT_FALSE(hidden.contains("user.id"));
  EXPECT_FALSE(hidden.contains("tags[*]"));
  // Hiding a message field removes it altogether, where otherwise it would be listed empty.
  EXPECT_FALSE(aggregate_entries(std::vector<Json>(4, entry), {"msg"}, "message").contains("msg"));
  EXPECT_TRUE(hidden.contains("a.b.c.d"));  // only leaf paths and top-level names hide
  const AggregatedFields by_object =
      aggregate_entries(std::vector<Json>(4, entry), {"user.address"}, "message");
  EXPECT_TRUE(by_object.contains("user.address.city"));
}

// The three entries share one id and stay below the store's capacity of 10, so each must be
// counted.
TEST(Aggregate, StoredEntriesGiveTheSameResult) {
  LogStore store(10);
  std::vector<Json> values;
  for (const char* level : {"info", "info", "warn"}) store.add(json_entry({{"level", level}}));
  const AggregatedFields a = aggregate_entries(store.snapshot(), {}, "message");
  const AggregatedFields b = aggregate_entries(store.all_entries(), {}, "message");
  EXPECT_EQ(a, b);
  EXPECT_EQ(aggregated_to_value(a),
            Json::parse(R"({"level":[{"count":2,"value":"info"},{"count":1,"value":"warn"}]})"));
}

}  // namespace
}  // namespace brindlex::log_store
