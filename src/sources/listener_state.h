#pragma once
// What a listener's tasks share with its handles (internal to the sources
// module): the accept or receive task, the open connections and the counters.

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/result.h"
#include "runtime/task.h"
#include "sources/framing.h"
#include "sources/listeners.h"
#include "sources/socket_address.h"
#include "sources/source_records.h"

namespace brindlex::sources::detail {

// The partial lines a TCP listener's connections hold, bounded together: a
// read that takes them past the bound sends the one held longest as an
// entry at once, so thousands of peers that never end a line cannot make
// the program hold gigabytes.
class HeldLines {
 public:
  // One connection's framing and what it holds.
  struct Conn {
    std::mutex mu;
    StreamFraming framing;    // guarded by mu
    std::size_t counted = 0;  // guarded by mu: its bytes in the total
    std::uint64_t since = 0;  // guarded by mu: when its partial line began (0: none held)
  };

  explicit HeldLines(std::size_t bound) : bound_(bound) {}
  std::shared_ptr<Conn> open();
  // Forgets `c` (its framing flushed before, under its lock).
  void close(const std::shared_ptr<Conn>& c);
  // After `c`'s framing took or sent bytes (under `c.mu`): `grown_to` is
  // what it held right after the new bytes were added (before any line was
  // cut), so fewer now means that its partial line began in this read.
  void account_locked(Conn& c, std::size_t grown_to);
  // While the total is past the bound, sends the partial line held longest
  // as an entry. Takes the lock of each connection it cuts; call it holding none.
  void enforce(const LineSink& sink);
  std::size_t total() const { return total_.load(std::memory_order_relaxed); }
  std::size_t bound() const { return bound_; }

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> total_{0};
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> cuts_{0};
  std::mutex mu_;
  std::map<const Conn*, std::shared_ptr<Conn>> conns_;  // guarded by mu_
};

// What every listener holds on the way to the tabs (partial lines of TCP
// connections, request bodies of HTTP ones), in bytes.
std::atomic<std::size_t>& process_held();

// The request bodies an HTTP listener's connections hold, bounded together:
// each from the moment its reading begins (its declared length, which the
// parser sets aside at once, or what a chunked body has grown to, and then
// its decoded text) until its lines are queued. A body that takes the total
// past the bound closes the body still being read that began longest ago
// (its peer is answered 503): peers that declare large bodies and send them
// slowly cannot make the program hold gigabytes, nor keep a real sender out.
class BodyBudget {
 public:
  struct Body {
    std::size_t bytes = 0;            // guarded by the budget's lock
    std::uint64_t began = 0;          // its place in the order bodies began
    bool reading = true;              // guarded by the budget's lock
    int fd = -1;                      // the connection's socket, shut for reading when closed
    std::atomic<bool> closed{false};  // closed to make room
  };

  explicit BodyBudget(std::size_t bound) : bound_(bound) {}
  // A body whose reading begins on the connection of socket `fd`.
  std::shared_ptr<Body> open(int fd);
  // `b` now holds `bytes`; past the bound, the bodies being read that began
  // before it are closed, longest first, until the rest fit. Those closed.
  std::size_t hold(const std::shared_ptr<Body>& b, std::size_t bytes);
  // `b` is read whole: it is no longer closed to make room.
  void read_whole(const std::shared_ptr<Body>& b);
  // Forgets `b` and what it holds.
  void close(const std::shared_ptr<Body>& b);
  std::size_t total() const { return total_.load(std::memory_order_relaxed); }
  std::size_t bound() const { return bound_; }

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> total_{0};
  std::mutex mu_;
  std::uint64_t next_ = 0;                                 // guarded by mu_
  std::map<std::uint64_t, std::shared_ptr<Body>> bodies_;  // guarded by mu_, by `began`
};

struct ListenerState {
  std::shared_ptr<LineStats> stats;
  std::unique_ptr<HeldLines> held;     // TCP: the partial lines of its connections
  std::unique_ptr<BodyBudget> bodies;  // HTTP: the request bodies of its connections
  std::uint16_t port = 0;
  bool dual_stack = false;
  std::atomic<bool> running{true};
  std::atomic<std::size_t> open{0};

  // HTTP: the requests refused so far (guarded by refused_mu).
  std::mutex refused_mu;
  std::optional<RequestsRefused> refused;
  void record_refused(std::string peer, unsigned status, std::string message);

  // Set once the accept or receive task has ended and its socket is closed.
  std::mutex end_mu;
  std::condition_variable end_cv;
  bool ended = false;  // guarded by end_mu
  void mark_ended();
  bool wait_ended(std::chrono::milliseconds limit);

  std::mutex mu;
  bool stopped = false;                                  // guarded by mu
  runtime::TaskHandle<> main;                            // guarded by mu
  std::map<std::uint64_t, runtime::TaskHandle<>> conns;  // guarded by mu
  std::uint64_t next_id = 1;                             // guarded by mu
  // When each connection last read or wrote (clock ticks), for the ones
  // that track it (guarded by mu; the values themselves are atomic).
  std::map<std::uint64_t, std::shared_ptr<std::atomic<std::int64_t>>> activity;
  // The listening socket while its task holds it open (guarded by mu): stop()
  // shuts it down at once, so the port is no longer listening when stop returns.
  int listen_fd = -1;

  // Registers a connection about to be spawned; 0 when stopped.
  std::uint64_t add_connection();
  // Hands the spawned connection's task over (aborted at once when stopped meanwhile).
  void attach(std::uint64_t id, runtime::TaskHandle<> task);
  // Called by the connection task when it ends.
  void remove_connection(std::uint64_t id);
  // The activity mark of a connection, set to `now`.
  std::shared_ptr<std::atomic<std::int64_t>> track_activity(std::uint64_t id, std::int64_t now);
  // Ends the connection that has been idle longest among those tracked;
  // false when none is.
  bool evict_longest_idle();
  void set_main(runtime::TaskHandle<> task);
  // Ends the accept or receive task; with `connections_too` the accepted
  // connections as well.
  void stop(bool connections_too);
  // Closes `sock` (an acceptor) and forgets its descriptor, under the lock.
  template <class Acceptor>
  void close_listener(Acceptor& sock) {
    std::lock_guard lk(mu);
    listen_fd = -1;
    boost::system::error_code ignored;
    sock.close(ignored);
  }
};

// Closes the acceptor when the accept task ends, however it ends.
template <class Acceptor>
struct ListenerCloser {
  std::shared_ptr<ListenerState> st;
  Acceptor& sock;
  ~ListenerCloser() { st->close_listener(sock); }
};

// Removes its connection from the state when the connection task ends.
class ConnectionGuard {
 public:
  ConnectionGuard(std::shared_ptr<ListenerState> st, std::uint64_t id)
      : st_(std::move(st)), id_(id) {}
  ConnectionGuard(ConnectionGuard&& o) noexcept : st_(std::move(o.st_)), id_(o.id_) {}
  ConnectionGuard(const ConnectionGuard&) = delete;
  ~ConnectionGuard() {
    if (st_) st_->remove_connection(id_);
  }

 private:
  std::shared_ptr<ListenerState> st_;
  std::uint64_t id_;
};

// A bound socket: SOCK_STREAM sockets also listen (backlog 128). IPv6 sockets
// are dual-stack; stream sockets set address reuse. Returns the descriptor or the error text:
// "{label} port {port} is already in use" when the address is taken,
// "Invalid address {address}: ..." when it does not parse, else
// "{label} socket creation failed on {address}: {system error}".
struct BoundSocket {
  int fd = -1;
  std::uint16_t port = 0;  // the port actually bound
  bool v6 = false;
};
Result<BoundSocket> bind_socket(const char* label, std::string_view bind_address,
                                std::uint16_t port, int type);

// A bound, listening stream socket handed to Asio. Error:
// "{label} listener conversion failed on {address}: {error}" (the socket is
// closed).
Result<boost::asio::ip::tcp::acceptor> adopt_acceptor(const boost::asio::any_io_executor& ex,
                                                      const char* label, const std::string& address,
                                                      const BoundSocket& bound);

// The shared state of a new listener on `bound` (stats from the options or new).
std::shared_ptr<ListenerState> new_listener_state(const ListenerOptions& options,
                                                  const BoundSocket& bound);

// Runs a listener's main task and marks the listener ended when it returns
// (its frame, and with it the socket, is gone by then).
boost::asio::awaitable<void> run_until_ended(boost::asio::awaitable<void> body,
                                             std::shared_ptr<ListenerState> st);

}  // namespace brindlex::sources::detail
