// Building blocks of the syntax tree and its JSON form.

#include <algorithm>
#include <utility>

#include "text/regex.h"
#include "query/internal.h"
#include "query/query.h"

namespace brindlex::query {

// Factory functions assemble path segments, values and nodes, and tree_to_json writes a finished
// tree as JSON text. While building a field comparison, make_field_query stores the path, operator
// and value first, then derives from them the wildcard-step flag and, where comparison_expression
// yields one, a cached regular expression. collect_first_keys is a separate pass that records, on
// the node it is called on, the leading keys of the field paths below it and whether text terms
// occur, so it has to run again after the tree changes. Destruction and key collection use work
// lists, while the JSON output recurses.
std::string_view operator_name(QueryOperator op) {
  switch (op) {
    case QueryOperator::Equals:
      return "Equals";
    case QueryOperator::NotEquals:
      return "NotEquals";
    case QueryOperator::GreaterThan:
      return "GreaterThan";
    case QueryOperator::GreaterOrEqual:
      return "GreaterOrEqual";
    case QueryOperator::LessThan:
      return "LessThan";
    case QueryOperator::LessOrEqual:
      return "LessOrEqual";
    case QueryOperator::Contains:
      return "Contains";
    case QueryOperator::Regex:
      return "Regex";
  }
  // Reached when op matches none of the cases above, so the caller still gets a usable name.
  return "Equals";
}

PathSegment PathSegment::make_key(std::string name) {
  PathSegment s;
  s.kind = Kind::Key;
  s.key = std::move(name);
  return s;
}

PathSegment PathSegment::make_index(std::uint64_t i) {
  PathSegment s;
  s.kind = Kind::Index;
  s.index = i;
  return s;
}

PathSegment PathSegment::make_wildcard() {
  PathSegment s;
  s.kind = Kind::Wildcard;
  return s;
}

QueryValue QueryValue::make_string(std::string s) {
  QueryValue v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

QueryValue QueryValue::make_number(double n, std::string written) {
  QueryValue v;
  v.kind = Kind::Number;
  v.number = n;
  // An empty `written` means there is no source spelling to keep, so the text is made from the
  // number. A given spelling stays in text only: the JSON form is written from number.
  if (written.empty()) {
    char buf[40];
    written.assign(buf, records::double_text(n, buf));
  }
  v.text = std::move(written);
  return v;
}

QueryValue QueryValue::make_bool(bool b) {
  QueryValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  v.text = b ? "true" : "false";
  return v;
}

// The pattern is kept as written, which is also how the JSON form shows it; comparison_expression
// translates it, and only for Equals and NotEquals.
QueryValue QueryValue::make_wildcard(std::string pattern) {
  QueryValue v;
  v.kind = Kind::Wildcard;
  v.text = std::move(pattern);
  return v;
}

QueryValue QueryValue::make_regex(std::string pattern) {
  QueryValue v;
  v.kind = Kind::Regex;
  v.text = std::move(pattern);
  return v;
}

// bounds[0] is the low end and bounds[1] the high end; append_value writes them in that order.
QueryValue QueryValue::make_range(QueryValue low, QueryValue high) {
  QueryValue v;
  v.kind = Kind::Range;
  v.bounds.push_back(std::move(low));
  v.bounds.push_back(std::move(high));
  return v;
}

QueryNode QueryNode::make_and(std::vector<QueryNode> members) {
  QueryNode n;
  n.kind_ = Kind::And;
  n.members_ = std::move(members);
  return n;
}

QueryNode QueryNode::make_or(std::vector<QueryNode> members) {
  QueryNode n;
  n.kind_ = Kind::Or;
  n.members_ = std::move(members);
  return n;
}

// A Not node holds exactly one member, which append_node relies on when it takes front().
QueryNode QueryNode::make_not(QueryNode member) {
  QueryNode n;
  n.kind_ = Kind::Not;
  n.members_.push_back(std::move(member));
  return n;
}

QueryNode QueryNode::make_text(std::string term) {
  QueryNode n;
  n.kind_ = Kind::Text;
  // Folding comes before the move on the next line, which would leave term without its content.
  n.folded_ = detail::fold(term);
  n.text_ = std::move(term);
  return n;
}

namespace {

// The wildcard expression of an unquoted value: '*' is any run and '?' any one
// character, every other character keeps its regular-expression meaning, and
// the whole subject must match ('\z': a final line feed is not skipped).
std::string wildcard_expression(std::string_view pattern) {
  // For example, "a.b*" becomes "^a.b.*\z": the dot passes through with its regular-expression
  // meaning, and only the star is translated.
  std::string out = "^";
  for (char c : pattern) {
    if (c == '*')
      out += ".*";
    else if (c == '?')
      out += '.';
    else
      out += c;
  }
  out += "\\z";
  return out;
}

}  // namespace

// The expression a comparison needs, or nothing.
bool detail::comparison_expression(const FieldQuery& fq, std::string& expression) {
  using VK = QueryValue::Kind;
  const VK kind = fq.value.kind;
  switch (fq.op) {
    case QueryOperator::Regex:
      // A wildcard value is taken unchanged here, so "er*" under Regex repeats the r, while under
      // Equals it becomes "^er.*\z".
      if (kind == VK::String || kind == VK::Wildcard || kind == VK::Regex) {
        expression = fq.value.text;
        return true;
      }
      return false;
    case QueryOperator::Equals:
    case QueryOperator::NotEquals:
      if (kind == VK::Regex) {
        expression = fq.value.text;
        return true;
      }
      if (kind == VK::Wildcard) {
        expression = wildcard_expression(fq.value.text);
        return true;
      }
      // A plain string, number, bool or range is compared without an expression, and `expression`
      // is left untouched.
      return false;
    default:
      return false;
  }
}

QueryNode QueryNode::make_field_query(std::vector<PathSegment> path, QueryOperator op,
                                      QueryValue value) {
  auto fq = std::make_unique<FieldQuery>();
  fq->path = std::move(path);
  fq->op = op;
  fq->value = std::move(value);
  for (const PathSegment& s : fq->path)
    if (s.kind == PathSegment::Kind::Wildcard) fq->has_wildcard_step = true;
  std::string expression;
  // This needs op and value already stored in fq, since the expression is chosen from both.
  // Without an expression, pattern keeps its default.
  if (detail::comparison_expression(*fq, expression)) fq->pattern = text::cached_regex(expression);
  QueryNode n;
  n.kind_ = Kind::FieldQuery;
  n.field_ = std::move(fq);
  return n;
}

QueryNode::~QueryNode() {
  // Nodes without members stop here, which is what ends the recursion for those destroyed by the
  // loop below.
  if (members_.empty()) return;
  // Flatten the subtree into a work list so that each node is destroyed with
  // no members left; the recursion never goes deeper than one level.
  std::vector<QueryNode> pending = std::move(members_);
  while (!pending.empty()) {
    // The node is moved out before its members are pushed, because push_back may reallocate
    // pending. For not(a), the Not is taken out, a goes onto the list, and the Not then dies
    // empty.
    QueryNode last = std::move(pending.back());
    pending.pop_back();
    for (QueryNode& m : last.members_) pending.push_back(std::move(m));
    // Drops the moved-from members now; otherwise last's own destructor would find a non-empty
    // list and go through the loop again.
    last.members_.clear();
  }
}

void QueryNode::collect_first_keys() {
  // More keys than this are looked up one by one instead.
  constexpr std::size_t kMaxFirstKeys = 8;
  first_keys_.clear();
  has_text_ = false;
  // Members are taken from the back, so keys are collected last first: an And over fields a and b
  // records b, then a. Fields under a Not are collected too.
  std::vector<const QueryNode*> pending{this};
  while (!pending.empty()) {
    const QueryNode* n = pending.back();
    pending.pop_back();
    for (const QueryNode& m : n->members_) pending.push_back(&m);
    if (n->kind_ == Kind::Text) has_text_ = true;
    if (n->kind_ != Kind::FieldQuery) continue;
    const FieldQuery& fq = *n->field_;
    // A path that starts with an index or a wildcard has no fixed first key and adds nothing.
    if (fq.path.empty() || fq.path.front().kind != PathSegment::Kind::Key) continue;
    // This is a view into the path segment's own string, so the segment must outlive the collected
    // keys and stay unchanged.
    const std::string_view key = fq.path.front().key;
    if (std::find(first_keys_.begin(), first_keys_.end(), key) != first_keys_.end()) continue;
    // Eight distinct keys fit. A ninth empties the list instead of leaving it partial; repeats
    // were passed over above and do not count.
    if (first_keys_.size() == kMaxFirstKeys) {
      first_keys_.clear();
      has_text_ = true;  // not looked for further
      return;
    }
    first_keys_.push_back(key);
  }
}

namespace {

// The cases leave their object open, and the last line closes it. A range from "a" to "c" nests
// its bounds: {"range":[{"string":"a"},{"string":"c"}]}.
void append_value(std::string& out, const QueryValue& v) {
  using K = QueryValue::Kind;
  switch (v.kind) {
    case K::String:
      out += "{\"string\":";
      records::append_json_string(out, v.text);
      break;
    case K::Number: {
      out += "{\"number\":";
      char buf[40];
      out.append(buf, records::double_text(v.number, buf));
      break;
    }
    case K::Bool:
      out += v.boolean ? "{\"bool\":true" : "{\"bool\":false";
      break;
    case K::Wildcard:
      out += "{\"wildcard\":";
      records::append_json_string(out, v.text);
      break;
    case K::Regex:
      out += "{\"regex\":";
      records::append_json_string(out, v.text);
      break;
    case K::Range:
      out += "{\"range\":[";
      for (std::size_t i = 0; i < v.bounds.size(); ++i) {
        if (i) out += ',';
        append_value(out, v.bounds[i]);
      }
      out += ']';
      break;
  }
  out += '}';
}

void append_field(std::string& out, const FieldQuery& fq) {
  out += "{\"field\":{\"path\":[";
  for (std::size_t i = 0; i < fq.path.size(); ++i) {
    if (i) out += ',';
    const PathSegment& s = fq.path[i];
    switch (s.kind) {
      case PathSegment::Kind::Key:
        records::append_json_string(out, s.key);
        break;
      case PathSegment::Kind::Index:
        // The segment's key text stands in for the number here, and the wrapping object keeps it
        // distinct from a string key and from a plain index.
        if (s.index_too_large) {
          out += "{\"too_large\":";
          records::append_json_string(out, s.key);
          out += '}';
        } else {
          out += std::to_string(s.index);
        }
        break;
      case PathSegment::Kind::Wildcard:
        out += "\"*\"";
        break;
    }
  }
  out += "],\"op\":\"";
  out += operator_name(fq.op);
  out += "\",\"value\":";
  append_value(out, fq.value);
  out += "}}";
}

// An And of the text terms a and b becomes {"and":[{"text":"a"},{"text":"b"}]}; without members it
// is {"and":[]}.
void append_node(std::string& out, const QueryNode& node) {
  switch (node.kind()) {
    case QueryNode::Kind::And:
    case QueryNode::Kind::Or: {
      out += node.kind() == QueryNode::Kind::And ? "{\"and\":[" : "{\"or\":[";
      bool first = true;
      for (const QueryNode& m : node.members()) {
        if (!first) out += ',';
        first = false;
        append_node(out, m);
      }
      out += "]}";
      break;
    }
    case QueryNode::Kind::Not:
      out += "{\"not\":";
      append_node(out, node.members().front());
      out += '}';
      break;
    case QueryNode::Kind::FieldQuery:
      append_field(out, node.field());
      break;
    case QueryNode::Kind::Text:
      out += "{\"text\":";
      records::append_json_string(out, node.text());
      out += '}';
      break;
  }
}

}  // namespace

// One string is passed down the whole walk and appended to, so nested nodes need no joining
// afterwards.
std::string tree_to_json(const QueryNode& node) {
  std::string out;
  append_node(out, node);
  return out;
}

}  // namespace brindlex::query
