#include "sources/listeners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "runtime/clock.h"
#include "sources/port_check.h"
#include "support.h"
#include "zip.h"

namespace brindlex::sources {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::http_status;
using testing::post;
using testing::stays_empty;
using testing::texts;

class Listeners : public ::testing::Test {
 protected:
  Listeners() : rt(2) {
    rt.start();
    auto [t, r] = runtime::UnboundedChannel<lines::LogEntry>::create();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  ~Listeners() override {
    for (auto& h : handles) h.stop();
    rt.stop();
  }
  ListenerHandle keep(Result<ListenerHandle> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return {};
    handles.push_back(*r);
    return *r;
  }
  runtime::Runtime rt;
  std::optional<EntrySender> tx;
  std::optional<EntryReceiver> rx;
  std::vector<ListenerHandle> handles;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  ListenerOptions clocked() const {
    ListenerOptions o;
    o.clock = clock;
    return o;
  }
  // Waits (bounded) until exactly `n` tasks sleep on the manual clock.
  bool exactly_sleeping(std::size_t n) const {
    for (int i = 0; i < 500; ++i) {
      if (clock->sleepers() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits (bounded) until exactly one task sleeps on the manual clock, with
  // `left` to go.
  bool only_sleeper_waits(runtime::Clock::duration left) const {
    const std::vector<runtime::Clock::duration> want{left};
    for (int i = 0; i < 1000; ++i) {
      if (clock->time_left() == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits (bounded) until the listener holds no connection.
  static bool no_connections(const ListenerHandle& h) {
    for (int i = 0; i < 1000; ++i) {
      if (h.connections() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(Listeners, TcpFramesLinesAndFlushesAtEndOfStream) {
  auto h = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  ASSERT_NE(h.port(), 0);
  EXPECT_FALSE(h.dual_stack());
  Client c(SOCK_STREAM, h.port());
  ASSERT_TRUE(c.connected());
  c.send("first\r\nsec");
  c.send("ond\n\n   \nlast without newline");
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"first", "second"}));
  c.close();
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"last without newline"});
}

TEST_F(Listeners, TcpPartialLineLeavesAfterTwoSecondsOfSilence) {
  auto h = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1", clocked()));
  Client c(SOCK_STREAM, h.port());
  c.send("abc");
  // The connection waits on the clock only while it holds a partial line.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1900ms);
  EXPECT_TRUE(stays_empty(*rx));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(200ms);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"abc"});
  c.send("def\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"def"});
}

// The partial lines of all connections are bounded together: the read that
// takes them past the bound sends the one held longest as an entry at once
// (and the rest of its line follows as another), so the bytes held never
// pass the bound by more than one read; nothing is lost.
TEST_F(Listeners, TcpPartialLinesOfAllConnectionsAreBoundedTogether) {
  constexpr std::size_t kBound = 64 * 1024;
  constexpr std::size_t kPart = 10 * 1024;
  ListenerOptions o;
  o.held_bytes = kBound;
  auto h = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1", o));
  auto held_is = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (h.held_bytes() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  std::vector<std::unique_ptr<Client>> peers;
  std::vector<std::string> cut;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("peer " + std::to_string(i));
    peers.push_back(std::make_unique<Client>(SOCK_STREAM, h.port()));
    ASSERT_TRUE(peers.back()->connected());
    // Each peer's partial line is its number repeated.
    ASSERT_TRUE(peers.back()->send(std::string(kPart, static_cast<char>('a' + i))));
    const std::size_t peers_held = std::min<std::size_t>(i + 1, kBound / kPart);
    ASSERT_TRUE(held_is(peers_held * kPart)) << h.held_bytes();
    if (static_cast<std::size_t>(i) + 1 > kBound / kPart) {
      // The oldest held line left as an entry when this one came.
      auto got = texts(*rx, 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], std::string(kPart, static_cast<char>('a' + i - kBound / kPart)));
    }
    EXPECT_TRUE(stays_empty(*rx, 20ms));
  }
  EXPECT_EQ(h.stats().held_cut.load(), 12 - kBound / kPart);
  // A peer whose line was cut goes on with it: the rest is a line of its own.
  ASSERT_TRUE(peers[0]->send("rest of a\n"));
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"rest of a"});
  // The held lines still leave whole at the end of their streams.
  peers.back()->close();
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{std::string(kPart, 'l')});
  EXPECT_TRUE(held_is((kBound / kPart - 1) * kPart));
}

TEST_F(Listeners, StopClosesAcceptedConnections) {
  auto h = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  Client c(SOCK_STREAM, h.port());
  c.send("before stop\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"before stop"});
  h.stop();
  EXPECT_TRUE(c.peer_closed());
  Client late(SOCK_STREAM, h.port());
  EXPECT_FALSE(late.connected());
}

// At the connection limit a new peer is admitted and the connection idle
// longest is closed, its partial line sent as it ends; the others stay.
TEST_F(Listeners, TcpAtTheLimitTheLongestIdleConnectionMakesRoom) {
  ListenerOptions o = clocked();
  o.max_connections = 2;
  auto h = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1", o));
  Client oldest(SOCK_STREAM, h.port());
  oldest.send("held by the oldest");
  ASSERT_TRUE(exactly_sleeping(1));  // it holds the partial line
  clock->advance(1s);
  Client newer(SOCK_STREAM, h.port());
  newer.send("newer\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"newer"});
  Client sender(SOCK_STREAM, h.port());
  sender.send("admitted\n");
  auto got = texts(*rx, 2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"admitted", "held by the oldest"}));
  EXPECT_TRUE(oldest.peer_closed());
  newer.send("still newer\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"still newer"});
}

TEST_F(Listeners, DualStackListenerTakesIpv4AndIpv6Peers) {
  auto r = start_tcp_listener(rt.executor(), *tx, 0, "[::]");
  if (!r.ok()) GTEST_SKIP() << "no IPv6: " << r.error();
  auto h = keep(std::move(r));
  EXPECT_TRUE(h.dual_stack());
  Client v4(SOCK_STREAM, h.port());
  v4.send("from v4\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"from v4"});
  Client v6(SOCK_STREAM, h.port(), true);
  v6.send("from v6\n");
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"from v6"});
}

TEST_F(Listeners, BindFailuresAreErrorsOfTheCall) {
  auto first = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  auto again = start_tcp_listener(rt.executor(), *tx, first.port(), "127.0.0.1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "TCP port " + std::to_string(first.port()) + " is already in use");
  auto http = start_http_listener(rt.executor(), *tx, first.port(), "127.0.0.1");
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error(), "HTTP port " + std::to_string(first.port()) + " is already in use");
  auto bad = start_tcp_listener(rt.executor(), *tx, 9000, "::1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Invalid address ::1:9000: ", 0), 0u) << bad.error();
  auto u = keep(start_udp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  auto u2 = start_udp_listener(rt.executor(), *tx, u.port(), "127.0.0.1");
  ASSERT_FALSE(u2.ok());
  EXPECT_EQ(u2.error(), "UDP port " + std::to_string(u.port()) + " is already in use");
}

// What syslog senders put on the wire, written from their framing: over UDP
// one message per datagram, with no line feed (RFC 3164 and 5424 devices,
// util-linux `logger -d`) or ending in one NUL (Python's SysLogHandler); over
// TCP each message ends in a line feed (`logger -T`, non-transparent framing).
// Every message is one entry, whatever the peer, at once (no idle wait).
TEST_F(Listeners, SyslogSendersFrameOneEntryPerMessage) {
  using namespace std::string_literals;
  struct Sent {
    int peer;  // senders on their own sockets
    std::string bytes;
  };
  struct Case {
    const char* name;
    int type;
    std::vector<Sent> sent;
    std::vector<std::string> entries;
  };
  std::vector<Sent> python;
  std::vector<std::string> python_entries;
  for (int i = 0; i < 30; ++i) {
    python.push_back({0, "<14>py-syslog " + std::to_string(i) + "\0"s});
    python_entries.push_back("<14>py-syslog " + std::to_string(i));
  }
  const std::string rfc5424 =
      R"(<13>1 2026-12-16T20:00:00.123456+00:00 build01 alice - - [timeQuality tzKnown="1" isSynced="1" syncAccuracy="11000"] disk almost full)";
  const std::vector<Case> cases = {
      {"python SysLogHandler, a NUL after each message", SOCK_DGRAM, python, python_entries},
      {"a device, RFC 3164 without a line feed",
       SOCK_DGRAM,
       {{0, "<134>Dec 16 20:00:00 fw01 kernel: eth0 link up"},
        {0, "<132>Dec 16 20:00:01 fw01 kernel: eth1 link down"}},
       {"<134>Dec 16 20:00:00 fw01 kernel: eth0 link up",
        "<132>Dec 16 20:00:01 fw01 kernel: eth1 link down"}},
      {"two peers, neither with a line feed",
       SOCK_DGRAM,
       {{0, "par"}, {1, "other"}, {0, "tial"}},
       {"par", "other", "tial"}},
      {"logger -d, RFC 5424", SOCK_DGRAM, {{0, rfc5424}}, {rfc5424}},
      {"logger -d --rfc3164",
       SOCK_DGRAM,
       {{0, "<13>Dec 16 20:00:00 build01 alice: disk almost full"}},
       {"<13>Dec 16 20:00:00 build01 alice: disk almost full"}},
      {"lines split by line feeds inside one datagram",
       SOCK_DGRAM,
       {{0, "one\ntwo\r\nthree"}, {0, "four\n"}, {0, "five\n\0"s}},
       {"one", "two", "three", "four", "five"}},
      {"only one trailing NUL is dropped", SOCK_DGRAM, {{0, "x\0\0"s}}, {"x\0"s}},
      {"logger -T: each message ends in a line feed",
       SOCK_STREAM,
       {{0, rfc5424 + "\n" + rfc5424 + "\n"}},
       {rfc5424, rfc5424}},
  };
  auto udp = keep(start_udp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  auto tcp = keep(start_tcp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto port = c.type == SOCK_DGRAM ? udp.port() : tcp.port();
    Client a(c.type, port), b(c.type, port);
    ASSERT_TRUE(a.connected() && b.connected());
    for (const auto& s : c.sent) ASSERT_TRUE((s.peer == 0 ? a : b).send(s.bytes));
    EXPECT_EQ(texts(*rx, c.entries.size(), 2000ms), c.entries);
    EXPECT_TRUE(stays_empty(*rx));
  }
}

TEST_F(Listeners, UdpTakesDatagramsUpTo64KiB) {
  auto h = keep(start_udp_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  Client a(SOCK_DGRAM, h.port());
  std::string big(60000, 'x');
  a.send(big + "\n");
  auto got = texts(*rx, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), big.size());
}

// Datagrams queued while the listener was not reading are all taken once it
// runs, in order; those the system dropped for want of room are counted, so
// stored and dropped add up to what was sent.
TEST(UdpListener, QueuedDatagramsArriveInOrderAndDropsAreCounted) {
  runtime::Runtime rt(2);  // started only after the burst
  auto [tx, rx] = runtime::UnboundedChannel<lines::LogEntry>::create();
  auto stats = std::make_shared<LineStats>();
  ListenerOptions o;
  o.stats = stats;
  auto h = start_udp_listener(rt.executor(), tx, 0, "127.0.0.1", o);
  ASSERT_TRUE(h.ok()) << h.error();
  testing::Client a(SOCK_DGRAM, h->port());
  constexpr int kSent = 20'000;
  const std::string pad(200, '.');
  for (int i = 0; i < kSent; ++i) a.send(std::to_string(i) + pad + "\n");
  rt.start();
  std::vector<int> got;
  for (;;) {
    auto one = texts(rx, 1, 3000ms);
    if (one.empty()) break;  // the queue is drained
    got.push_back(std::stoi(one[0]));
  }
  // A datagram carries the drop count as it stood when it was queued: the
  // one sent after the burst brings the count of the burst's drops.
  a.send("last\n");
  EXPECT_EQ(texts(rx, 1), std::vector<std::string>{"last"});
  ASSERT_FALSE(got.empty());
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]);
  // The buffer asked for holds fewer than the burst.
  EXPECT_GT(stats->datagrams_dropped.load(), 0u);
  EXPECT_EQ(got.size() + stats->datagrams_dropped.load(), static_cast<std::size_t>(kSent));
  h->stop();
  rt.stop();
}

TEST_F(Listeners, HttpAnswersAndIngests) {
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  const auto port = h.port();
  EXPECT_EQ(http_status(port, post("/", "a\n\nb")), 200);
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"a", "b"}));
  // A body that is not all UTF-8 is kept, its invalid byte as U+FFFD.
  EXPECT_EQ(http_status(port, post("/", "ok\n\xff\n")), 200);
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"ok", "\xef\xbf\xbd"}));
  EXPECT_EQ(http_status(port, post("/other", "x\n")), 404);
  EXPECT_EQ(http_status(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 405);
  EXPECT_EQ(http_status(port, "garbage\r\n\r\n"), 400);
  // Just above the limit: refused from the header alone.
  EXPECT_EQ(http_status(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2097153\r\n\r\n"),
            413);
  EXPECT_TRUE(stays_empty(*rx));
  // Exactly the limit is handled.
  std::string body(kMaxHttpBody - 1, 'y');
  body += '\n';
  EXPECT_EQ(http_status(port, post("/", body)), 200);
  auto got = texts(*rx, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kMaxHttpBody - 1);
}

// The body of an HTTP answer (after its header).
std::string body_of(const std::string& res) {
  const std::size_t at = res.find("\r\n\r\n");
  return at == std::string::npos ? "" : res.substr(at + 4);
}

std::string post_coded(const std::string& coding, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Encoding: " + coding +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every refusal is answered with a text that says why and what to do, stores
// nothing, and is kept, with its peer, for the source's row.
TEST_F(Listeners, HttpRefusalsSayWhyAndAreKept) {
  using testing::compress;
  const std::string kept =
      "Nothing of it was stored. Send a large file in parts of whole lines (split -C 2M app.log "
      "part- and one POST per part), or send it to a TCP source.";
  std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string text;
    std::string header = {};  // an answer header that must be there
  } cases[] = {
      // Sent whole, more than the socket buffers hold: the answer comes
      // before the body is all sent, and still reaches the peer.
      {"a declared length over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20971520\r\n\r\n" +
           std::string(20971520, 'b'),
       413,
       "Request body of 20,971,520 bytes is larger than this source's limit of 2 MiB (2,097,152 "
       "bytes). " +
           kept},
      {"a chunked body over the limit", chunked, 413,
       "Request body is larger than this source's limit of 2 MiB (2,097,152 bytes). " + kept},
      {"a gzip body that decodes past the limit",
       post_coded("gzip", compress(std::string(kMaxHttpBody + 1, 'z'))), 413,
       "Request body decoded from gzip is larger than this source's limit of 2 MiB (2,097,152 "
       "bytes). " +
           kept},
      {"a coding not read", post_coded("br", "\x1b\x03\x00"), 415,
       "Content-Encoding \"br\" is not supported: send the body as it is, or encoded with gzip "
       "or deflate. Nothing of it was stored.",
       "Accept-Encoding: gzip, deflate"},
      {"a body that is not what its coding says", post_coded("gzip", "plain\n"), 400,
       "Request body is not valid gzip data. Nothing of it was stored."},
      {"another path", post("/logs", "x\n"), 404,
       "Nothing is served at /logs: send lines with POST / (the body's lines, one entry each)."},
      {"another method", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405,
       "GET is not taken here: send lines with POST / (the body's lines, one entry each).",
       "Allow: POST"},
  };
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  std::uint64_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client peer(SOCK_STREAM, h.port());
    ASSERT_TRUE(peer.connected());
    // The whole request goes out even when the answer comes first (a
    // refusal reads what the peer still sends, not resetting it while it
    // sends), and the answer is read after it, as a client that sends its
    // body first does.
    EXPECT_TRUE(peer.send(c.request));
    const std::string res = peer.read_until();
    EXPECT_EQ(res.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << res.substr(0, 200);
    EXPECT_EQ(body_of(res), c.text + "\n");
    EXPECT_NE(res.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    if (!c.header.empty()) {
      EXPECT_NE(res.find(c.header + "\r\n"), std::string::npos);
    }
    const auto refused = h.requests_refused();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->count, ++count);
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->message, c.text);
    EXPECT_EQ(refused->peer.rfind("127.0.0.1:", 0), 0u) << refused->peer;
  }
  EXPECT_TRUE(stays_empty(*rx));
}

// gzip and deflate bodies are decoded into their lines; a body that decodes
// to exactly the limit is taken.
TEST_F(Listeners, HttpDecodesGzipAndDeflateBodies) {
  using testing::compress;
  using testing::Wrap;
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  const std::string lines = "first\nsecond\r\nthird";
  const std::vector<std::string> want = {"first", "second", "third"};
  struct Case {
    const char* coding;
    std::string body;
  } cases[] = {
      {"gzip", compress(lines)},
      {"x-gzip", compress(lines)},
      {"deflate", compress(lines, Wrap::zlib)},
      {"deflate", compress(lines, Wrap::raw)},
      {"identity", lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    EXPECT_EQ(http_status(h.port(), post_coded(c.coding, c.body)), 200);
    EXPECT_EQ(texts(*rx, 3), want);
  }
  std::string at(kMaxHttpBody - 1, 'y');
  at += '\n';
  EXPECT_EQ(http_status(h.port(), post_coded("gzip", compress(at))), 200);
  auto got = texts(*rx, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kMaxHttpBody - 1);
  EXPECT_FALSE(h.requests_refused().has_value());
}

// Every Content-Encoding line is read, as one list in the order of the
// lines; a transfer coding other than chunked is refused with 501 before
// the body is read, whether chunked follows it or not.
TEST_F(Listeners, HttpReadsEveryCodingTheRequestNames) {
  using testing::compress;
  const std::string lines = "first\nsecond\n";
  const std::string gz = compress(lines);
  auto with_headers = [](const std::string& headers, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto chunked = [](const std::string& te, const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: " + te +
           "\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  const std::string unread_transfer =
      " is not supported: send the body with a Content-Length or chunked, and name its "
      "compression in Content-Encoding (gzip or deflate). Nothing of it was stored.";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string text;  // of a refusal
  } cases[] = {
      {"identity, then gzip on a second line",
       with_headers("Content-Encoding: identity\r\nContent-Encoding: gzip\r\n", gz), 200, ""},
      {"gzip on two lines: compressed twice",
       with_headers("Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", compress(gz)), 200, ""},
      {"gzip, then br on a second line",
       with_headers("Content-Encoding: gzip\r\nContent-Encoding: br\r\n", gz), 415,
       "Content-Encoding \"br\" is not supported: send the body as it is, or encoded with gzip "
       "or deflate. Nothing of it was stored."},
      {"gzip padded with zeros after its member",
       with_headers("Content-Encoding: gzip\r\n", gz + std::string(1000, '\0')), 200, ""},
      {"chunked alone", chunked("chunked", lines), 200, ""},
      {"gzip, chunked", chunked("gzip, chunked", gz), 501,
       "Transfer-Encoding \"gzip\"" + unread_transfer},
      {"gzip and chunked on two lines", chunked("gzip\r\nTransfer-Encoding: chunked", gz), 501,
       "Transfer-Encoding \"gzip\"" + unread_transfer},
      {"deflate alone",
       "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: deflate\r\n\r\n" +
           testing::compress(lines, testing::Wrap::zlib),
       501, "Transfer-Encoding \"deflate\"" + unread_transfer},
  };
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client peer(SOCK_STREAM, h.port());
    ASSERT_TRUE(peer.send(c.request));
    const std::string res = peer.read_until();
    EXPECT_EQ(res.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << res.substr(0, 300);
    if (c.status == 200) {
      EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"first", "second"}));
    } else {
      EXPECT_EQ(body_of(res), c.text + "\n");
      ASSERT_TRUE(h.requests_refused().has_value());
      EXPECT_EQ(h.requests_refused()->message, c.text);
    }
    EXPECT_TRUE(stays_empty(*rx, 50ms));
  }
}

TEST_F(Listeners, HttpKeepsAConnectionForSeveralRequests) {
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  Client c(SOCK_STREAM, h.port());
  const std::string req = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\none\n";
  c.send(req + req);
  EXPECT_EQ(texts(*rx, 2), (std::vector<std::string>{"one", "one"}));
  h.stop();
  EXPECT_TRUE(c.peer_closed());
}

TEST_F(Listeners, HttpClosedQueueAnswers500) {
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1"));
  rx.reset();
  EXPECT_EQ(http_status(h.port(), post("/", "lost\n")), 500);
}

// A silent or half-sent peer is closed at its time-out, and not before: one
// step short of it the connection still answers a completed request.
TEST_F(Listeners, HttpTimeOutsCloseSilentAndHalfSentPeers) {
  struct Case {
    const char* name;
    std::string sent;     // before the wait
    bool answered_first;  // `sent` is a whole request, answered before the wait
    std::chrono::seconds limit;
    std::string rest;  // completes a request after a wait one second short
  };
  const Case cases[] = {
      {"nothing", "", false, kHttpHeaderTimeout,
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nok\n"},
      {"partial header", "POST / HTTP/1.1\r\nHost: x\r\n", false, kHttpHeaderTimeout,
       "Content-Length: 3\r\n\r\nok\n"},
      {"short body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\no", false,
       kHttpBodyTimeout, "k\n"},
      {"idle keep-alive", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nok\n", true,
       kHttpIdleTimeout, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nok\n"},
  };
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1", clocked()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool in_time : {false, true}) {
      // The connection of the round before has ended: a kept-alive one ends
      // only once it has read its peer's close, and until then its wait for
      // the next header could pass for this round's.
      ASSERT_TRUE(no_connections(h));
      Client peer(SOCK_STREAM, h.port());
      ASSERT_TRUE(peer.connected());
      if (!c.sent.empty()) peer.send(c.sent);
      if (c.answered_first) {
        EXPECT_NE(peer.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
        EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"ok"});
      }
      // Only this connection waits (those of earlier rounds have ended), and
      // it has read what was sent: it waits on this case's time-out.
      ASSERT_TRUE(only_sleeper_waits(c.limit));
      if (in_time) {
        clock->advance(c.limit - 1s);
        peer.send(c.rest);
        EXPECT_NE(peer.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
        EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"ok"});
      } else {
        clock->advance(c.limit);
        EXPECT_TRUE(peer.peer_closed());
        EXPECT_TRUE(stays_empty(*rx, 50ms));
      }
    }
  }
}

// The bodies a listener's connections hold are bounded together: a body
// that takes them past the bound closes the one being read that began
// longest ago (answered 503, kept for the source's row); a body read whole
// is queued, and what it held is given back.
TEST_F(Listeners, HttpBodiesInFlightAreBoundedTogether) {
  constexpr std::size_t kDeclared = 100'000;
  ListenerOptions o;
  o.body_bytes = 250'000;
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1", o));
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n";
  auto held_is = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (h.held_bytes() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  Client oldest(SOCK_STREAM, h.port());
  oldest.send(head + std::string(1000, 'o'));
  ASSERT_TRUE(held_is(kDeclared));
  Client second(SOCK_STREAM, h.port());
  second.send(head + std::string(1000, 's'));
  ASSERT_TRUE(held_is(2 * kDeclared));
  Client third(SOCK_STREAM, h.port());
  third.send(head + std::string(1000, 't'));
  const std::string answer = oldest.read_until();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer.substr(0, 200);
  const std::string text =
      "Request bodies on their way to this source took more than 250,000 bytes together: this one, "
      "begun before the others, was closed. Nothing of it was stored. Send it again.";
  EXPECT_EQ(body_of(answer), text + "\n");
  EXPECT_TRUE(held_is(2 * kDeclared));
  ASSERT_TRUE(h.requests_refused().has_value());
  EXPECT_EQ(h.requests_refused()->status, 503);
  EXPECT_EQ(h.requests_refused()->message, text);
  // A whole body comes in beside the two still being read (closing the
  // older), is queued and gives its room back.
  std::string lines;
  while (lines.size() + 10 <= kDeclared) lines += "whole one\n";
  EXPECT_EQ(http_status(h.port(), post("/", lines)), 200);
  EXPECT_EQ(texts(*rx, lines.size() / 10).size(), lines.size() / 10);
  EXPECT_TRUE(second.peer_closed());
  EXPECT_TRUE(held_is(kDeclared));  // the third's
  third.send(std::string(kDeclared - 1001, 't') + "\n");
  EXPECT_EQ(texts(*rx, 1).size(), 1u);
  EXPECT_TRUE(held_is(0));
}

// A body that keeps pausing just short of the pause time-out is closed once
// it has taken kHttpWholeBodyTimeout, with a 408 that says why.
TEST_F(Listeners, HttpAWholeBodyHasItsTime) {
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1", clocked()));
  Client peer(SOCK_STREAM, h.port());
  peer.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\na");
  auto elapsed = 0s;
  while (kHttpWholeBodyTimeout - elapsed > kHttpBodyTimeout) {
    ASSERT_TRUE(only_sleeper_waits(kHttpBodyTimeout)) << elapsed.count();
    clock->advance(kHttpBodyTimeout - 1s);
    elapsed += kHttpBodyTimeout - 1s;
    peer.send("b");
  }
  ASSERT_TRUE(only_sleeper_waits(kHttpWholeBodyTimeout - elapsed));
  clock->advance(kHttpWholeBodyTimeout - elapsed);
  const std::string answer = peer.read_until();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer.substr(0, 200);
  const std::string text =
      "Request body did not arrive whole within 120 s. Nothing of it was stored. Send it faster, "
      "or in smaller parts.";
  EXPECT_EQ(body_of(answer), text + "\n");
  ASSERT_TRUE(h.requests_refused().has_value());
  EXPECT_EQ(h.requests_refused()->status, 408);
  EXPECT_TRUE(stays_empty(*rx, 50ms));
}

// At the connection limit a new peer is admitted and the connection idle
// longest is closed; the others stay.
TEST_F(Listeners, HttpAtTheLimitTheLongestIdleConnectionMakesRoom) {
  ListenerOptions o = clocked();
  o.max_connections = 2;
  auto h = keep(start_http_listener(rt.executor(), *tx, 0, "127.0.0.1", o));
  Client oldest(SOCK_STREAM, h.port());
  ASSERT_TRUE(exactly_sleeping(1));
  clock->advance(1s);
  Client newer(SOCK_STREAM, h.port());
  ASSERT_TRUE(exactly_sleeping(2));
  clock->advance(1s);
  EXPECT_EQ(http_status(h.port(), post("/", "admitted\n")), 200);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"admitted"});
  EXPECT_TRUE(oldest.peer_closed());
  newer.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nstill\n");
  EXPECT_NE(newer.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
  EXPECT_EQ(texts(*rx, 1), std::vector<std::string>{"still"});
}

TEST(PortCheck, Table) {
  // Hold a TCP listener; its UDP side stays free.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t taken = ntohs(a.sin_port);

  struct Case {
    const char* bind;
    std::optional<std::string_view> protocol;
    bool want;
  } cases[] = {
      {"127.0.0.1", "tcp", false}, {"127.0.0.1", "http", false}, {"127.0.0.1", std::nullopt, false},
      {"127.0.0.1", "TCP", false}, {"127.0.0.1", "udp", true},   {"localhost", "udp", false},
      {"::1", "udp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_port_available(c.bind, taken, c.protocol), c.want)
        << c.bind << " " << c.protocol.value_or("(none)");
  ::close(fd);
  EXPECT_TRUE(is_port_available("127.0.0.1", 0, std::nullopt));
  EXPECT_TRUE(is_port_available("0.0.0.0", 0, "tcp"));
}

TEST(PortCheck, OwnClosedListenerDoesNotCountAsTaken) {
  runtime::Runtime rt(2);
  rt.start();
  auto [tx, rx] = runtime::UnboundedChannel<lines::LogEntry>::create();
  auto h = start_tcp_listener(rt.executor(), tx, 0, "127.0.0.1");
  ASSERT_TRUE(h.ok());
  const auto port = h->port();
  {
    // A connection closed by the server side leaves the server's end in TIME_WAIT.
    Client c(SOCK_STREAM, port);
    c.send("x\n");
    ASSERT_EQ(testing::texts(rx, 1).size(), 1u);
    h->stop();
    EXPECT_TRUE(c.peer_closed());
  }
  // The listening socket closes on the runtime's threads.
  ASSERT_TRUE(h->wait_ended(10s));
  EXPECT_TRUE(is_port_available("127.0.0.1", port, "tcp"));
  rt.stop();
}

}  // namespace
}  // namespace brindlex::sources
