// Queries and field filters read an object of string members (the fields of
// a grok match) as it is: where they answer, the answer is the one for the
// object built as a value, for every form of the grammar.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "query/query.h"

namespace brindlex::query {
namespace {

// Members keeps name and string pairs and offers them in two forms: one member at a time through
// the StringMembers overrides, and as a whole Json object through value(). The test puts each
// query and each filter map to both forms of the same pairs and compares the answers, with the
// Json side as the reference. The views handed out by name() and value(k) point into m_, so they
// hold only while the object lives unchanged.
class Members final : public StringMembers {
 public:
  explicit Members(std::vector<std::pair<std::string, std::string>> m) : m_(std::move(m)) {}
  std::size_t size() const override { return m_.size(); }
  std::string_view name(std::size_t k) const override { return m_[k].first; }
  std::string_view value(std::size_t k) const override { return m_[k].second; }
  // Assignment by name would let a repeated name overwrite the earlier string, while size() would
  // still count both, so the objects below give each name once.
  Json value() const {
    Json v = Json::object();
    for (const auto& [n, s] : m_) v[n] = s;
    return v;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_;
};

TEST(StringMembers, QueriesAndFiltersAnswerAsForTheValue) {
  const std::vector<Members> objects = {
      Members({}),
      Members({{"agent", "curl/7.88.1"}, {"bytes", "512"}, {"response", "500"}, {"verb", "GET"}}),
      Members({{"a.b", "dotted"}, {"a[0]", "bracket"}, {"level", "ERROR"}, {"msg", "caf\u00e9 Timeout"}}),
      Members({{"", "empty name"}, {"response", ""}, {"x", "5"}}),
  };
  const std::vector<std::string> queries = {
      "response = \"500\"", "response = 500", "response = 5*", "response = ~\"^5\"",
      "response =~ \"0$\"", "response =~ 5", "response != \"500\"", "response != 5*",
      "response = [\"400\" TO \"599\"]", "response = [400 TO 599]", "bytes > 100", "bytes <= 512",
      "bytes = 512", "x = true", "x : 5", "agent : curl", "agent : \"\"", "agent : 7.88",
      "agent : true", "verb = [\"A\" TO \"H\"]", "response.code = 1", "response[0] = 5",
      "response[*] = 5", "a.b = dotted", "level = error", "level = ERROR AND verb = GET",
      "level = ERROR OR verb = GET", "NOT response = \"500\"", "NOT NOT bytes = \"512\"",
      "timeout", "TIMEOUT", "\u00c9", "curl", "500", "true", "NOT curl", "curl AND verb = GET",
      "missing = x", "missing != x", "(verb = GET OR x = \"5\") AND NOT agent : wget"};
  for (const Members& object : objects) {
    const Json value = object.value();
    for (const std::string& q : queries) {
      auto tree = parse_query(q);
      ASSERT_TRUE(tree.ok()) << q;
      // An empty optional means the strings gave no answer. Queries may not leave one open here,
      // not even those with a path such as response[0].
      const std::optional<bool> got = tree->matches_strings(object);
      ASSERT_TRUE(got.has_value()) << q;
      EXPECT_EQ(*got, tree->matches_json(value)) << q << " on " << value.dump();
    }
  }
  const std::vector<FieldFilterMap> filters = {
      {{"response", {"500"}}},
      {{"response", {"500", "404"}}, {"verb", {"GET"}}},
      {{"response", {}}},
      {{"missing", {"x"}}},
      {{"response", {""}}},
      {{"", {"empty name"}}},
      {{"a.b", {"dotted"}}},
      {{"a[0]", {"bracket"}}},
      {{"level", {"ERROR"}}, {"a.b", {"dotted"}}},
  };
  for (const Members& object : objects) {
    const Json value = object.value();
    for (const auto& f : filters) {
      const std::optional<bool> got = strings_match_filters(object, f);
      // A filter on a.b or a[0] may be left unanswered, as such a name can also be read as a path.
      // If an answer does come, it must still equal the one for the value.
      const bool path = f.count("a.b") || f.count("a[0]");
      if (!path) ASSERT_TRUE(got.has_value());
      if (got) EXPECT_EQ(*got, fields_match_filters(value, f)) << value.dump();
    }
  }
}

}  // namespace
}  // namespace brindlex::query
