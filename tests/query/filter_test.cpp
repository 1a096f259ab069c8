#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/helpers.h"
#include "query/query.h"

namespace brindlex::query {
namespace {

using testing::json;

// One entry of every kind, as stored.
class FilterLogs : public ::testing::Test {
 protected:
  static std::vector<Json> entries() {
    std::vector<Json> out;
    for (
        const char* e : {
            R"({"Plain":"connection timeout","id":"log-0"})",
            R"({"Json":{"raw":"r1","value":{"level":"error","message":"disk full","status":200}}})",
            R"({"Json":{"raw":"r2","value":{"level":"info","message":"request timeout","status":"200"}}})",
            R"({"Structured":{"raw":"level=warn msg=timeout","format":"logfmt","fields":{"level":"warn","msg":"timeout"}}})",
            R"({"Raw":"raw timeout"})",
            R"({"Multiline":{"lines":["a timeout","b"]}})",
            R"({"Json":{"raw":"[1,2]","value":[1,2]}})",
            R"({"Structured":{"raw":"no fields timeout","format":"x"}})",
            R"({})",
        })
      out.push_back(json(e));
    return out;
  }

  // Indices of the entries kept, found by their position in the fixture.
  static std::vector<int> kept(std::string_view query, const FieldFilterMap* filters,
                               std::string_view message_field = "message") {
    const std::vector<Json> all = entries();
    std::vector<Json> list = all;
    filter_logs(list, query, message_field, filters);
    std::vector<int> indices;
    std::size_t next = 0;
    for (const Json& e : list) {
      while (next < all.size() && all[next] != e) ++next;
      EXPECT_LT(next, all.size()) << "entry out of order or changed: " << e.dump();
      indices.push_back(static_cast<int>(next++));
    }
    return indices;
  }
};

TEST_F(FilterLogs, Queries) {
  struct Case {
    const char* query;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"   ", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"\xE3\x80\x80", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"timeout", {0, 2, 3, 7}},
      {"level = error", {1}},
      {"NOT level = error", {0, 2, 3, 6, 7}},
      {"level = warn", {3}},
      {"msg : \"time\"", {3}},
      {"NOT nothing", {0, 1, 2, 3, 6, 7}},
      // Queries the grammar rejects run as keyword searches: the message
      // member first, then the compact text of the whole value (keys too).
      {"r\"^disk\" OR (", {1}},
      {"r\"level\" OR (", {1, 2, 3}},
      {"(timeout", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kept(c.query, nullptr), c.expected) << c.query;

  EXPECT_EQ(kept("r\"^raw\" OR (", nullptr, "raw"), std::vector<int>{}) << "raw is not in value";
  EXPECT_EQ(kept("r\"^info$\" OR (", nullptr, "level"), std::vector<int>{2});
}

// A free-text term or phrase finds a parsed entry whose line holds it, even
// where no field kept that part of the line (a phrase across fields, the
// text between them, a processor that keeps little); field comparisons read
// the fields only.
TEST(FreeText, SearchesTheLineOfAParsedEntry) {
  const std::vector<Json> entries = {
      // 0: an access line whose fields split the request from its address.
      json(R"({"Structured":{"raw":"10.0.50.188 - - [15/Jan/2024:10:00:00 +0000] \"GET /search?q=x HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0\"","format":"grok",)"
           R"("fields":{"clientip":"10.0.50.188","verb":"GET","request":"/search?q=x","response":"200"}}})"),
      // 1: a line a processor kept almost nothing of.
      json(R"({"Structured":{"raw":"hello world Mozilla number 0","format":"logfmt","fields":{"hello":true}}})"),
      // 2: a JSON line, the line written with spaces the stored value lacks.
      json(R"({"Json":{"raw":"{\"a\": 1, \"b\": \"GET /p/1\"}","value":{"a":1,"b":"GET /p/1"}}})"),
      // 3: a field value that is not in the line (a time put together).
      json(R"({"Structured":{"raw":"2024-01-15 10:00:00 ok","format":"grok","fields":{"timestamp":"2024-01-15T10:00:00"}}})"),
      // 4: a plain line.
      json(R"({"Plain":"GET /search done"})"),
  };
  struct Case {
    const char* query;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"\"GET /search\"", {0, 4}},
      {"\"10.0.50.188 - -\"", {0}},
      {"\"/search?q=x HTTP\"", {0}},
      {"mozilla", {0, 1}},
      {"MOZILLA AND hello", {1}},
      {"\"number 0\"", {1}},
      {"NOT mozilla", {2, 3, 4}},
      {"\"a\\\": 1\"", {2}},
      {"\"GET /p/1\"", {2}},
      {"01-15T10", {3}},
      {"ok AND response = \"200\"", {}},
      {"search AND response = \"200\"", {0}},
      // Field comparisons read the fields alone.
      {"verb = \"GET /search\"", {}},
      {"request : \"HTTP\"", {}},
      {"hello = true", {1}},
  };
  for (const Case& c : cases) {
    auto tree = parse_query(c.query);
    ASSERT_TRUE(tree.ok()) << c.query << ": " << tree.error();
    std::vector<int> got;
    for (std::size_t k = 0; k < entries.size(); ++k)
      if (entry_matches_query(entries[k], "message", *tree)) got.push_back(static_cast<int>(k));
    EXPECT_EQ(got, c.expected) << c.query;
  }
  // The keyword search of a text that does not parse reads the line of a
  // JSON entry too, as written.
  std::vector<Json> list = entries;
  filter_logs(list, "\"1, \" OR (", "message", nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], entries[2]);
}

TEST_F(FilterLogs, FieldFilters) {
  struct Case {
    std::vector<FieldFilterParam> params;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{{"level", {"error"}}}, {0, 1, 4, 5, 7, 8}},
      {{{"status", {"200"}}}, {0, 1, 2, 4, 5, 7, 8}},
      {{{"level", {}}}, {0, 4, 5, 7, 8}},
      {{{"level", {"error"}}, {"level", {"info"}}}, {0, 2, 4, 5, 7, 8}},
      {{{"level", {"error", "warn"}}, {"msg", {"timeout"}}}, {0, 3, 4, 5, 7, 8}},
  };
  for (const Case& c : cases) {
    const FieldFilterMap map = build_field_filters(c.params);
    EXPECT_EQ(kept("", &map), c.expected) << c.params.front().field;
  }

  const FieldFilterMap info = build_field_filters({{"level", {"info"}}});
  EXPECT_EQ(kept("timeout", &info), (std::vector<int>{0, 2, 7}));
  const FieldFilterMap empty;
  EXPECT_EQ(kept("", &empty), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FieldFilters, PathsAndTexts) {
  const Json v = json(R"({"user":{"id":7},"items":[{"name":"a"},{"name":"b"},{"x":1}],
                          "a[0]":"x","a":["y"],"e":[],"dot.key":"d","n":null,"f":1.5})");
  struct Case {
    const char* path;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"user.id", {"7"}},
      {"items[*].name", {"a", "b"}},
      {"items[*]", {R"({"name":"a"})", R"({"name":"b"})", R"({"x":1})"}},
      {"a[0]", {"x"}},
      {"e[*]", {}},
      {"user", {R"({"id":7})"}},
      {"dot.key", {}},
      {"n", {"null"}},
      {"f", {"1.5"}},
      {"missing.x", {}},
      {"user.id.deeper", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(values_at_path(v, c.path), c.texts) << c.path;

  EXPECT_TRUE(fields_match_filters(v, build_field_filters({{"items[*].name", {"b"}}})));
  EXPECT_FALSE(fields_match_filters(v, build_field_filters({{"items[*].name", {"c"}}})));
  EXPECT_TRUE(fields_match_filters(v, build_field_filters({{"user.id", {"7"}}, {"f", {"1.5"}}})));
  EXPECT_FALSE(fields_match_filters(json("[1]"), build_field_filters({{"a", {"1"}}})));
  EXPECT_TRUE(entry_matches_field_filters(json("{}"), build_field_filters({{"a", {"1"}}})));
  EXPECT_FALSE(entry_matches_field_filters(json("[]"), build_field_filters({{"a", {"1"}}})));
}

TEST(ValueText, CompactJsonForms) {
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"200", "200"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},
      {"null", "null"},
      {"\"plain\"", "plain"},
      // Numbers as the JSON writer writes them (records/json_number).
      {"100.0", "100.0"},
      {"1e21", "1e21"},
      {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {R"(["\u0001\"\\\n\t\u00e9/"])", R"(["\u0001\"\\\n\té/"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(json(c.value)), c.text) << c.value;
}

TEST(NormaliseQuery, TrimsAndStraightensQuotes) {
  EXPECT_EQ(normalise_query("\xC2\xA0 msg = \xE2\x80\x9C"
                            "a b\xE2\x80\x9D \xE2\x80\x98x\xE2\x80\x99\n"),
            "msg = \"a b\" 'x'");
  EXPECT_EQ(normalise_query("   "), "");
  EXPECT_EQ(normalise_query("\xE2\x80\x94"), "\xE2\x80\x94");  // other punctuation stays
}

}  // namespace
}  // namespace brindlex::query
