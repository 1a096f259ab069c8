#pragma once
// Ranged window pushes: a page that shows a tab of a million entries holds
// only a range of the tab's window around what it shows. An event stream
// opened with `GET /events?deltas=1&ranges=1` keeps, per tab, which range
// of the pushed window its page holds, and sends every window push as
//
//   event: tab-window-range
//   data: {"base":V,"range":R,"removed":[[pos,count],...],"prepend":[...],
//          "append":[...],"offset":O,"count":N,"first":ID,"last":ID,
//          "size":S,"tracked":[[P,ID],...],"pinned":[[P,ID],...],
//          "anchors":[P,...],"update":U}
//
// The page's new range is the `prepend` entries, then its old range without
// the `removed` runs (positions in the old range, ascending), then the
// `append` entries; it lies at positions [O, O + N) of the window, and its
// first and last entries have the ids `first` and `last` (null when empty).
// V is the number of range events of that tab on the stream since the last
// one with `"base":null`, which replaces whatever the page held (the first
// push of a tab on a stream, a re-parse, a clear, another query, a stream
// that missed a push). R echoes the number of the page's last range request
// that the range follows (0 before any). S is the number of entries in the
// window. `tracked` gives the window positions of the entries the page asked
// to track (its expanded entries, which it sizes wherever they are) that are
// in the window, and `pinned` those of the pinned entries. `anchors` gives, for each marker of U in order, the window position of the entry it was placed after (-1: not
// in the window). U is the full event's object with an empty `window.logs`:
// the window's counts, pins and markers as a whole-window push has them.
//
// Positions are positions in the window of the push the event carries. The
// range itself is kept by position through each push's removals, and by
// insertion number across pushes of another shape, so a request answered
// after an eviction never shifts the rows it asked for.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tabs/window_push.h"

namespace brindlex::tabs {

inline constexpr const char* kWindowRangeEvent = "tab-window-range";
// Entries held on each side of what a page shows, until it asks otherwise.
inline constexpr std::size_t kDefaultRangeSide = 2000;
// Entries one event of a paced stream brings at most. A range that needs
// more (a burst that replaced the followed tail, a window held whole, a
// range asked far away) gets the entries nearest what the page shows first
// (the newest, for one that follows) and grows toward what it asked by as
// many with each event after, one per frame the page draws: no event costs
// the page more than a frame's share of work, however many entries arrived.
inline constexpr std::size_t kPacedEventEntries = 500;

// What a page asks to hold of a tab's window.
struct RangeAsk {
  // Keep: the range stays as it is; only what is tracked changes.
  enum class At : std::uint8_t { Tail, Position, Anchor, Keep };
  At at = At::Tail;
  std::size_t position = 0;     // At::Position: a window position
  std::uint64_t anchor_seq = 0;  // At::Anchor: the entry with this insertion number
  std::int64_t offset = 0;       //   (or, evicted, where it stood) moved by this many positions
  std::size_t before = kDefaultRangeSide;
  std::size_t after = kDefaultRangeSide;
  // Keep the newest entries: the range slides with the entries that arrive.
  bool follow = true;
  std::uint64_t range_id = 0;  // the page's number for this request
  // Entries whose window positions every event gives (by id).
  std::vector<std::string> track;
};

using log_store::id_sequence;

// What one ranged event stream's page holds of each tab, a few numbers per
// tab (and the runs of the range that left since it was sent), released
// with the stream.
//
// A paced stream has at most one push of a tab in flight: from the event
// `next` gives until `acked`, the tab's pushes are held back (`hold`) and
// folded into what the stream remembers, so the next event is still cut
// against the range the page holds (a delta, as long as the pushes between
// kept their shape). Its events bring at most `budget` entries each; a
// range cut short is due again (`acked` says so) until it holds what was
// asked.
class SentRanges {
 public:
  explicit SentRanges(bool paced = false, std::size_t budget = kPacedEventEntries)
      : paced_(paced), budget_(paced ? std::max<std::size_t>(budget, 1) : 0) {}
  // The "tab-window-range" data for `push`; the range becomes what the
  // stream's page holds. `whole` is set when the event replaces the range.
  std::string next(const WindowPush& push, bool* whole = nullptr);
  // True when the stream is paced and the tab's last event is still in
  // flight: `push` is then folded in instead of sent.
  bool hold(const WindowPush& push);
  // The page took the tab's last event. True when pushes were held back
  // since: the tab's newest state is then due.
  bool acked(const std::string& tab_id);
  // The next push of the tab is cut by this request.
  void ask(const std::string& tab_id, const RangeAsk& ask);
  // The next push of the tab replaces the page's range (its bounds kept).
  void forget(const std::string& tab_id);
  // Releases what the stream keeps of the tab (a closed tab).
  void drop(const std::string& tab_id) { sent_.erase(tab_id); }
  std::size_t tabs() const { return sent_.size(); }

 private:
  struct Sent {
    // The push the range was last cut from or folded over (0: none, or a
    // push between them changed the window's shape).
    std::uint64_t push_id = 0;
    std::uint64_t version = 0;
    // Positions, in that push's window, of what is left of the page's range.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t held = 0;  // entries in the page's range
    // Runs of the page's range (positions in it, ascending) that left since.
    std::vector<std::pair<std::size_t, std::size_t>> gone;
    bool at_end = false;  // the range reached the end of its window
    bool in_flight = false;  // paced: the page has not taken the last event
    bool waiting = false;    // paced: pushes were held back since
    std::uint64_t lo_seq = 0;  // insertion numbers bounding the range (lo_seq > hi_seq: empty)
    std::uint64_t hi_seq = 0;
    // Paced: the range was cut short of what it asked; a range that does
    // not follow asked for the entries numbered [want_lo, want_hi].
    bool growing = false;
    std::uint64_t want_lo = 0;
    std::uint64_t want_hi = 0;
    std::size_t cap = 2 * kDefaultRangeSide;
    bool follow = true;
    std::uint64_t range_id = 0;
    std::vector<std::string> track;
    std::optional<RangeAsk> ask;
  };
  // Brings `s` to `push`'s window: the runs of the page's range that the
  // push removed are added to `gone` (or the chain breaks).
  static void fold(Sent& s, const WindowPush& push);
  bool paced_ = false;
  std::size_t budget_ = 0;  // 0: unbounded
  std::map<std::string, Sent> sent_;
};

}  // namespace brindlex::tabs
