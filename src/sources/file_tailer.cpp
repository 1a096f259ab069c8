#include "sources/file_tailer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "records/datetime.h"
#include "sources/log.h"
#include "storage/held_files.h"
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
// A folder's watch: names made, renamed in or out, removed.
constexpr std::uint32_t kFolderMask =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;
// Files renamed away from the path followed to their names at most.
constexpr std::size_t kMaxDepartures = 64;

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
  std::string head;                        // its first bytes (up to kSignatureBytes) as last seen
  storage::HeldFile held;                  // known to the piping writers as read by a tailer
  bool piped = false;                      // this program's piping writes to it: passed over

  bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
  storage::FileIdentity identity() const { return {dev, ino}; }
  std::uint64_t size() const {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return offset;
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Its first bytes now, up to kSignatureBytes.
  std::string read_head() const {
    char b[kSignatureBytes];
    ssize_t n;
    do {
      n = ::pread(fd.get(), b, sizeof b, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
  }
};

// A file read to its end and closed: where it was read to and how it began,
// so that a path naming it again goes on from there.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;
  std::string head;
};

// Whether one head can be the start of the other (a file's first bytes
// only grow while it is appended to).
bool heads_agree(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  return a.substr(0, n) == b.substr(0, n);
}

// A file renamed away from the path, followed through the renames that come
// after (logrotate's numbered names move each file on at every rotation) to
// where it is once the watcher's events are all read.
struct Departure {
  std::uint32_t cookie = 0;  // of the rename under way, while `name` is unknown
  std::string name;          // full path; empty while a rename is under way
};

// A watched folder and the name in it that the path reaches.
struct FolderWatch {
  int wd = -1;
  std::string dir;
  std::string name;
};

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

struct Tail {
  Tail(std::string p, LineSink s, TailerOptions o, std::shared_ptr<runtime::Clock> c)
      : path(std::move(p)), sink(std::move(s)), opt(std::move(o)), clock(std::move(c)) {}
  std::string path;
  LineSink sink;
  TailerOptions opt;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<TailReport> report = std::make_shared<TailReport>();
  int inotify_fd = -1;
  Followed cur;                  // the newest file known to have been at the path
  std::deque<Followed> rotated;  // files rotated away from it, oldest first
  std::deque<Seen> closed;       // rotated files read to their end, oldest first
  std::vector<FolderWatch> folders;
  std::deque<Departure> departures;  // in the order they left the path
  bool appeared = false;             // a file came to the path since the last look
  // The last file of a kernel pseudo file system the path came to name (not
  // read; said once).
  std::optional<storage::FileIdentity> passed_over;
  // The file read as `cur` was seen to leave the path (renamed away): a file
  // found afterwards that left it later came after it.
  bool cur_left = false;
  // Entries put on the source queue so far (an initial load's blocks go
  // straight to the readers and are not among them).
  std::uint64_t queued = 0;
  std::vector<char> chunk = std::vector<char>(kReadChunk);

  // Watches the open file itself (through its descriptor, so whatever its
  // name is now), else by `name`.
  void watch(Followed& f, const std::string& name) {
    if (inotify_fd < 0) return;
    f.wd = ::inotify_add_watch(inotify_fd, fd_path(f.fd.get()).c_str(), kWatchMask);
    if (f.wd < 0) f.wd = ::inotify_add_watch(inotify_fd, name.c_str(), kWatchMask);
  }

  // Watches the folder of the path and, when the path is a link, that of the
  // file it names: a file appearing at either name is opened at once.
  void watch_folders() {
    if (inotify_fd < 0) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> names;
    const fs::path given = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return;
    names.push_back(given);
    if (fs::path real = fs::canonical(given, ec); !ec && real != given) names.push_back(real);
    std::vector<FolderWatch> next;
    for (const auto& n : names) {
      if (!n.has_filename() || !n.has_parent_path()) continue;
      const std::string dir = n.parent_path().string();
      const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kFolderMask);
      if (wd < 0) {
        logs::file_source().debug("Cannot watch folder {}: {}; new files are seen at the next poll",
                                  dir, std::strerror(errno));
        continue;
      }
      next.push_back({wd, dir, n.filename().string()});
    }
    for (const auto& old : folders) {
      const bool kept = std::any_of(next.begin(), next.end(),
                                    [&](const FolderWatch& w) { return w.wd == old.wd; });
      if (!kept) ::inotify_rm_watch(inotify_fd, old.wd);
    }
    folders = std::move(next);
  }

  void count_rotation() {
    // The time first: a reader that sees the count sees its time.
    report->last_rotation_ms.store(wall_ms());
    report->rotations.fetch_add(1);
  }

  // Whether `f` is text, telling it from its first bytes the first time
  // there are enough of them. A compressed file is never read.
  bool is_text(Followed& f) {
    if (!f.compression) {
      f.head = f.read_head();
      f.compression = compression_of(f.head);
      if (f.compression && *f.compression != Compression::none)
        logs::file_source().warn("File {} is {}-compressed; it is not read as text", path,
                                 compression_name(*f.compression));
    }
    return f.compression == Compression::none;
  }

  void publish() {
    const Compression c = cur.compression.value_or(Compression::none);
    report->compressed.store(static_cast<int>(c), std::memory_order_relaxed);
    report->piped_into.store(cur.piped, std::memory_order_relaxed);
  }

  // Whether this program's log piping writes to `f` now; such a file is not
  // read (what the tailer sent would come back to it).
  bool piped(Followed& f) {
    const bool now = storage::is_held(f.identity(), storage::HeldFor::writing);
    if (now && !f.piped)
      logs::file_source().warn(
          "File {} is one that logs are piped into; it is not read while they are, or every line "
          "would come back into it",
          path);
    f.piped = now;
    return now;
  }

  // Reads the file `f` again from its start: it shrank, or what it begins
  // with is not what it began with (rewritten in place).
  void reread(Followed& f) {
    flush_partial(f);
    f.offset = 0;
    f.compression.reset();
    f.head.clear();
    report->last_truncation_ms.store(wall_ms());
    report->truncations.fetch_add(1);
  }

  // A file whose first bytes changed since they were read was written over
  // in place (its size alone may not show it): it is read again from its
  // start, and a compression signature now there is seen.
  void check_rewritten(Followed& f) {
    if (f.offset == 0 || f.head.empty()) return;
    std::string now = f.read_head();
    if (now.empty()) return;  // emptied: the shrink check sees it
    if (heads_agree(now, f.head)) {
      if (now.size() > f.head.size()) f.head = std::move(now);
      return;
    }
    logs::file_source().info("File {} was rewritten in place; reading it again from its start",
                             path);
    reread(f);
  }

  // Reads what `f` holds past its offset, up to `end` and at most
  // kChunksPerPass chunks: `more` when it holds more than that. The complete
  // lines are sent, or handed to `into` when it is given.
  ReadOutcome read_some(Followed& f, std::uint64_t end,
                        const std::function<void(std::string_view)>* into = nullptr) {
    if (piped(f)) {
      flush_partial(f);
      f.offset = std::max(f.offset, f.size());
      return ReadOutcome::end;
    }
    check_rewritten(f);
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
        queued += send_complete_lines(f.buf, sink);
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
    if (!f.buf.empty()) queued += flush_line_buffer(f.buf, sink);
  }

  // Reads a rotated file to its end whatever it takes, then closes it,
  // remembering how far it was read.
  void finish(Followed& f) {
    while (read_some(f, kNoEnd) == ReadOutcome::more) {
    }
    flush_partial(f);
    if (f.wd >= 0 && inotify_fd >= 0) ::inotify_rm_watch(inotify_fd, f.wd);
    closed.push_back({f.dev, f.ino, f.offset, f.head});
    if (closed.size() > kMaxRotatedFiles) closed.pop_front();
    f.fd.reset();
    f.held.release();
  }

  void drop_oldest_beyond_bound() {
    while (rotated.size() > kMaxRotatedFiles) {
      finish(rotated.front());
      rotated.pop_front();
    }
  }

  // The file `name` names, opened for reading as one the tailer follows; it
  // goes on from where it was read when it is a file read before and closed
  // (the same file: its first bytes as they were, no smaller than then).
  std::optional<Followed> open_followed(const std::string& name) {
    auto opened = storage::open_user_file(name);
    if (!opened.ok()) return std::nullopt;
    const struct stat st = opened->status();
    if (const char* fs = kernel_file_system(opened->fd())) {
      const storage::FileIdentity id{st.st_dev, st.st_ino};
      if (passed_over != id)
        logs::file_source().warn(
            "File {} now names a file of the kernel's {} file system; not read", path, fs);
      passed_over = id;
      return std::nullopt;
    }
    Followed f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.fd = Fd(opened->release());
    f.held = storage::HeldFile(f.identity(), storage::HeldFor::reading);
    f.grew = clock->now();
    for (auto it = closed.begin(); it != closed.end(); ++it) {
      if (it->dev != f.dev || it->ino != f.ino) continue;
      if (f.size() >= it->offset && heads_agree(f.read_head(), it->head)) {
        f.offset = it->offset;
        f.head = it->head;
      }
      closed.erase(it);
      break;
    }
    watch(f, name);
    return f;
  }

  // The path names another file now (a rotation, a link flipped): the file
  // read so far is read on as a rotated one. The file now at the path goes on
  // from where it was read when the tailer holds it already or read it
  // before, else it is read from its start.
  void follow_path() {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || cur.is(st)) return;
    std::optional<Followed> next;
    for (auto it = rotated.begin(); it != rotated.end(); ++it) {
      if (!it->is(st)) continue;
      next.emplace(std::move(*it));
      rotated.erase(it);
      logs::file_source().info(
          "File {} names a file it named before; going on from where it was read", path);
      break;
    }
    if (!next) {
      next = open_followed(path);
      if (!next || (next->dev == cur.dev && next->ino == cur.ino))
        return;  // the next pass looks again
      logs::file_source().info(
          "File {} was rotated; reading the new file from {} and the old one until it is quiet",
          path, next->offset == 0 ? "its start" : "where it was read");
    }
    next->grew = clock->now();
    cur.grew = clock->now();
    rotated.push_back(std::exchange(cur, std::move(*next)));
    cur_left = false;
    drop_oldest_beyond_bound();
    count_rotation();
    watch_folders();
  }

  // A file renamed away from the path, now at `name`: read on if the tailer
  // holds it; one it never opened (it came and went between two looks) is
  // read now, in its place among the files that were at the path.
  void follow_departure(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (cur.is(st)) {
      cur_left = true;
      return;
    }
    for (const auto& f : rotated)
      if (f.is(st)) return;
    auto missed = open_followed(name);
    if (!missed || !missed->is(st)) return;
    logs::file_source().info("File {} was rotated before it was read; reading it as {}", path,
                             name);
    count_rotation();
    if (cur_left) {
      // The current file had left the path before this one did: this one
      // came after it, and has left too.
      cur.grew = clock->now();
      rotated.push_back(std::exchange(cur, std::move(*missed)));
    } else {
      rotated.push_back(std::move(*missed));
    }
    drop_oldest_beyond_bound();
  }

  // Takes in the watcher's events: files that came to the path, and files
  // renamed away from it, followed through later renames in the watched
  // folders.
  void on_events(const char* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(data + at);
      at += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: look at the path afresh.
        appeared = true;
        departures.clear();
        continue;
      }
      if (ev->len == 0) continue;
      const std::string name(ev->name);
      const FolderWatch* in = nullptr;
      bool ours = false;
      for (const auto& w : folders) {
        if (w.wd != ev->wd) continue;
        in = &w;
        if (w.name == name) {
          ours = true;
          break;
        }
      }
      if (!in) continue;
      const std::string full = in->dir + "/" + name;
      if (ev->mask & IN_MOVED_TO) {
        for (auto& d : departures)
          if (d.name.empty() && d.cookie == ev->cookie) d.name = full;
      }
      if (ev->mask & (IN_MOVED_FROM | IN_DELETE)) {
        for (auto it = departures.begin(); it != departures.end();) {
          if (it->name != full) {
            ++it;
          } else if (ev->mask & IN_DELETE) {
            it = departures.erase(it);  // gone before it could be read
          } else {
            it->name.clear();
            it->cookie = ev->cookie;
            ++it;
          }
        }
      }
      if (!ours) continue;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) appeared = true;
      if (ev->mask & IN_MOVED_FROM) {
        departures.push_back({ev->cookie, {}});
        if (departures.size() > kMaxDepartures) departures.pop_front();
      }
    }
  }

  // Once every event has been read: the files that left the path are found
  // where they are now, in the order they left, then the one at the path.
  void after_events() {
    for (const auto& d : departures)
      if (!d.name.empty()) follow_departure(d.name);
    departures.clear();
    if (std::exchange(appeared, false)) follow_path();
  }

  void check_shrunk() {
    struct stat st {};
    if (::fstat(cur.fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) >= cur.offset)
      return;
    logs::file_source().info("File {} shrank; reading it again from its start", path);
    reread(cur);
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
    publish();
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

// Hands what `read` frames to `out` as blocks of lines: read a pass, send
// the blocks it completed (waiting while the takers are
// kMaxInitialBlocksWaiting blocks behind), and on to the end or a stop. A
// last line without its line feed stays with the reader.
using FramedRead = std::function<ReadOutcome(const std::function<void(std::string_view)>&)>;

awaitable<ReadOutcome> send_as_blocks(const FramedRead& read, LineStats& stats,
                                      const InitialLoadSink& out, const std::atomic<bool>& stop) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  BlockBuilder block;
  std::vector<std::shared_ptr<lines::LineBlock>> ready;
  const std::function<void(std::string_view)> add = [&](std::string_view line) {
    block.add(line);
    if (block.size() == kInitialBlockLines) ready.push_back(block.take());
  };
  for (;;) {
    const ReadOutcome r = read(add);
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

}  // namespace

// Catch-up requests waiting for the tailer.
struct CatchUps {
  std::mutex mu;
  std::vector<CatchUp> waiting;
};

namespace {

// The file at the path read again from its start up to where the tailer has
// sent its lines, framed as the tailer framed them, for a reader that joins.
struct ReadAgain {
  ReadAgain(int f, std::uint64_t e) : fd(f), end(e) {}
  int fd;
  std::uint64_t end;
  std::uint64_t offset = 0;
  LineBuffer buf;
  LineStats stats;  // the tailer counted these lines when it read them
  std::vector<char> chunk = std::vector<char>(kReadChunk);

  ReadOutcome operator()(const std::function<void(std::string_view)>& add) {
    for (std::size_t i = 0; i < kChunksPerPass; ++i) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - offset));
      const ssize_t n = want == 0 ? 0 : ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The tailer sent what it held of a last line without its line
        // feed as a line of its own: so does this.
        if (!buf.empty()) {
          buf.append("\n");
          take_complete_lines(buf, stats, add);
          buf.clear();
        }
        return n < 0 ? ReadOutcome::failed : ReadOutcome::end;
      }
      offset += static_cast<std::uint64_t>(n);
      buf.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      take_complete_lines(buf, stats, add);
    }
    return ReadOutcome::more;
  }
};

// Serves the catch-ups asked for: each joining reader gets the lines of the
// file at the path that the tailer sent so far, then joins its queue at the
// next line it sends. Nothing is queued meanwhile (this task is the queue's
// only writer), so no line is missed or sent twice.
awaitable<void> serve_catch_ups(Tail& t, CatchUps& asked, const std::atomic<bool>& stop) {
  std::vector<CatchUp> waiting;
  {
    std::lock_guard lk(asked.mu);
    waiting.swap(asked.waiting);
  }
  for (auto& request : waiting) {
    if (stop.load()) co_return;
    const std::uint64_t end =
        t.cur.offset - std::min<std::uint64_t>(t.cur.offset, t.cur.buf.size());
    const bool text = t.cur.compression == Compression::none && !t.cur.piped;
    if (text && end > t.opt.max_initial_load) {
      logs::file_source().warn(
          "File {} is too large to load existing content for a joining tab ({} bytes > {} bytes "
          "limit)",
          t.path, end, t.opt.max_initial_load);
    } else if (text && end > 0) {
      logs::file_source().info("Loading existing content from {} for a joining tab ({} bytes)",
                               t.path, end);
      ReadAgain again(t.cur.fd.get(), end);
      const FramedRead read = [&](const std::function<void(std::string_view)>& add) {
        return again(add);
      };
      co_await send_as_blocks(read, again.stats, request.sink, stop);
    }
    request.joined(t.queued);
  }
}

awaitable<void> file_tail_task(std::shared_ptr<Tail> t, std::shared_ptr<std::atomic<bool>> stop,
                               std::shared_ptr<CatchUps> catch_ups, bool load_existing,
                               std::uint64_t size, std::optional<InitialLoadSink> initial) {
  auto ex = co_await asio::this_coro::executor;
  // The watcher only wakes the loop early (and opens a file appearing at the
  // path at once); polling alone already does the work.
  std::optional<asio::posix::stream_descriptor> watcher;
  {
    int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
      logs::file_source().error("Failed to create file watcher: {}; polling only",
                                std::strerror(errno));
    } else {
      watcher.emplace(ex, ifd);
      t->inotify_fd = ifd;
      t->watch(t->cur, t->path);
      if (t->cur.wd < 0)
        logs::file_source().error("Failed to watch file {}: {}; polling only", t->path,
                                  std::strerror(errno));
      t->watch_folders();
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
      Tail& tail = *t;
      const FramedRead read = [&](const std::function<void(std::string_view)>& add) {
        return tail.read_some(tail.cur, kNoEnd, &add);
      };
      r = co_await send_as_blocks(read, *t->sink.stats, *initial, *stop);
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
  // Room for many events at once, each with the longest name.
  alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> events;
  const int ifd = watcher ? watcher->native_handle() : -1;
  while (!stop->load()) {
    // While the queue is at its pace the file is not read: what is written
    // meanwhile waits in the file.
    if (!co_await t->sink.wait_for_room()) break;
    // The events first: files that came and went at the path meanwhile are
    // followed before the pass reads the newest.
    if (ifd >= 0) {
      for (ssize_t n; (n = ::read(ifd, events.data(), events.size())) > 0;)
        t->on_events(events.data(), static_cast<std::size_t>(n));
      t->after_events();
    }
    co_await serve_catch_ups(*t, *catch_ups, *stop);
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
  if (const char* fs = kernel_file_system(opened->fd())) {
    std::string msg = "Cannot tail " + path + ": files of the kernel's " + fs +
                      " file system are made anew at each read and never grow like a log";
    logs::file_source().error("{}", msg);
    return Error{msg};
  }
  Fd fd(opened->release());
  auto stats = options.stats ? options.stats : std::make_shared<LineStats>();
  auto t = std::make_shared<Tail>(path, LineSink(std::move(sender), stats), options,
                                  options.clock ? options.clock : runtime::real_clock());
  t->cur.fd = std::move(fd);
  t->cur.dev = fst.st_dev;
  t->cur.ino = fst.st_ino;
  t->cur.grew = t->clock->now();
  t->cur.held = storage::HeldFile(t->cur.identity(), storage::HeldFor::reading);
  // Known before the start returns: a compressed file reports no skipped load.
  const bool text = t->is_text(t->cur);
  t->publish();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto size = static_cast<std::uint64_t>(fst.st_size);
  const std::uint64_t limit = options.max_initial_load;
  auto report = t->report;
  auto catch_ups = std::make_shared<CatchUps>();
  auto task = runtime::spawn(
      ex, file_tail_task(t, stop, catch_ups, load_existing, size, std::move(initial)));
  std::optional<std::uint64_t> skipped;
  if (load_existing && text && size > limit) skipped = size;
  return FileSourceHandle{stop, task, stats, report, skipped, limit, catch_ups};
}

void stop_file_source(FileSourceHandle handle) {
  if (handle.shutdown) handle.shutdown->store(true);
  handle.task.abort();
}

void catch_up(const FileSourceHandle& handle, CatchUp request) {
  if (!handle.catch_ups) return;
  std::lock_guard lk(handle.catch_ups->mu);
  handle.catch_ups->waiting.push_back(std::move(request));
}

const char* kernel_file_system(int fd) {
  constexpr unsigned long kConfigfsMagic = 0x62656570;  // not in <linux/magic.h>
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return nullptr;
  // Their files hold what the kernel writes out at each read: their size
  // says nothing of what a read gives, and nothing is ever appended.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
      return "proc";
    case SYSFS_MAGIC:
      return "sysfs";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case CGROUP_SUPER_MAGIC:
      return "cgroup";
    case CGROUP2_SUPER_MAGIC:
      return "cgroup2";
    case kConfigfsMagic:
      return "configfs";
    default:
      return nullptr;
  }
}

}  // namespace brindlex::sources
