// The shared loopback HTTP server.
#include "platform/http_server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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

#include "platform/log.h"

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

class RequestErrors final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "brindlex.http"; }
  std::string message(int) const override { return "more than one Host header"; }
};

}  // namespace

beast::error_code duplicate_host_error() {
  static const RequestErrors category;
  return beast::error_code(1, category);
}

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

std::optional<std::string_view> bearer_token(const HttpRequest& req) {
  auto auth = req[http::field::authorization];
  constexpr std::string_view scheme = "bearer ";
  if (auth.size() <= scheme.size() || !ascii_iequals(auth.substr(0, scheme.size()), scheme))
    return std::nullopt;
  std::string_view token(auth.data() + scheme.size(), auth.size() - scheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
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

// What the server knows of one connection: when it last read or wrote, and
// whether it is waiting for a request (only then may it be closed to make
// room).
struct ConnectionMark {
  std::atomic<std::int64_t> active_ms{0};
  std::atomic<bool> waiting{true};
  std::atomic<bool> evicted{false};
  // The order of acceptance: of two connections idle since the same
  // millisecond, the one accepted first has waited longest.
  std::uint64_t accepted = 0;
  void touch() { active_ms.store(now_ms(), std::memory_order_relaxed); }
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

void HttpConnection::touch() {
  if (mark_) mark_->touch();
}

asio::awaitable<bool> HttpConnection::write(std::vector<asio::const_buffer> buffers) {
  stream_->expires_after(limits_.write_timeout);
  auto [ec, n] = co_await asio::async_write(*stream_, buffers, as_tuple_awaitable);
  touch();
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::write(std::string_view bytes) {
  stream_->expires_after(limits_.write_timeout);
  auto [ec, n] = co_await asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()),
                                            as_tuple_awaitable);
  touch();
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::answer(HttpResponse& response) {
  answered_ = true;
  keep_after_answer_ = response.keep_alive();
  stream_->expires_after(limits_.write_timeout);
  auto [ec, n] = co_await http::async_write(*stream_, response, as_tuple_awaitable);
  touch();
  if (ec) keep_after_answer_ = false;
  co_return !ec;
}

namespace {

// Closes a connection on its strand, if it is still there.
void close_on_strand(const asio::any_io_executor& strand, std::weak_ptr<beast::tcp_stream> weak) {
  asio::post(strand, [weak = std::move(weak)] {
    if (auto s = weak.lock()) {
      beast::error_code ec;
      s->socket().shutdown(tcp::socket::shutdown_both, ec);
      s->socket().close(ec);
    }
  });
}

}  // namespace

std::function<void()> HttpConnection::closer() const {
  return [strand = stream_->get_executor(), weak = std::weak_ptr(stream_)] {
    close_on_strand(strand, weak);
  };
}

void trim_freed_memory_soon(asio::any_io_executor executor) {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::milliseconds(200));
  timer->async_wait([timer](const beast::error_code&) {
    pending = false;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  });
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  explicit Impl(HttpLimits l) : limits(l) {}

  struct Connection {
    asio::any_io_executor strand;
    std::weak_ptr<beast::tcp_stream> stream;
    std::shared_ptr<ConnectionMark> mark;
  };

  const HttpLimits limits;
  // The connection limit in force: the configured one, but never more than
  // a quarter of the descriptors the process may open, so that idle peers
  // cannot take the descriptors files and sources need. Set by listen().
  std::size_t max_connections = 0;
  asio::any_io_executor executor;
  std::optional<Strand> accept_strand;
  std::atomic<std::uint16_t> port{0};
  HttpHandler handler;
  HttpRefusal refusal;
  std::function<void(std::string)> on_fatal;  // guarded by mu
  std::string log_target = kAppTarget;        // guarded by mu

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable idle;
  bool stopped = false;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::size_t tasks = 0;  // accept loop + connection tasks still running
  std::map<void*, Connection> connections;
  std::uint64_t accepted = 0;  // connections accepted so far (under mu)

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

  // Closes the connection idle longest among those waiting for a request
  // (the lock held); false when there is none.
  bool evict_longest_idle_locked() {
    Connection* oldest = nullptr;
    std::int64_t oldest_ms = 0;
    for (auto& [key, c] : connections) {
      if (!c.mark->waiting.load() || c.mark->evicted.load()) continue;
      const std::int64_t at = c.mark->active_ms.load();
      if (!oldest || at < oldest_ms ||
          (at == oldest_ms && c.mark->accepted < oldest->mark->accepted)) {
        oldest = &c;
        oldest_ms = at;
      }
    }
    if (!oldest) return false;
    oldest->mark->evicted = true;
    close_on_strand(oldest->strand, oldest->stream);
    return true;
  }

  // Connections that count against the limit: those not already closing.
  std::size_t open_connections_locked() const {
    std::size_t n = 0;
    for (const auto& [key, c] : connections)
      if (!c.mark->evicted.load()) ++n;
    return n;
  }

  // Warnings of the accept loop, at most one per kind every ten seconds.
  struct Throttle {
    std::chrono::steady_clock::time_point last{};
    std::size_t skipped = 0;
    bool due() {
      const auto now = std::chrono::steady_clock::now();
      if (last != std::chrono::steady_clock::time_point{} &&
          now - last < std::chrono::seconds(10)) {
        ++skipped;
        return false;
      }
      last = now;
      return true;
    }
  };

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acc,
                                    [[maybe_unused]] std::shared_ptr<TaskMark> mark) {
    auto self = shared_from_this();
    asio::steady_timer pause(*accept_strand);
    auto backoff = std::chrono::milliseconds(0);
    Throttle out_of_descriptors, at_limit;
    std::string target;
    {
      std::lock_guard lock(mu);
      target = log_target;
    }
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
        if (fatal && !transient(ec)) {
          fatal(ec.message());
          co_return;
        }
        // Out of descriptors (or another passing failure): the pending
        // connection stays queued, so accepting again at once would spin.
        // Make room by closing the connection idle longest, then wait a
        // little longer each time nothing could be closed.
        bool evicted = false;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          std::lock_guard lock(mu);
          evicted = evict_longest_idle_locked();
        }
        if (out_of_descriptors.due())
          logger(target).warn("accepting a connection on 127.0.0.1:{} failed: {}{}", port.load(),
                              ec.message(),
                              evicted ? "; closed the connection idle longest" : "; waiting");
        backoff = evicted ? std::chrono::milliseconds(10)
                          : std::min(std::chrono::milliseconds(1000),
                                     std::max(std::chrono::milliseconds(50), backoff * 2));
        pause.expires_after(backoff);
        co_await pause.async_wait(as_tuple_awaitable);
        if (!acc->is_open()) co_return;
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      // The connection is counted from its acceptance, not from when its
      // session first runs: connections accepted in a quick run would
      // otherwise pass the limit, and their idle times would follow the
      // order their sessions happened to start in.
      auto ex = socket.get_executor();
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      auto activity = std::make_shared<ConnectionMark>();
      {
        std::lock_guard lock(mu);
        if (stopped) co_return;
        if (max_connections != 0 && open_connections_locked() >= max_connections &&
            !evict_longest_idle_locked()) {
          if (at_limit.due())
            logger(target).warn(
                "connection refused on 127.0.0.1:{}: {} connections are open and busy", port.load(),
                max_connections);
          beast::error_code ignored;
          stream->socket().close(ignored);
          continue;
        }
        activity->accepted = ++accepted;
        activity->touch();
        connections.emplace(stream.get(), Connection{ex, std::weak_ptr(stream), activity});
      }
      asio::co_spawn(ex, session(std::move(stream), std::move(activity),
                                 std::make_shared<TaskMark>(this)),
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

  asio::awaitable<void> refuse(beast::tcp_stream& stream, const beast::error_code& why) {
    auto status = why == http::error::body_limit ? http::status::payload_too_large
                                                 : http::status::bad_request;
    HttpResponse res = refusal(status, why);
    res.keep_alive(false);
    stream.expires_after(limits.write_timeout);
    auto [wec, wn] = co_await http::async_write(stream, res, as_tuple_awaitable);
    if (!wec) co_await drain(stream);
  }

  // Reads one request within the time-outs: a kept-alive connection waits up
  // to the idle time-out for its first byte, every header must then be whole
  // within the header time-out, and a body may pause up to the body time-out.
  // nullopt: the connection ends (a refusal has been sent when one is due).
  asio::awaitable<std::optional<HttpRequest>> read_request(beast::tcp_stream& stream,
                                                           beast::flat_buffer& buffer,
                                                           ConnectionMark& mark, bool first) {
    if (!first && buffer.size() == 0) {
      stream.expires_after(limits.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16384), as_tuple_awaitable);
      if (ec) co_return std::nullopt;
      buffer.commit(n);
      mark.touch();
    }
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.body_limit);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    stream.expires_after(limits.header_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, as_tuple_awaitable);
    if (!co_await read_went_through(stream, mark, hec)) co_return std::nullopt;
    while (!parser.is_done()) {
      stream.expires_after(limits.body_timeout);
      auto [bec, bn] = co_await http::async_read_some(stream, buffer, parser, as_tuple_awaitable);
      if (!co_await read_went_through(stream, mark, bec)) co_return std::nullopt;
    }
    co_return parser.release();
  }

  // The end of one read of read_request: true when it went through (the
  // connection was active just now); false when it failed, after the refusal
  // due for that failure, if any, has been sent.
  asio::awaitable<bool> read_went_through(beast::tcp_stream& stream, ConnectionMark& mark,
                                          const beast::error_code& ec) {
    if (ec) {
      if (answerable(ec)) co_await refuse(stream, ec);
      co_return false;
    }
    mark.touch();
    co_return true;
  }

  // Serves one connection, already listed in `connections` by the accept
  // loop; it leaves the list when the session ends.
  asio::awaitable<void> session(std::shared_ptr<beast::tcp_stream> stream,
                                std::shared_ptr<ConnectionMark> activity,
                                [[maybe_unused]] std::shared_ptr<TaskMark> mark) {
    auto self = shared_from_this();
    struct Forget {
      Impl* impl;
      void* key;
      ~Forget() {
        std::lock_guard lock(impl->mu);
        impl->connections.erase(key);
        impl->idle.notify_all();
      }
    } forget{this, stream.get()};
    {
      std::lock_guard lock(mu);
      if (stopped) co_return;
    }

    HttpConnection conn(stream, limits, activity);
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      activity->waiting = true;
      auto req = co_await read_request(*stream, buffer, *activity, first);
      if (!req || activity->evicted) break;
      activity->waiting = false;
      if (req->count(http::field::host) > 1) {
        // Which of them names us is anyone's guess: the request is refused.
        HttpResponse res = refusal(http::status::bad_request, duplicate_host_error());
        res.keep_alive(false);
        stream->expires_after(limits.write_timeout);
        co_await http::async_write(*stream, res, as_tuple_awaitable);
        break;
      }
      conn.next_request();
      std::optional<HttpResponse> res = co_await handler(*req, conn);
      if (!res) {
        if (conn.answered() && conn.keep_alive_after_answer()) continue;
        break;  // the handler streamed and is done with the connection
      }
      const bool keep = res->keep_alive();
      stream->expires_after(limits.write_timeout);
      auto [write_ec, write_n] = co_await http::async_write(*stream, *res, as_tuple_awaitable);
      activity->touch();
      if (write_n >= kTrimAfterAnswerBytes) {
        // A large answer is gone: the allocator gives its memory back.
        res.reset();
        trim_freed_memory_soon(stream->get_executor());
      }
      if (write_ec || !keep) break;
      // A stop lets an answer under way go out, then ends the connection.
      {
        std::lock_guard lock(mu);
        if (stopped) break;
      }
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
  impl_->max_connections = impl_->limits.max_connections;
  if (rlimit files{}; impl_->max_connections != 0 && ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                      files.rlim_cur != RLIM_INFINITY)
    impl_->max_connections = std::min<std::size_t>(impl_->max_connections,
                                                   std::max<std::size_t>(16, files.rlim_cur / 4));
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

void HttpServer::set_log_target(std::string target) {
  std::lock_guard lock(impl_->mu);
  impl_->log_target = std::move(target);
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

void HttpServer::stop(std::chrono::milliseconds answers) {
  std::shared_ptr<tcp::acceptor> acc;
  std::vector<Impl::Connection> conns;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    acc = std::move(impl_->acceptor);
    for (auto& [key, c] : impl_->connections) {
      if (c.mark->waiting.load())
        close_on_strand(c.strand, c.stream);  // no request under way
      else
        conns.push_back(c);
    }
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
  if (answers.count() > 0) {
    // The connections whose request is being answered end once the answer
    // is written (a connection that went back to waiting for a request is
    // closed below); the rest, when the time is up.
    const auto until = std::chrono::steady_clock::now() + answers;
    std::unique_lock lock(impl_->mu);
    auto answering = [&] {
      for (const auto& [key, c] : impl_->connections)
        if (!c.mark->waiting.load()) return true;
      return false;
    };
    while (answering() && std::chrono::steady_clock::now() < until)
      impl_->idle.wait_for(lock, std::chrono::milliseconds(10));
    conns.clear();
    for (auto& [key, c] : impl_->connections) conns.push_back(c);
  }
  for (auto& c : conns) close_on_strand(c.strand, c.stream);
}

bool HttpServer::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_for(lock, timeout, [&] { return impl_->tasks == 0; });
}

}  // namespace brindlex::platform
