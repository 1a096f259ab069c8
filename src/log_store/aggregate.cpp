#include "log_store/aggregate.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "log_store/entry_form.h"
#include "log_store/slices.h"
#include "query/text_reader.h"

namespace brindlex::log_store {

namespace {

constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxValues = 100;

// Looked up by views, so a count that exists costs no copy of its path or
// value. The hash is std::hash of the text either way, so the maps fill and
// iterate exactly as maps keyed by std::string with the default hash.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using ValueCounts = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;
// The values of one path. A path with more distinct values than the limit is
// listed without values whatever follows, so once it has that many its
// values are no longer kept (`over`).
//
// Counts taken in slices at once are combined by adding each slice's values
// in the order they first came (`order`), slice after slice: the maps then
// receive their keys in the order one pass would have given them, and so
// hold and list them alike (an unordered map's order follows from the keys
// and the order they were inserted in).
struct PathCounts {
  ValueCounts values;
  std::vector<const ValueCounts::value_type*> order;  // values, first seen first
  bool over = false;
};
using Counts = std::unordered_map<std::string, PathCounts, TextHash, std::equal_to<>>;

using detail::value_limit;


bool is_scalar(const Json& v) {
  return !v.is_object() && !v.is_array();
}

std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return records::write_json(v);
}

// The nested leaves of a value at `path` and `depth`, in counting order:
// leaf(path, scalar) for each one whose path is not hidden.
template <class Leaf>
void walk_leaves(const Json& value, const std::string& path, int depth, const HiddenFields& hidden,
                 Leaf&& leaf) {
  if (depth > kMaxDepth) return;
  auto visit = [&](const std::string& at, const Json& v) {
    if (!hidden.contains(at)) leaf(at, v);
  };
  if (value.is_object()) {
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
      std::string child = path.empty() ? name : path + "." + name;
      if (is_scalar(member))
        visit(child, member);
      else
        walk_leaves(member, child, depth + 1, hidden, leaf);
    }
  } else if (value.is_array()) {
    if (value.empty()) return;
    const std::string child = path + "[*]";
    if (!is_scalar(value.front())) {
      walk_leaves(value.front(), child, depth + 1, hidden, leaf);
      return;
    }
    for (const Json& element : value)
      if (is_scalar(element)) visit(child, element);
  }
}

class Counter {
 public:
  // `n`: the number of entries the result is over.
  Counter(const HiddenFields& hidden, std::string_view message_field, std::size_t n)
      : hidden_(hidden), message_field_(message_field), limit_(value_limit(n)) {}

  void entry(const Json& e) {
    const Json* fields = entry_fields(e);
    if (!fields) return;
    for (const auto& [name, value] : fields->get_ref<const Json::object_t&>()) {
      if (is_message(name)) {
        uncounted(name);
        continue;
      }
      if (is_scalar(value)) {
        if (!hidden_.contains(name)) bump(name, value);
        continue;
      }
      if (hidden_.contains(name)) continue;  // hides every path below it
      collect(value, name, 1);
    }
  }

  // The same count from the entry's stored text, read in place: the same
  // values counted in the same order. False (and nothing counted) when the
  // reader cannot tell; the caller then counts the parsed entry.
  bool entry_text(std::string_view text) {
    namespace d = query::detail;
    if (text.empty() || text.front() != '{') return false;
    d::MemberWant value[1] = {{"value", {}}};
    d::MemberWant fields[1] = {{"fields", {}}};
    d::MemberWant tags[2] = {{"Json", {}, value, 1}, {"Structured", {}, fields, 1}};
    bool unsure = false;
    d::text_find_members(text, tags, 2, unsure);
    if (unsure) return false;
    // As entry_fields: a "Json" object decides, whatever its value is.
    std::optional<std::string_view> object;
    if (tags[0].inner_read)
      object = value[0].found;
    else if (tags[1].inner_read)
      object = fields[0].found;
    if (!object) return true;
    return object_text(*object);
  }

  // The same for the text of the entry's value or fields (anything that is
  // not an object counts nothing).
  bool object_text(std::string_view object) {
    namespace d = query::detail;
    if (object.empty() || object.front() != '{') return true;
    pending_count_ = 0;
    skipped_ = 0;
    d::TextChildren members(object);
    while (auto member = members.next()) {
      const std::string_view name = members.key();
      if (is_message(name)) {
        pend_uncounted(name);
        continue;
      }
      if (is_scalar_text(*member)) {
        if (!hidden_.contains(name) && !defer(name, *member)) return false;
        continue;
      }
      if (hidden_.contains(name)) continue;
      path_.assign(name);
      if (!collect_text(*member, 1)) return false;
    }
    if (members.failed()) return false;
    count_pending();
    return true;
  }

  // The same for fields that are all strings (a packed grok match): the
  // values counted as they are.
  void entry_strings(const detail::Packed& p) {
    pending_count_ = 0;
    skipped_ = 0;
    const auto& names = p.layout().names;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string_view name = names[k];
      if (is_message(name)) {
        pend_uncounted(name);
        continue;
      }
      if (hidden_.contains(name)) continue;
      if (Pending* pending = pend(name)) {
        pending->value.assign(p.field(k));
        ++pending_count_;
      }
    }
    count_pending();
  }

  Counts& counts() { return counts_; }

 private:
  static const Json* entry_fields(const Json& e) {
    if (!e.is_object()) return nullptr;
    if (auto j = e.find("Json"); j != e.end() && j->is_object()) {
      auto v = j->find("value");
      return v != j->end() && v->is_object() ? &*v : nullptr;
    }
    if (auto s = e.find("Structured"); s != e.end() && s->is_object()) {
      auto f = s->find("fields");
      return f != s->end() && f->is_object() ? &*f : nullptr;
    }
    return nullptr;
  }

  void bump(const std::string& path, const Json& value) {
    count(path, value_text(value));
  }

  void collect(const Json& value, const std::string& path, int depth) {
    walk_leaves(value, path, depth, hidden_,
                [&](const std::string& at, const Json& v) { bump(at, v); });
  }

 public:
  void count(std::string_view path, std::string_view value, std::uint64_t times = 1) {
    add(path_counts(path), value, times);
  }
  // A path with too many values to be counted.
  void over(std::string_view path) { drop(path_counts(path)); }

  // The message fields are never counted: their texts are (nearly) all
  // different. They are listed as such unless hidden.
  bool is_message(std::string_view name) const { return name == message_field_ || name == "msg"; }
  void uncounted(std::string_view name) {
    if (hidden_.contains(name)) return;
    PathCounts& p = path_counts(name);
    if (!p.over) drop(p);
  }

  // Adds the counts of `later`, taken over the entries that follow this
  // one's, as if this counter had gone on to count them.
  void merge(const Counter& later) {
    for (const Counts::value_type* path : later.order_) {
      PathCounts& p = path_counts(path->first);
      if (p.over) continue;
      if (path->second.over) {
        drop(p);
        continue;
      }
      for (const ValueCounts::value_type* value : path->second.order)
        add(p, value->first, value->second);
    }
  }

 private:
  PathCounts& path_counts(std::string_view path) {
    auto it = counts_.find(path);
    if (it == counts_.end()) {
      it = counts_.try_emplace(std::string(path)).first;
      order_.push_back(&*it);
    }
    return it->second;
  }

  void add(PathCounts& p, std::string_view value, std::uint64_t times) {
    if (p.over) return;
    auto it = p.values.find(value);
    if (it == p.values.end()) {
      it = p.values.try_emplace(std::string(value)).first;
      p.order.push_back(&*it);
    }
    it->second += times;
    if (p.values.size() > limit_) drop(p);
  }

  static void drop(PathCounts& p) {
    p.over = true;
    ValueCounts().swap(p.values);
    std::vector<const ValueCounts::value_type*>().swap(p.order);
  }

  static bool is_scalar_text(std::string_view v) {
    return !v.empty() && v.front() != '{' && v.front() != '[';
  }

  // The counts of `path` when it has any yet (none otherwise), the k-th path
  // counted in the entry being read. Entries of one source mostly have the
  // same paths in the same order, so the path at the same place in the entry
  // before is tried first: a short compare instead of hashing the path and
  // finding it.
  PathCounts* known_path(std::size_t k, std::string_view path) {
    if (k < recent_.size() && recent_[k].first == path) return recent_[k].second;
    auto it = counts_.find(path);
    if (it == counts_.end()) return nullptr;
    if (k >= recent_.size()) recent_.resize(k + 1);
    recent_[k].first.assign(path);
    recent_[k].second = &it->second;
    return &it->second;
  }

  // Notes one count of the scalar value text `v` at `path` (counted once the
  // whole entry has been read). False when the value does not read.
  //
  // A path that already has too many values counts nothing more, so its
  // value is not read at all. A path not seen before is only created when
  // the entry is counted, so an entry that turns out unreadable (and is then
  // counted parsed, in the parsed entry's order) leaves no trace.
  // The slot for the next count of `path`, or null when the path has too
  // many values to count more (the value is then not read).
  struct Pending;
  Pending* pend(std::string_view path) {
    PathCounts* known = known_path(pending_count_ + skipped_, path);
    if (known && known->over) {
      ++skipped_;
      return nullptr;
    }
    if (pending_count_ == pending_.size()) pending_.emplace_back();
    Pending& pending = pending_[pending_count_];
    pending.counts = known;
    pending.uncounted = false;
    if (!known) pending.path.assign(path);
    return &pending;
  }

  // The counts of the entry read, in the order read.
  void count_pending() {
    for (std::size_t k = 0; k < pending_count_; ++k) {
      Pending& p = pending_[k];
      PathCounts& counts = p.counts ? *p.counts : path_counts(p.path);
      if (p.uncounted)
        drop(counts);
      else
        add(counts, p.value, 1);
    }
  }

  // uncounted() in its turn among the entry's counts.
  void pend_uncounted(std::string_view name) {
    if (hidden_.contains(name)) return;
    if (Pending* slot = pend(name)) {
      slot->uncounted = true;
      ++pending_count_;
    }
  }

  bool defer(std::string_view path, std::string_view v) {
    Pending* slot = pend(path);
    if (!slot) return true;
    std::string& text = slot->value;
    bool unsure = false;
    if (v.front() == '"') {
      auto s = query::detail::text_string(v, scratch_, unsure);
      if (!s) return false;
      text.assign(*s);
    } else if (v == "true" || v == "false" || v == "null") {
      text.assign(v);
    } else {
      // A number in the writer's own form, as value_text writes it.
      const Json number = query::detail::text_value(v, unsure);
      if (unsure || !number.is_number()) return false;
      text.clear();
      records::append_json(text, number);
    }
    ++pending_count_;
    return true;
  }

  bool leaf_text(std::string_view path, std::string_view v) {
    return hidden_.contains(path) || defer(path, v);
  }

  // collect over the value's text; path_ holds the value's path and is left
  // as it was found.
  bool collect_text(std::string_view v, int depth) {
    if (depth > kMaxDepth) return true;
    const std::size_t length = path_.size();
    query::detail::TextChildren children(v);
    if (v.front() == '{') {
      while (auto member = children.next()) {
        const std::string_view name = children.key();
        path_.resize(length);
        if (!path_.empty()) path_ += '.';
        path_ += name;
        const bool ok =
            is_scalar_text(*member) ? leaf_text(path_, *member) : collect_text(*member, depth + 1);
        if (!ok) return false;
      }
      path_.resize(length);
      return !children.failed();
    }
    // An array: its first element decides (see collect).
    path_ += "[*]";
    auto first = children.next();
    if (!first) {
      path_.resize(length);
      return !children.failed();
    }
    if (!is_scalar_text(*first)) {
      const bool ok = collect_text(*first, depth + 1);
      path_.resize(length);
      return ok;
    }
    for (auto element = first; element; element = children.next()) {
      if (is_scalar_text(*element) && !leaf_text(path_, *element)) return false;
    }
    path_.resize(length);
    return !children.failed();
  }

  const HiddenFields& hidden_;
  std::string_view message_field_;
  std::size_t limit_;
  Counts counts_;
  std::vector<const Counts::value_type*> order_;  // paths, first seen first
  // The counts of the entry being read, and the buffers they reuse.
  struct Pending {
    PathCounts* counts = nullptr;  // none: a path to create, `path`
    std::string path;
    std::string value;
    bool uncounted = false;  // a message field: listed, not counted
  };
  std::vector<Pending> pending_;
  std::size_t pending_count_ = 0;
  std::size_t skipped_ = 0;  // values of over paths passed in this entry
  // The paths of the last entries read, by their place in the entry.
  std::vector<std::pair<std::string, PathCounts*>> recent_;
  std::string path_;
  std::string scratch_;
};

AggregatedFields finish(Counts&& counts, std::size_t n) {
  const std::size_t limit = value_limit(n);
  AggregatedFields out;
  for (auto& [path, counted] : counts) {
    const ValueCounts& values = counted.values;
    // A path with too many distinct values is listed without values.
    if (counted.over || (n > 0 && values.size() > limit)) {
      out.emplace(path, std::vector<ValueCount>{});
      continue;
    }
    std::vector<ValueCount> list;
    list.reserve(values.size());
    for (auto& [text, count] : values) list.push_back({count, text});
    std::stable_sort(list.begin(), list.end(),
                     [](const ValueCount& a, const ValueCount& b) { return a.count > b.count; });
    out.emplace(path, std::move(list));
  }
  return out;
}

}  // namespace

AggregatedFields aggregate_entries(const std::vector<Json>& entries, const HiddenFields& hidden,
                                   std::string_view message_field) {
  Counter counter(hidden, message_field, entries.size());
  for (const Json& e : entries) counter.entry(e);
  return finish(std::move(counter.counts()), entries.size());
}

namespace {

// The counts of n stored entries, entry k being at(k), counted in slices at
// once for many and combined in order.
template <class At>
AggregatedFields aggregate_stored_entries(std::size_t n, At&& at, const HiddenFields& hidden,
                                          std::string_view message_field) {
  std::vector<std::unique_ptr<Counter>> parts(slice_count(n));
  run_slices(n, parts.size(), [&](std::size_t slice, std::size_t from, std::size_t to) {
    auto counter = std::make_unique<Counter>(hidden, message_field, n);
    // Only the "Json" and "Structured" members count, so the id may stay.
    for (std::size_t k = from; k < to; ++k) {
      const StoredLog& entry = at(k);
      const EntryText& text = entry.text;
      bool counted = true;
      if (auto kept = text.kept()) {
        counted = counter->entry_text(*kept);
      } else {
        // Packed: the fields as they are, a value's text, nothing for a plain line.
        const detail::Packed p(text.packed());
        switch (p.form()) {
          case detail::Form::Strings:
            counter->entry_strings(p);
            break;
          case detail::Form::JsonValue:
          case detail::Form::JsonFields:
          case detail::Form::JsonMembers: {
            thread_local std::string scratch;
            counted = counter->object_text(p.json_text(scratch));
            break;
          }
          case detail::Form::Plain:
            break;
        }
      }
      if (!counted) counter->entry(entry.with_id());
    }
    parts[slice] = std::move(counter);
  });
  for (std::size_t i = 1; i < parts.size(); ++i) parts[0]->merge(*parts[i]);
  return finish(std::move(parts[0]->counts()), n);
}

}  // namespace

AggregatedFields aggregate_entries(const std::vector<StoredPtr>& entries,
                                   const HiddenFields& hidden, std::string_view message_field) {
  return aggregate_stored_entries(
      entries.size(), [&](std::size_t k) -> const StoredLog& { return *entries[k]; }, hidden,
      message_field);
}

AggregatedFields aggregate_store(const LogStore::Reader& store, const HiddenFields& hidden,
                                 std::string_view message_field) {
  return aggregate_stored_entries(
      store.size(), [&](std::size_t k) -> const StoredLog& { return store.at(k); }, hidden,
      message_field);
}

AggregatedFields aggregate_entry_texts(const std::vector<std::string_view>& texts,
                                       const HiddenFields& hidden, std::string_view message_field,
                                       std::size_t* read_in_place) {
  Counter counter(hidden, message_field, texts.size());
  std::size_t in_place = 0;
  for (std::string_view text : texts) {
    if (counter.entry_text(text)) {
      ++in_place;
      continue;
    }
    auto parsed = records::parse_json(text);
    counter.entry(parsed.ok() ? *parsed : Json());
  }
  if (read_in_place) *read_in_place = in_place;
  return finish(std::move(counter.counts()), texts.size());
}

namespace detail {

std::size_t value_limit(std::size_t n) {
  return std::min((n + 1) / 2, kMaxValues);
}

AggregatedFields aggregate_counted(const std::vector<CountedPath>& paths, std::size_t n) {
  const HiddenFields none;
  Counter counter(none, {}, n);
  for (const CountedPath& p : paths) {
    if (p.over) {
      counter.over(p.path);
      continue;
    }
    for (const auto& [value, times] : p.values) counter.count(p.path, value, times);
  }
  return finish(std::move(counter.counts()), n);
}

void member_leaves(const std::string& name, const Json& value, const HiddenFields& hidden,
                   std::string_view message_field,
                   std::vector<std::pair<std::string, std::string>>& out) {
  if (name == message_field || name == "msg" || hidden.contains(name)) return;
  if (is_scalar(value)) {
    out.emplace_back(name, value_text(value));
    return;
  }
  walk_leaves(value, name, 1, hidden,
              [&](const std::string& at, const Json& v) { out.emplace_back(at, value_text(v)); });
}

}  // namespace detail

Json aggregated_to_value(const AggregatedFields& fields) {
  Json out = Json::object();
  for (const auto& [path, list] : fields) {
    Json values = Json::array();
    for (const ValueCount& vc : list)
      values.push_back(Json{{"count", vc.count}, {"value", vc.value}});
    out[path] = std::move(values);
  }
  return out;
}

std::size_t aggregated_bytes(const AggregatedFields& fields) {
  std::size_t bytes = 0;
  for (const auto& [path, list] : fields) {
    bytes += path.size() + 64;
    for (const ValueCount& vc : list) bytes += vc.value.size() + sizeof(ValueCount);
  }
  return bytes;
}

}  // namespace brindlex::log_store
