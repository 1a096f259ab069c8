#pragma once
// Runs the real program headless for end-to-end tests: a temporary HOME with
// every XDG_*_HOME inside it, BRINDLEX_HEADLESS=1 and a ready file; waits for
// the ready line, then talks to the bridge with the main window's token.
//
//   brindlex::testing::App app;                  // starts build/brindlex
//   ASSERT_TRUE(app.ready()) << app.stderr_text();
//   auto res = app.ipc("get_system_info");       // HttpResponse {status, body}
//   auto events = app.events();                  // SseReader, already open
//   auto ev = events.next(std::chrono::seconds(5));
//
// The destructor ends the process (SIGTERM, then SIGKILL) and removes the
// temporary folder. A program given a DISPLAY (options.env) while the tests
// have no session bus gets one of the test process's own, ended at its exit.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"

namespace brindlex::testing {

struct AppOptions {
  // Default: the brindlex program of this build.
  std::filesystem::path binary;
  std::vector<std::string> args;
  // Extra or replaced environment variables (applied after the defaults).
  std::map<std::string, std::string> env;
  // An existing home folder to reuse (e.g. a second instance); empty: a new
  // temporary one, removed afterwards.
  std::filesystem::path home;
  bool wait_ready = true;
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(30);
};

class App {
 public:
  App() : App(AppOptions{}) {}
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // True once the ready line was read.
  bool ready() const { return ready_; }
  // Waits for the ready line (bounded); true when it came.
  bool wait_ready(std::chrono::milliseconds timeout);

  // Waits (bounded) for a ready line with another URL than the current one,
  // as a restart in place writes; then talks to the new one. True when it came.
  bool wait_ready_again(std::chrono::milliseconds timeout);

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& home() const { return home_; }
  // $XDG_DATA_HOME/co.corvath.brindlex
  std::filesystem::path app_data_dir() const;
  pid_t pid() const { return pid_; }
  const AppOptions& options() const { return options_; }

  // POST /ipc/<command> with `args_json` as the body and the main token;
  // status 0 and an empty body when no answer came in time.
  HttpResponse ipc(const std::string& command, const std::string& args_json = "{}",
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Any request with the main token (extra headers are added after it).
  std::optional<HttpResponse> request(const std::string& method, const std::string& target,
                                      const std::string& body = {}, Headers extra = {},
                                      bool with_token = true) const;
  // An open event stream of the main window (check status() == 200).
  SseReader events(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // What the program wrote so far.
  std::string stdout_text() const;
  std::string stderr_text() const;

  // Waits for the process to end by itself; its exit status (128 + signal when
  // killed by one), or nullopt when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // SIGTERM, up to `grace` to end, then SIGKILL; the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  bool parse_ready(const std::string& line);

  AppOptions options_;
  std::filesystem::path home_;
  bool own_home_ = false;
  std::filesystem::path run_dir_;  // ready file and captured output
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  bool ready_ = false;
  std::string url_, token_;
  std::uint16_t port_ = 0;
};

// Starts the binary of `app` with `args` in its environment (same home) and
// waits for it to end; its exit status, or nullopt after `timeout` (then it is
// killed). For second-launch and command-line tests.
std::optional<int> run_once(const App& app, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits (bounded) until the start-up merge of the built-in library items has
// saved its three files (processors, pipelines, then grok packs) in the data
// folder of `app`: the program starts it after it is ready. For a fresh home
// where nothing else wrote them yet; true once they are there.
bool wait_builtins_merged(const App& app,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP sender on loopback for feeding a source; it retries the connection for
// a few seconds while the listener comes up.
class TcpClient {
 public:
  explicit TcpClient(std::uint16_t port) {
    for (int i = 0; i < 200 && fd_ < 0; ++i) {
      fd_ = detail::connect_loopback(port);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  bool send(const std::string& text) { return fd_ >= 0 && detail::send_all(fd_, text); }

 private:
  int fd_ = -1;
};

}  // namespace brindlex::testing
