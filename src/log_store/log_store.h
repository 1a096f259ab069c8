#pragma once
// The bounded in-memory store of received log entries, and the pages
// ("windows") cut from it.
//
// A stored entry is immutable once stored: `StoredLog` is handed out as a
// `StoredPtr` (shared, never deep-copied) to windows, pages and pushes. Its
// compact text, in the form it leaves the store (its data with "id" added),
// is either kept as it is, or, for received entries of the common shapes,
// written on demand from the entry's packed parts (the received line once,
// the parsed fields as slices of it, what entries share in a layout of the
// tab's; see entry_form.h), byte for byte the same. Filters and aggregation
// read the parts directly where they can. A re-parse replaces the stored
// entries with new ones.
//
// Thread rules: every member of LogStore may be called from any thread or
// task; each call takes the store's lock for its own duration only (a
// re-parse takes it a slice at a time, and belongs on the blocking pool as
// it parses every entry). Results are copies or shared immutable entries,
// never references into the store.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log_parser/pipeline.h"
#include "log_store/seq_runs.h"
#include "lines/log_entry.h"
#include "query/query.h"
#include "records/datetime.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::log_store {

using Json = nlohmann::json;

// The field aggregation's types (aggregate.h).
struct ValueCount;
using AggregatedFields = std::unordered_map<std::string, std::vector<ValueCount>>;
using HiddenFields = std::set<std::string, std::less<>>;

namespace detail {
class Packed;
}

// A view of part of a stored entry (its id or its text), valid while the
// entry is alive (hold the StoredPtr). It reads as a std::string_view and
// converts to a std::string where one is needed.
class StoredText : public std::string_view {
 public:
  constexpr StoredText() = default;
  constexpr explicit StoredText(std::string_view v) : std::string_view(v) {}
  operator std::string() const { return std::string(data(), size()); }  // NOLINT: implicit on purpose
  std::string_view view() const { return *this; }

  friend std::string operator+(std::string a, const StoredText& b) { return a.append(b); }
  friend std::string operator+(const char* a, const StoredText& b) {
    return std::string(a).append(b);
  }
  friend std::string operator+(const StoredText& a, std::string_view b) {
    return std::string(a).append(b);
  }
};

// The compact JSON text of a stored entry. Entries stored as text view it
// in place; packed entries write it from their parts each time it is read
// (append_to is the way for code that reads many entries).
//
// It exists only as the `text` of a StoredLog: the text (or the packed
// parts) starts right after that entry, so no pointer to it is kept, and it
// is neither copied nor moved.
class EntryText {
 public:
  EntryText() = default;
  EntryText(const EntryText&) = delete;
  EntryText& operator=(const EntryText&) = delete;

  std::size_t size() const { return bits_ & ~kPackedBit; }
  bool empty() const { return size() == 0; }
  // Appends the text.
  void append_to(std::string& out) const;
  std::string str() const;
  // The text when the entry keeps it as it is; none for a packed entry.
  std::optional<std::string_view> kept() const {
    if (is_packed()) return std::nullopt;
    return std::string_view(data(), size());
  }
  // A packed entry's parts (entry_form.h), else null.
  const char* packed() const { return is_packed() ? data() : nullptr; }

  operator std::string() const { return str(); }  // NOLINT: implicit on purpose
  // The kept text, or a packed entry's text written into a buffer of the
  // calling thread that stays valid until this thread has read eight more
  // packed texts this way.
  operator std::string_view() const;  // NOLINT: implicit on purpose
  std::string_view view() const { return *this; }

  friend bool operator==(const EntryText& a, std::string_view b);
  friend std::string operator+(std::string a, const EntryText& b) {
    b.append_to(a);
    return a;
  }
  friend std::string operator+(const char* a, const EntryText& b) { return std::string(a) + b; }
  friend std::string operator+(const EntryText& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const EntryText& t);

 private:
  friend struct EntryBlocks;
  const char* data() const;
  bool is_packed() const { return (bits_ & kPackedBit) != 0; }
  // The text's size, and in the top bit whether the entry is packed.
  static constexpr std::uint32_t kPackedBit = std::uint32_t{1} << 31;
  std::uint32_t bits_ = 0;
};

// The text of a stored entry's id, as EntryId::text() hands it out: a view
// of the entry's block where the entry keeps the id as text, else the id
// written into this value. Hold it while its view is read: views are only
// taken from a named value (a view of a temporary would not compile).
class IdText {
 public:
  IdText() = default;
  // A view of `kept`, which outlives this value.
  explicit IdText(std::string_view kept) : kept_(kept.data()), size_(static_cast<std::uint32_t>(kept.size())) {}
  IdText(const IdText& o) { *this = o; }
  IdText& operator=(const IdText& o) {
    size_ = o.size_;
    if (o.kept_) {
      kept_ = o.kept_;
    } else {
      kept_ = nullptr;
      std::memcpy(buf_, o.buf_, size_);
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  std::string_view view() const& { return {kept_ ? kept_ : buf_, size_}; }
  std::string_view view() const&& = delete;
  operator std::string_view() const& { return view(); }  // NOLINT: implicit on purpose
  operator std::string_view() const&& = delete;
  std::string str() const { return std::string(kept_ ? kept_ : buf_, size_); }

  // Room for the longest id written rather than viewed.
  static constexpr std::size_t kRoom = 48;

 private:
  friend class EntryId;
  const char* kept_ = nullptr;
  std::uint32_t size_ = 0;
  char buf_[kRoom];
};

// The id of a stored entry, which lives in the entry's block like its text:
// inside the text, after it or the packed parts as text, or, for the
// store's own ids of packed entries, as its numbers (written on demand; see
// entry_form.h). So no view of it is kept, and it holds nothing itself: its
// place and size are read from the entry's block (the packed parts' header,
// or the record that precedes a text). text() writes it, and the
// comparisons and conversions below read it without a copy where it is
// text. Neither copied nor moved.
class EntryId {
 public:
  EntryId() = default;
  EntryId(const EntryId&) = delete;
  EntryId& operator=(const EntryId&) = delete;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  IdText text() const;
  std::string str() const { return text().str(); }
  void append_to(std::string& out) const;
  operator std::string() const { return str(); }  // NOLINT: implicit on purpose
  // The insertion number of a store id (id_sequence of the text).
  std::optional<std::uint64_t> sequence() const;

  friend bool operator==(const EntryId& a, const EntryId& b) {
    const IdText t = b.text();
    return a == t.view();
  }
  friend bool operator==(const EntryId& a, std::string_view b) {
    const IdText t = a.text();
    return t.view() == b;
  }
  friend auto operator<=>(const EntryId& a, std::string_view b) {
    const IdText t = a.text();
    return t.view() <=> b;
  }
  friend std::string operator+(std::string a, const EntryId& b) {
    b.append_to(a);
    return a;
  }
  friend std::string operator+(const char* a, const EntryId& b) { return std::string(a) + b; }
  friend std::string operator+(const EntryId& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const EntryId& id);
};

struct StoredLog;

// A shared stored entry: a pointer that counts its holders in the entry's
// own record (an entry is one block with its text; see StoredLog), so the
// pointer is one word and the count four bytes. The entry is freed with its
// last holder, on whatever thread that is. Like std::shared_ptr<const
// StoredLog> in use: copies share the entry, and it may be null.
class StoredPtr {
 public:
  StoredPtr() = default;
  StoredPtr(std::nullptr_t) {}  // NOLINT: implicit on purpose
  StoredPtr(const StoredPtr& o) noexcept : p_(o.p_) { hold(); }
  StoredPtr(StoredPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  StoredPtr& operator=(const StoredPtr& o) noexcept {
    StoredPtr(o).swap(*this);
    return *this;
  }
  StoredPtr& operator=(StoredPtr&& o) noexcept {
    StoredPtr(std::move(o)).swap(*this);
    return *this;
  }
  ~StoredPtr() { drop(); }

  const StoredLog* get() const noexcept { return p_; }
  const StoredLog& operator*() const noexcept { return *p_; }
  const StoredLog* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { StoredPtr().swap(*this); }
  void swap(StoredPtr& o) noexcept { std::swap(p_, o.p_); }
  // The holders of the entry (0 for null).
  std::uint32_t use_count() const noexcept;

  friend bool operator==(const StoredPtr& a, const StoredPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const StoredPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  friend struct EntryBlocks;
  // Takes over the one holder a new entry is made with.
  explicit StoredPtr(StoredLog* fresh) noexcept : p_(fresh) {}
  void hold() const noexcept;
  void drop() noexcept;
  static void free(const StoredLog* e) noexcept;

  const StoredLog* p_ = nullptr;
};

// One stored entry, as the compact JSON text of the entry as it leaves the
// store: its data with "id" set to the store's id (a producer's own "id" is
// replaced); data that is not an object is kept as {"id", "value"}. No parsed
// tree is held (one costs four to five times as much memory); readers that
// look inside an entry read its text or its packed parts.
//
// The entry (its count of holders and its text's size) and its text (or
// packed parts) are one block of memory of their exact size (see make_entry
// in log_store.cpp); `id` and `text` read from it, so they live exactly as
// long as the entry. The id is the part of the text between the quotes after
// "id":, or follows the text or the packed parts.
struct StoredLog {
  // The StoredPtrs that hold the entry (only they change it).
  mutable std::atomic<std::uint32_t> holders{0};
  EntryText text;
  // Takes no room: it reads the block.
  [[no_unique_address]] EntryId id;

  // The data was not an object.
  bool wrapped() const;

  // The entry as it leaves the store (the text, parsed).
  Json with_id() const;
  // The stored data: the text parsed, without the store's "id" (for wrapped
  // data, the wrapped value).
  Json data() const;

  // Builds an entry and its text.
  static StoredPtr make(std::string_view id, const Json& data);
};

inline void StoredPtr::hold() const noexcept {
  if (p_) p_->holders.fetch_add(1, std::memory_order_relaxed);
}
inline void StoredPtr::drop() noexcept {
  if (p_ && p_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) free(p_);
}
inline std::uint32_t StoredPtr::use_count() const noexcept {
  return p_ ? p_->holders.load(std::memory_order_relaxed) : 0;
}

// One element of a window: a stored entry, or a free JSON value (a page cut
// from a list of values by window_over_values).
class WindowItem {
 public:
  WindowItem() = default;
  WindowItem(StoredPtr stored) : stored_(std::move(stored)) {}  // NOLINT: implicit on purpose
  explicit WindowItem(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}

  const StoredLog* stored() const { return stored_.get(); }
  const StoredPtr& stored_ptr() const { return stored_; }
  // The "id" member when it is a string (held as long as the item).
  std::optional<IdText> id() const;
  // The item as a JSON value (a stored entry in its with_id form).
  Json to_value() const;
  // Appends the item's compact JSON text (the cached text for a stored entry).
  void append_text(std::string& out) const;

 private:
  StoredPtr stored_;
  std::shared_ptr<const Json> value_;
};

enum class WindowDirection : std::uint8_t { Latest = 0, Before = 1, After = 2 };

// The direction words of the front end, compared after lower-casing:
// "before"/"older" → Before, "after"/"newer" → After, anything else → Latest.
WindowDirection parse_direction(std::string_view word);

// One page of entries, oldest first.
struct LogWindow {
  std::vector<WindowItem> logs;
  bool has_more_before = false;
  bool has_more_after = false;
  std::uint64_t total = 0;
  std::optional<std::string> first_id;
  std::optional<std::string> last_id;

  // {"logs":[…],"has_more_before":…,"has_more_after":…,"total":…,
  //  "first_id":…,"last_id":…}; stored entries are written from their cache.
  std::string to_compact() const;
  void append_compact(std::string& out) const;
  Json to_value() const;
};

// The window rule over any list of items (see window_over_values).
LogWindow window_over_items(std::vector<WindowItem> items, const std::optional<std::string>& anchor,
                            WindowDirection direction, std::size_t limit);
// The window rule over shared stored entries; copies only the page's pointers.
LogWindow window_over_stored(const std::vector<StoredPtr>& entries,
                             const std::optional<std::string>& anchor, WindowDirection direction,
                             std::size_t limit);
// The window rule over JSON values (each value's id is its "id" string
// member; a value without one never matches an anchor).
LogWindow window_over_values(std::vector<Json> values, const std::optional<std::string>& anchor,
                             WindowDirection direction, std::size_t limit);

// A query and field filters read once, for deciding many stored entries:
// an entry is kept exactly when query::filter_logs would keep its with_id
// form (the query is not trimmed or normalised here; a blank query with no
// or an empty map keeps everything). The map must outlive the filter.
class StoredFilter {
 public:
  StoredFilter(std::string_view query, std::string_view message_field,
               const query::FieldFilterMap* filters);

  // False when every entry is kept.
  bool active() const { return tree_ || search_ || filters_; }
  bool keep(const StoredLog& entry) const;
  bool keep(const Json& with_id) const;

  // What the filter is made of, for code that decides many entries at once:
  // the query's tree when it parsed, else its keyword search (none for a
  // blank query), then the field filters (null when none) are applied.
  const query::QueryNode* tree() const { return tree_ ? &*tree_ : nullptr; }
  const query::SearchQuery* search() const { return search_ ? &*search_ : nullptr; }
  const query::FieldFilterMap* filters() const { return filters_; }
  std::string_view message_field() const { return message_field_; }

 private:
  std::optional<bool> keep_text(std::string_view text) const;
  std::optional<bool> keep_packed(const detail::Packed& p) const;

  std::string_view message_field_;
  const query::FieldFilterMap* filters_;
  std::optional<query::QueryNode> tree_;
  std::optional<query::SearchQuery> search_;
};

// Keeps, in order, the stored entries that pass the query and the field
// filters (as StoredFilter decides them). The entries themselves are shared,
// not copied.
void filter_stored(std::vector<StoredPtr>& entries, std::string_view query,
                   std::string_view message_field, const query::FieldFilterMap* filters);

// The insertion number of a store id "log-{ms}-{n}" (its counter): entries
// are stored in the order of their numbers, and a re-parse keeps them.
std::optional<std::uint64_t> id_sequence(std::string_view id);

// Hands memory that short-lived values left free back to the system, after
// a burst of stored entries: the allocator keeps freed memory in the process,
// and the queue of lines a burst leaves behind is about as large as the
// entries stored from it. Does something only when at least
// kReleaseAfterEntries entries were stored (in any store) since it last did;
// cheap to call whenever a tab's queue runs empty.
inline constexpr std::uint64_t kReleaseAfterEntries = 10'000;
void release_memory_after_burst();

struct EvictionResult {
  bool evicted = false;
  std::vector<std::string> evicted_ids;  // oldest first
};

struct AddResult {
  std::string id;
  EvictionResult eviction;
};

class StoreBudget;

class LogStore {
 public:
  // A store's clock: milliseconds since the Unix epoch (UTC) for the ids.
  using Clock = std::int64_t (*)();

  // Where a store's ids take their numbers from. Every store of the
  // program shares one counter unless it is given its own (tests that read
  // the numbers do), so no two entries of one run share an id, whatever tab
  // holds them. Empty: the program's.
  struct IdCounter {
    std::shared_ptr<std::atomic<std::uint64_t>> next;
  };
  static IdCounter own_id_counter();

  // A store of the process's budget (StoreBudget::process()).
  explicit LogStore(std::size_t max_logs, Clock clock = nullptr);
  // A store of the process's budget whose ids count on `ids`.
  LogStore(std::size_t max_logs, Clock clock, IdCounter ids);
  // A store of `budget` (none: bounded by its own rules only).
  LogStore(std::size_t max_logs, Clock clock, std::shared_ptr<StoreBudget> budget,
           IdCounter ids = {});

  // Copies share the store.
  LogStore(const LogStore&) = default;
  LogStore& operator=(const LogStore&) = default;

  // An entry's text written before its id is known: the text is
  // head + "\"id\":" + the quoted id + tail. Preparing is the costly part
  // of adding (it writes the whole data); it needs no lock and may run on
  // any thread, so batches of entries can be prepared off the tab's task.
  struct Prepared {
    std::string head;
    std::string tail;
    bool wrapped = false;
    // When not empty, the entry's packed parts (head and tail are then
    // empty) and the size of its text without the id.
    std::string packed;
    std::size_t packed_text_size = 0;
  };
  static Prepared prepare(const Json& data);

  // What a tab adds to a received entry: when it arrived, the source it came
  // from (only named while the tab has two or more), and which processor
  // parsed it.
  struct Arrival {
    std::string received_at;
    std::optional<std::string> source;
    std::optional<std::string> parsed_by;
    std::optional<std::string> parsed_by_name;
    // The time `received_at` writes, when the caller has it (saves reading
    // the text back).
    std::optional<records::Timestamp> received_time;
  };
  // prepare() of the entry's stored form with "_received_at", "_source",
  // "parsed_by" and "parsed_by_name" set, written without building it.
  static Prepared prepare_received(const lines::LogEntry& entry, const Arrival& arrival);
  // The same for an entry whose member of the stored form ("Kind":body, as
  // LogEntry::append_member writes it) is already written.
  static Prepared prepare_received_member(std::string_view member, const Arrival& arrival);
  // The same for the parts of the common received entries, written as
  //   LogEntry::structured(raw, format, fields).append_member
  // for `fields` that are all strings, given in ascending order of their
  // names, each name once (a grok match, whose values are slices of `raw`);
  struct StringField {
    std::string_view name;
    std::string_view value;
  };
  static Prepared prepare_received_strings(std::string_view raw,
                                           std::span<const StringField> fields,
                                           std::string_view format, const Arrival& arrival);
  //   "Json":{"raw":raw,"value":value_text}
  // for a value already written as compact text (keys in ascending order);
  static Prepared prepare_received_json(std::string_view raw, std::string_view value_text,
                                        const Arrival& arrival);
  //   "Structured":{"fields":fields_text,"format":format,"raw":raw}
  // for fields already written as a compact object's text.
  static Prepared prepare_received_json_fields(std::string_view raw, std::string_view fields_text,
                                               std::string_view format, const Arrival& arrival);

  // The same four, written into `out` (whatever it held), so that a caller
  // preparing many entries one after the other reuses its room.
  static void prepare_received_into(Prepared& out, const lines::LogEntry& entry, const Arrival& arrival);
  static void prepare_received_strings_into(Prepared& out, std::string_view raw,
                                            std::span<const StringField> fields,
                                            std::string_view format, const Arrival& arrival);
  static void prepare_received_json_into(Prepared& out, std::string_view raw,
                                         std::string_view value_text, const Arrival& arrival);
  static void prepare_received_json_fields_into(Prepared& out, std::string_view raw,
                                                std::string_view fields_text,
                                                std::string_view format, const Arrival& arrival);

  // Assigns the id "log-{ms}-{n}", appends and runs one eviction pass.
  AddResult add(Json data);
  // The same with the text already written; add(d) is add_prepared(prepare(d)).
  // `epoch`: the parse_epoch() read before the entry was parsed (see there).
  StoredPtr add_prepared(Prepared prepared, EvictionResult* eviction = nullptr,
                         std::optional<std::uint64_t> epoch = std::nullopt);
  // The same with the stored entry handed back (for pushes that follow).
  StoredPtr add_stored(Json data, EvictionResult* eviction = nullptr);

  // Entries built ahead of being stored, on the threads that parse them:
  // their ids are reserved in the order they will be stored, each entry is
  // built with its id on any thread, and add_built stores them, in the order
  // of their ids, after every entry stored before (the one caller that
  // reserves adds nothing else meanwhile).
  std::uint64_t reserve_ids(std::size_t count);
  // The entry "log-{ms}-{n}" from its prepared text.
  StoredPtr build(const Prepared& prepared, std::uint64_t n) const;
  // Stores built entries, oldest first, under one lock, and evicts as adding
  // them one at a time would have: the same entries leave and the eviction
  // count grows by the same number of passes. `epoch` as for add_prepared.
  void add_built(std::span<const StoredPtr> entries,
                 std::optional<std::uint64_t> epoch = std::nullopt);

  // Counts the re-parses begun. A writer that parses lines with the tab's
  // pipeline reads it before it reads the pipeline, and hands it to
  // add_prepared or add_built with what it parsed: entries parsed before a
  // re-parse began and stored after it (a batch under way meanwhile) are
  // then parsed again by that re-parse's rules as they are stored, so every
  // entry ends in the form of the newest re-parse. Without an epoch, an
  // entry is stored as it is.
  std::uint64_t parse_epoch() const;
  // Whether a re-parse is asked for or running (its entries are then in
  // two forms side by side).
  bool reparsing() const;

  EvictionResult enforce_capacity();

  LogWindow window(const std::optional<std::string>& anchor, WindowDirection direction,
                   std::size_t limit) const;

  // A page of the `limit` matches nearest the anchor: after it (After), or
  // before it (Before) or the newest (Latest, or an anchor not stored). The
  // whole side of the anchor is decided under one read lock, so `total` is
  // the number of matches on that side and has_more_before (has_more_after
  // for After) says whether matches beyond the page exist. An empty query
  // and no (or an empty) map still scans.
  LogWindow filtered_window(std::string_view query, std::string_view message_field,
                            const query::FieldFilterMap* filters,
                            const std::optional<std::string>& anchor, WindowDirection direction,
                            std::size_t limit) const;

  // Every entry, oldest first, shared.
  std::vector<StoredPtr> snapshot() const;
  // The stored entries with these ids, in the order asked (null for an id
  // that is not stored).
  std::vector<StoredPtr> find(const std::vector<std::string>& ids) const;

  // The same with each entry's insertion number (increasing in store order,
  // kept by a re-parse) and the store's generation, which changes whenever
  // entries are replaced or removed other than by eviction (a clear; a
  // re-parse, once it has replaced them all).
  struct Sequenced {
    std::vector<StoredPtr> entries;
    std::vector<std::uint64_t> seqs;
    std::uint64_t generation = 0;
    std::size_t stored = 0;  // the entries in the store when it was read
  };
  Sequenced sequenced_snapshot() const;
  // The stored entries that pass the query and the field filters, oldest
  // first, with their insertion numbers: exactly what filter_stored keeps of
  // snapshot(). Decided from the store's field columns where they can tell
  // (a comparison or filter that names a field: the field's values are
  // compared once each, then looked up per entry), per entry elsewhere.
  Sequenced matching(std::string_view query, std::string_view message_field,
                     const query::FieldFilterMap* filters) const;
  // The field counts of the stored entries that pass the query and the
  // filters (every entry without either): aggregate_entries of those
  // entries, the same result, counted from the store's field columns where
  // they cover the entries (each distinct value once) and entry by entry
  // elsewhere. A routine count (`routine`: the tab's periodic one) builds no
  // columns in a store that has none yet, so a store nobody queries keeps
  // no columns.
  AggregatedFields aggregate(const HiddenFields& hidden, std::string_view message_field,
                             std::string_view query = {},
                             const query::FieldFilterMap* filters = nullptr,
                             bool routine = false) const;

  // The field columns now (for figures and tests): the bytes they take, the
  // fields that have one, in the order they were built, and how many
  // decisions for an entry they have made so far.
  struct ColumnFigures {
    std::size_t bytes = 0;
    std::vector<std::string> names;
    std::uint64_t decided = 0;
    std::uint64_t aggregations = 0;  // counted from the columns
  };
  ColumnFigures column_figures() const;
  // Drops the field columns; they are built again when next needed.
  void drop_columns();

  // What a reader that keeps its own list of entries needs to follow the
  // store, read under one lock: the insertion numbers of every stored entry
  // as runs of consecutive numbers, and the entries numbered above `after`
  // (with their numbers). Eviction takes the oldest unprotected entries, so
  // the runs are few: one, plus one per pinned or guarded entry kept in
  // front of a gap.
  // When `generation` is not the store's, `after` counts as 0 (every entry).
  // Costs O(runs × log n) for the runs and O(new entries) for the rest.
  using Run = SeqRuns::Run;
  struct Changes {
    std::uint64_t generation = 0;
    std::size_t size = 0;   // entries stored
    std::vector<Run> runs;  // ascending, none adjacent to the next
    std::vector<StoredPtr> entries;
    std::vector<std::uint64_t> seqs;
  };
  Changes changes_since(std::uint64_t generation, std::uint64_t after) const;
  // Every entry, oldest first, as JSON values with their "id".
  std::vector<Json> all_entries() const;

  struct State;

  // A read of the store under its read lock, held for the reader's life:
  // adds, evictions and pins wait meanwhile, so keep it short and call no
  // other member of the store while holding one. Positions are positions in
  // the store, oldest first; insertion numbers ascend with them.
  class Reader {
   public:
    explicit Reader(const LogStore& store);
    Reader(Reader&&) noexcept;
    ~Reader();

    std::uint64_t generation() const;
    std::size_t size() const;
    std::uint64_t seq(std::size_t pos) const;
    const StoredLog& at(std::size_t pos) const;
    const StoredPtr& shared(std::size_t pos) const;
    // The first position whose insertion number is not below / above `seq`.
    std::size_t lower(std::uint64_t seq) const;
    std::size_t upper(std::uint64_t seq) const;
    // The position of the entry with this id.
    std::optional<std::size_t> find(std::string_view id) const;
    // The insertion numbers of every stored entry as runs (see Changes).
    std::vector<Run> runs() const;
    std::set<std::string> pinned_ids() const;
    // How many stored entries are pinned (they are kept beside the limit).
    std::size_t pinned_stored() const;
    bool paused() const;

    // Which of the entries at positions [from, to) `filter` keeps: their
    // insertion numbers, ascending, appended to `out`. Every stored-entry
    // query decision of a tab goes through here; large ranges are decided
    // in slices on a few threads.
    void match(const StoredFilter& filter, std::size_t from, std::size_t to,
               std::vector<std::uint64_t>& out) const;

   private:
    std::shared_ptr<const State> st_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  std::size_t len() const;
  std::size_t max_logs() const;
  // The memory the entries take (stored_bytes()).
  std::size_t estimated_bytes() const;
  std::uint64_t eviction_count() const;

  std::vector<std::string> set_max_logs(std::size_t max_logs);

  bool toggle_pin(const std::string& id);
  // One step each: true when the id was added (pin) or removed (unpin).
  bool pin(const std::string& id);
  bool unpin(const std::string& id);
  // Pins asked for from outside (commands, agents) are bounded, so that no
  // caller grows the store, and with it every window push, without limit: an
  // id longer than kMaxPinIdBytes fails with "Invalid log id", and while
  // kMaxLoosePins pinned ids name no stored entry, pinning another such id
  // fails with "Too many pinned entries". Otherwise as pin() and toggle_pin().
  static constexpr std::size_t kMaxPinIdBytes = 256;
  static constexpr std::size_t kMaxLoosePins = 10'000;
  Result<bool> pin_bounded(const std::string& id);
  Result<bool> toggle_pin_bounded(const std::string& id);
  // "Invalid log id" for an id longer than kMaxPinIdBytes.
  static Status check_log_id(std::string_view id);
  std::set<std::string> pinned_ids() const;
  bool is_pinned(const std::string& id) const;
  void clear_pins();

  // Removes all entries (or all unpinned ones); returns the removed ids,
  // oldest first.
  std::vector<std::string> clear(bool keep_pinned);

  void set_guard_ids(std::unordered_set<std::string> ids);
  void set_paused(bool paused);
  bool paused() const;

  // The received line inside an entry's data: the first string among
  // ["Raw"], ["Plain"], ["Parsed"]["_raw"], ["Structured"]["raw"], ["_raw"],
  // ["Json"]["raw"].
  static std::optional<std::string> raw_text(const Json& value);

  // Distinct raw texts of entries no pipeline parsed, newest first.
  std::vector<std::string> unparsed_logs(std::size_t limit) const;

  // Re-parses every entry with raw text in place (ids, order and pins stay);
  // with no pipeline (or no processors) each line goes through
  // LogEntry::from_line. Returns the number of entries re-parsed.
  //
  // The pass goes through the entries stored when it begins, oldest first,
  // kReparseSlice at a time: a slice is read under the read lock, parsed
  // with no lock held, and swapped in under the write lock (an entry
  // evicted or cleared meanwhile is left out), so adds, queries and pushes
  // never wait for more than one swap. Entries stored meanwhile are in the
  // new form already (see parse_epoch). The field columns follow each swap;
  // until the pass ends, readers meet old and new forms side by side, and
  // the generation changes at its end.
  //
  // One re-parse of a store runs at a time: a second one waits, and the one
  // running stops at its next entry (its rules are no longer the newest)
  // and returns what it did. `stop`, asked before each entry, ends the pass
  // where it is (the entries not reached keep their old form): the result
  // is then none.
  //
  // A slice is parsed in parts of kReparsePart entries, handed to
  // `run_parts` (which may run them on several threads at once; without
  // it they run in turn on this thread); `stop` is then asked from each.
  static constexpr std::size_t kReparseSlice = 4096;
  static constexpr std::size_t kReparsePart = 256;
  // Runs body(k) for every k in [0, parts) and returns once all have ended.
  using PartRunner =
      std::function<void(std::size_t parts, const std::function<void(std::size_t)>& body)>;
  // The threads a pass's parts are best run on at once, the calling one
  // among them: as many as other work over many entries takes (one per
  // core the process may run on, at most eight).
  static std::size_t reparse_threads();
  std::optional<std::size_t> reparse(const records::LogPipeline* pipeline,
                                     const pipeline::ProcessorMap* processors,
                                     const std::function<bool()>& stop = {},
                                     const PartRunner& run_parts = {});

  // Joins stored entries as a multiline rule joins lines on the way in: an
  // entry whose first line is no start (`is_start` false) joins the entry
  // before it from the same source ("_source"), up to `max_lines` lines
  // and `max_bytes` bytes in one entry. The joined entry keeps the first
  // one's id and arrival and holds the lines of all, not parsed (a re-parse
  // follows); the others leave the store, and a pin or a guard of one of
  // them moves to the joined entry. Read without a lock and applied under
  // the write lock: a group whose entries were evicted or replaced
  // meanwhile stays as it is. The generation changes when something was
  // joined.
  struct Joined {
    std::size_t groups = 0;  // the entries that took others in
    // Each entry that left, with the id of the entry that now holds its lines.
    std::vector<std::pair<std::string, std::string>> moved;
  };
  Joined join_entries(const std::function<bool(std::string_view)>& is_start,
                      std::size_t max_lines, std::size_t max_bytes);

  // Eviction paused (the user reads older entries) lets the store grow, but
  // not without bound: past this many times its limit, or past
  // kPausedMaxBytes of entries more than it held when the pause began,
  // the store resumes eviction by itself (down to its limit, still sparing
  // pinned entries; the guard ends with the pause) and counts one overflow.
  static constexpr std::size_t kPausedGrowthFactor = 10;
  static constexpr std::size_t kPausedMaxBytes = std::size_t{512} << 20;
  // The byte bound of a paused store (kPausedMaxBytes unless set).
  void set_paused_max_bytes(std::size_t bytes);
  // Beside its entry limit, a store keeps entries that take at most
  // kMaxStoredBytes of memory, or kBoundBytesPerEntry for each entry its
  // limit allows when that is more (paused or not): past it the oldest
  // unpinned, unguarded entries are evicted, so a sender of very long lines
  // cannot fill the memory, while a tab of ordinary lines (a few hundred
  // bytes each, packed or not) reaches its entry limit first, whatever the
  // limit.
  static constexpr std::size_t kMaxStoredBytes = std::size_t{1} << 30;
  static constexpr std::size_t kBoundBytesPerEntry = 512;
  // The bound's kMaxStoredBytes part (for tests); evicts down to the bound.
  void set_max_bytes(std::size_t bytes);
  // The bound in force: the larger of the two.
  std::size_t byte_bound() const;
  // How often a paused store resumed eviction by itself (never reset).
  std::uint64_t pause_overflows() const;
  // How many entries a byte bound took that the entry limit would have
  // kept: long lines past the bound, or new lines when protected entries
  // alone fill it, and entries whose text would be larger than any store
  // holds (kMaxStoredBytes), each stored as a short entry that says so
  // instead (never reset).
  std::uint64_t memory_dropped() const;
  // The memory the stored entries take: each entry's block (its record with
  // its count of holders, text or packed parts and id) and its slot in the
  // store.
  std::size_t stored_bytes() const;

  // Called after the budget took entries from this store while another
  // store was growing (on that store's thread, with no lock held), so that
  // the owner can show what is left; replaces the one set before.
  void on_budget_eviction(std::function<void()> notify);

 private:
  friend class StoreBudget;
  std::shared_ptr<State> st_;
};

// The memory bound of all stores together, beside each store's own: the
// larger of kMinBytes and kBoundBytesPerEntry for every entry the stores'
// limits allow together, and never more than the cap (half the machine's
// physical memory, which the program sets at start). So stores of the
// default limit stop near kMinBytes together, however many there are,
// while a store whose limit was raised keeps the room its limit asks for.
// Past the bound, the stores that hold the most beyond their share (the
// bound split in proportion to their limits; equal limits, equal shares)
// evict their oldest unprotected entries, counted in each store's
// memory_dropped and in dropped() here.
//
// What the program holds for the tabs on the way to their stores (queued
// lines, lines being parsed, partial lines and request bodies: set_held)
// counts against the bound beside the stores, so the stores give room for
// it and what the process holds for the tabs stays near the bound.
//
// Stores check the budget as they grow (every check_step() bytes), so
// together they pass the bound by at most that much per store for a moment.
// Every member may be called from any thread.
class StoreBudget {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{2} << 30;
  // The largest growth of one store between two checks.
  static constexpr std::size_t kMaxCheckStep = std::size_t{64} << 10;

  StoreBudget();
  ~StoreBudget();
  StoreBudget(const StoreBudget&) = delete;
  StoreBudget& operator=(const StoreBudget&) = delete;

  // The budget of every store made without one.
  static const std::shared_ptr<StoreBudget>& process();

  // The bound's fixed part (kMinBytes unless set; tests make it small) and
  // its cap (none unless set); both check the bound at once.
  void set_min_bytes(std::size_t bytes);
  void set_cap(std::size_t bytes);

  // What is held for the tabs outside their stores, read at each check.
  void set_held(std::function<std::size_t()> held);

  struct Figures {
    std::size_t bytes = 0;      // what the member stores' entries take, and `held`
    std::size_t held = 0;       // what is held for the tabs outside their stores
    std::size_t bound = 0;      // the bound now
    std::uint64_t dropped = 0;  // entries the bound took, ever
    std::size_t stores = 0;
  };
  Figures figures() const;
  // The bound for stores whose limits allow `entries` entries together.
  std::size_t bound_for(std::size_t entries) const;
  // Brings the member stores within the bound now.
  void enforce() { enforce_from(nullptr); }
  // How much a store grows between two checks: a thousandth of the bound,
  // at most kMaxCheckStep.
  std::size_t check_step() const { return step_.load(std::memory_order_relaxed); }

 private:
  friend class LogStore;
  friend struct LogStore::State;
  struct Member;
  void join(const std::shared_ptr<LogStore::State>& store);
  void set_notify(const LogStore::State* store, std::function<void()> notify);
  // As enforce(); `self` is the store that grew (its owner shows what it
  // holds by itself, so it is not notified).
  void enforce_from(const LogStore::State* self);

  std::size_t held_now() const;

  mutable std::mutex mu_;
  std::vector<Member> members_;        // guarded by mu_
  std::function<std::size_t()> held_;  // guarded by mu_
  std::atomic<std::size_t> min_bytes_{kMinBytes};
  std::atomic<std::size_t> cap_;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::size_t> step_{kMaxCheckStep};
};

}  // namespace brindlex::log_store
