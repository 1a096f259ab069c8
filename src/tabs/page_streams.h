#pragma once
// The tabs' event emitter over the pages' event streams
// (events/event_streams.h). Every event goes to every stream; a window push
// goes to each stream in the form its address asked for, from what that
// stream remembers of the tab:
//
//   GET /events                     whole, as "tab-window-updated"
//   GET /events?deltas=1            as a delta against the last push it was
//                                   sent (window_push.h)
//   GET /events?ranges=1            as a range of the window (window_range.h)
//   GET /events?ranges=1&acks=1     as a range, paced by the page
//
// Pacing: a tab has at most one push in flight to a paced stream. Until the
// page says it took it (`ack`, the command "ack_tab_window"), the tab's newer
// pushes are folded into what the stream remembers instead of being queued;
// the ack then asks for one push of the tab as it is by then (the newest
// tail, the range the page asked for, counts, pins and markers). A burst of
// any size costs such a page one push per frame it draws, and the stream's
// backlog stays at one push per tab however fast entries arrive. A stream
// that stopped reading still meets the carrier's bounds (its write stalls).
//
// Thread rules: every member may be called from any thread; each stream's
// state changes only under that stream's lock (the carrier's visit).

#include <cstddef>
#include <string>
#include <string_view>

#include "events/event_streams.h"
#include "records/result.h"
#include "tabs/emitter.h"
#include "tabs/window_range.h"

namespace brindlex::tabs {

class PageStreams final : public EventEmitter {
 public:
  // Gives `streams` (which must outlive this) the maker of its states.
  explicit PageStreams(events::EventStreams& streams);

  Status emit(std::string_view event, std::string payload_json) override;
  // The same to the streams of the window `label` only.
  Status emit_to(std::string_view label, std::string_view event, std::string payload_json);
  bool has_listeners() const override;
  Status emit_window(const WindowPush& push) override;
  bool holds_window(const std::string& tab_id) override;

  // The tab's next push to the window's streams is sent whole (a page that
  // could not apply a delta asks for this).
  void resend(const std::string& label, const std::string& tab_id);
  // The window's ranged streams cut the tab's next push by `ask`.
  void set_range(const std::string& label, const std::string& tab_id, const RangeAsk& ask);
  // The window's page took the tab's last push. True when a newer state of
  // the tab was held back meanwhile: the caller then pushes the tab's window.
  bool ack(const std::string& label, const std::string& tab_id);
  // Every stream releases what it keeps of a closed tab.
  void drop_tab(const std::string& tab_id);
  // The tabs the ranged streams keep a range or a request of, summed over
  // the streams (diagnostics).
  std::size_t ranged_tab_count();

 private:
  Status emit_window_event(const std::string* label, std::string_view event, std::string payload);
  events::EventStreams& streams_;
};

}  // namespace brindlex::tabs
