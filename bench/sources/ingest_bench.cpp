// Loopback ingest through a shared source into one subscribed tab channel:
// 1,000,000 lines of about 120 bytes over TCP, and the same lines over HTTP in
// 1 MiB POST bodies. Prints lines per second and the peak resident memory.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "sources/source_manager.h"

namespace {

using namespace brindlex;
using namespace brindlex::sources;

// Pushes a million log lines through a real loopback socket into a listener source and counts them
// as they arrive on a tab's channel. The TCP and HTTP benchmarks prepare their payload first, then
// hand run_ingest a function that sends it. run_ingest subscribes the channel, starts that
// function on a client thread and drains the channel on its own thread until the count is reached.
constexpr std::size_t kLines = 1000000;

std::string make_line(std::size_t i) {
  std::string s = "2026-12-15T05:00:00.000Z INFO service=ingest-bench request_id=" +
                  std::to_string(1000000 + i) + " path=/api/v1/items status=200 took_ms=12";
  // The text before padding is 110 characters, since the id has seven digits for any i below
  // kLines. Nine dots and the newline bring the line to 120 bytes.
  s.resize(119, '.');
  s += '\n';
  return s;
}

// Reads the process's highest resident size so far, so the figure also covers the prepared payload
// and benchmarks that ran earlier. Gives 0 if the entry is not found.
double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return 0;
}

// Binds to port 0, which makes the kernel pick a free port, reads the number back and closes the
// socket so that the listener can bind it.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Runs `feed(port)` on a client thread and counts the tab's entries.
template <class Feed>
void run_ingest(benchmark::State& state, LogSourceType::Kind kind, Feed feed) {
  runtime::Runtime rt;
  rt.start();
  SourceManager manager(rt.executor());
  for (auto _ : state) {
    auto [tx, rx] = runtime::UnboundedChannel<lines::TabLogMessage>::create();
    const auto port = free_port();
    const auto src = LogSourceType::listener(kind, port);
    auto info = manager.add_source(src, "bench", tx);
    if (!info.ok()) {
      state.SkipWithError(info.error().c_str());
      break;
    }
    std::thread client([&] { feed(port); });
    std::size_t got = 0;
    // Stops at the expected count instead of waiting for the channel to close. An empty result
    // ends the loop early and is reported below as lost lines.
    while (got < kLines) {
      auto v = rx.recv_blocking();
      if (!v) break;
      ++got;
    }
    client.join();
    manager.unsubscribe(src, "bench");
    if (got != kLines) state.SkipWithError("lines lost");
  }
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(kLines) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  rt.stop();
}

void BM_TcpIngest(benchmark::State& state) {
  std::string all;
  all.reserve(kLines * 120);
  for (std::size_t i = 0; i < kLines; ++i) all += make_line(i);
  run_ingest(state, LogSourceType::Kind::Tcp, [&](std::uint16_t port) {
    int fd = connect_to(port);
    // Chunks ignore line ends: 65536 bytes hold 546 lines and 16 bytes of the next. The last of
    // the 1832 chunks has 3584 bytes.
    for (std::size_t off = 0; off < all.size(); off += 65536)
      send_all(fd, std::string_view(all).substr(off, 65536));
    ::close(fd);
  });
}

void BM_HttpIngest(benchmark::State& state) {
  // Bodies of whole lines, each at most 1 MiB.
  std::vector<std::string> bodies(1);
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string line = make_line(i);
    // A body holds at most 8738 lines (1048560 bytes), which makes 115 bodies for the million
    // lines.
    if (bodies.back().size() + line.size() > 1024 * 1024) bodies.emplace_back();
    bodies.back() += line;
  }
  run_ingest(state, LogSourceType::Kind::Http, [&](std::uint16_t port) {
    int fd = connect_to(port);
    char buf[1024];
    for (const auto& body : bodies) {
      std::string head =
          "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n";
      if (!send_all(fd, head) || !send_all(fd, body)) break;
      std::string res;
      // Waits for the end of the response headers before the next body goes out on the same
      // connection.
      while (res.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        res.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
  });
}

BENCHMARK(BM_TcpIngest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HttpIngest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
