// Descriptor tables of the settings record and its saved queries, with the
// two value kinds only this record uses: fixed pairs and a map of lists.

#include "records/descriptor.h"
#include "settings/settings.h"

namespace brindlex::records {

using settings::AppSettings;
using settings::SavedQuery;

namespace {

// A two-element array [first, second].
template <class A, class B>
struct PairK {
  using T = std::pair<typename A::T, typename B::T>;
  // Serves both as the expected type when the value is no array and as the expected length when
  // the array is too short.
  static constexpr const char* kExpected = "a tuple of size 2";
  static void read(Source& s, T& v) {
    if (s.peek() != Source::kArray) s.fail_unexpected(kExpected);
    s.begin_array();
    // The count reported is the number of elements found: [] gives 0 here, and ["a"] gives 1 at
    // the next check.
    if (!s.next_element()) s.fail(invalid_length(0, kExpected));
    A::read(s, v.first);
    if (!s.next_element()) s.fail(invalid_length(1, kExpected));
    B::read(s, v.second);
    // A third element is already an error, but the rest are skipped and counted so that the
    // message gives the real length: for ["a","b","c","d"] n goes from 2 to 3 to 4.
    if (s.next_element()) {
      std::size_t n = 2;
      // The test above has already moved on to an element, so its value must be skipped before the
      // next one is asked for; hence the loop body runs first.
      do {
        s.skip_value();
        ++n;
      } while (s.next_element());
      s.fail(invalid_length(n, "fewer elements in array"));
    }
    s.end_array();
  }
  static void write(Sink& k, const T& v) {
    // Writes the same shape that read accepts: exactly two elements, first then second.
    k.begin_array();
    A::write(k, v.first);
    B::write(k, v.second);
    k.end_array();
  }
  static void diag(std::string& o, const T& v) {
    o += '(';
    A::diag(o, v.first);
    o += ", ";
    B::diag(o, v.second);
    o += ')';
  }
};

// An object from text to values of kind V (member order is not kept).
template <class V>
struct MapK {
  using T = std::unordered_map<std::string, typename V::T>;
  static void read(Source& s, T& v) {
    // Entries already in the map are dropped, so the object read replaces them and is not merged
    // with them.
    v.clear();
    if (s.peek() != Source::kObject) s.fail_unexpected("a map");
    s.begin_object();
    std::string key;
    while (s.next_key(key)) {
      // Called between the key and its value, for every member, before the value's own reader
      // runs.
      s.value_follows();
      // A fresh value for each member, so nothing carries over from the one before.
      typename V::T value{};
      V::read(s, value);
      // Assignment makes the last of several equal keys win: {"a":["x"],"a":["y"]} leaves only
      // ["y"] under "a".
      v[key] = std::move(value);
    }
    s.end_object();
  }
  static void write(Sink& k, const T& v) {
    // Sorted keys, so the same map always gives the same text.
    std::vector<const typename T::value_type*> sorted;
    // Pointers to the entries are sorted, so no key or list is copied; they stay valid because the
    // map is not changed while it is written.
    for (const auto& e : v) sorted.push_back(&e);
    // Keys compare byte by byte, without regard to locale, so "Z" comes before "a". Keys in a map
    // are unique, so there are no ties to order.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    k.begin_object();
    for (const auto* e : sorted) {
      k.key(e->first);
      V::write(k, e->second);
    }
    k.end_object();
  }
  // Gives just the count, such as "3 entries", which does not depend on the hash map's iteration
  // order.
  static void diag(std::string& o, const T& v) { o += std::to_string(v.size()) + " entries"; }
};

using Texts = ListK<StringK>;

}  // namespace

template <>
const RecordDesc& describe<SavedQuery>() {
  // Built on the first call and shared by all later ones; C++ makes this initialization safe
  // across threads. Both keys are required, unlike those of AppSettings, so a saved query lacking
  // either cannot be read.
  static const RecordDesc d("SavedQuery", {
                                              required<&SavedQuery::name, StringK>("name"),
                                              required<&SavedQuery::query, StringK>("query"),
                                          });
  return d;
}
BRINDLEX_RECORD(SavedQuery)

template <>
const RecordDesc& describe<AppSettings>() {
  using S = AppSettings;
  // Each row ties a member to its JSON key and to the kind that reads and writes it, so the kind
  // must fit the member's type. Renaming a key here cuts off values already stored under the old
  // name. The row order is the key order of the written text. Colors and filters are lists of
  // pairs and keep their order, while aliases are a map and are written sorted. A new row should
  // stay optional: files without its key must still load, and first_bad_key reads objects holding
  // a single key.
  static const RecordDesc d(
      "AppSettings", {
                         optional<&S::max_log_limit, UIntK<std::uint32_t>>("maxLogLimit"),
                         optional<&S::font_size, UIntK<std::uint32_t>>("fontSize"),
                         optional<&S::font_family, StringK>("fontFamily"),
                         optional<&S::visible_fields, Texts>("visibleFields"),
                         optional<&S::tcp_port, UIntK<std::uint16_t>>("tcpPort"),
                         optional<&S::udp_port, UIntK<std::uint16_t>>("udpPort"),
                         optional<&S::log_file_path, StringK>("logFilePath"),
                         optional<&S::field_order, Texts>("fieldOrder"),
                         optional<&S::field_colors, ListK<PairK<StringK, StringK>>>("fieldColors"),
                         optional<&S::display_mode, StringK>("displayMode"),
                         optional<&S::field_aliases, MapK<Texts>>("fieldAliases"),
                         optional<&S::pipe_logs_enabled, BoolK>("pipeLogsEnabled"),
                         optional<&S::pipe_logs_path, StringK>("pipeLogsPath"),
                         optional<&S::sidebar_pinned, BoolK>("sidebarPinned"),
                         optional<&S::sidebar_width, UIntK<std::uint32_t>>("sidebarWidth"),
                         optional<&S::window_width, UIntK<std::uint32_t>>("windowWidth"),
                         optional<&S::window_height, UIntK<std::uint32_t>>("windowHeight"),
                         optional<&S::history_size, UIntK<std::uint32_t>>("historySize"),
                         optional<&S::query_history, Texts>("queryHistory"),
                         optional<&S::search_term, StringK>("searchTerm"),
                         optional<&S::field_filters, ListK<PairK<StringK, Texts>>>("fieldFilters"),
                         optional<&S::saved_queries, ListK<RecK<SavedQuery>>>("savedQueries"),
                         optional<&S::save_window_size, BoolK>("saveWindowSize"),
                     });
  return d;
}
BRINDLEX_RECORD(AppSettings)

}  // namespace brindlex::records
