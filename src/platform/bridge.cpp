// The bridge: routes, tokens and event streams over the shared HTTP core.
#include "platform/bridge.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/http_server.h"
#include "platform/log.h"
#include "platform/secret.h"

namespace brindlex::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A stream whose client stopped reading is dropped once this much waits for
// it behind the event being written...
constexpr std::size_t kStreamBacklogLimit = 32 * 1024 * 1024;
// ... and streams are dropped, the longest backlog first, while everything
// waiting on all of them (being written included) is more than this.
constexpr std::size_t kAllStreamsBacklogLimit = 256 * 1024 * 1024;
// The open event streams of one window; a further one closes its oldest.
constexpr std::size_t kStreamsPerWindow = 64;
// Connections the bridge holds at once (the idle ones make room, streams never).
constexpr std::size_t kMaxConnections = 512;
// How long a stream may stay idle before a comment line goes out on it. Without events, a failed
// write of that line is how the writer learns that the client has gone.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// Makes a wait hand back its error code instead of throwing. The writer needs this because a
// cancelled wait is its normal wake-up, not a failure.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// Answers every GET and HEAD outside "/ipc/" and "/events" as long as no asset lookup is set.
const char* const kPlaceholderPage =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Brindlex</title></head>\n"
    "<body><p>Brindlex is running.</p></body></html>\n";

std::string error_body(std::string_view text) {
  std::string out = "{\"error\":";
  records::append_json_string(out, text);
  out += '}';
  return out;
}

using Request = HttpRequest;
using Response = HttpResponse;

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type = "application/json") {
  return make_http_response(req, status, std::move(body), content_type);
}

}  // namespace

// One open event stream.
struct EventStream {
  // The timer is built on the executor given here, and wake() posts to the timer's executor. It
  // must be the one the writer runs on, or a cancel could run at the same time as the writer's use
  // of the timer.
  EventStream(std::string l, asio::any_io_executor ex, std::uint64_t n, std::function<void()> close)
      : label(std::move(l)), number(n), timer(std::move(ex)), close_connection(std::move(close)) {}
  std::string label;
  std::uint64_t number;      // streams are numbered as they open
  asio::steady_timer timer;  // waits for the next event; cancelled to wake the writer
  const std::function<void()> close_connection;  // any thread: ends a write under way

  // Guards the members below. Code that needs both locks takes Impl::mu first and this one second;
  // the other order could deadlock with emit().
  std::mutex mu;
  // One event text is shared by all the streams it goes to, yet counted in full on each: 1 MiB
  // sent to three streams adds 3 MiB to the total.
  std::deque<std::shared_ptr<const std::string>> queue;
  std::size_t queued_bytes = 0;   // in `queue`
  std::size_t writing_bytes = 0;  // taken by the writer, not yet written
  // Never goes back to false. Once it is set nothing more is queued, and the writer ends when it
  // next looks.
  bool closed = false;
  std::size_t backlog() const { return queued_bytes + writing_bytes; }  // lock held
  // What the layer above keeps with the stream (lock held).
  std::unique_ptr<events::StreamState> state;
};

namespace {

// Queues one event text on a stream (its lock held) and counts it in
// `total`; false when the stream is now closed because its client lets too
// much pile up.
bool queue_locked(EventStream& s, std::shared_ptr<const std::string> text,
                  std::atomic<std::size_t>& total) {
  // An event always fits on an empty queue (one tab window may be tens of
  // megabytes); the limit counts what piles up behind it.
  if (s.queued_bytes > 0 && s.queued_bytes + text->size() > kStreamBacklogLimit) {
    // With 31 MiB waiting, an event of 2 MiB would make 33 and closes the stream; the event itself
    // is not queued. An event of 40 MiB on an empty queue is taken, and the next one closes the
    // stream if those 40 still wait.
    s.closed = true;
    return false;
  }
  s.queued_bytes += text->size();
  total += text->size();
  s.queue.push_back(std::move(text));
  return true;
}

}  // namespace

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  HttpServer server{bridge_limits()};
  std::atomic<std::uint16_t> port{0};
  asio::any_io_executor executor;  // set by start()
  // Bytes waiting on every stream, being written included.
  std::atomic<std::size_t> backlog_total{0};
  // Raised before use, so the first stream is number 1. The order of these numbers decides which
  // stream of a window is the oldest.
  std::atomic<std::uint64_t> streams_opened{0};
  IpcHandler handler;

  mutable std::mutex mu;  // guards everything below
  bool started = false;
  bool stopped = false;
  std::map<std::string, std::string> tokens;  // label → token
  AssetLookup assets;
  // The coroutine that serves a stream owns it too, so erasing one here only hides it from emit()
  // and visit(); the stream lives on until its writer has ended.
  std::set<std::shared_ptr<EventStream>> streams;
  events::StateMaker state_maker;

  static HttpLimits bridge_limits() {
    HttpLimits l;  // 64 MiB bodies, 10 s headers, 60 s idle keep-alive, 30 s stalls
    l.max_connections = kMaxConnections;
    return l;
  }

  std::optional<std::string> label_for(std::string_view token) const {
    std::lock_guard lock(mu);
    std::optional<std::string> found;
    // The loop does not stop at a match, so the number of comparisons is the same whichever window
    // the token belongs to.
    for (const auto& [label, t] : tokens)
      if (same_secret(t, token)) found = label;
    return found;
  }

  // Callers change the queue or `closed` first and wake afterwards. The cancel is posted to the
  // writer's strand, and the writer does not suspend between finding its queue empty and starting
  // the wait. So the cancel either meets a running wait or comes before a check that sees the
  // change.
  static void wake(const std::shared_ptr<EventStream>& s) {
    asio::post(s->timer.get_executor(), [s] { s->timer.cancel(); });
  }

  // Closes the streams of one window, or all of them when `label` is null (mu held). The
  // connection is not cut here: a write under way may finish, and the writer then finds `closed`
  // set.
  void close_streams_locked(const std::string* label) {
    for (auto it = streams.begin(); it != streams.end();) {
      if (!label || (*it)->label == *label) {
        {
          std::lock_guard sl((*it)->mu);
          (*it)->closed = true;
        }
        wake(*it);
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Closes the oldest streams of `label` until at most `keep` remain (mu held).
  void close_oldest_beyond_locked(const std::string& label, std::size_t keep) {
    std::vector<std::shared_ptr<EventStream>> mine;
    for (const auto& s : streams)
      if (s->label == label) mine.push_back(s);
    if (mine.size() <= keep) return;
    std::sort(mine.begin(), mine.end(),
              [](const auto& a, const auto& b) { return a->number < b->number; });
    // With 64 streams open and `keep` at 63, only i = 0 satisfies i + 63 < 64, so just the oldest
    // one goes.
    for (std::size_t i = 0; i + keep < mine.size(); ++i) {
      const auto& s = mine[i];
      {
        std::lock_guard sl(s->mu);
        s->closed = true;
      }
      streams.erase(s);
      // Both calls are needed: closing the connection ends a write that hangs on a client that
      // does not read, and the wake ends a writer that sits in its timer wait.
      s->close_connection();
      wake(s);
      logger(kBridgeTarget)
          .warn("closed the oldest event stream of window {}: it has {} open", label,
                kStreamsPerWindow);
    }
  }

  // Queues one event for the streams of `label`, or for all when it is null. It does not wait for
  // any write, and having no stream to send to is still a success.
  Status emit(const std::string* label, std::string_view event, std::string payload) {
    // In an event stream a line break ends a field, so one inside the name or the payload would
    // split the event.
    if (event.empty() || events::has_line_break(event)) return Error{"invalid event name"};
    if (events::has_line_break(payload)) return Error{"event payload must be one line of JSON"};
    auto shared = events::event_text(event, payload);
    payload.clear();
    std::vector<std::shared_ptr<EventStream>> dropped;
    // Held over the whole loop, so two concurrent emits reach every stream in the same order.
    std::lock_guard lock(mu);
    for (const auto& s : streams) {
      if (label && s->label != *label) continue;
      bool drop = false;
      {
        std::lock_guard sl(s->mu);
        if (s->closed) continue;
        drop = !queue_locked(*s, shared, backlog_total);
      }
      // Collected first because drop_locked() erases from `streams`, which would invalidate the
      // iterator of this loop.
      if (drop) dropped.push_back(s);
      wake(s);
    }
    drop_locked(dropped);
    bound_backlogs_locked();
    return ok_status();
  }

  // Ends streams that were marked closed for their backlog (mu held): the
  // connection closes, so a write under way fails and its memory goes.
  void drop_locked(const std::vector<std::shared_ptr<EventStream>>& dropped) {
    for (const auto& s : dropped) {
      streams.erase(s);
      s->close_connection();
      wake(s);
      logger(kBridgeTarget)
          .warn("dropped the event stream of window {}: the client stopped reading", s->label);
    }
    // `executor` is empty until start() has set it.
    if (!dropped.empty() && executor) trim_freed_memory_soon(executor);
  }

  // While everything waiting on the streams is over its bound, the stream
  // with the longest backlog is dropped (mu held).
  void bound_backlogs_locked() {
    // Reads only the atomic total, so the usual case costs no stream locks.
    if (backlog_total.load() <= kAllStreamsBacklogLimit) return;
    std::vector<std::pair<std::size_t, std::shared_ptr<EventStream>>> by_size;
    // Added up afresh instead of taken from backlog_total, which still holds the bytes of closed
    // streams until their writers end. Using the total would drop more streams than needed.
    std::size_t sum = 0;
    for (const auto& s : streams) {
      std::lock_guard sl(s->mu);
      if (s->closed) continue;
      by_size.emplace_back(s->backlog(), s);
      sum += s->backlog();
    }
    std::sort(by_size.begin(), by_size.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::shared_ptr<EventStream>> dropped;
    for (auto& [size, s] : by_size) {
      // Ten streams with 30 MiB each make 300 MiB. Dropping one leaves 270, still over 256;
      // dropping a second leaves 240 and the loop stops.
      if (sum <= kAllStreamsBacklogLimit || size == 0) break;
      {
        std::lock_guard sl(s->mu);
        s->closed = true;
      }
      sum -= size;
      dropped.push_back(s);
    }
    drop_locked(dropped);
  }

  // Hands each open stream's state (of `label`, or all) to `fn` under the
  // stream's lock and queues the event text it returns.
  void visit(const std::string* label, const events::EventStreams::Visit& fn) {
    // The targets are copied so that `fn` runs without mu and a slow one does not hold up the rest
    // of the bridge. It does run under the stream's lock, so it must not call emit() or visit(),
    // which may lock that same stream again.
    std::vector<std::shared_ptr<EventStream>> targets;
    {
      std::lock_guard lock(mu);
      targets.reserve(streams.size());
      for (const auto& s : streams)
        if (!label || s->label == *label) targets.push_back(s);
    }
    std::vector<std::shared_ptr<EventStream>> dropped;
    for (const auto& s : targets) {
      bool drop = false;
      {
        std::lock_guard sl(s->mu);
        // The stream may have been closed after the list was copied.
        if (s->closed) continue;
        auto text = fn(s->state.get());
        // A null text means there is nothing to send to this stream, so its writer is left asleep.
        if (!text) continue;
        drop = !queue_locked(*s, std::move(text), backlog_total);
      }
      if (drop) dropped.push_back(s);
      wake(s);
    }
    if (!dropped.empty() || backlog_total.load() > kAllStreamsBacklogLimit) {
      std::lock_guard lock(mu);
      drop_locked(dropped);
      bound_backlogs_locked();
    }
  }

  // Checks Host, Origin and the token; the label on success, else the answer to send.
  std::variant<std::string, Response> admit(const Request& req) const {
    // Host and Origin come first: a request that fails them gets 403 whatever its token. A missing
    // token and an unknown one get the same 401.
    if (!loopback_request_allowed(req, port.load()))
      return make_response(req, http::status::forbidden, error_body("forbidden"));
    if (auto token = bearer_token(req))
      if (auto label = label_for(*token)) return *label;
    Response res = make_response(req, http::status::unauthorized, error_body("unauthorized"));
    res.set(http::field::www_authenticate, "Bearer");
    return res;
  }

  asio::awaitable<Response> handle_ipc(const Request& req, std::string label,
                                       std::string_view name) {
    auto command = percent_decode(name);
    if (!command || command->empty())
      co_return make_response(req, http::status::not_found, error_body("not found"));
    // An empty or blank body counts as a call without arguments and leaves this empty object.
    Json args = Json::object();
    std::string args_error;
    std::vector<records::RepeatedKey> repeated_keys;
    const std::string& body = req.body();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      // A body that is not JSON fails only the commands that read arguments.
      auto parsed = records::parse_json(body);
      if (parsed) {
        args = std::move(parsed).value();
        if (args.is_object()) repeated_keys = records::repeated_keys(body);
      } else {
        args_error = parsed.error();
      }
    }
    IpcHandler h;
    {
      std::lock_guard lock(mu);
      // Copied so that the call runs without the lock: a command may stay suspended for long, and
      // a mutex must not be held across co_await. The copy also keeps the handler alive until the
      // answer is there.
      h = handler;
    }
    std::optional<Result<Json>> result;
    bool failed = false;
    try {
      IpcRequest call;
      call.window_label = std::move(label);
      call.command = *command;
      call.args = std::move(args);
      call.args_error = std::move(args_error);
      call.repeated_keys = std::move(repeated_keys);
      auto pending = h(std::move(call));
      Result<Json> answer = co_await std::move(pending);
      result.emplace(std::move(answer));
    } catch (const std::exception& e) {
      // The text of an exception goes only to the log and the client reads "internal error". An
      // error the handler returns in its Result is sent to the client as it is, with status 400.
      logger(kBridgeTarget).error("command {} failed: {}", *command, e.what());
      failed = true;
    }
    if (failed)
      co_return make_response(req, http::status::internal_server_error,
                              error_body("internal error"));
    if (!result->ok())
      co_return make_response(req, http::status::bad_request, error_body(result->error()));
    std::string text;
    try {
      text = records::write_json(result->value());
    } catch (const std::exception& e) {
      co_return make_response(req, http::status::bad_request, error_body(e.what()));
    }
    co_return make_response(req, http::status::ok, std::move(text));
  }

  Response handle_asset(const Request& req, std::string_view path) {
    AssetLookup lookup;
    {
      std::lock_guard lock(mu);
      // The copy lets the lookup, which may have to decompress a file, run without holding mu.
      lookup = assets;
    }
    std::optional<StaticAsset> asset;
    if (lookup) {
      // Without the header this is an empty view, and embedded_assets() then sends the plain body.
      auto accept = req[http::field::accept_encoding];
      asset = lookup(path, std::string_view(accept.data(), accept.size()));
    } else {
      asset = StaticAsset{"text/html; charset=utf-8", kPlaceholderPage, "", {}};
    }
    if (!asset) return make_response(req, http::status::not_found, error_body("not found"));
    Response res =
        make_response(req, http::status::ok, std::move(asset->body), asset->content_type);
    if (!asset->content_encoding.empty())
      res.set(http::field::content_encoding, asset->content_encoding);
    // set() replaces a header of the same name, so the Cache-Control of an asset takes the place
    // of one already in the response.
    for (const auto& [name, value] : asset->headers) res.set(name, value);
    // Only the body is emptied; the headers stay those of the GET answer.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  asio::awaitable<void> serve_events(HttpConnection& conn, std::string label,
                                     std::string_view query) {
    // The connection's own strand: the writer and its wake-ups never run at once.
    auto s = std::make_shared<EventStream>(label, conn.executor(), ++streams_opened, conn.closer());
    {
      std::lock_guard lock(mu);
      // stop() sets the flag and closes the streams under this same lock. A new stream is
      // therefore either refused here or already in `streams` when stop() goes through them.
      if (stopped) co_return;
      // Set before the stream is inserted, so visit() never meets a stream that still lacks its
      // state. The maker runs with mu held and must not call bridge methods that lock it.
      if (state_maker) s->state = state_maker(query);
      // Leaves at most 63, so the insert below brings the window to no more than 64.
      close_oldest_beyond_locked(label, kStreamsPerWindow - 1);
      streams.insert(s);
    }
    struct Unregister {
      Impl* impl;
      std::shared_ptr<EventStream> s;
      // Runs on every way out of serve_events(), whether by a closed stream, a failed write or an
      // exception.
      ~Unregister() {
        {
          // What still waits goes with the stream.
          std::lock_guard sl(s->mu);
          impl->backlog_total -= s->backlog();
          s->queued_bytes = s->writing_bytes = 0;
          s->queue.clear();
        }
        // Taken only after the stream's lock is released, to keep the order of the two locks.
        // Erasing a stream that was already taken out does nothing.
        std::lock_guard lock(impl->mu);
        impl->streams.erase(s);
      }
    } unregister{this, s};

    static const std::string header = sse_head("no-store") + ": open\n\n";
    if (!co_await conn.write(header)) co_return;
    static const std::string keep_alive = ": keep-alive\n\n";
    for (;;) {
      std::deque<std::shared_ptr<const std::string>> batch;
      bool closed;
      {
        std::lock_guard sl(s->mu);
        // Takes the whole queue at once, so new events can be queued while this batch is being
        // written. Its bytes move from queued to writing: backlog() stays the same, while the
        // limit per stream starts again from zero.
        batch.swap(s->queue);
        s->writing_bytes += s->queued_bytes;
        s->queued_bytes = 0;
        closed = s->closed;
      }
      // A batch taken from a closed stream is not sent; its bytes are still in writing_bytes, and
      // Unregister takes them off the total.
      if (closed) co_return;
      if (!batch.empty()) {
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(batch.size());
        // The buffers only point into the texts, which `batch` keeps alive until the write is
        // done.
        for (const auto& t : batch) buffers.push_back(asio::buffer(*t));
        const bool written = co_await conn.write(std::move(buffers));
        {
          std::lock_guard sl(s->mu);
          // Done after a failed write too. Setting writing_bytes to 0 with it keeps Unregister
          // from subtracting the same bytes again.
          backlog_total -= s->writing_bytes;
          s->writing_bytes = 0;
        }
        if (!written) co_return;
        // Events may have come in during the write, so the queue is checked again before any wait.
        continue;
      }
      s->timer.expires_after(kKeepAliveInterval);
      auto [wait_ec] = co_await s->timer.async_wait(as_tuple_awaitable);
      // No error means the full interval passed in silence, and the keep-alive line is due. A
      // cancelled wait carries an error and goes straight back to the queue.
      if (!wait_ec && !co_await conn.write(keep_alive)) co_return;
    }
  }

  // Answers one request of the shared HTTP server.
  asio::awaitable<std::optional<Response>> handle(Request& req, HttpConnection& conn) {
    // Keeps the Impl alive until this coroutine ends, even when the Bridge is destroyed while it
    // is suspended.
    auto self = shared_from_this();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find_first_of("?#"));

    Response res;
    constexpr std::string_view ipc_prefix = "/ipc/";
    // "/ipc/" with nothing behind it belongs here and ends in 404, while "/ipc" without the slash
    // is looked up as an asset.
    const bool needs_token = path.substr(0, ipc_prefix.size()) == ipc_prefix || path == "/events";
    // The front end's own files are public program data: a page load cannot
    // send a header, so they need no token (Host and Origin are still checked).
    if (!needs_token) {
      if (!loopback_request_allowed(req, port.load()))
        res = make_response(req, http::status::forbidden, error_body("forbidden"));
      else if (req.method() == http::verb::get || req.method() == http::verb::head)
        res = handle_asset(req, path);
      else {
        res =
            make_response(req, http::status::method_not_allowed, error_body("method not allowed"));
        res.set(http::field::allow, "GET, HEAD");
      }
      co_return res;
    }
    auto admitted = admit(req);
    if (auto* refused = std::get_if<Response>(&admitted)) {
      res = std::move(*refused);
    } else {
      std::string label = std::get<std::string>(std::move(admitted));
      if (path.substr(0, ipc_prefix.size()) == ipc_prefix) {
        if (req.method() != http::verb::post) {
          res = make_response(req, http::status::method_not_allowed,
                              error_body("method not allowed"));
          res.set(http::field::allow, "POST");
        } else {
          res = co_await handle_ipc(req, std::move(label), path.substr(ipc_prefix.size()));
        }
      } else if (path == "/events") {
        if (req.method() != http::verb::get) {
          res = make_response(req, http::status::method_not_allowed,
                              error_body("method not allowed"));
          res.set(http::field::allow, "GET");
        } else {
          const auto q = target.find('?');
          co_await serve_events(conn, std::move(label),
                                q == std::string_view::npos ? std::string_view{}
                                                            : target.substr(q + 1));
          // serve_events() has written to the connection itself, so there is no response left to
          // send.
          co_return std::nullopt;
        }
      }
    }
    co_return res;
  }
};

Bridge::Bridge() : impl_(std::make_shared<Impl>()) {}

Bridge::~Bridge() {
  stop();
}

Status Bridge::start(asio::any_io_executor executor, std::uint16_t port, IpcHandler handler,
                     std::optional<std::uint16_t> preferred) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->started) return Error{"the bridge is already started"};
    if (impl_->stopped) return Error{"the bridge is stopped"};
  }
  // The variable counts only when the caller leaves the port open. Its value must be a whole
  // number up to 65535: "80x" and "70000" are errors, and "0" leaves the port open as before.
  if (port == 0) {
    if (const char* env = std::getenv(kPortVariable); env && *env) {
      char* end = nullptr;
      errno = 0;
      unsigned long v = std::strtoul(env, &end, 10);
      if (errno != 0 || *end != '\0' || v > 65535 || env[0] == '-' || env[0] == '+')
        return Error{std::string("invalid ") + kPortVariable + " value: " + env};
      port = static_cast<std::uint16_t>(v);
    }
  }
  // A preferred port that is taken is no error: the next branch listens on port 0 and the system
  // picks a free one. A port fixed by the caller or the variable has no such fallback.
  if (port == 0 && preferred && *preferred != 0 &&
      impl_->server.listen(executor, *preferred).ok()) {
    port = *preferred;
  } else if (auto listening = impl_->server.listen(executor, port); !listening.ok())
    return Error{"failed to start the bridge on 127.0.0.1:" + std::to_string(port) + ": " +
                 listening.error()};
  // Read back from the server because port 0 may have been asked for. It has to be set before
  // serve(), since each request is checked against it.
  impl_->port = impl_->server.port();
  impl_->executor = executor;
  impl_->server.set_log_target(kBridgeTarget);
  {
    std::lock_guard lock(impl_->mu);
    // The handler is in place before serve() lets requests in. `started` is set only once
    // listening has worked, so a failed start() can be tried again.
    impl_->handler = std::move(handler);
    impl_->started = true;
  }
  // The server is a member of Impl, so a shared pointer in its callback would make Impl own itself
  // and never be freed.
  std::weak_ptr<Impl> weak = impl_;
  impl_->server.serve(
      [weak](Request& req, HttpConnection& conn) -> asio::awaitable<std::optional<Response>> {
        auto impl = weak.lock();
        if (!impl) co_return std::nullopt;
        co_return co_await impl->handle(req, conn);
      },
      [](http::status status, beast::error_code ec) {
        // There may be no parsed request to answer, so an empty HTTP/1.1 one without keep-alive
        // gives the response its version and connection settings.
        Request fake;
        fake.version(11);
        fake.keep_alive(false);
        std::string text = status == http::status::payload_too_large
                               ? "request body too large (limit 64 MiB)"
                           : ec == duplicate_host_error() ? "bad request: " + ec.message()
                                                          : "bad request";
        return make_response(fake, status, error_body(text));
      });
  return ok_status();
}

std::uint16_t Bridge::port() const {
  return impl_->port.load();
}

std::string Bridge::origin() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void Bridge::set_assets(AssetLookup lookup) {
  std::lock_guard lock(impl_->mu);
  impl_->assets = std::move(lookup);
}

std::string Bridge::register_window(const std::string& label) {
  std::string token = random_hex(16);
  std::lock_guard lock(impl_->mu);
  // Registering a label again replaces its token, so the streams opened with the old one are
  // closed and the page has to connect with the new one.
  if (impl_->tokens.count(label)) impl_->close_streams_locked(&label);
  impl_->tokens[label] = token;
  return token;
}

void Bridge::unregister_window(const std::string& label) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.erase(label);
  impl_->close_streams_locked(&label);
}

std::optional<std::string> Bridge::token_for(const std::string& label) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->tokens.find(label);
  if (it == impl_->tokens.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Bridge::windows() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [label, token] : impl_->tokens) out.push_back(label);
  return out;
}

// For a window with token T, the route "/a?x=1#b" gives the origin followed by "/a?x=1#token=T&b".
// A label that is not registered gives an empty string.
std::string Bridge::url_for(const std::string& label, std::string_view route) const {
  auto token = token_for(label);
  if (!token) return {};
  while (!route.empty() && route.front() == '/') route.remove_prefix(1);
  // The token leads the fragment, so the page finds it first whatever the
  // route's own fragment holds (the page drops every "token=" part of it).
  const std::size_t hash = route.find('#');
  std::string url = origin();
  url += '/';
  url += route.substr(0, hash);
  url += "#token=";
  url += *token;
  if (hash != std::string_view::npos && hash + 1 < route.size()) {
    url += '&';
    url += route.substr(hash + 1);
  }
  return url;
}

Status Bridge::emit(std::string_view event, std::string payload_json) {
  return impl_->emit(nullptr, event, std::move(payload_json));
}

Status Bridge::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  const std::string l(label);
  return impl_->emit(&l, event, std::move(payload_json));
}

std::size_t Bridge::stream_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streams.size();
}

std::size_t Bridge::stream_count(std::string_view label) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(),
                                                [&](const auto& s) { return s->label == label; }));
}

bool Bridge::has_streams() const {
  std::lock_guard lock(impl_->mu);
  return !impl_->streams.empty();
}

void Bridge::visit(const std::string* label, const Visit& fn) {
  impl_->visit(label, fn);
}

void Bridge::set_state_maker(events::StateMaker maker) {
  std::lock_guard lock(impl_->mu);
  // Applies to streams opened from now on; those already open keep the state they have.
  impl_->state_maker = std::move(maker);
}

void Bridge::stop(std::chrono::milliseconds answers) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->close_streams_locked(nullptr);
  }
  // Called after mu is released, because streams that are ending lock it in Unregister.
  impl_->server.stop(answers);
}

}  // namespace brindlex::platform
