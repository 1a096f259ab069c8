#include "log_writer/log_writer.h"
#include "runtime/named_logger.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "records/json.h"

namespace brindlex::log_writer {

namespace {

constexpr std::size_t kBufferSize = 65'536;
constexpr std::size_t kFlushLines = 100;

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> l = runtime::named_logger("brindlex_lib::log_writer");
  return *l;
}

std::string errno_text(int err) {
  return std::strerror(err);
}

// Writes all of `data` to `fd`; returns 0 or the error number.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

struct LogWriter::State {
  explicit State(Options o) : opts(std::move(o)) {
    if (!opts.now) opts.now = [] { return std::chrono::steady_clock::now(); };
    if (!opts.time_text) opts.time_text = &LogWriter::local_time_text;
    last_flush = opts.now();
    last_write = last_flush;
  }

  mutable std::mutex mu;
  Options opts;
  bool enabled = false;
  std::string path;
  int fd = -1;
  std::string buffer;
  Instant last_flush;
  Instant last_write;
  std::size_t line_count = 0;

  // Passes the buffer on to the file; returns 0 or the error number. On an
  // error the buffer keeps what was not written.
  int drain_locked() {
    if (fd < 0 || buffer.empty()) return 0;
    const int err = write_all(fd, buffer);
    if (err == 0) buffer.clear();
    return err;
  }

  // Flushes and closes the file, ignoring errors.
  void close_locked() {
    if (fd < 0) return;
    (void)drain_locked();
    ::close(fd);
    fd = -1;
    buffer.clear();
    buffer.shrink_to_fit();
    line_count = 0;
  }

  bool idle_flush_locked() {
    if (fd < 0 || line_count == 0) return false;
    if (opts.now() - last_write < opts.flush_after) return false;
    if (drain_locked() != 0) return false;
    last_flush = opts.now();
    line_count = 0;
    return true;
  }

  // Time left until this writer's buffered records are idle long enough.
  std::optional<std::chrono::steady_clock::duration> idle_wait() const {
    std::lock_guard lock(mu);
    if (fd < 0 || line_count == 0) return std::nullopt;
    const auto elapsed = opts.now() - last_write;
    return elapsed >= opts.flush_after ? std::chrono::steady_clock::duration::zero()
                                       : opts.flush_after - elapsed;
  }
};

// ---------------------------------------------------------------------------
// The background flusher: one thread for all writers, asleep while nothing
// is buffered.

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<LogWriter::State>> states;
  bool pending = false;
  bool started = false;

  static Registry& get() {
    // Never destroyed: the flusher thread and the exit handler may run
    // during static destruction.
    static Registry* r = new Registry;
    return *r;
  }

  void add(const std::shared_ptr<LogWriter::State>& s) {
    std::lock_guard lock(mu);
    states.push_back(s);
    if (!started) {
      started = true;
      std::atexit(&flush_all_writers);
      std::thread([this] { run(); }).detach();
    }
  }

  void notify() {
    {
      std::lock_guard lock(mu);
      pending = true;
    }
    cv.notify_one();
  }

  std::vector<std::shared_ptr<LogWriter::State>> live() {
    std::vector<std::shared_ptr<LogWriter::State>> out;
    std::erase_if(states, [&](const std::weak_ptr<LogWriter::State>& w) {
      auto s = w.lock();
      if (!s) return true;
      out.push_back(std::move(s));
      return false;
    });
    return out;
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return pending; });
      pending = false;
      std::vector<std::shared_ptr<LogWriter::State>> all = live();
      lock.unlock();
      std::optional<std::chrono::steady_clock::duration> next;
      for (const auto& s : all) {
        {
          std::lock_guard sl(s->mu);
          s->idle_flush_locked();
        }
        if (auto wait = s->idle_wait()) next = next ? std::min(*next, *wait) : *wait;
      }
      all.clear();
      lock.lock();
      if (next) {
        // Something is still buffered: look again when it becomes idle.
        cv.wait_for(lock, std::max<std::chrono::steady_clock::duration>(
                              *next, std::chrono::milliseconds(1)));
        pending = true;
      }
    }
  }
};

}  // namespace

void flush_all_writers() {
  Registry& r = Registry::get();
  std::vector<std::shared_ptr<LogWriter::State>> all;
  {
    std::lock_guard lock(r.mu);
    all = r.live();
  }
  for (const auto& s : all) {
    std::lock_guard sl(s->mu);
    if (s->drain_locked() == 0 && s->fd >= 0) {
      s->last_flush = s->opts.now();
      s->line_count = 0;
    }
  }
}

// ---------------------------------------------------------------------------

LogWriter::LogWriter() : LogWriter(Options{}) {}

LogWriter::LogWriter(Options options) : st_(std::make_shared<State>(std::move(options))) {
  if (st_->opts.background_flush) Registry::get().add(st_);
}

LogWriter::~LogWriter() {
  std::lock_guard lock(st_->mu);
  st_->close_locked();
}

Status LogWriter::configure(bool enabled, const std::string& path) {
  std::unique_lock lock(st_->mu);
  State& s = *st_;
  if (enabled && !path.empty()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      // The previous settings, and the previous file, stay in force.
      return Error{"Failed to open log file: " + errno_text(errno)};
    }
    s.close_locked();
    s.fd = fd;
    s.buffer.reserve(kBufferSize);
    s.enabled = true;
    s.path = path;
    s.last_flush = s.opts.now();
    s.last_write = s.last_flush;
    s.line_count = 0;
    lock.unlock();
    log().info("Log piping enabled to: {}", path);
    return ok_status();
  }
  s.enabled = enabled;
  s.path = path;
  s.close_locked();
  lock.unlock();
  if (enabled) log().info("Log piping disabled");
  return ok_status();
}

Status LogWriter::write(const log_store::LogEntry& entry) {
  std::unique_lock lock(st_->mu);
  State& s = *st_;
  if (!s.enabled || s.fd < 0) return ok_status();
  const std::string rec = record(entry, s.opts.time_text());
  if (s.buffer.size() + rec.size() > kBufferSize) {
    if (const int err = s.drain_locked()) return Error{"Failed to write log: " + errno_text(err)};
  }
  if (rec.size() > kBufferSize) {
    if (const int err = write_all(s.fd, rec))
      return Error{"Failed to write log: " + errno_text(err)};
  } else {
    s.buffer += rec;
  }
  const bool was_empty = s.line_count == 0;
  ++s.line_count;
  const Instant now = s.opts.now();
  s.last_write = now;
  if (s.line_count >= kFlushLines || now - s.last_flush >= s.opts.flush_after) {
    if (const int err = s.drain_locked()) return Error{"Failed to flush log: " + errno_text(err)};
    s.last_flush = now;
    s.line_count = 0;
  }
  const bool wake = was_empty && s.line_count > 0 && s.opts.background_flush;
  lock.unlock();
  if (wake) Registry::get().notify();
  return ok_status();
}

bool LogWriter::flush_if_idle() {
  std::lock_guard lock(st_->mu);
  return st_->idle_flush_locked();
}

bool LogWriter::enabled() const {
  std::lock_guard lock(st_->mu);
  return st_->enabled;
}

std::string LogWriter::path() const {
  std::lock_guard lock(st_->mu);
  return st_->path;
}

std::size_t LogWriter::pending_lines() const {
  std::lock_guard lock(st_->mu);
  return st_->line_count;
}

std::string LogWriter::record(const log_store::LogEntry& entry, std::string_view time_text) {
  using log_store::JsonEntry;
  using log_store::MultilineEntry;
  using log_store::StructuredEntry;
  std::string out;
  out += '[';
  out += time_text;
  out += "] ";
  if (const auto* j = entry.as<JsonEntry>()) {
    records::append_json(out, j->value);
  } else if (const auto* s = entry.as<StructuredEntry>()) {
    out += '[';
    out += s->format;
    out += "] ";
    out += s->raw;
  } else if (const auto* m = entry.as<MultilineEntry>()) {
    if (m->format) {
      out += '[';
      out += *m->format;
      out += "] ";
    }
    for (std::size_t i = 0; i < m->lines.size(); ++i) {
      if (i) out += "\n    ";
      out += m->lines[i];
    }
  } else {
    out += entry.line_text();
  }
  out += '\n';
  return out;
}

std::string LogWriter::local_time_text() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return buf;
}

}  // namespace brindlex::log_writer
