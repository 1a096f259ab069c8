// Evaluation of a syntax tree against a JSON value or a plain text line.
//
// Recursion follows the tree's nesting, which the parser bounds; members of
// And/Or lists are walked in a loop and Not chains are followed iteratively.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "query/internal.h"
#include "query/query.h"

namespace brindlex::query {

namespace {

constexpr double kTolerance = std::numeric_limits<double>::epsilon();

using VK = QueryValue::Kind;

// How field comparisons read a candidate whatever the kind it was stored
// as (a grok capture is always text, a JSON field may be a number): the
// ordering comparisons and ranges read a text in the query's number form as
// that number; wildcard and contains comparisons read a number as its
// canonical text; "=" and "!=" with a quoted or a number value stay exact.
// A view of the candidate as those comparisons see it.
struct Candidate {
  std::optional<double> number;        // a number, or a text in number form
  std::optional<std::string_view> text;  // a string, or a number's text
  bool is_string = false;
  char buf[40];

  explicit Candidate(const Json& c) {
    if (c.is_string()) {
      const std::string& s = c.get_ref<const std::string&>();
      text = s;
      is_string = true;
      number = detail::number_in_text(s);
    } else if (c.is_number()) {
      number = c.get<double>();
      text = std::string_view(buf, records::json_number_text(c, buf));
    }
  }
  explicit Candidate(std::string_view s)
      : number(detail::number_in_text(s)), text(s), is_string(true) {}
  Candidate(const Candidate&) = delete;  // `text` may point into `buf`
  Candidate& operator=(const Candidate&) = delete;
};

bool in_range(const QueryValue& range, const Candidate& c) {
  if (range.bounds.size() != 2) return false;
  auto within = [&](const QueryValue& bound, bool low) {
    if (bound.kind == VK::Number) {
      if (!c.number) return false;
      return low ? *c.number >= bound.number : *c.number <= bound.number;
    }
    if (bound.kind == VK::String) {
      if (!c.is_string) return false;
      return low ? *c.text >= std::string_view(bound.text) : *c.text <= std::string_view(bound.text);
    }
    return false;
  };
  return within(range.bounds[0], true) && within(range.bounds[1], false);
}

bool compare_number(const FieldQuery& fq, const Candidate& c) {
  if (fq.value.kind != VK::Number || !c.number) return false;
  const double x = *c.number;
  const double n = fq.value.number;
  switch (fq.op) {
    case QueryOperator::GreaterThan:
      return x > n;
    case QueryOperator::GreaterOrEqual:
      return x >= n;
    case QueryOperator::LessThan:
      return x < n;
    case QueryOperator::LessOrEqual:
      return x <= n;
    default:
      return false;
  }
}

// The comparisons that read the candidate through a Candidate view: the
// ordering operators, ranges, wildcard patterns and contains. Others: none.
std::optional<bool> satisfies_read(const FieldQuery& fq, const Candidate& c) {
  const QueryValue& v = fq.value;
  auto wildcard = [&] { return c.text && fq.pattern && fq.pattern->search(*c.text); };
  switch (fq.op) {
    case QueryOperator::Equals:
    case QueryOperator::NotEquals: {
      bool yes;
      if (v.kind == VK::Wildcard)
        yes = wildcard();
      else if (v.kind == VK::Range)
        yes = in_range(v, c);
      else
        return std::nullopt;
      return fq.op == QueryOperator::Equals ? yes : !yes;
    }
    case QueryOperator::GreaterThan:
    case QueryOperator::GreaterOrEqual:
    case QueryOperator::LessThan:
    case QueryOperator::LessOrEqual:
      return compare_number(fq, c);
    case QueryOperator::Contains:
      switch (v.kind) {
        case VK::String:
        case VK::Wildcard:
        case VK::Number:
        case VK::Bool:
          return c.text && c.text->find(v.text) != std::string_view::npos;
        default:
          return false;
      }
    case QueryOperator::Regex:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether satisfies_read decides the comparison.
bool reads_candidate(const FieldQuery& fq) {
  switch (fq.op) {
    case QueryOperator::Equals:
    case QueryOperator::NotEquals:
      return fq.value.kind == VK::Wildcard || fq.value.kind == VK::Range;
    case QueryOperator::Regex:
      return false;
    default:
      return true;
  }
}

bool pattern_found(const FieldQuery& fq, const Json& c) {
  return c.is_string() && fq.pattern && fq.pattern->search(c.get_ref<const std::string&>());
}

// "=" with a value compared exactly (a quoted text, a number, a boolean, a
// regular expression).
bool equals_exact(const FieldQuery& fq, const Json& c) {
  const QueryValue& v = fq.value;
  switch (v.kind) {
    case VK::String:
      return c.is_string() && c.get_ref<const std::string&>() == v.text;
    case VK::Number:
      return c.is_number() && std::fabs(c.get<double>() - v.number) < kTolerance;
    case VK::Bool:
      return c.is_boolean() && c.get<bool>() == v.boolean;
    case VK::Regex:
      return pattern_found(fq, c);
    case VK::Wildcard:
    case VK::Range:
      return false;  // read through a Candidate
  }
  return false;
}

bool satisfies(const FieldQuery& fq, const Json& c) {
  if (reads_candidate(fq)) return *satisfies_read(fq, Candidate(c));
  switch (fq.op) {
    case QueryOperator::Equals:
      return equals_exact(fq, c);
    case QueryOperator::NotEquals:
      return !equals_exact(fq, c);
    case QueryOperator::Regex:
      switch (fq.value.kind) {
        case VK::String:
        case VK::Wildcard:
        case VK::Regex:
          return pattern_found(fq, c);
        default:
          return false;
      }
    default:
      return false;
  }
}

const Json* step_one(const Json& c, const PathSegment& s) {
  if (s.kind == PathSegment::Kind::Key) {
    if (!c.is_object()) return nullptr;
    auto it = c.find(s.key);
    return it == c.end() ? nullptr : &*it;
  }
  // Index (a wildcard step never reaches here)
  if (s.index_too_large || !c.is_array() || s.index >= c.size()) return nullptr;
  return &c[static_cast<std::size_t>(s.index)];
}

// The comparison with the path followed from step `first` at `root`.
bool field_matches(const FieldQuery& fq, const Json& root, std::size_t first = 0) {
  if (!fq.has_wildcard_step) {
    const Json* c = &root;
    for (std::size_t k = first; k < fq.path.size(); ++k) {
      c = step_one(*c, fq.path[k]);
      if (!c) return false;
    }
    return satisfies(fq, *c);
  }
  std::vector<const Json*> current{&root}, next;
  for (std::size_t k = first; k < fq.path.size(); ++k) {
    const PathSegment& s = fq.path[k];
    next.clear();
    for (const Json* c : current) {
      if (s.kind == PathSegment::Kind::Wildcard) {
        if (c->is_array() || c->is_object())
          for (const Json& m : *c) next.push_back(&m);
      } else if (const Json* found = step_one(*c, s)) {
        next.push_back(found);
      }
    }
    current.swap(next);
    if (current.empty()) return false;
  }
  for (const Json* c : current)
    if (satisfies(fq, *c)) return true;
  return false;
}

// A match was found in a container's member: the members after it are read
// too, since a later repeat of a key (which the full reader keeps instead)
// would undo it. True when they are in the expected form, else `unsure`.
bool rest_in_form(detail::TextChildren& children, bool& unsure) {
  if (unsure) return false;
  while (children.next()) {
  }
  if (children.failed()) {
    unsure = true;
    return false;
  }
  return true;
}

// The comparison of a field query over the compact text of the value found.
bool satisfies_text(const FieldQuery& fq, std::string_view c, bool& unsure) {
  // The commonest comparison, a string equal to a string, without a value.
  if (fq.op == QueryOperator::Equals && fq.value.kind == VK::String) {
    if (c.empty() || c.front() != '"') return false;
    std::string scratch;
    auto s = detail::text_string(c, scratch, unsure);
    return s && *s == fq.value.text;
  }
  const Json value = detail::text_value(c, unsure);
  return !unsure && satisfies(fq, value);
}

// field_matches over compact JSON text, from path step `step` at value `c`.
// Each wildcard step recurses once; the path's length is bounded by the caller.
bool field_matches_text(const FieldQuery& fq, std::size_t step, std::string_view c,
                        bool& unsure) {
  for (; step < fq.path.size(); ++step) {
    const PathSegment& s = fq.path[step];
    std::optional<std::string_view> next;
    if (s.kind == PathSegment::Kind::Wildcard) {
      if (c.empty() || (c.front() != '{' && c.front() != '[')) return false;
      detail::TextChildren children(c);
      while (auto child = children.next()) {
        if (field_matches_text(fq, step + 1, *child, unsure)) return rest_in_form(children, unsure);
        if (unsure) return false;
      }
      if (children.failed()) unsure = true;
      return false;
    }
    if (s.kind == PathSegment::Kind::Key) {
      next = detail::text_member(c, s.key, unsure);
    } else if (!s.index_too_large) {
      next = detail::text_element(c, s.index, unsure);
    }
    if (!next) return false;
    c = *next;
  }
  return satisfies_text(fq, c, unsure);
}

// A free-text term, with what it can match besides strings worked out once.
struct Term {
  std::string_view folded;
  std::string_view typed;
  bool number_possible;  // every character can occur in a number's JSON text
  bool bool_possible;    // the term is part of "true" or "false"

  Term(std::string_view f, std::string_view t)
      : folded(f),
        typed(t),
        number_possible(t.find_first_not_of("0123456789.-e") == std::string_view::npos),
        bool_possible(std::string_view("true").find(t) != std::string_view::npos ||
                      std::string_view("false").find(t) != std::string_view::npos) {}
};

// A scalar's free-text test; false for arrays and objects.
bool scalar_matches(const Json& v, const Term& term) {
  using V = Json::value_t;
  switch (v.type()) {
    case V::string:
      return detail::folded_contains(v.get_ref<const std::string&>(), term.folded);
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float: {
      if (!term.number_possible) return false;
      char buf[40];
      std::string_view t(buf, records::json_number_text(v, buf));
      return t.find(term.typed) != std::string_view::npos;
    }
    case V::boolean:
      return term.bool_possible &&
             std::string_view(v.get<bool>() ? "true" : "false").find(term.typed) !=
                 std::string_view::npos;
    default:
      return false;
  }
}

bool text_in_json(const Json& value, std::string_view folded, std::string_view typed) {
  const Term term(folded, typed);
  if (!value.is_structured()) return scalar_matches(value, term);
  // Nested arrays and objects wait on a work list (on the stack while it is
  // short), so no nesting depth can exhaust the stack.
  constexpr std::size_t kInline = 32;
  const Json* inline_pending[kInline];
  std::size_t inline_count = 0;
  std::vector<const Json*> more;
  const Json* current = &value;
  while (true) {
    for (const Json& m : *current) {
      if (m.is_structured()) {
        if (inline_count < kInline)
          inline_pending[inline_count++] = &m;
        else
          more.push_back(&m);
      } else if (scalar_matches(m, term)) {
        return true;
      }
    }
    if (!more.empty()) {
      current = more.back();
      more.pop_back();
    } else if (inline_count > 0) {
      current = inline_pending[--inline_count];
    } else {
      return false;
    }
  }
}

// text_in_json over a value's compact text: the same scalars visited (keys
// never), strings read in place.
bool text_in_json_text(std::string_view value, const Term& term, int depth, bool& unsure) {
  if (value.empty() || depth > kMaxNesting) {
    unsure = true;
    return false;
  }
  switch (value.front()) {
    case '"': {
      std::string scratch;
      auto s = detail::text_string(value, scratch, unsure);
      return s && detail::folded_contains(*s, term.folded);
    }
    case '{':
    case '[': {
      detail::TextChildren children(value);
      while (auto child = children.next()) {
        if (text_in_json_text(*child, term, depth + 1, unsure)) return rest_in_form(children, unsure);
        if (unsure) return false;
      }
      if (children.failed()) unsure = true;
      return false;
    }
    case 't':
    case 'f':
      if (value != "true" && value != "false") break;
      return term.bool_possible && value.find(term.typed) != std::string_view::npos;
    case 'n':
      if (value != "null") break;
      return false;
    default: {
      if (!term.number_possible) return false;
      const Json number = detail::text_value(value, unsure);
      return !unsure && number.is_number() && scalar_matches(number, term);
    }
  }
  unsure = true;
  return false;
}

// Follows a chain of Not nodes; returns the first other node and whether the
// chain inverts its result.
const QueryNode& strip_nots(const QueryNode& node, bool& invert) {
  const QueryNode* n = &node;
  invert = false;
  while (n->kind() == QueryNode::Kind::Not) {
    invert = !invert;
    n = &n->members().front();
  }
  return *n;
}

// Evaluates the And/Or/Not structure of `node` (short-circuit, in member
// order); `leaf(n)` decides a field or text leaf.
template <class Leaf>
bool eval_tree(const QueryNode& node, Leaf& leaf) {
  bool invert = false;
  const QueryNode& n = strip_nots(node, invert);
  bool result = false;
  switch (n.kind()) {
    case QueryNode::Kind::And:
      result = true;
      for (const QueryNode& m : n.members())
        if (!eval_tree(m, leaf)) {
          result = false;
          break;
        }
      break;
    case QueryNode::Kind::Or:
      for (const QueryNode& m : n.members())
        if (eval_tree(m, leaf)) {
          result = true;
          break;
        }
      break;
    case QueryNode::Kind::FieldQuery:
    case QueryNode::Kind::Text:
      result = leaf(n);
      break;
    case QueryNode::Kind::Not:
      break;  // unreachable after strip_nots
  }
  return result != invert;
}

// A plain line with its lower-cased copy made at most once, and only when the
// line is not ASCII (ASCII lines are searched in place).
struct Line {
  std::string_view text;
  bool ascii;
  std::optional<std::string> lowered;

  bool contains(std::string_view folded) {
    if (ascii) return detail::ascii_folded_contains(text, folded);
    if (!lowered) lowered = detail::fold(text);
    return detail::plain_contains(*lowered, folded);
  }
};

// The line a parsed entry was read from, when there is one, which its
// free-text terms search besides the values. Whether it is ASCII is found
// the first time a term asks.
class OwnLine {
 public:
  explicit OwnLine(std::optional<std::string_view> line) {
    if (line) line_.emplace(Line{*line, false, std::nullopt});
  }
  bool contains(std::string_view folded) {
    if (!line_) return false;
    // An ASCII term found in the line's bytes is in its lower case too (ASCII
    // letters lower to themselves, and no byte of another character is
    // ASCII), so the common case needs no look at the rest of the line.
    if (detail::is_ascii(folded) && detail::ascii_folded_contains(line_->text, folded))
      return true;
    if (ascii()) return false;  // nothing else lower-cases to ASCII text
    return line_->contains(folded);
  }
  // Whether there is a line and it is ASCII (then every ASCII slice of it
  // that holds a term is found by searching the line).
  bool ascii() {
    if (!line_) return false;
    if (!checked_) {
      line_->ascii = detail::is_ascii(line_->text);
      checked_ = true;
    }
    return line_->ascii;
  }

 private:
  std::optional<Line> line_;
  bool checked_ = false;
};

}  // namespace

bool QueryNode::matches_json(const Json& value, std::optional<std::string_view> line) const {
  OwnLine own(line);
  auto leaf = [&](const QueryNode& n) {
    if (n.kind() == Kind::FieldQuery) return field_matches(n.field(), value);
    return own.contains(n.folded()) || text_in_json(value, n.folded(), n.text());
  };
  return eval_tree(*this, leaf);
}

std::optional<bool> QueryNode::matches_json_text(std::string_view value_text) const {
  return matches_json_text(value_text, nullptr);
}

std::optional<bool> QueryNode::matches_json_text(std::string_view value_text,
                                                 const detail::MemberWant* first,
                                                 std::optional<std::string_view> line) const {
  bool unsure = false;
  OwnLine own(line);
  auto leaf = [&](const QueryNode& n) {
    if (unsure) return false;
    if (n.kind() == Kind::Text)
      return own.contains(n.folded()) ||
             text_in_json_text(value_text, Term(n.folded(), n.text()), 0, unsure);
    const FieldQuery& fq = n.field();
    if (fq.has_wildcard_step && fq.path.size() > static_cast<std::size_t>(kMaxNesting)) {
      unsure = true;
      return false;
    }
    if (first && !fq.path.empty() && fq.path.front().kind == PathSegment::Kind::Key) {
      // The first step was taken by the caller's pass over the value.
      for (std::size_t k = 0; k < first_keys_.size(); ++k) {
        if (first_keys_[k] != fq.path.front().key) continue;
        if (!first[k].found) return false;
        return field_matches_text(fq, 1, *first[k].found, unsure);
      }
    }
    return field_matches_text(fq, 0, value_text, unsure);
  };
  const bool result = eval_tree(*this, leaf);
  if (unsure) return std::nullopt;
  return result;
}

namespace {

// satisfies() for a string value, without the value built.
bool satisfies_string(const FieldQuery& fq, std::string_view c) {
  if (reads_candidate(fq)) return *satisfies_read(fq, Candidate(c));
  const QueryValue& v = fq.value;
  auto equals = [&] {
    switch (v.kind) {
      case VK::String:
        return c == v.text;
      case VK::Regex:
        return fq.pattern && fq.pattern->search(c);
      default:
        return false;  // a number or a boolean is never a string
    }
  };
  switch (fq.op) {
    case QueryOperator::Equals:
      return equals();
    case QueryOperator::NotEquals:
      return !equals();
    case QueryOperator::Regex:
      switch (v.kind) {
        case VK::String:
        case VK::Wildcard:
        case VK::Regex:
          return fq.pattern && fq.pattern->search(c);
        default:
          return false;
      }
    default:
      return false;
  }
}

}  // namespace

std::optional<std::size_t> StringMembers::find(std::string_view name) const {
  const std::size_t n = size();
  for (std::size_t k = 0; k < n; ++k)
    if (this->name(k) == name) return k;
  return std::nullopt;
}

std::optional<bool> QueryNode::matches_strings(const StringMembers& object,
                                               std::optional<std::string_view> line) const {
  bool unsure = false;
  OwnLine own(line);
  auto leaf = [&](const QueryNode& n) {
    if (n.kind() == Kind::Text) {
      if (own.contains(n.folded())) return true;
      // Every member is a string: the term is looked for in each value but
      // those that are slices of an ASCII line, which searching the line
      // has covered.
      const bool covered = own.ascii();
      for (std::size_t k = 0; k < object.size(); ++k) {
        if (covered && object.in_line(k)) continue;
        if (detail::folded_contains(object.value(k), n.folded())) return true;
      }
      return false;
    }
    const FieldQuery& fq = n.field();
    if (fq.path.empty() || fq.path.front().kind != PathSegment::Kind::Key) {
      unsure = true;
      return false;
    }
    // A step past a member finds nothing in a string.
    if (fq.path.size() > 1) return false;
    const auto k = object.find(fq.path.front().key);
    return k && satisfies_string(fq, object.value(*k));
  };
  const bool result = eval_tree(*this, leaf);
  if (unsure) return std::nullopt;
  return result;
}

bool QueryNode::matches_text(std::string_view line) const {
  Line l{line, detail::is_ascii(line), std::nullopt};
  // A plain line has no fields: a field query never matches it.
  auto leaf = [&](const QueryNode& n) { return n.kind() == Kind::Text && l.contains(n.folded()); };
  return eval_tree(*this, leaf);
}

bool field_matches_member(const FieldQuery& field, const Json& member) {
  return field_matches(field, member, 1);
}

bool text_matches_json(const Json& value, std::string_view term) {
  const std::string folded = detail::fold(term);
  return text_in_json(value, folded, term);
}

}  // namespace brindlex::query
