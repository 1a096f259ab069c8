// The keyword search that reads a query text the grammar rejects: words,
// double-quoted phrases, r"…" regular expressions and the keywords and, or,
// not in any letter case.

#include <map>
#include <string>

#include "text/unicode.h"
#include "query/internal.h"
#include "query/query.h"

namespace brindlex::query {

namespace {

bool is_space_at(std::string_view s, std::size_t pos, std::size_t& next) {
  next = pos;
  return text::is_white_space(text::decode_utf8(s, next));
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (detail::ascii_lower(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

SearchQuery SearchQuery::parse(std::string_view query) {
  using K = Token::Kind;
  SearchQuery result;
  std::map<std::string, std::shared_ptr<const text::Regex>, std::less<>> compiled;
  std::size_t i = 0;
  const std::size_t n = query.size();
  while (true) {
    std::size_t next = i;
    while (i < n && is_space_at(query, i, next)) i = next;
    if (i >= n) break;

    Token token;
    const bool regex = query[i] == 'r' && i + 1 < n && query[i + 1] == '"';
    if (query[i] == '"' || regex) {
      const std::size_t open = regex ? i + 2 : i + 1;
      std::size_t close = query.find('"', open);
      if (close == std::string_view::npos) close = n;
      token.kind = regex ? K::Regex : K::Phrase;
      token.text = std::string(query.substr(open, close - open));
      i = close < n ? close + 1 : n;
    } else {
      const std::size_t start = i;
      while (i < n && !is_space_at(query, i, next)) i = next;
      token.text = std::string(query.substr(start, i - start));
      if (equals_ascii_nocase(token.text, "and"))
        token.kind = K::And;
      else if (equals_ascii_nocase(token.text, "or"))
        token.kind = K::Or;
      else if (equals_ascii_nocase(token.text, "not"))
        token.kind = K::Not;
      else
        token.kind = K::Word;
    }

    if (token.kind == K::Word || token.kind == K::Phrase) {
      token.folded = detail::fold(token.text);
    } else if (token.kind == K::Regex) {
      auto it = compiled.find(token.text);
      if (it == compiled.end())
        it = compiled.emplace(token.text, text::Regex::compile(token.text)).first;
      token.regex = it->second;
    }
    result.tokens_.push_back(std::move(token));
  }
  return result;
}

bool SearchQuery::matches(std::string_view text) const {
  if (tokens_.empty()) return true;
  thread_local std::string lowered;  // reused from text to text on this thread
  detail::fold_into(lowered, text);
  std::size_t pos = 0;
  bool result = and_chain(pos, lowered);
  while (pos < tokens_.size()) {
    // and_chain stops only at an Or (or the end).
    ++pos;
    const bool group = and_chain(pos, lowered);
    result = result || group;
  }
  if (lowered.capacity() > detail::kScratchKeep) std::string().swap(lowered);
  return result;
}

// A term followed by further terms joined with AND, written or implied, up to
// the next Or. Every term is evaluated, since evaluating moves the position.
bool SearchQuery::and_chain(std::size_t& pos, std::string_view lowered) const {
  bool result = eval_term(pos, lowered);
  while (pos < tokens_.size() && tokens_[pos].kind != Token::Kind::Or) {
    if (tokens_[pos].kind == Token::Kind::And) ++pos;
    const bool next = eval_term(pos, lowered);
    result = result && next;
  }
  return result;
}

bool SearchQuery::eval_term(std::size_t& pos, std::string_view lowered) const {
  using K = Token::Kind;
  if (pos >= tokens_.size()) return false;
  bool invert = false;
  while (pos < tokens_.size() && tokens_[pos].kind == K::Not) {
    invert = !invert;
    ++pos;
  }
  if (pos >= tokens_.size()) return invert;
  const Token& token = tokens_[pos++];
  bool result = false;
  switch (token.kind) {
    case K::Word:
    case K::Phrase:
      result = detail::plain_contains(lowered, token.folded);
      break;
    case K::Regex:
      result = token.regex && token.regex->search(lowered);
      break;
    default:
      result = false;  // a keyword where a term belongs
      break;
  }
  return result != invert;
}

}  // namespace brindlex::query
