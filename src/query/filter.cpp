// The log filter: query and field-value filters over stored entries.
//
// An entry is the stored JSON object of a log entry: {"Plain": text},
// {"Json": {"raw", "value"}}, {"Structured": {"raw", "format", "fields"}},
// {"Raw": …} or {"Multiline": …}, plus keys added at the top level.

#include <optional>
#include <string>
#include <utility>

#include "text/unicode.h"
#include "query/internal.h"
#include "query/query.h"

namespace brindlex::query {

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool text_allowed(const Json& value, const FieldValueSet& allowed) {
  if (value.is_string())
    return allowed.contains(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_number()) {
    char buf[40];
    return allowed.contains(std::string_view(buf, records::json_number_text(value, buf)));
  }
  if (value.is_boolean())
    return allowed.contains(std::string_view(value.get<bool>() ? "true" : "false"));
  if (value.is_null()) return allowed.contains(std::string_view("null"));
  std::string text;
  detail::append_compact_json(text, value);
  return allowed.contains(text);
}

// Visits the values found along a field path in order (see values_at_path),
// with an explicit work list. The visitor returns true to stop.
template <class Visit>
void visit_path(const Json& root, std::string_view path, Visit&& visit) {
  if (path.find("[*]") == std::string_view::npos) {
    // No array step: at most one value, found by walking the names.
    const Json* v = &root;
    while (!path.empty()) {
      const std::size_t dot = path.find('.');
      v = member(*v, path.substr(0, dot));
      if (!v) return;
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    visit(*v);
    return;
  }
  struct Step {
    const Json* value;
    std::string_view rest;
  };
  std::vector<Step> pending{{&root, path}};
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    if (step.rest.empty()) {
      if (visit(*step.value)) return;
      continue;
    }
    const std::size_t dot = step.rest.find('.');
    const std::string_view head = step.rest.substr(0, dot);
    const std::string_view rest =
        dot == std::string_view::npos ? std::string_view() : step.rest.substr(dot + 1);
    if (head.size() >= 3 && head.ends_with("[*]")) {
      const Json* array = member(*step.value, head.substr(0, head.size() - 3));
      if (!array || !array->is_array()) continue;
      // Pushed in reverse so that elements are visited in order.
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back({&*it, rest});
    } else if (const Json* next = member(*step.value, head)) {
      pending.push_back({next, rest});
    }
  }
}

// The tag members of an entry ("Json", "Plain", "Structured"), found with
// one look-up: object keys are held in ascending byte order, and the keys the
// tab listener adds ("_received_at", "id", …) sort after the tags.
struct EntryParts {
  const Json* json = nullptr;
  const Json* plain = nullptr;
  const Json* structured = nullptr;
};

EntryParts entry_parts(const Json& entry) {
  EntryParts parts;
  const auto& object = entry.get_ref<const Json::object_t&>();
  for (auto it = object.lower_bound(std::string_view("Json")); it != object.end(); ++it) {
    const std::string& key = it->first;
    if (key == "Json")
      parts.json = &it->second;
    else if (key == "Plain")
      parts.plain = &it->second;
    else if (key == "Structured")
      parts.structured = &it->second;
    else if (std::string_view(key) > "Structured")
      break;
  }
  return parts;
}

bool is_path(std::string_view field) {
  return field.find('.') != std::string_view::npos || field.find('[') != std::string_view::npos;
}

bool field_passes(const Json& fields, std::string_view field, const FieldValueSet& allowed) {
  if (allowed.empty()) return false;
  if (!is_path(field)) {
    const Json* v = member(fields, field);
    return v && text_allowed(*v, allowed);
  }
  bool passed = false;
  visit_path(fields, field, [&](const Json& v) { return passed = text_allowed(v, allowed); });
  return passed;
}

// The entry's own line (its "raw" text) in a "Json" or "Structured" member.
std::optional<std::string_view> raw_line(const Json& tagged) {
  const Json* raw = member(tagged, "raw");
  if (!raw || !raw->is_string()) return std::nullopt;
  return std::string_view(raw->get_ref<const std::string&>());
}

}  // namespace

FieldFilterMap build_field_filters(const std::vector<FieldFilterParam>& params) {
  FieldFilterMap map;
  for (const FieldFilterParam& p : params)
    map.insert_or_assign(p.field, FieldValueSet(p.values.begin(), p.values.end()));
  return map;
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string text;
  detail::append_compact_json(text, value);
  return text;
}

std::vector<std::string> values_at_path(const Json& value, std::string_view path) {
  std::vector<std::string> texts;
  visit_path(value, path, [&](const Json& v) {
    texts.push_back(value_text(v));
    return false;
  });
  return texts;
}

bool fields_match_filters(const Json& fields, const FieldFilterMap& filters) {
  if (!fields.is_object()) return false;
  for (const auto& [field, allowed] : filters)
    if (!field_passes(fields, field, allowed)) return false;
  return true;
}

std::optional<bool> strings_match_filters(const StringMembers& fields,
                                          const FieldFilterMap& filters) {
  for (const auto& [field, allowed] : filters) {
    if (allowed.empty()) return false;
    if (is_path(field)) return std::nullopt;
    const auto k = fields.find(field);
    if (!k || !allowed.contains(fields.value(*k))) return false;
  }
  return true;
}

bool entry_matches_field_filters(const Json& entry, const FieldFilterMap& filters) {
  if (filters.empty()) return true;
  if (!entry.is_object()) return false;
  if (entry.empty()) return true;
  const EntryParts parts = entry_parts(entry);
  if (const Json* json = parts.json; json && json->is_object()) {
    if (const Json* value = member(*json, "value")) return fields_match_filters(*value, filters);
  }
  if (const Json* structured = parts.structured; structured && structured->is_object()) {
    if (const Json* fields = member(*structured, "fields"))
      return fields_match_filters(*fields, filters);
  }
  return true;
}

// A parsed entry's free-text terms search its line as well as its values:
// a word of the line that no field kept is still found.
bool entry_matches_query(const Json& entry, std::string_view /*message_field*/,
                         const QueryNode& tree) {
  if (!entry.is_object() || entry.empty()) return false;
  const EntryParts parts = entry_parts(entry);
  if (const Json* plain = parts.plain; plain && plain->is_string())
    return tree.matches_text(plain->get_ref<const std::string&>());
  if (const Json* json = parts.json; json && json->is_object()) {
    const Json* value = member(*json, "value");
    return value && tree.matches_json(*value, raw_line(*json));
  }
  if (const Json* structured = parts.structured; structured && structured->is_object()) {
    const auto raw = raw_line(*structured);
    if (const Json* fields = member(*structured, "fields")) return tree.matches_json(*fields, raw);
    return raw && tree.matches_text(*raw);
  }
  return false;
}

bool entry_matches_query(const Json& entry, std::string_view message_field,
                         const SearchQuery& search) {
  if (!entry.is_object() || entry.empty()) return false;
  const EntryParts parts = entry_parts(entry);
  if (const Json* plain = parts.plain; plain && plain->is_string())
    return search.matches(plain->get_ref<const std::string&>());
  if (const Json* json = parts.json; json && json->is_object()) {
    const Json* value = member(*json, "value");
    if (!value || !value->is_object()) return false;
    if (const Json* message = member(*value, message_field);
        message && message->is_string() && search.matches(message->get_ref<const std::string&>()))
      return true;
    if (const auto raw = raw_line(*json); raw && search.matches(*raw)) return true;
    // One buffer per thread keeps its capacity from entry to entry (an
    // unusually large one is not kept).
    thread_local std::string text;
    text.clear();
    detail::append_compact_json(text, *value);
    const bool found = search.matches(text);
    if (text.capacity() > detail::kScratchKeep) std::string().swap(text);
    return found;
  }
  if (const Json* structured = parts.structured; structured && structured->is_object()) {
    const Json* raw = member(*structured, "raw");
    return raw && raw->is_string() && search.matches(raw->get_ref<const std::string&>());
  }
  return false;
}

// ---------------------------------------------------------------------------
// The same decisions over an entry's compact text

namespace {

// The tag members of an entry's text, as entry_parts finds them.
struct TextParts {
  std::optional<std::string_view> json;
  std::optional<std::string_view> plain;
  std::optional<std::string_view> structured;
};

// False when the text cannot be read here (not an object, nested too deeply
// for the full reader, or not in the expected form).
bool text_parts(std::string_view entry, TextParts& parts, bool& empty) {
  if (entry.empty() || entry.front() != '{') return false;
  empty = entry == "{}";
  static constexpr std::string_view kTags[] = {"Json", "Plain", "Structured"};
  std::optional<std::string_view> found[3];
  bool unsure = false;
  detail::text_members(entry, 3, kTags, found, unsure);
  parts.json = found[0];
  parts.plain = found[1];
  parts.structured = found[2];
  return !unsure;
}

bool is_text_object(const std::optional<std::string_view>& v) {
  return v && !v->empty() && v->front() == '{';
}

bool text_allowed_text(std::string_view value, const FieldValueSet& allowed, bool& unsure) {
  if (!value.empty() && value.front() == '"') {
    std::string scratch;
    auto s = detail::text_string(value, scratch, unsure);
    return s && allowed.contains(*s);
  }
  const Json v = detail::text_value(value, unsure);
  return !unsure && text_allowed(v, allowed);
}

bool fields_text_match_filters(std::string_view fields, const FieldFilterMap& filters,
                               bool& unsure) {
  if (fields.empty() || fields.front() != '{') return false;
  for (const auto& [field, allowed] : filters) {
    if (allowed.empty()) return false;
    if (std::string_view(field).find("[*]") != std::string_view::npos) {
      unsure = true;
      return false;
    }
    // Without an array step a path is a walk by names (see visit_path).
    std::string_view path = field;
    std::optional<std::string_view> v = fields;
    if (is_path(field)) {
      while (v && !path.empty()) {
        const std::size_t dot = path.find('.');
        v = detail::text_member(*v, path.substr(0, dot), unsure);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
      }
    } else {
      v = detail::text_member(fields, field, unsure);
    }
    if (unsure) return false;
    if (!v || !text_allowed_text(*v, allowed, unsure)) return false;
  }
  return true;
}

}  // namespace

namespace {

// What one pass over an entry's text finds for a query: the tags, inside
// "Json" its "value", inside "Structured" its "fields" and "raw", and inside
// the value or the fields the members the query's paths begin with.
//
// One per thread, set to each query's keys before a read (the filter's
// scan reads every entry, and setting up the wants afresh each time would
// cost as much as a good part of the read).
class QueryParts {
 public:
  QueryParts() {
    value_[0] = {"value", {}, json_first_, 0};
    value_[1] = {"raw", {}};
    structured_[0] = {"fields", {}, fields_first_, 0};
    structured_[1] = {"raw", {}};
    tags_[0] = {"Json", {}, value_, 2};
    tags_[1] = {"Plain", {}};
    tags_[2] = {"Structured", {}, structured_, 2};
  }
  QueryParts(const QueryParts&) = delete;  // holds pointers into itself
  QueryParts& operator=(const QueryParts&) = delete;

  // The members the query's paths begin with (at most kMaxFirst).
  void want(const QueryNode& tree) {
    const auto& keys = tree.first_keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      json_first_[k].key = keys[k];
      fields_first_[k].key = keys[k];
    }
    value_[0].inner_count = keys.size();
    structured_[0].inner_count = keys.size();
    // A JSON line's text is read only for free-text terms to search.
    tags_[0].inner_count = tree.has_free_text() ? 2 : 1;
  }

  // False when the text cannot be read here (as text_parts).
  bool read(std::string_view entry) {
    if (entry.empty() || entry.front() != '{') return false;
    bool unsure = false;
    detail::text_find_members(entry, tags_, 3, unsure);
    return !unsure;
  }

  const detail::MemberWant& json() const { return tags_[0]; }
  const detail::MemberWant& plain() const { return tags_[1]; }
  const detail::MemberWant& structured() const { return tags_[2]; }
  const detail::MemberWant& value() const { return value_[0]; }
  const detail::MemberWant& fields() const { return structured_[0]; }
  const detail::MemberWant& raw() const { return structured_[1]; }
  const detail::MemberWant& json_raw() const { return value_[1]; }
  // The first keys found inside `container` (value() or fields()), when the
  // pass read them.
  const detail::MemberWant* first_of(const detail::MemberWant& container) const {
    if (!container.inner_read) return nullptr;
    return &container == &value_[0] ? json_first_ : fields_first_;
  }

 private:
  static constexpr std::size_t kMaxFirst = 8;  // QueryNode's limit for first_keys()
  detail::MemberWant json_first_[kMaxFirst];
  detail::MemberWant fields_first_[kMaxFirst];
  detail::MemberWant value_[2];
  detail::MemberWant structured_[2];
  detail::MemberWant tags_[3];
};

}  // namespace

std::optional<bool> entry_text_matches_query(std::string_view entry_text,
                                             std::string_view /*message_field*/,
                                             const QueryNode& tree) {
  if (tree.first_keys().size() > 8) return std::nullopt;
  thread_local QueryParts parts;
  parts.want(tree);
  if (!parts.read(entry_text)) return std::nullopt;
  if (entry_text == "{}") return false;
  bool unsure = false;
  // An unescaped line is written here; the room is kept for the next entry
  // unless a long line took much of it.
  thread_local std::string scratch;
  struct Release {
    ~Release() {
      if (scratch.capacity() > detail::kScratchKeep) std::string().swap(scratch);
    }
  } release;
  if (const auto& plain = parts.plain().found; plain && !plain->empty() && plain->front() == '"') {
    auto line = detail::text_string(*plain, scratch, unsure);
    if (!line) return std::nullopt;
    return tree.matches_text(*line);
  }
  // The entry's line: none when "raw" is not a string. The values' free-text
  // terms search it too, so it is read for a tree that has any.
  auto line_of = [&](const detail::MemberWant& raw) -> std::optional<std::string_view> {
    if (!raw.found || raw.found->empty() || raw.found->front() != '"') return std::nullopt;
    return detail::text_string(*raw.found, scratch, unsure);
  };
  // A tag's members were read in the same pass only when its value is an object.
  if (parts.json().inner_read) {
    const auto& value = parts.value();
    if (!value.found) return false;
    const auto line = tree.has_free_text() ? line_of(parts.json_raw()) : std::nullopt;
    if (unsure) return std::nullopt;
    return tree.matches_json_text(*value.found, parts.first_of(value), line);
  }
  if (parts.structured().inner_read) {
    const auto& fields = parts.fields();
    const auto line = fields.found && !tree.has_free_text() ? std::nullopt : line_of(parts.raw());
    if (unsure) return std::nullopt;
    if (fields.found) return tree.matches_json_text(*fields.found, parts.first_of(fields), line);
    if (!line) return false;
    return tree.matches_text(*line);
  }
  return false;
}

std::optional<bool> entry_text_matches_query(std::string_view entry_text,
                                             std::string_view message_field,
                                             const SearchQuery& search) {
  TextParts parts;
  bool empty = false;
  if (!text_parts(entry_text, parts, empty)) return std::nullopt;
  if (empty) return false;
  bool unsure = false;
  std::string scratch;
  if (parts.plain && !parts.plain->empty() && parts.plain->front() == '"') {
    auto line = detail::text_string(*parts.plain, scratch, unsure);
    if (!line) return std::nullopt;
    return search.matches(*line);
  }
  if (is_text_object(parts.json)) {
    auto value = detail::text_member(*parts.json, "value", unsure);
    if (unsure) return std::nullopt;
    if (!value || value->empty() || value->front() != '{') return false;
    auto message = detail::text_member(*value, message_field, unsure);
    if (unsure) return std::nullopt;
    if (message && !message->empty() && message->front() == '"') {
      auto text = detail::text_string(*message, scratch, unsure);
      if (!text) return std::nullopt;
      if (search.matches(*text)) return true;
    }
    auto raw = detail::text_member(*parts.json, "raw", unsure);
    if (unsure) return std::nullopt;
    if (raw && !raw->empty() && raw->front() == '"') {
      auto line = detail::text_string(*raw, scratch, unsure);
      if (!line) return std::nullopt;
      if (search.matches(*line)) return true;
    }
    // The rest compares the value's text in the query module's own form.
    return std::nullopt;
  }
  if (is_text_object(parts.structured)) {
    auto raw = detail::text_member(*parts.structured, "raw", unsure);
    if (unsure) return std::nullopt;
    if (!raw || raw->empty() || raw->front() != '"') return false;
    auto line = detail::text_string(*raw, scratch, unsure);
    if (!line) return std::nullopt;
    return search.matches(*line);
  }
  return false;
}

std::optional<bool> entry_text_matches_field_filters(std::string_view entry_text,
                                                     const FieldFilterMap& filters) {
  if (filters.empty()) return true;
  TextParts parts;
  bool empty = false;
  if (!text_parts(entry_text, parts, empty)) return std::nullopt;
  if (empty) return true;
  bool unsure = false;
  if (is_text_object(parts.json)) {
    auto value = detail::text_member(*parts.json, "value", unsure);
    if (unsure) return std::nullopt;
    if (value) {
      const bool kept = fields_text_match_filters(*value, filters, unsure);
      if (unsure) return std::nullopt;
      return kept;
    }
  }
  if (is_text_object(parts.structured)) {
    auto fields = detail::text_member(*parts.structured, "fields", unsure);
    if (unsure) return std::nullopt;
    if (fields) {
      const bool kept = fields_text_match_filters(*fields, filters, unsure);
      if (unsure) return std::nullopt;
      return kept;
    }
  }
  return true;
}

void filter_logs(std::vector<Json>& entries, std::string_view query, std::string_view message_field,
                 const FieldFilterMap* filters) {
  const bool has_query = !text::trim(query).empty();
  if (filters && filters->empty()) filters = nullptr;
  if (!has_query && !filters) return;

  std::optional<QueryNode> tree;
  std::optional<SearchQuery> search;
  if (has_query) {
    Result<QueryNode> parsed = parse_query(query);
    if (parsed.ok())
      tree.emplace(std::move(parsed).value());
    else
      search.emplace(SearchQuery::parse(query));
  }

  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    bool keep = true;
    if (tree)
      keep = entry_matches_query(entry, message_field, *tree);
    else if (search)
      keep = entry_matches_query(entry, message_field, *search);
    if (keep && filters) keep = entry_matches_field_filters(entry, *filters);
    if (keep) {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    } else {
      entries[i] = Json();  // released at once
    }
  }
  entries.resize(kept);
}

bool uses_patterns(const QueryNode& tree) {
  // The tree's depth is bounded (kMaxNesting), so recursion is safe.
  if (tree.kind() == QueryNode::Kind::FieldQuery) return tree.field().pattern != nullptr;
  for (const QueryNode& m : tree.members())
    if (uses_patterns(m)) return true;
  return false;
}

std::string regex_limit_warning(std::uint64_t hits) {
  return "The regular expression reached the engine's limit on " + std::to_string(hits) +
         (hits == 1 ? " value" : " values") +
         ", which count as not matching: some matches may be missing";
}

std::string normalise_query(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // U+2018, U+2019, U+201C and U+201D are E2 80 98/99/9C/9D.
    if (static_cast<unsigned char>(trimmed[i]) == 0xE2 && i + 2 < trimmed.size() &&
        static_cast<unsigned char>(trimmed[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(trimmed[i + 2]);
      if (third == 0x98 || third == 0x99) {
        out.push_back('\'');
        i += 2;
        continue;
      }
      if (third == 0x9C || third == 0x9D) {
        out.push_back('"');
        i += 2;
        continue;
      }
    }
    out.push_back(trimmed[i]);
  }
  return out;
}

}  // namespace brindlex::query
