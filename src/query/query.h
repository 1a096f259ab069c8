#pragma once
// The query language: its syntax tree, the parser that builds it, evaluation
// against log entries, the fall-back keyword search and the log filter that
// ties them together with the field-value filters.
//
// Everything here is a pure function of its inputs apart from the process-wide
// regular-expression cache of text/regex.h; a built tree is never
// changed after parsing, so one tree may be evaluated from several threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.h"
#include "records/result.h"

namespace brindlex::query {

using Json = nlohmann::json;

namespace detail {
struct MemberWant;
}

// An object whose members are all strings, each name once, in ascending
// byte order of the names (the fields of a grok match), read without a
// value built for it.
class StringMembers {
 public:
  virtual std::size_t size() const = 0;
  virtual std::string_view name(std::size_t k) const = 0;
  virtual std::string_view value(std::size_t k) const = 0;
  // The member named `name`, or none.
  std::optional<std::size_t> find(std::string_view name) const;
  // Whether value k is a slice of the line the object was parsed from (the
  // line given to matches_strings).
  virtual bool in_line(std::size_t /*k*/) const { return false; }

 protected:
  ~StringMembers() = default;
};

// Parentheses and NOT keywords together may nest this deep; a deeper query is
// a parse error (and so runs as a keyword search). This keeps the recursion of
// the parser, and the depth of every tree it builds, small and bounded.
inline constexpr int kMaxNesting = 128;

// ---------------------------------------------------------------------------
// Syntax tree

enum class QueryOperator : std::uint8_t {
  Equals,          // =
  NotEquals,       // !=
  GreaterThan,     // >
  GreaterOrEqual,  // >=
  LessThan,        // <
  LessOrEqual,     // <=
  Contains,        // :
  Regex,           // =~
};

// Name of the operator as used in diagnostics and the tree's JSON form.
std::string_view operator_name(QueryOperator op);

// One step from a JSON value to its members.
struct PathSegment {
  enum class Kind : std::uint8_t { Key, Index, Wildcard };
  Kind kind = Kind::Key;
  // Key: the member name. Index: empty, or the digits as written when
  // `index_too_large` is set.
  std::string key;
  std::uint64_t index = 0;
  // The bracketed number does not fit an unsigned 64-bit integer. No array is
  // that long, so the step finds nothing.
  bool index_too_large = false;

  static PathSegment make_key(std::string name);
  static PathSegment make_index(std::uint64_t i);
  static PathSegment make_wildcard();
};

// The right-hand side of a field comparison.
struct QueryValue {
  enum class Kind : std::uint8_t { String, Number, Bool, Wildcard, Regex, Range };
  Kind kind = Kind::String;
  // String: the content between the quotes with \" un-escaped. Number, Bool,
  // Wildcard: the value as written. Regex: the expression as written.
  std::string text;
  double number = 0;
  bool boolean = false;
  // Range: the low and the high bound (each a Number or a String).
  std::vector<QueryValue> bounds;

  static QueryValue make_string(std::string s);
  static QueryValue make_number(double n, std::string written = {});
  static QueryValue make_bool(bool b);
  static QueryValue make_wildcard(std::string pattern);
  static QueryValue make_regex(std::string pattern);
  static QueryValue make_range(QueryValue low, QueryValue high);
};

struct FieldQuery {
  std::vector<PathSegment> path;  // begins with a Key
  QueryOperator op = QueryOperator::Equals;
  QueryValue value;

  // Filled by make_field_query: the compiled expression that the comparison
  // uses (the wildcard expression, or the regular expression), null when the
  // comparison needs none or the expression does not compile.
  std::shared_ptr<const text::Regex> pattern;
  bool has_wildcard_step = false;
};

class QueryNode {
 public:
  enum class Kind : std::uint8_t { And, Or, Not, FieldQuery, Text };

  static QueryNode make_and(std::vector<QueryNode> members);
  static QueryNode make_or(std::vector<QueryNode> members);
  static QueryNode make_not(QueryNode member);
  static QueryNode make_text(std::string term);
  // Builds the comparison and compiles the expression it needs once, through
  // the process-wide cache.
  static QueryNode make_field_query(std::vector<PathSegment> path, QueryOperator op,
                                    QueryValue value);

  QueryNode() = default;
  QueryNode(QueryNode&&) noexcept = default;
  QueryNode& operator=(QueryNode&&) noexcept = default;
  // Frees the members with an explicit work list, so no tree is too deep to
  // destroy.
  ~QueryNode();

  Kind kind() const { return kind_; }
  // And, Or: the members in the order written. Not: the one negated member.
  const std::vector<QueryNode>& members() const { return members_; }
  // Text: the term as typed (un-escaped when it was quoted).
  const std::string& text() const { return text_; }
  // Text: the term lower-cased (full Unicode lower case).
  const std::string& folded() const { return folded_; }
  const FieldQuery& field() const { return *field_; }

  // Whether a JSON value (a JSON entry's value, a structured entry's fields)
  // satisfies the query. With `line`, the line the value was parsed from,
  // a free-text term also matches when the line contains it (field
  // comparisons read the value only).
  bool matches_json(const Json& value, std::optional<std::string_view> line = std::nullopt) const;
  // Whether a plain text line satisfies the query; field comparisons are false.
  bool matches_text(std::string_view line) const;
  // matches_json of the object, read as it is; none for a path this reading
  // does not cover (one that does not begin with a name).
  std::optional<bool> matches_strings(const StringMembers& object,
                                      std::optional<std::string_view> line = std::nullopt) const;
  // matches_json over the compact JSON text of the value, read in place as
  // far as the field comparisons and free-text terms need. None when it
  // cannot tell (text it does not expect, such as keys that are repeated or
  // not in ascending order): use matches_json.
  std::optional<bool> matches_json_text(std::string_view value_text) const;
  // The same, with the members of the value named by first_keys() already
  // found by the caller's pass over the text (see detail::text_find_members;
  // `first[k]` is the want for first_keys()[k]); null when they were not.
  // `line` as for matches_json.
  std::optional<bool> matches_json_text(std::string_view value_text,
                                        const detail::MemberWant* first,
                                        std::optional<std::string_view> line = std::nullopt) const;
  // The first keys of the field comparisons' paths, each once, set by
  // parse_query on the tree it returns; empty when there are too many for
  // finding them in one pass to pay.
  const std::vector<std::string_view>& first_keys() const { return first_keys_; }
  // Whether the tree may hold a free-text term (set by parse_query; true
  // for a tree built otherwise).
  bool has_free_text() const { return has_text_; }

 private:
  friend Result<QueryNode> parse_query(std::string_view query);
  void collect_first_keys();

  Kind kind_ = Kind::Text;
  std::vector<QueryNode> members_;
  std::string text_;
  std::string folded_;
  std::unique_ptr<FieldQuery> field_;
  std::vector<std::string_view> first_keys_;  // views of the members' path keys
  bool has_text_ = true;
};

// Whether a field comparison holds for the value that its path's first step
// (a name) leads to: the rest of the path is followed from `member`. The
// same answer as matches_json of an object holding `member` under that name.
bool field_matches_member(const FieldQuery& field, const Json& member);

// Parses a query text exactly as given (nothing is trimmed). Errors begin
// with "Parse error: " and describe where the parser stopped.
Result<QueryNode> parse_query(std::string_view query);

// Why a query text is not read as written, in the form of a parse error
// ("Head: line L, column C: what\n  the line\n  a caret under the place"):
// the parse error of a text that is no query (it runs as a keyword search);
// else the first of, in the order read, a field and an operator without a
// value ("Not a comparison": the words are searched as free text), an
// operator with no field before it ("Not a comparison"), an ordering
// comparison with a value that is no number ("Not a number": it matches no
// value), or a regular expression that does not compile ("Regular expression
// error", with the engine's message). None for a query read as written and
// for a blank text. The text is taken exactly as given, as parse_query does.
std::optional<std::string> query_note(std::string_view query);

// Free-text test of one term against a JSON value: strings by lower-cased
// containment, numbers and booleans by their JSON text as typed, arrays and
// objects by any member value at any depth (keys are never searched).
bool text_matches_json(const Json& value, std::string_view term);

// The tree as compact JSON text, for diagnostics and tests:
//   {"and":[n,...]}  {"or":[n,...]}  {"not":n}  {"text":"..."}
//   {"field":{"path":[seg,...],"op":"<operator_name>","value":v}}
// where a path segment is "name" for a key, a number for an index, "*" for
// the wildcard step and {"too_large":"<digits>"} for an index beyond 2^64-1,
// and a value is one of {"string":"..."}, {"number":1.5}, {"bool":true},
// {"wildcard":"..."}, {"regex":"..."}, {"range":[low,high]}.
std::string tree_to_json(const QueryNode& node);

// ---------------------------------------------------------------------------
// Fall-back keyword search, for query texts that do not parse.

class SearchQuery {
 public:
  struct Token {
    enum class Kind : std::uint8_t { Word, Phrase, Regex, And, Or, Not };
    Kind kind = Kind::Word;
    std::string text;                          // Word, Phrase, Regex: as written
    std::string folded;                        // Word, Phrase: lower-cased
    std::shared_ptr<const text::Regex> regex;  // Regex: null when it does not compile
  };

  // Tokenises a query; never fails. Each distinct expression is compiled once
  // here, for the life of this search.
  static SearchQuery parse(std::string_view query);

  // Adjacent terms are joined with AND; AND binds tighter than OR; NOT
  // applies to the term after it.
  bool matches(std::string_view text) const;

  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  bool and_chain(std::size_t& pos, std::string_view lowered) const;
  bool eval_term(std::size_t& pos, std::string_view lowered) const;
  std::vector<Token> tokens_;
};

// ---------------------------------------------------------------------------
// Field-value filters and the log filter

// One field filter as the front end sends it.
struct FieldFilterParam {
  std::string field;                // a name, or a path ("a.b", "items[*].name")
  std::vector<std::string> values;  // allowed value texts
};

// Field (or path) to its allowed value texts.
using FieldValueSet = std::set<std::string, std::less<>>;
using FieldFilterMap = std::map<std::string, FieldValueSet, std::less<>>;

// A later filter on the same field replaces the earlier one's values.
FieldFilterMap build_field_filters(const std::vector<FieldFilterParam>& params);

// Filters stored entries in place, keeping their order: the entries that pass
// the query (parsed once; a text that does not parse runs as a keyword
// search) and the field filters stay, the others are released. A blank query
// with no (or an empty) map leaves the list untouched.
void filter_logs(std::vector<Json>& entries, std::string_view query, std::string_view message_field,
                 const FieldFilterMap* filters);

bool entry_matches_query(const Json& entry, std::string_view message_field, const QueryNode& tree);
bool entry_matches_query(const Json& entry, std::string_view message_field,
                         const SearchQuery& search);
bool entry_matches_field_filters(const Json& entry, const FieldFilterMap& filters);

// The same three decisions over an entry's compact JSON text, as the store
// keeps it, without parsing it into a tree. Each gives the answer the
// function above gives for the parsed text, or none when it cannot tell (the
// caller then parses the text and asks the function above).
std::optional<bool> entry_text_matches_query(std::string_view entry_text,
                                             std::string_view message_field,
                                             const QueryNode& tree);
std::optional<bool> entry_text_matches_query(std::string_view entry_text,
                                             std::string_view message_field,
                                             const SearchQuery& search);
std::optional<bool> entry_text_matches_field_filters(std::string_view entry_text,
                                                     const FieldFilterMap& filters);
bool fields_match_filters(const Json& fields, const FieldFilterMap& filters);
// fields_match_filters of the object, read as it is; none when a filter's
// field is a path ("a.b", "a[0]"), which is then decided from the value.
std::optional<bool> strings_match_filters(const StringMembers& fields,
                                          const FieldFilterMap& filters);

// Texts of the values found along a field path ("a.b", "items[*].name").
std::vector<std::string> values_at_path(const Json& value, std::string_view path);

// The text the field filters compare: a string's content, the compact JSON
// text of anything else.
std::string value_text(const Json& value);

// Whether the tree compares a field against a regular expression or a
// wildcard (both run as regular expressions, which may stop at their limits).
bool uses_patterns(const QueryNode& tree);

// The warning for an answer some of whose searches stopped at a regular
// expression limit (`hits` of them, more than 0): those values counted as
// not matching.
std::string regex_limit_warning(std::uint64_t hits);

// The clean-up every caller applies to a query typed by a person or an agent:
// trims Unicode white space and turns typographic quotes (U+201C, U+201D and
// U+2018, U+2019) into straight ones.
std::string normalise_query(std::string_view query);

}  // namespace brindlex::query
