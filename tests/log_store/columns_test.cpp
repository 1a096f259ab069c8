// The store's field columns: queries and filters that name fields are
// decided from a column of each field's values where it can tell, with the
// answers the per-entry filter gives, and the columns follow the entries
// (adds, evictions, pins, clears, re-parses) and stay within their bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_store/aggregate.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "query/query.h"
#include "records/json.h"

namespace brindlex::log_store {

using lines::LogEntry;
namespace {

std::int64_t fixed_clock() {
  return 1'700'000'000'123;
}

LogStore::Arrival arrival() {
  LogStore::Arrival a;
  a.received_at = "2026-12-15T10:00:00+00:00";
  a.parsed_by = "p";
  a.parsed_by_name = "access";
  return a;
}

// A packed access entry: its fields slices of the line.
void add_access(LogStore& store, const std::string& status, const std::string& path) {
  const std::string line = "GET " + path + " " + status;
  const std::string_view raw(line);
  const LogStore::StringField fields[] = {{"path", raw.substr(4, path.size())},
                                          {"status", raw.substr(5 + path.size())},
                                          {"verb", raw.substr(0, 3)}};
  store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", arrival()));
}

// A packed JSON entry.
void add_json(LogStore& store, const std::string& value_text) {
  store.add_prepared(LogStore::prepare_received_json(value_text, value_text, arrival()));
}

std::vector<std::string> ids(const std::vector<StoredPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e->id);
  return out;
}

// The store's answer, and the per-entry filter's over the same entries.
void expect_same_answer(const LogStore& store, const std::string& query,
                        const query::FieldFilterMap* filters = nullptr) {
  std::vector<StoredPtr> want = store.snapshot();
  filter_stored(want, query, "message", filters);
  EXPECT_EQ(ids(store.matching(query, "message", filters).entries), ids(want)) << query;
}

TEST(FieldColumns, FieldComparisonsAreDecidedFromTheColumnAsPerEntry) {
  LogStore store(1000, &fixed_clock);
  const char* statuses[] = {"200", "404", "500", "503", "200", "301"};
  for (int k = 0; k < 60; ++k) add_access(store, statuses[k % 6], "/p" + std::to_string(k % 7));
  // JSON entries whose fields take other kinds of value under the same names.
  for (const char* v : {R"({"status":200})", R"({"status":"500","verb":"get"})",
                        R"({"status":500.0})", R"({"status":null})", R"({"status":true})",
                        R"({"status":{"code":5}})", R"({"status":["500"]})", R"([1,2])",
                        R"({"other":1})"})
    add_json(store, v);
  store.add_prepared(LogStore::prepare_received(LogEntry::plain("status 500"), arrival()));

  const char* queries[] = {
      "status = \"500\"", "status = 500", "status != \"200\"", "status = 5*", "status: \"0\"",
      "status =~ ~\"^5\"", "status > 400", "status = [\"300\" TO \"500\"]",
      "status = null", "status = true", "status.code = 5", "status[*] = \"500\"",
      "status = \"500\" OR status = \"503\"", "NOT status = \"200\"", "missing != x",
      "verb = GET AND NOT status = 5*", "status = 500 OR 500",
  };
  for (const char* q : queries) {
    const std::uint64_t before = store.column_figures().decided;
    expect_same_answer(store, q);
    // Every entry but the plain line's free-text term was decided by the
    // columns (a query that also holds a free-text term asks the entries
    // the columns leave open).
    const std::uint64_t decided = store.column_figures().decided - before;
    if (std::string_view(q).find(" OR 500") == std::string_view::npos) {
      EXPECT_EQ(decided, store.len()) << q;
    }
  }
  const auto figures = store.column_figures();
  EXPECT_EQ(figures.names, (std::vector<std::string>{"status", "missing", "verb"}));
  EXPECT_GT(figures.bytes, 0u);

  // Field filters, by name and by path.
  const std::vector<std::vector<query::FieldFilterParam>> filters = {
      {{"status", {"500", "null"}}},
      {{"status", {}}},
      {{"status.code", {"5"}}},
      {{"status[*]", {"500"}}},
      {{"verb", {"GET"}}, {"path", {"/p1", "/p2"}}},
  };
  for (const auto& params : filters) {
    const query::FieldFilterMap map = query::build_field_filters(params);
    expect_same_answer(store, "", &map);
    expect_same_answer(store, "status = 5*", &map);
  }
}

// Numbers and text meet in comparisons whatever form a field was stored in:
// the ordering operators and ranges read a text in the query's number form
// as that number, wildcard and contains comparisons read a number as its
// text, "=" and "!=" with a quoted or a number value stay exact. The same
// answer from the evaluator on the value, the per-entry filter and the
// columns, for every stored form.
TEST(FieldColumns, NumbersAndTextCompareAlikeInEveryStoredForm) {
  // The stored forms, each in a group: a number, a numeric text, another
  // text, and no such field.
  enum Group { kNumber, kNumericText, kOtherText, kAbsent };
  struct Form {
    Group group;
    const char* json;    // a JSON line's value
    const char* access;  // or a grok capture (the field "status")
  };
  const Form forms[] = {
      {kNumber, R"({"status":500})", nullptr},
      {kNumber, R"({"status":500.0})", nullptr},
      {kNumericText, R"({"status":"500"})", nullptr},
      {kNumericText, nullptr, "500"},
      {kOtherText, R"({"status":"5xx"})", nullptr},
      {kOtherText, nullptr, "5xx"},
      {kAbsent, R"({"other":500})", nullptr},
  };
  struct Case {
    const char* query;
    bool number, numeric_text, other_text;  // an absent field never matches
  };
  const Case cases[] = {
      {"status >= 500", true, true, false},
      {"status > 499.5", true, true, false},
      {"status <= 500", true, true, false},
      {"status < 500", false, false, false},
      {"status > -1", true, true, false},
      {"status = [400 TO 599]", true, true, false},
      {"status != [400 TO 599]", false, false, true},
      {"status = [\"400\" TO \"599\"]", false, true, false},
      {"status = 5*", true, true, true},
      {"status = 5?0*", true, true, false},
      {"status != 5*", false, false, false},
      {"status = 5xx", false, false, true},
      {"status : 50", true, true, false},
      {"status : \"0\"", true, true, false},
      {"status : x", false, false, true},
      {"status = 500", true, false, false},
      {"status != 500", false, true, true},
      {"status = \"500\"", false, true, false},
      {"status != \"500\"", true, false, true},
      {"status =~ ~\"^5\"", false, true, true},
  };
  LogStore store(100, &fixed_clock);
  std::vector<Group> groups;
  std::vector<Json> values;
  for (const Form& f : forms) {
    if (f.json) {
      add_json(store, f.json);
      values.push_back(Json::parse(f.json));
    } else {
      add_access(store, f.access, "/p");
      values.push_back(Json{{"path", "/p"}, {"status", f.access}, {"verb", "GET"}});
    }
    groups.push_back(f.group);
  }
  const std::vector<StoredPtr> all = store.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto tree = query::parse_query(c.query);
    ASSERT_TRUE(tree.ok()) << tree.error();
    std::vector<std::string> want;
    for (std::size_t k = 0; k < all.size(); ++k) {
      const bool expected = groups[k] == kNumber        ? c.number
                            : groups[k] == kNumericText ? c.numeric_text
                            : groups[k] == kOtherText   ? c.other_text
                                                        : false;
      EXPECT_EQ(tree->matches_json(values[k]), expected) << values[k].dump();
      if (expected) want.emplace_back(all[k]->id);
    }
    std::vector<StoredPtr> per_entry = all;
    filter_stored(per_entry, c.query, "message", nullptr);
    EXPECT_EQ(ids(per_entry), want);
    const std::uint64_t before = store.column_figures().decided;
    EXPECT_EQ(ids(store.matching(c.query, "message", nullptr).entries), want);
    EXPECT_EQ(store.column_figures().decided - before, store.len());
  }
}

// The field counts of a store, and of its matches, are those of the entries
// counted one by one, also in the order of values with equal counts; the
// columns count them while every entry is one they read.
TEST(FieldColumns, AggregationCountsFromTheColumnsAsEntryByEntry) {
  LogStore store(1000, &fixed_clock);
  const char* statuses[] = {"200", "404", "500", "503", "200", "301"};
  for (int k = 0; k < 300; ++k) add_access(store, statuses[k % 6], "/p" + std::to_string(k % 90));
  for (const char* v : {R"({"status":200,"user":{"id":1,"roles":["a","b","a"]}})",
                        R"({"msg":"x","status":"200","user":{"id":2}})",
                        R"({"a":{"b":2},"a.b":1,"items":[{"sku":1},"s"],"status":null})",
                        R"({"deep":{"b":{"c":{"d":1,"e":{"f":1}}}},"status":true})", R"([1])"})
    add_json(store, v);
  store.add_prepared(LogStore::prepare_received(LogEntry::plain("status 500"), arrival()));

  struct Case {
    HiddenFields hidden;
    std::string message_field;
    std::string query;
  };
  const Case cases[] = {
      {{}, "message", ""},
      {{"user"}, "message", ""},
      {{"user.roles[*]", "verb"}, "status", ""},
      {{}, "message", "status = \"200\" OR status = 200"},
      {{}, "message", "path = \"/p1\""},
  };
  std::uint64_t counted = store.column_figures().aggregations;
  for (const Case& c : cases) {
    std::vector<StoredPtr> entries = store.snapshot();
    filter_stored(entries, c.query, c.message_field, nullptr);
    EXPECT_EQ(store.aggregate(c.hidden, c.message_field, c.query),
              aggregate_entries(entries, c.hidden, c.message_field))
        << c.query;
    EXPECT_EQ(store.column_figures().aggregations, ++counted) << c.query;
  }

  // An entry kept as text is counted the long way, with the same result.
  store.add(Json{{"Json", {{"raw", "x"}, {"value", {{"status", 7}}}}}});
  EXPECT_EQ(store.aggregate({}, "message"), aggregate_entries(store.snapshot(), {}, "message"));
  EXPECT_EQ(store.column_figures().aggregations, counted);
}

// A field of more values than a count lists keeps no column for the
// aggregation alone: its few first entries show it is over, the rest of its
// counts (a query's few matches, the members below it in other entries) are
// read from the entries, and a comparison on it still gets its column.
TEST(FieldColumns, AFieldOfManyValuesIsCountedWithoutAColumn) {
  LogStore store(3000, &fixed_clock);
  for (int k = 0; k < 1500; ++k)
    add_access(store, k % 75 == 0 ? "418" : (k % 2 ? "200" : "500"), "/p" + std::to_string(k));
  auto expect_counts = [&](const std::string& query, const HiddenFields& hidden) {
    std::vector<StoredPtr> entries = store.snapshot();
    filter_stored(entries, query, "message", nullptr);
    EXPECT_EQ(store.aggregate(hidden, "message", query), aggregate_entries(entries, hidden, "message"))
        << query;
  };
  struct Case {
    std::string query;
    HiddenFields hidden;
  };
  const Case cases[] = {
      {"", {}},                  // path over its limit, status and verb counted
      {"status = \"418\"", {}},  // 20 paths among the matches: each counted
      {"status = \"200\"", {"verb"}},
  };
  const std::uint64_t counted = store.column_figures().aggregations;
  for (const Case& c : cases) expect_counts(c.query, c.hidden);
  EXPECT_EQ(store.column_figures().aggregations, counted + 3);
  auto names = store.column_figures().names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"status", "verb"}));

  // A comparison on the field builds its column, which the counts then use.
  expect_same_answer(store, "path = \"/p7\" OR path = \"/p1400\"");
  names = store.column_figures().names;
  EXPECT_NE(std::find(names.begin(), names.end(), "path"), names.end());
  for (const Case& c : cases) expect_counts(c.query, c.hidden);

  // The same field as an object in later entries: its members are counted
  // though the field itself is over.
  LogStore mixed(3000, &fixed_clock);
  for (int k = 0; k < 600; ++k) add_access(mixed, "200", "/m" + std::to_string(k));
  for (int k = 0; k < 5; ++k) add_json(mixed, R"({"path":{"dir":"d)" + std::to_string(k % 2) + R"("}})");
  EXPECT_EQ(mixed.aggregate({}, "message"), aggregate_entries(mixed.snapshot(), {}, "message"));
  EXPECT_EQ(mixed.aggregate({}, "message").count("path.dir"), 1u);
}

// An aggregation over many entries lets queries in while it builds its
// columns; the queries then build, and drop, columns of their own (more
// fields than the columns may number). Both get the answers they get alone.
TEST(FieldColumns, QueriesDuringAnAggregationGetTheirAnswers) {
  constexpr int kFields = 36;
  constexpr int kEntries = 140'000;  // a few steps of the aggregation's catch-up
  LogStore store(kEntries, &fixed_clock);
  std::vector<std::string> names;
  for (int f = 0; f < kFields; ++f) names.push_back("f" + std::to_string(10 + f));
  for (int k = 0; k < kEntries; ++k) {
    std::string line;
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (int f = 0; f < kFields; ++f) {
      const std::string v = "v" + std::to_string(k % (f + 2));
      at.emplace_back(line.size(), v.size());
      line += v + " ";
    }
    const std::string_view raw(line);
    std::vector<LogStore::StringField> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back({names[f], raw.substr(at[f].first, at[f].second)});
    store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", arrival()));
  }
  const auto want_counts = aggregate_entries(store.snapshot(), {}, "message");
  // One field each, and one naming every field: it needs more columns than
  // there may be, and drops the others, the one being built among them.
  std::vector<std::string> queries;
  for (int f = 0; f < kFields; ++f) queries.push_back(names[f] + " = \"v1\"");
  std::string every;
  for (int f = kFields - 1; f >= 0; --f) every += (every.empty() ? "" : " OR ") + names[f] + " = \"v3\"";
  queries.push_back(every);
  std::vector<std::size_t> want_matches;
  for (const std::string& query : queries) {
    std::vector<StoredPtr> entries = store.snapshot();
    filter_stored(entries, query, "message", nullptr);
    want_matches.push_back(entries.size());
  }

  for (int round = 0; round < 2; ++round) {
    store.drop_columns();
    std::thread counter([&] { EXPECT_EQ(store.aggregate({}, "message"), want_counts); });
    for (int q = 0; q < 2 * kFields; ++q) {
      const std::size_t k = q % 8 == 7 ? queries.size() - 1 : (q * 7 + round) % kFields;
      EXPECT_EQ(store.matching(queries[k], "message", nullptr).entries.size(), want_matches[k])
          << queries[k];
    }
    counter.join();
  }
  EXPECT_LE(store.column_figures().names.size(), 32u);
}

TEST(FieldColumns, ColumnsFollowEvictionsPinsClearsAndReparses) {
  LogStore store(40, &fixed_clock);
  for (int k = 0; k < 40; ++k) add_access(store, k % 3 ? "200" : "500", "/a");
  expect_same_answer(store, "status = \"500\"");
  ASSERT_EQ(store.column_figures().names, std::vector<std::string>{"status"});
  // Pinned entries stay in front while newer ones push the rest out.
  const std::vector<StoredPtr> first = store.snapshot();
  store.pin(std::string(first[0]->id));
  store.pin(std::string(first[7]->id));
  for (int k = 0; k < 25; ++k) {
    add_access(store, k % 2 ? "500" : "404", "/b");
    if (k % 5 == 0) expect_same_answer(store, "status = \"500\"");
  }
  expect_same_answer(store, "status = \"404\" OR status = \"200\"");
  store.set_max_logs(10);
  expect_same_answer(store, "status = \"500\"");
  // A paused store grows; new entries catch the column up.
  store.set_paused(true);
  for (int k = 0; k < 30; ++k) add_access(store, "503", "/c");
  expect_same_answer(store, "status = 5*");
  store.set_paused(false);
  expect_same_answer(store, "status = 5*");

  // A clear drops the columns; the next query builds them again.
  store.clear(true);
  EXPECT_TRUE(store.column_figures().names.empty());
  expect_same_answer(store, "status = \"500\"");
  for (int k = 0; k < 5; ++k) add_access(store, "500", "/d");
  expect_same_answer(store, "status = \"500\"");
  // A re-parse keeps the columns, in step with the entries it replaced.
  EXPECT_EQ(store.reparse(nullptr, nullptr), store.len());
  EXPECT_EQ(store.column_figures().names, std::vector<std::string>{"status"});
  expect_same_answer(store, "status = \"500\"");
}

// A column keeps a code of one byte per entry while its field has few
// values, and two from the value that does not fit one on: the answers stay
// those of the entries before, across the change and evictions after it.
TEST(FieldColumns, CodesTakeOneByteUntilAFieldHasManyValues) {
  LogStore store(10'000, &fixed_clock);
  for (int k = 0; k < 10'000; ++k) add_access(store, k % 2 ? "200" : "500", "/a");
  expect_same_answer(store, "status = \"500\"");
  // The entry's shape and its code: two bytes an entry, the dictionary and
  // the column's record on top.
  EXPECT_LT(store.column_figures().bytes, std::size_t{10'000} * 2 + 4096);

  LogStore many(600, &fixed_clock);
  for (int k = 0; k < 200; ++k) add_access(many, "200", "/p" + std::to_string(k % 50));
  expect_same_answer(many, "path = \"/p7\"");
  // New values past the first 254 widen the codes.
  for (int k = 0; k < 400; ++k) {
    add_access(many, "200", "/q" + std::to_string(k));
    if (k % 50 == 0) expect_same_answer(many, "path = \"/p7\" OR path = \"/q" + std::to_string(k) + "\"");
  }
  expect_same_answer(many, "path = /q3*");
  ASSERT_EQ(many.column_figures().names, std::vector<std::string>{"path"});
  // Evictions and pins after the widening.
  many.pin(std::string(many.snapshot()[10]->id));
  for (int k = 0; k < 300; ++k) add_access(many, "500", "/r" + std::to_string(k % 3));
  expect_same_answer(many, "path = \"/p10\" OR path = \"/r1\"");
  expect_same_answer(many, "path = /q3* OR status = 500");
}

TEST(FieldColumns, ColumnsStayWithinTheirBounds) {
  // A field with a distinct value in nearly every entry gets no column; its
  // comparisons are decided per entry.
  LogStore store(100'000, &fixed_clock);
  for (int k = 0; k < 70'000; ++k) add_access(store, k % 2 ? "200" : "500", "/u" + std::to_string(k));
  expect_same_answer(store, "path = \"/u77\" OR status = \"500\"");
  EXPECT_EQ(store.column_figures().names, std::vector<std::string>{"status"});

  // No more than a few dozen columns, and no more bytes than the store's
  // share for them; a query that needs more is still answered.
  LogStore json(100, &fixed_clock);
  std::string value = "{";
  for (int f = 0; f < 60; ++f) value += (f ? ",\"f" : "\"f") + std::to_string(100 + f) + "\":1";
  value += "}";
  for (int k = 0; k < 100; ++k) add_json(json, value);
  std::string query;
  for (int f = 0; f < 60; ++f) query += (f ? " AND f" : "f") + std::to_string(100 + f) + " = 1";
  expect_same_answer(json, query);
  const auto figures = json.column_figures();
  EXPECT_LE(figures.names.size(), 32u);
  EXPECT_LE(figures.bytes, std::size_t{64} << 10);
  EXPECT_EQ(json.matching(query, "message", nullptr).entries.size(), 100u);
}

// Random lines of words, stored in every form (a grok match whose fields are
// some of the line's words, the same with a field the entry keeps itself, a
// JSON line, a plain line, an entry kept as text), and random queries of
// free-text words, quoted phrases and field comparisons: the store's answer
// through the columns, the per-entry filter's and the parsed entries' are
// the same, and a lone term or phrase finds exactly the entries whose line
// or some value holds it.
TEST(FieldColumns, FreeTextAndPhrasesAgreeWithThePerEntryEvaluation) {
  const std::vector<std::string> words = {"GET", "get", "/search", "Mozilla", "500", "200",
                                          "timeout", "caf\u00e9", "a-b", "q=x", "HTTP/1.1", "x"};
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto word = [&] { return words[below(words.size())]; };
    LogStore store(500, &fixed_clock);
    for (int k = 0; k < 120; ++k) {
      std::vector<std::string> parts;
      for (std::size_t n = 2 + below(5); n > 0; --n) parts.push_back(word());
      std::string line;
      std::vector<std::size_t> at;
      for (const auto& w : parts) {
        if (!line.empty()) line += below(4) == 0 ? "  " : " ";
        at.push_back(line.size());
        line += w;
      }
      const std::string_view raw(line);
      auto slice = [&](std::size_t i) { return raw.substr(at[i], parts[i].size()); };
      switch (below(6)) {
        case 0:
        case 1: {
          // Fields: the first word and the last, which leaves the words
          // between them to the line alone.
          std::vector<LogStore::StringField> fields = {{"status", slice(parts.size() - 1)},
                                                      {"verb", slice(0)}};
          store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", arrival()));
          break;
        }
        case 2: {
          // One value that is not a slice of the line.
          static const std::string own = "KEPT caf\u00e9 x";
          std::vector<LogStore::StringField> fields = {{"note", own}, {"verb", slice(0)}};
          store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", arrival()));
          break;
        }
        case 3: {
          Json value = {{"status", parts.back()}, {"n", static_cast<int>(below(600))}};
          // The line as another writer spaced it.
          std::string spaced = "{\"n\": " + std::to_string(value["n"].get<int>()) +
                               ", \"status\": " + records::write_json(Json(parts.back())) +
                               ", \"rest\": " + records::write_json(Json(line)) + "}";
          value["rest"] = line;
          store.add_prepared(LogStore::prepare_received_json(spaced, records::write_json(value), arrival()));
          break;
        }
        case 4:
          store.add_prepared(LogStore::prepare_received(LogEntry::plain(line), arrival()));
          break;
        default:
          // Kept as text.
          store.add(Json{{"Structured",
                          {{"raw", line}, {"format", "grok"}, {"fields", {{"verb", parts.front()}}}}}});
      }
    }
    const std::vector<StoredPtr> all = store.snapshot();
    std::vector<Json> values;
    for (const auto& e : all) values.push_back(e->with_id());

    auto term = [&] {
      const std::string w = word();
      switch (below(4)) {
        case 0:
          return "\"" + w + " " + word() + "\"";  // a phrase, across fields or not
        case 1: {
          std::string upper = w;
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return upper;
        }
        default:
          return w;
      }
    };
    auto leaf = [&]() -> std::string {
      switch (below(5)) {
        case 0:
          return "status = \"" + word() + "\"";
        case 1:
          return "verb = " + word();
        default:
          return term();
      }
    };
    for (int q = 0; q < 60; ++q) {
      std::string query;
      switch (below(5)) {
        case 0:
          query = leaf() + " AND " + leaf();
          break;
        case 1:
          query = leaf() + " OR " + leaf();
          break;
        case 2:
          query = "NOT " + leaf();
          break;
        default:
          query = term();
      }
      SCOPED_TRACE(query);
      auto tree = query::parse_query(query);
      ASSERT_TRUE(tree.ok()) << tree.error();
      std::vector<std::string> per_entry;
      for (std::size_t k = 0; k < all.size(); ++k)
        if (query::entry_matches_query(values[k], "message", *tree)) per_entry.emplace_back(all[k]->id);
      std::vector<StoredPtr> filtered = all;
      filter_stored(filtered, query, "message", nullptr);
      EXPECT_EQ(ids(filtered), per_entry);
      EXPECT_EQ(ids(store.matching(query, "message", nullptr).entries), per_entry);

      if (tree->kind() != query::QueryNode::Kind::Text) continue;
      // A lone term: the entries whose line holds it, whatever case, or
      // whose values do.
      const std::string folded = tree->folded();
      std::vector<std::string> holding;
      for (std::size_t k = 0; k < all.size(); ++k) {
        const Json& v = values[k];
        std::string line;
        Json fields;
        if (v.contains("Plain")) {
          line = v["Plain"].get<std::string>();
        } else if (v.contains("Json")) {
          line = v["Json"]["raw"].get<std::string>();
          fields = v["Json"]["value"];
        } else {
          line = v["Structured"]["raw"].get<std::string>();
          fields = v["Structured"]["fields"];
        }
        std::string lowered;
        for (char c : line) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered.find(folded) != std::string::npos ||
            (!fields.is_null() && query::text_matches_json(fields, tree->text())))
          holding.emplace_back(all[k]->id);
      }
      EXPECT_EQ(per_entry, holding);
    }
  }
}

}  // namespace
}  // namespace brindlex::log_store
