#pragma once
// The one way the tabs layer sends events to the front end. The shell's bridge
// implements it (every web view receives the event); tests record the events.

#include <string>
#include <string_view>

#include "records/result.h"
#include "tabs/window_push.h"

namespace brindlex::tabs {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends `payload_json` (one compact JSON text) as the event `event` to every
  // web view. The error text says why the event could not be sent.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Whether an event sent now would reach anyone. Work whose only purpose is
  // an event (a throttled window push) is skipped while this is false.
  virtual bool has_listeners() const { return true; }
  // Sends one window push. The default sends it whole as
  // "tab-window-updated"; an emitter with streams that remember what they
  // were sent may send a delta instead (see window_push.h).
  virtual Status emit_window(const WindowPush& push) {
    return emit(kWindowEvent, push.whole_text());
  }
  // True when every stream would only hold a push of the tab back now (each
  // paced, with the tab's last event still in flight): the push is then not
  // built, and each stream notes that the tab's newer state is due when its
  // page takes that event.
  virtual bool holds_window(const std::string& tab_id) {
    (void)tab_id;
    return false;
  }
};

}  // namespace brindlex::tabs
