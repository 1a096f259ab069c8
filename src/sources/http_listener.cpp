// The HTTP listener: POST "/" bodies of lines. The only translation unit of
// the module that includes Beast.

#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <tuple>

#include "sources/listener_state.h"
#include "sources/listeners.h"
#include "sources/log.h"
#include "text/unicode.h"

namespace brindlex::sources {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;

namespace {

using detail::ConnectionGuard;
using detail::ListenerState;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

http::response<http::empty_body> answer(http::status status, unsigned version, bool keep_alive) {
  http::response<http::empty_body> res{status, version};
  res.keep_alive(keep_alive);
  res.content_length(0);
  return res;
}

// Queues the lines of one body; the status to answer.
http::status ingest(std::string_view body, const LineSink& sink) {
  // A body that is not valid UTF-8 is kept, its ill-formed sequences as
  // U+FFFD (send_text_lines), rather than refused and lost.
  const std::size_t bad = text::first_invalid_utf8(body);
  if (bad != std::string_view::npos) {
    sink.stats->invalid_utf8.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().warn(
        "HTTP body is not valid UTF-8 from index {}: invalid sequences are kept as U+FFFD", bad);
  }
  return send_text_lines(body, sink) ? http::status::ok : http::status::internal_server_error;
}

std::string_view path_of(std::string_view target) {
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

using Activity = std::shared_ptr<std::atomic<std::int64_t>>;
using asio::experimental::awaitable_operators::operator||;

std::int64_t ticks(const runtime::Clock& clock) {
  return clock.now().time_since_epoch().count();
}

// Answers a request that cannot be read and ends the connection.
awaitable<void> refuse(tcp::socket& sock, http::status status, unsigned version) {
  auto res = answer(status, version, false);
  co_await http::async_write(sock, res, kTuple);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
}

// The time-out of one read of a request: waits `limit`, then shuts the
// socket's receiving side so that the read ends whatever step it is in.
// Cancelling the read alone is not enough: a cancellation that comes just
// after one socket read completed is missed by the step that reads on, and
// the connection would wait for its peer after all.
awaitable<void> read_time_out(tcp::socket& sock, runtime::Clock& clock,
                              runtime::Clock::duration limit) {
  co_await clock.sleep(limit);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_receive, ignored);
}

// A peer that is silent or half-sent holds a connection only so long: the
// next request may wait kHttpIdleTimeout, its header must be complete
// kHttpHeaderTimeout after it started, and its body may pause at most
// kHttpBodyTimeout between reads. A time-out closes the connection.
awaitable<void> http_connection_task(tcp::socket sock, LineSink sink,
                                     std::shared_ptr<runtime::Clock> clock, Activity active,
                                     [[maybe_unused]] ConnectionGuard guard) {
  beast::flat_buffer buffer;
  auto touch = [&] { active->store(ticks(*clock)); };
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxHttpBody);
    parser.header_limit(64 * 1024);
    if (!first && buffer.size() == 0) {
      auto r = co_await (sock.async_wait(tcp::socket::wait_read, kTuple) ||
                         clock->sleep(kHttpIdleTimeout));
      if (r.index() != 0 || std::get<0>(std::get<0>(r))) co_return;
      touch();
    }
    auto hr = co_await (http::async_read_header(sock, buffer, parser, kTuple) ||
                        read_time_out(sock, *clock, kHttpHeaderTimeout));
    if (hr.index() != 0) {
      logs::listeners().info(
          "HTTP connection closed: no complete request header within {} s",
          std::chrono::duration_cast<std::chrono::seconds>(kHttpHeaderTimeout).count());
      co_return;
    }
    auto [hec, hn] = std::get<0>(hr);
    if (hec) {
      if (hec == http::error::end_of_stream || hec == asio::error::eof ||
          hec == asio::error::operation_aborted || hec == asio::error::connection_reset)
        co_return;
      const bool too_large = hec == http::error::body_limit;
      co_await refuse(sock, too_large ? http::status::payload_too_large : http::status::bad_request,
                      11);
      co_return;
    }
    touch();
    auto& req = parser.get();
    const unsigned version = req.version();
    const bool is_root = path_of(req.target()) == "/";
    const bool is_post = req.method() == http::verb::post;
    if (is_root && is_post && http::token_list(req[http::field::expect]).exists("100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      auto [cec, cn] = co_await http::async_write(sock, cont, kTuple);
      if (cec) co_return;
    }
    // Read the body in every case, so the connection stays usable; each read
    // must bring something within the body time-out.
    boost::system::error_code bec;
    while (!parser.is_done()) {
      auto br = co_await (http::async_read_some(sock, buffer, parser, kTuple) ||
                          read_time_out(sock, *clock, kHttpBodyTimeout));
      if (br.index() != 0) {
        logs::listeners().info(
            "HTTP connection closed: the request body paused for {} s",
            std::chrono::duration_cast<std::chrono::seconds>(kHttpBodyTimeout).count());
        co_return;
      }
      bec = std::get<0>(std::get<0>(br));
      if (bec) break;
      touch();
    }
    if (bec) {
      if (bec == asio::error::operation_aborted) co_return;
      const bool too_large = bec == http::error::body_limit;
      co_await refuse(sock, too_large ? http::status::payload_too_large : http::status::bad_request,
                      version);
      co_return;
    }
    http::status status;
    if (!is_root) {
      status = http::status::not_found;
    } else if (!is_post) {
      status = http::status::method_not_allowed;
    } else {
      // The answer waits while the queue is at its pace: a sender that
      // posts faster than the tab stores is held back, nothing is dropped.
      if (!co_await sink.wait_for_room()) co_return;
      status = ingest(req.body(), sink);
    }
    const bool keep_alive = req.keep_alive();
    auto res = answer(status, version, keep_alive);
    if (status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
    auto [wec, wn] = co_await http::async_write(sock, res, kTuple);
    touch();
    if (wec || !keep_alive) {
      boost::system::error_code ignored;
      sock.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

awaitable<void> http_listener_task(tcp::acceptor acceptor, LineSink sink,
                                   std::shared_ptr<runtime::Clock> clock,
                                   std::shared_ptr<ListenerState> st, std::size_t max_conns) {
  auto ex = acceptor.get_executor();
  detail::ListenerCloser<tcp::acceptor> closer{st, acceptor};
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !st->running) co_return;
      logs::listeners().error("HTTP accept error: {}", ec.message());
      co_await clock->sleep(std::chrono::milliseconds(250));
      continue;
    }
    if (st->open.load() >= max_conns) {
      // The connection idle longest makes room: a peer that holds many
      // silent connections cannot lock the others out.
      if (!st->evict_longest_idle()) {
        logs::listeners().warn("HTTP connection refused: {} connections are open", max_conns);
        boost::system::error_code ignored;
        sock.close(ignored);
        continue;
      }
      logs::listeners().warn(
          "HTTP connection limit ({}) reached: closed the connection idle longest", max_conns);
    }
    const std::uint64_t id = st->add_connection();
    if (id == 0) co_return;
    auto active = st->track_activity(id, ticks(*clock));
    auto task = runtime::spawn(
        ex, http_connection_task(std::move(sock), sink, clock, active, ConnectionGuard(st, id)));
    st->attach(id, task);
  }
}

}  // namespace

Result<ListenerHandle> start_http_listener(const asio::any_io_executor& ex, EntrySender sender,
                                           std::uint16_t port, std::string_view bind_address,
                                           ListenerOptions options) {
  const std::string address = std::string(bind_address) + ":" + std::to_string(port);
  logs::listeners().info("Starting HTTP listener on {}", address);
  auto bound = detail::bind_socket("HTTP", bind_address, port, SOCK_STREAM);
  if (!bound.ok()) return Error{bound.error()};
  auto acceptor = detail::adopt_acceptor(ex, "HTTP", address, *bound);
  if (!acceptor.ok()) return Error{acceptor.error()};
  auto st = detail::new_listener_state(options, *bound);
  st->listen_fd = acceptor->native_handle();
  logs::listeners().info("HTTP listener started on {} (dual-stack: {})", address, bound->v6);
  LineSink sink(std::move(sender), st->stats);
  auto clock = options.clock ? options.clock : runtime::real_clock();
  auto task = runtime::spawn(
      ex, detail::run_until_ended(http_listener_task(std::move(*acceptor), std::move(sink), clock,
                                                     st, options.max_connections),
                                  st));
  st->set_main(task);
  return ListenerHandle(st);
}

}  // namespace brindlex::sources
