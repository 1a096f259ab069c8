// The program's end and the single-instance wake-up against the real binary:
// a stop request ends the process in bounded time even with a blocking-pool
// call that never returns and peers holding connections open, no coroutine
// frame the stop abandons outlives what it points into (the program built
// with AddressSanitizer), and a launch beside an instance that does not
// answer says so and fails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/suite.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::HttpResponse;
using brindlex::testing::json_text;
using namespace std::chrono_literals;

namespace {

// A "session bus" that takes connections and never says a word: a credential
// store call through it blocks its blocking-pool thread for good.
class SilentBus {
 public:
  explicit SilentBus(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 8) == 0;
    if (ok_)
      thread_ = std::thread([this] {
        for (;;) {
          int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) return;  // the listening socket was shut down
          std::lock_guard lock(mu_);
          held_.push_back(c);
          ++accepted_;
        }
      });
  }
  ~SilentBus() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    for (int c : held_) ::close(c);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + path_.string(); }
  // Waits (bounded) until someone connected.
  bool wait_connected(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (accepted_.load() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    return accepted_.load() > 0;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> held_;
  std::atomic<int> accepted_{0};
};

bool waits_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

TEST(Shutdown, EndsInTimeWithAStuckCallAndPeersHoldingConnections) {
  const fs::path bus_path =
      fs::temp_directory_path() / ("brindlex-silent-bus-" + std::to_string(::getpid()));
  SilentBus bus(bus_path);
  ASSERT_TRUE(bus.ok()) << std::strerror(errno);
  AppOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();

  // Peers that never finish: a TCP source's sender mid-line, an open event
  // stream, a bridge request cut off inside its header.
  const auto port = brindlex::sources::testing::free_port();
  ASSERT_EQ(app.ipc("create_tab", R"({"tabId":"t"})").body, "null");
  ASSERT_EQ(app.ipc("add_tab_source", R"({"tabId":"t","sourceType":{"type":"tcp","port":)" +
                                          std::to_string(port) + "}}")
                .status,
            200);
  brindlex::testing::TcpClient sender(port);
  ASSERT_TRUE(sender.send("half a line without its end"));
  auto events = app.events();
  ASSERT_EQ(events.status(), 200);
  int half_request = brindlex::testing::detail::connect_loopback(app.port());
  ASSERT_GE(half_request, 0);
  ASSERT_TRUE(
      brindlex::testing::detail::send_all(half_request, "POST /ipc/list_tabs HTTP/1.1\r\nHo"));

  // A credential-store call that hangs on its blocking-pool thread.
  std::atomic<bool> answered{false};
  std::thread stuck([&] {
    app.ipc("plugin:keyring|get_password", R"({"service":"s","user":"u"})", 60s);
    answered = true;
  });
  ASSERT_TRUE(bus.wait_connected(20s));
  EXPECT_EQ(app.ipc("list_tabs").status, 200);  // the others keep answering
  EXPECT_FALSE(answered.load());

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  auto status = app.wait_exit(30s);
  ::close(half_request);
  stuck.join();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  const auto out = app.stdout_text();
  EXPECT_NE(out.find("Shutdown did not finish within 5 s: abandoned while stopping the runtime"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("still running: commands plugin:keyring|get_password"), std::string::npos)
      << out;

  // The lock went with it: the next launch is the running instance.
  AppOptions again;
  again.home = app.home();
  again.env = options.env;
  App next(again);
  EXPECT_TRUE(next.ready()) << next.stderr_text();
}

TEST(Shutdown, AnOrdinaryStopLogsNothingAbandoned) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto events = app.events();
  ASSERT_EQ(events.status(), 200);
  EXPECT_EQ(app.stop(30s), 0);
  EXPECT_EQ(app.stdout_text().find("Shutdown did not finish"), std::string::npos);
}

// A stop abandons the coroutine frames still suspended: the bridge's accept
// loop and connections, commands waiting on the blocking pool or on a tab's
// queue, the sources' readers. Each must be destroyed while everything it
// points into still lives, whenever the stop lands. The program built with
// AddressSanitizer (brindlex-asan) reports any frame destroyed after its
// objects; it must end with status 0 and no report: at a bare start, and
// with a large import into one tab and a TCP flood into another, stopped at
// several points of the import.
TEST(Shutdown, AbandonedFramesGoWhileWhatTheyPointIntoLives) {
  const fs::path binary = fs::path(BRINDLEX_BINARY_DIR) / "brindlex-asan";
  ASSERT_TRUE(fs::exists(binary)) << binary;
  const fs::path dir =
      fs::temp_directory_path() / ("brindlex-asan-road-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path big = dir / "import.json";
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 300'000; ++i)
      out << R"({"level":"info","seq":)" << i << R"(,"msg":"imported line"})" << '\n';
  }
  AppOptions options;
  options.binary = binary;
  // Leaks are not what this looks for (the toolkit's libraries keep theirs
  // for the process's life); a report of any other kind fails the run.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.ready_timeout = 60s;
  auto ends_clean = [](App& app, const std::string& what) {
    auto status = app.wait_exit(60s);
    ASSERT_TRUE(status) << what << ": the program did not end";
    const std::string err = app.stderr_text();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << what << "\n" << err;
    EXPECT_EQ(*status, 0) << what << "\n" << err;
  };

  for (int run = 0; run < 3; ++run) {
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ends_clean(app, "a bare start, run " + std::to_string(run));
  }

  for (auto delay : {300ms, 800ms, 1500ms}) {
    const std::string what = "a stop " + std::to_string(delay.count()) + " ms into an import";
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_EQ(app.ipc("create_tab", R"({"tabId":"imp"})").body, "null");
    ASSERT_EQ(app.ipc("create_tab", R"({"tabId":"tcp"})").body, "null");
    const auto port = brindlex::sources::testing::free_port();
    ASSERT_EQ(app.ipc("add_tab_source", R"({"tabId":"tcp","sourceType":{"type":"tcp","port":)" +
                                            std::to_string(port) + "}}")
                  .status,
              200);
    std::atomic<bool> done{false};
    std::thread flood([&] {
      brindlex::testing::TcpClient sender(port);
      std::string batch;
      for (int i = 0; i < 500; ++i)
        batch += R"({"level":"info","flood":)" + std::to_string(i) + "}\n";
      while (!done && sender.send(batch)) std::this_thread::sleep_for(5ms);
    });
    std::thread importer([&] {
      app.ipc("import_file_content", R"({"tabId":"imp","path":)" + json_text(big.string()) + "}",
              120s);
    });
    std::this_thread::sleep_for(delay);
    EXPECT_EQ(::kill(app.pid(), SIGTERM), 0);
    ends_clean(app, what);
    done = true;
    importer.join();
    flood.join();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The program as users run it, with the C library's allocator told to keep
// no per-thread cache and to fill every freed block: a frame destroyed after
// the server it points into then locks a mutex made of that fill, which
// throws (std::system_error, "Invalid argument") and aborts the exit. The
// sanitizer build above swaps the allocator out, so this road is walked
// with the ordinary one; each bare start and stop ends with status 0.
TEST(Shutdown, ABareStopEndsCleanWithFreedMemoryFilled) {
  AppOptions options;
  options.env["GLIBC_TUNABLES"] = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165";
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << app.stderr_text();
    EXPECT_EQ(app.stderr_text().find("terminate called"), std::string::npos) << app.stderr_text();
  }
}

TEST(SecondLaunch, BesideAnInstanceThatDoesNotAnswerSaysSoAndFails) {
  App first;
  ASSERT_TRUE(first.ready()) << first.stderr_text();
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  AppOptions o;
  o.home = first.home();
  o.wait_ready = false;
  std::optional<int> status;
  std::string err, out;
  {
    App second(o);
    status = second.wait_exit(30s);
    err = second.stderr_text();
    out = second.stdout_text();
  }
  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(err, "Brindlex is already running (pid " + std::to_string(first.pid()) +
                     ") but does not answer\n");
  EXPECT_EQ(out.find("Brindlex ready"), std::string::npos);

  // Awake again, it answers: the next launch ends quietly and the first runs on.
  auto quiet = brindlex::testing::run_once(first, {});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, 0);
  EXPECT_TRUE(waits_for([&] { return first.ipc("list_tabs").status == 200; }, 10s));
}
