/*
 * One background thread does all the serving: serve() accepts a connection, handle() has
 * read_request() parse it, records it, then waits, hangs up or answers. Connections are taken one
 * after another, so a delayed reply holds up the next one. The test thread and the server thread
 * share the replies, the recorded requests and the stop flag under one mutex. Call script() before
 * sending, because the reply is chosen once the request has been read.
 */
#pragma once
// A fake LLM service on 127.0.0.1 (an ephemeral port) for tests: it records
// each request's method, path, raw header lines and body, and answers with
// the scripted replies in order (the last one repeats). A reply may wait
// before answering (ended early when the fake stops) or close the connection
// without answering.
//
//   FakeLlm fake;
//   fake.script({FakeReply::json(200, R"({"choices":[...]})")});
//   ... point the client at fake.base_url() ...
//   auto req = fake.wait_request(0);   // what arrived first

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindlex::testing {

// The defaults describe an immediate 200 with an empty body, which is also what a fake without a
// script answers.
struct FakeReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool close_without_reply = false;

  static FakeReply json(int status, std::string body) { return {status, std::move(body)}; }
  // An OpenAI-style success whose answer is `text` (escaped as JSON).
  static FakeReply openai_text(const std::string& text) {
    return json(200, R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
                         quote(text) + R"(}}],"usage":{"total_tokens":3}})");
  }
  static FakeReply anthropic_text(const std::string& text) {
    return json(200, R"({"id":"m","content":[{"type":"text","text":)" + quote(text) + "}]}");
  }
  static FakeReply gemini_text(const std::string& text) {
    return json(200, R"({"candidates":[{"content":{"parts":[{"text":)" + quote(text) +
                         R"(}],"role":"model"}}]})");
  }
  // Escapes the quote, the backslash and the newline, so a"b becomes "a\"b". Other bytes pass
  // through unchanged, so the text must hold no other control characters.
  static std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += c;
      }
    }
    return out + "\"";
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::string> header_lines;  // "Name: value", as sent
  std::string body;

  // The names of the header lines, in order.
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& l : header_lines) out.push_back(l.substr(0, l.find(':')));
    return out;
  }
  // The name must match in case, and the first match wins. Only one space after the colon is
  // removed: "Authorization: Bearer " gives "Bearer " with its last space.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& l : header_lines) {
      auto colon = l.find(':');
      if (l.substr(0, colon) != name) continue;
      std::string v = l.substr(colon + 1);
      if (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    return std::nullopt;
  }
};

class FakeLlm {
 public:
  FakeLlm() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname() below reads the choice back.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and port_ is set, so a client can connect as
    // soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeLlm() {
    {
      // The lock must be released before join(), since the thread takes the same mutex to see
      // stop_. The socket is closed only after the thread has ended, because serve() polls it.
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void script(std::vector<FakeReply> replies) {
    std::lock_guard lk(mu_);
    replies_ = std::move(replies);
    // Restarts the replies only. The recorded requests stay, so indexes for wait_request() keep
    // counting from the fake's construction.
    next_ = 0;
  }

  std::size_t request_count() const {
    std::lock_guard lk(mu_);
    return requests_.size();
  }
  // The n-th request, waiting up to `limit` for it to arrive.
  std::optional<RecordedRequest> wait_request(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return requests_.size() > n; })) return std::nullopt;
    // A copy, because the server thread may grow the vector once the lock is gone.
    return requests_[n];
  }

 private:
  void serve() {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to its check of stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  // Reads up to the end of the headers and the Content-Length body (bounded
  // by a few seconds without data).
  bool read_request(int c, RecordedRequest& out) {
    std::string buf;
    std::size_t header_end = std::string::npos;
    std::size_t want = 0;
    // Counts silent polls over the whole request and is not reset by data: 100 polls of 50 ms make
    // 5 s.
    for (int idle = 0; idle < 100;) {
      // The 4 is the length of the blank-line marker "\r\n\r\n". Without a Content-Length, want
      // stays 0 and the headers end the request.
      if (header_end != std::string::npos && buf.size() >= header_end + 4 + want) break;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        ++idle;
        continue;
      }
      char tmp[8192];
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        // Searches the whole buffer, so a marker split over two reads is still found.
        header_end = buf.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          std::string head = buf.substr(0, header_end);
          std::size_t pos = 0;
          bool first = true;
          while (pos <= head.size()) {
            std::size_t eol = head.find("\r\n", pos);
            if (eol == std::string::npos) eol = head.size();
            std::string line = head.substr(pos, eol - pos);
            if (first) {
              auto sp = line.find(' ');
              out.method = line.substr(0, sp);
              // For "POST /v1/messages HTTP/1.1" the spaces are at 4 and 17, so 17 - 4 - 1 = 12
              // characters are taken from index 5.
              out.path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
              first = false;
            } else if (!line.empty()) {
              out.header_lines.push_back(line);
              auto lower = line;
              for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
              // 15 is the length of "content-length:". The lower-case copy serves only this test;
              // the recorded line keeps its spelling.
              if (lower.rfind("content-length:", 0) == 0) want = std::stoul(line.substr(15));
            }
            pos = eol + 2;
          }
        }
      }
    }
    if (header_end == std::string::npos) return false;
    out.body = buf.substr(header_end + 4, want);
    return true;
  }

  void handle(int c) {
    RecordedRequest req;
    if (!read_request(c, req)) return;
    FakeReply reply;
    {
      std::lock_guard lk(mu_);
      requests_.push_back(req);
      // With two replies the indexes run 0, 1, 1 and so on.
      if (!replies_.empty()) reply = replies_[std::min(next_++, replies_.size() - 1)];
    }
    // Comes before the delay, so wait_request() can return while the reply is still held back.
    cv_.notify_all();
    // A slow reply: waits, but gives up when the client hangs up or the fake stops.
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char b;
        // Peeking leaves the data unread; a result of 0 means that the client has closed its side.
        if (::recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
      }
    }
    if (reply.close_without_reply) return;
    std::string res =
        "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
        "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < res.size()) {
      // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
      // has hung up into an error return; otherwise SIGPIPE could end the test program.
      ssize_t n = ::send(c, res.data() + sent, res.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Guards stop_, replies_, next_ and requests_; mutable so that the const request_count() can
  // lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<FakeReply> replies_;
  std::size_t next_ = 0;
  std::vector<RecordedRequest> requests_;
};

}  // namespace brindlex::testing
