/*
 * Runs a program as a child process with a controlled environment and watches it from outside. The
 * App constructor makes a run folder, builds the environment, spawns the binary and polls for a
 * ready line, whose port and token then feed the HTTP calls. Exit statuses are collected by
 * polling waitpid and kept in exit_status_, because the system hands a status out once. A private
 * D-Bus session may be started first, since the child inherits its address through the
 * environment. Destruction stops the process before its folders are removed.
 */
#include "e2e/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace brindlex::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Returns an empty path when the folder can't be made; the App destructor tests for that before it
// removes anything.
std::filesystem::path make_temp_dir(const char* prefix) {
  std::string templ =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // which then holds the real name.
  if (!::mkdtemp(templ.data())) return {};
  return templ;
}

// A file that is missing or can't be opened reads as an empty string, so polling callers need no
// separate error path.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path default_binary() {
#ifdef BRINDLEX_BINARY_DIR
  return std::filesystem::path(BRINDLEX_BINARY_DIR) / "brindlex";
#else
  // Relative, so it depends on the working directory the tests are started from.
  return "build/brindlex";
#endif
}

// The environment of the child: ours, without display variables, with the
// test home and the given overrides.
std::vector<std::string> child_environment(const std::filesystem::path& home,
                                           const std::filesystem::path& ready_file,
                                           const std::map<std::string, std::string>& extra) {
  // Keyed by name, so a later assignment replaces an inherited value and the child gets one entry
  // per variable.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Splits at the first '=': "A=b=c" becomes name A with value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removed before the overrides are applied, so a test can still put any of these back through
  // its own env map.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("BRINDLEX_BRIDGE_PORT");
  env.erase("LOG_LEVEL");
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["XDG_STATE_HOME"] = (home / ".local" / "state").string();
  env["BRINDLEX_HEADLESS"] = "1";
  env["BRINDLEX_READY_FILE"] = ready_file.string();
  // Applied last, so a test's value wins even over HOME and the ready file path set above.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Starts the binary with standard input empty and both outputs going to files. Returns -1 when the
// spawn fails, which callers treat as "not started".
pid_t spawn(const std::filesystem::path& binary, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::filesystem::path& out_file,
            const std::filesystem::path& err_file) {
  std::vector<std::string> argv_s = {binary.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // These pointers refer into argv_s, as those in envp do into env_copy; neither vector may change
  // between here and the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  pid_t pid = -1;
  // posix_spawn takes the path as given and does not search PATH. It returns an error number
  // instead of setting errno.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls every 20 ms and reaps the process when it has ended, so a pid yields its real status once;
// asking again gives -1. An empty result means it still runs. Death by signal 9 is reported as 128
// + 9 = 137.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so a timeout of zero still looks once. wait_ready uses that as a
    // non-blocking test.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A session bus of this test process's own, for programs that open windows
// while the tests run without one (tests/gui/with_display.sh gives them one;
// a test run by hand may have none). GTK's accessibility bridge wants a bus:
// without one, D-Bus starts a bus for the display by itself, and that bus and
// its accessibility bus outlive the tests. Started once, for the programs and
// the test's own GTK alike (through DBUS_SESSION_BUS_ADDRESS), ended at exit.
class PrivateBus {
 public:
  // The function-local static starts the bus on the first call, makes later calls free, and runs
  // the destructor at normal process exit.
  static void ensure() { static PrivateBus bus; }

  ~PrivateBus() {
    // kill with a pid of 0 or -1 would signal a whole group of processes, so a bus that didn't
    // start must stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_pid(pid_, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait_pid(pid_, std::chrono::seconds(5));
    }
  }

 private:
  PrivateBus() {
    int out[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the dup2 action below gives the
    // daemon its copy as descriptor 1, which stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string argv_s[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    char* argv[] = {argv_s[0].data(), argv_s[1].data(), argv_s[2].data(), argv_s[3].data(),
                    nullptr};
    // Unlike spawn() above, this searches PATH. The pid is unspecified after a failure, hence the
    // reset.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line is the bus's address (bounded wait).
    std::string address;
    // The parent's write end is closed by now, so a daemon that dies early gives end of file and
    // ends the loop before the ten seconds are up.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && address.find('\n') == std::string::npos && Clock::now() < deadline &&
           ::poll(&p, 1, 100) >= 0) {
      char buf[256];
      // A poll that timed out after its 100 ms leaves revents at 0; going round again rechecks the
      // deadline instead of blocking in read.
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      address.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    address = address.substr(0, address.find('\n'));
    // Set in this process, so child_environment copies it into programs spawned afterwards. With
    // no address read, the environment stays untouched.
    if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  pid_t pid_ = -1;
};

}  // namespace

App::App(AppOptions options) : options_(std::move(options)) {
  // Stored back into options_, so run_once later starts the same binary.
  if (options_.binary.empty()) options_.binary = default_binary();
  // Looks at the test's own DISPLAY, since an inherited one is dropped from the child. This must
  // come before child_environment, which has to see the bus address.
  const auto display = options_.env.find("DISPLAY");
  if (display != options_.env.end() && !display->second.empty() &&
      !options_.env.count("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    PrivateBus::ensure();
  run_dir_ = make_temp_dir("brindlex-e2e-run-");
  if (options_.home.empty()) {
    home_ = make_temp_dir("brindlex-e2e-home-");
    own_home_ = true;
  } else {
    home_ = options_.home;
  }
  auto env = child_environment(home_, run_dir_ / "ready", options_.env);
  pid_ = spawn(options_.binary, options_.args, env, run_dir_ / "stdout", run_dir_ / "stderr");
  // The result is dropped here; a failed start shows as ready() being false.
  if (pid_ > 0 && options_.wait_ready) wait_ready(options_.ready_timeout);
}

App::~App() {
  // The process has to end first, or it could still write into the folders being removed.
  if (pid_ > 0 && !exit_status_) stop();
  // With an error code, a failed removal is reported there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (own_home_ && !home_.empty()) std::filesystem::remove_all(home_, ec);
  if (!run_dir_.empty()) std::filesystem::remove_all(run_dir_, ec);
}

bool App::parse_ready(const std::string& text) {
  auto nl = text.find('\n');
  // The line feed marks a complete line; without it the file may be half written, and the caller
  // polls again.
  if (nl == std::string::npos) return false;
  std::string url = text.substr(0, nl);
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return false;
  auto port_end = url.find('/', prefix.size());
  auto hash = url.find("#token=");
  if (port_end == std::string::npos || hash == std::string::npos) return false;
  port_ =
      static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), port_end - prefix.size())));
  // 7 is the length of "#token=".
  token_ = url.substr(hash + 7);
  url_ = url;
  return !token_.empty();
}

bool App::wait_ready(std::chrono::milliseconds timeout) {
  if (ready_) return true;
  if (pid_ <= 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::error_code ec;
    // The file is looked at before the process, so a program that wrote its line and then ended
    // still counts as ready.
    if (std::filesystem::exists(run_dir_ / "ready", ec) &&
        parse_ready(read_file(run_dir_ / "ready"))) {
      ready_ = true;
      return true;
    }
    if (!exit_status_) {
      // The status is kept because this call reaps the process; wait_exit and stop answer from it
      // later.
      if (auto st = wait_pid(pid_, std::chrono::milliseconds(0))) exit_status_ = st;
    }
    if (exit_status_) return false;  // ended before it was ready
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool App::wait_ready_again(std::chrono::milliseconds timeout) {
  // A copy, since parse_ready overwrites url_.
  const std::string old = url_;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(run_dir_ / "ready", ec)) {
      std::string text = read_file(run_dir_ / "ready");
      // Comparing with the line feed included means a longer URL that merely begins with the old
      // one counts as new.
      if (text.rfind(old + "\n", 0) != 0 && parse_ready(text)) return true;
    }
    if (auto st = wait_pid(pid_, std::chrono::milliseconds(0))) {
      exit_status_ = st;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::filesystem::path App::app_data_dir() const {
  return home_ / ".local" / "share" / "co.corvath.brindlex";
}

std::optional<HttpResponse> App::request(const std::string& method, const std::string& target,
                                         const std::string& body, Headers extra,
                                         bool with_token) const {
  Headers headers;
  if (with_token) headers.emplace_back("Authorization", "Bearer " + token_);
  for (auto& h : extra) headers.push_back(std::move(h));
  return http_request(port_, method, target, headers, body);
}

HttpResponse App::ipc(const std::string& command, const std::string& args_json,
                      std::chrono::milliseconds timeout) const {
  auto res =
      http_request(port_, "POST", "/ipc/" + command,
                   {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}},
                   args_json, timeout);
  // Turns a missing answer into a default response, so tests can check the status without testing
  // an optional first.
  return res ? *res : HttpResponse{};
}

SseReader App::events(std::chrono::milliseconds timeout) const {
  SseReader reader;
  // The reader is returned whether or not the stream opened; its status tells the caller.
  reader.open(port_, {{"Authorization", "Bearer " + token_}}, timeout);
  return reader;
}

std::string App::stdout_text() const {
  return read_file(run_dir_ / "stdout");
}
std::string App::stderr_text() const {
  return read_file(run_dir_ / "stderr");
}

// A timeout leaves exit_status_ empty, so this can be called again. A process that didn't start
// gives -1.
std::optional<int> App::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return -1;
  exit_status_ = wait_pid(pid_, timeout);
  return exit_status_;
}

int App::stop(std::chrono::milliseconds grace) {
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  // wait_exit also stores the status, which makes a second stop() return at once.
  if (auto st = wait_exit(grace)) return *st;
  ::kill(pid_, SIGKILL);
  exit_status_ = wait_pid(pid_, std::chrono::seconds(10));
  return exit_status_.value_or(-1);
}

bool wait_builtins_merged(const App& app, std::chrono::milliseconds timeout) {
  const std::filesystem::path data = app.home() / ".local/share/corvath/brindlex/data";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    // Starts afresh each round and demands all three files together; a lookup error counts as not
    // there yet.
    bool all = true;
    for (const char* f :
         {"processors/processors.json", "pipelines/pipelines.json", "grok-library/packs.json"})
      all = all && std::filesystem::exists(data / f, ec);
    if (all) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> run_once(const App& app, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) {
  // A separate folder keeps this run's ready file and output apart from those of the running app.
  // It is removed at the end, so the status is all the caller gets.
  auto dir = make_temp_dir("brindlex-e2e-once-");
  auto env = child_environment(app.home(), dir / "ready", app.options().env);
  pid_t pid = spawn(app.options().binary, args, env, dir / "stdout", dir / "stderr");
  std::optional<int> st;
  if (pid > 0) {
    st = wait_pid(pid, timeout);
    if (!st) {
      ::kill(pid, SIGKILL);
      // Reaps the killed process and drops the status, so st stays empty and reports the timeout.
      // A failed spawn gives an empty result too.
      wait_pid(pid, std::chrono::seconds(10));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return st;
}

}  // namespace brindlex::testing
