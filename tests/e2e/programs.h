#pragma once
// Outside programs that end-to-end tests point at the program (logger,
// rsyslogd, python3, curl), run from the PATH:
//
//   auto r = run_program({"logger", "-T", "-n", "127.0.0.1", "-P", "9000", "hi"});
//   EXPECT_EQ(r.status, 0) << r.err;
//   Daemon rs({"rsyslogd", "-n", "-f", conf, "-i", pid_file});   // stays in front
//   rs.stop();                                                   // SIGTERM to its pid
//
// Output goes to files in a temporary folder, removed afterwards. A program
// that outlives its time-out is killed and reported without a status.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brindlex::testing {

struct ProgramRun {
  std::optional<int> status;  // the exit status; none when it did not end in time
  std::string out, err;
};

namespace programs_detail {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `argv` with stdin from `in` and its output into `out` and `err`;
// -1 when it cannot start.
inline pid_t start(const std::vector<std::string>& argv, const std::filesystem::path& in,
                   const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` at most `limit`: its exit status (128 + signal), or none.
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline std::filesystem::path temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "brindlex-prog-XXXXXX").string();
  return ::mkdtemp(t.data()) ? std::filesystem::path(t) : std::filesystem::path();
}

}  // namespace programs_detail

// Runs `argv` to its end (feeding it `input` on stdin), at most `limit`.
inline ProgramRun run_program(const std::vector<std::string>& argv,
                              std::chrono::milliseconds limit = std::chrono::seconds(60),
                              const std::string& input = {}) {
  namespace d = programs_detail;
  ProgramRun r;
  const auto dir = d::temp_dir();
  std::filesystem::path in;
  if (!input.empty()) {
    in = dir / "in";
    std::ofstream(in, std::ios::binary) << input;
  }
  const pid_t pid = d::start(argv, in, dir / "out", dir / "err");
  if (pid > 0) {
    r.status = d::wait_for(pid, limit);
    if (!r.status) {
      ::kill(pid, SIGKILL);
      d::wait_for(pid, std::chrono::seconds(10));
    }
  } else {
    r.err = "cannot start " + argv[0];
  }
  r.out = d::slurp(dir / "out");
  r.err += d::slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

// A program that runs until stop(): ended by its own pid (SIGTERM, then
// SIGKILL after `grace`), also when the test fails first.
class Daemon {
 public:
  explicit Daemon(const std::vector<std::string>& argv) : dir_(programs_detail::temp_dir()) {
    pid_ = programs_detail::start(argv, {}, dir_ / "out", dir_ / "err");
  }
  ~Daemon() {
    stop();
    std::filesystem::remove_all(dir_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Still running (it has not ended by itself).
  bool running() {
    if (pid_ <= 0) return false;
    if (programs_detail::wait_for(pid_, std::chrono::milliseconds(0))) pid_ = -1;
    return pid_ > 0;
  }
  std::string err() const { return programs_detail::slurp(dir_ / "err"); }
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!programs_detail::wait_for(pid_, grace)) {
      ::kill(pid_, SIGKILL);
      programs_detail::wait_for(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace brindlex::testing
