#include "log_store/log_store.h"

#include <malloc.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "log_store/aggregate.h"
#include "log_store/columns.h"
#include "log_store/entry_arena.h"
#include "log_store/entry_form.h"
#include "log_store/seq_runs.h"
#include "log_store/slices.h"
#include "records/uuid.h"
#include "runtime/named_logger.h"
#include "text/unicode.h"

namespace brindlex::log_store {

using lines::JsonEntry;
using lines::LogEntry;
using lines::PlainEntry;
using lines::StructuredEntry;

namespace {

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> l = runtime::named_logger("brindlex_lib::log_store");
  return *l;
}

std::int64_t system_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The counter every store's ids take their numbers from, unless a store
// was given one of its own.
const LogStore::IdCounter& program_id_counter() {
  static const LogStore::IdCounter counter = LogStore::own_id_counter();
  return counter;
}

}  // namespace

// The block of one stored entry: its record (StoredLog) and right after it
// the entry's packed parts (which keep the id, see entry_form.h), or a text
// record (the id's place and size) and the entry's text (and, when the text
// holds it escaped, its id). So an entry costs one block of its exact size:
// no string headers, no capacity slack, no second block for the id or the
// count of holders. The blocks come from the entries' own chunks
// (entry_arena.h), not from the general heap.
struct EntryBlocks {
  // What precedes a text: its id's place from the text's start and its
  // size, and in the size's top bit whether the data was wrapped.
  struct TextRecord {
    std::uint32_t id_at = 0;
    std::uint32_t id_size = 0;
  };
  static constexpr std::uint32_t kWrappedBit = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kSizeMask = kWrappedBit - 1;

  // A new entry with `extra` bytes after its record (and its text record
  // for a text), held once.
  static std::pair<StoredPtr, StoredLog*> make(std::size_t extra, bool packed) {
    const std::size_t size = sizeof(StoredLog) + (packed ? 0 : sizeof(TextRecord)) + extra;
    void* block = detail::allocate_entry_block(size, alignof(StoredLog));
    auto* e = new (block) StoredLog();
    e->holders.store(1, std::memory_order_relaxed);
    e->text.bits_ = packed ? EntryText::kPackedBit : 0;
    if (!packed) new (record_at(*e)) TextRecord();
    return {StoredPtr(e), e};
  }
  static char* record_at(StoredLog& e) { return reinterpret_cast<char*>(&e) + sizeof(StoredLog); }
  static TextRecord record(const StoredLog& e) {
    TextRecord r;
    std::memcpy(&r, reinterpret_cast<const char*>(&e) + sizeof(StoredLog), sizeof r);
    return r;
  }
  static void set_record(StoredLog& e, const TextRecord& r) {
    std::memcpy(record_at(e), &r, sizeof r);
  }
  // Where the text or the packed parts start.
  static char* bytes(StoredLog& e) { return const_cast<char*>(e.text.data()); }
  static void set_wrapped(StoredLog& e, bool wrapped) {
    if (e.text.is_packed()) {
      if (wrapped) std::abort();  // packed data is always an object
      return;
    }
    TextRecord r = record(e);
    r.id_size = (r.id_size & kSizeMask) | (wrapped ? kWrappedBit : 0);
    set_record(e, r);
  }
  static void set_text(StoredLog& e, const char* data, std::size_t size, bool packed) {
    if (data != e.text.data() || packed != e.text.is_packed()) std::abort();  // the text always follows its entry
    if (size >= EntryText::kPackedBit) std::abort();
    e.text.bits_ = static_cast<std::uint32_t>(size) | (packed ? EntryText::kPackedBit : 0);
  }
  // The id is `size` bytes at `data`, in a text entry's block after the
  // text's start.
  static void set_id(StoredLog& e, const char* data, std::size_t size) {
    const char* const start = e.text.data();
    if (e.text.is_packed() || data < start ||
        static_cast<std::size_t>(data - start) > std::numeric_limits<std::uint32_t>::max() ||
        size > kSizeMask)
      std::abort();
    TextRecord r = record(e);
    r.id_at = static_cast<std::uint32_t>(data - start);
    r.id_size = static_cast<std::uint32_t>(size) | (r.id_size & kWrappedBit);
    set_record(e, r);
  }
  // Where the id's text is kept in the block, or null for a computed id.
  static const char* kept_id(const StoredLog& e) {
    if (const char* packed = e.text.packed()) {
      const detail::Packed p(packed);
      return p.computed_id() ? nullptr : p.kept_id().data();
    }
    return e.text.data() + record(e).id_at;
  }
  static std::size_t id_size(const StoredLog& e) {
    if (const char* packed = e.text.packed()) return detail::Packed(packed).id_size();
    return record(e).id_size & kSizeMask;
  }
  static bool wrapped(const StoredLog& e) {
    return !e.text.is_packed() && (record(e).id_size & kWrappedBit) != 0;
  }
};

bool StoredLog::wrapped() const { return EntryBlocks::wrapped(*this); }

namespace {

// The most bytes one entry's text (with its id) may take. Its size is kept
// in 31 bits, and an entry this large is past every store's own byte bound
// anyway: a larger one is not built, a short entry that says so stands in
// for it (entries are cut long before this on every road a line takes).
constexpr std::size_t kMaxEntryBytes = LogStore::kMaxStoredBytes;

StoredPtr make_entry(std::string_view head, std::string_view id, std::string_view tail,
                     bool wrapped, bool* left_out = nullptr);

// The entry with `id` that stands in for one whose text would take `size`
// bytes; `left_out` (when given) is set.
StoredPtr make_left_out(std::string_view id, std::size_t size, bool* left_out) {
  if (left_out) *left_out = true;
  const LogStore::Prepared note =
      LogStore::prepare(Json{{"Plain", "An entry of " + std::to_string(size) +
                                           " bytes was left out: one entry holds at most " +
                                           std::to_string(kMaxEntryBytes) + " bytes"}});
  return make_entry(note.head, id, note.tail, note.wrapped);
}

// Builds the entry whose text is head + "\"id\":" + the quoted id + tail.
StoredPtr make_entry(std::string_view head, std::string_view id, std::string_view tail,
                     bool wrapped, bool* left_out) {
  thread_local std::string quoted;
  quoted.clear();
  records::append_json_string(quoted, id);
  // The id is read from the text when the text holds it as it is (always for
  // the store's own ids); otherwise it is kept after the text.
  const bool id_in_text = quoted.size() == id.size() + 2 &&
                          std::string_view(quoted).substr(1, id.size()) == id;
  const std::size_t text_size = head.size() + 5 + quoted.size() + tail.size();
  const std::size_t extra = text_size + (id_in_text ? 0 : id.size());
  if (extra > kMaxEntryBytes) return make_left_out(id, extra, left_out);
  auto [shared, entry] = EntryBlocks::make(extra, false);
  char* const out = EntryBlocks::bytes(*entry);
  char* p = out;
  auto put = [&p](std::string_view part) {
    if (!part.empty()) std::memcpy(p, part.data(), part.size());
    p += part.size();
  };
  put(head);
  put("\"id\":");
  put(quoted);
  put(tail);
  EntryBlocks::set_text(*entry, out, text_size, false);
  if (id_in_text) {
    EntryBlocks::set_id(*entry, out + head.size() + 6, id.size());
  } else {
    put(id);
    EntryBlocks::set_id(*entry, out + text_size, id.size());
  }
  EntryBlocks::set_wrapped(*entry, wrapped);
  return std::move(shared);
}

// Builds the packed entry with these parts (entry_form.h) and `id`, which
// needs no escaping; `text_size` is its text's size without the id. A store
// id is kept as its numbers where they fit.
// `numbers`, when given, are those of `id` (saves reading them back).
StoredPtr make_packed_entry(std::string_view packed, std::string_view id, std::size_t text_size,
                            const detail::StoreId* numbers = nullptr, bool* left_out = nullptr) {
  if (id.size() > 0xFF) std::abort();  // the callers keep longer ids in a text
  if (text_size + id.size() > kMaxEntryBytes)
    return make_left_out(id, text_size + id.size(), left_out);
  const auto bits = numbers ? detail::computed_id_of(packed.data(), *numbers)
                            : detail::computed_id_of(packed.data(), id);
  const std::size_t extra = packed.size() + (bits ? bits->bytes() : id.size());
  auto [shared, entry] = EntryBlocks::make(extra, true);
  char* const out = EntryBlocks::bytes(*entry);
  std::memcpy(out, packed.data(), packed.size());
  detail::set_packed_id(out, out + packed.size(), id, bits);
  EntryBlocks::set_text(*entry, out, text_size + id.size(), true);
  return std::move(shared);
}

// The bytes of an entry's block after its record: its packed parts (with
// the id), or its text record, text and id (inside the text or after it).
std::size_t trailing_bytes(const StoredLog& e) {
  if (const char* packed = e.text.packed()) return detail::Packed(packed).size();
  const char* const begin = reinterpret_cast<const char*>(&e) + sizeof(StoredLog);
  const auto kept = e.text.kept();
  const char* const id = EntryBlocks::kept_id(e);
  const char* const end = std::max(id + e.id.size(), kept->data() + kept->size());
  return static_cast<std::size_t>(end - begin);
}

// A copy of an entry in a block of its own: the same id, text and parts
// (the places in the block are relative to its text, so they hold).
StoredPtr copy_entry(const StoredLog& e) {
  const char* const begin = reinterpret_cast<const char*>(&e) + sizeof(StoredLog);
  const bool packed = e.text.packed() != nullptr;
  const std::size_t trailing = trailing_bytes(e);
  auto [shared, entry] =
      EntryBlocks::make(trailing - (packed ? 0 : sizeof(EntryBlocks::TextRecord)), packed);
  std::memcpy(EntryBlocks::record_at(*entry), begin, trailing);
  EntryBlocks::set_text(*entry, EntryBlocks::bytes(*entry), e.text.size(), packed);
  return std::move(shared);
}

// The entry with a prepared text (or packed parts) and `id`; an id that
// would need escaping is only ever written into a text.
StoredPtr make_prepared(LogStore::Prepared prepared, std::string_view id) {
  if (!prepared.packed.empty()) {
    bool plain = id.size() <= 0xFF;
    for (char c : id)
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) plain = false;
    if (plain) return make_packed_entry(prepared.packed, id, prepared.packed_text_size);
    std::string text;
    detail::append_packed_text(text, detail::Packed(prepared.packed.data()));
    // The text ends in the id's place: "id":"" then the keys after it.
    const std::size_t at = text.rfind(",\"id\":\"\"");
    prepared.head = text.substr(0, at + 1);
    prepared.tail = text.substr(at + 8);
    prepared.wrapped = false;
  }
  return make_entry(prepared.head, id, prepared.tail, prepared.wrapped);
}

// The entry from its prepared text (or packed parts) with the store's id
// "log-{ms}-{n}".
// An entry too large to keep is stood in for (see kMaxEntryBytes) and
// counted in `left_out`.
StoredPtr make_store_entry(const LogStore::Prepared& prepared, std::int64_t ms, std::uint64_t n,
                           std::atomic<std::uint64_t>* left_out = nullptr) {
  const detail::StoreId numbers{ms, n};
  char id[detail::kMaxIdText];
  const std::string_view id_text(id, detail::write_store_id(id, numbers));
  bool cut = false;
  StoredPtr entry =
      prepared.packed.empty()
          ? make_entry(prepared.head, id_text, prepared.tail, prepared.wrapped, &cut)
          : make_packed_entry(prepared.packed, id_text, prepared.packed_text_size, &numbers, &cut);
  if (cut && left_out) left_out->fetch_add(1, std::memory_order_relaxed);
  return entry;
}

// Entries stored by every store, for release_memory_after_burst.
std::atomic<std::uint64_t> g_entries_stored{0};

}  // namespace

std::optional<std::uint64_t> id_sequence(std::string_view id) {
  const std::size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || !id.starts_with("log-")) return std::nullopt;
  std::uint64_t n = 0;
  const char* first = id.data() + dash + 1;
  const char* last = id.data() + id.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return n;
}

namespace {

// A store that frees at least this much entry text at once (closed, cleared)
// gives the freed memory back to the system; the allocator keeps it for reuse
// otherwise, and a closed tab's memory would stay with the process.
constexpr std::size_t kReleaseAfterFreedBytes = std::size_t{32} << 20;

void release_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  detail::release_spare_chunks();
}

// Entry text the bound of all stores took since memory was last given back
// after it: once it passes kReleaseAfterFreedBytes, one caller gives back
// what the allocator keeps (entries leave one by one, and a flood's lines
// on their way in leave freed memory behind in every thread's heap).
std::atomic<std::size_t> g_budget_freed{0};

void release_after_budget_eviction(std::size_t freed) {
  const std::size_t total = g_budget_freed.fetch_add(freed, std::memory_order_relaxed) + freed;
  if (total < kReleaseAfterFreedBytes) return;
  std::size_t seen = total;
  if (!g_budget_freed.compare_exchange_strong(seen, 0)) return;  // another caller does it
  release_freed_memory();
}

}  // namespace

void release_memory_after_burst() {
  static std::atomic<std::uint64_t> released_at{0};
  const std::uint64_t count = g_entries_stored.load(std::memory_order_relaxed);
  std::uint64_t last = released_at.load(std::memory_order_relaxed);
  if (count - last < kReleaseAfterEntries) return;
  // One caller does it.
  if (!released_at.compare_exchange_strong(last, count)) return;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  detail::release_spare_chunks();
}

// ---------------------------------------------------------------------------
// Entry texts

static_assert(std::is_standard_layout_v<StoredLog>);
// An entry's own record is its count of holders and its text's size (the id
// takes no room of its own).
static_assert(sizeof(StoredLog) == 8);
static_assert(IdText::kRoom >= detail::kMaxIdText);

const char* EntryText::data() const {
  return reinterpret_cast<const char*>(this) - offsetof(StoredLog, text) + sizeof(StoredLog) +
         (is_packed() ? 0 : sizeof(EntryBlocks::TextRecord));
}

namespace {
const StoredLog& entry_of(const EntryId& id) {
  return *reinterpret_cast<const StoredLog*>(reinterpret_cast<const char*>(&id) -
                                             offsetof(StoredLog, id));
}
}  // namespace

IdText EntryId::text() const {
  IdText out;
  const StoredLog& e = entry_of(*this);
  if (const char* kept = EntryBlocks::kept_id(e)) {
    out.kept_ = kept;
    out.size_ = static_cast<std::uint32_t>(EntryBlocks::id_size(e));
  } else {
    out.size_ = static_cast<std::uint32_t>(detail::Packed(e.text.packed()).write_id(out.buf_));
  }
  return out;
}

std::size_t EntryId::size() const { return EntryBlocks::id_size(entry_of(*this)); }

void EntryId::append_to(std::string& out) const {
  const IdText t = text();
  out += t.view();
}

std::optional<std::uint64_t> EntryId::sequence() const {
  const StoredLog& e = entry_of(*this);
  if (EntryBlocks::kept_id(e)) {
    const IdText t = text();
    return id_sequence(t);
  }
  return detail::Packed(e.text.packed()).store_id().n;
}

std::ostream& operator<<(std::ostream& os, const EntryId& id) {
  const IdText t = id.text();
  return os << t.view();
}

void EntryText::append_to(std::string& out) const {
  if (!is_packed()) {
    out.append(data(), size());
    return;
  }
  out.reserve(out.size() + size());
  detail::append_packed_text(out, detail::Packed(data()));
}

std::string EntryText::str() const {
  std::string out;
  append_to(out);
  return out;
}

EntryText::operator std::string_view() const {
  if (!is_packed()) return {data(), size()};
  thread_local std::string ring[8];
  thread_local std::size_t next = 0;
  std::string& out = ring[next++ % std::size(ring)];
  out.clear();
  append_to(out);
  return out;
}

bool operator==(const EntryText& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (!a.is_packed()) return std::string_view(a.data(), a.size()) == b;
  return a.str() == b;
}

std::ostream& operator<<(std::ostream& os, const EntryText& t) {
  return os << t.str();
}

// ---------------------------------------------------------------------------
// StoredLog and window items

Json StoredLog::with_id() const {
  // The text is this program's own compact output, so it always reads back.
  thread_local std::string written;
  std::string_view t;
  if (auto kept = text.kept()) {
    t = *kept;
  } else {
    written.clear();
    text.append_to(written);
    t = written;
  }
  auto parsed = records::parse_json(t);
  if (written.capacity() > (std::size_t{1} << 20)) std::string().swap(written);
  return parsed.ok() ? std::move(*parsed) : Json();
}

Json StoredLog::data() const {
  Json value = with_id();
  if (!value.is_object()) return value;
  if (wrapped()) {
    auto it = value.find("value");
    return it != value.end() ? std::move(*it) : Json();
  }
  value.erase("id");
  return value;
}

void StoredPtr::free(const StoredLog* e) noexcept {
  e->~StoredLog();
  detail::free_entry_block(const_cast<StoredLog*>(e));
}

StoredPtr StoredLog::make(std::string_view id, const Json& data) {
  const LogStore::Prepared prepared = LogStore::prepare(data);
  return make_entry(prepared.head, id, prepared.tail, prepared.wrapped);
}

std::optional<IdText> WindowItem::id() const {
  if (stored_) return stored_->id.text();
  if (value_ && value_->is_object()) {
    auto it = value_->find("id");
    if (it != value_->end() && it->is_string()) return IdText(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

Json WindowItem::to_value() const {
  if (stored_) return stored_->with_id();
  return value_ ? *value_ : Json();
}

void WindowItem::append_text(std::string& out) const {
  if (stored_)
    stored_->text.append_to(out);
  else if (value_)
    records::append_json(out, *value_);
  else
    out += "null";
}

WindowDirection parse_direction(std::string_view word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "before" || lower == "older") return WindowDirection::Before;
  if (lower == "after" || lower == "newer") return WindowDirection::After;
  return WindowDirection::Latest;
}

// ---------------------------------------------------------------------------
// The window rule

namespace {

struct Cut {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool before = false;
  bool after = false;
};

// `find` returns the anchor's position or npos.
template <class Find>
Cut cut_window(std::size_t n, bool has_anchor, WindowDirection direction, std::size_t limit,
               Find&& find) {
  Cut c;
  if (n == 0) return c;
  const std::size_t l = limit == 0 ? 1 : limit;
  std::size_t i = std::string::npos;
  if (direction != WindowDirection::Latest && has_anchor) i = find();
  if (i == std::string::npos) {
    c.begin = n > l ? n - l : 0;
    c.end = n;
    c.before = n > l;
    return c;
  }
  if (direction == WindowDirection::Before) {
    c.begin = i > l ? i - l : 0;
    c.end = i;
    c.before = i > l;
    c.after = i < n - 1;
  } else {
    c.begin = i + 1;
    c.end = (n - c.begin > l) ? c.begin + l : n;  // saturating i + 1 + l
    c.before = i > 0;
    c.after = c.end < n;
  }
  return c;
}

void set_ids(LogWindow& w) {
  w.first_id.reset();
  w.last_id.reset();
  if (w.logs.empty()) return;
  if (auto id = w.logs.front().id()) w.first_id = id->str();
  if (auto id = w.logs.back().id()) w.last_id = id->str();
}

template <class Seq>
LogWindow stored_window(const Seq& entries, const std::optional<std::string>& anchor,
                        WindowDirection direction, std::size_t limit) {
  const Cut c = cut_window(entries.size(), anchor.has_value(), direction, limit, [&] {
    // A store id is first looked for by its number, which a packed entry
    // reads without writing its id.
    const auto seq = id_sequence(*anchor);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const EntryId& id = entries[k]->id;
      if (seq && id.sequence() != seq) continue;
      if (id == *anchor) return k;
    }
    return std::string::npos;
  });
  LogWindow w;
  w.logs.reserve(c.end - c.begin);
  for (std::size_t k = c.begin; k < c.end; ++k) w.logs.emplace_back(entries[k]);
  w.has_more_before = c.before;
  w.has_more_after = c.after;
  w.total = entries.size();
  set_ids(w);
  return w;
}

}  // namespace

LogWindow window_over_items(std::vector<WindowItem> items, const std::optional<std::string>& anchor,
                            WindowDirection direction, std::size_t limit) {
  const Cut c = cut_window(items.size(), anchor.has_value(), direction, limit, [&] {
    for (std::size_t k = 0; k < items.size(); ++k)
      if (auto id = items[k].id(); id && id->view() == *anchor) return k;
    return std::string::npos;
  });
  LogWindow w;
  w.total = items.size();
  w.logs.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(c.begin)),
                std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(c.end)));
  w.has_more_before = c.before;
  w.has_more_after = c.after;
  set_ids(w);
  return w;
}

LogWindow window_over_stored(const std::vector<StoredPtr>& entries,
                             const std::optional<std::string>& anchor, WindowDirection direction,
                             std::size_t limit) {
  return stored_window(entries, anchor, direction, limit);
}

LogWindow window_over_values(std::vector<Json> values, const std::optional<std::string>& anchor,
                             WindowDirection direction, std::size_t limit) {
  // Only the page is turned into items.
  const Cut c = cut_window(values.size(), anchor.has_value(), direction, limit, [&] {
    for (std::size_t k = 0; k < values.size(); ++k) {
      const Json& v = values[k];
      if (!v.is_object()) continue;
      auto it = v.find("id");
      if (it != v.end() && it->is_string() && it->get_ref<const std::string&>() == *anchor)
        return k;
    }
    return std::string::npos;
  });
  LogWindow w;
  w.total = values.size();
  w.logs.reserve(c.end - c.begin);
  for (std::size_t k = c.begin; k < c.end; ++k) w.logs.emplace_back(std::move(values[k]));
  w.has_more_before = c.before;
  w.has_more_after = c.after;
  set_ids(w);
  return w;
}

// ---------------------------------------------------------------------------
// Filtering shared entries

namespace {

// The fields of a packed grok match, for the query engine.
class PackedFields final : public query::StringMembers {
 public:
  explicit PackedFields(const detail::Packed& p) : p_(p) {}
  std::size_t size() const override { return p_.field_count(); }
  std::string_view name(std::size_t k) const override { return p_.layout().names[k]; }
  std::string_view value(std::size_t k) const override { return p_.field(k); }
  // Every field but the one the entry keeps itself is a slice of the line.
  bool in_line(std::size_t k) const override {
    return static_cast<int>(k) != p_.layout().own;
  }

 private:
  const detail::Packed& p_;
};

}  // namespace

StoredFilter::StoredFilter(std::string_view query, std::string_view message_field,
                           const query::FieldFilterMap* filters)
    : message_field_(message_field), filters_(filters && !filters->empty() ? filters : nullptr) {
  if (text::trim(query).empty()) return;
  Result<query::QueryNode> parsed = query::parse_query(query);
  if (parsed.ok())
    tree_.emplace(std::move(parsed).value());
  else
    search_.emplace(query::SearchQuery::parse(query));
}

// Decides from the entry's stored text or its packed parts where that can
// tell, else from the parsed entry; all give the same answer.
bool StoredFilter::keep(const StoredLog& entry) const {
  std::optional<bool> ok;
  if (auto text = entry.text.kept())
    ok = keep_text(*text);
  else
    ok = keep_packed(detail::Packed(entry.text.packed()));
  if (ok) return *ok;
  return keep(entry.with_id());
}

std::optional<bool> StoredFilter::keep_text(std::string_view text) const {
  std::optional<bool> ok = true;
  if (tree_)
    ok = query::entry_text_matches_query(text, message_field_, *tree_);
  else if (search_)
    ok = query::entry_text_matches_query(text, message_field_, *search_);
  if (ok && *ok && filters_) ok = query::entry_text_matches_field_filters(text, *filters_);
  return ok;
}

// The same answers from a packed entry's parts: a plain line and the fields
// of a grok match are read as they are, a JSON value from its text, and
// free-text terms search the line too.
std::optional<bool> StoredFilter::keep_packed(const detail::Packed& p) const {
  using detail::Form;
  switch (p.form()) {
    case Form::Plain:
      // A plain line has no fields: the field filters keep it.
      if (tree_) return tree_->matches_text(p.raw());
      if (search_) return search_->matches(p.raw());
      return true;
    case Form::Strings: {
      const PackedFields fields(p);
      std::optional<bool> ok = true;
      if (tree_)
        ok = tree_->matches_strings(fields, p.raw());
      else if (search_)
        ok = search_->matches(p.raw());
      if (ok && *ok && filters_) ok = query::strings_match_filters(fields, *filters_);
      return ok;
    }
    case Form::JsonValue:
    case Form::JsonFields:
    case Form::JsonMembers:
      if (tree_ && !filters_) {
        thread_local std::string scratch;
        return tree_->matches_json_text(p.json_text(scratch), nullptr, p.raw());
      }
      break;
  }
  thread_local std::string written;
  written.clear();
  detail::append_packed_text(written, p);
  const std::optional<bool> ok = keep_text(written);
  if (written.capacity() > (std::size_t{1} << 20)) std::string().swap(written);
  return ok;
}

bool StoredFilter::keep(const Json& data) const {
  bool ok = true;
  if (tree_)
    ok = query::entry_matches_query(data, message_field_, *tree_);
  else if (search_)
    ok = query::entry_matches_query(data, message_field_, *search_);
  if (ok && filters_) ok = query::entry_matches_field_filters(data, *filters_);
  return ok;
}

namespace {

// keep[k] = filter.keep(*at(k)) for k in [0, n), decided in slices at once.
// The decisions do not depend on each other, so the flags are exactly those
// of one pass in order.
template <class At>
std::vector<char> keep_flags(const StoredFilter& filter, std::size_t n, At&& at) {
  std::vector<char> keep(n);
  run_slices(n, slice_count(n), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) keep[k] = filter.keep(*at(k)) ? 1 : 0;
  });
  return keep;
}

}  // namespace

void filter_stored(std::vector<StoredPtr>& entries, std::string_view query,
                   std::string_view message_field, const query::FieldFilterMap* filters) {
  const StoredFilter filter(query, message_field, filters);
  if (!filter.active()) return;
  const std::vector<char> keep =
      keep_flags(filter, entries.size(), [&](std::size_t k) { return entries[k].get(); });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (!keep[k]) continue;
    if (kept != k) entries[kept] = std::move(entries[k]);
    ++kept;
  }
  entries.resize(kept);
}

// ---------------------------------------------------------------------------
// Re-parsing one entry

namespace {

// What a re-parse parses with, kept by the store for entries parsed before
// it began and stored after. Made once and never moved: `direct` points
// into it.
struct ReparseRules {
  ReparseRules(const records::LogPipeline* p, const pipeline::ProcessorMap* m) : parsing(p && m) {
    if (!parsing) return;
    pipeline = *p;
    processors = *m;
    // A pipeline of one grok step is written from its match, as the tab's
    // listener writes it, so the entries are packed again.
    direct = pipeline::direct_grok(*pipeline, processors);
    if (direct) direct_id = direct->processor->id.to_string();
  }
  ReparseRules(const ReparseRules&) = delete;
  ReparseRules& operator=(const ReparseRules&) = delete;

  bool parsing = false;  // a pipeline and processors were given
  std::optional<records::LogPipeline> pipeline;
  pipeline::ProcessorMap processors;
  std::optional<pipeline::DirectGrok> direct;
  std::string direct_id;  // the direct step's processor id, written once
};

// Room one thread reuses from entry to entry.
struct ReparseScratch {
  pipeline::DirectGrokFields grok_fields;
  std::vector<LogStore::StringField> strings;
  LogStore::Arrival arrival;
  // The "_source" of the packed layouts met so far (layouts are few and
  // never freed), read once from the layout's written text.
  std::vector<std::pair<const detail::Layout*, std::optional<std::string>>> sources;
  // The last processor id written, and its text.
  records::Uuid last_parsed_by;
  std::string last_parsed_by_text;

  const std::optional<std::string>& source_of(const detail::Layout& layout) {
    for (const auto& [l, source] : sources)
      if (l == &layout) return source;
    std::optional<std::string> source;
    constexpr std::string_view kKey = ",\"_source\":";
    if (layout.source.starts_with(kKey)) {
      auto value = records::parse_json(std::string_view(layout.source).substr(kKey.size()));
      if (value.ok() && value->is_string()) source = value->get<std::string>();
    }
    return sources.emplace_back(&layout, std::move(source)).second;
  }
  const std::string& parsed_by_text(const records::Uuid& id) {
    if (last_parsed_by_text.empty() || !(id == last_parsed_by)) {
      last_parsed_by = id;
      last_parsed_by_text = id.to_string();
    }
    return last_parsed_by_text;
  }
};

// The received line `raw` parsed by `rules` into the stored form of a
// received entry with `arrival` (its parsed keys are set here) and `id` (a
// store id given as its numbers where it has them). A line read as a JSON
// object without a time takes the time it was received (`received`, when
// known), as it did when it was stored.
StoredPtr reparse_received(std::string_view raw, LogStore::Arrival& arrival,
                           const std::optional<records::Timestamp>& received,
                           const ReparseRules& rules, ReparseScratch& scratch, std::string_view id,
                           const detail::StoreId* numbers = nullptr) {
  arrival.parsed_by.reset();
  arrival.parsed_by_name.reset();
  std::optional<LogStore::Prepared> prepared;
  if (rules.direct) {
    if (pipeline::match_direct_grok(raw, *rules.direct, scratch.grok_fields)) {
      arrival.parsed_by = rules.direct_id;
      arrival.parsed_by_name = rules.direct->processor->name;
      scratch.strings.clear();
      for (const auto& [name, value] : scratch.grok_fields.fields)
        scratch.strings.push_back({name, value});
      prepared = LogStore::prepare_received_strings(raw, scratch.strings,
                                                    scratch.grok_fields.format, arrival);
    }
  } else if (rules.parsing) {
    pipeline::PipelineOutcome outcome =
        pipeline::parse_with_pipeline(raw, *rules.pipeline, rules.processors);
    if (!outcome.no_match && (outcome.parsed_by || outcome.fields)) {
      if (outcome.parsed_by) arrival.parsed_by = scratch.parsed_by_text(*outcome.parsed_by);
      arrival.parsed_by_name = std::move(outcome.parsed_by_name);
      prepared = LogStore::prepare_received(
          LogEntry::structured(std::string(raw), outcome.format.value_or("unknown"),
                               outcome.fields.value_or(Json::object())),
          arrival);
    }
  }
  if (!prepared)
    prepared = LogStore::prepare_received(LogEntry::from_line(raw, received), arrival);
  if (numbers) return make_store_entry(*prepared, numbers->ms, numbers->n);
  return make_prepared(std::move(*prepared), id);
}

// `old` parsed again by `rules`, with its id and arrival keys; null when it
// holds no received line.
StoredPtr reparse_entry(const StoredLog& old, const ReparseRules& rules, ReparseScratch& scratch,
                        const std::string* raw_text = nullptr) {
  // A packed entry is a received one: its line, arrival keys and id are
  // read from its parts, with no text written and parsed back.
  if (const char* packed = old.text.packed()) {
    const detail::Packed p(packed);
    LogStore::Arrival& arrival = scratch.arrival;
    const std::int64_t nanos = p.received();
    arrival.received_at.clear();
    detail::append_received_time(arrival.received_at, nanos);
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    if (rest < 0) {
      --seconds;
      rest += 1'000'000'000;
    }
    const records::Timestamp received{seconds, static_cast<std::uint32_t>(rest)};
    arrival.received_time = received;
    arrival.source = scratch.source_of(p.layout());
    const std::string_view raw = raw_text ? std::string_view(*raw_text) : p.raw();
    if (p.computed_id()) {
      const detail::StoreId numbers = p.store_id();
      return reparse_received(raw, arrival, received, rules, scratch, {}, &numbers);
    }
    return reparse_received(raw, arrival, received, rules, scratch, p.kept_id());
  }

  const IdText old_id = old.id.text();
  const Json old_data = old.data();
  std::optional<std::string> raw = raw_text ? std::optional(*raw_text) : LogStore::raw_text(old_data);
  if (!raw) return nullptr;
  std::optional<Json> received_at;
  std::optional<Json> source;
  if (auto it = old_data.find("_received_at"); it != old_data.end()) received_at = *it;
  if (auto it = old_data.find("_source"); it != old_data.end()) source = *it;
  const records::LogPipeline* pipeline = rules.parsing ? &*rules.pipeline : nullptr;

  // Arrival keys of the form a tab writes: the entry is prepared as a
  // received one (packed where it can be).
  if (received_at && received_at->is_string() && (!source || source->is_string())) {
    LogStore::Arrival& arrival = scratch.arrival;
    arrival.received_at = received_at->get<std::string>();
    arrival.received_time.reset();
    arrival.source.reset();
    if (source) arrival.source = source->get<std::string>();
    std::optional<records::Timestamp> received;
    if (auto t = records::Timestamp::parse_rfc3339(arrival.received_at); t.ok()) received = *t;
    return reparse_received(*raw, arrival, received, rules, scratch, old_id);
  }

  Json value;
  bool matched = false;
  if (pipeline) {
    pipeline::PipelineOutcome outcome =
        pipeline::parse_with_pipeline(*raw, *pipeline, rules.processors);
    if (!outcome.no_match && (outcome.parsed_by || outcome.fields)) {
      matched = true;
      value = Json::object();
      value["Structured"] = Json{{"raw", *raw},
                                 {"format", outcome.format.value_or("unknown")},
                                 {"fields", outcome.fields.value_or(Json::object())}};
      if (outcome.parsed_by) value["parsed_by"] = outcome.parsed_by->to_string();
      if (outcome.parsed_by_name) value["parsed_by_name"] = *outcome.parsed_by_name;
    }
  }
  if (!matched) value = LogEntry::from_line(*raw).to_value();
  if (value.is_object()) {
    if (received_at) value["_received_at"] = std::move(*received_at);
    if (source) value["_source"] = std::move(*source);
  }
  return StoredLog::make(old_id, std::move(value));
}

// `entries` parsed again by `rules` (an entry without a received line as
// it is).
std::vector<StoredPtr> reparse_all(std::span<const StoredPtr> entries, const ReparseRules& rules) {
  ReparseScratch scratch;
  std::vector<StoredPtr> out;
  out.reserve(entries.size());
  for (const StoredPtr& e : entries) {
    StoredPtr again = reparse_entry(*e, rules, scratch);
    out.push_back(again ? std::move(again) : e);
  }
  return out;
}

// The received line of a stored entry and the source it came from, for
// grouping: a view into a packed entry's text, else the text read from its
// data (kept in `owned`). None for an entry without a received line.
struct EntryLine {
  std::string owned;
  std::string_view raw;
  std::optional<std::string> source;
};

std::optional<EntryLine> entry_line(const StoredLog& e, ReparseScratch& scratch) {
  EntryLine out;
  if (const char* packed = e.text.packed()) {
    const detail::Packed p(packed);
    out.raw = p.raw();
    out.source = scratch.source_of(p.layout());
    return out;
  }
  const Json data = e.data();
  auto raw = LogStore::raw_text(data);
  if (!raw) return std::nullopt;
  out.owned = std::move(*raw);
  out.raw = out.owned;
  if (auto it = data.find("_source"); it != data.end() && it->is_string())
    out.source = it->get<std::string>();
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The store

// How often the budget tries a busy store's lock, 0.1 ms apart.
constexpr int kBudgetLockTries = 20;

struct LogStore::State {
  State(std::size_t limit, Clock c, std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : max_logs(limit), id_counter(std::move(counter)), clock(c ? c : &system_millis) {}
  ~State() {
    const bool large = bytes >= kReleaseAfterFreedBytes;
    entries.clear();
    columns.reset();
    if (large) release_freed_memory();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Guards entries, pinned and guards. Ids are assigned under it, so the
  // entries are in the order of their counters.
  mutable std::shared_mutex mu;
  struct Slot {
    StoredPtr entry;
  };
  using Slots = std::deque<Slot, detail::ArenaAllocator<Slot>>;
  Slots entries;
  // An entry's insertion number is the counter of its id (ids are only
  // assigned by the store, and a re-parse keeps them), kept by position
  // beside the entries so that searches and runs never read the entries
  // themselves.
  SeqRuns seqs;
  // The memory an entry takes in the store: its block (record with its count
  // of holders, text or packed parts, id) and its slot.
  static std::size_t entry_bytes(const StoredLog& e) {
    return sizeof(StoredLog) + trailing_bytes(e) + sizeof(Slot);
  }
  // The field columns of the entries (columns.h): changed with the entries
  // under the write lock, read (and brought up to date) under the read lock.
  mutable detail::FieldColumns columns;
  std::uint64_t generation = 0;  // see Sequenced
  // entry_bytes of `entries`: changed under the write lock, read without it
  // by the budget.
  std::atomic<std::size_t> bytes{0};
  // `bytes` when eviction was last paused: the byte bound of a paused store
  // counts what arrived since (a store whose limit already holds more text
  // than the bound must still be able to pause).
  std::size_t paused_from_bytes = 0;
  std::unordered_set<std::string> pinned;
  std::unordered_set<std::string> guards;

  std::atomic<std::size_t> max_logs;
  std::shared_ptr<std::atomic<std::uint64_t>> id_counter;
  std::atomic<std::uint64_t> eviction_count{0};
  std::atomic<bool> paused{false};
  std::atomic<std::uint64_t> pause_overflows{0};
  // Entries a byte bound took that the entry limit would have kept.
  std::atomic<std::uint64_t> memory_dropped{0};
  std::atomic<std::size_t> paused_max_bytes{kPausedMaxBytes};
  std::atomic<std::size_t> max_bytes{kMaxStoredBytes};
  Clock clock;
  // The budget of all stores the store belongs to (none: only its own
  // bounds), and `bytes` when it was last checked (the write lock held).
  std::shared_ptr<StoreBudget> budget;
  std::size_t checked_bytes = 0;

  // Whether the store grew by a check step since the budget was last
  // checked (the write lock held); a store that shrank counts from there.
  bool budget_due() {
    if (!budget) return false;
    const std::size_t now = bytes;
    if (now < checked_bytes) checked_bytes = now;
    if (now - checked_bytes < budget->check_step()) return false;
    checked_bytes = now;
    return true;
  }
  void check_budget() {
    if (budget) budget->enforce_from(this);
  }

  // Evicts the oldest unprotected entries until `take` bytes are freed or
  // none is left, for the budget; the number of entries evicted. A store
  // whose lock stays held for more than a moment (a push being sent waits
  // a little; a re-parse or a long query longer) gives nothing now rather
  // than holding up every store that checks the budget meanwhile.
  std::size_t evict_for_budget(std::size_t take) {
    std::unique_lock lock(mu, std::defer_lock);
    for (int tries = 0; !lock.try_lock(); ++tries) {
      if (tries == kBudgetLockTries) return 0;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const std::size_t before = entries.size();
    const std::size_t now = bytes;
    (void)evict_locked(std::numeric_limits<std::size_t>::max(), now > take ? now - take : 0);
    checked_bytes = bytes;
    return before - entries.size();
  }

  // Re-parses: one at a time (reparse_mu); each asked for counts in
  // reparse_asked, so the one running sees that a newer one waits.
  // parse_epoch counts those begun (changed under mu) and `rules` are the
  // newest one's (guarded by mu), for entries parsed before it and stored
  // after.
  std::mutex reparse_mu;
  std::atomic<std::uint64_t> reparse_asked{0};
  std::atomic<std::uint64_t> parse_epoch{0};
  std::atomic<int> reparses{0};  // asked for and not yet returned
  std::shared_ptr<const ReparseRules> rules;

  void count_bytes() {
    std::size_t sum = 0;
    for (const Slot& s : entries) sum += entry_bytes(*s.entry);
    bytes = sum;
  }

  // Position of the entry with `id`, found through its counter.
  std::optional<std::size_t> find(std::string_view id) const {
    const auto seq = id_sequence(id);
    if (!seq) return std::nullopt;
    const std::size_t pos = seqs.lower(*seq);
    if (pos == entries.size() || seqs.at(pos) != *seq || entries[pos].entry->id != id)
      return std::nullopt;
    return pos;
  }

  // Positions of the pinned and guarded entries, ascending; `pinned_stored`
  // (when given) is set to how many of them are pinned.
  std::vector<std::size_t> protected_positions(std::size_t* pinned_stored = nullptr) const {
    std::vector<std::size_t> protect;
    auto mark = [&](const std::unordered_set<std::string>& ids) {
      for (const std::string& id : ids)
        if (auto pos = find(id)) protect.push_back(*pos);
    };
    mark(pinned);
    if (pinned_stored) *pinned_stored = protect.size();
    mark(guards);
    std::sort(protect.begin(), protect.end());
    protect.erase(std::unique(protect.begin(), protect.end()), protect.end());
    return protect;
  }

  // The bytes the entries may take: max_bytes, or kBoundBytesPerEntry for
  // each entry of the limit when that is more (a raised limit raises it).
  std::size_t byte_bound() const {
    const std::size_t limit = max_logs.load(std::memory_order_relaxed);
    const std::size_t base = max_bytes.load(std::memory_order_relaxed);
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (limit > kMax / kBoundBytesPerEntry) return kMax;
    return std::max(base, limit * kBoundBytesPerEntry);
  }

  // One eviction pass down to `limit` entries and byte_bound() with the
  // write lock held. Pinned entries do not count against the limit (a pin is
  // the user's choice to keep an entry): the store keeps `limit` others
  // beside them, and the oldest of those go. Guarded entries count, but are
  // never taken. Past the byte bound older unprotected entries go too, and
  // those the limit would have kept are counted in `memory_dropped`.
  EvictionResult evict_locked(std::size_t limit) { return evict_locked(limit, byte_bound()); }
  EvictionResult evict_locked(std::size_t limit, std::size_t byte_limit) {
    EvictionResult result;
    if (entries.size() <= limit && bytes <= byte_limit) return result;
    std::size_t pinned_stored = 0;
    const std::vector<std::size_t> protect = protected_positions(&pinned_stored);
    const std::size_t counted = entries.size() - pinned_stored;
    if (counted <= limit && bytes <= byte_limit) return result;
    const std::size_t p = protect.size();
    const std::size_t u = entries.size() - p;
    std::size_t remove = std::min(u, counted > limit ? counted - limit : 0);
    // Past the byte bound, older unprotected entries go too until the
    // entries fit (protected ones are never taken for it).
    std::size_t unprotected = u;
    std::uint64_t for_bytes = 0;
    auto more = [&] { return remove > 0 || (bytes > byte_limit && unprotected > 0); };
    if (more()) {
      // Walk from the oldest: unprotected entries go until `remove` are gone;
      // the protected ones met on the way are put back in front, in order.
      std::vector<std::pair<Slot, std::uint64_t>> kept_front;
      std::size_t next_protected = 0;
      std::size_t pos = 0;
      result.evicted_ids.reserve(remove);
      while (more()) {
        Slot slot = std::move(entries.front());
        const std::uint64_t seq = seqs.at(0);
        entries.pop_front();
        seqs.pop_front();
        if (next_protected < p && protect[next_protected] == pos) {
          // A kept entry whose neighbours are long gone would hold their
          // chunk alone: it moves to a block of its own.
          if (detail::entry_block_stranded(slot.entry.get())) slot.entry = copy_entry(*slot.entry);
          kept_front.emplace_back(std::move(slot), seq);
          ++next_protected;
        } else {
          bytes -= entry_bytes(*slot.entry);
          result.evicted_ids.push_back(slot.entry->id);
          if (remove > 0)
            --remove;
          else
            ++for_bytes;
          --unprotected;
        }
        ++pos;
      }
      for (auto it = kept_front.rbegin(); it != kept_front.rend(); ++it) {
        entries.push_front(std::move(it->first));
        seqs.push_front(it->second);
      }
      columns.evicted(std::span<const std::size_t>(protect.data(), next_protected), pos);
    }
    if (for_bytes > 0) memory_dropped.fetch_add(for_bytes, std::memory_order_relaxed);
    result.evicted = true;
    eviction_count.fetch_add(1, std::memory_order_relaxed);
    return result;
  }

  // The size eviction brings the store down to now. A paused store keeps
  // what it holds, up to kPausedGrowthFactor times its limit and
  // paused_max_bytes more than it held when the pause began; past
  // either, eviction resumes (counted as an overflow) and the store comes
  // down to its limit. The guard ends with the pause: the page is sent
  // back to the newest entries, and the entries its view spared go as the
  // other old ones do.
  std::size_t enforce_limit() {
    const std::size_t limit = max_logs.load();
    if (!paused.load()) return limit;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t cap = limit > kMax / kPausedGrowthFactor ? kMax : limit * kPausedGrowthFactor;
    const std::size_t room = paused_max_bytes.load();
    const std::size_t byte_cap = paused_from_bytes > kMax - room ? kMax : paused_from_bytes + room;
    if (entries.size() <= cap && bytes <= byte_cap) return kMax;
    // Too much arrived while paused: eviction resumes.
    if (paused.exchange(false)) {
      pause_overflows.fetch_add(1, std::memory_order_relaxed);
      guards.clear();
    }
    return limit;
  }

  EvictionResult enforce_locked() { return evict_locked(enforce_limit()); }

  // The entries as the columns read them.
  struct Listed final : detail::EntryList {
    explicit Listed(const Slots& e) : entries(e) {}
    std::size_t size() const override { return entries.size(); }
    const StoredLog& at(std::size_t k) const override { return *entries[k].entry; }
    const Slots& entries;
  };

  // The bytes the columns may take: an eighth of the store's byte estimate
  // (LogStore::estimated_bytes), so that they stay a small part of what the
  // tab is counted for (64 KiB for a small store).
  std::size_t column_budget() const {
    return std::max<std::size_t>(std::size_t{64} << 10, entries.size() * 500 / 8);
  }

  // keep[k] for the entries [from, to), with the read lock held: what the
  // field columns decide, and the rest decided per entry. Exactly the flags
  // of filter.keep for each entry.
  std::vector<char> decide(const StoredFilter& filter, std::size_t from, std::size_t to) const {
    const std::size_t n = to - from;
    if (!filter.search() &&
        detail::FieldColumns::useful(filter.tree(), filter.filters())) {
      std::vector<std::uint8_t> decided;
      columns.decide(Listed(entries), filter.tree(), filter.filters(), from, to,
                     column_budget(), decided);
      std::vector<char> keep(n);
      std::vector<std::size_t> ask;
      for (std::size_t k = 0; k < n; ++k) {
        if (decided[k] == detail::kAsk)
          ask.push_back(k);
        else
          keep[k] = decided[k] == detail::kYes ? 1 : 0;
      }
      run_slices(ask.size(), slice_count(ask.size()),
                 [&](std::size_t, std::size_t a, std::size_t b) {
                   for (std::size_t i = a; i < b; ++i)
                     keep[ask[i]] = filter.keep(*entries[from + ask[i]].entry) ? 1 : 0;
                 });
      return keep;
    }
    return keep_flags(filter, n, [&](std::size_t k) { return entries[from + k].entry.get(); });
  }
};

LogStore::IdCounter LogStore::own_id_counter() {
  return {std::make_shared<std::atomic<std::uint64_t>>(0)};
}

LogStore::LogStore(std::size_t max_logs, Clock clock)
    : LogStore(max_logs, clock, StoreBudget::process()) {}

LogStore::LogStore(std::size_t max_logs, Clock clock, IdCounter ids)
    : LogStore(max_logs, clock, StoreBudget::process(), std::move(ids)) {}

LogStore::LogStore(std::size_t max_logs, Clock clock, std::shared_ptr<StoreBudget> budget,
                   IdCounter ids)
    : st_(std::make_shared<State>(max_logs, clock,
                                  ids.next ? std::move(ids.next) : program_id_counter().next)) {
  if (!budget) return;
  st_->budget = std::move(budget);
  st_->budget->join(st_);
}

void LogStore::on_budget_eviction(std::function<void()> notify) {
  if (st_->budget) st_->budget->set_notify(st_.get(), std::move(notify));
}

// ---------------------------------------------------------------------------
// The budget of all stores

struct StoreBudget::Member {
  std::weak_ptr<LogStore::State> store;
  const LogStore::State* key = nullptr;
  std::function<void()> notify;
};

StoreBudget::StoreBudget() : cap_(std::numeric_limits<std::size_t>::max()) {}
StoreBudget::~StoreBudget() = default;

const std::shared_ptr<StoreBudget>& StoreBudget::process() {
  static const std::shared_ptr<StoreBudget> budget = std::make_shared<StoreBudget>();
  return budget;
}

void StoreBudget::set_min_bytes(std::size_t bytes) {
  min_bytes_.store(bytes);
  enforce();
}

void StoreBudget::set_cap(std::size_t bytes) {
  cap_.store(bytes);
  enforce();
}

std::size_t StoreBudget::bound_for(std::size_t entries) const {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t per_entry = entries > kMax / LogStore::kBoundBytesPerEntry
                                    ? kMax
                                    : entries * LogStore::kBoundBytesPerEntry;
  return std::min(std::max(min_bytes_.load(), per_entry), cap_.load());
}

void StoreBudget::join(const std::shared_ptr<LogStore::State>& store) {
  std::lock_guard lk(mu_);
  // Stores that are gone leave their place now and then: when the list has
  // doubled since it was last swept.
  if (members_.size() >= 16 && (members_.size() & (members_.size() - 1)) == 0)
    std::erase_if(members_, [](const Member& m) { return m.store.expired(); });
  members_.push_back({store, store.get(), {}});
}

void StoreBudget::set_notify(const LogStore::State* store, std::function<void()> notify) {
  std::lock_guard lk(mu_);
  for (Member& m : members_)
    if (m.key == store && !m.store.expired()) m.notify = std::move(notify);
}

void StoreBudget::set_held(std::function<std::size_t()> held) {
  {
    std::lock_guard lk(mu_);
    held_ = std::move(held);
  }
  enforce();
}

std::size_t StoreBudget::held_now() const {
  return held_ ? held_() : 0;
}

StoreBudget::Figures StoreBudget::figures() const {
  Figures f;
  std::size_t entries = 0;
  {
    std::lock_guard lk(mu_);
    for (const Member& m : members_) {
      const auto st = m.store.lock();
      if (!st) continue;
      f.bytes += st->bytes.load(std::memory_order_relaxed);
      entries += st->max_logs.load(std::memory_order_relaxed);
      ++f.stores;
    }
    f.held = held_now();
  }
  f.bytes += f.held;
  f.bound = bound_for(entries);
  f.dropped = dropped_.load(std::memory_order_relaxed);
  return f;
}

void StoreBudget::enforce_from(const LogStore::State* self) {
  std::vector<std::function<void()>> notify;
  std::size_t freed = 0;  // entry bytes taken
  // Held until the lock is let go: a store whose last handle is here is
  // freed outside it.
  std::vector<std::shared_ptr<LogStore::State>> live;
  {
    std::lock_guard lk(mu_);
    std::vector<const Member*> of;
    for (const Member& m : members_)
      if (auto st = m.store.lock()) {
        live.push_back(std::move(st));
        of.push_back(&m);
      }
    std::vector<char> spent(live.size(), 0);  // nothing left to take
    std::vector<char> told(live.size(), 0);
    for (;;) {
      std::size_t total = held_now();
      std::size_t entries = 0;
      for (const auto& st : live) {
        total += st->bytes.load(std::memory_order_relaxed);
        entries += st->max_logs.load(std::memory_order_relaxed);
      }
      const std::size_t bound = bound_for(entries);
      step_.store(std::clamp<std::size_t>(bound / 1024, 1, kMaxCheckStep),
                  std::memory_order_relaxed);
      if (total <= bound) break;
      // The store furthest past its share of the bound gives.
      std::size_t best = live.size();
      long double best_over = 0;
      for (std::size_t k = 0; k < live.size(); ++k) {
        if (spent[k]) continue;
        const long double share =
            entries == 0 ? 0.0L
                         : static_cast<long double>(bound) *
                               static_cast<long double>(live[k]->max_logs.load()) /
                               static_cast<long double>(entries);
        const long double over = static_cast<long double>(live[k]->bytes.load()) - share;
        if (best == live.size() || over > best_over) {
          best = k;
          best_over = over;
        }
      }
      if (best == live.size()) break;  // only protected entries are left
      const std::size_t need = total - bound;
      const std::size_t take =
          best_over >= 1 ? std::min(need, static_cast<std::size_t>(best_over)) : need;
      const std::size_t had = live[best]->bytes.load(std::memory_order_relaxed);
      const std::size_t taken = live[best]->evict_for_budget(take);
      if (taken == 0) {
        spent[best] = 1;
        continue;
      }
      const std::size_t left = live[best]->bytes.load(std::memory_order_relaxed);
      freed += had > left ? had - left : 0;
      dropped_.fetch_add(taken, std::memory_order_relaxed);
      if (!told[best] && live[best].get() != self && of[best]->notify) {
        told[best] = 1;
        notify.push_back(of[best]->notify);
      }
    }
  }
  live.clear();
  for (const auto& f : notify) f();
  if (freed > 0) release_after_budget_eviction(freed);
}

LogStore::Prepared LogStore::prepare(const Json& data) {
  Prepared p;
  p.head = "{";
  if (!data.is_object()) {
    p.wrapped = true;
    p.tail = ",\"value\":";
    records::append_json(p.tail, data);
    p.tail += '}';
    return p;
  }
  // "id" goes in its key position among the sorted keys; a producer's own
  // "id" is dropped.
  bool after = false;
  for (const auto& [key, value] : data.get_ref<const Json::object_t&>()) {
    if (key == "id") continue;
    if (!after && std::string_view(key) > "id") after = true;
    if (after) {
      p.tail += ',';
      records::append_json_string(p.tail, key);
      p.tail += ':';
      records::append_json(p.tail, value);
    } else {
      records::append_json_string(p.head, key);
      p.head += ':';
      records::append_json(p.head, value);
      p.head += ',';
    }
  }
  p.tail += '}';
  return p;
}

namespace {

// The arrival keys around an entry's member, which `p.head` ("{" and the
// member) already holds. The kind's key is capitalised, so the keys in byte
// order are: the kind, "_received_at", "_source", then "id", "parsed_by",
// "parsed_by_name".
void finish_received(LogStore::Prepared& p, const LogStore::Arrival& arrival) {
  p.head += ",\"_received_at\":";
  records::append_json_string(p.head, arrival.received_at);
  if (arrival.source) {
    p.head += ",\"_source\":";
    records::append_json_string(p.head, *arrival.source);
  }
  p.head += ',';
  if (arrival.parsed_by) {
    p.tail += ",\"parsed_by\":";
    records::append_json_string(p.tail, *arrival.parsed_by);
  }
  if (arrival.parsed_by_name) {
    p.tail += ",\"parsed_by_name\":";
    records::append_json_string(p.tail, *arrival.parsed_by_name);
  }
  p.tail += '}';
}

// The arrival keys of a packed entry: its time as a number, and the texts
// of "_source" and "parsed_by"/"parsed_by_name" for its layout.
struct PackedArrival {
  std::int64_t received = 0;
  std::string_view received_text;
  std::string source;
  std::string parsed;
};

bool packed_arrival(const LogStore::Arrival& arrival, PackedArrival& out) {
  std::optional<std::int64_t> t;
  if (arrival.received_time) {
    const records::Timestamp& ts = *arrival.received_time;
    if (ts.seconds >= 0 && ts.seconds < std::numeric_limits<std::int64_t>::max() / 1'000'000'000 &&
        ts.nanos < 1'000'000'000) {
      const std::int64_t nanos = ts.seconds * 1'000'000'000 + ts.nanos;
      thread_local std::string check;
      check.clear();
      detail::append_received_time(check, nanos);
      if (check == arrival.received_at) t = nanos;
    }
  } else {
    t = detail::received_time(arrival.received_at);
  }
  if (!t) return false;
  out.received = *t;
  out.received_text = arrival.received_at;
  out.source.clear();
  out.parsed.clear();
  if (arrival.source) {
    out.source = ",\"_source\":";
    records::append_json_string(out.source, *arrival.source);
  }
  if (arrival.parsed_by) {
    out.parsed += ",\"parsed_by\":";
    records::append_json_string(out.parsed, *arrival.parsed_by);
  }
  if (arrival.parsed_by_name) {
    out.parsed += ",\"parsed_by_name\":";
    records::append_json_string(out.parsed, *arrival.parsed_by_name);
  }
  return true;
}

// Packs a received entry; false (nothing set) when it does not fit the
// packed form.
bool pack_received(LogStore::Prepared& p, detail::Form form, std::string_view format,
                   const LogStore::Arrival& arrival, std::span<const std::string_view> names,
                   int own, std::string_view raw, std::string_view own_bytes,
                   std::span<const std::string_view> values) {
  thread_local PackedArrival a;
  if (!packed_arrival(arrival, a)) return false;
  thread_local std::string format_text;
  format_text.clear();
  if (form == detail::Form::Strings || form == detail::Form::JsonFields)
    records::append_json_string(format_text, format);
  detail::PackInput in;
  in.received = a.received;
  in.received_text = a.received_text;
  in.raw = raw;
  in.own = own_bytes;
  in.values = values;
  // An object's members are kept as slices of the line where the line holds
  // them as they are written.
  std::optional<std::size_t> size;
  if (form == detail::Form::JsonValue) {
    in.layout = detail::intern_layout(detail::Form::JsonMembers, format_text, a.source, a.parsed,
                                      names, own);
    if (in.layout) size = detail::pack(in, p.packed);
  }
  if (!size) {
    in.layout = detail::intern_layout(form, format_text, a.source, a.parsed, names, own);
    if (in.layout) size = detail::pack(in, p.packed);
  }
  if (!size) {
    p.packed.clear();
    return false;
  }
  p.packed_text_size = *size;
  return true;
}

}  // namespace

namespace {

void reset(LogStore::Prepared& p) {
  p.head.clear();
  p.tail.clear();
  p.wrapped = false;
  p.packed.clear();
  p.packed_text_size = 0;
}

}  // namespace

LogStore::Prepared LogStore::prepare_received(const LogEntry& entry, const Arrival& arrival) {
  Prepared p;
  prepare_received_into(p, entry, arrival);
  return p;
}

void LogStore::prepare_received_into(Prepared& p, const LogEntry& entry, const Arrival& arrival) {
  reset(p);
  // The common kinds are packed: a plain line, a JSON line, parsed fields
  // (without a confidence), the value's text written once.
  switch (entry.kind()) {
    case LogEntry::Kind::Plain:
      if (pack_received(p, detail::Form::Plain, {}, arrival, {}, -1,
                        entry.as<PlainEntry>()->text, {}, {}))
        return;
      break;
    case LogEntry::Kind::Json: {
      const JsonEntry& e = *entry.as<JsonEntry>();
      std::string value;
      records::append_json(value, e.value);
      if (pack_received(p, detail::Form::JsonValue, {}, arrival, {}, -1, e.raw, value, {}))
        return;
      break;
    }
    case LogEntry::Kind::Structured: {
      const StructuredEntry& e = *entry.as<StructuredEntry>();
      if (e.confidence) break;
      std::string fields = "{}";
      if (e.fields.is_object()) {
        fields.clear();
        records::append_json(fields, e.fields);
      }
      if (pack_received(p, detail::Form::JsonFields, e.format, arrival, {}, -1, e.raw, fields, {}))
        return;
      break;
    }
    default:
      break;
  }
  p.head = "{";
  entry.append_member(p.head);
  finish_received(p, arrival);
}

LogStore::Prepared LogStore::prepare_received_strings(std::string_view raw,
                                                      std::span<const StringField> fields,
                                                      std::string_view format,
                                                      const Arrival& arrival) {
  Prepared p;
  prepare_received_strings_into(p, raw, fields, format, arrival);
  return p;
}

void LogStore::prepare_received_strings_into(Prepared& p, std::string_view raw,
                                             std::span<const StringField> fields,
                                             std::string_view format, const Arrival& arrival) {
  reset(p);
  // One value may not be a slice of the line (the "timestamp" made from
  // "date" and "time"): the entry keeps that one itself.
  thread_local std::vector<std::string_view> names;
  thread_local std::vector<std::string_view> values;
  names.clear();
  values.clear();
  int own = -1;
  bool packable = true;
  const auto base = reinterpret_cast<std::uintptr_t>(raw.data());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    names.push_back(fields[k].name);
    values.push_back(fields[k].value);
    const auto at = reinterpret_cast<std::uintptr_t>(fields[k].value.data());
    const bool slice = fields[k].value.empty() ||
                       (at >= base && at + fields[k].value.size() <= base + raw.size());
    if (!slice) {
      if (own >= 0) packable = false;
      own = static_cast<int>(k);
    }
  }
  if (packable && pack_received(p, detail::Form::Strings, format, arrival, names, own, raw,
                                own >= 0 ? fields[static_cast<std::size_t>(own)].value
                                         : std::string_view(),
                                values))
    return;
  std::string member = "\"Structured\":{\"fields\":{";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k) member += ',';
    records::append_json_string(member, fields[k].name);
    member += ':';
    records::append_json_string(member, fields[k].value);
  }
  member += "},\"format\":";
  records::append_json_string(member, format);
  member += ",\"raw\":";
  records::append_json_string(member, raw);
  member += '}';
  p = prepare_received_member(member, arrival);
}

LogStore::Prepared LogStore::prepare_received_json(std::string_view raw,
                                                   std::string_view value_text,
                                                   const Arrival& arrival) {
  Prepared p;
  prepare_received_json_into(p, raw, value_text, arrival);
  return p;
}

void LogStore::prepare_received_json_into(Prepared& p, std::string_view raw,
                                          std::string_view value_text, const Arrival& arrival) {
  reset(p);
  if (pack_received(p, detail::Form::JsonValue, {}, arrival, {}, -1, raw, value_text, {})) return;
  std::string member = "\"Json\":{\"raw\":";
  records::append_json_string(member, raw);
  member += ",\"value\":";
  member += value_text;
  member += '}';
  p = prepare_received_member(member, arrival);
}

LogStore::Prepared LogStore::prepare_received_json_fields(std::string_view raw,
                                                          std::string_view fields_text,
                                                          std::string_view format,
                                                          const Arrival& arrival) {
  Prepared p;
  prepare_received_json_fields_into(p, raw, fields_text, format, arrival);
  return p;
}

void LogStore::prepare_received_json_fields_into(Prepared& p, std::string_view raw,
                                                 std::string_view fields_text,
                                                 std::string_view format, const Arrival& arrival) {
  reset(p);
  if (pack_received(p, detail::Form::JsonFields, format, arrival, {}, -1, raw, fields_text, {}))
    return;
  std::string member = "\"Structured\":{\"fields\":";
  member += fields_text;
  member += ",\"format\":";
  records::append_json_string(member, format);
  member += ",\"raw\":";
  records::append_json_string(member, raw);
  member += '}';
  p = prepare_received_member(member, arrival);
}

LogStore::Prepared LogStore::prepare_received_member(std::string_view member,
                                                     const Arrival& arrival) {
  Prepared p;
  p.head.reserve(member.size() + 64);
  p.head = "{";
  p.head += member;
  finish_received(p, arrival);
  return p;
}

StoredPtr LogStore::add_stored(Json data, EvictionResult* eviction) {
  return add_prepared(prepare(data), eviction);
}

StoredPtr LogStore::add_prepared(Prepared prepared, EvictionResult* eviction,
                                 std::optional<std::uint64_t> epoch) {
  // The text around the id was written by prepare(); only the id goes in
  // under the lock.
  std::unique_lock lock(st_->mu);
  const std::uint64_t n = st_->id_counter->fetch_add(1) + 1;
  StoredPtr shared = make_store_entry(prepared, st_->clock(), n, &st_->memory_dropped);
  // Parsed before the newest re-parse began: in its form (one entry, so
  // under the lock).
  if (epoch && *epoch != st_->parse_epoch.load()) {
    ReparseScratch scratch;
    if (StoredPtr again = reparse_entry(*shared, *st_->rules, scratch)) shared = std::move(again);
  }
  st_->entries.push_back({shared});
  st_->seqs.push_back(n);
  st_->bytes += State::entry_bytes(*shared);
  g_entries_stored.fetch_add(1, std::memory_order_relaxed);
  EvictionResult result = st_->enforce_locked();
  const bool due = st_->budget_due();
  lock.unlock();
  if (due) st_->check_budget();
  if (eviction) *eviction = std::move(result);
  return shared;
}

std::uint64_t LogStore::reserve_ids(std::size_t count) {
  return st_->id_counter->fetch_add(count) + 1;
}

StoredPtr LogStore::build(const Prepared& prepared, std::uint64_t n) const {
  return make_store_entry(prepared, st_->clock(), n, &st_->memory_dropped);
}

void LogStore::add_built(std::span<const StoredPtr> built, std::optional<std::uint64_t> epoch) {
  if (built.empty()) return;
  // Their numbers are read from their ids before the lock is taken.
  thread_local std::vector<std::uint64_t> seqs;
  seqs.clear();
  for (const StoredPtr& e : built) seqs.push_back(e->id.sequence().value_or(0));
  std::unique_lock lock(st_->mu);
  // Parsed before the newest re-parse began: parsed again by its rules, with
  // the lock let go meanwhile (the same ids, so the same numbers).
  std::vector<StoredPtr> again;
  while (epoch && *epoch != st_->parse_epoch.load()) {
    epoch = st_->parse_epoch.load();
    const std::shared_ptr<const ReparseRules> rules = st_->rules;
    lock.unlock();
    std::vector<StoredPtr> next = reparse_all(built, *rules);
    again.swap(next);
    built = again;
    lock.lock();
  }
  auto& entries = st_->entries;
  const std::uint64_t newest = entries.empty() ? 0 : st_->seqs.at(entries.size() - 1);
  if (st_->paused.load() || seqs.front() <= newest) {
    // While eviction is paused (rarely, and its own rules decide when it
    // resumes), or when something else was stored after the ids were
    // reserved: one entry at a time, each in its place.
    for (std::size_t k = 0; k < built.size(); ++k) {
      const StoredPtr& e = built[k];
      const std::uint64_t q = seqs[k];
      const std::size_t at = st_->seqs.upper(q);
      if (at != entries.size()) st_->columns.inserted(at);
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), {e});
      st_->seqs.insert(at, q);
      st_->bytes += State::entry_bytes(*e);
      g_entries_stored.fetch_add(1, std::memory_order_relaxed);
      (void)st_->enforce_locked();
    }
    const bool due = st_->budget_due();
    lock.unlock();
    if (due) st_->check_budget();
    return;
  }
  const std::size_t limit = st_->enforce_limit();
  // Passes one add at a time would have made: each add that takes the store
  // past its limit evicts down to it (or to its protected entries, when
  // more are protected than the limit allows).
  // Pinned entries are not counted; guarded ones are, and are never taken.
  std::size_t size = entries.size();
  std::size_t guarded = 0;
  const bool any_protected = !st_->pinned.empty() || !st_->guards.empty();
  if (any_protected) {
    std::size_t pinned_stored = 0;
    guarded = st_->protected_positions(&pinned_stored).size() - pinned_stored;
    size -= pinned_stored;
  }
  std::uint64_t passes = 0;
  for (std::size_t k = 0; k < built.size(); ++k) {
    const StoredPtr& e = built[k];
    bool pinned = false;
    if (any_protected) {
      const std::string id(e->id);
      pinned = st_->pinned.contains(id);
      if (!pinned && st_->guards.contains(id)) ++guarded;
    }
    if (!pinned) ++size;
    if (size > limit) {
      ++passes;
      size = std::max(limit, guarded);
    }
    entries.push_back({e});
    st_->seqs.push_back(seqs[k]);
    st_->bytes += State::entry_bytes(*e);
  }
  g_entries_stored.fetch_add(built.size(), std::memory_order_relaxed);
  if (passes > 0) {
    (void)st_->evict_locked(limit);
    st_->eviction_count.fetch_add(passes - 1, std::memory_order_relaxed);
  } else if (st_->bytes > st_->byte_bound()) {
    (void)st_->evict_locked(limit);
  }
  const bool due = st_->budget_due();
  lock.unlock();
  if (due) st_->check_budget();
}

AddResult LogStore::add(Json data) {
  AddResult r;
  StoredPtr e = add_stored(std::move(data), &r.eviction);
  r.id = e->id;
  return r;
}

EvictionResult LogStore::enforce_capacity() {
  std::unique_lock lock(st_->mu);
  return st_->enforce_locked();
}

LogWindow LogStore::window(const std::optional<std::string>& anchor, WindowDirection direction,
                           std::size_t limit) const {
  std::shared_lock lock(st_->mu);
  const auto& entries = st_->entries;
  const Cut c = cut_window(entries.size(), anchor.has_value(), direction, limit, [&] {
    auto pos = st_->find(*anchor);
    return pos ? *pos : std::string::npos;
  });
  LogWindow w;
  w.logs.reserve(c.end - c.begin);
  for (std::size_t k = c.begin; k < c.end; ++k) w.logs.emplace_back(entries[k].entry);
  w.has_more_before = c.before;
  w.has_more_after = c.after;
  w.total = entries.size();
  lock.unlock();
  set_ids(w);
  return w;
}

LogWindow LogStore::filtered_window(std::string_view query, std::string_view message_field,
                                    const query::FieldFilterMap* filters,
                                    const std::optional<std::string>& anchor,
                                    WindowDirection direction, std::size_t limit) const {
  const std::size_t l = limit == 0 ? 1 : limit;
  const StoredFilter filter(query, message_field, filters);

  // The whole side of the anchor is decided (through the field columns where
  // they answer), so no match is missed however rare, `total` counts every
  // match on that side and the "more" flags are exact.
  LogWindow w;
  std::vector<StoredPtr> page;
  std::size_t m = 0;
  bool forward = false;
  {
    const Reader reader(*this);
    const auto& entries = st_->entries;
    const std::size_t n = entries.size();
    const Cut c = cut_window(n, anchor.has_value(), direction, n, [&] {
      auto pos = st_->find(*anchor);
      return pos ? *pos : std::string::npos;
    });
    // After an anchor that is stored; otherwise the side before the anchor
    // or, without one, the newest matches.
    forward = direction == WindowDirection::After && c.begin > 0;
    std::vector<std::uint64_t> kept;
    if (c.begin < c.end) reader.match(filter, c.begin, c.end, kept);
    m = kept.size();
    const std::size_t take = std::min(m, l);
    // The `take` matches nearest the anchor: the first ones after it, the
    // last ones before it (or the newest).
    const std::size_t first = forward ? 0 : m - take;
    page.reserve(take);
    for (std::size_t j = first; j < first + take; ++j)
      page.push_back(entries[st_->seqs.lower(kept[j])].entry);
  }
  for (auto& e : page) w.logs.emplace_back(std::move(e));
  if (forward)
    w.has_more_after = m > l;
  else
    w.has_more_before = m > l;
  w.total = m;
  set_ids(w);
  return w;
}

std::vector<StoredPtr> LogStore::snapshot() const {
  std::shared_lock lock(st_->mu);
  std::vector<StoredPtr> out;
  out.reserve(st_->entries.size());
  for (const auto& s : st_->entries) out.push_back(s.entry);
  return out;
}

std::vector<StoredPtr> LogStore::find(const std::vector<std::string>& ids) const {
  std::shared_lock lock(st_->mu);
  std::vector<StoredPtr> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto pos = st_->find(id);
    out.push_back(pos ? st_->entries[*pos].entry : nullptr);
  }
  return out;
}

LogStore::Sequenced LogStore::sequenced_snapshot() const {
  std::shared_lock lock(st_->mu);
  Sequenced out;
  out.entries.reserve(st_->entries.size());
  out.seqs.reserve(st_->entries.size());
  for (const auto& s : st_->entries) out.entries.push_back(s.entry);
  st_->seqs.for_each(0, st_->entries.size(), [&](std::size_t, std::uint64_t q) { out.seqs.push_back(q); });
  out.generation = st_->generation;
  out.stored = st_->entries.size();
  return out;
}

LogStore::Sequenced LogStore::matching(std::string_view query, std::string_view message_field,
                                       const query::FieldFilterMap* filters) const {
  const StoredFilter filter(query, message_field, filters);
  std::shared_lock lock(st_->mu);
  const auto& entries = st_->entries;
  Sequenced out;
  out.generation = st_->generation;
  out.stored = entries.size();
  if (!filter.active()) {
    out.entries.reserve(entries.size());
    out.seqs.reserve(entries.size());
    for (const auto& s : entries) out.entries.push_back(s.entry);
    st_->seqs.for_each(0, entries.size(), [&](std::size_t, std::uint64_t q) { out.seqs.push_back(q); });
    return out;
  }
  const std::vector<char> keep = st_->decide(filter, 0, entries.size());
  const auto kept = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1));
  out.entries.reserve(kept);
  out.seqs.reserve(kept);
  st_->seqs.for_each(0, entries.size(), [&](std::size_t k, std::uint64_t q) {
    if (!keep[k]) return;
    out.entries.push_back(entries[k].entry);
    out.seqs.push_back(q);
  });
  return out;
}

AggregatedFields LogStore::aggregate(const HiddenFields& hidden, std::string_view message_field,
                                    std::string_view query,
                                    const query::FieldFilterMap* filters, bool routine) const {
  const StoredFilter filter(query, message_field, filters);
  std::shared_lock lock(st_->mu);
  const auto& entries = st_->entries;
  std::vector<std::size_t> kept;
  if (filter.active()) {
    const std::vector<char> keep = st_->decide(filter, 0, entries.size());
    for (std::size_t k = 0; k < keep.size(); ++k)
      if (keep[k]) kept.push_back(k);
  }
  const std::vector<std::size_t>* positions = filter.active() ? &kept : nullptr;
  std::vector<detail::CountedPath> counted;
  if ((!routine || st_->columns.bytes() > 0) &&
      st_->columns.count_fields(State::Listed(entries), positions, hidden, message_field,
                                st_->column_budget(), counted)) {
    const std::size_t n = positions ? kept.size() : entries.size();
    lock.unlock();
    return detail::aggregate_counted(counted, n);
  }
  std::vector<StoredPtr> list;
  if (positions) {
    list.reserve(kept.size());
    for (std::size_t k : kept) list.push_back(entries[k].entry);
  } else {
    list.reserve(entries.size());
    for (const auto& s : entries) list.push_back(s.entry);
  }
  lock.unlock();
  return aggregate_entries(list, hidden, message_field);
}

void LogStore::drop_columns() {
  std::unique_lock lock(st_->mu);
  st_->columns.reset();
}

LogStore::ColumnFigures LogStore::column_figures() const {
  ColumnFigures f;
  f.aggregations = st_->columns.aggregations();
  f.bytes = st_->columns.bytes();
  f.names = st_->columns.names();
  f.decided = st_->columns.decided();
  return f;
}

LogStore::Changes LogStore::changes_since(std::uint64_t generation, std::uint64_t after) const {
  std::shared_lock lock(st_->mu);
  const auto& entries = st_->entries;
  const std::size_t n = entries.size();
  Changes out;
  out.generation = st_->generation;
  out.size = n;
  if (generation != st_->generation) after = 0;
  out.runs = st_->seqs.runs();
  const std::size_t from = st_->seqs.upper(after);
  out.entries.reserve(n - from);
  out.seqs.reserve(n - from);
  st_->seqs.for_each(from, n, [&](std::size_t k, std::uint64_t q) {
    out.entries.push_back(entries[k].entry);
    out.seqs.push_back(q);
  });
  return out;
}

LogStore::Reader::Reader(const LogStore& store) : st_(store.st_), lock_(store.st_->mu) {}
LogStore::Reader::Reader(Reader&&) noexcept = default;
LogStore::Reader::~Reader() = default;

std::uint64_t LogStore::Reader::generation() const {
  return st_->generation;
}

std::size_t LogStore::Reader::size() const {
  return st_->entries.size();
}

std::uint64_t LogStore::Reader::seq(std::size_t pos) const {
  return st_->seqs.at(pos);
}

const StoredLog& LogStore::Reader::at(std::size_t pos) const {
  return *st_->entries[pos].entry;
}

const StoredPtr& LogStore::Reader::shared(std::size_t pos) const {
  return st_->entries[pos].entry;
}

std::size_t LogStore::Reader::lower(std::uint64_t seq) const {
  return st_->seqs.lower(seq);
}

std::size_t LogStore::Reader::upper(std::uint64_t seq) const {
  return st_->seqs.upper(seq);
}

std::optional<std::size_t> LogStore::Reader::find(std::string_view id) const {
  return st_->find(id);
}

std::vector<LogStore::Run> LogStore::Reader::runs() const {
  return st_->seqs.runs();
}

std::set<std::string> LogStore::Reader::pinned_ids() const {
  return {st_->pinned.begin(), st_->pinned.end()};
}

std::size_t LogStore::Reader::pinned_stored() const {
  std::size_t n = 0;
  for (const std::string& id : st_->pinned)
    if (st_->find(id)) ++n;
  return n;
}

bool LogStore::Reader::paused() const {
  return st_->paused.load();
}

void LogStore::Reader::match(const StoredFilter& filter, std::size_t from, std::size_t to,
                             std::vector<std::uint64_t>& out) const {
  const auto& entries = st_->entries;
  to = std::min(to, entries.size());
  if (from >= to) return;
  if (!filter.active()) {
    out.reserve(out.size() + (to - from));
    st_->seqs.for_each(from, to, [&](std::size_t, std::uint64_t q) { out.push_back(q); });
    return;
  }
  const std::vector<char> keep = st_->decide(filter, from, to);
  // Room for exactly the matches: a list grown by doubling would copy
  // itself and touch fresh memory several times over.
  out.reserve(out.size() + static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
  st_->seqs.for_each(from, to, [&](std::size_t k, std::uint64_t q) {
    if (keep[k - from]) out.push_back(q);
  });
}

std::vector<Json> LogStore::all_entries() const {
  std::vector<StoredPtr> entries = snapshot();
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e->with_id());
  return out;
}

std::size_t LogStore::len() const {
  std::shared_lock lock(st_->mu);
  return st_->entries.size();
}

std::size_t LogStore::max_logs() const {
  return st_->max_logs.load();
}

std::size_t LogStore::estimated_bytes() const {
  std::shared_lock lock(st_->mu);
  return st_->bytes;
}

std::uint64_t LogStore::eviction_count() const {
  return st_->eviction_count.load();
}

std::vector<std::string> LogStore::set_max_logs(std::size_t max_logs) {
  st_->max_logs.store(max_logs);
  std::vector<std::string> evicted = enforce_capacity().evicted_ids;
  // The limits of all stores set their bound and their shares of it.
  st_->check_budget();
  return evicted;
}

bool LogStore::toggle_pin(const std::string& id) {
  std::unique_lock lock(st_->mu);
  if (st_->pinned.erase(id)) return false;
  st_->pinned.insert(id);
  return true;
}

bool LogStore::pin(const std::string& id) {
  std::unique_lock lock(st_->mu);
  return st_->pinned.insert(id).second;
}

bool LogStore::unpin(const std::string& id) {
  std::unique_lock lock(st_->mu);
  return st_->pinned.erase(id) > 0;
}

Status LogStore::check_log_id(std::string_view id) {
  if (id.size() > kMaxPinIdBytes) return Error{"Invalid log id"};
  return ok_status();
}

namespace {

// Whether one more pinned id that names no stored entry may be added (the
// store's lock held). Only a store with that many pins counts them.
template <class State>
bool room_for_loose_pin(const State& st) {
  if (st.pinned.size() < LogStore::kMaxLoosePins) return true;
  std::size_t loose = 0;
  for (const std::string& id : st.pinned)
    if (!st.find(id) && ++loose >= LogStore::kMaxLoosePins) return false;
  return true;
}

// Pins `id` within the bounds; with `toggle` an id already pinned is
// unpinned instead. True when the id is pinned now and was not before.
template <class State>
Result<bool> bounded_pin(State& st, const std::string& id, bool toggle) {
  if (auto checked = LogStore::check_log_id(id); !checked.ok()) return Error{checked.error()};
  std::unique_lock lock(st.mu);
  if (toggle ? st.pinned.erase(id) > 0 : st.pinned.contains(id)) return false;
  if (!st.find(id) && !room_for_loose_pin(st)) return Error{"Too many pinned entries"};
  st.pinned.insert(id);
  return true;
}

}  // namespace

Result<bool> LogStore::pin_bounded(const std::string& id) {
  return bounded_pin(*st_, id, false);
}

Result<bool> LogStore::toggle_pin_bounded(const std::string& id) {
  return bounded_pin(*st_, id, true);
}

std::set<std::string> LogStore::pinned_ids() const {
  std::shared_lock lock(st_->mu);
  return {st_->pinned.begin(), st_->pinned.end()};
}

bool LogStore::is_pinned(const std::string& id) const {
  std::shared_lock lock(st_->mu);
  return st_->pinned.contains(id);
}

void LogStore::clear_pins() {
  std::unique_lock lock(st_->mu);
  st_->pinned.clear();
}

std::vector<std::string> LogStore::clear(bool keep_pinned) {
  std::unique_lock lock(st_->mu);
  ++st_->generation;
  std::vector<std::string> removed;
  State::Slots kept;
  SeqRuns kept_seqs;
  st_->seqs.for_each(0, st_->entries.size(), [&](std::size_t k, std::uint64_t q) {
    State::Slot& slot = st_->entries[k];
    if (keep_pinned && st_->pinned.contains(slot.entry->id)) {
      kept.push_back(std::move(slot));
      kept_seqs.push_back(q);
    } else {
      removed.push_back(slot.entry->id);
    }
  });
  const std::size_t before = st_->bytes;
  st_->entries = std::move(kept);
  st_->seqs = std::move(kept_seqs);
  st_->columns.reset();
  st_->count_bytes();
  if (before - st_->bytes >= kReleaseAfterFreedBytes) {
    lock.unlock();
    release_freed_memory();
  }
  return removed;
}

void LogStore::set_guard_ids(std::unordered_set<std::string> ids) {
  std::unique_lock lock(st_->mu);
  st_->guards = std::move(ids);
}

void LogStore::set_paused(bool paused) {
  bool was = false;
  {
    // Under the entries' lock, so that no add sees the pause without the
    // bytes it started from.
    std::unique_lock lock(st_->mu);
    was = st_->paused.exchange(paused);
    if (!was && paused) st_->paused_from_bytes = st_->bytes;
  }
  if (was && !paused) (void)enforce_capacity();
}

bool LogStore::paused() const {
  return st_->paused.load();
}

void LogStore::set_paused_max_bytes(std::size_t bytes) {
  st_->paused_max_bytes.store(bytes);
}

void LogStore::set_max_bytes(std::size_t bytes) {
  st_->max_bytes.store(bytes);
  std::unique_lock lock(st_->mu);
  (void)st_->enforce_locked();
}

std::uint64_t LogStore::pause_overflows() const {
  return st_->pause_overflows.load();
}

std::size_t LogStore::byte_bound() const {
  return st_->byte_bound();
}

std::uint64_t LogStore::memory_dropped() const {
  return st_->memory_dropped.load(std::memory_order_relaxed);
}

std::size_t LogStore::stored_bytes() const {
  std::shared_lock lock(st_->mu);
  return st_->bytes;
}

std::optional<std::string> LogStore::raw_text(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto str = [](const Json& obj, const char* key) -> const std::string* {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto nested = [&](const char* outer, const char* inner) -> const std::string* {
    auto it = value.find(outer);
    return it == value.end() ? nullptr : str(*it, inner);
  };
  const std::string* found = str(value, "Raw");
  if (!found) found = str(value, "Plain");
  if (!found) found = nested("Parsed", "_raw");
  if (!found) found = nested("Structured", "raw");
  if (!found) found = str(value, "_raw");
  if (!found) found = nested("Json", "raw");
  if (!found) return std::nullopt;
  return *found;
}

std::vector<std::string> LogStore::unparsed_logs(std::size_t limit) const {
  std::vector<StoredPtr> entries = snapshot();
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;  // owned: each entry's data is read back per step
  std::size_t skipped_parsed = 0;
  std::size_t no_raw = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (out.size() >= limit) break;
    const Json d = (*it)->data();
    if (!d.is_object()) {
      ++no_raw;
      continue;
    }
    if (d.contains("parsed_by")) {
      ++skipped_parsed;
      continue;
    }
    const std::string* raw = nullptr;
    auto str = [](const Json& obj, const char* key) -> const std::string* {
      if (!obj.is_object()) return nullptr;
      auto f = obj.find(key);
      return f != obj.end() && f->is_string() ? &f->get_ref<const std::string&>() : nullptr;
    };
    raw = str(d, "Raw");
    if (!raw) raw = str(d, "Plain");
    if (!raw && d.contains("Json")) raw = str(d["Json"], "raw");
    if (!raw && d.contains("Structured")) raw = str(d["Structured"], "raw");
    if (!raw) {
      ++no_raw;
      continue;
    }
    if (seen.insert(*raw).second) out.push_back(*raw);
  }
  log().debug("get_unparsed_logs: total={}, skipped_parsed={}, no_raw_text={}, found={}",
              entries.size(), skipped_parsed, no_raw, out.size());
  return out;
}

std::uint64_t LogStore::parse_epoch() const {
  return st_->parse_epoch.load(std::memory_order_acquire);
}

std::size_t LogStore::reparse_threads() {
  return slice_threads();
}

bool LogStore::reparsing() const {
  return st_->reparses.load() > 0;
}

std::optional<std::size_t> LogStore::reparse(const records::LogPipeline* pipeline,
                                             const pipeline::ProcessorMap* processors,
                                             const std::function<bool()>& stop,
                                             const PartRunner& run_parts) {
  auto rules = std::make_shared<const ReparseRules>(pipeline, processors);
  st_->reparses.fetch_add(1);
  struct Counted {
    std::atomic<int>& n;
    ~Counted() { n.fetch_sub(1); }
  } counted{st_->reparses};
  const std::uint64_t ticket = st_->reparse_asked.fetch_add(1) + 1;
  std::lock_guard one_at_a_time(st_->reparse_mu);
  auto superseded = [&] { return st_->reparse_asked.load() != ticket; };
  auto& entries = st_->entries;

  // The pass covers the entries stored now; every entry stored from here on
  // is parsed by these rules (the epoch tells its writer).
  std::uint64_t bound = 0;
  {
    std::unique_lock lock(st_->mu);
    st_->rules = rules;
    st_->parse_epoch.fetch_add(1);
    if (!entries.empty()) bound = st_->seqs.at(entries.size() - 1);
  }
  // However the pass ends, the generation tells every reader that entries
  // were replaced.
  struct Finish {
    State& st;
    ~Finish() {
      std::unique_lock lock(st.mu);
      ++st.generation;
    }
  } finish{*st_};

  std::size_t count = 0;
  std::atomic<bool> asked_to_stop{false};
  std::uint64_t done = 0;  // the newest number read so far
  // A slice as read (the insertion numbers and entries) and as parsed; an
  // entry a part did not reach (the pass was stopped or superseded) stays
  // null in `fresh`, as does one without a received line: both keep their
  // old form.
  struct Slice {
    std::vector<std::uint64_t> seqs;
    std::vector<StoredPtr> old;
    std::vector<StoredPtr> fresh;
  };
  Slice slices[2];
  for (Slice& s : slices) {
    s.seqs.reserve(kReparseSlice);
    s.old.reserve(kReparseSlice);
    s.fresh.reserve(kReparseSlice);
  }
  std::vector<std::size_t> replaced;
  std::atomic<bool> halted{false};
  // Part k of a slice, parsed by one thread with its own room.
  auto parse_part = [&](Slice& s, std::size_t k) {
    ReparseScratch scratch;
    const std::size_t end = std::min(s.old.size(), (k + 1) * kReparsePart);
    for (std::size_t at = k * kReparsePart; at < end; ++at) {
      if (halted.load(std::memory_order_relaxed)) return;
      if (stop && stop()) {
        asked_to_stop.store(true, std::memory_order_relaxed);
        halted.store(true, std::memory_order_relaxed);
        return;
      }
      if (superseded()) {
        halted.store(true, std::memory_order_relaxed);
        return;
      }
      s.fresh[at] = reparse_entry(*s.old[at], *rules, scratch);
    }
  };
  // A parsed slice swapped in under the write lock.
  auto swap_in = [&](Slice& s) {
    std::unique_lock lock(st_->mu);
    replaced.clear();
    for (std::size_t k = 0; k < s.fresh.size(); ++k) {
      if (!s.fresh[k]) continue;  // not reached, or no received line: kept as it is
      const std::size_t at = st_->seqs.lower(s.seqs[k]);
      // Gone meanwhile (evicted, cleared): nothing to replace.
      if (at == entries.size() || st_->seqs.at(at) != s.seqs[k] || entries[at].entry != s.old[k])
        continue;
      st_->bytes -= State::entry_bytes(*s.old[k]);
      st_->bytes += State::entry_bytes(*s.fresh[k]);
      entries[at].entry = std::move(s.fresh[k]);
      replaced.push_back(at);
      ++count;
    }
    // The field columns follow, so queries meanwhile keep using them.
    st_->columns.replaced(State::Listed(entries), replaced);
    lock.unlock();
    // The old entries go here, outside the lock, with their last holder.
    s.old.clear();
    s.fresh.clear();
  };
  // Each slice is parsed while the one before it is swapped in: the swap is
  // one more part beside the parsing parts.
  Slice* next = &slices[0];
  Slice* parsed = nullptr;
  while (!halted.load(std::memory_order_relaxed)) {
    next->seqs.clear();
    next->old.clear();
    next->fresh.clear();
    {
      std::shared_lock lock(st_->mu);
      const std::size_t n = entries.size();
      for (std::size_t at = st_->seqs.upper(done); at < n && next->old.size() < kReparseSlice;
           ++at) {
        const std::uint64_t q = st_->seqs.at(at);
        if (q > bound) break;
        next->seqs.push_back(q);
        next->old.push_back(entries[at].entry);
      }
    }
    if (next->old.empty()) break;
    done = next->seqs.back();
    // Parsed with no lock held: the store goes on meanwhile.
    next->fresh.resize(next->old.size());
    Slice* const swapping = parsed;
    const std::size_t first = swapping ? 1 : 0;
    const std::size_t parts = first + (next->old.size() + kReparsePart - 1) / kReparsePart;
    const std::function<void(std::size_t)> body = [&, swapping, first](std::size_t k) {
      if (k < first)
        swap_in(*swapping);
      else
        parse_part(*next, k - first);
    };
    if (run_parts) {
      run_parts(parts, body);
    } else {
      for (std::size_t k = 0; k < parts; ++k) body(k);
    }
    parsed = next;
    next = next == &slices[0] ? &slices[1] : &slices[0];
  }
  if (parsed) swap_in(*parsed);
  if (asked_to_stop.load()) return std::nullopt;
  return count;
}

LogStore::Joined LogStore::join_entries(const std::function<bool(std::string_view)>& is_start,
                                        std::size_t max_lines, std::size_t max_bytes) {
  Joined out;
  const Sequenced taken = sequenced_snapshot();
  // The groups, each a run of positions in the snapshot, by source: an
  // entry whose first line starts an entry begins a group; another one
  // joins the open group of its source (a group of its own when there is
  // none, or when that group is full).
  struct Group {
    std::vector<std::size_t> members;
    std::size_t bytes = 0;
    std::size_t lines = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> open;  // source -> index in groups
  ReparseScratch scratch;
  std::vector<std::optional<EntryLine>> lines(taken.entries.size());
  for (std::size_t k = 0; k < taken.entries.size(); ++k) {
    lines[k] = entry_line(*taken.entries[k], scratch);
    if (!lines[k]) continue;
    const std::string_view raw = lines[k]->raw;
    const std::string key = lines[k]->source.value_or("");
    const std::size_t line_count = 1 + static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n'));
    const std::string_view first = raw.substr(0, raw.find('\n'));
    auto it = open.find(key);
    const bool joins = it != open.end() && !is_start(first) &&
                       groups[it->second].lines + line_count <= max_lines &&
                       groups[it->second].bytes + 1 + raw.size() <= max_bytes;
    if (joins) {
      Group& g = groups[it->second];
      g.members.push_back(k);
      g.lines += line_count;
      g.bytes += 1 + raw.size();
      continue;
    }
    open[key] = groups.size();
    groups.push_back({{k}, raw.size(), line_count});
  }

  // Each group of several entries as one: the first one's id and arrival
  // with the lines of all, not parsed yet (a re-parse follows).
  const ReparseRules none(nullptr, nullptr);
  struct Merge {
    const Group* group;
    StoredPtr joined;
  };
  std::vector<Merge> merges;
  for (const Group& g : groups) {
    if (g.members.size() < 2) continue;
    std::string text;
    text.reserve(g.bytes);
    for (std::size_t m : g.members) {
      if (!text.empty()) text += '\n';
      text.append(lines[m]->raw);
    }
    StoredPtr joined = reparse_entry(*taken.entries[g.members.front()], none, scratch, &text);
    if (joined) merges.push_back({&g, std::move(joined)});
  }
  if (merges.empty()) return out;

  std::unique_lock lock(st_->mu);
  auto& entries = st_->entries;
  std::unordered_map<std::size_t, StoredPtr> replace;  // store position -> joined entry
  std::unordered_set<std::size_t> drop;
  for (Merge& merge : merges) {
    // Every member still stored as it was read (none evicted or replaced).
    std::vector<std::size_t> at;
    bool whole = true;
    for (std::size_t m : merge.group->members) {
      const std::size_t pos = st_->seqs.lower(taken.seqs[m]);
      if (pos == entries.size() || st_->seqs.at(pos) != taken.seqs[m] ||
          entries[pos].entry != taken.entries[m]) {
        whole = false;
        break;
      }
      at.push_back(pos);
    }
    if (!whole) continue;
    const std::string head = entries[at.front()].entry->id;
    bool pinned = false, guarded = false;
    for (std::size_t k = 1; k < at.size(); ++k) {
      const std::string id = entries[at[k]].entry->id;
      pinned = st_->pinned.erase(id) > 0 || pinned;
      guarded = st_->guards.erase(id) > 0 || guarded;
      out.moved.emplace_back(id, head);
      drop.insert(at[k]);
    }
    if (pinned) st_->pinned.insert(head);
    if (guarded) st_->guards.insert(head);
    replace.emplace(at.front(), std::move(merge.joined));
    ++out.groups;
  }
  if (out.groups == 0) return out;
  ++st_->generation;
  State::Slots kept;
  SeqRuns kept_seqs;
  st_->seqs.for_each(0, entries.size(), [&](std::size_t k, std::uint64_t q) {
    if (drop.contains(k)) return;
    State::Slot& slot = entries[k];
    if (auto it = replace.find(k); it != replace.end()) slot.entry = std::move(it->second);
    kept.push_back(std::move(slot));
    kept_seqs.push_back(q);
  });
  entries = std::move(kept);
  st_->seqs = std::move(kept_seqs);
  st_->columns.reset();
  st_->count_bytes();
  return out;
}

}  // namespace brindlex::log_store
