// Filters decide from a stored entry's text where they can: the answers must
// be the parsed entry's answers for every query form, field filter and entry
// shape, including the ones the text reader hands back to the full reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "log_store/aggregate.h"
#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "query/query.h"
#include "records/json.h"

namespace brindlex::log_store {
namespace {

// A text that does not parse records a test failure naming it and yields a null Json, so the
// caller carries on with a null entry in that place and the positions of later entries stay the
// same.
Json lit(std::string_view text) {
  auto v = records::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// Entry shapes as the tab listener stores them, and odd ones it may meet.
std::vector<Json> fixed_entries() {
  std::vector<Json> out;
  // A text's place in this list becomes its id when stored() wraps it, so the id in a failed
  // comparison leads back to the row: log-1-4 is the fifth text.
  for (
      const char* text : {
          R"({"Plain":"GET /api/x failed: timeout","_received_at":"t"})",
          R"({"Plain":"une \u00e9cole \"quoted\" \\ back","_source":"s"})",
          R"({"Plain":42})",
          R"({"Raw":"raw line"})",
          R"({"Json":{"raw":"{}","value":{"level":"error","msg":"timeout","n":5}}})",
          R"({"Json":{"raw":"x","value":{"level":"err\"or","msg":"Disk \\ Full","n":1.5}}})",
          R"({"Json":{"raw":"x","value":{"status":200,"ok":true,"none":null,"r":0.30000000000000004}}})",
          R"({"Json":{"raw":"x","value":{"user":{"name":"bob","tags":["dev","prod"]},"items":[{"id":1},{"id":3}]}}})",
          R"({"Json":{"raw":"x","value":{"a\"b":"quoted key","a\u00e9":"e","id":"own id"}}})",
          R"({"Json":{"raw":"x","value":[1,2,3]}})",
          R"({"Json":{"raw":"x","value":"just a string"}})",
          R"({"Json":{"raw":"x"}})",
          R"({"Json":"not an object","Plain":"fallback plain"})",
          R"({"Structured":{"raw":"10.0.0.1 GET 500","format":"apache","fields":{"response":"500","verb":"GET","bytes":"1234"}},"parsed_by":"p"})",
          R"({"Structured":{"raw":"10.0.0.2 POST 200","format":"apache","fields":{"response":"200","verb":"POST","n":7}}})",
          R"({"Structured":{"raw":"no fields here timeout","format":"x"}})",
          R"({"Structured":{"raw":5,"format":"x"}})",
          R"({"Multiline":{"lines":["a","b"]}})",
          R"({"level":"error","msg":"top level only"})",
          R"({})",
          R"("a wrapped string")",
          R"(17)",
      })
    out.push_back(lit(text));
  return out;
}

// The query forms of the grammar, and texts that do not parse (keyword search).
const std::vector<std::string>& query_forms() {
  // The list is built on the first call and shared afterwards, so callers may keep the reference
  // while they loop. Texts that parse and texts that do not may stand side by side, because the
  // checking helpers test each one with parse_query and choose the path themselves.
  static const std::vector<std::string> forms = {
      "level = error", "level = \"error\"", "level != error", "level = err*", "level != err*",
      "level = ~\"^e\"", "level =~ \"^err\"", "level =~ rr", "level != ~\"^e\"", "level =~ ~\"(\"",
      "msg : time", "msg : \"\"", "msg : 42", "msg : ~\"t\"", "n = 5", "n = 1.5", "n > 1", "n >= 5",
      "n < 5", "n <= 1.5", "n = [1 TO 5]", "n != [2 TO 4]", "n = 5*", "n =~ 1", "status = 200",
      "status = \"200\"", "status > [1 TO 2]", "ok = true", "ok != false", "none = null", "r = 0.3",
      "response = \"500\"", "response = 500", "response != \"500\"", "verb = [\"A\" TO \"H\"]",
      "user.name = bob", "user.tags[1] = prod", "user.tags[*] = prod", "items[*].id = 3",
      "items[1].id = 3", "items[0] = 1", "a[18446744073709551616] = 1", "id = \"own id\"",
      "level = error AND msg : time", "level = error OR verb = GET", "NOT level = error",
      "NOT (level = error OR response = \"500\")", "(n > 1 AND n < 10) OR ok = true",
      "NOT NOT status = 200", "user[*] = bob", "user[*][1] = prod", "items[*].id > 2",
      "items[*][*] = 3", "value[*] = 1", "tags[*] : o", "user.tags[*] =~ \"^p\"",
      // Free-text terms, alone and mixed with fields.
      "timeout", "TIMEOUT", "\"Disk \\ Full\"", "\u00e9cole", "\u00c9COLE", "5", "true",
      "1.5", "0.3", "null", "e", "prod", "\"err\\\"or\"", "bob AND 3", "NOT prod",
      "timeout AND level = error", "GET OR level = error", "NOT failed",
      // Texts that do not parse run as a keyword search.
      "level = (", "timeout OR", "/time.*/ AND NOT x", "(((", "\"unterminated", "level = error AND",
      "fallback"};
  return forms;
}

// Each map is one filter set, from a field path to the value texts it allows. Allowed values are
// given as text even for numbers, booleans, null and whole arrays, as in 5, true, null and
// ["dev","prod"]. A field with no allowed value and a field that no fixed entry has are in the
// list as edge cases.
const std::vector<query::FieldFilterMap>& filter_forms() {
  static const std::vector<query::FieldFilterMap> forms = {
      {{"level", {"error"}}},   {{"level", {"error", "warn"}}, {"n", {"5"}}},
      {{"response", {"500"}}},  {{"status", {"200"}}, {"ok", {"true"}}},
      {{"none", {"null"}}},     {{"r", {"0.30000000000000004"}}},
      {{"user.name", {"bob"}}}, {{"user.tags", {"[\"dev\",\"prod\"]"}}},
      {{"items[*].id", {"3"}}}, {{"a\"b", {"quoted key"}}},
      {{"level", {}}},          {{"missing", {"x"}}},
  };
  return forms;
}

// Both overloads keep the order of their input, so comparing two id lists checks which entries
// were kept and also that their order is the same.
std::vector<std::string> ids_of(const std::vector<StoredPtr>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e->id);
  return ids;
}

// This overload expects values made by with_id(). An entry without an id member makes at() throw,
// which ends the test instead of comparing a wrong list.
std::vector<std::string> ids_of(const std::vector<Json>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.at("id").get<std::string>());
  return ids;
}

// Ids come from the position in data and are unique within one call, so an id is enough to
// identify an entry when the results of two filters are compared. Two batches made by separate
// calls share ids and should not be mixed.
std::vector<StoredPtr> stored(const std::vector<Json>& data) {
  std::vector<StoredPtr> out;
  for (std::size_t i = 0; i < data.size(); ++i)
    out.push_back(StoredLog::make("log-1-" + std::to_string(i), data[i]));
  return out;
}

// Every entry on its own: where the text gives an answer it is the parsed
// entry's answer; returns how many answers the text gave.
std::size_t expect_same_answers(const std::vector<StoredPtr>& entries, const std::string& q,
                                const query::FieldFilterMap* filters) {
  // One entry can add two to this count, one for the query and one for the filters, so the total
  // may be larger than the number of entries.
  std::size_t answered = 0;
  auto tree = query::parse_query(q);
  std::optional<query::SearchQuery> search;
  // The keyword form is built just when the grammar rejects the text. The loop below branches on
  // the same tree.ok(), so search holds a value wherever it is dereferenced.
  if (!tree.ok()) search = query::SearchQuery::parse(q);
  for (const auto& e : entries) {
    // The reference side works on the entry with its id put in, so the text reader has to answer
    // as if that id were part of the entry, as in the query id = "own id".
    const Json parsed = e->with_id();
    std::optional<bool> fast;
    bool full;
    if (tree.ok()) {
      fast = query::entry_text_matches_query(e->text, "msg", *tree);
      full = query::entry_matches_query(parsed, "msg", *tree);
    } else {
      fast = query::entry_text_matches_query(e->text, "msg", *search);
      full = query::entry_matches_query(parsed, "msg", *search);
    }
    // An empty optional means the text reader passed the entry on. That is allowed here and is
    // neither compared nor counted; callers that need a real answer check the returned count or
    // has_value() themselves.
    if (fast) {
      ++answered;
      EXPECT_EQ(*fast, full) << "query " << q << " on " << e->text;
    }
    // Filters are checked apart from the query, so a wrong filter answer shows up even on an entry
    // that the query already rejects.
    if (filters) {
      auto fast_filters = query::entry_text_matches_field_filters(e->text, *filters);
      if (fast_filters) {
        ++answered;
        EXPECT_EQ(*fast_filters, query::entry_matches_field_filters(parsed, *filters))
            << "filters on " << e->text;
      }
    }
  }
  return answered;
}

// Agreement is checked on two levels: expect_same_answers compares entry by entry, then
// filter_stored and filter_logs run over the whole list and their remaining ids are compared. Both
// filters shrink the vector they are given, which is why each round starts from new copies of
// entries and values.
TEST(StoredFilter, EveryQueryFormAndFilterAgreesWithTheParsedEntry) {
  const auto entries = stored(fixed_entries());
  std::vector<Json> values;
  for (const auto& e : entries) values.push_back(e->with_id());
  // The bound at the end of the test uses this sum. With 22 entries, a query form can add up to 22
  // answers, and a filter map up to 132, from three queries with two answers each. The test asks
  // for more than half an answer per entry and form, so a reader that hands back nearly everything
  // fails even though nothing disagrees.
  std::size_t answered = 0;
  for (const auto& q : query_forms()) {
    answered += expect_same_answers(entries, q, nullptr);
    auto kept = entries;
    filter_stored(kept, q, "msg", nullptr);
    auto reference = values;
    query::filter_logs(reference, q, "msg", nullptr);
    EXPECT_EQ(ids_of(kept), ids_of(reference)) << q;
  }
  for (const auto& f : filter_forms()) {
    // The empty query exercises the filter map on its own in the two list filters. The per-entry
    // helper gives its query to parse_query, so it receives x in place of the empty text.
    for (const std::string q : {"", "level = error", "timeout"}) {
      answered += expect_same_answers(entries, q.empty() ? "x" : q, &f);
      auto kept = entries;
      filter_stored(kept, q, "msg", &f);
      auto reference = values;
      query::filter_logs(reference, q, "msg", &f);
      EXPECT_EQ(ids_of(kept), ids_of(reference)) << q << " with " << f.begin()->first;
    }
  }
  // The text reader decides most of these itself (not everything falls back).
  EXPECT_GT(answered, entries.size() * (query_forms().size() + filter_forms().size()) / 2);
}

TEST(StoredFilter, FieldComparisonsOnJsonAndParsedEntriesAreReadFromTheText) {
  // One entry for each wrapper that is compared here: a Json value, a Structured entry with
  // fields, and a Plain line that has no fields at all.
  const auto entries =
      stored({lit(R"({"Json":{"raw":"r","value":{"level":"error"}}})"),
              lit(R"({"Structured":{"raw":"r","format":"f","fields":{"response":"500"}}})"),
              lit(R"({"Plain":"a line"})")});
  // Agreement alone would also hold for a reader that never answers, so this test demands an
  // answer for each pair of query and entry. The value of the answer is left to the agreement
  // tests.
  for (const char* q : {"level = error", "response = \"500\"", "n > 3 OR NOT level = x"}) {
    auto tree = query::parse_query(q);
    ASSERT_TRUE(tree.ok());
    for (const auto& e : entries)
      EXPECT_TRUE(query::entry_text_matches_query(e->text, "msg", *tree).has_value())
          << q << " on " << e->text;
  }
}

TEST(StoredFilter, DeeplyNestedEntriesAreLeftToTheFullReader) {
  // Deeper than the full reader reads back once the store's levels are added:
  // both paths must give the full reader's answer.
  std::string deep = R"({"Json":{"raw":"r","value":{"level":"error","d":)";
  // The 126 arrays sit inside three objects, which makes 129 levels in the literal itself before
  // the store adds its own. The closing loop has to use the same count, or the literal no longer
  // parses.
  for (int i = 0; i < 126; ++i) deep += '[';
  for (int i = 0; i < 126; ++i) deep += ']';
  deep += "}}}";
  Json data = Json::parse(deep);  // the test's own literal
  auto entries = stored({data});
  auto tree = query::parse_query("level = error");
  ASSERT_TRUE(tree.ok());
  // The level field stands before the deep part and could be read early, yet the reader must still
  // decline, because the full reader's result depends on the nesting of the whole entry.
  EXPECT_FALSE(query::entry_text_matches_query(entries[0]->text, "msg", *tree).has_value());
  auto kept = entries;
  filter_stored(kept, "level = error", "msg", nullptr);
  std::vector<Json> values{entries[0]->with_id()};
  query::filter_logs(values, "level = error", "msg", nullptr);
  // Both lists start with the same single entry, so equal sizes, zero or one, already mean equal
  // results.
  EXPECT_EQ(kept.size(), values.size());
}

// Entry texts the program's writer would not produce: repeated and unordered
// keys, escapes where none are needed, numbers spelled in other ways, white
// space. The text reader either answers as the full reader does for the
// parsed text or leaves the entry to it.
const std::vector<std::string>& odd_texts() {
  static const std::vector<std::string> texts = {
      R"({"Json":{"raw":"x","value":{"level":"error","level":"warn"}}})",
      R"({"Json":{"raw":"x","value":{"level":"warn","level":"error"}}})",
      R"({"Json":{"raw":"x","value":{"msg":"timeout","level":"error"}}})",
      R"({"Json":{"value":{"level":"error"},"raw":"x"}})",
      R"({"Plain":"plain timeout","Json":{"raw":"x","value":{"level":"error"}}})",
      R"({"Json":{"raw":"x","value":{"level":"error"}},"Json":{"raw":"y","value":{"level":"warn"}}})",
      R"({"Json":{"raw":"x","value":{"level":"error"}},"Plain":"a line","Plain":"timeout"})",
      R"({"Json":{"raw":"x","value":{"level":"\u0065rror","msg":"caf\u00e9 \/ tab\tend \u00C9COLE"}}})",
      R"({"Json":{"raw":"x","value":{"lev\u0065l":"error","m\u0073g":"timeout"}}})",
      R"({"Json":{"raw":"x","value":{"user":{"name":"bob","name":"alice"},"items":[{"id":3,"id":1}]}}})",
      R"({"Json":{"raw":"x","value":{"user":{"tags":["prod"],"name":"bob"}}}})",
      R"({"Json":{"raw":"x","value":{"n":5.0,"r":0.30}}})",
      R"({"Json":{"raw":"x","value":{"n":5e0,"status":2E2}}})",
      R"({"Json":{"raw":"x","value":{"n":50E-1,"status":200.000}}})",
      R"({"Json":{"raw":"x","value":{"n":0.5e1,"r":3e-1}}})",
      R"({"Json":{"raw":"x","value":{"n":-0,"r":-0.0}}})",
      R"({"Json":{"raw":"x","value":{"n":100000000000000000000,"status":18446744073709551615}}})",
      R"({"Json":{"raw":"x","value":{"n":18446744073709551616,"status":-9223372036854775808}}})",
      R"({"Json":{"raw":"x","value":{"n":1.50,"status":2.0e2}}})",
      R"({"Json":{"raw":"x","value":{"n":123456789012345678,"status":1234567890123456789}}})",
      R"({"Json":{"raw":"x","value":{"n":-5,"ok":true,"none":null,"tags":[1.5,true,"Prod"]}}})",
      R"({"Json": {"raw":"x","value":{"level":"error"}}})",
      R"({"Json":{"raw":"x","value":{"level" : "error", "n":5}}})",
      R"( {"Json":{"raw":"x","value":{"level":"error"}}})",
      R"({"Json":{"raw":"x","value":{"level":"error"}}} )",
      R"({"Json":{"raw":"x","value":{}},"_received_at":"t"})",
      R"({"Json":{"raw":"x","value":[]}})",
      R"({"Json":{"raw":"x","value":[{"id":3},{"id":3,"id":4}]}})",
      R"({"Structured":{"fields":{"response":"500","response":"200"},"format":"f","raw":"r"}})",
      R"({"Structured":{"raw":"r","format":"f","fields":{"response":"500"}}})",
      R"({"Structured":{"fields":{"verb":"GET","response":"500"},"raw":"r"}})",
      R"({"Structured":{"format":"f","raw":"r timeout \u00e9COLE"}})",
      R"({"Plain":"\u00c9cole \"quoted\" timeout"})",
      R"({"Plain":"a","_received_at":"t","_received_at":"u"})",
      R"({"_received_at":"t","Plain":"timeout"})",
  };
  return texts;
}

// Every answer the text reader gives for `text` is the full reader's answer
// for the parsed text.
void expect_text_agrees(const std::string& text, const std::string& q,
                        const query::FieldFilterMap* filters) {
  // The text is used as it stands, without StoredLog, because building an entry from parsed data
  // would lose the repeated keys, the order and the number spellings under test. The ASSERT leaves
  // this helper alone, so the caller's loops go on with the next text.
  auto parsed = records::parse_json(text);
  ASSERT_TRUE(parsed.ok()) << text;
  auto tree = query::parse_query(q);
  std::optional<bool> fast;
  bool full;
  if (tree.ok()) {
    fast = query::entry_text_matches_query(text, "msg", *tree);
    full = query::entry_matches_query(*parsed, "msg", *tree);
  } else {
    const auto search = query::SearchQuery::parse(q);
    fast = query::entry_text_matches_query(text, "msg", search);
    full = query::entry_matches_query(*parsed, "msg", search);
  }
  if (fast) {
    EXPECT_EQ(*fast, full) << "query " << q << " on " << text;
  }
  if (filters) {
    auto fast_filters = query::entry_text_matches_field_filters(text, *filters);
    if (fast_filters) {
      EXPECT_EQ(*fast_filters, query::entry_matches_field_filters(*parsed, *filters))
          << "filters on " << text;
    }
  }
}

TEST(StoredFilter, TextsTheWriterWouldNotProduceAgreeWithTheFullReader) {
  // Each text meets each query form without filters, then each filter map with one fixed query.
  // The query and the filters are judged separately inside the helper, so running all the pairs of
  // both would add nothing.
  for (const auto& text : odd_texts()) {
    for (const auto& q : query_forms()) expect_text_agrees(text, q, nullptr);
    for (const auto& f : filter_forms()) expect_text_agrees(text, "level = error", &f);
  }
  // A repeated or unordered key is never read from the text.
  auto tree = query::parse_query("level = error");
  ASSERT_TRUE(tree.ok());
  // These are positions in odd_texts(), so this list has to change together with the start of that
  // one.
  for (int k : {0, 1, 2, 3, 4, 5})
    EXPECT_FALSE(query::entry_text_matches_query(odd_texts()[static_cast<std::size_t>(k)], "msg",
                                                 *tree)
                     .has_value())
        << odd_texts()[static_cast<std::size_t>(k)];
}

// Random entries and random queries built from the grammar's pieces.
class RandomEntries {
 public:
  // The seed fixes the whole sequence of draws, so a seed named in a failure trace gives the same
  // entries and queries again with the same build. Other standard libraries may map the same
  // engine output to different picks.
  explicit RandomEntries(std::uint32_t seed) : rng_(seed) {}

  // The list must not be empty: size() - 1 would wrap around to the largest size_t and the index
  // would fall outside the vector.
  std::string pick(const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
  }
  // Gives 0 to n - 1, so n has to be at least 1. A test such as below(4) == 0 is therefore true
  // about one time in four.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Json scalar() {
    switch (below(7)) {
      case 0:
        return pick(words_);
      case 1:
        return below(1000) - 100;
      case 2:
        // Eighths are exact in binary, from 0 to 124.875, so the written number and the one read
        // back are the same value without any rounding.
        return below(1000) / 8.0;
      case 3:
        return below(2) == 0;
      case 4:
        return nullptr;
      case 5:
        // The quote, backslash and newline in the middle force the writer to escape, so the text
        // reader has to compare decoded strings and not raw bytes.
        return pick(words_) + "\"\\\n" + pick(words_);
      default: {
        // Texts in and out of the query's number form.
        static const char* kNumeric[] = {"-1.5", "007", "5e2", " 5", "1.", "+5"};
        // The bound has to match the length of kNumeric. The other three quarters give plain
        // digits held in a string, 0 to 599, so queries meet numeric text as well as real numbers.
        if (below(4) == 0) return kNumeric[below(6)];
        return std::to_string(below(600));
      }
    }
  }
  Json value(int depth) {
    // The depth check ends the recursion: containers can open at depths 0, 1 and 2, and whatever
    // is drawn at depth 3 is a scalar. Above that, three draws in four are scalars too, which
    // keeps entries small.
    if (depth > 2 || below(4) != 0) return scalar();
    if (below(2) == 0) {
      Json a = Json::array();
      // The array may have no elements, since below(4) can be 0. Its elements are one level
      // deeper, the same step that object(depth + 1) takes for its members.
      for (int i = below(4); i > 0; --i) a.push_back(value(depth + 1));
      return a;
    }
    return object(depth + 1);
  }
  Json object(int depth) {
    Json o = Json::object();
    // One to five keys are drawn, and a key drawn twice overwrites its earlier value, so the
    // object may have fewer members than draws but is never empty.
    for (int i = below(5) + 1; i > 0; --i) o[pick(keys_)] = value(depth);
    return o;
  }
  Json entry() {
    Json e;
    switch (below(5)) {
      case 0:
        e = {{"Plain", pick(words_) + " " + pick(words_)}};
        break;
      case 1:
        // The value is mostly an object, the shape that field queries look into. One time in eight
        // it is any value, so arrays and bare scalars inside the wrapper are covered as well.
        e = {{"Json", {{"raw", pick(words_) + " " + pick(words_)},
                       {"value", below(8) == 0 ? value(0) : object(0)}}}};
        break;
      case 2:
        e = {{"Structured", {{"raw", pick(words_)}, {"format", "f"}, {"fields", object(0)}}}};
        break;
      case 3:
        e = {{"Structured", {{"raw", pick(words_) + " x"}, {"format", "f"}}}};
        break;
      default:
        // Entries without a wrapper: an object with its own keys, or any value at all, including
        // null and plain scalars, which are not objects.
        e = below(2) == 0 ? object(0) : value(0);
    }
    // The object check has to come first, because indexing a string, number or array by a key
    // throws.
    if (e.is_object() && below(2) == 0) e["_received_at"] = "2024-01-01T00:00:00+00:00";
    return e;
  }
  std::string leaf() {
    static const std::vector<std::string> ops = {"=", "!=", ">", ">=", "<", "<=", ":", "=~"};
    static const std::vector<std::string> values = {"error",      "\"error\"",
                                                    "5",          "1.5",
                                                    "true",       "null",
                                                    "err*",       "~\"^e\"",
                                                    "[1 TO 300]", "[\"a\" TO \"m\"]",
                                                    "\"\"",       "\"a \\\"b\\\"\"",
                                                    "500",        "\"500\"",
                                                    "5*",         "-1.5",
                                                    "[-2 TO 500]"};
    // About a quarter of the leaves are single words and an eighth of the rest are quoted two-word
    // phrases. The others are path, operator and value, each drawn on its own, so odd pairings
    // such as a range after =~ occur. The callers accept a text whether or not it parses.
    if (below(4) == 0) return pick(words_);
    if (below(8) == 0) return "\"" + pick(words_) + " " + pick(words_) + "\"";
    std::string path = pick(keys_);
    switch (below(6)) {
      case 0:
        path += "." + pick(keys_);
        break;
      case 1:
        path += "[" + std::to_string(below(3)) + "]";
        break;
      case 2:
        path += "[*]";
        break;
      default:
        break;
    }
    return path + " " + pick(ops) + " " + pick(values);
  }
  std::string query(int depth = 0) {
    // Operators nest at most three deep, since depth 3 always gives a leaf. One leaf in three at
    // the lower depths keeps many queries short.
    if (depth > 2 || below(3) == 0) return leaf();
    switch (below(5)) {
      case 0:
        return query(depth + 1) + " AND " + query(depth + 1);
      case 1:
        return query(depth + 1) + " OR " + query(depth + 1);
      case 2:
        return "NOT " + query(depth + 1);
      case 3:
        return "(" + query(depth + 1) + ")";
      default:
        return query(depth + 1) + " (";  // does not parse
    }
  }
  // The entry's text as a writer other than the program's might write it:
  // members in any order and sometimes repeated, letters as \u escapes,
  // numbers in other spellings.
  std::string odd_text(const Json& v) {
    std::string out;
    write_odd(out, v);
    return out;
  }
  query::FieldFilterMap filters() {
    query::FieldFilterMap map;
    for (int i = below(2) + 1; i > 0; --i) {
      std::string field = pick(keys_);
      if (below(4) == 0) field += "." + pick(keys_);
      query::FieldValueSet allowed;
      // Counting down to and including 0 makes one to three draws, so the set is never empty;
      // equal texts merge. The empty set is covered by filter_forms() instead.
      for (int k = below(3); k >= 0; --k) {
        Json v = scalar();
        // The value goes through value_text so that the filter holds the text form of a number,
        // boolean or null, not a JSON value.
        allowed.insert(query::value_text(v));
      }
      map[field] = allowed;
    }
    return map;
  }

 private:
  void write_odd(std::string& out, const Json& v) {
    if (v.is_object()) {
      std::vector<std::pair<std::string, const Json*>> members;
      // The pointers refer to values inside v, which is const and outlives this vector, so
      // shuffling moves small pairs and does not copy subtrees.
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      if (below(3) == 0) std::shuffle(members.begin(), members.end(), rng_);
      out += '{';
      const std::size_t count = members.size();
      for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out += ',';
        write_odd_string(out, members[k].first);
        out += ':';
        write_odd(out, *members[k].second);
        // The second value is always a scalar, even where the first was an object or array, so a
        // reader that takes the wrong one of the two is likely to give a different answer.
        if (below(8) == 0) {  // the same key once more, with another value
          out += ',';
          write_odd_string(out, members[k].first);
          out += ':';
          write_odd(out, scalar());
        }
      }
      out += '}';
    } else if (v.is_array()) {
      out += '[';
      for (std::size_t k = 0; k < v.size(); ++k) {
        if (k > 0) out += ',';
        write_odd(out, v[k]);
      }
      out += ']';
    } else if (v.is_string()) {
      write_odd_string(out, v.get<std::string>());
    } else if (v.is_number_integer() && below(2) == 0) {
      const long long n = v.get<long long>();
      static const char* kForms[] = {"%lld.0", "%llde0", "%lld0E-1", "%lld.000"};
      char buf[64];
      // All four forms keep the value: 7 may become 7.0, 7e0, 70E-1 or 7.000. Zero is held to the
      // first form, because the third would print 00E-1, and JSON does not allow a leading zero.
      // The longest long long has 20 characters, so buf has ample room.
      std::snprintf(buf, sizeof buf, kForms[n == 0 ? 0 : below(4)], n);
      out += buf;
    } else {
      out += records::write_json(v);
    }
  }
  void write_odd_string(std::string& out, const std::string& s) {
    // The writer's output is a complete JSON string with its quotes, so the loop below starts from
    // valid text and just respells single letters in it.
    std::string plain = records::write_json(Json(s));
    if (below(3) != 0) {
      out += plain;
      return;
    }
    // Every lower-case ASCII letter as a \u escape.
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const char c = plain[i];
      if (c == '\\') {  // an escape the writer made stays as it is
        const std::size_t length = plain[i + 1] == 'u' ? 6 : 2;
        out.append(plain, i, length);
        i += length - 1;
      } else if (c >= 'a' && c <= 'z') {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      } else {
        out += c;
      }
    }
  }

  // Every draw comes from this one engine, so adding or removing a draw in any method changes all
  // that follows it for the same seed.
  std::mt19937 rng_;
  // Words and keys are few on purpose of matching: queries and filters draw from the same lists as
  // the entries, so hits are common. The words differ in case, in length and in non-ASCII letters,
  // and some read as a number or a boolean. The keys include the wrapper names value and fields,
  // and one with a quote.
  std::vector<std::string> words_ = {"error",      "Error", "timeout", "GET",  "500",
                                     "\u00e9cole", "err",   "a",       "true", "5"};
  std::vector<std::string> keys_ = {"level", "msg",   "n",        "tags", "user",
                                    "id",    "value", "response", "a\"b", "fields"};
};

TEST(StoredFilter, RandomEntriesQueriesAndFiltersAgreeWithTheFullReader) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomEntries gen(seed);
    std::vector<Json> data;
    for (int i = 0; i < 60; ++i) data.push_back(gen.entry());
    const auto entries = stored(data);
    std::vector<Json> values;
    for (const auto& e : entries) values.push_back(e->with_id());
    for (int k = 0; k < 25; ++k) {
      const std::string q = gen.query();
      const auto f = gen.filters();
      // Filters apply in rounds 0, 3, up to 24, nine of the 25. The map is still drawn in each
      // round, and it lives until the round ends, so the pointer stays valid for all its uses.
      const query::FieldFilterMap* filters = k % 3 == 0 ? &f : nullptr;
      expect_same_answers(entries, q, filters);
      auto kept = entries;
      filter_stored(kept, q, "msg", filters);
      auto reference = values;
      query::filter_logs(reference, q, "msg", filters);
      ASSERT_EQ(ids_of(kept), ids_of(reference)) << q;
    }
  }
}

TEST(StoredFilter, RandomTextsFromOtherWritersAgreeWithTheFullReader) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomEntries gen(seed);
    std::vector<std::string> texts;
    // The texts never pass through StoredLog, so the shuffled members, repeated keys and respelled
    // numbers reach the readers as written. They have no ids, so answers are compared text by text
    // and not as lists.
    for (int i = 0; i < 40; ++i) texts.push_back(gen.odd_text(gen.entry()));
    for (int k = 0; k < 25; ++k) {
      const std::string q = gen.query();
      const auto f = gen.filters();
      for (const auto& text : texts) expect_text_agrees(text, q, k % 3 == 0 ? &f : nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Aggregation from the text counts what aggregation of the parsed entries
// counts: the same paths, values, counts and order of equal counts.

// Shapes the field aggregation walks: nesting below and beyond its depth,
// arrays of scalars, of objects and of arrays, mixed arrays, escaped and
// empty keys, the message fields at several levels, numbers of every kind.
const std::vector<std::string>& aggregation_texts() {
  // The values are labels and not expectations: the tests compare two ways of counting and never
  // look for a particular value from this list.
  static const std::vector<std::string> texts = {
      R"({"Json":{"raw":"x","value":{"level":"info","msg":"skipped","message":"m","n":1}}})",
      R"({"Json":{"raw":"x","value":{"level":"warn","n":1.5,"r":-0.0,"big":18446744073709551615,"neg":-9223372036854775808}}})",
      R"({"Json":{"raw":"x","value":{"level":"info","f":1e21,"g":100.0,"h":0.30000000000000004,"ok":true,"none":null}}})",
      R"({"Json":{"raw":"x","value":{"user":{"id":7,"msg":"nested kept","roles":["admin","dev"],"address":{"city":"Oslo"}}}}})",
      R"({"Json":{"raw":"x","value":{"a":{"b":{"c":{"d":1,"e":{"f":2}}}},"tags":["a","a","b"]}}})",
      R"({"Json":{"raw":"x","value":{"items":[{"sku":"x1"},{"sku":"x2"},"s"],"mixed":["s",{"o":1},2,[3]]}}})",
      R"({"Json":{"raw":"x","value":{"grid":[[1,2],[3]],"deep":[[[[1]]]],"empty":[],"obj":{}}}})",
      R"({"Json":{"raw":"x","value":{"a":{"b":{"c":[{"x":1},5],"d":[[1],2]}},"e":[[{"f":1}],3]}}})",
      R"({"Json":{"raw":"x","value":{"":"empty key","a\"b":"quoted \"key\"","café":"café \\ tab\tend","nl":"a\nb"}}})",
      R"({"Json":{"raw":"x","value":{"":{"x":1},"level":"info","arr":[{"":2}]}}})",
      R"({"Json":{"raw":"x","value":[1,2,3]}})",
      R"({"Json":{"raw":"x","value":"just a string"}})",
      R"({"Json":{"raw":"x"}})",
      R"({"Json":"not an object","Structured":{"raw":"r","format":"f","fields":{"level":"from structured"}}})",
      R"({"Json":{"raw":"x","value":5},"Structured":{"raw":"r","format":"f","fields":{"level":"never"}}})",
      R"({"Structured":{"raw":"10.0.0.1 GET 500","format":"apache","fields":{"response":"500","verb":"GET","bytes":"1234"}},"parsed_by":"p"})",
      R"({"Structured":{"raw":"r","format":"f","fields":{"response":"200","verb":"POST","n":7}}})",
      R"({"Structured":{"raw":"no fields","format":"x"}})",
      R"({"Structured":{"raw":"r","format":"x","fields":[1]}})",
      R"({"Plain":"a line","_received_at":"t"})",
      R"({"level":"top level only","msg":"x"})",
      R"({})",
      R"({"id":"log-1-1","value":"a wrapped string"})",
  };
  return texts;
}

const std::vector<HiddenFields>& hidden_forms() {
  static const std::vector<HiddenFields> forms = {
      {}, {"level"}, {"user", "tags[*]", "a.b"}, {"user.address", "items[*].sku", "n"}, {"", "a\"b"}};
  return forms;
}

// The "fields-aggregated" event's text for `fields`.
std::string event_text(const AggregatedFields& fields) {
  return records::to_compact(FieldsAggregated{"tab", fields});
}

// `texts` each counted several times, so that most fields stay under the
// distinct-value limit.
void expect_same_aggregation(const std::vector<std::string>& texts, bool all_in_place) {
  // The views point into the strings of texts, which this function does not change, so they hold
  // for all the calls below.
  std::vector<std::string_view> views;
  std::vector<Json> parsed;
  // The whole list is repeated four times, not each text four times in a row. Both vectors are
  // filled in step, because the order of equal counts depends on the order of arrival and has to
  // be the same for both sides.
  for (int round = 0; round < 4; ++round) {
    for (const auto& t : texts) {
      views.push_back(t);
      auto v = records::parse_json(t);
      // A text that does not parse takes part as a null entry, so the reference still has one
      // entry for each view.
      parsed.push_back(v.ok() ? *v : Json());
    }
  }
  for (const auto& hidden : hidden_forms()) {
    // The message field is varied over names that occur in the entries, including level and user,
    // which are ordinary fields in most texts and so change what is left out of the count.
    for (const char* message_field : {"message", "msg", "level", "user"}) {
      std::size_t in_place = 0;
      const auto from_text = aggregate_entry_texts(views, hidden, message_field, &in_place);
      const auto reference = aggregate_entries(parsed, hidden, message_field);
      EXPECT_EQ(from_text, reference) << "message field " << message_field;
      // The event's text too: its paths come in the result map's own order.
      EXPECT_EQ(event_text(from_text), event_text(reference)) << "message field " << message_field;
      if (all_in_place) {
        // With all_in_place, each view must have been counted straight from its text, four for
        // each text given. Without it, any number may have gone to the full reader and the results
        // must still be equal.
        EXPECT_EQ(in_place, views.size());
      }
    }
  }
}

TEST(StoredAggregation, EntryShapesCountAsTheParsedEntries) {
  std::vector<std::string> texts;
  for (const auto& text : aggregation_texts()) {
    // The writer's own form of each, as the store keeps it.
    texts.push_back(records::write_json(lit(text)));
  }
  expect_same_aggregation(texts, true);
  std::vector<std::string> shapes;
  for (const auto& e : stored(fixed_entries())) shapes.push_back(e->text);
  expect_same_aggregation(shapes, true);
  // Stored entries give the same as their texts.
  std::vector<StoredPtr> entries;
  // The id uses the running size of entries, so it stays unique over the four rounds; the text's
  // index alone would repeat.
  for (int round = 0; round < 4; ++round)
    for (const auto& text : aggregation_texts())
      entries.push_back(StoredLog::make("log-1-" + std::to_string(entries.size()), lit(text)));
  std::vector<Json> values;
  for (const auto& e : entries) values.push_back(e->with_id());
  EXPECT_EQ(event_text(aggregate_entries(entries, {}, "message")),
            event_text(aggregate_entries(values, {}, "message")));
}

TEST(StoredAggregation, TextsTheWriterWouldNotProduceCountAsTheFullReader) {
  std::vector<std::string> texts = odd_texts();
  texts.push_back(R"({"Json":{"raw":"x","value":{"level":"info","level":"warn"}}})");
  texts.push_back(R"({"Json":{"raw":"x","value":{"user":{"name":"b","id":1}}}})");
  texts.push_back(R"({"Json":{"raw":"x","value":{"tags":[{"b":1,"a":2}]}}})");
  // This one has no parsed form at all, so it checks that both ways treat it as an entry that adds
  // no fields.
  texts.push_back("not json");
  expect_same_aggregation(texts, false);
  // Nesting deeper than the full reader reads back counts nothing either way.
  std::string deep = R"({"Json":{"raw":"r","value":{"level":"error","d":)";
  // 130 arrays inside three objects make 133 levels. Both sides get this text as it stands, with
  // no store levels around it, so the depth has to come from the text alone.
  for (int i = 0; i < 130; ++i) deep += '[';
  for (int i = 0; i < 130; ++i) deep += ']';
  deep += "}}}";
  // The second, shallow text gives both sides something to count, so the comparison is not just
  // between two empty results.
  expect_same_aggregation({deep, R"({"Json":{"raw":"r","value":{"level":"error"}}})"}, false);
}

TEST(StoredAggregation, RandomEntriesCountAsTheParsedEntries) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomEntries gen(seed);
    std::vector<std::string> texts;
    std::vector<std::string> odd;
    for (int i = 0; i < 40; ++i) {
      const Json e = gen.entry();
      // Each entry is tested twice, as the store writes it and as another writer might. The first
      // form must be counted entirely in place, the second must just agree.
      texts.push_back(StoredLog::make("log-1-" + std::to_string(i), e)->text);
      odd.push_back(gen.odd_text(e));
    }
    expect_same_aggregation(texts, true);
    expect_same_aggregation(odd, false);
  }
}

TEST(StoredAggregation, ALargeStoreCountedInSlicesCountsAsOnePass) {
  // Enough entries for several slices: paths that pass the distinct-value
  // limit in one slice, over several, or never, and values whose equal
  // counts keep the order they came in.
  RandomEntries gen(7);
  std::vector<Json> shapes;
  for (int i = 0; i < 300; ++i) shapes.push_back(gen.entry());
  std::vector<StoredPtr> entries;
  std::vector<Json> values;
  for (int i = 0; i < 40000; ++i) {
    Json data = shapes[static_cast<std::size_t>(i) % shapes.size()];
    // Every third entry is replaced by a known shape, 13334 of the 40000, so that the fields
    // checked by name at the end do not depend on the random draws.
    if (i % 3 == 0) {
      // seq is different in each of these entries. cycle takes all values from 0 to 99, because
      // steps of three run through every remainder of 100. late stays 1 up to entry 30000 and then
      // brings 3334 distinct values, so it passes the limit late in the pass. n changes every 500
      // entries and starts again after 60 values, so 0 to 19 come up in two separate stretches.
      data = Json{{"Json",
                   {{"raw", "r"},
                    {"value",
                     {{"seq", i}, {"cycle", i % 100}, {"late", i < 30000 ? 1 : i},
                      {"level", i % 7 == 0 ? "error" : "info"}, {"n", (i / 500) % 60}}}}}};
    }
    entries.push_back(StoredLog::make("log-1-" + std::to_string(i), data));
    values.push_back(entries.back()->with_id());
  }
  for (const auto& hidden : hidden_forms()) {
    // The stored overload is the one under test; the same call on the parsed values is the
    // reference. None of the hidden forms names seq, cycle or late, so the checks below hold in
    // each round.
    const auto from_text = aggregate_entries(entries, hidden, "msg");
    EXPECT_EQ(from_text, aggregate_entries(values, hidden, "msg"));
    EXPECT_EQ(event_text(from_text), event_text(aggregate_entries(values, hidden, "msg")));
    EXPECT_TRUE(from_text.contains("cycle"));
    // Over the limit: listed without values.
    for (const char* over : {"seq", "late"}) {
      // The path must be listed even though its values are dropped. The ASSERT also keeps at()
      // from throwing on a missing path.
      ASSERT_TRUE(from_text.contains(over)) << over;
      EXPECT_TRUE(from_text.at(over).empty()) << over;
    }
  }
}

}  // namespace
}  // namespace brindlex::log_store
