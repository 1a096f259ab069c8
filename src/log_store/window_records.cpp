// Descriptor tables of the window, marker and memory records, and the
// compact writers of windows that copy the stored entries' cached text.

#include "log_store/window_records.h"

#include "records/descriptor.h"

namespace brindlex::records {

using log_store::AggregatedFields;
using log_store::DetailedMemoryStats;
using log_store::FieldsAggregated;
using log_store::LogWindow;
using log_store::MemoryComponents;
using log_store::MemoryUsage;
using log_store::TabList;
using log_store::TabMarker;
using log_store::TabMemoryStats;
using log_store::TabMemoryUse;
using log_store::TabStats;
using log_store::TabSummary;
using log_store::TabWindowUpdate;
using log_store::WindowItem;

namespace {

// The entries of a window: each in the form it leaves the store.
struct WindowItemsK {
  using T = std::vector<WindowItem>;
  // Reads the whole value as generic JSON first and moves each element into a WindowItem, so the
  // elements themselves are not checked here. The old contents are cleared only after the type
  // check.
  static void read(Source& s, T& v) {
    Json array;
    s.read_any(array);
    if (!array.is_array()) s.fail_unexpected("a sequence");
    v.clear();
    for (Json& e : array) v.emplace_back(std::move(e));
  }
  // Goes through a JSON value for each item. The compact writers further down copy the cached text
  // instead, and their output has to stay equal to what this produces.
  static void write(Sink& k, const T& v) {
    k.begin_array();
    for (const WindowItem& item : v) k.json(item.to_value());
    k.end_array();
  }
  // Gives only the number of entries, so a diagnostic stays short however large the window is.
  static void diag(std::string& o, const T& v) { o += std::to_string(v.size()) + " entries"; }
};

// Field path → [{"count", "value"}, …].
struct AggregatedK {
  using T = AggregatedFields;
  // Lenient below the top level: only a value that is not a map is reported. A "count" that is not
  // an unsigned number, or a "value" that is not a string, leaves that member at its default, and
  // the element is still added. So [{"count":3,"value":"warn"},{"count":-1}] gives two elements,
  // the second with both defaults.
  static void read(Source& s, T& v) {
    Json object;
    s.read_any(object);
    if (!object.is_object()) s.fail_unexpected("a map");
    v.clear();
    for (const auto& [path, list] : object.items()) {
      // Creates the path before its list is checked, so a path whose value is not an array is kept
      // with an empty list.
      auto& out = v[path];
      if (!list.is_array()) continue;
      for (const Json& e : list) {
        log_store::ValueCount vc;
        if (auto c = e.find("count"); c != e.end() && c->is_number_unsigned())
          vc.count = c->get<std::uint64_t>();
        if (auto t = e.find("value"); t != e.end() && t->is_string())
          vc.value = t->get<std::string>();
        out.push_back(std::move(vc));
      }
    }
  }
  // Writes "count" before "value" in each element; a path with an empty list is still written, as
  // [].
  static void write(Sink& k, const T& v) {
    k.begin_object();
    for (const auto& [path, list] : v) {
      k.key(path);
      k.begin_array();
      for (const log_store::ValueCount& vc : list) {
        k.begin_object();
        k.key("count");
        k.u64(vc.count);
        k.key("value");
        k.string(vc.value);
        k.end_object();
      }
      k.end_array();
    }
    k.end_object();
  }
  static void diag(std::string& o, const T& v) { o += std::to_string(v.size()) + " fields"; }
};

using OptString = OptK<StringK>;
using U64 = UIntK<std::uint64_t>;

}  // namespace

// The table is built on the first call and shared by later ones, as with the other describe
// functions below. The order and the keys matter twice here: append_window_rest writes the same
// fields by hand, so a field added, renamed or moved in this table must change there too, or the
// two texts differ.
template <>
const RecordDesc& describe<LogWindow>() {
  static const RecordDesc d("LogWindow",
                            {
                                required<&LogWindow::logs, WindowItemsK>("logs"),
                                required<&LogWindow::has_more_before, BoolK>("has_more_before"),
                                required<&LogWindow::has_more_after, BoolK>("has_more_after"),
                                required<&LogWindow::total, U64>("total"),
                                required<&LogWindow::first_id, OptString>("first_id"),
                                required<&LogWindow::last_id, OptString>("last_id"),
                            });
  return d;
}
BRINDLEX_RECORD(LogWindow)

template <>
const RecordDesc& describe<TabMarker>() {
  // The keys are camelCase while the members are snake_case, so renaming a member leaves the
  // written text alone, but changing a key string changes what readers get.
  static const RecordDesc d(
      "TabMarker", {
                       required<&TabMarker::id, StringK>("id"),
                       required<&TabMarker::label, StringK>("label"),
                       required<&TabMarker::created_at, StringK>("createdAt"),
                       required<&TabMarker::color, OptString>("color"),
                       required<&TabMarker::inserted_after_log_id, OptString>("insertedAfterLogId"),
                   });
  return d;
}
BRINDLEX_RECORD(TabMarker)

template <>
const RecordDesc& describe<TabWindowUpdate>() {
  // tab_window_update_text writes these keys by hand in this same order, so both places must
  // change together. The nested window keeps its own snake_case keys inside this camelCase record.
  static const RecordDesc d(
      "TabWindowUpdate", {
                             required<&TabWindowUpdate::tab_id, StringK>("tabId"),
                             required<&TabWindowUpdate::window, RecK<LogWindow>>("window"),
                             required<&TabWindowUpdate::pinned_ids, ListK<StringK>>("pinnedIds"),
                             required<&TabWindowUpdate::markers, ListK<RecK<TabMarker>>>("markers"),
                             required<&TabWindowUpdate::unfiltered_total, U64>("unfilteredTotal"),
                         });
  return d;
}
BRINDLEX_RECORD(TabWindowUpdate)

template <>
const RecordDesc& describe<FieldsAggregated>() {
  static const RecordDesc d("FieldsAggregated",
                            {
                                required<&FieldsAggregated::tab_id, OptString>("tabId"),
                                required<&FieldsAggregated::fields, AggregatedK>("fields"),
                            });
  return d;
}
BRINDLEX_RECORD(FieldsAggregated)

template <>
const RecordDesc& describe<TabSummary>() {
  static const RecordDesc d("TabSummary", {
                                              required<&TabSummary::id, StringK>("id"),
                                              required<&TabSummary::name, StringK>("name"),
                                          });
  return d;
}
BRINDLEX_RECORD(TabSummary)

template <>
const RecordDesc& describe<TabList>() {
  static const RecordDesc d("TabList",
                            {
                                required<&TabList::tabs, ListK<RecK<TabSummary>>>("tabs"),
                            });
  return d;
}
BRINDLEX_RECORD(TabList)

template <>
const RecordDesc& describe<TabStats>() {
  static const RecordDesc d("TabStats", {
                                            required<&TabStats::log_count, U64>("log_count"),
                                            required<&TabStats::memory_usage, U64>("memory_usage"),
                                            required<&TabStats::source_count, U64>("source_count"),
                                        });
  return d;
}
BRINDLEX_RECORD(TabStats)

template <>
const RecordDesc& describe<TabMemoryStats>() {
  // Uses camelCase keys, unlike TabMemoryUse below, which writes "tab_id" for the member that is
  // "tabId" here. The two records are not interchangeable for a reader.
  static const RecordDesc d(
      "TabMemoryStats",
      {
          required<&TabMemoryStats::tab_id, StringK>("tabId"),
          required<&TabMemoryStats::tab_name, StringK>("tabName"),
          required<&TabMemoryStats::log_count, U64>("logCount"),
          required<&TabMemoryStats::log_store_bytes, U64>("logStoreBytes"),
          required<&TabMemoryStats::aggregation_cache_bytes, U64>("aggregationCacheBytes"),
          required<&TabMemoryStats::total_bytes, U64>("totalBytes"),
          required<&TabMemoryStats::bound_bytes, U64>("boundBytes"),
          required<&TabMemoryStats::dropped_entries, U64>("droppedEntries"),
      });
  return d;
}
BRINDLEX_RECORD(TabMemoryStats)

template <>
const RecordDesc& describe<MemoryComponents>() {
  static const RecordDesc d(
      "MemoryComponents",
      {
          required<&MemoryComponents::log_store_total, U64>("logStoreTotal"),
          required<&MemoryComponents::aggregation_cache, U64>("aggregationCache"),
          required<&MemoryComponents::other, U64>("other"),
      });
  return d;
}
BRINDLEX_RECORD(MemoryComponents)

template <>
const RecordDesc& describe<DetailedMemoryStats>() {
  // "components" and "tabs" are nested records written through their own tables, so a change to
  // MemoryComponents or TabMemoryStats shows up in this text as well.
  static const RecordDesc d(
      "DetailedMemoryStats",
      {
          required<&DetailedMemoryStats::process_physical_mem, U64>("processPhysicalMem"),
          required<&DetailedMemoryStats::process_virtual_mem, U64>("processVirtualMem"),
          required<&DetailedMemoryStats::components, RecK<MemoryComponents>>("components"),
          required<&DetailedMemoryStats::tabs, ListK<RecK<TabMemoryStats>>>("tabs"),
          required<&DetailedMemoryStats::stores_bound_bytes, U64>("storesBoundBytes"),
          required<&DetailedMemoryStats::stores_dropped_entries, U64>("storesDroppedEntries"),
          required<&DetailedMemoryStats::stores_bytes, U64>("storesBytes"),
          required<&DetailedMemoryStats::held_bytes, U64>("heldBytes"),
      });
  return d;
}
BRINDLEX_RECORD(DetailedMemoryStats)

template <>
const RecordDesc& describe<TabMemoryUse>() {
  static const RecordDesc d("TabMemoryUse", {
                                                required<&TabMemoryUse::tab_id, StringK>("tab_id"),
                                                required<&TabMemoryUse::bytes, U64>("bytes"),
                                                required<&TabMemoryUse::bound, U64>("bound"),
                                                required<&TabMemoryUse::dropped, U64>("dropped"),
                                            });
  return d;
}
BRINDLEX_RECORD(TabMemoryUse)

template <>
const RecordDesc& describe<MemoryUsage>() {
  static const RecordDesc d("MemoryUsage",
                            {
                                required<&MemoryUsage::physical_mem, U64>("physical_mem"),
                                required<&MemoryUsage::virtual_mem, U64>("virtual_mem"),
                                required<&MemoryUsage::stores_bytes, U64>("stores_bytes"),
                                required<&MemoryUsage::stores_bound, U64>("stores_bound"),
                                required<&MemoryUsage::stores_dropped, U64>("stores_dropped"),
                                required<&MemoryUsage::held_bytes, U64>("held_bytes"),
                                required<&MemoryUsage::tabs, ListK<RecK<TabMemoryUse>>>("tabs"),
                            });
  return d;
}
BRINDLEX_RECORD(MemoryUsage)

}  // namespace brindlex::records

namespace brindlex::log_store {

namespace {

// Writes `window` with the fields after "logs" through the record layer's
// text writer, so numbers and strings are written the one way.
std::size_t window_size_hint(const LogWindow& w) {
  // An estimate for reserve only: a figure that is too low costs a reallocation, not a wrong
  // result. An item with stored text counts its exact length, any other a flat 64, and each one
  // more byte for its comma. Two stored items of 300 and 500 bytes give 160 + 301 + 501 = 962.
  std::size_t n = 160;
  for (const WindowItem& item : w.logs) n += (item.stored() ? item.stored()->text.size() : 64) + 1;
  return n;
}

// The window's fields after "logs", from the closing bracket of the list.
void append_window_rest(std::string& out, const LogWindow& w) {
  // Closes a list that the caller has opened with "logs":[ and, at the end, the window object
  // itself. Without that opening the text is not valid JSON.
  out += "],\"has_more_before\":";
  out += w.has_more_before ? "true" : "false";
  out += ",\"has_more_after\":";
  out += w.has_more_after ? "true" : "false";
  out += ",\"total\":";
  out += std::to_string(w.total);
  out += ",\"first_id\":";
  // An absent id is written as a bare null, never left out, as the table's optional string does; a
  // present one is quoted and escaped by the record layer.
  if (w.first_id)
    records::append_json_string(out, *w.first_id);
  else
    out += "null";
  out += ",\"last_id\":";
  if (w.last_id)
    records::append_json_string(out, *w.last_id);
  else
    out += "null";
  out += '}';
}

// Writes the items without the surrounding brackets, so that it fits both append_window and the
// write_logs callback of tab_window_update_text. An empty list adds nothing, which leaves [] in
// the result.
void append_window_logs(std::string& out, const LogWindow& w) {
  for (std::size_t i = 0; i < w.logs.size(); ++i) {
    if (i) out += ',';
    w.logs[i].append_text(out);
  }
}

void append_window(std::string& out, const LogWindow& w) {
  // Reserves on top of what `out` already holds, since append_compact may be given a string with
  // text in it.
  out.reserve(out.size() + window_size_hint(w));
  out += "{\"logs\":[";
  append_window_logs(out, w);
  append_window_rest(out, w);
}

}  // namespace

std::string LogWindow::to_compact() const {
  std::string out;
  append_window(out, *this);
  return out;
}

// Adds to the end of `out` and keeps what is there, so a window can be embedded in a larger text
// without a temporary string.
void LogWindow::append_compact(std::string& out) const {
  append_window(out, *this);
}

// Takes the way through the descriptor table, so each item is turned into a JSON value and its
// cached text is not copied.
Json LogWindow::to_value() const {
  return records::to_value(*this);
}

std::string window_text(const LogWindow& window) {
  return window.to_compact();
}

// Dereferences each pointer unchecked, so none may be null. The reserve counts a comma for every
// entry, though the last has none: three entries of 10 bytes reserve 2 + 33 = 35 and take 34.
std::string entries_text(const std::vector<StoredPtr>& entries) {
  std::size_t size = 2;
  for (const auto& e : entries) size += e->text.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ',';
    entries[i]->text.append_to(text);
  }
  text += ']';
  return text;
}

// Must follow the layout of entries_text: two brackets, the texts, and a comma between neighbours.
// The sum counts one comma too many unless the list is empty, hence the last step: three entries
// of 10 bytes give 34, none gives 2 for [].
std::size_t entries_text_size(const std::vector<StoredPtr>& entries) {
  std::size_t size = 2;
  for (const auto& e : entries) size += e->text.size() + 1;
  return entries.empty() ? size : size - 1;
}

std::optional<std::string> answer_too_large(std::size_t bytes, std::string_view how) {
  // The limit itself is still allowed: 134,217,728 bytes pass, and one byte more is refused with
  // "135 MB" in the message.
  if (bytes <= kMaxAnswerBytes) return std::nullopt;
  // Megabytes, rounded up, with thousands grouped.
  std::string digits = std::to_string((bytes + 999'999) / 1'000'000);
  std::string mb;
  // Puts a comma before a digit when the digits left, itself included, are a multiple of three:
  // "1234" becomes "1,234". The test for i > 0 keeps "135" from starting with a comma.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) mb += ',';
    mb += digits[i];
  }
  // The shift turns the limit into binary MiB, while the size before it is in decimal MB, so the
  // two figures are not in the same unit.
  return "The answer would take " + mb + " MB written out, more than the " +
         std::to_string(kMaxAnswerBytes >> 20) + " MiB one answer carries: " + std::string(how);
}

// The callback holds `u` by reference, which is enough because the other overload calls it before
// returning and does not keep it.
std::string tab_window_update_text(const TabWindowUpdate& u) {
  return tab_window_update_text(u, window_size_hint(u.window),
                                [&u](std::string& out) { append_window_logs(out, u.window); });
}

std::string tab_window_update_text(const TabWindowUpdate& u, std::size_t logs_bytes,
                                   const std::function<void(std::string&)>& write_logs) {
  std::string out;
  // Again only a guess for reserve. The 3 added to each pinned id covers its two quotes and a
  // comma; escapes or long marker labels may exceed the guess, and the string then simply grows.
  std::size_t hint = 128 + 160 + u.tab_id.size() + logs_bytes;
  for (const std::string& id : u.pinned_ids) hint += id.size() + 3;
  hint += u.markers.size() * 160;
  out.reserve(hint);
  out += "{\"tabId\":";
  records::append_json_string(out, u.tab_id);
  // Opens the window object and its list by hand, because append_window_rest closes both.
  // write_logs runs exactly once between them and must add no brackets of its own.
  out += ",\"window\":{\"logs\":[";
  write_logs(out);
  append_window_rest(out, u.window);
  out += ",\"pinnedIds\":[";
  for (std::size_t i = 0; i < u.pinned_ids.size(); ++i) {
    if (i) out += ',';
    records::append_json_string(out, u.pinned_ids[i]);
  }
  out += "],\"markers\":[";
  for (std::size_t i = 0; i < u.markers.size(); ++i) {
    if (i) out += ',';
    // Markers hold no cached text, so each is written through its descriptor table into a
    // temporary string.
    out += records::to_compact(u.markers[i]);
  }
  out += "],\"unfilteredTotal\":";
  out += std::to_string(u.unfiltered_total);
  out += '}';
  return out;
}

// Sets only the process figures, the components and the tabs. The stores_* fields and held_bytes
// stay 0 until the caller fills them in.
DetailedMemoryStats DetailedMemoryStats::build(std::uint64_t physical, std::uint64_t virtual_mem,
                                               std::vector<TabMemoryStats> tabs) {
  DetailedMemoryStats s;
  s.process_physical_mem = physical;
  s.process_virtual_mem = virtual_mem;
  for (const TabMemoryStats& t : tabs) {
    s.components.log_store_total += t.log_store_bytes;
    s.components.aggregation_cache += t.aggregation_cache_bytes;
  }
  const std::uint64_t a = s.components.log_store_total;
  const std::uint64_t b = s.components.aggregation_cache;
  // The order of the tests keeps the unsigned arithmetic from wrapping: physical - a is computed
  // only once a is known to fit, and a + b is never formed. With physical 100 and a 70, b 20
  // leaves 10, while b 40 exceeds the remaining 30 and gives 0.
  s.components.other = (a > physical || b > physical - a) ? 0 : physical - a - b;
  // Moved only now, since the loop above still reads the tabs.
  s.tabs = std::move(tabs);
  return s;
}

}  // namespace brindlex::log_store
