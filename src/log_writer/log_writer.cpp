#include "log_writer/log_writer.h"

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
#include "runtime/named_logger.h"
#include "storage/held_files.h"
#include "storage/user_file.h"

namespace brindlex::log_writer {

namespace {

constexpr std::size_t kBufferSize = 65'536;
constexpr std::size_t kFlushLines = 100;

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> l =
      runtime::named_logger("brindlex_lib::log_writer");
  return *l;
}

std::string errno_text(int err) {
  return storage::system_error_text(err);
}

// Writes what a pipe takes of `data` without waiting; returns the bytes
// written, or -1 with errno set when the pipe took nothing.
ssize_t write_some(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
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
  // The open file, known as one piping writes to whatever it is renamed to:
  // no tailer of this program reads it.
  storage::HeldFile held;
  // The target is a named pipe: writes never wait, and what the pipe does not
  // take stays in the buffer for the next flush.
  bool pipe = false;
  std::string buffer;
  std::uint64_t dropped = 0;        // records dropped because the pipe was full
  std::uint64_t burst_dropped = 0;  // of those, since the pipe last took a record
  Instant last_flush;
  Instant last_write;
  std::size_t line_count = 0;
  // Writing to the file fails (a full disk): the first failure's text, the
  // records lost since. Reported once; the first write that gets through
  // ends the episode.
  std::optional<std::string> failure;
  std::uint64_t failed_lost = 0;

  // A failed write: its error for the first failure of an episode, after
  // that success (the episode is reported already); `lost` counts a record
  // that could not be kept.
  Status failed_locked(std::string text, bool lost) {
    if (lost) ++failed_lost;
    if (failure) return ok_status();
    failure = text;
    return Error{std::move(text)};
  }

  // A write went through: an episode of failures ends.
  void written_locked() {
    if (!failure) return;
    log().warn("Log piping to {} works again; {} records were lost while it failed ({})", path,
               failed_lost, *failure);
    failure.reset();
    failed_lost = 0;
  }

  // Passes the buffer on to the file; returns 0 or the error number. On an
  // error the buffer keeps what was not written.
  int drain_locked() {
    if (fd < 0 || buffer.empty()) return 0;
    if (pipe) {
      const ssize_t n = write_some(fd, buffer);
      if (n > 0) buffer.erase(0, static_cast<std::size_t>(n));
      // A full pipe, or one whose reader went away (a new reader may come):
      // the rest waits in the buffer.
      if (n < 0 && errno != EAGAIN && errno != EPIPE) return errno;
      return 0;
    }
    const int err = file_write_locked(buffer);
    if (err == 0) buffer.clear();
    return err;
  }

  // Writes all of `data` to the regular file; 0 or the error number.
  int file_write_locked(std::string_view data) const {
    if (opts.write_error) {
      if (const int err = opts.write_error()) return err;
    }
    return write_all(fd, data);
  }

  // A pipe that cannot take the record now: the record is dropped and
  // counted; the first drop of a burst is logged.
  void drop_locked() {
    ++dropped;
    if (burst_dropped++ == 0)
      log().warn("Log pipe {} is full: dropping records until its reader catches up", path);
  }

  void burst_over_locked() {
    if (burst_dropped == 0) return;
    log().warn("Log pipe {} took records again; {} were dropped while it was full", path,
               burst_dropped);
    burst_dropped = 0;
  }

  // Flushes and closes the file, ignoring errors.
  void close_locked() {
    if (fd < 0) return;
    (void)drain_locked();
    if (pipe && !buffer.empty()) {
      // The reader never took these: they go with the pipe, counted and said.
      const auto lost = static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.end(), '\n'));
      dropped += lost;
      log().warn("Log pipe {} closed with {} records its reader never took; they are dropped", path,
                 lost);
    }
    ::close(fd);
    fd = -1;
    held.release();
    failure.reset();
    failed_lost = 0;
    buffer.clear();
    buffer.shrink_to_fit();
    line_count = 0;
    burst_over_locked();
    pipe = false;
  }

  bool idle_flush_locked() {
    if (fd < 0 || line_count == 0) return false;
    if (opts.now() - last_write < opts.flush_after) return false;
    if (drain_locked() != 0) return false;
    if (!buffer.empty()) {
      // The pipe is full: try again after another idle period.
      last_write = opts.now();
      return false;
    }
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
    if (s->drain_locked() == 0 && s->fd >= 0 && s->buffer.empty()) {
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
  // The file is opened before the writer's lock is taken: records keep
  // flowing to the previous file meanwhile, and the open never blocks (a
  // named pipe must already have a reader).
  std::optional<storage::UserFile> file;
  if (enabled && !path.empty()) {
    auto opened = storage::open_user_file_for_append(path);
    // The previous settings, and the previous file, stay in force.
    if (!opened.ok()) return Error{"Failed to open log file: " + opened.error().reason};
    file = std::move(*opened);
  }
  std::unique_lock lock(st_->mu);
  State& s = *st_;
  if (file) {
    s.close_locked();
    s.pipe = file->is_fifo();
    s.held = storage::HeldFile({file->status().st_dev, file->status().st_ino},
                               storage::HeldFor::writing);
    s.fd = file->release();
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
  s.close_locked();  // under the old path, which its messages name
  s.enabled = enabled;
  s.path = path;
  lock.unlock();
  if (enabled) log().info("Log piping disabled");
  return ok_status();
}

Status LogWriter::write(const lines::LogEntry& entry) {
  std::unique_lock lock(st_->mu);
  State& s = *st_;
  if (!s.enabled || s.fd < 0) return ok_status();
  const std::string rec = record(entry, s.opts.time_text());
  if (s.buffer.size() + rec.size() > kBufferSize) {
    if (const int err = s.drain_locked())
      return s.failed_locked("Failed to write log: " + errno_text(err), true);
    s.written_locked();
  }
  if (s.pipe) {
    // The buffer holds at most its size, or one longer record alone.
    if (!s.buffer.empty() && s.buffer.size() + rec.size() > kBufferSize) {
      s.drop_locked();
      return ok_status();
    }
    s.burst_over_locked();
    s.buffer += rec;
  } else if (rec.size() > kBufferSize) {
    if (const int err = s.file_write_locked(rec))
      return s.failed_locked("Failed to write log: " + errno_text(err), true);
    s.written_locked();
  } else {
    s.buffer += rec;
  }
  const bool was_empty = s.line_count == 0;
  ++s.line_count;
  const Instant now = s.opts.now();
  s.last_write = now;
  if (s.line_count >= kFlushLines || now - s.last_flush >= s.opts.flush_after) {
    if (const int err = s.drain_locked())
      return s.failed_locked("Failed to flush log: " + errno_text(err), false);
    if (!s.pipe) s.written_locked();
    if (s.buffer.empty()) {
      s.last_flush = now;
      s.line_count = 0;
    }
  }
  const bool wake = was_empty && s.line_count > 0 && s.opts.background_flush;
  lock.unlock();
  if (wake) Registry::get().notify();
  return ok_status();
}

std::optional<std::string> LogWriter::failure() const {
  std::lock_guard lock(st_->mu);
  return st_->failure;
}

std::uint64_t LogWriter::dropped_records() const {
  std::lock_guard lock(st_->mu);
  return st_->dropped;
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

std::string LogWriter::record(const lines::LogEntry& entry, std::string_view time_text) {
  using lines::JsonEntry;
  using lines::MultilineEntry;
  using lines::StructuredEntry;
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
