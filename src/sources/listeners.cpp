// The TCP and UDP listeners, and what every listener shares.

#include "sources/listeners.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sources/listener_state.h"
#include "sources/log.h"
#include "sources/source_records.h"

namespace brindlex::sources {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace detail {

std::atomic<std::size_t>& process_held() {
  static std::atomic<std::size_t> held{0};
  return held;
}

namespace {

void add_held(std::atomic<std::size_t>& total, std::size_t was, std::size_t now) {
  if (now >= was) {
    total.fetch_add(now - was, std::memory_order_relaxed);
    process_held().fetch_add(now - was, std::memory_order_relaxed);
  } else {
    total.fetch_sub(was - now, std::memory_order_relaxed);
    process_held().fetch_sub(was - now, std::memory_order_relaxed);
  }
}

}  // namespace

std::shared_ptr<BodyBudget::Body> BodyBudget::open(int fd) {
  auto b = std::make_shared<Body>();
  b->fd = fd;
  std::lock_guard lk(mu_);
  b->began = ++next_;
  bodies_.emplace(b->began, b);
  return b;
}

std::size_t BodyBudget::hold(const std::shared_ptr<Body>& b, std::size_t bytes) {
  std::lock_guard lk(mu_);
  if (!bodies_.count(b->began)) return 0;
  add_held(total_, b->bytes, bytes);
  b->bytes = bytes;
  std::size_t closed = 0;
  for (auto it = bodies_.begin(); total() > bound_ && it != bodies_.end();) {
    Body& other = *it->second;
    if (other.began >= b->began) break;
    if (!other.reading) {
      ++it;
      continue;
    }
    // Its connection's read ends at once: the task answers and goes. What
    // the body holds leaves the total now, its memory with the task.
    other.closed = true;
    ::shutdown(other.fd, SHUT_RD);
    add_held(total_, other.bytes, 0);
    other.bytes = 0;
    it = bodies_.erase(it);
    ++closed;
  }
  return closed;
}

void BodyBudget::read_whole(const std::shared_ptr<Body>& b) {
  std::lock_guard lk(mu_);
  b->reading = false;
}

void BodyBudget::close(const std::shared_ptr<Body>& b) {
  std::lock_guard lk(mu_);
  if (bodies_.erase(b->began) == 0) return;
  add_held(total_, b->bytes, 0);
  b->bytes = 0;
}

std::shared_ptr<HeldLines::Conn> HeldLines::open() {
  auto c = std::make_shared<Conn>();
  std::lock_guard lk(mu_);
  conns_.emplace(c.get(), c);
  return c;
}

void HeldLines::close(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard clk(c->mu);
    add_held(total_, c->counted, 0);
    c->counted = 0;
    c->since = 0;
  }
  std::lock_guard lk(mu_);
  conns_.erase(c.get());
}

void HeldLines::account_locked(Conn& c, std::size_t grown_to) {
  const std::size_t now = c.framing.held();
  if (now == 0) {
    c.since = 0;
  } else if (now < grown_to || c.since == 0) {
    c.since = seq_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  add_held(total_, c.counted, now);
  c.counted = now;
}

void HeldLines::enforce(const LineSink& sink) {
  while (total() > bound_) {
    std::shared_ptr<Conn> oldest;
    {
      std::lock_guard lk(mu_);
      std::uint64_t best = 0;
      for (const auto& [key, c] : conns_) {
        std::lock_guard clk(c->mu);
        if (c->since != 0 && (best == 0 || c->since < best)) {
          best = c->since;
          oldest = c;
        }
      }
    }
    if (!oldest) return;
    std::size_t sent = 0;
    {
      std::lock_guard clk(oldest->mu);
      const std::size_t before = oldest->framing.held();
      sent = oldest->framing.release(sink);
      account_locked(*oldest, before);
      // What is left (a character cut short) waits for the rest of its line.
      if (sent == 0) oldest->since = 0;
    }
    if (sent == 0) continue;
    sink.stats->held_cut.fetch_add(1, std::memory_order_relaxed);
    if (cuts_.fetch_add(1, std::memory_order_relaxed) == 0) {
      logs::listeners().warn(
          "Partial lines held by TCP connections passed {} bytes: the one held longest ({} bytes) "
          "was sent as an entry, and so will be the next ones past the bound",
          bound_, sent);
    } else {
      logs::listeners().debug("Partial lines held passed {} bytes: sent one of {} bytes", bound_,
                              sent);
    }
  }
}

void ListenerState::record_refused(std::string peer, unsigned status, std::string message) {
  logs::listeners().warn("HTTP request from {} refused with {}: {}", peer, status, message);
  std::lock_guard lk(refused_mu);
  if (!refused) refused.emplace();
  ++refused->count;
  refused->peer = std::move(peer);
  refused->status = static_cast<std::uint16_t>(status);
  refused->message = std::move(message);
}

std::uint64_t ListenerState::add_connection() {
  std::lock_guard lk(mu);
  if (stopped) return 0;
  const std::uint64_t id = next_id++;
  conns.emplace(id, runtime::TaskHandle<>());
  open.fetch_add(1);
  return id;
}

void ListenerState::attach(std::uint64_t id, runtime::TaskHandle<> task) {
  std::lock_guard lk(mu);
  auto it = conns.find(id);
  if (it == conns.end()) return;  // already ended
  it->second = task;
  if (stopped) task.abort();
}

void ListenerState::remove_connection(std::uint64_t id) {
  std::lock_guard lk(mu);
  activity.erase(id);
  if (conns.erase(id) > 0) open.fetch_sub(1);
}

std::shared_ptr<std::atomic<std::int64_t>> ListenerState::track_activity(std::uint64_t id,
                                                                         std::int64_t now) {
  auto mark = std::make_shared<std::atomic<std::int64_t>>(now);
  std::lock_guard lk(mu);
  if (conns.count(id) > 0) activity[id] = mark;
  return mark;
}

bool ListenerState::evict_longest_idle() {
  std::lock_guard lk(mu);
  auto oldest = activity.end();
  for (auto it = activity.begin(); it != activity.end(); ++it) {
    if (oldest == activity.end() || it->second->load() < oldest->second->load()) oldest = it;
  }
  if (oldest == activity.end()) return false;
  auto conn = conns.find(oldest->first);
  if (conn != conns.end()) conn->second.abort();
  activity.erase(oldest);
  return true;
}

void ListenerState::set_main(runtime::TaskHandle<> task) {
  std::lock_guard lk(mu);
  main = task;
  if (stopped) task.abort();
}

void ListenerState::mark_ended() {
  running = false;
  std::lock_guard lk(end_mu);
  ended = true;
  end_cv.notify_all();
}

bool ListenerState::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lk(end_mu);
  return end_cv.wait_for(lk, limit, [&] { return ended; });
}

void ListenerState::stop(bool connections_too) {
  std::lock_guard lk(mu);
  stopped = true;
  running = false;
  if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
  main.abort();
  if (connections_too)
    for (auto& [id, task] : conns) task.abort();
}

// The socket's count of datagrams the system dropped (its receive buffer
// full), read at any time: a count attached to each datagram received would
// miss the drops after the last one kept.
std::optional<std::uint32_t> datagram_drops(int fd) {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 ||
      len < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t))
    return std::nullopt;
  return info[SK_MEMINFO_DROPS];
}

// A datagram socket gets a receive buffer as large as the system allows (a
// burst waits there until the listener drains it).
void tune_datagram_socket(int fd, const std::string& address) {
  int want = static_cast<int>(kUdpReceiveBuffer);
  // The privileged form passes over the system's ceiling; without the right
  // the plain form takes what the ceiling allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int got = 0;
  socklen_t len = sizeof got;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0) {
    // The system reports twice the room it grants for payload.
    logs::listeners().info("UDP receive buffer on {}: {} bytes", address, got / 2);
  }
  if (!datagram_drops(fd))
    logs::listeners().warn("UDP drop counting unavailable on {}: {}", address,
                           std::strerror(errno));
}

Result<BoundSocket> bind_socket(const char* label, std::string_view bind_address,
                                std::uint16_t port, int type) {
  const std::string address = std::string(bind_address) + ":" + std::to_string(port);
  auto addr = SocketAddress::parse(address);
  if (!addr) {
    std::string msg = "Invalid address " + address + ": " + SocketAddress::kParseError;
    logs::listeners().error("{}", msg);
    return Error{msg};
  }
  auto fail = [&](int fd, int err) -> Result<BoundSocket> {
    if (fd >= 0) ::close(fd);
    std::string msg;
    if (err == EADDRINUSE) {
      msg = std::string(label) + " port " + std::to_string(port) + " is already in use";
    } else {
      msg =
          std::string(label) + " socket creation failed on " + address + ": " + std::strerror(err);
    }
    logs::listeners().error("{} socket creation failed on {}: {}", label, address,
                            std::strerror(err));
    return Error{msg};
  };
  const int proto = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  int fd = ::socket(addr->family(), type | SOCK_CLOEXEC, proto);
  if (fd < 0) return fail(-1, errno);
  int on = 1;
  int off = 0;
  if (addr->is_v6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
    return fail(fd, errno);
  // Address reuse lets a stream listener rebind while its old connections sit in
  // TIME_WAIT. Datagram sockets do not get it: on Linux it would let a second
  // UDP listener bind the same port and split the datagrams between them.
  if (type == SOCK_STREAM && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail(fd, errno);
  if (type == SOCK_DGRAM) tune_datagram_socket(fd, address);
  if (::bind(fd, addr->sockaddr_ptr(), addr->length()) != 0) return fail(fd, errno);
  if (type == SOCK_STREAM && ::listen(fd, 128) != 0) return fail(fd, errno);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  std::uint16_t actual = port;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    actual = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  return BoundSocket{fd, actual, addr->is_v6()};
}

}  // namespace detail

void ListenerHandle::stop() const {
  if (st_) st_->stop(true);
}
void ListenerHandle::stop_accepting() const {
  if (st_) st_->stop(false);
}
bool ListenerHandle::wait_ended(std::chrono::milliseconds limit) const {
  return !st_ || st_->wait_ended(limit);
}
bool ListenerHandle::running() const {
  return st_ && st_->running.load();
}
std::uint16_t ListenerHandle::port() const {
  return st_ ? st_->port : 0;
}
bool ListenerHandle::dual_stack() const {
  return st_ && st_->dual_stack;
}
std::size_t ListenerHandle::connections() const {
  return st_ ? st_->open.load() : 0;
}
std::size_t ListenerHandle::held_bytes() const {
  if (!st_) return 0;
  if (st_->held) return st_->held->total();
  return st_->bodies ? st_->bodies->total() : 0;
}
std::optional<RequestsRefused> ListenerHandle::requests_refused() const {
  if (!st_) return std::nullopt;
  std::lock_guard lk(st_->refused_mu);
  return st_->refused;
}
const LineStats& ListenerHandle::stats() const {
  static const LineStats none;
  return st_ ? *st_->stats : none;
}

namespace {

using detail::ConnectionGuard;
using detail::ListenerState;

std::shared_ptr<runtime::Clock> clock_of(const ListenerOptions& o) {
  return o.clock ? o.clock : runtime::real_clock();
}

// Is this error the end of the task (stopped) rather than a read failure?
bool aborted(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted;
}

std::int64_t ticks(runtime::Clock::time_point t) {
  return t.time_since_epoch().count();
}

// `active` is the connection's activity mark: when it last read bytes, so
// that at the connection limit the one idle longest makes room.
awaitable<void> tcp_connection_task(tcp::socket sock, LineSink sink,
                                    std::shared_ptr<runtime::Clock> clock,
                                    std::shared_ptr<ListenerState> st,
                                    std::shared_ptr<std::atomic<std::int64_t>> active,
                                    [[maybe_unused]] ConnectionGuard guard) {
  detail::HeldLines& held = *st->held;
  auto conn = held.open();
  // The framing is this task's, but the bound on held lines may cut its
  // partial line from another connection's task: both go through its lock.
  auto take = [&](std::string_view bytes) {
    {
      std::lock_guard lk(conn->mu);
      const std::size_t grown = conn->framing.held() + bytes.size();
      conn->framing.take(bytes, sink);
      held.account_locked(*conn, grown);
    }
    held.enforce(sink);
  };
  auto flush = [&] {
    std::lock_guard lk(conn->mu);
    conn->framing.flush(sink);
    held.account_locked(*conn, 0);
  };
  auto holds = [&] {
    std::lock_guard lk(conn->mu);
    return conn->framing.held() > 0;
  };
  struct Closer {
    detail::HeldLines& held;
    std::shared_ptr<detail::HeldLines::Conn>& conn;
    ~Closer() { held.close(conn); }
  } closer{held, conn};
  std::vector<char> read(kTcpReadBytes);
  auto last = clock->now();
  boost::system::error_code nb;
  sock.non_blocking(true, nb);
  int inline_reads = 0;
  for (;;) {
    // While the queue is at its pace nothing more is read: the peer's
    // writes wait in the socket buffers, then in the peer itself.
    if (!co_await sink.wait_for_room()) {
      flush();  // stopped: what arrived is still delivered
      co_return;
    }
    boost::system::error_code ec;
    std::size_t n = 0;
    bool idle = false;
    // Bytes already waiting are taken without a wait (and without a timer); every
    // 32nd read goes through the runtime so the task can be stopped and others run.
    if (++inline_reads < 32) {
      n = sock.read_some(asio::buffer(read), ec);
    } else {
      inline_reads = 0;
      ec = asio::error::would_block;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      n = 0;
    } else {
      if (!ec) {
        last = clock->now();
        active->store(ticks(last), std::memory_order_relaxed);
        take(std::string_view(read.data(), n));
        continue;
      }
      if (ec == asio::error::eof) {
        flush();
      } else {
        logs::listeners().error("TCP read error: {}", ec.message());
      }
      co_return;
    }
    if (!holds()) {  // nothing held: wait for data as long as it takes
      std::tie(ec, n) =
          co_await sock.async_read_some(asio::buffer(read), asio::as_tuple(asio::use_awaitable));
    } else {
      // Something held: a partial line leaves after more than kTcpIdleFlush of silence.
      auto r =
          co_await (sock.async_read_some(asio::buffer(read), asio::as_tuple(asio::use_awaitable)) ||
                    clock->sleep_until(last + kTcpIdleFlush + std::chrono::microseconds(1)));
      if (r.index() == 0) {
        std::tie(ec, n) = std::get<0>(r);
      } else {
        idle = true;
      }
    }
    if (idle) {
      flush();
      last = clock->now();
      continue;
    }
    if (!ec) {
      last = clock->now();
      active->store(ticks(last), std::memory_order_relaxed);
      take(std::string_view(read.data(), n));
      continue;
    }
    if (ec == asio::error::eof || aborted(ec)) {
      // At the end of the stream, or stopped: what arrived is still delivered.
      flush();
    } else {
      logs::listeners().error("TCP read error: {}", ec.message());
    }
    co_return;
  }
}

awaitable<void> tcp_accept_task(tcp::acceptor acceptor, LineSink sink,
                                std::shared_ptr<runtime::Clock> clock,
                                std::shared_ptr<ListenerState> st, std::size_t max_conns) {
  auto ex = acceptor.get_executor();
  detail::ListenerCloser<tcp::acceptor> closer{st, acceptor};
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (aborted(ec) || !st->running) co_return;
      logs::listeners().error("TCP accept error: {}", ec.message());
      co_await clock->sleep(std::chrono::milliseconds(250));
      continue;
    }
    boost::system::error_code pe;
    auto peer = sock.remote_endpoint(pe);
    if (st->open.load() >= max_conns) {
      // The connection idle longest makes room (its partial line is sent
      // as it ends): a local process that holds many silent connections
      // cannot lock the real senders out.
      if (!st->evict_longest_idle()) {
        logs::listeners().warn("TCP connection from {} refused: {} connections are open",
                               pe ? std::string("?") : peer.address().to_string(), max_conns);
        sock.close(pe);
        continue;
      }
      logs::listeners().warn(
          "TCP connection limit ({}) reached: closed the connection idle longest", max_conns);
    }
    logs::listeners().trace("New TCP connection from {}:{}",
                            pe ? std::string("?") : peer.address().to_string(),
                            pe ? 0 : peer.port());
    const std::uint64_t id = st->add_connection();
    if (id == 0) co_return;
    auto active = st->track_activity(id, ticks(clock->now()));
    auto task = runtime::spawn(
        ex, tcp_connection_task(std::move(sock), sink, clock, st, active, ConnectionGuard(st, id)));
    st->attach(id, task);
  }
}

// Datagrams taken per receive call, and per wake-up before the task yields.
constexpr std::size_t kUdpBatch = 32;
constexpr std::size_t kUdpPerWakeup = 4096;
constexpr auto kUdpDropWarnEvery = std::chrono::seconds(1);

// Receive buffers for one batch of datagrams, with room for each sender's
// address.
struct DatagramBatch {
  DatagramBatch() : data(kUdpBatch * kUdpDatagramBytes) {
    for (std::size_t i = 0; i < kUdpBatch; ++i) {
      iov[i].iov_base = data.data() + i * kUdpDatagramBytes;
      iov[i].iov_len = kUdpDatagramBytes;
    }
  }
  // Takes what is queued, without waiting: the number of datagrams, 0 when
  // none, -1 with errno set on an error.
  int receive(int fd) {
    for (std::size_t i = 0; i < kUdpBatch; ++i) {
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      const int n = ::recvmmsg(fd, msgs, kUdpBatch, MSG_DONTWAIT, nullptr);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }
  std::string_view payload(std::size_t i) const {
    return {data.data() + i * kUdpDatagramBytes, msgs[i].msg_len};
  }
  udp::endpoint sender(std::size_t i) const {
    udp::endpoint ep;
    const auto len = std::min<std::size_t>(msgs[i].msg_hdr.msg_namelen, ep.capacity());
    std::memcpy(ep.data(), &names[i], len);
    ep.resize(len);
    return ep;
  }
  std::vector<char> data;
  iovec iov[kUdpBatch];
  sockaddr_storage names[kUdpBatch];
  mmsghdr msgs[kUdpBatch];
};

// A datagram is whole: its last line ends with it (a datagram without a line
// feed is one line), and lines split by line feeds inside it are kept. One
// trailing NUL, which many syslog senders put after each message, is not part
// of the message. Nothing is held between datagrams, so messages of different
// datagrams or peers are never joined.
awaitable<void> udp_listener_task(udp::socket sock, LineSink sink,
                                  std::shared_ptr<runtime::Clock> clock,
                                  [[maybe_unused]] std::shared_ptr<ListenerState> st,
                                  std::string address) {
  auto batch = std::make_unique<DatagramBatch>();
  // Drops the system counted: the last total seen, and those not yet logged.
  std::uint32_t drop_total = 0;
  std::uint64_t drops_unlogged = 0;
  auto last_warn = clock->now() - kUdpDropWarnEvery;
  auto warn_drops = [&](bool now_or_never) {
    if (drops_unlogged == 0) return;
    if (!now_or_never && clock->now() - last_warn < kUdpDropWarnEvery) return;
    logs::listeners().warn(
        "UDP listener on {}: the system dropped {} datagrams (receive buffer full)", address,
        drops_unlogged);
    drops_unlogged = 0;
    last_warn = clock->now();
  };
  LineBuffer lines;  // empty between datagrams
  auto take = [&](const udp::endpoint& peer, std::string_view bytes) {
    logs::listeners().trace("UDP received {} bytes from {}:{}", bytes.size(),
                            peer.address().to_string(), peer.port());
    if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    lines.append(bytes);
    send_complete_lines(lines, sink);
    flush_line_buffer(lines, sink);
  };
  for (;;) {
    // While the queue is at its pace no datagram is taken: they wait in the
    // receive buffer, and those the system drops once it is full are
    // counted with the next datagram taken.
    if (!co_await sink.wait_for_room()) {
      warn_drops(true);
      co_return;
    }
    // Wait until a datagram is queued, or drops not yet logged may be.
    boost::system::error_code ec;
    bool idle = false;
    if (drops_unlogged == 0) {
      std::tie(ec) =
          co_await sock.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    } else {
      auto r =
          co_await (sock.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                    clock->sleep_until(last_warn + kUdpDropWarnEvery));
      if (r.index() == 0) {
        std::tie(ec) = std::get<0>(r);
      } else {
        idle = true;
      }
    }
    if (idle) {
      warn_drops(false);
      continue;
    }
    if (ec) {
      if (aborted(ec)) {
        warn_drops(true);
        co_return;
      }
      logs::listeners().error("UDP recv_from error: {}", ec.message());
      co_await clock->sleep(std::chrono::seconds(1));
      continue;
    }
    // Take every queued datagram, in arrival order; a very long run yields
    // the thread now and then.
    std::size_t taken = 0;
    for (;;) {
      const int n = batch->receive(sock.native_handle());
      if (n < 0) {
        logs::listeners().error("UDP recv_from error: {}", std::strerror(errno));
        break;
      }
      for (int i = 0; i < n; ++i) take(batch->sender(i), batch->payload(i));
      taken += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < kUdpBatch || !sink.sender.has_room()) break;
      if (taken >= kUdpPerWakeup) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        taken = 0;
      }
    }
    if (auto total = detail::datagram_drops(sock.native_handle()); total && *total != drop_total) {
      const std::uint32_t fresh = *total - drop_total;  // wraps with the counter
      drop_total = *total;
      drops_unlogged += fresh;
      sink.stats->datagrams_dropped.fetch_add(fresh);
    }
    warn_drops(false);
  }
}

}  // namespace

namespace detail {

std::shared_ptr<ListenerState> new_listener_state(const ListenerOptions& options,
                                                  const BoundSocket& bound) {
  auto st = std::make_shared<ListenerState>();
  st->stats = options.stats ? options.stats : std::make_shared<LineStats>();
  st->port = bound.port;
  st->dual_stack = bound.v6;
  return st;
}

awaitable<void> run_until_ended(awaitable<void> body, std::shared_ptr<ListenerState> st) {
  struct Done {
    std::shared_ptr<ListenerState> st;
    ~Done() { st->mark_ended(); }
  } done{st};
  co_await std::move(body);
}

Result<tcp::acceptor> adopt_acceptor(const asio::any_io_executor& ex, const char* label,
                                     const std::string& address, const BoundSocket& bound) {
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.assign(bound.v6 ? tcp::v6() : tcp::v4(), bound.fd, ec);
  if (!ec) return acceptor;
  ::close(bound.fd);
  const std::string msg =
      std::string(label) + " listener conversion failed on " + address + ": " + ec.message();
  logs::listeners().error("{}", msg);
  return Error{msg};
}

}  // namespace detail

Result<ListenerHandle> start_tcp_listener(const asio::any_io_executor& ex, EntrySender sender,
                                          std::uint16_t port, std::string_view bind_address,
                                          ListenerOptions options) {
  const std::string address = std::string(bind_address) + ":" + std::to_string(port);
  logs::listeners().info("Starting TCP listener on {}", address);
  auto bound = detail::bind_socket("TCP", bind_address, port, SOCK_STREAM);
  if (!bound.ok()) return Error{bound.error()};
  auto acceptor = detail::adopt_acceptor(ex, "TCP", address, *bound);
  if (!acceptor.ok()) return Error{acceptor.error()};
  auto st = detail::new_listener_state(options, *bound);
  st->held = std::make_unique<detail::HeldLines>(options.held_bytes);
  st->listen_fd = acceptor->native_handle();
  logs::listeners().info("TCP listener started on {} (dual-stack: {})", address, bound->v6);
  LineSink sink(std::move(sender), st->stats);
  auto task = runtime::spawn(
      ex, detail::run_until_ended(tcp_accept_task(std::move(*acceptor), std::move(sink),
                                                  clock_of(options), st, options.max_connections),
                                  st));
  st->set_main(task);
  return ListenerHandle(st);
}

Result<ListenerHandle> start_udp_listener(const asio::any_io_executor& ex, EntrySender sender,
                                          std::uint16_t port, std::string_view bind_address,
                                          ListenerOptions options) {
  const std::string address = std::string(bind_address) + ":" + std::to_string(port);
  logs::listeners().info("Starting UDP listener on {}", address);
  auto bound = detail::bind_socket("UDP", bind_address, port, SOCK_DGRAM);
  if (!bound.ok()) return Error{bound.error()};
  udp::socket sock(ex);
  boost::system::error_code ec;
  sock.assign(bound->v6 ? udp::v6() : udp::v4(), bound->fd, ec);
  if (ec) {
    ::close(bound->fd);
    logs::listeners().error("UDP socket conversion failed on {}: {}", address, ec.message());
    return Error{"UDP socket conversion failed on " + address + ": " + ec.message()};
  }
  auto st = detail::new_listener_state(options, *bound);
  logs::listeners().info("UDP listener started on {} (dual-stack: {})", address, bound->v6);
  LineSink sink(std::move(sender), st->stats);
  auto task = runtime::spawn(
      ex,
      detail::run_until_ended(
          udp_listener_task(std::move(sock), std::move(sink), clock_of(options), st, address), st));
  st->set_main(task);
  return ListenerHandle(st);
}

Result<std::pair<ListenerHandle, ListenerHandle>> start_default_listeners(
    const asio::any_io_executor& ex, EntrySender sender, std::uint16_t tcp_port,
    std::uint16_t udp_port, ListenerOptions options) {
  auto t = start_tcp_listener(ex, sender, tcp_port, kLoopback, options);
  if (!t.ok()) return Error{t.error()};
  auto u = start_udp_listener(ex, std::move(sender), udp_port, kLoopback, options);
  if (!u.ok()) {
    t->stop();
    return Error{u.error()};
  }
  return std::pair{*t, *u};
}

}  // namespace brindlex::sources
