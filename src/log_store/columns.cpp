#include "log_store/columns.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "log_store/aggregate.h"
#include "log_store/entry_form.h"
#include "log_store/log_store.h"
#include "log_store/packed_codes.h"
#include "query/text_reader.h"

namespace brindlex::log_store::detail {

namespace {

using query::QueryNode;
using Clock = std::chrono::steady_clock;

// An entry's code in a column.
using Code = std::uint16_t;
constexpr Code kUnknown = 0;  // the column cannot tell: ask the entry
constexpr Code kAbsent = 1;   // the entry's fields have no such member
constexpr Code kFirstValue = 2;
// A field with more distinct values than this, or whose values' texts take
// more than kMaxDictionaryBytes, gets no column (it would save little over
// reading the entries and cost a dictionary as large as the field).
constexpr std::size_t kMaxValues = 0xFFFF - kFirstValue;
constexpr std::size_t kMaxDictionaryBytes = std::size_t{4} << 20;
// What a dictionary value costs besides its text (the value, two map nodes).
constexpr std::size_t kValueOverhead = 96;
// A column only the aggregation has asked for keeps no more values than a
// few times the most a count lists (value_limit): a field with more is
// listed without values, which the first entries read one by one show as
// soon, and such a column would cost its codes for nothing.
constexpr std::size_t kCountedValues = 400;
constexpr std::size_t kMaxColumns = 32;
// A column not used for this long is dropped at the next use of the others.
constexpr auto kIdle = std::chrono::minutes(10);

// How an entry meets field comparisons and filters, by its kind.
enum class Shape : std::uint8_t {
  Unknown,  // kept as text: ask the entry
  Line,     // a plain line: no comparison holds, the filters keep it
  Scalar,   // parsed, but not into an object: no comparison holds, no filter keeps it
  Fields,   // an object of fields: the columns decide
  Strings,  // fields that are all strings, slices of the line: as Fields
};

bool has_fields(Shape s) {
  return s == Shape::Fields || s == Shape::Strings;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using CodeMap = std::unordered_map<std::string, Code, TextHash, std::equal_to<>>;

Shape shape_of(const StoredLog& e) {
  const char* packed = e.text.packed();
  if (!packed) return Shape::Unknown;
  const Packed p(packed);
  switch (p.form()) {
    case Form::Plain:
      return Shape::Line;
    case Form::Strings:
      return Shape::Strings;
    case Form::JsonMembers:
      return Shape::Fields;
    case Form::JsonValue:
    case Form::JsonFields: {
      const std::string_view v = p.own();
      if (v.empty()) return Shape::Unknown;
      return v.front() == '{' ? Shape::Fields : Shape::Scalar;
    }
  }
  return Shape::Unknown;
}

struct Column {
  std::string name;
  PackedCodes codes;  // a prefix of the store's entries
  std::vector<Json> values;  // the dictionary: values[code - kFirstValue]
  CodeMap strings;           // a string value's content → its code
  CodeMap others;            // any other value's text → its code
  std::size_t dictionary_bytes = 0;
  bool too_many = false;  // no column for this field (until the entries are replaced)
  std::size_t max_values = kMaxValues;  // kCountedValues while only counted
  std::uint64_t used = 0;
  Clock::time_point used_at;
  // The field's place among the names of the last grok layout met.
  const Layout* layout = nullptr;
  std::optional<std::size_t> index;
  std::string scratch;
  std::string object;  // a JSON value put together from its members

  std::size_t bytes() const { return codes.bytes() + dictionary_bytes; }

  void give_up() {
    too_many = true;
    codes.clear();
    std::vector<Json>().swap(values);
    CodeMap().swap(strings);
    CodeMap().swap(others);
    dictionary_bytes = 0;
  }

  // The code of a value, added to the dictionary when new. kUnknown with
  // `full` set when the dictionary has no room; kUnknown alone when `make`
  // cannot make the value (the entry is then asked, each time).
  template <class MakeValue>
  Code intern(CodeMap& map, std::string_view key, MakeValue&& make, bool& full) {
    if (auto it = map.find(key); it != map.end()) return it->second;
    if (values.size() >= max_values || dictionary_bytes > kMaxDictionaryBytes) {
      full = true;
      return kUnknown;
    }
    std::optional<Json> value = make();
    if (!value) return kUnknown;
    const Code code = static_cast<Code>(values.size() + kFirstValue);
    values.push_back(std::move(*value));
    map.emplace(std::string(key), code);
    dictionary_bytes += 2 * key.size() + kValueOverhead;
    return code;
  }

  Code string_code(std::string_view s, bool& full) {
    return intern(strings, s, [&] { return std::optional<Json>(Json(std::string(s))); }, full);
  }

  // The code of an entry whose shape is Fields; kUnknown with `full` set
  // when the dictionary has no room for its value.
  Code code_of(const StoredLog& e, bool& full) {
    const Packed p(e.text.packed());
    if (p.form() == Form::Strings) {
      if (&p.layout() != layout) {
        layout = &p.layout();
        const auto& names = layout->names;
        auto it = std::lower_bound(names.begin(), names.end(), name);
        index.reset();
        if (it != names.end() && *it == name) index = static_cast<std::size_t>(it - names.begin());
      }
      if (!index) return kAbsent;
      return string_code(p.field(*index), full);
    }
    bool unsure = false;
    const std::optional<std::string_view> member =
        query::detail::text_member(p.json_text(object), name, unsure);
    if (unsure) return kUnknown;
    if (!member) return kAbsent;
    if (member->empty()) return kUnknown;
    if (member->front() == '"') {
      const auto s = query::detail::text_string(*member, scratch, unsure);
      if (!s || unsure) return kUnknown;
      return string_code(*s, full);
    }
    return intern(
        others, *member,
        [&]() -> std::optional<Json> {
          bool doubt = false;
          Json v = query::detail::text_value(*member, doubt);
          if (doubt) return std::nullopt;
          return v;
        },
        full);
  }
};

// The sets of field names the entries have (for the aggregation, which
// counts every field): a code per entry, as a column's.
struct NameSets {
  PackedCodes codes;  // a prefix of the store's entries
  std::vector<std::vector<std::string>> sets;  // by code - kFirstValue
  std::unordered_map<const Layout*, Code> by_layout;
  CodeMap by_names;  // the names, each after its length
  std::size_t bytes = 0;
  std::string key;
  std::string object;  // a JSON value put together from its members

  void clear() { *this = NameSets(); }

  Code intern(std::vector<std::string>&& names) {
    key.clear();
    for (const std::string& n : names) key.append(std::to_string(n.size())).append(":").append(n);
    if (auto it = by_names.find(key); it != by_names.end()) return it->second;
    if (sets.size() >= kMaxSets) return kUnknown;
    const Code code = static_cast<Code>(sets.size() + kFirstValue);
    bytes += 2 * key.size() + kValueOverhead;
    sets.push_back(std::move(names));
    by_names.emplace(key, code);
    return code;
  }

  // The code of an entry of shape Fields; kUnknown when its names do not read.
  Code code_of(const StoredLog& e) {
    const Packed p(e.text.packed());
    if (p.form() == Form::Strings) {
      const Layout* layout = &p.layout();
      if (auto it = by_layout.find(layout); it != by_layout.end()) return it->second;
      const Code code = intern(std::vector<std::string>(layout->names));
      if (code != kUnknown) by_layout.emplace(layout, code);
      return code;
    }
    std::vector<std::string> names;
    query::detail::TextChildren members(p.json_text(object));
    while (members.next()) names.emplace_back(members.key());
    if (members.failed()) return kUnknown;
    return intern(std::move(names));
  }

  // Sets beyond this many (fields that come and go) are not worth a code.
  static constexpr std::size_t kMaxSets = 4096;
};

// A table of decisions by code.
using Table = std::vector<std::uint8_t>;

std::uint8_t and3(std::uint8_t a, std::uint8_t b) {
  if (a == kNo || b == kNo) return kNo;
  return a == kAsk || b == kAsk ? kAsk : kYes;
}
std::uint8_t or3(std::uint8_t a, std::uint8_t b) {
  if (a == kYes || b == kYes) return kYes;
  return a == kAsk || b == kAsk ? kAsk : kNo;
}

// The name a filter's field (a name or a path) reads first, as
// query::values_at_path walks it.
std::string_view filter_key(std::string_view field) {
  std::string_view head = field.substr(0, field.find('.'));
  if (head.size() >= 3 && head.ends_with("[*]")) head.remove_suffix(3);
  return head;
}

bool is_path(std::string_view field) {
  return field.find_first_of(".[") != std::string_view::npos;
}

void collect_names(const QueryNode& n, std::vector<std::string_view>& out) {
  switch (n.kind()) {
    case QueryNode::Kind::And:
    case QueryNode::Kind::Or:
    case QueryNode::Kind::Not:
      for (const QueryNode& m : n.members()) collect_names(m, out);
      break;
    case QueryNode::Kind::FieldQuery: {
      const auto& path = n.field().path;
      if (!path.empty() && path.front().kind == query::PathSegment::Kind::Key)
        out.push_back(path.front().key);
      break;
    }
    case QueryNode::Kind::Text:
      break;
  }
}

}  // namespace

struct FieldColumns::Impl {
  mutable std::mutex mu;
  PackedCodes shapes;        // a prefix of the store's entries, each a Shape
  NameSets name_sets;        // built by the first aggregation
  // Shared with an aggregation building one, which lets decisions in
  // meanwhile (let_in): one of them may drop it from the list.
  std::vector<std::shared_ptr<Column>> columns;
  std::atomic<int> waiting{0};  // decisions waiting for mu
  int counts_running = 0;       // aggregations that may let them in
  std::uint64_t tick = 0;
  std::uint64_t decided = 0;
  std::uint64_t aggregations = 0;

  std::size_t bytes() const {
    std::size_t b = shapes.bytes() + name_sets.codes.bytes() + name_sets.bytes;
    for (const auto& c : columns) b += c->bytes() + sizeof(Column);
    return b;
  }

  Column* find(std::string_view name) {
    for (const auto& c : columns)
      if (c->name == name) return c.get();
    return nullptr;
  }

  Shape shape(std::size_t k) const { return static_cast<Shape>(shapes[k]); }

  // An aggregation catches its lists up over millions of entries for
  // seconds, holding `lock` (mu): between steps of this many entries it
  // lets the decisions waiting for the lock go first.
  static constexpr std::size_t kStep = std::size_t{1} << 16;

  // The lock for a reader or a decision: counted as waiting, so that an
  // aggregation lets it in at its next step.
  std::unique_lock<std::mutex> lock_first() {
    waiting.fetch_add(1);
    std::unique_lock lock(mu);
    waiting.fetch_sub(1);
    return lock;
  }

  // True when it let one in (the columns may have changed meanwhile).
  bool let_in(std::unique_lock<std::mutex>* lock) {
    if (!lock || waiting.load() == 0) return false;
    lock->unlock();
    while (waiting.load() > 0) std::this_thread::yield();
    lock->lock();
    return true;
  }

  // The end of the next step from `at` on.
  static std::size_t step_end(std::size_t at, std::size_t size,
                              const std::unique_lock<std::mutex>* lock) {
    return lock ? std::min(size, at + kStep) : size;
  }

  void catch_up_shapes(const EntryList& entries, std::unique_lock<std::mutex>* lock = nullptr) {
    while (shapes.size() < entries.size()) {
      const std::size_t end = step_end(shapes.size(), entries.size(), lock);
      for (std::size_t k = shapes.size(); k < end; ++k)
        shapes.push_back(static_cast<PackedCodes::Code>(shape_of(entries.at(k))));
      let_in(lock);
    }
  }

  void catch_up_name_sets(const EntryList& entries, std::unique_lock<std::mutex>* lock) {
    while (name_sets.codes.size() < entries.size()) {
      const std::size_t end = step_end(name_sets.codes.size(), entries.size(), lock);
      for (std::size_t k = name_sets.codes.size(); k < end; ++k)
        name_sets.codes.push_back(has_fields(shape(k)) ? name_sets.code_of(entries.at(k)) : kAbsent);
      let_in(lock);
    }
  }

  bool listed(const Column& c) const {
    return std::any_of(columns.begin(), columns.end(), [&](const auto& p) { return p.get() == &c; });
  }

  // Brings a column up to the store's entries; false when it had to be
  // given up (too many distinct values), or was dropped while decisions
  // were let in.
  bool catch_up(Column& c, const EntryList& entries, std::unique_lock<std::mutex>* lock) {
    while (!c.too_many) {
      const std::size_t end = step_end(c.codes.size(), entries.size(), lock);
      bool full = false;
      for (std::size_t k = c.codes.size(); k < end; ++k) {
        const Code code = has_fields(shape(k)) ? c.code_of(entries.at(k), full) : kAbsent;
        if (full) {
          c.give_up();
          return false;
        }
        c.codes.push_back(code);
      }
      if (c.codes.size() == entries.size()) return true;
      if (let_in(lock) && !listed(c)) return false;
    }
    return false;
  }

  // Drops the least recently used column not needed now; false when there
  // is none.
  bool drop_one(const std::vector<Column*>& needed) {
    auto victim = columns.end();
    for (auto it = columns.begin(); it != columns.end(); ++it) {
      if (std::find(needed.begin(), needed.end(), it->get()) != needed.end()) continue;
      if (victim == columns.end() || (*it)->used < (*victim)->used) victim = it;
    }
    if (victim == columns.end()) return false;
    columns.erase(victim);
    return true;
  }

  // The usable, up-to-date column for `name`, or null; `counting` when only
  // the aggregation asks for it, with its lock when it lets decisions in.
  Column* column(std::string_view name, const EntryList& entries, std::size_t budget,
                 std::vector<Column*>& needed, bool counting = false,
                 std::unique_lock<std::mutex>* lock = nullptr) {
    Column* c = find(name);
    if (c && !counting && c->max_values < kMaxValues) {
      // A comparison is worth a column of more values than a count: one
      // the aggregation gave up on is built again, one it keeps may grow.
      if (c->too_many) {
        std::erase_if(columns, [&](const auto& p) { return p.get() == c; });
        c = nullptr;
      } else {
        c->max_values = kMaxValues;
      }
    }
    if (!c) {
      // Room for its codes (the dictionary comes on top and is counted
      // once built).
      const std::size_t want = entries.size() * sizeof(Code) + sizeof(Column);
      while ((columns.size() >= kMaxColumns || bytes() + want > budget) && drop_one(needed)) {
      }
      if (columns.size() >= kMaxColumns || bytes() + want > budget) return nullptr;
      columns.push_back(std::make_shared<Column>());
      c = columns.back().get();
      c->name.assign(name);
      if (counting) c->max_values = kCountedValues;
    }
    c->used = tick;
    c->used_at = Clock::now();
    needed.push_back(c);
    const std::shared_ptr<Column> held = *std::find_if(
        columns.begin(), columns.end(), [&](const auto& p) { return p.get() == c; });
    if (!catch_up(*c, entries, lock)) return nullptr;
    return c;
  }
};

FieldColumns::FieldColumns() : impl_(std::make_unique<Impl>()) {}
FieldColumns::~FieldColumns() = default;

void FieldColumns::evicted(std::span<const std::size_t> kept, std::size_t walked) {
  std::lock_guard lock(impl_->mu);
  impl_->shapes.evicted(kept, walked);
  impl_->name_sets.codes.evicted(kept, walked);
  impl_->name_sets.codes.truncate(impl_->shapes.size());
  for (auto& c : impl_->columns) {
    c->codes.evicted(kept, walked);
    // Codes past the shapes would be read against the wrong entries.
    c->codes.truncate(impl_->shapes.size());
  }
}

void FieldColumns::inserted(std::size_t pos) {
  std::lock_guard lock(impl_->mu);
  impl_->shapes.truncate(pos);
  impl_->name_sets.codes.truncate(pos);
  for (auto& c : impl_->columns) c->codes.truncate(pos);
}

void FieldColumns::replaced(const EntryList& entries, std::span<const std::size_t> positions) {
  std::lock_guard lock(impl_->mu);
  Impl& im = *impl_;
  for (const std::size_t k : positions) {
    if (k >= im.shapes.size()) break;  // not read yet: read when caught up
    const StoredLog& e = entries.at(k);
    const Shape shape = shape_of(e);
    im.shapes.replace(k, static_cast<PackedCodes::Code>(shape));
    if (k < im.name_sets.codes.size())
      im.name_sets.codes.replace(k, has_fields(shape) ? im.name_sets.code_of(e) : kAbsent);
    for (auto& c : im.columns) {
      if (c->too_many || k >= c->codes.size()) continue;
      bool full = false;
      const Code code = has_fields(shape) ? c->code_of(e, full) : kAbsent;
      if (full)
        c->give_up();
      else
        c->codes.replace(k, code);
    }
  }
}

void FieldColumns::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->shapes.clear();
  impl_->name_sets.clear();
  impl_->columns.clear();
}

bool FieldColumns::useful(const query::QueryNode* tree, const query::FieldFilterMap* filters) {
  if (filters && !filters->empty()) return true;
  if (!tree) return false;
  std::vector<std::string_view> names;
  collect_names(*tree, names);
  return !names.empty();
}

std::size_t FieldColumns::bytes() const {
  const auto lock = impl_->lock_first();
  return impl_->bytes();
}

std::vector<std::string> FieldColumns::names() const {
  const auto lock = impl_->lock_first();
  std::vector<std::string> out;
  for (const auto& c : impl_->columns)
    if (!c->too_many) out.push_back(c->name);
  return out;
}

std::uint64_t FieldColumns::decided() const {
  const auto lock = impl_->lock_first();
  return impl_->decided;
}

std::uint64_t FieldColumns::aggregations() const {
  const auto lock = impl_->lock_first();
  return impl_->aggregations;
}

void FieldColumns::decide(const EntryList& entries, const query::QueryNode* tree,
                          const query::FieldFilterMap* filters, std::size_t from, std::size_t to,
                          std::size_t budget, std::vector<std::uint8_t>& out) {
  const std::size_t n = to - from;
  out.assign(n, kAsk);
  if (filters && filters->empty()) filters = nullptr;
  const auto lock = impl_->lock_first();
  Impl& im = *impl_;
  ++im.tick;

  // Columns left unused for long go first (the lists of all entries with
  // them, unless an aggregation is reading them).
  const auto now = Clock::now();
  std::erase_if(im.columns, [&](const auto& c) { return now - c->used_at > kIdle; });
  if (im.columns.empty() && im.counts_running == 0) {
    im.shapes.clear();
    im.name_sets.clear();
  }
  im.catch_up_shapes(entries);
  std::vector<Column*> needed;

  // Decisions over the range for a field comparison.
  auto field_leaf = [&](const query::FieldQuery& fq, std::vector<std::uint8_t>& d) {
    d.assign(n, kAsk);
    if (fq.path.empty() || fq.path.front().kind != query::PathSegment::Kind::Key) return;
    Column* c = im.column(fq.path.front().key, entries, budget, needed);
    // A dictionary larger than the range costs more to compare than the
    // entries themselves.
    if (!c || c->values.size() > n) return;
    Table table(c->values.size() + kFirstValue);
    table[kUnknown] = kAsk;
    table[kAbsent] = kNo;  // an absent field satisfies no comparison, "!=" neither
    for (std::size_t v = 0; v < c->values.size(); ++v)
      table[v + kFirstValue] = query::field_matches_member(fq, c->values[v]) ? kYes : kNo;
    // Read in order, a block's worth at a time: an index works out its
    // block each time, which a pass over millions of entries feels.
    constexpr std::size_t kChunk = PackedCodes::kBlock;
    Code shapes_read[kChunk];
    Code codes_read[kChunk];
    auto shape = im.shapes.reader(from);
    auto code = c->codes.reader(from);
    for (std::size_t k = 0; k < n; k += kChunk) {
      const std::size_t m = std::min(kChunk, n - k);
      const bool one_shape = shape.read(shapes_read, m);
      const bool one_code = code.read(codes_read, m);
      if (one_shape) {
        // A run of entries of one shape (the common case): no shape per entry.
        std::uint8_t* dk = d.data() + k;
        switch (static_cast<Shape>(shapes_read[0])) {
          case Shape::Unknown:
            break;
          case Shape::Line:
          case Shape::Scalar:
            std::fill(dk, dk + m, std::uint8_t{kNo});
            break;
          case Shape::Fields:
          case Shape::Strings:
            if (one_code)
              std::fill(dk, dk + m, table[codes_read[0]]);
            else
              for (std::size_t j = 0; j < m; ++j) dk[j] = table[codes_read[j]];
            break;
        }
        continue;
      }
      for (std::size_t j = 0; j < m; ++j) {
        switch (static_cast<Shape>(shapes_read[j])) {
          case Shape::Unknown:
            break;
          case Shape::Line:
          case Shape::Scalar:
            d[k + j] = kNo;
            break;
          case Shape::Fields:
          case Shape::Strings:
            d[k + j] = table[codes_read[j]];
            break;
        }
      }
    }
  };

  // The tree, three-valued: And and Or combine what is known (a known no
  // in an And decides it, whatever is asked), Not inverts it.
  std::function<void(const QueryNode&, std::vector<std::uint8_t>&)> eval =
      [&](const QueryNode& node, std::vector<std::uint8_t>& d) {
        bool invert = false;
        const QueryNode* m = &node;
        while (m->kind() == QueryNode::Kind::Not) {
          invert = !invert;
          m = &m->members().front();
        }
        switch (m->kind()) {
          case QueryNode::Kind::And:
          case QueryNode::Kind::Or: {
            const bool is_and = m->kind() == QueryNode::Kind::And;
            d.assign(n, is_and ? kYes : kNo);
            std::vector<std::uint8_t> part;
            for (const QueryNode& member : m->members()) {
              eval(member, part);
              for (std::size_t k = 0; k < n; ++k)
                d[k] = is_and ? and3(d[k], part[k]) : or3(d[k], part[k]);
            }
            break;
          }
          case QueryNode::Kind::FieldQuery:
            field_leaf(m->field(), d);
            break;
          case QueryNode::Kind::Text:
          case QueryNode::Kind::Not:
            d.assign(n, kAsk);
            break;
        }
        if (invert)
          for (auto& x : d)
            if (x != kAsk) x = x == kYes ? kNo : kYes;
      };

  auto count = [&](const std::vector<std::uint8_t>& d) {
    for (std::uint8_t x : d) im.decided += x != kAsk;
  };
  if (tree)
    eval(*tree, out);
  else
    out.assign(n, kYes);
  if (!filters) {
    count(out);
    return;
  }

  // The filters: every field must keep the entry.
  std::vector<std::uint8_t> kept(n);
  auto shape = im.shapes.reader(from);
  for (std::size_t k = 0; k < n; ++k) {
    switch (static_cast<Shape>(shape.next())) {
      case Shape::Unknown:
        kept[k] = kAsk;
        break;
      case Shape::Line:
        kept[k] = kYes;
        break;
      case Shape::Scalar:
        kept[k] = kNo;
        break;
      case Shape::Fields:
      case Shape::Strings:
        kept[k] = kYes;
        break;
    }
  }
  for (const auto& [field, allowed] : *filters) {
    const std::string_view key = filter_key(field);
    Column* c = im.column(key, entries, budget, needed);
    if (c && c->values.size() > n) c = nullptr;
    Table table;
    if (c) {
      table.assign(c->values.size() + kFirstValue, kNo);
      table[kUnknown] = kAsk;
      table[kAbsent] = kNo;  // nothing found at the field: it fails
      const bool path = is_path(field);
      for (std::size_t v = 0; v < c->values.size(); ++v) {
        bool pass = false;
        if (path) {
          Json object = Json::object();
          object[std::string(key)] = c->values[v];
          for (const std::string& text : query::values_at_path(object, field))
            if (allowed.contains(text)) {
              pass = true;
              break;
            }
        } else {
          pass = allowed.contains(query::value_text(c->values[v]));
        }
        table[v + kFirstValue] = pass ? kYes : kNo;
      }
    }
    shape = im.shapes.reader(from);
    if (!c) {
      for (std::size_t k = 0; k < n; ++k)
        if (has_fields(static_cast<Shape>(shape.next()))) kept[k] = and3(kept[k], kAsk);
      continue;
    }
    auto code = c->codes.reader(from);
    for (std::size_t k = 0; k < n; ++k) {
      const Code at = code.next();
      if (has_fields(static_cast<Shape>(shape.next()))) kept[k] = and3(kept[k], table[at]);
    }
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = and3(out[k], kept[k]);
  count(out);
}

}  // namespace brindlex::log_store::detail

namespace brindlex::log_store::detail {

namespace {

// Where one pass over the entries first meets a count: the entry (its place
// among those counted), the field (its place among the names in byte order,
// the order of an entry's fields) and the leaf within the field's value.
struct FirstMet {
  std::size_t entry = 0;
  std::size_t field = 0;
  std::size_t leaf = 0;
  friend auto operator<=>(const FirstMet&, const FirstMet&) = default;
};

struct ValueTally {
  std::uint64_t count = 0;
  FirstMet first;
};

struct PathTally {
  FirstMet first;
  bool over = false;
  std::unordered_map<std::string, ValueTally, TextHash, std::equal_to<>> values;
};

// The counts of one aggregation, gathered in any order.
class Tally {
 public:
  explicit Tally(std::size_t limit) : limit_(limit) {}

  PathTally& path(std::string_view p, const FirstMet& at) {
    auto it = paths_.find(p);
    if (it == paths_.end()) {
      it = paths_.try_emplace(std::string(p)).first;
      it->second.first = at;
    } else if (at < it->second.first) {
      it->second.first = at;
    }
    return it->second;
  }

  void add(std::string_view p, std::string_view value, std::uint64_t times, const FirstMet& at) {
    add(path(p, at), value, times, at);
  }

  void add(PathTally& path, std::string_view value, std::uint64_t times, const FirstMet& at) {
    if (path.over) return;
    auto it = path.values.find(value);
    if (it == path.values.end()) {
      it = path.values.try_emplace(std::string(value)).first;
      it->second.first = at;
    } else if (at < it->second.first) {
      it->second.first = at;
    }
    it->second.count += times;
    if (path.values.size() > limit_) {
      path.over = true;
      path.values.clear();
    }
  }

  // The counts in the order the pass meets them.
  std::vector<CountedPath> ordered() {
    std::vector<std::pair<const std::string*, PathTally*>> paths;
    for (auto& [name, tally] : paths_) paths.emplace_back(&name, &tally);
    std::sort(paths.begin(), paths.end(),
              [](const auto& a, const auto& b) { return a.second->first < b.second->first; });
    std::vector<CountedPath> out;
    out.reserve(paths.size());
    for (const auto& [name, tally] : paths) {
      CountedPath& p = out.emplace_back();
      p.path = *name;
      p.over = tally->over;
      std::vector<std::pair<const std::string*, const ValueTally*>> values;
      for (const auto& [text, v] : tally->values) values.emplace_back(&text, &v);
      std::sort(values.begin(), values.end(),
                [](const auto& a, const auto& b) { return a.second->first < b.second->first; });
      for (const auto& [text, v] : values) p.values.emplace_back(*text, v->count);
    }
    return out;
  }

 private:
  std::size_t limit_;
  std::unordered_map<std::string, PathTally, TextHash, std::equal_to<>> paths_;
};

}  // namespace

bool FieldColumns::count_fields(const EntryList& entries, const std::vector<std::size_t>* positions,
                                const std::set<std::string, std::less<>>& hidden,
                                std::string_view message_field, std::size_t budget,
                                std::vector<CountedPath>& out) {
  out.clear();
  std::unique_lock lock(impl_->mu);
  Impl& im = *impl_;
  ++im.counts_running;
  struct Running {
    Impl& im;
    ~Running() { --im.counts_running; }  // with the lock held
  } running{im};
  ++im.tick;
  im.catch_up_shapes(entries, &lock);
  im.catch_up_name_sets(entries, &lock);
  NameSets& sets = im.name_sets;

  const std::size_t n = positions ? positions->size() : entries.size();
  auto at = [&](std::size_t i) { return positions ? (*positions)[i] : i; };

  // Every entry must be one the columns read, and so must its names.
  std::vector<char> used(sets.sets.size() + kFirstValue);
  // Whether every entry with fields has them as strings of its line: each
  // field is then one value under its own name, nothing below it.
  bool only_strings = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = at(i);
    const Shape shape = im.shape(p);
    if (shape == Shape::Unknown) return false;
    if (!has_fields(shape)) continue;
    if (shape != Shape::Strings) only_strings = false;
    const Code code = sets.codes[p];
    if (code == kUnknown) return false;
    used[code] = 1;
  }
  std::vector<std::string> names;
  for (std::size_t code = kFirstValue; code < used.size(); ++code)
    if (used[code])
      for (const std::string& name : sets.sets[code - kFirstValue])
        if (!hidden.contains(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  Tally tally(value_limit(n));
  std::vector<Column*> needed;
  std::vector<std::pair<std::string, std::string>> leaves;
  std::string scratch;
  for (std::size_t rank = 0; rank < names.size(); ++rank) {
    const std::string& name = names[rank];
    if (name == message_field || name == "msg") {
      // A message field is listed from the first entry that has it, never
      // counted.
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = at(i);
        if (!has_fields(im.shape(p))) continue;
        const auto& set = sets.sets[sets.codes[p] - kFirstValue];
        if (std::find(set.begin(), set.end(), name) == set.end()) continue;
        PathTally& path = tally.path(name, {i, rank, 0});
        path.over = true;
        path.values.clear();
        break;
      }
      continue;
    }
    Column* c = im.column(name, entries, budget, needed, true, &lock);
    // The field's entries the column cannot tell (or all, without one).
    std::vector<std::size_t> direct;
    if (c) {
      std::vector<std::uint64_t> count(c->values.size() + kFirstValue);
      std::vector<std::size_t> first(count.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = at(i);
        if (!has_fields(im.shape(p))) continue;
        const Code code = c->codes[p];
        if (code == kAbsent) continue;
        if (code == kUnknown) {
          direct.push_back(i);
          continue;
        }
        if (count[code]++ == 0) first[code] = i;
      }
      for (std::size_t code = kFirstValue; code < count.size(); ++code) {
        if (count[code] == 0) continue;
        leaves.clear();
        member_leaves(name, c->values[code - kFirstValue], hidden, message_field, leaves);
        for (std::size_t j = 0; j < leaves.size(); ++j)
          tally.add(leaves[j].first, leaves[j].second, count[code], {first[code], rank, j});
      }
    } else {
      for (std::size_t i = 0; i < n; ++i)
        if (has_fields(im.shape(at(i)))) direct.push_back(i);
    }

    // Read per entry; a scalar field with too many values is passed over.
    const Layout* layout = nullptr;
    std::optional<std::size_t> index;
    for (std::size_t i : direct) {
      const FirstMet met{i, rank, 0};
      const Packed p(entries.at(at(i)).text.packed());
      if (p.form() == Form::Strings) {
        if (&p.layout() != layout) {
          layout = &p.layout();
          auto it = std::lower_bound(layout->names.begin(), layout->names.end(), name);
          index.reset();
          if (it != layout->names.end() && *it == name)
            index = static_cast<std::size_t>(it - layout->names.begin());
        }
        if (!index) continue;
        PathTally& path = tally.path(name, met);
        tally.add(path, p.field(*index), 1, met);
        // Past its limit a path counts no more values, and the entries
        // after this one cannot meet it sooner.
        if (path.over && only_strings) break;
        continue;
      }
      bool unsure = false;
      const auto member = query::detail::text_member(p.json_text(scratch), name, unsure);
      if (unsure) return false;
      if (!member) continue;
      if (member->empty()) return false;
      if (member->front() != '{' && member->front() != '[' && tally.path(name, met).over) continue;
      const Json value = query::detail::text_value(*member, unsure);
      if (unsure) return false;
      leaves.clear();
      member_leaves(name, value, hidden, message_field, leaves);
      for (std::size_t j = 0; j < leaves.size(); ++j)
        tally.add(leaves[j].first, leaves[j].second, 1, {i, rank, j});
    }
  }
  out = tally.ordered();
  ++im.aggregations;
  return true;
}

}  // namespace brindlex::log_store::detail
