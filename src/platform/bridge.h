#pragma once
// The loopback bridge between the back end and the web front end: one HTTP
// server on 127.0.0.1 that carries commands (`POST /ipc/<command>`, the body is
// the JSON arguments), server-sent events (`GET /events`, one stream per open
// page) and the front end's files (`GET /<path>`).
//
// Every window gets its own random token; a request carries it as
// `Authorization: Bearer <token>` and the window label is looked up from it,
// never taken from the request. `Host` must name this server, an `Origin`
// (when present) must be this server's own, and no CORS header is ever sent.
// Argument values are never logged.
//
//   Bridge bridge;
//   auto started = bridge.start(rt.executor(), 0, handler);   // 0: ephemeral or
//                                                             // BRINDLEX_BRIDGE_PORT
//   std::string token = bridge.register_window("main");
//   std::cout << "Brindlex ready: " << bridge.url_for("main", "") << "\n";
//   bridge.emit("log-batch", R"({"tab":1})");                 // every window
//
// Thread rules: every member may be called from any thread once start() has
// returned, except stop() (the owner, never from a runtime worker). emit() and
// emit_to() never block on a client: the text is queued on each stream. A
// stream whose client lets 32 MiB pile up behind the event being written is
// dropped, and so are the streams with the longest backlogs while all of them
// together hold more than 256 MiB (the page reconnects and is sent whole
// windows). The bridge knows nothing of what the events carry: a layer
// above keeps its own state per stream (events/event_streams.h). A window has at most 64 streams open: a further one closes its
// oldest. The bridge holds at most 512 connections; idle ones make room,
// event streams never do.
// Lifetime: stop (or destroy) the bridge while the runtime still runs, and
// before its io_context is destroyed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_streams.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::platform {

using records::Json;

// One command call as the shell hands it to the application.
struct IpcRequest {
  std::string window_label;  // the label bound to the caller's token
  std::string command;       // the path after /ipc/, percent-decoded
  Json args;                 // the parsed body; an empty body gives {}
  // Why the body is not JSON (then `args` is {}); empty when it is. Only a
  // command that reads arguments fails for it.
  std::string args_error;
  // Keys the body holds more than once, by top-level member (`args` keeps
  // the last of each).
  std::vector<records::RepeatedKey> repeated_keys;
};

// Answers one command: a value becomes `200` with its compact JSON text, an
// error becomes `400` with {"error": "<text>"}. Runs on the runtime's workers.
using IpcHandler = std::function<boost::asio::awaitable<Result<Json>>(IpcRequest)>;

// One file of the front end.
struct StaticAsset {
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::string body;
  std::string content_encoding;                              // e.g. "br"; empty for none
  std::vector<std::pair<std::string, std::string>> headers;  // further headers
};
// Looks up the file for a request path ("/" or "/index.html" ..., without query
// or fragment) and the request's Accept-Encoding (empty when absent);
// nullopt → 404.
using AssetLookup = std::function<std::optional<StaticAsset>(std::string_view path,
                                                             std::string_view accept_encoding)>;

class Bridge final : public events::EventStreams {
 public:
  // The environment variable that pins the port.
  static constexpr const char* kPortVariable = "BRINDLEX_BRIDGE_PORT";

  Bridge();
  ~Bridge() override;  // stop()
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 and starts accepting on `executor`. `port` 0 takes
  // BRINDLEX_BRIDGE_PORT when set (an invalid value is an error), else an
  // ephemeral port. Once; the error text says why the server could not start.
  // `preferred` (used when `port` is 0 and the variable is unset) is tried
  // first and an ephemeral port taken when it is busy: the page's origin, and
  // with it the web view's local storage, then survives restarts.
  Status start(boost::asio::any_io_executor executor, std::uint16_t port, IpcHandler handler,
               std::optional<std::uint16_t> preferred = std::nullopt);

  // The port bound by start(); 0 before.
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Replaces the front end's files (default: a small placeholder page).
  void set_assets(AssetLookup lookup);

  // Binds a new random 128-bit token (32 lowercase hex digits) to `label` and
  // returns it. A label registered again gets a new token; the old one stops
  // working and the label's open streams are closed.
  std::string register_window(const std::string& label);
  // Forgets the label's token and closes its streams.
  void unregister_window(const std::string& label);
  // The label's token, if registered.
  std::optional<std::string> token_for(const std::string& label) const;
  // The labels registered now, sorted.
  std::vector<std::string> windows() const;

  // "http://127.0.0.1:<port>/<route>#token=<token>" for a registered label
  // (a leading '/' of `route` is dropped; a fragment of the route follows the
  // token: "/r#x" gives "…/r#token=<token>&x"); empty when the label is
  // unknown.
  std::string url_for(const std::string& label, std::string_view route) const;

  // Queues the event on every open stream of every window (emit) or of one
  // window (emit_to). `payload_json` is one compact JSON text; an event name
  // or payload holding a line break is refused. Never blocks on a client.
  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  bool has_streams() const override;
  // Each open stream's state, under its lock (see events/event_streams.h).
  void visit(const std::string* label, const Visit& fn) override;
  // Streams opened from now on get a state from `maker`, made from the
  // query of their address (`GET /events?deltas=1` gives "deltas=1").
  void set_state_maker(events::StateMaker maker) override;

  // Open event streams (all windows, or one label); for tests and diagnostics.
  std::size_t stream_count() const;
  std::size_t stream_count(std::string_view label) const;

  // Stops accepting, closes every connection and stream. With `answers`,
  // the calls being answered are given up to that long to send their answer
  // first (see HttpServer::stop). Idempotent.
  void stop(std::chrono::milliseconds answers = std::chrono::milliseconds(0));

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
