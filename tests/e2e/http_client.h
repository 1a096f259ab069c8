/*
 * Sends HTTP requests and reads the answers through one growing string buffer. A request is built
 * as a single string and sent; read_some then appends bytes until take_head can cut the response
 * head off the front. What stays in the buffer is the start of the body or event stream, so bytes
 * that arrived together with the head are kept. http_request closes its socket before it returns,
 * while SseReader holds socket, buffer and status between calls, so open must come before next or
 * wait_closed. Each call fixes one absolute deadline for its reads, which a slow trickle of bytes
 * cannot extend.
 */
#pragma once
// A small blocking HTTP/1.1 client over plain loopback sockets, for tests of
// the bridge: one request per connection, and a reader for event streams.
// Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlex::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  // Stays 0 until a head is parsed; -1 marks a status line without a space.
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct SseEvent {
  // Empty when the block had no event line; no default name is filled in.
  std::string name;
  std::string data;
};

namespace detail {

using Clock = std::chrono::steady_clock;

inline int connect_loopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps a program started by exec from inheriting the socket, which would hold the
  // connection open after it is closed here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // One send may take only part of the data, so the loop resumes at `done`. MSG_NOSIGNAL turns a
    // peer that has gone into an error return instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads more bytes into `buf`; false on end of stream, error or deadline.
inline bool read_some(int fd, std::string& buf, Clock::time_point deadline) {
  // The cast truncates, so less than 1 ms left counts as the deadline reached.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char tmp[16384];
  ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<std::size_t>(n));
  return true;
}

inline std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string build_request(std::uint16_t port, const std::string& method,
                                 const std::string& target, const Headers& headers,
                                 const std::string& body, bool keep_open) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  // A Host given by the caller, in any letter case, replaces the default one, so the request never
  // gets a second from here.
  for (const auto& [k, v] : headers) {
    if (lower(k) == "host") has_host = true;
  }
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST with an empty body still states a length of 0, which tells the server not to expect
  // more.
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // HTTP/1.1 connections persist by default, so leaving this header out is enough for an event
  // stream.
  if (!keep_open) req += "Connection: close\r\n";
  req += "\r\n";
  req += body;
  return req;
}

// Parses the status line and headers once `buf` holds them; removes them from `buf`.
inline bool take_head(std::string& buf, HttpResponse& res) {
  auto end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = buf.substr(0, end);
  // The 4 is the length of the blank-line separator; the rest of `buf` already belongs to the
  // body.
  buf.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto sp = status_line.find(' ');
  // For "HTTP/1.1 200 OK" the space is at index 8, and atoi reads from index 9 and stops after
  // 200.
  res.status = sp == std::string::npos ? -1 : std::atoi(status_line.c_str() + sp + 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    // The last header has no line end of its own, since it was cut off with the separator.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // A repeated header keeps only its last value.
    res.headers[lower(line.substr(0, colon))] = value;
  }
  return true;
}

}  // namespace detail

// One request on a fresh connection. nullopt when the connection fails or the
// answer is not complete within `timeout`.
inline std::optional<HttpResponse> http_request(
    std::uint16_t port, const std::string& method, const std::string& target,
    const Headers& headers = {}, const std::string& body = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = detail::Clock::now() + timeout;
  int fd = detail::connect_loopback(port);
  if (fd < 0) return std::nullopt;
  std::optional<HttpResponse> out;
  if (detail::send_all(fd, detail::build_request(port, method, target, headers, body, false))) {
    std::string buf;
    HttpResponse res;
    bool head = false;
    for (;;) {
      // Once the head is taken it must not be looked for again, or a blank line inside the body
      // would be parsed as another head.
      if (!head) head = detail::take_head(buf, res);
      if (head) {
        auto it = res.headers.find("content-length");
        if (it != res.headers.end()) {
          std::size_t len = std::stoul(it->second);
          // Bytes beyond the stated length are dropped; with fewer, the loop reads on, and `out`
          // stays empty if the stream ends first.
          if (buf.size() >= len) {
            res.body = buf.substr(0, len);
            out = std::move(res);
            break;
          }
        }
      }
      if (!detail::read_some(fd, buf, deadline)) {
        // Without a length the body ends with the connection.
        if (head && !res.headers.count("content-length")) {
          res.body = buf;
          out = std::move(res);
        }
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

// Reads one event stream (GET /events).
class SseReader {
 public:
  SseReader() = default;
  SseReader(const SseReader&) = delete;
  SseReader& operator=(const SseReader&) = delete;
  // The members start at their defaults, so the swap leaves the source with fd -1 and its
  // destructor closes nothing. In a move assignment the source takes over the target's old socket
  // and closes it later.
  SseReader(SseReader&& o) noexcept { *this = std::move(o); }
  SseReader& operator=(SseReader&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(buf_, o.buf_);
    std::swap(status_, o.status_);
    return *this;
  }
  ~SseReader() { close(); }

  // Opens the stream and waits for the answer's head; returns the status
  // (0 when there was none in time).
  int open(std::uint16_t port, const Headers& headers,
           std::chrono::milliseconds timeout = std::chrono::seconds(10),
           const std::string& target = "/events") {
    // Drops an earlier connection together with its unread bytes and status, so a reader can be
    // opened again.
    close();
    const auto deadline = detail::Clock::now() + timeout;
    fd_ = detail::connect_loopback(port);
    if (fd_ < 0) return 0;
    if (!detail::send_all(fd_, detail::build_request(port, "GET", target, headers, {}, true)))
      return 0;
    HttpResponse res;
    while (!detail::take_head(buf_, res)) {
      if (!detail::read_some(fd_, buf_, deadline)) return 0;
    }
    status_ = res.status;
    return status_;
  }

  int status() const { return status_; }

  // The next event (comments are skipped); nullopt when none came within
  // `timeout` or the stream ended.
  std::optional<SseEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = detail::Clock::now() + timeout;
    for (;;) {
      // Buffered blocks are served before the socket is touched, so events already received still
      // come out after the stream has ended.
      auto end = buf_.find("\n\n");
      while (end != std::string::npos) {
        std::string block = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        SseEvent ev;
        bool any = false;
        std::size_t pos = 0;
        // For the block "data: a" of size 7, e becomes 7 and pos 8, which ends the loop.
        while (pos <= block.size()) {
          std::size_t e = block.find('\n', pos);
          if (e == std::string::npos) e = block.size();
          std::string line = block.substr(pos, e - pos);
          pos = e + 1;
          if (line.rfind("event: ", 0) == 0) {
            ev.name = line.substr(7);
            any = true;
          } else if (line.rfind("data: ", 0) == 0) {
            // Data lines of one block are joined by a newline: "data: a" and "data: b" give
            // "a\nb".
            if (!ev.data.empty()) ev.data += '\n';
            ev.data += line.substr(6);
            any = true;
          }
        }
        // A block without event or data lines, such as a comment, falls through to the next one.
        if (any) return ev;
        end = buf_.find("\n\n");
      }
      // On a timeout a partly received block stays in `buf_`, and the next call completes it.
      if (fd_ < 0 || !detail::read_some(fd_, buf_, deadline)) return std::nullopt;
    }
  }

  // True when the server closed the stream within `timeout` (events still
  // queued are skipped).
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = detail::Clock::now() + timeout;
    while (fd_ >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - detail::Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char tmp[4096];
      // Bytes received here are discarded rather than added to `buf_`, so next cannot return them
      // afterwards. The descriptor stays held until close.
      if (::recv(fd_, tmp, sizeof tmp, 0) <= 0) return true;
    }
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close, including the destructor's, harmless.
    fd_ = -1;
    buf_.clear();
    status_ = 0;
  }

 private:
  int fd_ = -1;
  std::string buf_;
  int status_ = 0;
};

}  // namespace brindlex::testing
