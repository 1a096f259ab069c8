#include "sources/file_tailer.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "sources/log.h"
#include "storage/user_file.h"

namespace brindlex::sources {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// A read pass takes at most this much before it yields the worker thread and
// looks at the stop flag again: a file written faster than it is read cannot
// hold a runtime thread, or outlive its source.
constexpr std::size_t kChunksPerPass = 16;

enum class ReadOutcome { end, more, failed };

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Tail {
  Tail(std::string p, LineSink s, TailerOptions o, std::shared_ptr<runtime::Clock> c)
      : path(std::move(p)), sink(std::move(s)), opt(std::move(o)), clock(std::move(c)) {}
  std::string path;
  LineSink sink;
  TailerOptions opt;
  std::shared_ptr<runtime::Clock> clock;
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;
  LineBuffer buf;
  runtime::Clock::time_point partial_since{};
  std::vector<char> chunk = std::vector<char>(kReadChunk);

  // Reads what the open file holds past `offset`, at most kChunksPerPass
  // chunks: `more` when the file holds more. The complete lines are sent,
  // or handed to `into` when it is given.
  ReadOutcome read_some(const std::function<void(std::string_view)>* into = nullptr) {
    bool got = false;
    ReadOutcome outcome = ReadOutcome::more;
    for (std::size_t i = 0; i < kChunksPerPass; ++i) {
      ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) {
          --i;
          continue;
        }
        logs::file_source().error("Error reading file: {}", std::strerror(errno));
        outcome = ReadOutcome::failed;
        break;
      }
      if (n == 0) {
        outcome = ReadOutcome::end;
        break;
      }
      got = true;
      offset += static_cast<std::uint64_t>(n);
      buf.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      if (into) {
        take_complete_lines(buf, *sink.stats, *into);
      } else {
        send_complete_lines(buf, sink);
        // The queue at its pace ends the pass; the task waits for room.
        if (!sink.sender.has_room()) break;
      }
    }
    if (got && !buf.empty()) partial_since = clock->now();
    return outcome;
  }

  // Reads to the end of the open file, whatever it takes: only for the old
  // file of a rotation, whose writer has moved on to the new one.
  void read_to_end() {
    while (read_some() == ReadOutcome::more) {
    }
  }

  void flush_partial() {
    if (!buf.empty()) flush_line_buffer(buf, sink);
  }

  // One pass: shrink and replacement checks, new bytes, the held line's age.
  // `more` when the file holds more than one pass takes.
  ReadOutcome pass(int inotify_fd, int& wd) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_dev != dev || st.st_ino != ino)) {
      // The path names another file now: finish the old one, then start the new one.
      read_to_end();
      flush_partial();
      auto fresh = storage::open_user_file(path);
      if (fresh.ok()) {
        logs::file_source().info("File {} was replaced; reading the new file from its start", path);
        dev = fresh->status().st_dev;
        ino = fresh->status().st_ino;
        fd = Fd(fresh->release());
        offset = 0;
        if (inotify_fd >= 0) {
          int w = ::inotify_add_watch(inotify_fd, path.c_str(),
                                      IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
          if (w >= 0) wd = w;
        }
      }
    }
    struct stat cur {};
    if (::fstat(fd.get(), &cur) == 0 && static_cast<std::uint64_t>(cur.st_size) < offset) {
      logs::file_source().info("File {} shrank; reading it again from its start", path);
      flush_partial();
      offset = 0;
    }
    const ReadOutcome outcome = read_some();
    if (!buf.empty() && clock->now() - partial_since >= opt.hold) flush_partial();
    return outcome;
  }
};

// The lines of a block being built, copied into its own text.
class BlockBuilder {
 public:
  void add(std::string_view line) {
    spans_.emplace_back(block_->own.size(), line.size());
    block_->own.append(line);
  }
  std::size_t size() const { return spans_.size(); }
  std::shared_ptr<lines::LineBlock> take() {
    auto b = std::exchange(block_, std::make_shared<lines::LineBlock>());
    // Views are made once the text is complete: it may have moved until now.
    b->lines.reserve(spans_.size());
    for (const auto& [at, n] : spans_) b->lines.push_back(std::string_view(b->own).substr(at, n));
    spans_.clear();
    return b;
  }

 private:
  std::shared_ptr<lines::LineBlock> block_ = std::make_shared<lines::LineBlock>();
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// The initial load as blocks of lines handed to `out`: read a pass, send the
// blocks it completed (waiting while the takers are kMaxInitialBlocksWaiting
// blocks behind), and on to the end of the file or a stop. A last line
// without its line feed stays held in the buffer, as on the line road.
awaitable<ReadOutcome> load_as_blocks(Tail& t, const InitialLoadSink& out,
                                      const std::atomic<bool>& stop) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  BlockBuilder block;
  std::vector<std::shared_ptr<lines::LineBlock>> ready;
  const std::function<void(std::string_view)> add = [&](std::string_view line) {
    block.add(line);
    if (block.size() == kInitialBlockLines) ready.push_back(block.take());
  };
  LineStats& stats = *t.sink.stats;
  for (;;) {
    const ReadOutcome r = t.read_some(&add);
    if (r != ReadOutcome::more && block.size() > 0) ready.push_back(block.take());
    for (auto& b : ready) {
      while (out.backlog() >= kMaxInitialBlocksWaiting && !stop.load()) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (stop.load()) co_return r;
      const std::size_t n = b->lines.size();
      if (!out.send(std::move(b))) {
        stats.send_failed.fetch_add(n, std::memory_order_relaxed);
        logs::listeners().error("Error sending log entry: {}", "SendError { .. }");
        co_return r;
      }
      stats.sent.fetch_add(n, std::memory_order_relaxed);
    }
    ready.clear();
    if (r != ReadOutcome::more || stop.load()) co_return r;
    co_await asio::post(ex, asio::use_awaitable);
  }
}

awaitable<void> file_tail_task(std::shared_ptr<Tail> t, std::shared_ptr<std::atomic<bool>> stop,
                               bool load_existing, std::uint64_t size,
                               std::optional<InitialLoadSink> initial) {
  auto ex = co_await asio::this_coro::executor;
  // The watcher only wakes the loop early; polling alone already does the work.
  std::optional<asio::posix::stream_descriptor> watcher;
  int wd = -1;
  {
    int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
      logs::file_source().error("Failed to create file watcher: {}; polling only",
                                std::strerror(errno));
    } else {
      wd = ::inotify_add_watch(ifd, t->path.c_str(),
                               IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
      if (wd < 0) {
        logs::file_source().error("Failed to watch file {}: {}; polling only", t->path,
                                  std::strerror(errno));
        ::close(ifd);
      } else {
        watcher.emplace(ex, ifd);
      }
    }
  }
  if (load_existing && size >= 1 && size <= t->opt.max_initial_load) {
    logs::file_source().info("Loading existing content from {} ({} bytes)", t->path, size);
    t->offset = 0;
    ReadOutcome r;
    if (initial) {
      r = co_await load_as_blocks(*t, *initial, *stop);
    } else {
      while ((r = t->read_some()) == ReadOutcome::more && !stop->load()) {
        if (!co_await t->sink.wait_for_room()) co_return;
        co_await asio::post(ex, asio::use_awaitable);
      }
    }
    if (r == ReadOutcome::failed) logs::file_source().error("Error reading existing file content");
    logs::file_source().info("Finished loading existing content from {}", t->path);
  } else {
    if (load_existing && size > t->opt.max_initial_load) {
      logs::file_source().warn(
          "File {} is too large to load existing content ({} bytes > {} bytes limit). Skipping "
          "initial load.",
          t->path, size, t->opt.max_initial_load);
    }
    t->offset = size;
  }
  std::vector<char> events(4096);
  const int ifd = watcher ? watcher->native_handle() : -1;
  while (!stop->load()) {
    // While the queue is at its pace the file is not read: what is written
    // meanwhile waits in the file.
    if (!co_await t->sink.wait_for_room()) break;
    if (t->pass(ifd, wd) == ReadOutcome::more) {
      // More is there already: let other work run, then go on reading.
      co_await asio::post(ex, asio::use_awaitable);
      continue;
    }
    if (stop->load()) break;
    if (watcher) {
      auto r = co_await (watcher->async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::as_tuple(asio::use_awaitable)) ||
                         t->clock->sleep(t->opt.poll));
      if (r.index() == 0) {
        auto [ec] = std::get<0>(r);
        if (ec == asio::error::operation_aborted) break;
        while (::read(ifd, events.data(), events.size()) > 0) {
        }
      }
    } else {
      co_await t->clock->sleep(t->opt.poll);
    }
  }
}

}  // namespace

Result<FileSourceHandle> start_file_source(const asio::any_io_executor& ex, EntrySender sender,
                                           std::string path, bool load_existing,
                                           TailerOptions options,
                                           std::optional<InitialLoadSink> initial) {
  logs::file_source().info("Starting file log source for: {}", path);
  // Regular files only, opened without blocking: a named pipe or a device
  // at the path fails at once.
  auto opened = storage::open_user_file(path);
  if (!opened.ok()) {
    std::string msg = opened.error().code == ENOENT
                          ? "File not found: " + path
                          : "Failed to open file " + path + ": " + opened.error().reason;
    logs::file_source().error("{}", msg);
    return Error{msg};
  }
  const struct stat fst = opened->status();
  Fd fd(opened->release());
  auto stats = options.stats ? options.stats : std::make_shared<LineStats>();
  auto t = std::make_shared<Tail>(path, LineSink(std::move(sender), stats), options,
                                  options.clock ? options.clock : runtime::real_clock());
  t->fd = std::move(fd);
  t->dev = fst.st_dev;
  t->ino = fst.st_ino;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto size = static_cast<std::uint64_t>(fst.st_size);
  const std::uint64_t limit = options.max_initial_load;
  auto task = runtime::spawn(ex, file_tail_task(t, stop, load_existing, size, std::move(initial)));
  std::optional<std::uint64_t> skipped;
  if (load_existing && size > limit) skipped = size;
  return FileSourceHandle{stop, task, stats, skipped, limit};
}

void stop_file_source(FileSourceHandle handle) {
  if (handle.shutdown) handle.shutdown->store(true);
  handle.task.abort();
}

}  // namespace brindlex::sources
