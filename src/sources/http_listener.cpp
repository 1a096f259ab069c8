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
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <tuple>

#include "sources/body_coding.h"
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
constexpr std::size_t kHttpReadBytes = 64 * 1024;

http::response<http::empty_body> answer(http::status status, unsigned version, bool keep_alive) {
  http::response<http::empty_body> res{status, version};
  res.keep_alive(keep_alive);
  res.content_length(0);
  return res;
}

// 2097152 as "2,097,152".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "2 MiB (2,097,152 bytes)".
std::string limit_text() {
  return std::to_string(kMaxHttpBody / (1024 * 1024)) + " MiB (" + grouped(kMaxHttpBody) +
         " bytes)";
}

constexpr const char* kNothingStored = "Nothing of it was stored.";
constexpr const char* kLargeAdvice =
    "Send a large file in parts of whole lines (split -C 2M app.log part- and one POST per "
    "part), or send it to a TCP source.";

// Why a request was refused, as its answer's text says it; the same text
// is kept for the source's row.
struct Refusal {
  http::status status;
  std::string message;
};

Refusal too_large(std::optional<std::uint64_t> declared) {
  std::string m = declared ? "Request body of " + grouped(*declared) +
                                 " bytes is larger than this source's limit of " + limit_text()
                           : "Request body is larger than this source's limit of " + limit_text();
  return {http::status::payload_too_large, m + ". " + kNothingStored + " " + kLargeAdvice};
}

// A refusal of the body as it decodes.
Refusal refusal_of(const DecodedBody& d) {
  switch (d.outcome) {
    case BodyCoding::unsupported:
      return {http::status::unsupported_media_type,
              "Content-Encoding \"" + d.coding +
                  "\" is not supported: send the body as it is, or encoded with gzip or "
                  "deflate. " +
                  kNothingStored};
    case BodyCoding::too_large:
      return {http::status::payload_too_large,
              "Request body decoded from " + d.coding + " is larger than this source's limit of " +
                  limit_text() + ". " + kNothingStored + " " + kLargeAdvice};
    default:
      return {http::status::bad_request,
              "Request body is not valid " + d.coding + " data. " + kNothingStored};
  }
}

// The values of every line of header `field`, joined with commas in order:
// one list, as if the request had given them on one line.
std::string joined_field(const http::fields& fields, http::field field) {
  std::string out;
  const auto [first, last] = fields.equal_range(field);
  for (auto it = first; it != last; ++it) {
    if (!out.empty()) out += ',';
    out.append(it->value().data(), it->value().size());
  }
  return out;
}

// The first transfer coding of the request other than chunked (the only
// one read here); none when there is none.
std::optional<std::string> unread_transfer_coding(const http::fields& fields) {
  const std::string codings = joined_field(fields, http::field::transfer_encoding);
  for (const auto& c : http::token_list(codings)) {
    if (!beast::iequals(c, "chunked")) return std::string(c.data(), c.size());
  }
  return std::nullopt;
}

Refusal transfer_refusal(const std::string& coding) {
  return {http::status::not_implemented,
          "Transfer-Encoding \"" + coding +
              "\" is not supported: send the body with a Content-Length or chunked, and name its "
              "compression in Content-Encoding (gzip or deflate). " +
              kNothingStored};
}

// At most this much of a path the peer sent goes into a text.
constexpr std::size_t kPathInText = 200;

Refusal not_found(std::string_view path) {
  std::string shown(path.substr(0, kPathInText));
  if (path.size() > kPathInText) shown += "...";
  return {http::status::not_found, "Nothing is served at " + shown +
                                       ": send lines with POST / (the body's lines, one "
                                       "entry each)."};
}

// The answer to a refused request: its text, one line.
http::response<http::string_body> refusal_answer(const Refusal& r, unsigned version,
                                                 bool keep_alive) {
  http::response<http::string_body> res{r.status, version};
  res.keep_alive(keep_alive);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (r.status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
  if (r.status == http::status::unsupported_media_type)
    res.set(http::field::accept_encoding, "gzip, deflate");
  res.body() = r.message + "\n";
  res.prepare_payload();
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

// A peer may read the answer only once it has sent its whole body, and a
// close with its bytes still unread would reset the connection and lose the
// answer: so after a refusal that ends the connection, what the peer still
// sends is read and dropped, for at most this long.
constexpr auto kHttpDrainTimeout = std::chrono::seconds(5);

awaitable<void> read_to_end(tcp::socket& sock) {
  std::vector<char> dropped(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(dropped), kTuple);
    if (ec) co_return;
  }
}

// Answers a request that cannot be read, or whose body is not read, and
// ends the connection.
awaitable<void> refuse(tcp::socket& sock, runtime::Clock& clock, const Refusal& r,
                       unsigned version) {
  auto res = refusal_answer(r, version, false);
  auto [wec, wn] = co_await http::async_write(sock, res, kTuple);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  if (wec) co_return;
  co_await (read_to_end(sock) || clock.sleep(kHttpDrainTimeout));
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

std::optional<std::uint64_t> declared_length(const http::request_parser<http::string_body>& p) {
  const auto n = p.content_length();
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

std::string peer_text(const tcp::socket& sock) {
  boost::system::error_code ec;
  const auto ep = sock.remote_endpoint(ec);
  if (ec) return "?";
  const auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string() + ":" +
           std::to_string(ep.port());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// A request's body as the listener's budget counts it, forgotten when it
// goes (however the request ends).
class BodyHold {
 public:
  BodyHold(detail::BodyBudget& budget, std::shared_ptr<detail::BodyBudget::Body> body)
      : budget_(budget), body_(std::move(body)) {}
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  ~BodyHold() { release(); }
  void hold(std::size_t bytes) {
    if (!body_) return;
    if (const std::size_t closed = budget_.hold(body_, bytes); closed > 0)
      logs::listeners().warn(
          "HTTP request bodies held together passed {} bytes: closed {} begun before this one",
          budget_.bound(), closed);
  }
  void read_whole() {
    if (body_) budget_.read_whole(body_);
  }
  bool closed() const { return body_ && body_->closed.load(); }
  void release() {
    if (body_) budget_.close(body_);
    body_.reset();
  }

 private:
  detail::BodyBudget& budget_;
  std::shared_ptr<detail::BodyBudget::Body> body_;
};

Refusal crowded_out(std::size_t bound) {
  return {http::status::service_unavailable,
          "Request bodies on their way to this source took more than " +
              (bound % (1024 * 1024) == 0 ? std::to_string(bound / (1024 * 1024)) + " MiB"
                                          : grouped(bound) + " bytes") +
              " together: this one, begun before the others, was closed. " + kNothingStored +
              " Send it again."};
}

Refusal slow_body() {
  return {http::status::request_timeout,
          "Request body did not arrive whole within " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(kHttpWholeBodyTimeout).count()) +
              " s. " + kNothingStored + " Send it faster, or in smaller parts."};
}

// Answers a request whose reading was cut short and ends the connection
// (what the peer still sends is not read: its socket no longer reads).
awaitable<void> answer_and_close(tcp::socket& sock, const Refusal& r, unsigned version) {
  auto res = refusal_answer(r, version, false);
  co_await http::async_write(sock, res, kTuple);
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
}

// A peer that is silent or half-sent holds a connection only so long: the
// next request may wait kHttpIdleTimeout, its header must be complete
// kHttpHeaderTimeout after it started, and its body may pause at most
// kHttpBodyTimeout between reads and must be whole kHttpWholeBodyTimeout
// after its header. A time-out closes the connection (the last one is
// answered 408 first).
awaitable<void> http_connection_task(tcp::socket sock, LineSink sink,
                                     std::shared_ptr<runtime::Clock> clock, Activity active,
                                     std::shared_ptr<ListenerState> st,
                                     [[maybe_unused]] ConnectionGuard guard) {
  beast::flat_buffer buffer;
  // A read takes what the buffer has room for (at least 512 bytes): room for
  // 64 KiB makes a 1 MB body 16 reads instead of 2,000.
  buffer.reserve(kHttpReadBytes);
  const std::string peer = peer_text(sock);
  auto touch = [&] { active->store(ticks(*clock)); };
  // Refuses the request (the answer says why) and keeps it for the source's row.
  auto note = [&](const Refusal& r) {
    st->record_refused(peer, static_cast<unsigned>(r.status), r.message);
  };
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
      // A declared length over the limit is refused from the header alone.
      const auto coding = unread_transfer_coding(parser.get());
      const Refusal r =
          hec == http::error::body_limit ? too_large(declared_length(parser))
          : hec == http::error::bad_transfer_encoding && coding
              ? transfer_refusal(*coding)
              : Refusal{http::status::bad_request, "Bad request: " + hec.message() + "."};
      note(r);
      co_await refuse(sock, *clock, r, 11);
      co_return;
    }
    touch();
    auto& req = parser.get();
    // A transfer coding other than chunked would leave its bytes in the
    // body: refused before the body is read.
    if (auto coding = unread_transfer_coding(req)) {
      const Refusal r = transfer_refusal(*coding);
      note(r);
      co_await refuse(sock, *clock, r, req.version());
      co_return;
    }
    const unsigned version = req.version();
    const std::string_view path = path_of(req.target());
    const bool is_root = path == "/";
    const bool is_post = req.method() == http::verb::post;
    // The body is read once the queue has room (while it is at its pace the
    // peer waits, its body unread, as a TCP peer's bytes do): a body read
    // is queued at once, so bodies never wait whole in the program.
    if (is_root && is_post && !co_await sink.wait_for_room()) co_return;
    if (is_root && is_post && http::token_list(req[http::field::expect]).exists("100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      auto [cec, cn] = co_await http::async_write(sock, cont, kTuple);
      if (cec) co_return;
    }
    // What the body holds counts with the other bodies of the listener from
    // now on: the parser sets its declared length aside at its first byte.
    BodyHold body{*st->bodies, st->bodies->open(sock.native_handle())};
    body.hold(declared_length(parser).value_or(0));
    // Read the body in every case, so the connection stays usable; each read
    // must bring something within the body time-out, and the whole body
    // must be there kHttpWholeBodyTimeout after its header.
    const auto body_end = clock->now() + kHttpWholeBodyTimeout;
    boost::system::error_code bec;
    while (!parser.is_done()) {
      const auto left = body_end - clock->now();
      const bool last_wait = left <= kHttpBodyTimeout;
      auto br = co_await (http::async_read_some(sock, buffer, parser, kTuple) ||
                          read_time_out(sock, *clock, last_wait ? left : kHttpBodyTimeout));
      if (br.index() != 0) {
        if (last_wait) {
          const Refusal r = slow_body();
          note(r);
          co_await answer_and_close(sock, r, version);
          co_return;
        }
        logs::listeners().info(
            "HTTP connection closed: the request body paused for {} s",
            std::chrono::duration_cast<std::chrono::seconds>(kHttpBodyTimeout).count());
        co_return;
      }
      bec = std::get<0>(std::get<0>(br));
      if (bec) break;
      touch();
      // A chunked body grows as it comes.
      body.hold(req.body().capacity());
    }
    if (body.closed() && !parser.is_done()) {
      // Closed to make room for a newer body: its read ended there.
      const Refusal r = crowded_out(st->bodies->bound());
      note(r);
      co_await answer_and_close(sock, r, version);
      co_return;
    }
    body.read_whole();
    if (bec) {
      if (bec == asio::error::operation_aborted) co_return;
      if (bec == http::error::end_of_stream || bec == asio::error::eof ||
          bec == asio::error::connection_reset)
        co_return;  // the peer left in the middle of its body: nothing to answer
      const Refusal r =
          bec == http::error::body_limit
              ? too_large(std::nullopt)
              : Refusal{http::status::bad_request, "Bad request: " + bec.message() + "."};
      note(r);
      co_await refuse(sock, *clock, r, version);
      co_return;
    }
    const bool keep_alive = req.keep_alive();
    std::optional<Refusal> refused;
    if (!is_root) {
      refused = not_found(path);
    } else if (!is_post) {
      const auto method = req.method_string();
      refused = Refusal{http::status::method_not_allowed,
                        std::string(method.data(), method.size()) +
                            " is not taken here: send lines with POST / (the body's lines, "
                            "one entry each)."};
    } else {
      // Every Content-Encoding line counts: codings given on two lines
      // were applied in that order, as if on one.
      const DecodedBody decoded =
          decode_body(joined_field(req, http::field::content_encoding), req.body(), kMaxHttpBody);
      if (decoded.outcome != BodyCoding::ok) {
        refused = refusal_of(decoded);
      } else {
        body.hold(req.body().capacity() + decoded.text.capacity());
        const http::status status = ingest(
            decoded.decoded ? std::string_view(decoded.text) : std::string_view(req.body()), sink);
        if (status != http::status::ok)
          refused = Refusal{status, "The source is stopping: not every line was stored."};
      }
    }
    body.release();
    boost::system::error_code wec;
    if (refused) {
      note(*refused);
      auto res = refusal_answer(*refused, version, keep_alive);
      std::tie(wec, std::ignore) = co_await http::async_write(sock, res, kTuple);
    } else {
      auto res = answer(http::status::ok, version, keep_alive);
      std::tie(wec, std::ignore) = co_await http::async_write(sock, res, kTuple);
    }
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
    auto task = runtime::spawn(ex, http_connection_task(std::move(sock), sink, clock, active, st,
                                                        ConnectionGuard(st, id)));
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
  st->bodies = std::make_unique<detail::BodyBudget>(options.body_bytes);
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
