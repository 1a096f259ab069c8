#pragma once
// The event streams to the pages, as the modules below the shell send on
// them. The shell's bridge carries them (one stream per open page, see
// platform/bridge.h) and knows nothing of what they carry; what a layer
// keeps per stream (the tabs' windows and ranges, tabs/page_streams.h) lives
// with that layer, behind StreamState.
//
// The carrier makes one state per stream with the maker it was given, from
// the query of the stream's address ("deltas=1&ranges=1"), keeps it while
// the stream is open and hands it back only under that stream's own lock, so
// what a stream is sent and what its state remembers change together.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::events {

// What a layer keeps with one stream.
class StreamState {
 public:
  virtual ~StreamState() = default;
};

using StateMaker = std::function<std::unique_ptr<StreamState>(std::string_view query)>;

// One event as it travels on a stream: "event: NAME\ndata: DATA\n\n".
std::shared_ptr<const std::string> event_text(std::string_view event, std::string_view data);
// Whether the query of a stream's address ("a=1&b=2", a fragment ignored)
// holds `flag` ("deltas=1").
bool has_flag(std::string_view query, std::string_view flag);
// Whether `s` holds a line break (an event name or data must not).
bool has_line_break(std::string_view s);

class EventStreams {
 public:
  virtual ~EventStreams() = default;
  // Queues the event on every open stream. `payload_json` is one compact
  // JSON text; an event name or payload holding a line break is refused.
  // Never blocks on a client.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // The same for the streams of the window `label` only.
  virtual Status emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) = 0;
  // Whether any stream is open now.
  virtual bool has_streams() const = 0;
  // Calls `fn` once per open stream (of the window `label`, or of every
  // window when null) with the stream's state (null when it has none), under
  // that stream's lock, and queues the event text fn returns (null: none).
  // fn must not call back into the carrier.
  using Visit = std::function<std::shared_ptr<const std::string>(StreamState*)>;
  virtual void visit(const std::string* label, const Visit& fn) = 0;
  // Streams opened from now on get a state from `maker`.
  virtual void set_state_maker(StateMaker maker) = 0;
};

}  // namespace brindlex::events
