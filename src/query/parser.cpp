// The query grammar as a recursive-descent parser with parsing-expression
// semantics: every choice is ordered and final once an alternative matched,
// repetitions are greedy and never give a repetition back, and a rule that
// fails leaves the position where it began.
//
//   query          = SOI expression EOI
//   expression     = or_expr
//   or_expr        = and_expr (or_op and_expr)*
//   and_expr       = term (and_op? term)*
//   term           = not_op term / grouped / field_query / text_search
//   grouped        = "(" expression ")"
//   field_query    = field_path operator value
//   field_path     = identifier path_segment*
//   path_segment   = "." identifier / "[" (array_index "]" / "*" "]")
//   identifier     = @{ [A-Za-z_] [A-Za-z0-9_]* }
//   array_index    = @{ [0-9]+ }
//   operator       = "!=" / ">=" / "<=" / "=~" / "=" / ">" / "<" / ":"
//   value          = regex_value / quoted_string / range_value
//                    / number &END / boolean &END / wildcard_value
//   regex_value    = "~" quoted_string
//   wildcard_value = @{ [A-Za-z0-9\-_.*?/@]+ }
//   quoted_string  = @{ '"' ('\"' / !'"' ANY)* '"' }
//   number         = @{ "-"? [0-9]+ ("." [0-9]+)? }
//   boolean        = "true" / "false"
//   range_value    = "[" bound TO bound "]"      bound = number / quoted_string
//   text_search    = quoted_string / unquoted_text
//   unquoted_text  = @{ !operator_keyword (!(WS / "(" / ")") ANY)+ }
//   and_op         = @{ "AND" WS }   or_op = @{ "OR" WS }   not_op = @{ "NOT" WS }
//   operator_keyword = @{ ("AND" / "OR" / "NOT") (WS / EOI) }
//
// @{ } marks atomic rules: no implicit whitespace inside. In all other rules
// zero or more whitespace characters (space, tab, CR, LF) are skipped between
// consecutive elements and between repetitions; whitespace skipped before a
// repetition that then fails is given back.
//
// Keywords are whole words only: a text term runs to the next whitespace or
// parenthesis and never stops in front of a keyword inside the word, so
// 'ERROR' and 'CANNOT' are single terms; TO must not touch a letter, digit or
// underscore on either side. A number or boolean value counts as one only when
// whitespace, ')' or the end of the query follows it (&END above); otherwise
// the same characters are read as an unquoted value ('1.2.3', 'trueish').
//
// The syntax tree is built while parsing; a rule that fails discards whatever
// it had built. Parentheses and NOT together nest at most kMaxNesting deep;
// deeper input ends the parse with an error at once.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/internal.h"
#include "query/query.h"
#include "text/unicode.h"

namespace brindlex::query {

namespace {

// The grammar's rules, named in failure messages.
enum class Rule : std::uint8_t {
  EOI,
  WHITESPACE,
  query,
  expression,
  or_expr,
  and_expr,
  term,
  grouped,
  field_query,
  field_path,
  path_segment,
  identifier,
  array_index,
  operator_,
  value,
  regex_value,
  wildcard_value,
  quoted_string,
  number,
  boolean,
  range_value,
  text_search,
  unquoted_text,
  and_op,
  or_op,
  not_op,
  operator_keyword,
};

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_word_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '_';
}
bool is_wildcard_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == '*' || c == '?' ||
         c == '/' || c == '@';
}

// Thrown when nesting goes past the bound; caught by Parser::run.
struct TooDeep {
  std::size_t pos;
};

// The text between the quotes of a quoted string with every \" made ".
std::string unescape_quotes(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == '"') {
      out.push_back('"');
      ++i;
    } else {
      out.push_back(content[i]);
    }
  }
  return out;
}

// Why a text that does not parse is no query, in the query language's own
// words, and where: the first place, reading from the left, where a field
// comparison or a free-text value is missing (at the start, after "(", AND,
// OR or NOT), a ")" closes nothing, or the text ends with a "(" still open.
// The parser's furthest position names where reading stopped, which is
// often before the real fault ("a AND" stops in front of the AND, since a
// last AND is no keyword); this reads the words, parentheses and quoted
// strings that decide such faults instead.
struct Problem {
  std::size_t pos;
  std::string message;
};

// "line L, column C" of byte `pos` (columns count characters).
std::string location_in(std::string_view s, std::size_t pos) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < s.size(); i += detail::utf8_char_length(s, i)) {
    if (s[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The keyword at `p`: AND, OR or NOT followed by whitespace or the end.
std::string_view keyword_at(std::string_view s, std::size_t p) {
  for (std::string_view k : {std::string_view("AND"), std::string_view("OR"), std::string_view("NOT")}) {
    if (s.substr(p).starts_with(k) && (p + k.size() == s.size() || is_ws(s[p + k.size()])))
      return k;
  }
  return {};
}

// The end of the closed quoted string that opens at `p`, if it is closed.
std::optional<std::size_t> quoted_end(std::string_view s, std::size_t p) {
  for (std::size_t i = p + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Past one word of a term from `p`: a run up to whitespace or a
// parenthesis, a closed quoted string read whole where a value may start
// (at the word's start, after an operator character or "[").
std::size_t skip_word(std::string_view s, std::size_t p) {
  bool value_may_start = true;
  while (p < s.size() && !is_ws(s[p]) && s[p] != '(' && s[p] != ')') {
    if (s[p] == '"' && value_may_start) {
      if (auto end = quoted_end(s, p)) {
        p = *end;
        value_may_start = false;
        continue;
      }
    }
    value_may_start = std::string_view("=!<>:~[").find(s[p]) != std::string_view::npos;
    ++p;
  }
  return p;
}

std::optional<Problem> find_problem(std::string_view s) {
  // What a missing term would follow: a keyword, "(" or nothing.
  std::string after;
  bool want_term = true;
  std::vector<std::size_t> open;  // the unclosed "(" positions
  auto missing = [&](std::string_view found) {
    std::string m = "expected a field or a value";
    if (!after.empty()) m += " after " + after;
    if (!found.empty()) m += ", found " + std::string(found);
    return m;
  };
  std::size_t p = 0;
  while (true) {
    while (p < s.size() && is_ws(s[p])) ++p;
    if (p >= s.size()) break;
    if (s[p] == '(') {
      open.push_back(p);
      want_term = true;
      after = "\"(\"";
      ++p;
      continue;
    }
    if (s[p] == ')') {
      if (want_term) return Problem{p, missing("\")\"")};
      if (open.empty()) return Problem{p, "found \")\" with no \"(\" before it to close"};
      open.pop_back();
      ++p;
      continue;
    }
    const std::string_view k = keyword_at(s, p);
    if (k == "NOT") {
      want_term = true;
      after = "NOT";
      p += k.size();
      continue;
    }
    if (!k.empty()) {
      if (want_term) return Problem{p, missing(k)};
      want_term = true;
      after = std::string(k);
      p += k.size();
      continue;
    }
    p = skip_word(s, p);
    want_term = false;
  }
  if (want_term) return Problem{s.size(), missing({})};
  if (!open.empty()) {
    // Named by its column when it stands on the last line, else by both.
    std::string where = location_in(s, open.back());
    if (s.find('\n', open.back()) == std::string_view::npos) where = where.substr(where.find("column"));
    return Problem{s.size(), "expected \")\" to close the \"(\" at " + where};
  }
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<QueryNode> run() {
    QueryNode root;
    try {
      if (query(root)) return Result<QueryNode>(std::move(root));
    } catch (const TooDeep& deep) {
      return Error{"Parse error: " + location(deep.pos) + ": nesting deeper than " +
                   std::to_string(kMaxNesting) + " levels of parentheses and NOT\n" +
                   marker_lines(deep.pos)};
    }
    return Error{"Parse error: " + render_failure()};
  }

  // After a successful run: the first place, in the order read, where the
  // query is not read as written, in the form of a parse error ("Head:
  // line L, column C: what\n  the line\n  caret"); none when there is none.
  std::optional<std::string> first_note() const {
    if (notes_.empty()) return std::nullopt;
    const Note& n = notes_.front();
    std::string head, what;
    std::size_t at = n.pos;
    switch (n.kind) {
      case Note::Kind::no_value:
        head = "Not a comparison";
        what = "expected a value after \"" + std::string(n.op) +
               "\"; the words are searched as free text";
        break;
      case Note::Kind::no_field:
        head = "Not a comparison";
        what = "expected a field name before \"" + std::string(n.op) +
               "\"; the words are searched as free text";
        break;
      case Note::Kind::no_number:
        head = "Not a number";
        what = "expected a number after \"" + std::string(n.op) + "\", found " +
               std::string(n.found) + "; the comparison matches no value";
        break;
      case Note::Kind::bad_pattern: {
        std::string error;
        (void)text::Regex::compile(n.expression, {}, &error);
        // The engine names the offset in the expression; the caret shows it
        // in the query when the expression is the value as written.
        const std::size_t cut = error.rfind(" at offset ");
        if (cut != std::string::npos) {
          const std::string_view digits = std::string_view(error).substr(cut + 11);
          std::size_t offset = 0;
          auto r = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
          if (r.ec == std::errc() && n.pattern_at != kNoPosition)
            at = std::min(n.pattern_at + written_offset(n.pattern_at, offset, n.unescaped),
                          s_.size());
          error.resize(cut);
        }
        if (error.empty()) error = "the expression does not compile";
        head = "Regular expression error";
        what = error + "; the expression matches no value";
        break;
      }
    }
    return head + ": " + location(at) + ": " + what + "\n" + marker_lines(at);
  }

 private:
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  // A place where the query is not read as written.
  struct Note {
    enum class Kind : std::uint8_t {
      no_value,     // a field and an operator without a value: read as words
      no_field,     // an operator standing alone: read as a word
      no_number,    // an ordering comparison with a value that is no number
      bad_pattern,  // a regular expression that does not compile
    } kind;
    std::size_t pos;                       // where the caret goes
    std::string_view op;                   // the operator as written
    std::string_view found;                // no_number: the value as written
    std::string expression;                // bad_pattern: the expression compiled
    std::size_t pattern_at = kNoPosition;  // bad_pattern: where it is written, when it is
    bool unescaped = false;                // bad_pattern: written in quotes with \" un-escaped
  };

  // Bytes of the query text from `at` that hold the first `offset` bytes
  // of the expression: the same, except where a \" was read as ".
  std::size_t written_offset(std::size_t at, std::size_t offset, bool unescaped) const {
    if (!unescaped) return offset;
    std::size_t p = at;
    for (std::size_t n = 0; n < offset && p < s_.size(); ++n)
      p += (s_[p] == '\\' && p + 1 < s_.size() && s_[p + 1] == '"') ? 2 : 1;
    return p - at;
  }

  void note(Note n) { notes_.push_back(std::move(n)); }

  // --- failure tracking ----------------------------------------------------
  // The furthest position at which a rule failed, with the rules that failed
  // there and those a negative lookahead refused there (a rule that fails at
  // the furthest position stands in for what its own callees expected at
  // the same position). The error names this position when find_problem
  // finds no fault of its own.
  struct Attempt {
    std::size_t start;
    std::size_t expected_mark;
    std::size_t notes_mark;
  };

  Attempt begin() const {
    return Attempt{pos_, pos_ == furthest_ ? expected_.size() : 0, notes_.size()};
  }

  bool fail(Rule rule, const Attempt& a) {
    pos_ = a.start;
    // What a rule that failed had noted goes with it.
    if (notes_.size() > a.notes_mark) notes_.resize(a.notes_mark);
    if (a.start > furthest_) {
      furthest_ = a.start;
      expected_.clear();
      excluded_.clear();
      expected_.push_back(rule);
    } else if (a.start == furthest_) {
      if (expected_.size() > a.expected_mark) expected_.resize(a.expected_mark);
      expected_.push_back(rule);
    }
    return false;
  }

  void exclude(Rule rule, std::size_t at) {
    if (at > furthest_) {
      furthest_ = at;
      expected_.clear();
      excluded_.clear();
    }
    if (at == furthest_) excluded_.push_back(rule);
  }

  std::string location(std::size_t pos) const { return location_in(s_, pos); }

  // The line holding `pos` (at most kContext characters either side of it)
  // and a caret under the position.
  std::string marker_lines(std::size_t pos) const {
    constexpr std::size_t kContext = 40;
    std::size_t start = pos == 0 ? 0 : s_.rfind('\n', pos - 1) + 1;  // npos + 1 == 0
    std::size_t end = s_.find('\n', start);
    if (end == std::string_view::npos) end = s_.size();
    std::vector<std::size_t> starts;  // character starts from the line start up to pos
    for (std::size_t i = start; i < pos; i += detail::utf8_char_length(s_, i)) starts.push_back(i);
    if (starts.size() > kContext) start = starts[starts.size() - kContext];
    const std::size_t columns = std::min(starts.size(), kContext);
    std::size_t stop = pos;
    for (std::size_t n = 0; n < kContext && stop < end; ++n)
      stop += detail::utf8_char_length(s_, stop);
    return "  " + std::string(s_.substr(start, std::min(stop, end) - start)) + "\n  " +
           std::string(columns, ' ') + "^";
  }

  std::string render_failure() const {
    if (auto problem = find_problem(s_))
      return location(problem->pos) + ": " + problem->message + "\n" + marker_lines(problem->pos);
    return location(furthest_) + ": the query cannot be read from here\n" + marker_lines(furthest_);
  }

  // --- primitives ------------------------------------------------------------
  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  bool ws_at(std::size_t p) const { return p < s_.size() && is_ws(s_[p]); }

  // Implicit whitespace of normal rules.
  void skip() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  bool literal(std::string_view text) {
    if (s_.substr(pos_).starts_with(text)) {
      pos_ += text.size();
      return true;
    }
    return false;
  }

  void enter_level() {
    if (++depth_ > kMaxNesting) throw TooDeep{pos_};
  }

  // A number or boolean value must end here.
  bool value_ends_at(std::size_t p) const { return p >= s_.size() || is_ws(s_[p]) || s_[p] == ')'; }

  // --- rules -------------------------------------------------------------------
  // The start rule; its own failure adds nothing to what its parts recorded.
  bool query(QueryNode& out) {
    skip();
    QueryNode node;
    if (!expression(node)) return false;
    skip();
    if (!eoi()) return false;
    out = std::move(node);
    return true;
  }

  bool eoi() {
    Attempt a = begin();
    if (at_end()) return true;
    return fail(Rule::EOI, a);
  }

  bool expression(QueryNode& out) {
    Attempt a = begin();
    if (or_expr(out)) return true;
    return fail(Rule::expression, a);
  }

  bool or_expr(QueryNode& out) {
    Attempt a = begin();
    std::vector<QueryNode> groups(1);
    if (!and_expr(groups[0])) return fail(Rule::or_expr, a);
    skip();
    for (bool again = false;; again = true) {
      const std::size_t save = pos_;
      if (again) skip();
      QueryNode next;
      if (!or_op()) {
        pos_ = save;
        break;
      }
      skip();
      if (!and_expr(next)) {
        pos_ = save;
        break;
      }
      groups.push_back(std::move(next));
    }
    out = groups.size() == 1 ? std::move(groups[0]) : QueryNode::make_or(std::move(groups));
    return true;
  }

  bool and_expr(QueryNode& out) {
    Attempt a = begin();
    std::vector<QueryNode> terms(1);
    if (!term(terms[0])) return fail(Rule::and_expr, a);
    skip();
    for (bool again = false;; again = true) {
      const std::size_t save = pos_;
      if (again) skip();
      and_op();  // optional; written or not, the terms are joined the same way
      skip();
      QueryNode next;
      if (!term(next)) {
        pos_ = save;
        break;
      }
      terms.push_back(std::move(next));
    }
    out = terms.size() == 1 ? std::move(terms[0]) : QueryNode::make_and(std::move(terms));
    return true;
  }

  bool term(QueryNode& out) {
    Attempt a = begin();
    if (not_op()) {
      skip();
      enter_level();
      QueryNode inner;
      const bool ok = term(inner);
      --depth_;
      if (ok) {
        out = QueryNode::make_not(std::move(inner));
        return true;
      }
      pos_ = a.start;
    }
    if (grouped(out) || field_query(out) || text_search(out)) return true;
    return fail(Rule::term, a);
  }

  bool grouped(QueryNode& out) {
    Attempt a = begin();
    if (!literal("(")) return fail(Rule::grouped, a);
    enter_level();
    skip();
    QueryNode inner;
    bool ok = expression(inner);
    if (ok) {
      skip();
      ok = literal(")");
    }
    --depth_;
    if (!ok) return fail(Rule::grouped, a);
    out = std::move(inner);
    return true;
  }

  bool field_query(QueryNode& out) {
    Attempt a = begin();
    std::vector<PathSegment> path;
    QueryOperator op{};
    QueryValue value;
    if (!field_path(path)) return fail(Rule::field_query, a);
    skip();
    const std::size_t op_at = pos_;
    if (!operator_(op)) return fail(Rule::field_query, a);
    const std::string_view op_text = s_.substr(op_at, pos_ - op_at);
    skip();
    const std::size_t value_at = pos_;
    if (!value_rule(value)) {
      fail(Rule::field_query, a);
      // The same text is read as free-text terms next; the term that reads
      // them keeps this note, and drops it if it fails too.
      note({Note::Kind::no_value, value_at, op_text, {}, {}});
      return false;
    }
    out = QueryNode::make_field_query(std::move(path), op, std::move(value));
    note_comparison(out.field(), op_text, value_at);
    return true;
  }

  // A comparison that cannot hold as written: an ordering operator with a
  // value that is no number, or an expression that does not compile.
  void note_comparison(const FieldQuery& fq, std::string_view op_text, std::size_t value_at) {
    using VK = QueryValue::Kind;
    const std::string_view written = s_.substr(value_at, pos_ - value_at);
    switch (fq.op) {
      case QueryOperator::GreaterThan:
      case QueryOperator::GreaterOrEqual:
      case QueryOperator::LessThan:
      case QueryOperator::LessOrEqual:
        if (fq.value.kind != VK::Number)
          note({Note::Kind::no_number, value_at, op_text, written, {}});
        return;
      default:
        break;
    }
    std::string expression;
    if (fq.pattern || !detail::comparison_expression(fq, expression)) return;
    Note n{Note::Kind::bad_pattern, value_at, op_text, written, std::move(expression)};
    // A wildcard value's expression is made from it; the others are the
    // value as written, between its quotes when it has them.
    if (fq.value.kind == VK::Regex || fq.value.kind == VK::String) {
      n.pattern_at = value_at + written.find('"') + 1;
      n.unescaped = fq.value.kind == VK::String;
    } else if (fq.op == QueryOperator::Regex) {
      n.pattern_at = value_at;
    }
    note(std::move(n));
  }

  bool field_path(std::vector<PathSegment>& path) {
    Attempt a = begin();
    std::string_view name;
    if (!identifier(name)) return fail(Rule::field_path, a);
    path.push_back(PathSegment::make_key(std::string(name)));
    skip();
    for (bool again = false;; again = true) {
      const std::size_t save = pos_;
      if (again) skip();
      PathSegment segment;
      if (!path_segment(segment)) {
        pos_ = save;
        break;
      }
      path.push_back(std::move(segment));
    }
    return true;
  }

  bool path_segment(PathSegment& out) {
    Attempt a = begin();
    if (literal(".")) {
      skip();
      std::string_view name;
      if (identifier(name)) {
        out = PathSegment::make_key(std::string(name));
        return true;
      }
      pos_ = a.start;
    }
    if (literal("[")) {
      skip();
      const std::size_t inside = pos_;
      std::string_view digits;
      if (array_index(digits)) {
        skip();
        if (literal("]")) {
          out = index_segment(digits);
          return true;
        }
      }
      pos_ = inside;
      if (literal("*")) {
        skip();
        if (literal("]")) {
          out = PathSegment::make_wildcard();
          return true;
        }
      }
    }
    return fail(Rule::path_segment, a);
  }

  static PathSegment index_segment(std::string_view digits) {
    std::uint64_t index = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (res.ec == std::errc::result_out_of_range) {
      PathSegment seg = PathSegment::make_index(0);
      seg.index_too_large = true;
      seg.key = std::string(digits);
      return seg;
    }
    return PathSegment::make_index(index);
  }

  bool identifier(std::string_view& name) {
    Attempt a = begin();
    const char c = peek();
    if (!(is_alpha(c) || c == '_')) return fail(Rule::identifier, a);
    std::size_t p = pos_ + 1;
    while (p < s_.size() && is_word_char(s_[p])) ++p;
    name = s_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  bool array_index(std::string_view& digits) {
    Attempt a = begin();
    std::size_t p = pos_;
    while (p < s_.size() && is_digit(s_[p])) ++p;
    if (p == pos_) return fail(Rule::array_index, a);
    digits = s_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  bool operator_(QueryOperator& op) {
    Attempt a = begin();
    static constexpr std::pair<std::string_view, QueryOperator> kOperators[] = {
        {"!=", QueryOperator::NotEquals},   {">=", QueryOperator::GreaterOrEqual},
        {"<=", QueryOperator::LessOrEqual}, {"=~", QueryOperator::Regex},
        {"=", QueryOperator::Equals},       {">", QueryOperator::GreaterThan},
        {"<", QueryOperator::LessThan},     {":", QueryOperator::Contains},
    };
    for (const auto& [text, which] : kOperators) {
      if (literal(text)) {
        op = which;
        return true;
      }
    }
    return fail(Rule::operator_, a);
  }

  bool value_rule(QueryValue& out) {
    Attempt a = begin();
    std::string_view content;
    if (regex_value(content)) {
      out = QueryValue::make_regex(std::string(content));
      return true;
    }
    if (quoted_string(content)) {
      out = QueryValue::make_string(unescape_quotes(content));
      return true;
    }
    if (range_value(out)) return true;
    std::string_view written;
    if (number(written)) {
      if (value_ends_at(pos_)) {
        out = QueryValue::make_number(detail::read_number(written), std::string(written));
        return true;
      }
      pos_ = a.start;
    }
    bool flag = false;
    if (boolean(flag)) {
      if (value_ends_at(pos_)) {
        out = QueryValue::make_bool(flag);
        return true;
      }
      pos_ = a.start;
    }
    if (wildcard_value(written)) {
      out = QueryValue::make_wildcard(std::string(written));
      return true;
    }
    return fail(Rule::value, a);
  }

  bool regex_value(std::string_view& content) {
    Attempt a = begin();
    if (!literal("~")) return fail(Rule::regex_value, a);
    skip();
    if (!quoted_string(content)) return fail(Rule::regex_value, a);
    return true;
  }

  bool wildcard_value(std::string_view& written) {
    Attempt a = begin();
    std::size_t p = pos_;
    while (p < s_.size() && is_wildcard_char(s_[p])) ++p;
    if (p == pos_) return fail(Rule::wildcard_value, a);
    written = s_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  // Gives the content between the quotes, escapes as written.
  bool quoted_string(std::string_view& content) {
    Attempt a = begin();
    if (peek() != '"') return fail(Rule::quoted_string, a);
    std::size_t p = pos_ + 1;
    while (p < s_.size()) {
      if (s_[p] == '\\' && p + 1 < s_.size() && s_[p + 1] == '"') {
        p += 2;
      } else if (s_[p] == '"') {
        content = s_.substr(pos_ + 1, p - pos_ - 1);
        pos_ = p + 1;
        return true;
      } else {
        p += detail::utf8_char_length(s_, p);
      }
    }
    return fail(Rule::quoted_string, a);
  }

  bool number(std::string_view& written) {
    Attempt a = begin();
    std::size_t p = pos_;
    if (p < s_.size() && s_[p] == '-') ++p;
    const std::size_t digits = p;
    while (p < s_.size() && is_digit(s_[p])) ++p;
    if (p == digits) return fail(Rule::number, a);
    if (p + 1 < s_.size() && s_[p] == '.' && is_digit(s_[p + 1])) {
      p += 2;
      while (p < s_.size() && is_digit(s_[p])) ++p;
    }
    written = s_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  bool boolean(bool& flag) {
    Attempt a = begin();
    if (literal("true")) {
      flag = true;
      return true;
    }
    if (literal("false")) {
      flag = false;
      return true;
    }
    return fail(Rule::boolean, a);
  }

  bool range_bound(QueryValue& out) {
    std::string_view written;
    if (number(written)) {
      out = QueryValue::make_number(detail::read_number(written), std::string(written));
      return true;
    }
    if (quoted_string(written)) {
      out = QueryValue::make_string(unescape_quotes(written));
      return true;
    }
    return false;
  }

  // The range keyword, as a whole word.
  bool to_keyword() {
    if (!s_.substr(pos_).starts_with("TO")) return false;
    if (pos_ > 0 && is_word_char(s_[pos_ - 1])) return false;
    if (pos_ + 2 < s_.size() && is_word_char(s_[pos_ + 2])) return false;
    pos_ += 2;
    return true;
  }

  bool range_value(QueryValue& out) {
    Attempt a = begin();
    QueryValue low, high;
    if (!literal("[")) return fail(Rule::range_value, a);
    skip();
    if (!range_bound(low)) return fail(Rule::range_value, a);
    skip();
    if (!to_keyword()) return fail(Rule::range_value, a);
    skip();
    if (!range_bound(high)) return fail(Rule::range_value, a);
    skip();
    if (!literal("]")) return fail(Rule::range_value, a);
    out = QueryValue::make_range(std::move(low), std::move(high));
    return true;
  }

  bool text_search(QueryNode& out) {
    Attempt a = begin();
    std::string_view content;
    if (quoted_string(content)) {
      out = QueryNode::make_text(unescape_quotes(content));
      return true;
    }
    if (unquoted_text(content)) {
      if (is_operator_text(content)) note({Note::Kind::no_field, a.start, content, {}, {}});
      out = QueryNode::make_text(std::string(content));
      return true;
    }
    return fail(Rule::text_search, a);
  }

  bool unquoted_text(std::string_view& written) {
    Attempt a = begin();
    if (operator_keyword_at(pos_)) {
      exclude(Rule::operator_keyword, pos_);
      return fail(Rule::unquoted_text, a);
    }
    std::size_t p = pos_;
    while (p < s_.size() && !is_ws(s_[p]) && s_[p] != '(' && s_[p] != ')')
      p += detail::utf8_char_length(s_, p);
    if (p == pos_) return fail(Rule::unquoted_text, a);
    written = s_.substr(pos_, p - pos_);
    pos_ = p;
    return true;
  }

  bool keyword_op(std::string_view word, Rule rule) {
    Attempt a = begin();
    if (s_.substr(pos_).starts_with(word) && ws_at(pos_ + word.size())) {
      pos_ += word.size() + 1;
      return true;
    }
    return fail(rule, a);
  }
  bool and_op() { return keyword_op("AND", Rule::and_op); }
  bool or_op() { return keyword_op("OR", Rule::or_op); }
  bool not_op() { return keyword_op("NOT", Rule::not_op); }

  static bool is_operator_text(std::string_view t) {
    for (std::string_view op : {"!=", ">=", "<=", "=~", "=", ">", "<", ":"})
      if (t == op) return true;
    return false;
  }

  bool operator_keyword_at(std::size_t p) const {
    for (std::string_view word : {"AND", "OR", "NOT"}) {
      if (s_.substr(p).starts_with(word)) {
        const std::size_t after = p + word.size();
        return after >= s_.size() || is_ws(s_[after]);
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t furthest_ = 0;
  std::vector<Rule> expected_;
  std::vector<Rule> excluded_;
  std::vector<Note> notes_;
};

}  // namespace

Result<QueryNode> parse_query(std::string_view query) {
  Result<QueryNode> tree = Parser(query).run();
  if (tree.ok()) tree->collect_first_keys();
  return tree;
}

std::optional<std::string> query_note(std::string_view query) {
  if (text::trim(query).empty()) return std::nullopt;
  Parser parser(query);
  Result<QueryNode> tree = parser.run();
  if (!tree.ok()) return tree.error();
  return parser.first_note();
}

}  // namespace brindlex::query
