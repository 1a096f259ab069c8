// The tailer against the programs that really rotate logs: logrotate (create
// with a writer that reopens on SIGHUP; nocreate every 50 ms, faster than the
// tailer's poll, the writer making the new file itself; and copytruncate), coreutils' truncate,
// Python's RotatingFileHandler and TimedRotatingFileHandler, and a writer that rotates its own file
// every 50 ms. A small Python writer appends numbered lines at 1,000 or 1,900 lines/s while the
// file is rotated under it; the tailer must hand on every line that reached the disk, once, in the
// order written.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sources/file_tailer.h"
#include "support.h"

extern char** environ;

namespace brindlex::sources {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Appends `count` numbered lines to the file at a steady `rate` lines/s, as a
// service would:
//   hup       reopens the file on SIGHUP (logrotate's create + postrotate)
//   append    keeps one descriptor opened for appending (copytruncate, truncate)
//   size      logging.handlers.RotatingFileHandler, rolling over at 11 KB
//   timed     logging.handlers.TimedRotatingFileHandler, every second
//   self      rotates the file itself every 50 ms, faster than the tailer's
//             poll: renames it to app.log.<n>, writes 3 more lines to it,
//             then opens a new app.log
// It writes its PID to `pidfile` once it is ready for signals.
constexpr const char* kWriter = R"PY(
import logging, logging.handlers, os, signal, sys, time
mode, path, count, pidfile = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rate = float(sys.argv[5])
reopen = False
def on_hup(signum, frame):
    global reopen
    reopen = True
signal.signal(signal.SIGHUP, on_hup)
if mode in ('hup', 'append'):
    out = open(path, 'a', buffering=1)
    def emit(text):
        global out, reopen
        if reopen:
            reopen = False
            out.close()
            out = open(path, 'a', buffering=1)
        out.write(text + '\n')
elif mode == 'self':
    out = open(path, 'a', buffering=1)
    rotated = 0
    after = 0  # lines still to write to the file just renamed away
    next_rotation = time.monotonic() + 0.05
    def emit(text):
        global out, rotated, after, next_rotation
        out.write(text + '\n')
        if after > 0:
            after -= 1
            if after == 0:
                out.close()
                out = open(path, 'a', buffering=1)
        elif time.monotonic() >= next_rotation:
            rotated += 1
            os.rename(path, '%s.%d' % (path, rotated))
            after = 3
            next_rotation += 0.05
else:
    if mode == 'size':
        handler = logging.handlers.RotatingFileHandler(path, maxBytes=11000, backupCount=50)
    else:
        handler = logging.handlers.TimedRotatingFileHandler(path, when='S', interval=1)
    handler.setFormatter(logging.Formatter('%(message)s'))
    logger = logging.getLogger('writer')
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    emit = logger.info
with open(pidfile + '.tmp', 'w') as f:
    f.write(str(os.getpid()))
os.rename(pidfile + '.tmp', pidfile)
start = time.monotonic()
for i in range(count):
    emit('line %06d %s' % (i, 'x' * 30))
    delay = start + (i + 1) / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
)PY";

// Runs `argv` with its output to `log`; the PID, or -1.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` at most `limit`, then ends it; its exit status, or -1
// when it had to be ended.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// The line numbers in the texts "line 000123 xxx…".
std::vector<int> numbers(const std::vector<std::string>& lines) {
  std::vector<int> out;
  for (const auto& l : lines) out.push_back(std::stoi(l.substr(5, 6)));
  return out;
}

enum class Rotator {
  logrotate_create,
  logrotate_nocreate,
  logrotate_copytruncate,
  truncate,
  python_size,
  python_timed,
  writer_itself
};

struct Case {
  const char* name;
  Rotator rotator;
  const char* writer_mode;
  int lines;
  int rate;  // lines a second
  // logrotate and truncate: how often and how many times they rotate.
  std::chrono::milliseconds every;
  int rotations;
  // Every line written reaches the disk (a rotation that renames loses
  // none); copytruncate and truncate drop what was written since the last
  // read or copy, so there only what is on disk is owed.
  bool all_written;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class RealRotation : public ::testing::TestWithParam<Case> {
 protected:
  RealRotation() : rt(2) {
    rt.start();
    dir = fs::temp_directory_path() /
          ("brindlex_rotation_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // logrotate refuses a folder that others may write to.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    path = dir / "app.log";
    std::ofstream(path).flush();
    std::ofstream(dir / "writer.py") << kWriter;
  }
  ~RealRotation() override {
    if (handle) stop_file_source(*handle);
    if (writer > 0) wait_for(writer, 0ms);
    rt.stop();
    fs::remove_all(dir);
  }

  void write_logrotate_config(Rotator r) {
    const bool copytruncate = r == Rotator::logrotate_copytruncate;
    std::ofstream conf(dir / "logrotate.conf");
    conf << '"' << path.string() << "\" {\n  rotate 50\n  missingok\n  nocompress\n";
    if (copytruncate) {
      conf << "  copytruncate\n";
    } else {
      conf << (r == Rotator::logrotate_nocreate ? "  nocreate\n" : "  create\n")
           << "  postrotate\n    kill -HUP $(cat \"" << (dir / "writer.pid").string()
           << "\")\n  endscript\n";
    }
    conf << "}\n";
  }

  // One rotation by the case's program; false when it failed.
  bool rotate_once(Rotator r) {
    std::vector<std::string> argv;
    if (r == Rotator::truncate) {
      argv = {"truncate", "-s", "0", path.string()};
    } else {
      argv = {"logrotate", "-s", (dir / "logrotate.state").string(), "-f",
              (dir / "logrotate.conf").string()};
    }
    const pid_t pid = spawn(argv, dir / "rotator.out");
    return pid > 0 && wait_for(pid, 10s) == 0;
  }

  std::string rotator_output() const {
    std::ifstream in(dir / "rotator.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The line numbers each file of the folder holds, in the file's order.
  std::map<std::string, std::vector<int>> on_disk() const {
    std::map<std::string, std::vector<int>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("app.log", 0) != 0) continue;
      std::ifstream in(e.path());
      auto& numbers = out[name];
      for (std::string l; std::getline(in, l);)
        if (l.rfind("line ", 0) == 0) numbers.push_back(std::stoi(l.substr(5, 6)));
    }
    return out;
  }

  std::size_t rotated_files() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("app.log.", 0) == 0) ++n;
    return n;
  }

  runtime::Runtime rt;
  fs::path dir;
  fs::path path;
  pid_t writer = -1;
  std::optional<FileSourceHandle> handle;
};

TEST_P(RealRotation, EveryLineOnDiskArrivesOnceInOrder) {
  const Case& c = GetParam();
  const bool uses_logrotate = c.rotator == Rotator::logrotate_create ||
                              c.rotator == Rotator::logrotate_nocreate ||
                              c.rotator == Rotator::logrotate_copytruncate;
  ASSERT_TRUE(on_path("python3")) << "python3 is missing: run scripts/setup";
  if (uses_logrotate)
    ASSERT_TRUE(on_path("logrotate")) << "logrotate is missing: run scripts/setup";
  if (uses_logrotate) write_logrotate_config(c.rotator);

  auto [tx, rx] = runtime::UnboundedChannel<lines::LogEntry>::create();
  auto started = start_file_source(rt.executor(), tx, path.string(), false);
  ASSERT_TRUE(started.ok()) << started.error();
  handle = *started;

  writer = spawn({"python3", (dir / "writer.py").string(), c.writer_mode, path.string(),
                  std::to_string(c.lines), (dir / "writer.pid").string(), std::to_string(c.rate)},
                 dir / "writer.out");
  ASSERT_GT(writer, 0);
  const auto ready_by = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(dir / "writer.pid") && std::chrono::steady_clock::now() < ready_by)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(dir / "writer.pid")) << "the writer did not start";

  // Rotations, and those of a file that held something (truncating an
  // empty file changes nothing a reader could see).
  int rotations = 0;
  int of_content = 0;
  if (c.rotations > 0) {
    for (; rotations < c.rotations; ++rotations) {
      std::this_thread::sleep_for(c.every);
      if (fs::file_size(path) > 0) ++of_content;
      ASSERT_TRUE(rotate_once(c.rotator)) << rotator_output();
    }
  }
  ASSERT_EQ(wait_for(writer, 30s), 0) << "the writer failed";
  writer = -1;

  const auto disk = on_disk();
  std::size_t on_disk_count = 0;
  for (const auto& [name, lines] : disk) on_disk_count += lines.size();
  if (c.all_written) ASSERT_EQ(on_disk_count, static_cast<std::size_t>(c.lines));
  // What is on disk arrives; the last of it may still be on its way.
  std::vector<int> got;
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < end;) {
    auto more = numbers(testing::texts(rx, 100000, 200ms));
    got.insert(got.end(), more.begin(), more.end());
    if (got.size() >= on_disk_count && !more.empty() && got.back() == c.lines - 1) break;
  }
  for (std::size_t i = 1; i < got.size(); ++i)
    ASSERT_LT(got[i - 1], got[i]) << "line " << got[i] << " after line " << got[i - 1];
  const std::set<int> received(got.begin(), got.end());
  for (const auto& [name, lines] : disk) {
    // copytruncate's own gap: what was written after the tailer last read
    // the file and before logrotate copied it is in the copy, but gone from
    // the file before anyone can read it there. Only a copy's last lines
    // can be missing so (a machine under load widens the gap).
    const bool copy = c.rotator == Rotator::logrotate_copytruncate && name != "app.log";
    std::size_t kept = lines.size();
    if (copy)
      while (kept > 0 && !received.count(lines[kept - 1])) --kept;
    for (std::size_t i = 0; i < kept; ++i)
      ASSERT_TRUE(received.count(lines[i])) << "line " << lines[i] << " of " << name
                                            << " never arrived (" << got.size() << " arrived)";
  }

  const TailReport& report = *handle->report;
  switch (c.rotator) {
    case Rotator::logrotate_create:
      EXPECT_EQ(report.rotations.load(), static_cast<std::uint64_t>(c.rotations));
      break;
    case Rotator::logrotate_nocreate:
      // A rotation that finds no file yet (the writer has not made it) is
      // none: logrotate's missingok.
      EXPECT_GE(rotated_files(), static_cast<std::size_t>(c.rotations) / 2);
      EXPECT_EQ(report.rotations.load(), rotated_files());
      break;
    case Rotator::logrotate_copytruncate:
    case Rotator::truncate:
      EXPECT_EQ(report.truncations.load(), static_cast<std::uint64_t>(of_content));
      EXPECT_EQ(report.rotations.load(), 0u);
      break;
    case Rotator::python_size:
    case Rotator::python_timed:
    case Rotator::writer_itself:
      EXPECT_GE(rotated_files(), c.rotator == Rotator::python_size    ? 8u
                                 : c.rotator == Rotator::python_timed ? 1u
                                                                      : 40u);
      EXPECT_EQ(report.rotations.load(), rotated_files());
      break;
  }
  if (report.rotations.load() > 0) EXPECT_GT(report.last_rotation_ms.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealRotation,
    ::testing::Values(
        Case{"logrotate_create", Rotator::logrotate_create, "hup", 5000, 1000, 400ms, 10, true},
        // Faster than the tailer's 100 ms poll, the writer making each new
        // file itself once told: each is opened when it appears.
        Case{"logrotate_nocreate_fast", Rotator::logrotate_nocreate, "hup", 9500, 1900, 50ms, 30,
             true},
        Case{"logrotate_copytruncate", Rotator::logrotate_copytruncate, "append", 5000, 1000, 400ms,
             10, false},
        Case{"truncate", Rotator::truncate, "append", 5000, 1000, 400ms, 10, false},
        Case{"python_size", Rotator::python_size, "size", 3000, 1000, 0ms, 0, true},
        Case{"python_timed", Rotator::python_timed, "timed", 2500, 1000, 0ms, 0, true},
        // The writer rotating its own file every 50 ms at 1,900 lines/s.
        Case{"writer_every_50ms", Rotator::writer_itself, "self", 6000, 1900, 0ms, 0, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlex::sources
