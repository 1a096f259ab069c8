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
#include <string>

#include "records/result.h"
#include "runtime/task.h"
#include "sources/framing.h"
#include "sources/listeners.h"
#include "sources/socket_address.h"

namespace brindlex::sources::detail {

struct ListenerState {
  std::shared_ptr<LineStats> stats;
  std::uint16_t port = 0;
  bool dual_stack = false;
  std::atomic<bool> running{true};
  std::atomic<std::size_t> open{0};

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
