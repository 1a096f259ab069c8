#include <gtest/gtest.h>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "e2e/http_client.h"
#include "platform/http_server.h"
#include "runtime/runtime.h"

namespace brindlex::platform {
namespace {

using testing::http_request;
using testing::SseReader;

TEST(SseEventText, OneDataLinePerLine) {
  struct Case {
    std::string data, expected;
  };
  const std::vector<Case> cases = {
      {"keepalive", "event: e\ndata: keepalive\n\n"},
      {"", "event: e\ndata: \n\n"},
      {"a\nb", "event: e\ndata: a\ndata: b\n\n"},
      {"a\r\nb\rc", "event: e\ndata: a\ndata: b\ndata: c\n\n"},
      {"a\n", "event: e\ndata: a\ndata: \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sse_event_text("e", c.data), c.expected) << c.data;
}

TEST(PercentDecode, DecodesOrRefuses) {
  EXPECT_EQ(percent_decode("a%20b%2Fc+d"), "a b/c+d");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_FALSE(percent_decode("bad%2"));
  EXPECT_FALSE(percent_decode("bad%zz"));
}

// A server whose handler answers the path, streams on "/stream" until the
// client goes, and refuses unreadable requests with plain text.
class HttpServerTest : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    rt_.start();
    server_.emplace(limits);
    ASSERT_TRUE(server_->listen(rt_.executor(), 0).ok());
    server_->serve(
        [](HttpRequest& req,
           HttpConnection& conn) -> boost::asio::awaitable<std::optional<HttpResponse>> {
          if (req.target() == "/stream") {
            if (!co_await conn.write(sse_head("no-cache"))) co_return std::nullopt;
            // Hold the connection until the client (or stop) closes it.
            char byte;
            co_await conn.stream().socket().async_read_some(
                boost::asio::buffer(&byte, 1),
                boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
            co_return std::nullopt;
          }
          co_return make_http_response(req, HttpStatus::ok, std::string(req.target()),
                                       "text/plain");
        },
        [](HttpStatus status, boost::beast::error_code ec) {
          HttpRequest fake;
          fake.version(11);
          return make_http_response(fake, status, "refused: " + ec.message(), "text/plain");
        });
  }
  // Sends `request` as it is; the status line of the answer.
  std::string raw_status(const std::string& request) {
    int fd = testing::detail::connect_loopback(server_->port());
    std::string buf;
    if (fd >= 0 && testing::detail::send_all(fd, request)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (buf.find("\r\n") == std::string::npos &&
             testing::detail::read_some(fd, buf, deadline)) {
      }
    }
    if (fd >= 0) ::close(fd);
    return buf.substr(0, buf.find("\r\n"));
  }
  void TearDown() override {
    if (server_) server_->stop();
    rt_.stop();
  }

  runtime::Runtime rt_{2, 1};
  std::optional<HttpServer> server_;
};

TEST_F(HttpServerTest, AnswersAndRefusesOverLongBodies) {
  HttpLimits limits;
  limits.body_limit = 16;
  start(limits);
  auto ok = http_request(server_->port(), "POST", "/x", {}, "short");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "/x");
  auto big = http_request(server_->port(), "POST", "/x", {}, std::string(17, 'a'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body.rfind("refused: ", 0), 0u) << big->body;
  // Chunked bodies are held to the same limit.
  EXPECT_EQ(raw_status("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "11\r\naaaaaaaaaaaaaaaaa\r\n0\r\n\r\n"),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(HttpServerTest, StopClosesOpenStreamsAndWaitsForTheirTasks) {
  start({});
  SseReader a, b;
  ASSERT_EQ(a.open(server_->port(), {}, std::chrono::seconds(10), "/stream"), 200);
  ASSERT_EQ(b.open(server_->port(), {}, std::chrono::seconds(10), "/stream"), 200);
  server_->stop();
  EXPECT_TRUE(server_->wait_closed(std::chrono::seconds(20)));
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_TRUE(a.wait_closed());
  EXPECT_TRUE(b.wait_closed());
  EXPECT_FALSE(http_request(server_->port(), "GET", "/x", {}, {}, std::chrono::seconds(2)));
}

TEST_F(HttpServerTest, ConnectionsPastTheLimitAreClosed) {
  HttpLimits limits;
  limits.max_connections = 2;
  start(limits);
  SseReader a, b;
  ASSERT_EQ(a.open(server_->port(), {}, std::chrono::seconds(10), "/stream"), 200);
  ASSERT_EQ(b.open(server_->port(), {}, std::chrono::seconds(10), "/stream"), 200);
  EXPECT_FALSE(http_request(server_->port(), "GET", "/x"));
  a.close();
  // Once a stream is gone its slot is free again (the server notices the close).
  std::optional<testing::HttpResponse> again;
  for (int i = 0; i < 200 && !again; ++i) {
    again = http_request(server_->port(), "GET", "/x", {}, {}, std::chrono::seconds(2));
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// Waits (bounded) until the server closes `fd`: true when it did.
bool closed_by_server(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[4096];
    if (::recv(fd, tmp, sizeof tmp, 0) <= 0) return true;
  }
}

// A connection that sends nothing, or only part of a header, is closed by
// the header time-out; a kept-alive one by the idle time-out after its
// answer. An active connection is not.
TEST_F(HttpServerTest, SilentHalfHeaderAndIdleConnectionsAreClosed) {
  HttpLimits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(600);
  start(limits);
  const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    const char* what;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"silent", ""},
      {"half a header", "GET /x HTTP/1.1\r\nHost: a\r\n"},
      {"kept alive after one answer", request},
  };
  for (const auto& c : cases) {
    int fd = testing::detail::connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    if (!c.sent.empty()) {
      ASSERT_TRUE(testing::detail::send_all(fd, c.sent));
    }
    EXPECT_TRUE(closed_by_server(fd)) << c.what;
    ::close(fd);
  }
  // Requests that keep coming keep the connection.
  int fd = testing::detail::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(testing::detail::send_all(fd, request));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find("/x") == std::string::npos && testing::detail::read_some(fd, got, deadline)) {
    }
    ASSERT_NE(got.find("HTTP/1.1 200"), std::string::npos) << i << ": " << got;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ::close(fd);
}

// At the limit the connection idle longest makes room for a new one; event
// streams are never the ones closed.
TEST_F(HttpServerTest, AtTheLimitTheIdleLongestMakesRoom) {
  HttpLimits limits;
  limits.max_connections = 3;
  start(limits);
  SseReader stream;
  ASSERT_EQ(stream.open(server_->port(), {}, std::chrono::seconds(10), "/stream"), 200);
  int older = testing::detail::connect_loopback(server_->port());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int newer = testing::detail::connect_loopback(server_->port());
  ASSERT_GE(older, 0);
  ASSERT_GE(newer, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto res = http_request(server_->port(), "GET", "/x", {}, {}, std::chrono::seconds(10));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(closed_by_server(older));
  EXPECT_FALSE(closed_by_server(newer, std::chrono::milliseconds(200)));
  EXPECT_FALSE(stream.wait_closed(std::chrono::milliseconds(200)));
  ::close(older);
  ::close(newer);
}

TEST_F(HttpServerTest, TwoHostHeadersAreRefused) {
  start({});
  EXPECT_EQ(raw_status("GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw_status("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace brindlex::platform
