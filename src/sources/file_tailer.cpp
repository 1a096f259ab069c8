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
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "records/datetime.h"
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

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

std::int64_t wall_ms() {
  return records::Timestamp::now().unix_millis();
}

// One file being read: the one at the path, or one rotated away from it.
struct Followed {
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  int wd = -1;  // its own inotify watch, when it has one
  std::uint64_t offset = 0;
  LineBuffer buf;
  runtime::Clock::time_point partial_since{};
  runtime::Clock::time_point grew{};       // bytes were last read from it then
  std::optional<Compression> compression;  // nullopt: too few bytes to tell yet

  bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
  std::uint64_t size() const {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return offset;
    return static_cast<std::uint64_t>(st.st_size);
  }
};

struct Tail {
  Tail(std::string p, LineSink s, TailerOptions o, std::shared_ptr<runtime::Clock> c)
      : path(std::move(p)), sink(std::move(s)), opt(std::move(o)), clock(std::move(c)) {}
  std::string path;
  LineSink sink;
  TailerOptions opt;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<TailReport> report = std::make_shared<TailReport>();
  int inotify_fd = -1;
  Followed cur;                  // the file at the path
  std::deque<Followed> rotated;  // files rotated away from it, oldest first
  std::vector<char> chunk = std::vector<char>(kReadChunk);

  // Whether `f` is text, telling it from its first bytes the first time
  // there are enough of them. A compressed file is never read.
  bool is_text(Followed& f) {
    if (!f.compression) {
      char head[kSignatureBytes];
      ssize_t n;
      do {
        n = ::pread(f.fd.get(), head, sizeof head, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return true;  // the read that follows reports the error
      f.compression = compression_of(std::string_view(head, static_cast<std::size_t>(n)));
      if (f.compression && *f.compression != Compression::none)
        logs::file_source().warn("File {} is {}-compressed; it is not read as text", path,
                                 compression_name(*f.compression));
    }
    return f.compression == Compression::none;
  }

  void publish_compression() {
    const Compression c = cur.compression.value_or(Compression::none);
    report->compressed.store(static_cast<int>(c), std::memory_order_relaxed);
  }

  // Reads what `f` holds past its offset, up to `end` and at most
  // kChunksPerPass chunks: `more` when it holds more than that. The complete
  // lines are sent, or handed to `into` when it is given.
  ReadOutcome read_some(Followed& f, std::uint64_t end,
                        const std::function<void(std::string_view)>* into = nullptr) {
    if (!is_text(f)) {
      // A compressed file's bytes are passed over, so that its truncation
      // is seen like a text file's.
      if (f.compression) f.offset = std::max(f.offset, f.size());
      return ReadOutcome::end;
    }
    bool got = false;
    ReadOutcome outcome = ReadOutcome::more;
    for (std::size_t i = 0; i < kChunksPerPass; ++i) {
      if (f.offset >= end) {
        outcome = ReadOutcome::end;
        break;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - f.offset));
      ssize_t n = ::pread(f.fd.get(), chunk.data(), want, static_cast<off_t>(f.offset));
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
      f.offset += static_cast<std::uint64_t>(n);
      f.buf.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      if (into) {
        take_complete_lines(f.buf, *sink.stats, *into);
      } else {
        send_complete_lines(f.buf, sink);
        // The queue at its pace ends the pass; the task waits for room.
        if (!sink.sender.has_room()) break;
      }
    }
    if (got) {
      f.grew = clock->now();
      if (!f.buf.empty()) f.partial_since = f.grew;
    }
    return outcome;
  }

  void flush_partial(Followed& f) {
    if (!f.buf.empty()) flush_line_buffer(f.buf, sink);
  }

  // Reads a rotated file to its end whatever it takes, then closes it.
  void finish(Followed& f) {
    while (read_some(f, kNoEnd) == ReadOutcome::more) {
    }
    flush_partial(f);
    if (f.wd >= 0 && inotify_fd >= 0) ::inotify_rm_watch(inotify_fd, f.wd);
  }

  // The path names another file now (a rotation): the file read so far is
  // read on as a rotated one, the new one from its start.
  void follow_path() {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || cur.is(st)) return;
    auto fresh = storage::open_user_file(path);
    if (!fresh.ok() || cur.is(fresh->status())) return;  // the next pass looks again
    Followed next;
    next.dev = fresh->status().st_dev;
    next.ino = fresh->status().st_ino;
    next.fd = Fd(fresh->release());
    next.grew = clock->now();
    if (inotify_fd >= 0) next.wd = ::inotify_add_watch(inotify_fd, path.c_str(), kWatchMask);
    cur.grew = clock->now();
    rotated.push_back(std::exchange(cur, std::move(next)));
    if (rotated.size() > kMaxRotatedFiles) {
      finish(rotated.front());
      rotated.pop_front();
    }
    // The time first: a reader that sees the count sees its time.
    report->last_rotation_ms.store(wall_ms());
    report->rotations.fetch_add(1);
    logs::file_source().info(
        "File {} was rotated; reading the new file from its start and the old one until it is "
        "quiet",
        path);
  }

  void check_shrunk() {
    struct stat st {};
    if (::fstat(cur.fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) >= cur.offset)
      return;
    logs::file_source().info("File {} shrank; reading it again from its start", path);
    flush_partial(cur);
    cur.offset = 0;
    cur.compression.reset();
    report->last_truncation_ms.store(wall_ms());
    report->truncations.fetch_add(1);
  }

  // One pass: rotation and shrink checks, new bytes of every file read, the
  // held lines' age, rotated files gone quiet closed. `more` when a file
  // holds more than one pass takes.
  ReadOutcome pass() {
    follow_path();
    check_shrunk();
    // The sizes are taken newest first and each file is read up to its own,
    // oldest first: a writer that moved to a newer file had written all it
    // wrote to the older ones before that file's size was taken.
    std::vector<std::uint64_t> ends(rotated.size() + 1, kNoEnd);
    if (!rotated.empty()) {
      ends.back() = cur.size();
      for (std::size_t i = rotated.size(); i-- > 0;) ends[i] = rotated[i].size();
    }
    ReadOutcome outcome = ReadOutcome::end;
    for (std::size_t i = 0; i < rotated.size(); ++i) {
      Followed& f = rotated[i];
      if (read_some(f, ends[i]) == ReadOutcome::more) {
        outcome = ReadOutcome::more;
        break;
      }
      // A newer file has grown, so this one's writer has moved on: an
      // unterminated last line of it is whole.
      if (!f.buf.empty() && newer_grew(i, ends)) flush_partial(f);
    }
    if (outcome != ReadOutcome::more) outcome = read_some(cur, ends.back());
    const auto now = clock->now();
    for (auto& f : rotated)
      if (!f.buf.empty() && now - f.partial_since >= opt.hold) flush_partial(f);
    if (!cur.buf.empty() && now - cur.partial_since >= opt.hold) flush_partial(cur);
    for (auto it = rotated.begin(); it != rotated.end();) {
      if (now - it->grew >= opt.rotated_quiet && it->offset >= it->size()) {
        finish(*it);
        it = rotated.erase(it);
      } else {
        ++it;
      }
    }
    publish_compression();
    return outcome;
  }

  bool newer_grew(std::size_t i, const std::vector<std::uint64_t>& ends) const {
    for (std::size_t j = i + 1; j < rotated.size(); ++j)
      if (ends[j] > rotated[j].offset) return true;
    return ends.back() > cur.offset;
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
    const ReadOutcome r = t.read_some(t.cur, kNoEnd, &add);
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
  {
    int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
      logs::file_source().error("Failed to create file watcher: {}; polling only",
                                std::strerror(errno));
    } else {
      t->cur.wd = ::inotify_add_watch(ifd, t->path.c_str(), kWatchMask);
      if (t->cur.wd < 0) {
        logs::file_source().error("Failed to watch file {}: {}; polling only", t->path,
                                  std::strerror(errno));
        ::close(ifd);
      } else {
        watcher.emplace(ex, ifd);
        t->inotify_fd = ifd;
      }
    }
  }
  // A compressed file is not loaded; one too short to tell yet is read from
  // its start once it is known to be text.
  const bool text = t->is_text(t->cur);
  if (load_existing && text && size >= 1 && size <= t->opt.max_initial_load) {
    logs::file_source().info("Loading existing content from {} ({} bytes)", t->path, size);
    t->cur.offset = 0;
    ReadOutcome r;
    if (initial) {
      r = co_await load_as_blocks(*t, *initial, *stop);
    } else {
      while ((r = t->read_some(t->cur, kNoEnd)) == ReadOutcome::more && !stop->load()) {
        if (!co_await t->sink.wait_for_room()) co_return;
        co_await asio::post(ex, asio::use_awaitable);
      }
    }
    if (r == ReadOutcome::failed) logs::file_source().error("Error reading existing file content");
    logs::file_source().info("Finished loading existing content from {}", t->path);
  } else {
    if (load_existing && text && size > t->opt.max_initial_load) {
      logs::file_source().warn(
          "File {} is too large to load existing content ({} bytes > {} bytes limit). Skipping "
          "initial load.",
          t->path, size, t->opt.max_initial_load);
    }
    t->cur.offset = load_existing && !t->cur.compression ? 0 : size;
  }
  std::vector<char> events(4096);
  const int ifd = watcher ? watcher->native_handle() : -1;
  while (!stop->load()) {
    // While the queue is at its pace the file is not read: what is written
    // meanwhile waits in the file.
    if (!co_await t->sink.wait_for_room()) break;
    if (t->pass() == ReadOutcome::more) {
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

const char* compression_name(Compression c) {
  switch (c) {
    case Compression::gzip:
      return "gzip";
    case Compression::xz:
      return "xz";
    case Compression::zstd:
      return "zstd";
    case Compression::bzip2:
      return "bzip2";
    case Compression::none:
      break;
  }
  return "";
}

namespace {

// A signature: for each of its bytes the range of values it may take.
struct Signature {
  Compression kind;
  std::vector<std::pair<unsigned char, unsigned char>> bytes;
};

const std::vector<Signature>& signatures() {
  auto exact = [](std::initializer_list<unsigned char> b) {
    std::vector<std::pair<unsigned char, unsigned char>> out;
    for (unsigned char c : b) out.emplace_back(c, c);
    return out;
  };
  auto bzip2 = [&](std::initializer_list<unsigned char> magic) {
    // "BZh", the block size '1'..'9', then a block's or the stream end's magic.
    auto out = exact({'B', 'Z', 'h'});
    out.emplace_back('1', '9');
    for (auto p : exact(magic)) out.push_back(p);
    return out;
  };
  static const std::vector<Signature> table = {
      {Compression::gzip, exact({0x1f, 0x8b, 0x08})},  // with its one method, deflate
      {Compression::xz, exact({0xfd, '7', 'z', 'X', 'Z', 0x00})},
      {Compression::zstd, exact({0x28, 0xb5, 0x2f, 0xfd})},
      {Compression::bzip2, bzip2({0x31, 0x41, 0x59, 0x26, 0x53, 0x59})},
      {Compression::bzip2, bzip2({0x17, 0x72, 0x45, 0x38, 0x50, 0x90})},
  };
  return table;
}

}  // namespace

std::optional<Compression> compression_of(std::string_view head) {
  bool undecided = false;
  for (const auto& sig : signatures()) {
    const std::size_t n = std::min(head.size(), sig.bytes.size());
    bool match = true;
    for (std::size_t i = 0; i < n && match; ++i) {
      const auto b = static_cast<unsigned char>(head[i]);
      match = b >= sig.bytes[i].first && b <= sig.bytes[i].second;
    }
    if (!match) continue;
    if (n == sig.bytes.size()) return sig.kind;
    undecided = true;
  }
  if (undecided) return std::nullopt;
  return Compression::none;
}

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
  t->cur.fd = std::move(fd);
  t->cur.dev = fst.st_dev;
  t->cur.ino = fst.st_ino;
  t->cur.grew = t->clock->now();
  // Known before the start returns: a compressed file reports no skipped load.
  const bool text = t->is_text(t->cur);
  t->publish_compression();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto size = static_cast<std::uint64_t>(fst.st_size);
  const std::uint64_t limit = options.max_initial_load;
  auto report = t->report;
  auto task = runtime::spawn(ex, file_tail_task(t, stop, load_existing, size, std::move(initial)));
  std::optional<std::uint64_t> skipped;
  if (load_existing && text && size > limit) skipped = size;
  return FileSourceHandle{stop, task, stats, report, skipped, limit};
}

void stop_file_source(FileSourceHandle handle) {
  if (handle.shutdown) handle.shutdown->store(true);
  handle.task.abort();
}

}  // namespace brindlex::sources
