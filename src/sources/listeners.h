#pragma once
// Network listeners: TCP (a stream of lines per connection), UDP (lines in
// datagrams) and HTTP (POST "/" bodies of lines). Each puts every line, as a
// Raw LogEntry, on the queue it was started with.
//
//   auto tcp = start_tcp_listener(rt.executor(), sender, 9000, "127.0.0.1");
//   if (!tcp.ok()) return tcp.error();    // "TCP port 9000 is already in use", ...
//   tcp->port();                          // the bound port (useful with port 0)
//   tcp->stop();                          // closes the socket and every connection
//
// The socket is bound before the start function returns, so a listener that
// cannot listen is an error for the caller, never a silent task. A bind
// address is an IPv4 address or an IPv6 address in brackets ("[::]"); an IPv6
// socket is dual-stack. Partial lines are flushed after more than 2 s without
// data on a TCP connection and at the end of a TCP stream. On TCP a NUL ends
// a line too, and octet-counted frames are read (StreamFraming); the partial
// lines of all of a listener's connections are bounded together
// (kMaxHeldBytes). At the connection limit (TCP and HTTP alike) the
// connection idle longest is closed to admit a new one.
//
// UDP: a datagram is whole: its last line ends with it (a datagram without a
// line feed is one line, as syslog senders write them), one trailing NUL is
// dropped, and nothing is joined across datagrams or peers. The socket asks for an 8 MiB receive buffer, every wake-up takes all
// queued datagrams (in batches, in arrival order), and the datagrams the
// system dropped because the buffer was full are counted in the stats and
// logged as a warning with their number, at most once a second.
//
// A paced queue (its share of what all queues hold, sources/source_manager.h)
// holds every listener back while it is full: TCP and HTTP read no more
// from their connections (an HTTP answer waits), so the peers wait; UDP
// takes no datagram, and what overflows the receive buffer meanwhile is
// dropped by the system and counted as above.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "records/result.h"
#include "runtime/clock.h"
#include "sources/framing.h"
#include "sources/source_records.h"

namespace brindlex::sources {

inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr std::size_t kTcpReadBytes = 8192;
inline constexpr std::size_t kUdpDatagramBytes = 65536;
// The receive buffer a UDP listener asks for (the system may grant less).
inline constexpr std::size_t kUdpReceiveBuffer = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxHttpBody = 2 * 1024 * 1024;
// The request bodies that the connections of one HTTP listener hold together
// while they are read (32 bodies of the largest size); past it the body
// begun longest ago is closed (answered 503).
inline constexpr std::size_t kMaxHttpBodiesBytes = std::size_t{64} << 20;
// The partial lines (bytes without their line's end yet) that the
// connections of one TCP listener hold together, as much as its queue holds;
// past it the one held longest is sent as an entry.
inline constexpr std::size_t kMaxHeldBytes = lines::kQueueBytes;
inline constexpr auto kTcpIdleFlush = std::chrono::seconds(2);
// HTTP connections: the whole request header, a pause inside a body, and a
// kept-alive connection between requests. At the connection limit the
// connection idle longest is closed to admit a new one.
inline constexpr auto kHttpHeaderTimeout = std::chrono::seconds(10);
inline constexpr auto kHttpBodyTimeout = std::chrono::seconds(30);
// A whole body, from the end of its header (answered 408 past it).
inline constexpr auto kHttpWholeBodyTimeout = std::chrono::seconds(120);
inline constexpr auto kHttpIdleTimeout = std::chrono::seconds(60);

struct ListenerOptions {
  std::shared_ptr<runtime::Clock> clock;          // null: the real clock
  std::size_t max_connections = kMaxConnections;  // TCP and HTTP
  std::shared_ptr<LineStats> stats;               // null: a new one
  std::size_t held_bytes = kMaxHeldBytes;         // TCP: partial lines held together
  std::size_t body_bytes = kMaxHttpBodiesBytes;   // HTTP: bodies held together
};

namespace detail {
struct ListenerState;
}

// A running listener. Copies share it; dropping every copy leaves it running.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  explicit ListenerHandle(std::shared_ptr<detail::ListenerState> st) : st_(std::move(st)) {}

  // Closes the listening socket and every accepted connection (a buffered
  // partial line of a connection is flushed first). Idempotent, any thread.
  void stop() const;
  // Closes the listening socket (or ends the datagram receiver) but leaves
  // the connections accepted so far running until their peers close them.
  void stop_accepting() const;
  // Waits (at most `limit`) until the listener's task has ended and its
  // socket is closed; true when it has. Call after stop(), never from the
  // thread that runs the listener's executor alone.
  bool wait_ended(std::chrono::milliseconds limit) const;
  bool valid() const { return static_cast<bool>(st_); }
  // True until stop(), or until the listener ended by itself.
  bool running() const;
  std::uint16_t port() const;
  bool dual_stack() const;
  // Connections accepted and still open.
  std::size_t connections() const;
  // The bytes its connections hold now: TCP, of partial lines; HTTP, of
  // request bodies.
  std::size_t held_bytes() const;
  // HTTP: the requests refused so far, and the last one; none when none was.
  std::optional<RequestsRefused> requests_refused() const;
  const LineStats& stats() const;

 private:
  std::shared_ptr<detail::ListenerState> st_;
};

Result<ListenerHandle> start_tcp_listener(const boost::asio::any_io_executor& ex,
                                          EntrySender sender, std::uint16_t port,
                                          std::string_view bind_address,
                                          ListenerOptions options = {});
Result<ListenerHandle> start_udp_listener(const boost::asio::any_io_executor& ex,
                                          EntrySender sender, std::uint16_t port,
                                          std::string_view bind_address,
                                          ListenerOptions options = {});
// POST "/" with a body of at most 2 MiB of lines (after its gzip or deflate
// Content-Encoding is decoded, every line of that header read as one list):
// 200 when every line was queued, 400 for a request that cannot be read or
// a body that does not decode, 413 for a longer body, 415 for another
// Content-Encoding, 501 for a Transfer-Encoding other than chunked, 500
// when the queue is closed; 404 for other paths and 405 for other methods
// on "/". Every
// refusal is answered with a text that says why and what to do, and is
// kept (requests_refused) for the source's row.
Result<ListenerHandle> start_http_listener(const boost::asio::any_io_executor& ex,
                                           EntrySender sender, std::uint16_t port,
                                           std::string_view bind_address,
                                           ListenerOptions options = {});

// The app-level pair on 127.0.0.1: TCP on `tcp_port`, UDP on `udp_port`. When
// the second cannot start the first is stopped again.
Result<std::pair<ListenerHandle, ListenerHandle>> start_default_listeners(
    const boost::asio::any_io_executor& ex, EntrySender sender, std::uint16_t tcp_port,
    std::uint16_t udp_port, ListenerOptions options = {});

}  // namespace brindlex::sources
