/*
 * Turns one window push into the text each event stream needs, by walking the streams and asking
 * what each remembers of the tab. The constructor installs the maker that reads a stream's form
 * from its query; the other members reach that state through visit, where a returned text is
 * queued and null sends nothing. For a push, holds_window is asked before the window is built, and
 * emit_window follows only when it answers false. Page requests such as set_range, ack and resend
 * send nothing themselves; they change the state that the next push is cut from.
 */
#include "tabs/page_streams.h"

#include <memory>
#include <utility>

#include "tabs/push_stats.h"

namespace brindlex::tabs {

namespace {

// What one stream remembers of the tabs' pushes.
struct PageStream final : events::StreamState {
  // Also true on a ranged stream, so code that picks a form must test ranges first.
  bool deltas = false;
  bool ranges = false;
  SentWindows sent;
  SentRanges ranged;
};

// Null for a missing state or one of another type; senders then treat the stream as one that takes
// whole windows.
PageStream* page_stream(events::StreamState* state) {
  return dynamic_cast<PageStream*>(state);
}

}  // namespace

PageStreams::PageStreams(events::EventStreams& streams) : streams_(streams) {
  streams_.set_state_maker([](std::string_view query) -> std::unique_ptr<events::StreamState> {
    auto s = std::make_unique<PageStream>();
    s->ranges = events::has_flag(query, "ranges=1");
    s->deltas = s->ranges || events::has_flag(query, "deltas=1");
    // Only a ranged stream is paced: its page rebuilds each range from the
    // one before, which a held-back push is folded into.
    if (s->ranges && events::has_flag(query, "acks=1")) s->ranged = SentRanges(true);
    return s;
  });
}

bool PageStreams::has_listeners() const {
  return streams_.has_streams();
}

Status PageStreams::emit(std::string_view event, std::string payload_json) {
  if (event == kWindowEvent) return emit_window_event(nullptr, event, std::move(payload_json));
  return streams_.emit(event, std::move(payload_json));
}

Status PageStreams::emit_to(std::string_view label, std::string_view event,
                            std::string payload_json) {
  // visit takes the label as a pointer to std::string, so the view is copied into a local that
  // outlives the call.
  const std::string l(label);
  if (event == kWindowEvent) return emit_window_event(&l, event, std::move(payload_json));
  return streams_.emit_to(l, event, std::move(payload_json));
}

// A whole window that did not come through emit_window (a page's own event,
// say): a ranged stream's page takes its windows as ranges only, and a delta
// stream's base for the tab is unknown from now on.
Status PageStreams::emit_window_event(const std::string* label, std::string_view event,
                                      std::string payload) {
  // Checked before the visit, so a refused payload leaves every stream's memory as it was.
  if (events::has_line_break(payload)) return Error{"event payload must be one line of JSON"};
  const auto text = events::event_text(event, payload);
  payload.clear();
  auto& stats = push_stats();
  streams_.visit(label, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    PageStream* s = page_stream(state);
    if (s && s->ranges) return nullptr;
    // The payload is not parsed for its tab, so the bases of all the stream's tabs are dropped,
    // not just one.
    if (s && s->deltas) s->sent = SentWindows{};
    stats.wire_bytes.fetch_add(text->size(), std::memory_order_relaxed);
    stats.whole_sent.fetch_add(1, std::memory_order_relaxed);
    return text;
  });
  return ok_status();
}

Status PageStreams::emit_window(const WindowPush& push) {
  std::shared_ptr<const std::string> whole;
  auto& stats = push_stats();
  streams_.visit(nullptr, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    PageStream* s = page_stream(state);
    std::shared_ptr<const std::string> text;
    bool is_delta = false;
    if (s && s->ranges) {
      // Asked before next, which would otherwise produce a range for a push that is not sent.
      if (s->ranged.hold(push)) {
        stats.held_back.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
      }
      bool replaced = false;
      // A range that replaces the page's rows is counted under whole_sent, any other under
      // deltas_sent.
      text = events::event_text(kWindowRangeEvent, s->ranged.next(push, &replaced));
      is_delta = !replaced;
    } else if (s && s->deltas) {
      // With no delta to give, text stays null and the stream falls through to the whole window
      // below.
      if (auto delta = s->sent.next(push)) {
        text = events::event_text(kWindowDeltaEvent, *delta);
        is_delta = true;
      }
    }
    if (!text) {
      // The whole text is written at most once, for every stream.
      if (!whole) whole = events::event_text(kWindowEvent, push.whole_text());
      text = whole;
    }
    // Counted per stream although the text is shared: three plain streams and a 1000-byte text add
    // 3000 bytes and 3 to whole_sent.
    stats.wire_bytes.fetch_add(text->size(), std::memory_order_relaxed);
    (is_delta ? stats.deltas_sent : stats.whole_sent).fetch_add(1, std::memory_order_relaxed);
    return text;
  });
  return ok_status();
}

// Two streams that both defer give deferred = 2 and true. If the second is a plain stream, all
// turns false, later streams are not asked, and the answer is false.
bool PageStreams::holds_window(const std::string& tab_id) {
  std::uint64_t deferred = 0;
  bool all = true;
  streams_.visit(nullptr, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    PageStream* s = page_stream(state);
    // A stream that would be sent the push ends the question; the streams
    // asked before it fold the built push in as usual.
    if (all && s && s->ranges && s->ranged.defer(tab_id))
      ++deferred;
    else
      all = false;
    return nullptr;
  });
  // With no streams at all, all is still true, so deferred == 0 is what makes the answer false.
  // Nothing is counted here on false, because emit_window counts the streams that hold the built
  // push.
  if (!all || deferred == 0) return false;
  push_stats().held_back.fetch_add(deferred, std::memory_order_relaxed);
  return true;
}

void PageStreams::resend(const std::string& label, const std::string& tab_id) {
  streams_.visit(&label, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    if (PageStream* s = page_stream(state)) {
      s->sent.forget(tab_id);
      s->ranged.forget(tab_id);
    }
    return nullptr;
  });
}

void PageStreams::set_range(const std::string& label, const std::string& tab_id,
                            const RangeAsk& ask) {
  streams_.visit(&label, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    PageStream* s = page_stream(state);
    // On a stream without ranges the request is dropped.
    if (s && s->ranges) s->ranged.ask(tab_id, ask);
    return nullptr;
  });
}

bool PageStreams::ack(const std::string& label, const std::string& tab_id) {
  bool waiting = false;
  streams_.visit(&label, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    PageStream* s = page_stream(state);
    // Every ranged stream under the label is told of the ack, even once waiting is true; one with
    // newer state is enough for the caller to push.
    if (s && s->ranges && s->ranged.acked(tab_id)) waiting = true;
    return nullptr;
  });
  return waiting;
}

void PageStreams::drop_tab(const std::string& tab_id) {
  streams_.visit(nullptr, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    if (PageStream* s = page_stream(state)) {
      s->sent.forget(tab_id);
      s->ranged.drop(tab_id);
    }
    return nullptr;
  });
}

// A tab kept by two streams counts twice: two streams with three tabs each give 6.
std::size_t PageStreams::ranged_tab_count() {
  std::size_t n = 0;
  streams_.visit(nullptr, [&](events::StreamState* state) -> std::shared_ptr<const std::string> {
    if (PageStream* s = page_stream(state)) n += s->ranged.tabs();
    return nullptr;
  });
  return n;
}

}  // namespace brindlex::tabs
