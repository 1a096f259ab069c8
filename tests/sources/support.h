#pragma once
// Shared helpers of the sources tests: a running runtime, bounded waits for
// entries, and blocking loopback clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lines/log_entry.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"

namespace brindlex::sources::testing {

using namespace std::chrono_literals;

template <class T>
std::string text_of(const T& item) {
  if constexpr (std::is_same_v<T, lines::TabLogMessage>) {
    return std::string(item.entry.line_text());
  } else {
    return std::string(item.line_text());
  }
}

// Receives up to `n` items, waiting at most `limit` in all.
template <class T>
std::vector<T> take(runtime::Receiver<T>& rx, std::size_t n,
                    std::chrono::milliseconds limit = 5000ms) {
  std::vector<T> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    if (auto v = rx.try_recv()) {
      out.push_back(std::move(*v));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return out;
}

template <class T>
std::vector<std::string> texts(runtime::Receiver<T>& rx, std::size_t n,
                               std::chrono::milliseconds limit = 5000ms) {
  std::vector<std::string> out;
  for (auto& v : take(rx, n, limit)) out.push_back(text_of(v));
  return out;
}

// Nothing more arrives within `quiet`.
template <class T>
bool stays_empty(runtime::Receiver<T>& rx, std::chrono::milliseconds quiet = 150ms) {
  return take(rx, 1, quiet).empty();
}

// A blocking loopback client socket (IPv4 unless `v6`).
class Client {
 public:
  Client(int type, std::uint16_t port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  bool send(std::string_view s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until the peer closes or `marker` has been seen (or the 5 s time-out).
  std::string read_until(std::string_view marker = {}) {
    std::string out;
    char buf[4096];
    for (;;) {
      if (!marker.empty() && out.find(marker) != std::string::npos) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True when the peer has closed the connection (read sees end or a reset).
  // Pending data is read and skipped first.
  bool peer_closed() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) continue;
      return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status code of an HTTP exchange on a fresh connection ("" when none).
inline int http_status(std::uint16_t port, const std::string& request) {
  Client c(SOCK_STREAM, port);
  if (!c.connected() || !c.send(request)) return 0;
  std::string res = c.read_until("\r\n\r\n");
  if (res.size() < 12 || res.rfind("HTTP/1.", 0) != 0) return 0;
  return std::stoi(res.substr(9, 3));
}

inline std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A port free on 127.0.0.1 right now, for sockets of `type` (SOCK_STREAM or
// SOCK_DGRAM).
inline std::uint16_t free_port(int type = SOCK_STREAM) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace brindlex::sources::testing
