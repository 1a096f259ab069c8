#pragma once
// One "tab-window-updated" push as the tabs layer hands it to the emitter,
// and the delta form an event stream may carry it in.
//
// A tab's pushed window only changes by entries leaving it (eviction, a lower
// limit, an unpinned entry the view guard no longer holds) and new entries
// arriving at its end, as long as neither the stored entries (clear,
// re-parse) nor the query changed. The tab follows its store by insertion
// number (log_store::LogStore::changes_since), so it knows, for each push,
// which positions of its previous push's window left and how many entries
// are new at the end. A stream that was sent that previous push can be sent
// this one as
//
//   event: tab-window-delta
//   data: {"base":V,"removed":[[pos,count],...],"count":N,"update":U}
//
// V is the number of pushes of that tab on the stream since the last whole
// window (a whole window is number 0, each delta one more), `removed` are
// runs of positions in the base window (ascending), `count` is the length
// of the new window, and U is the full event's object with only the
// appended entries in `window.logs`. The receiver drops the runs, appends
// U's entries and puts the result into U's window. Anything else is sent
// whole, as "tab-window-updated" with the full event's text; so is the first
// push of a tab on a stream, and a push to a stream that missed the one
// before it.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "tabs/held_entries.h"

namespace brindlex::tabs {

inline constexpr const char* kWindowEvent = "tab-window-updated";
inline constexpr const char* kWindowDeltaEvent = "tab-window-delta";
// {"tabId"}: the tab's store was paused (the page read older entries) and
// took in so much meanwhile that it resumed eviction by itself; the page
// follows the newest entries again.
inline constexpr const char* kPauseOverflowEvent = "tab-pause-overflow";
inline constexpr const char* kPipeFailedEvent = "tab-pipe-failed";


// One push. It refers to the tab's held entries (a window is the last of
// them), which change with the
// tab's next push, and reads the entries from the store, whose read lock it
// holds: read it only while the emitter's emit_window runs.
struct WindowPush {
  // Every field of the full event but window.logs, which stays empty: the
  // window's entries are those numbered (*held)[first, held->size()).
  log_store::TabWindowUpdate update;
  const HeldEntries* held = nullptr;
  std::size_t first = 0;
  const log_store::LogStore::Reader* store = nullptr;

  // The stored entry numbered (*held)[i] (every held number is stored while
  // the push is read).
  const log_store::StoredLog& held_entry(std::size_t i) const;
  // Calls fn(entry) for the entries numbered (*held)[from, to), in order.
  template <class Fn>
  void for_each_held(std::size_t from, std::size_t to, Fn&& fn) const {
    std::size_t next = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t pos = store_position((*held)[i], next);
      fn(store->at(pos));
      next = pos + 1;
    }
  }

  // Unique to this push (process-wide, never 0).
  std::uint64_t id = 0;
  // The id of the tab's previous push when this one is that one's window
  // with the `removed` runs of its positions dropped and the last `appended`
  // entries of this window added; 0 when it is not of that shape (a first
  // push, a clear, a re-parse, another query, older entries coming back).
  std::uint64_t delta_from = 0;
  std::vector<std::pair<std::size_t, std::size_t>> removed;  // (position, count), ascending
  std::size_t appended = 0;

  std::size_t size() const { return held ? held->size() - first : 0; }
  // The full event's text.
  std::string whole_text() const;
  // The delta's text after its "base" number: `,"removed":…,"count":…,
  // "update":…}` (only when delta_from is set). Written on first use, once
  // for every stream.
  const std::string& delta_tail() const;
  // What every ranged event of this push ends with (window_range.h):
  // `"anchors":[…],"update":…}`, written on first use, once for every stream.
  const std::string& range_tail() const;

 private:
  // The store position of the entry numbered `seq`; `hint` is where it is
  // likely to be (the one after the last entry read).
  std::size_t store_position(std::uint64_t seq, std::size_t hint) const;

  mutable std::optional<std::string> delta_tail_;
  mutable std::optional<std::string> range_tail_;
};

// What one event stream last sent per tab: the push's id and its version
// (a few bytes per tab), released with the stream.
class SentWindows {
 public:
  // The delta text for `push` when this stream was sent the push it follows
  // from, or none (the caller then sends it whole). Either way the push
  // becomes the tab's new base.
  std::optional<std::string> next(const WindowPush& push);
  // Forgets a tab: its next push is sent whole.
  void forget(const std::string& tab_id) { sent_.erase(tab_id); }
  std::size_t tabs() const { return sent_.size(); }

 private:
  struct Sent {
    std::uint64_t push_id = 0;
    std::uint64_t version = 0;
  };
  std::map<std::string, Sent> sent_;
};

}  // namespace brindlex::tabs
