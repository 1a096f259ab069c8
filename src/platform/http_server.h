#pragma once
// The loopback HTTP core shared by the bridge and the MCP server: one Beast
// server on 127.0.0.1 that accepts connections, reads requests within limits,
// hands each to a handler and writes its answer; plus the Host/Origin check
// and the pieces of a server-sent-event writer.
//
//   HttpServer server(limits);
//   if (auto st = server.listen(executor, port); !st.ok()) ...;   // error: the system's text
//   server.serve(handler, refuse_unreadable);
//   ...
//   server.stop();            // closes the listener and every connection
//   server.wait_closed(5s);   // plain thread: waits for the connection tasks to end
//
// A handler answers with a response, or takes the connection over (an event
// stream) and returns nullopt once it is done with it; the connection is then
// closed, unless the handler sent its answer early (HttpConnection::answer)
// and that answer keeps the connection alive. Every connection runs on a strand of its own, so the
// handler and everything it posts to the connection's executor never run at once.
//
// Peers are held to time-outs (a header within 10 s, 60 s between requests
// of a kept-alive connection, 30 s pauses in a body or a write) and to a
// connection limit at which the connection idle longest makes room. When the
// process runs out of descriptors the accept loop closes the connection idle
// longest and waits a little before it tries again, instead of spinning.
//
// Thread rules: every member may be called from any thread; stop() and
// wait_closed() never from a runtime worker.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace brindlex::platform {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using HttpStatus = boost::beast::http::status;

struct HttpLimits {
  std::size_t body_limit = 64 * 1024 * 1024;
  std::size_t header_limit = 64 * 1024;
  // A new connection's first request header must be whole within this, and
  // so must any later header once its first byte has come.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(10);
  // How long a kept-alive connection may wait for its next request.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  // The longest pause inside a request body.
  std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
  // Past this many connections the one idle longest among those waiting for
  // a request is closed to admit a new one; a connection whose handler runs
  // (an answer being made, an event stream) is never chosen, and when every
  // one is busy the new connection is closed. At most a quarter of the open
  // descriptor limit (at least 16) is used. 0: no limit.
  std::size_t max_connections = 0;
};

// A response carrying our standard headers (no-store, nosniff) and the
// request's keep-alive.
HttpResponse make_http_response(const HttpRequest& req, HttpStatus status, std::string body,
                                std::string_view content_type = "application/json");

// True when `Host` is "127.0.0.1:<port>" or "localhost:<port>" (any case) and
// an `Origin`, when present, is "http://" followed by one of those. Requests
// failing this may come from a page that rebound a name of its own to us.
bool loopback_request_allowed(const HttpRequest& req, std::uint16_t port);

// The token of an `Authorization: Bearer <token>` header (the scheme in any
// case, blanks around the token dropped); nullopt without one.
std::optional<std::string_view> bearer_token(const HttpRequest& req);

// ASCII case-insensitive comparison.
bool ascii_iequals(std::string_view a, std::string_view b);
// "%41" → "A"; a '%' not followed by two hex digits gives nullopt. '+' stays.
std::optional<std::string> percent_decode(std::string_view in);

// One server-sent event: "event: <name>", one "data: " line per line of
// `data` (split at CR LF, LF or CR), then an empty line.
std::string sse_event_text(std::string_view name, std::string_view data);
// The head of an event stream answer (status line and headers; the stream
// ends when the connection closes).
std::string sse_head(std::string_view cache_control);

struct ConnectionMark;  // what the server knows of a connection's activity

// The connection a handler runs on.
class HttpConnection {
 public:
  HttpConnection(std::shared_ptr<boost::beast::tcp_stream> stream, const HttpLimits& limits,
                 std::shared_ptr<ConnectionMark> mark = nullptr)
      : stream_(std::move(stream)), limits_(limits), mark_(std::move(mark)) {}
  boost::beast::tcp_stream& stream() { return *stream_; }
  // The connection's strand.
  boost::asio::any_io_executor executor() { return stream_->get_executor(); }
  // Writes the bytes within the write time-out; false when the client is gone
  // or stalled that long.
  boost::asio::awaitable<bool> write(std::vector<boost::asio::const_buffer> buffers);
  boost::asio::awaitable<bool> write(std::string_view bytes);
  // Sends the answer to the current request now, so the handler can go on
  // working after it (the handler then returns nullopt and the connection
  // reads the next request when the answer kept it alive). False when the
  // client is gone.
  boost::asio::awaitable<bool> answer(HttpResponse& response);
  // A function that closes the connection from any thread (a writer waiting
  // on it fails at once); it does nothing once the connection is gone.
  std::function<void()> closer() const;

  // For the server: whether answer() was used for the current request, and
  // whether the connection stays open after it.
  bool answered() const { return answered_; }
  bool keep_alive_after_answer() const { return keep_after_answer_; }
  void next_request() { answered_ = keep_after_answer_ = false; }

 private:
  void touch();

  std::shared_ptr<boost::beast::tcp_stream> stream_;
  const HttpLimits& limits_;
  std::shared_ptr<ConnectionMark> mark_;
  bool answered_ = false;
  bool keep_after_answer_ = false;
};

// Gives memory that was freed back to the system a moment from now (once;
// calls while one is pending join it). For the places that drop a large
// backlog or answer, or free a large store: the allocator keeps freed blocks
// for reuse otherwise.
void trim_freed_memory_soon(boost::asio::any_io_executor executor);
// Answers at least this large are followed by trim_freed_memory_soon once
// written.
inline constexpr std::size_t kTrimAfterAnswerBytes = std::size_t{8} << 20;

// The reason a request naming more than one Host is refused (400, RFC 9112
// section 3.2), as HttpRefusal receives it: "more than one Host header".
boost::beast::error_code duplicate_host_error();

using HttpHandler = std::function<boost::asio::awaitable<std::optional<HttpResponse>>(
    HttpRequest&, HttpConnection&)>;
// The answer to a request that cannot be read: status 413 past the body limit,
// else 400; `ec` says why. The connection closes after it.
using HttpRefusal = std::function<HttpResponse(HttpStatus status, boost::beast::error_code ec)>;

class HttpServer {
 public:
  explicit HttpServer(HttpLimits limits = {});
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: ephemeral) on `executor`. The error is the
  // system's text (e.g. "Address already in use"). Once.
  Status listen(boost::asio::any_io_executor executor, std::uint16_t port);
  // Starts accepting; requests go to `handler`. Once, after listen().
  void serve(HttpHandler handler, HttpRefusal refusal);

  // Called (on a runtime worker) when accepting fails for good; the server
  // then accepts no more. Without it every failure is retried.
  void on_fatal_error(std::function<void(std::string)> callback);

  // The target of its warnings (running out of descriptors, connections
  // refused at the limit); default: the application's. Before serve().
  void set_log_target(std::string target);

  // The bound port; 0 before listen().
  std::uint16_t port() const;
  // Connections being served now.
  std::size_t connection_count() const;

  // Stops accepting and closes every connection. With `answers`, the
  // connections whose request is being answered are given up to that long
  // to write their answer first (those waiting for a request are closed at
  // once). Idempotent.
  void stop(std::chrono::milliseconds answers = std::chrono::milliseconds(0));
  // Waits until the accept task and every connection task have ended; false
  // when `timeout` passed first.
  bool wait_closed(std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
