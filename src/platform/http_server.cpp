// The shared loopback HTTP server.
#include "platform/http_server.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

namespace brindlex::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Read failures that deserve an answer; others (the client went away) just close.
bool answerable(const beast::error_code& ec) {
  return ec == http::error::body_limit || ec == http::error::header_limit ||
         ec == http::error::bad_target || ec == http::error::bad_method ||
         ec == http::error::bad_field || ec == http::error::bad_value ||
         ec == http::error::bad_version || ec == http::error::bad_line_ending ||
         ec == http::error::bad_content_length || ec == http::error::bad_chunk;
}

// Accept failures that pass: the next connection may well be accepted.
bool transient(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec == asio::error::network_down ||
         ec == asio::error::network_unreachable || ec == asio::error::host_unreachable ||
         ec == asio::error::timed_out || ec.value() == ENFILE || ec.value() == EPROTO ||
         ec.value() == EPERM || ec.value() == ENOPROTOOPT || ec.value() == EHOSTDOWN ||
         ec.value() == ENONET || ec.value() == EOPNOTSUPP;
}

}  // namespace

HttpResponse make_http_response(const HttpRequest& req, HttpStatus status, std::string body,
                                std::string_view content_type) {
  HttpResponse res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool loopback_request_allowed(const HttpRequest& req, std::uint16_t port) {
  const std::string p = std::to_string(port);
  auto host = req[http::field::host];
  if (!(host == "127.0.0.1:" + p || ascii_iequals(host, "localhost:" + p))) return false;
  auto origin_it = req.find(http::field::origin);
  if (origin_it != req.end()) {
    auto origin = origin_it->value();
    if (!(origin == "http://127.0.0.1:" + p || ascii_iequals(origin, "http://localhost:" + p)))
      return false;
  }
  return true;
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string sse_event_text(std::string_view name, std::string_view data) {
  std::string text;
  text.reserve(name.size() + data.size() + 16);
  text += "event: ";
  text += name;
  text += '\n';
  std::size_t start = 0;
  for (;;) {
    std::size_t end = data.find_first_of("\r\n", start);
    text += "data: ";
    text += data.substr(start, end == std::string_view::npos ? end : end - start);
    text += '\n';
    if (end == std::string_view::npos) break;
    start = end + (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1);
  }
  text += '\n';
  return text;
}

std::string sse_head(std::string_view cache_control) {
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: ";
  head += cache_control;
  head +=
      "\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n\r\n";
  return head;
}

asio::awaitable<bool> HttpConnection::write(std::vector<asio::const_buffer> buffers) {
  stream_.expires_after(limits_.write_timeout);
  auto [ec, n] = co_await asio::async_write(stream_, buffers, as_tuple_awaitable);
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::write(std::string_view bytes) {
  stream_.expires_after(limits_.write_timeout);
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                            as_tuple_awaitable);
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::answer(HttpResponse& response) {
  answered_ = true;
  keep_after_answer_ = response.keep_alive();
  stream_.expires_after(limits_.write_timeout);
  auto [ec, n] = co_await http::async_write(stream_, response, as_tuple_awaitable);
  if (ec) keep_after_answer_ = false;
  co_return !ec;
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  explicit Impl(HttpLimits l) : limits(l) {}

  const HttpLimits limits;
  asio::any_io_executor executor;
  std::optional<Strand> accept_strand;
  std::atomic<std::uint16_t> port{0};
  HttpHandler handler;
  HttpRefusal refusal;
  std::function<void(std::string)> on_fatal;  // guarded by mu

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable idle;
  bool stopped = false;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::size_t tasks = 0;  // accept loop + connection tasks still running
  std::map<void*, std::pair<asio::any_io_executor, std::weak_ptr<beast::tcp_stream>>> connections;

  // Counts a task from its start to its end.
  struct TaskMark {
    Impl* impl;
    explicit TaskMark(Impl* i) : impl(i) {
      std::lock_guard lock(impl->mu);
      ++impl->tasks;
    }
    ~TaskMark() {
      std::lock_guard lock(impl->mu);
      if (--impl->tasks == 0) impl->idle.notify_all();
    }
  };

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acc,
                                    [[maybe_unused]] std::shared_ptr<TaskMark> mark) {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] =
          co_await acc->async_accept(asio::make_strand(executor), as_tuple_awaitable);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acc->is_open()) co_return;
        std::function<void(std::string)> fatal;
        {
          std::lock_guard lock(mu);
          fatal = on_fatal;
        }
        if (!fatal || transient(ec)) continue;  // e.g. too many open files: try the next one
        fatal(ec.message());
        co_return;
      }
      if (limits.max_connections != 0) {
        std::lock_guard lock(mu);
        if (connections.size() >= limits.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);
          continue;
        }
      }
      auto ex = socket.get_executor();
      asio::co_spawn(ex, session(std::move(socket), std::make_shared<TaskMark>(this)),
                     asio::detached);
    }
  }

  // After a refusal the client may still be sending its body: closing at once
  // would reset the connection and lose the answer, so the rest is read and
  // dropped (bounded in bytes and time) after our side is shut.
  static asio::awaitable<void> drain(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16384> sink;
    std::size_t total = 0;
    while (total < 64 * 1024 * 1024) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
      if (ec) break;
      total += n;
    }
  }

  asio::awaitable<void> session(tcp::socket socket,
                                [[maybe_unused]] std::shared_ptr<TaskMark> mark) {
    auto self = shared_from_this();
    asio::any_io_executor strand = socket.get_executor();  // the connection's strand
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    {
      std::lock_guard lock(mu);
      if (stopped) co_return;
      connections.emplace(stream.get(), std::make_pair(strand, std::weak_ptr(stream)));
    }
    struct Forget {
      Impl* impl;
      void* key;
      ~Forget() {
        std::lock_guard lock(impl->mu);
        impl->connections.erase(key);
      }
    } forget{this, stream.get()};

    HttpConnection conn(*stream, limits);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(limits.body_limit);
      parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
      stream->expires_after(limits.idle_timeout);
      auto [read_ec, read_n] =
          co_await http::async_read(*stream, buffer, parser, as_tuple_awaitable);
      if (read_ec) {
        if (answerable(read_ec)) {
          auto status = read_ec == http::error::body_limit ? http::status::payload_too_large
                                                           : http::status::bad_request;
          HttpResponse res = refusal(status, read_ec);
          res.keep_alive(false);
          stream->expires_after(limits.write_timeout);
          auto [wec, wn] = co_await http::async_write(*stream, res, as_tuple_awaitable);
          if (!wec) co_await drain(*stream);
        }
        break;
      }
      HttpRequest req = parser.release();
      conn.next_request();
      std::optional<HttpResponse> res = co_await handler(req, conn);
      if (!res) {
        if (conn.answered() && conn.keep_alive_after_answer()) continue;
        break;  // the handler streamed and is done with the connection
      }
      const bool keep = res->keep_alive();
      stream->expires_after(limits.write_timeout);
      auto [write_ec, write_n] = co_await http::async_write(*stream, *res, as_tuple_awaitable);
      if (write_ec || !keep) break;
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
};

HttpServer::HttpServer(HttpLimits limits) : impl_(std::make_shared<Impl>(limits)) {}

HttpServer::~HttpServer() {
  stop();
}

Status HttpServer::listen(asio::any_io_executor executor, std::uint16_t port) {
  impl_->executor = executor;
  impl_->accept_strand.emplace(asio::make_strand(executor));
  auto acc = std::make_shared<tcp::acceptor>(*impl_->accept_strand);
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acc->open(ep.protocol(), ec);
  if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{ec.message()};
  impl_->port = acc->local_endpoint().port();
  std::lock_guard lock(impl_->mu);
  impl_->acceptor = acc;
  return ok_status();
}

void HttpServer::serve(HttpHandler handler, HttpRefusal refusal) {
  std::shared_ptr<tcp::acceptor> acc;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped || !impl_->acceptor) return;
    acc = impl_->acceptor;
    impl_->handler = std::move(handler);
    impl_->refusal = std::move(refusal);
  }
  auto mark = std::make_shared<Impl::TaskMark>(impl_.get());
  asio::co_spawn(*impl_->accept_strand, impl_->accept_loop(acc, std::move(mark)), asio::detached);
}

void HttpServer::on_fatal_error(std::function<void(std::string)> callback) {
  std::lock_guard lock(impl_->mu);
  impl_->on_fatal = std::move(callback);
}

std::uint16_t HttpServer::port() const {
  return impl_->port.load();
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

void HttpServer::stop() {
  std::shared_ptr<tcp::acceptor> acc;
  std::vector<std::pair<asio::any_io_executor, std::weak_ptr<beast::tcp_stream>>> conns;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    acc = std::move(impl_->acceptor);
    for (auto& [key, c] : impl_->connections) conns.push_back(c);
  }
  if (acc) {
    // Close the acceptor on its own strand; if the runtime no longer runs,
    // nothing else can touch it and it is closed here.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    asio::post(*impl_->accept_strand, [acc, done] {
      beast::error_code ec;
      acc->close(ec);
      done->set_value();
    });
    if (fut.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      beast::error_code ec;
      acc->close(ec);
    }
  }
  for (auto& [strand, weak] : conns) {
    asio::post(strand, [weak] {
      if (auto s = weak.lock()) {
        beast::error_code ec;
        s->socket().shutdown(tcp::socket::shutdown_both, ec);
        s->socket().close(ec);
      }
    });
  }
}

bool HttpServer::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_for(lock, timeout, [&] { return impl_->tasks == 0; });
}

}  // namespace brindlex::platform
