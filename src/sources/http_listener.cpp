// The HTTP listener: POST "/" bodies of lines. The only translation unit of
// the module that includes Beast.

#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "text/unicode.h"
#include "sources/listener_state.h"
#include "sources/listeners.h"
#include "sources/log.h"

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
  const std::size_t bad = text::first_invalid_utf8(body);
  if (bad != std::string_view::npos) {
    sink.stats->invalid_utf8.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().error("Invalid UTF-8 in HTTP body: invalid utf-8 sequence from index {}",
                            bad);
    return http::status::bad_request;
  }
  return send_text_lines(body, sink) ? http::status::ok : http::status::internal_server_error;
}

std::string_view path_of(std::string_view target) {
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

awaitable<void> http_connection_task(tcp::socket sock, LineSink sink,
                                     [[maybe_unused]] ConnectionGuard guard) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxHttpBody);
    parser.header_limit(64 * 1024);
    auto [hec, hn] = co_await http::async_read_header(sock, buffer, parser, kTuple);
    if (hec) {
      if (hec == http::error::end_of_stream || hec == asio::error::eof ||
          hec == asio::error::operation_aborted || hec == asio::error::connection_reset)
        co_return;
      const bool too_large = hec == http::error::body_limit;
      auto res = answer(too_large ? http::status::payload_too_large : http::status::bad_request, 11,
                        false);
      co_await http::async_write(sock, res, kTuple);
      boost::system::error_code ignored;
      sock.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    auto& req = parser.get();
    const unsigned version = req.version();
    const bool is_root = path_of(req.target()) == "/";
    const bool is_post = req.method() == http::verb::post;
    if (is_root && is_post && http::token_list(req[http::field::expect]).exists("100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      auto [cec, cn] = co_await http::async_write(sock, cont, kTuple);
      if (cec) co_return;
    }
    // Read the body in every case, so the connection stays usable.
    auto [bec, bn] = co_await http::async_read(sock, buffer, parser, kTuple);
    if (bec) {
      if (bec == asio::error::operation_aborted) co_return;
      const bool too_large = bec == http::error::body_limit;
      auto res = answer(too_large ? http::status::payload_too_large : http::status::bad_request,
                        version, false);
      co_await http::async_write(sock, res, kTuple);
      boost::system::error_code ignored;
      sock.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    http::status status;
    if (!is_root) {
      status = http::status::not_found;
    } else if (!is_post) {
      status = http::status::method_not_allowed;
    } else {
      status = ingest(req.body(), sink);
    }
    const bool keep_alive = req.keep_alive();
    auto res = answer(status, version, keep_alive);
    if (status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
    auto [wec, wn] = co_await http::async_write(sock, res, kTuple);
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
      logs::listeners().warn("HTTP connection refused: {} connections are open", max_conns);
      boost::system::error_code ignored;
      sock.close(ignored);
      continue;
    }
    const std::uint64_t id = st->add_connection();
    if (id == 0) co_return;
    auto task =
        runtime::spawn(ex, http_connection_task(std::move(sock), sink, ConnectionGuard(st, id)));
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
