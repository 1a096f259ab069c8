#include "log_parser/grok.h"

#include <oniguruma.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "log_parser/grok_defaults.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace brindlex::grok {

// ---------------------------------------------------------------------------
// Definition lines

namespace {

// Splits at line feeds; a carriage return right before a line feed belongs to
// the terminator, and a terminator at the very end starts no further line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    std::size_t end = lf;
    if (end > pos && text[end - 1] == '\r') --end;
    f(text.substr(pos, end - pos));
    pos = lf + 1;
  }
}

}  // namespace

Definitions split_pattern_definitions(std::string_view text) {
  static const std::string kDefinitionRule = R"(^([A-Z][A-Z0-9_]+)\s+(.+)$)";
  std::shared_ptr<const text::Regex> rule = text::cached_regex(kDefinitionRule);

  Definitions out;
  bool first_pattern_line = true;
  std::vector<text::CaptureSpan> groups;
  for_each_line(text, [&](std::string_view line) {
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) return;
    if (!trimmed.starts_with("%{") && rule && rule->search(trimmed, groups) && groups.size() >= 3 &&
        groups[1].matched() && groups[2].matched()) {
      out.definitions.emplace_back(
          std::string(trimmed.substr(groups[1].start, groups[1].end - groups[1].start)),
          std::string(trimmed.substr(groups[2].start, groups[2].end - groups[2].start)));
      return;
    }
    if (!first_pattern_line) out.pattern.push_back('\n');
    out.pattern.append(line);
    first_pattern_line = false;
  });
  return out;
}

// ---------------------------------------------------------------------------
// Oniguruma set-up

namespace {

void ensure_onig_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Compiling and freeing regex objects is kept to one thread at a time: the
// library does not promise that these are safe to run concurrently.
// Searching is, with a region and match parameters per thread.
std::mutex& onig_lifecycle_mutex() {
  static std::mutex m;
  return m;
}

// Per-thread search state: a region (grown by the library as needed) and the
// match parameters carrying the retry limits.
class SearchState {
 public:
  SearchState() {
    region_ = onig_region_new();
    param_ = onig_new_match_param();
    if (param_ != nullptr) {
      onig_initialize_match_param(param_);
      onig_set_retry_limit_in_match_of_match_param(param_, kRetryLimitInMatch);
      onig_set_retry_limit_in_search_of_match_param(param_, kRetryLimitInSearch);
    }
  }
  ~SearchState() {
    if (region_ != nullptr) onig_region_free(region_, 1);
    if (param_ != nullptr) onig_free_match_param(param_);
  }
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  OnigRegion* region() const { return region_; }
  OnigMatchParam* param() const { return param_; }

 private:
  OnigRegion* region_ = nullptr;
  OnigMatchParam* param_ = nullptr;
};

SearchState& search_state() {
  thread_local SearchState state;
  return state;
}

// Runs one search; returns the match start or a negative value for no match
// (a mismatch, an exceeded retry limit or any other engine error).
int run_search(OnigRegex reg, std::string_view text, OnigRegion* region) {
  if (!text::is_valid_utf8(text)) return -1;
  SearchState& state = search_state();
  if (state.param() == nullptr) return -1;
  // Oniguruma wants valid pointers even for an empty subject.
  const auto* start = reinterpret_cast<const OnigUChar*>(text.data() != nullptr ? text.data() : "");
  const OnigUChar* end = start + text.size();
  int r =
      onig_search_with_param(reg, start, end, start, end, region, ONIG_OPTION_NONE, state.param());
  return r >= 0 ? r : -1;
}

// Runs one match attempt at `at`; returns the match length or a negative
// value for no match there.
int run_match_at(OnigRegex reg, std::string_view text, std::size_t at, OnigRegion* region) {
  SearchState& state = search_state();
  if (state.param() == nullptr) return -1;
  const auto* start = reinterpret_cast<const OnigUChar*>(text.data() != nullptr ? text.data() : "");
  const OnigUChar* end = start + text.size();
  int r = onig_match_with_param(reg, start, end, start + at, region, ONIG_OPTION_NONE, state.param());
  return r >= 0 ? r : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pattern and Match

Pattern::~Pattern() {
  if (regex_t_ != nullptr) {
    std::lock_guard lock(onig_lifecycle_mutex());
    onig_free(static_cast<OnigRegex>(regex_t_));
  }
}

namespace {

// A quoted string's text between its quotes (", ' or `); any other text as
// it is (a QS redefined as something else).
std::string_view between_quotes(std::string_view quoted) {
  if (quoted.size() < 2) return quoted;
  const char q = quoted.front();
  if ((q != '"' && q != '\'' && q != '`') || quoted.back() != q) return quoted;
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

Match Pattern::take_match(std::string_view text, const void* from) const {
  const auto* region = static_cast<const OnigRegion*>(from);
  Match m;
  m.start_ = static_cast<std::size_t>(region->beg[0]);
  m.end_ = static_cast<std::size_t>(region->end[0]);
  m.captures_.reserve(fields_.size());
  for (const Field& f : fields_) {
    // Of several groups under one name, the last one that took part wins.
    for (auto it = f.groups.rbegin(); it != f.groups.rend(); ++it) {
      int g = *it;
      if (g < region->num_regs && region->beg[g] != ONIG_REGION_NOTPOS) {
        std::string_view value =
            text.substr(static_cast<std::size_t>(region->beg[g]),
                        static_cast<std::size_t>(region->end[g] - region->beg[g]));
        if (f.quoted) value = between_quotes(value);
        m.captures_.push_back(Capture{f.name, value});
        break;
      }
    }
  }
  return m;
}

std::optional<Match> Pattern::search(std::string_view text) const {
  auto reg = static_cast<OnigRegex>(regex_t_);
  OnigRegion* region = search_state().region();
  if (region == nullptr) return std::nullopt;
  if (run_search(reg, text, region) < 0) return std::nullopt;
  return take_match(text, region);
}

std::optional<Match> Pattern::search_near_start(std::string_view text,
                                                std::size_t last_start) const {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto reg = static_cast<OnigRegex>(regex_t_);
  OnigRegion* region = search_state().region();
  if (region == nullptr) return std::nullopt;
  for (std::size_t at = 0; at <= std::min(last_start, text.size()); ++at) {
    // Starts on a character boundary only, as a search's do.
    if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (run_match_at(reg, text, at, region) >= 0) return take_match(text, region);
  }
  return std::nullopt;
}

bool Pattern::matches(std::string_view text) const {
  return run_search(static_cast<OnigRegex>(regex_t_), text, nullptr) >= 0;
}

std::vector<std::string> Pattern::field_names() const {
  std::vector<std::string> names;
  names.reserve(fields_.size());
  for (const Field& f : fields_) names.push_back(f.name);
  return names;
}

std::optional<std::string_view> Pattern::group_field(int group) const {
  for (const Field& f : fields_)
    if (std::find(f.groups.begin(), f.groups.end(), group) != f.groups.end()) return f.name;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Expansion

namespace {

// Upper bound on the expanded expression. Definitions that reference each
// other several times can grow exponentially within the depth limit; such a
// pattern is rejected instead of exhausting memory.
constexpr std::size_t kMaxExpansionBytes = 8 * 1024 * 1024;

const std::unordered_map<std::string_view, std::string_view>& default_map() {
  static const std::unordered_map<std::string_view, std::string_view> map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& [name, definition] : default_patterns()) m.emplace(name, definition);
    return m;
  }();
  return map;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_field_char(char c) {
  return is_name_char(c) || c == '-' || c == '.' || c == '[' || c == ']';
}

// The character at `pos` as it reads in the InvalidCharacter detail: the
// character in single quotes, with the usual escapes for quotes,
// backslashes and control characters.
std::string describe_char(std::string_view text, std::size_t pos) {
  char32_t cp = 0xFFFD;  // for a byte that does not start a valid sequence
  auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    cp = byte;
  } else {
    std::size_t len = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    std::string_view seq = text.substr(pos, len);
    if (seq.size() == len && len > 1 && text::is_valid_utf8(seq)) {
      std::size_t next = 0;
      cp = text::decode_utf8(seq, next);
    }
  }
  std::string out = "'";
  switch (cp) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case 0:
      out += "\\0";
      break;
    default:
      if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
        out += buf;
      } else {
        text::append_utf8(out, cp);
      }
  }
  out += "'";
  return out;
}

std::string unexpected(std::string_view detail) {
  std::string m = "Something unexpected happened during the compilation phase: \"";
  m.append(detail);
  m += "\"";
  return m;
}

// One parsed %{...} reference.
struct Reference {
  std::string_view name;
  std::string_view field;  // empty when there is none
  std::optional<std::string_view> definition;
  std::size_t end = 0;  // offset just past the closing brace
};

// Parses the reference whose "%{" starts at `pos`. On a malformed reference
// returns the error detail.
Result<Reference> parse_reference(std::string_view text, std::size_t pos) {
  Reference ref;
  std::size_t i = pos + 2;
  const std::size_t n = text.size();
  std::size_t start = i;
  while (i < n && is_name_char(text[i])) ++i;
  ref.name = text.substr(start, i - start);
  int parts = 1;
  std::string_view part = ref.name;
  while (true) {
    if (i >= n) return Error{"InvalidPattern"};
    char c = text[i];
    if (c == '}' || c == ':' || c == '=') {
      if (part.empty()) return Error{"InvalidPattern"};
    }
    if (c == '}') {
      ref.end = i + 1;
      break;
    }
    if (c == ':') {
      if (parts == 3) return Error{"InvalidPattern"};
      ++parts;
      ++i;
      start = i;
      while (i < n && is_field_char(text[i])) ++i;
      part = text.substr(start, i - start);
      if (parts == 2) ref.field = part;
      continue;
    }
    if (c == '=') {
      std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) return Error{"InvalidPatternDefinition"};
      std::string_view def = text.substr(i + 1, close - i - 1);
      if (def.empty() || def.find('{') != std::string_view::npos) {
        return Error{"InvalidPatternDefinition"};
      }
      ref.definition = def;
      ref.end = close + 1;
      break;
    }
    return Error{"InvalidCharacter(" + describe_char(text, i) + ")"};
  }
  return ref;
}

using DefinitionMap = std::unordered_map<std::string_view, std::string_view>;

}  // namespace

// Expands one pattern text into an Oniguruma expression and compiles it.
struct Compiler {
  Compiler(const DefinitionMap* additions_, bool named_only_, std::string prefix_)
      : additions(additions_), named_only(named_only_), prefix(std::move(prefix_)) {}

  const DefinitionMap* additions;
  bool named_only;
  std::string prefix;

  std::string out;
  std::string error;
  // Group index i carries the capture aliases[i]; quoted[i] when it is a
  // quoted string's.
  std::vector<std::string> aliases;
  std::vector<bool> quoted;
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> uses;
  // Inline definitions seen so far; they hold for the rest of the expansion.
  std::unordered_map<std::string_view, std::string_view> inline_defs;

  std::optional<std::string_view> lookup(std::string_view name) const {
    if (auto it = inline_defs.find(name); it != inline_defs.end()) return it->second;
    if (auto it = additions->find(name); it != additions->end()) return it->second;
    const auto& defaults = default_map();
    if (auto it = defaults.find(name); it != defaults.end()) return it->second;
    return std::nullopt;
  }

  // The capture name for a new use of `field`, or an error.
  bool claim(const std::string& field, std::string& name) {
    auto [it, fresh] = uses.try_emplace(field, 0);
    if (fresh) {
      name = field;
    } else {
      name = field + "[" + std::to_string(it->second) + "]";
    }
    ++it->second;
    if (!taken.insert(name).second) {
      error = unexpected("Alias " + name + " already exists");
      return false;
    }
    return true;
  }

  // Appends regular-expression text written by the user or a definition.
  // Oniguruma's default syntax has no `(?P<name>...)`; it is the same named
  // group as `(?<name>...)`, so it is written in that form.
  void append_literal(std::string_view text) {
    std::size_t pos = 0;
    for (std::size_t at = text.find("(?P<"); at != std::string_view::npos;
         at = text.find("(?P<", at + 4)) {
      std::size_t backslashes = 0;
      while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 != 0) continue;  // an escaped parenthesis
      out.append(text.substr(pos, at - pos));
      out += "(?<";
      pos = at + 4;
    }
    out.append(text.substr(pos));
  }

  bool expand(std::string_view text, int depth) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t at = text.find("%{", pos);
      if (at == std::string_view::npos) {
        append_literal(text.substr(pos));
        break;
      }
      append_literal(text.substr(pos, at - pos));
      Result<Reference> parsed = parse_reference(text, at);
      if (!parsed) {
        error = unexpected(parsed.error());
        return false;
      }
      const Reference& ref = *parsed;
      if (ref.definition) inline_defs[ref.name] = *ref.definition;
      std::optional<std::string_view> definition = lookup(ref.name);
      if (!definition) {
        error = "The given pattern definition name \"" + std::string(ref.name) +
                "\" could not be found in the definition map";
        return false;
      }
      if (depth + 1 > kRecursionLimit) {
        error = "Recursion while compiling reached the limit of " + std::to_string(kRecursionLimit);
        return false;
      }
      std::string field(ref.field);
      if (field.empty() && !named_only) field = std::string(ref.name);
      if (field.empty()) {
        out += "(?:";
      } else {
        std::string capture;
        if (!claim(field, capture)) return false;
        out += "(?<";
        out += prefix;
        out += std::to_string(aliases.size());
        out += ">";
        aliases.push_back(std::move(capture));
        quoted.push_back(ref.name == "QS" || ref.name == "QUOTEDSTRING");
      }
      if (!expand(*definition, depth + 1)) return false;
      out += ")";
      if (out.size() > kMaxExpansionBytes) {
        error = unexpected("PatternTooLarge");
        return false;
      }
      pos = ref.end;
    }
    if (out.size() > kMaxExpansionBytes) {
      error = unexpected("PatternTooLarge");
      return false;
    }
    return true;
  }

  static std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t c = 0;
    for (std::size_t p = hay.find(needle); p != std::string_view::npos;
         p = hay.find(needle, p + needle.size())) {
      ++c;
    }
    return c;
  }

  static Result<CompiledPattern> compile(const DefinitionMap& additions, std::string_view pattern,
                                         bool named_only) {
    // Internal group names must not clash with names the user wrote: when the
    // prefix shows up anywhere but in our own groups, pick a longer one.
    std::string prefix = "gK";
    Compiler c(&additions, named_only, prefix);
    while (true) {
      if (!c.expand(pattern, 0)) return Error{c.error};
      if (count(c.out, prefix) == c.aliases.size()) break;
      prefix += "x";
      c = Compiler(&additions, named_only, prefix);
    }
    if (c.out.empty()) {
      return Error{"The given pattern \"" + std::string(pattern) +
                   "\" ended up compiling into an empty regex"};
    }

    ensure_onig_initialized();
    OnigRegex reg = nullptr;
    OnigErrorInfo einfo;
    const auto* begin = reinterpret_cast<const OnigUChar*>(c.out.data());
    int r;
    {
      std::lock_guard lock(onig_lifecycle_mutex());
      r = onig_new(&reg, begin, begin + c.out.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_DEFAULT, &einfo);
    }
    if (r != ONIG_NORMAL) {
      return Error{"The given regex \"" + c.out + "\" failed compilation in the underlying engine"};
    }

    std::shared_ptr<Pattern> p(new Pattern());
    p->regex_t_ = reg;
    p->regex_ = std::move(c.out);

    struct NameSink {
      const std::string* prefix;
      const std::vector<std::string>* aliases;
      const std::vector<bool>* quoted;
      std::vector<Pattern::Field>* fields;
    } sink{&prefix, &c.aliases, &c.quoted, &p->fields_};
    onig_foreach_name(
        reg,
        [](const OnigUChar* name, const OnigUChar* name_end, int ngroups, int* groups, OnigRegex,
           void* arg) -> int {
          auto* s = static_cast<NameSink*>(arg);
          std::string_view n(reinterpret_cast<const char*>(name),
                             static_cast<std::size_t>(name_end - name));
          Pattern::Field f;
          f.name = std::string(n);
          if (n.starts_with(*s->prefix)) {
            std::string_view digits = n.substr(s->prefix->size());
            std::size_t index = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() &&
                index < s->aliases->size()) {
              f.name = (*s->aliases)[index];
              f.quoted = (*s->quoted)[index];
            }
          }
          f.groups.assign(groups, groups + ngroups);
          std::sort(f.groups.begin(), f.groups.end());
          s->fields->push_back(std::move(f));
          return 0;
        },
        &sink);
    std::stable_sort(
        p->fields_.begin(), p->fields_.end(),
        [](const Pattern::Field& a, const Pattern::Field& b) { return a.name < b.name; });
    return CompiledPattern(std::move(p));
  }
};

namespace {

DefinitionMap additions_map(std::span<const std::pair<std::string, std::string>> additions) {
  DefinitionMap map;
  map.reserve(additions.size());
  for (const auto& [name, definition] : additions) map[name] = definition;
  return map;
}

// The cache key: every input of a compilation, each piece length-prefixed so
// that no two different inputs share a key.
void append_piece(std::string& key, std::string_view piece) {
  key += std::to_string(piece.size());
  key += ':';
  key.append(piece);
}

class PatternCache {
 public:
  Result<CompiledPattern> get(std::span<const std::pair<std::string, std::string>> additions,
                              std::string_view pattern, bool named_only) {
    thread_local std::string key;
    key.clear();
    key += named_only ? 'N' : 'A';
    append_piece(key, pattern);
    for (const auto& [name, definition] : additions) {
      append_piece(key, name);
      append_piece(key, definition);
    }
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
      }
    }
    // Compile outside the lock; a concurrent miss on the same key compiles
    // twice and keeps one, which is harmless.
    Result<CompiledPattern> result =
        Compiler::compile(additions_map(additions), pattern, named_only);
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return it->second->second;
    }
    entries_.emplace_front(key, result);
    index_.emplace(entries_.front().first, entries_.begin());
    while (entries_.size() > kPatternCacheCapacity) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return result;
  }

 private:
  using Entry = std::pair<std::string, Result<CompiledPattern>>;
  std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

PatternCache& cache() {
  static PatternCache* c = new PatternCache();  // never destroyed: used until exit
  return *c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine

void Engine::add_pattern(std::string name, std::string definition) {
  additions_.emplace_back(std::move(name), std::move(definition));
}

Result<CompiledPattern> Engine::compile(std::string_view pattern_text,
                                        bool named_captures_only) const {
  return Compiler::compile(additions_map(additions_), pattern_text, named_captures_only);
}

Result<CompiledPattern> Engine::compile_cached(std::string_view pattern_text,
                                               bool named_captures_only) const {
  return grok::compile_cached(additions_, pattern_text, named_captures_only);
}

Result<CompiledPattern> compile_cached(
    std::span<const std::pair<std::string, std::string>> additions_in_order,
    std::string_view pattern_text, bool named_captures_only) {
  return cache().get(additions_in_order, pattern_text, named_captures_only);
}

std::span<const std::pair<std::string_view, std::string_view>> default_patterns() {
  return detail::default_pattern_table();
}

}  // namespace brindlex::grok
