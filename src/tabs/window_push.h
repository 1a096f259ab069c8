#pragma once
// One "tab-window-updated" push as the tabs layer hands it to the emitter,
// and the delta form an event stream may carry it in.
//
// A tab's pushed window only changes by entries leaving it (eviction, a lower
// limit, an unpinned entry the view guard no longer holds) and new entries
// arriving at its end, as long as neither the stored entries (clear,
// re-parse) nor the query changed. So a stream that remembers the insertion
// numbers of the window it last sent for a tab can send the next one as the
// positions that left, the entries appended and the small fields in full:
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
// push of a tab on a stream.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log_store/window_records.h"

namespace brindlex::tabs {

inline constexpr const char* kWindowEvent = "tab-window-updated";
inline constexpr const char* kWindowDeltaEvent = "tab-window-delta";

struct WindowPush {
  log_store::TabWindowUpdate update;
  // The insertion numbers of update.window.logs, ascending.
  std::vector<std::uint64_t> seqs;
  // Changes whenever a kept insertion number may stand for different
  // content or the window was cut by other rules: a clear, a re-parse
  // (the store's generation) or another query.
  std::uint64_t generation = 0;
  std::uint64_t query_epoch = 0;

  // The full event's text.
  std::string whole_text() const;
};

// What one event stream last sent per tab: insertion numbers only (8 bytes
// per window entry), released with the stream.
class SentWindows {
 public:
  // The delta text for `push` against what was last sent for its tab, or
  // none when it is not of that shape (the caller then sends it whole).
  // Either way the push becomes the tab's new base.
  std::optional<std::string> next(const WindowPush& push);
  // Forgets a tab: its next push is sent whole.
  void forget(const std::string& tab_id) { sent_.erase(tab_id); }
  std::size_t tabs() const { return sent_.size(); }

 private:
  struct Sent {
    std::uint64_t generation = 0;
    std::uint64_t query_epoch = 0;
    std::uint64_t version = 0;
    std::vector<std::uint64_t> seqs;
  };
  std::map<std::string, Sent> sent_;
};

}  // namespace brindlex::tabs
