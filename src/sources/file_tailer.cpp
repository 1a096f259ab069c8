#include "sources/file_tailer.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "sources/log.h"

namespace brindlex::sources {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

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

  // Reads what the open file holds past `offset`; false on a read error.
  bool read_to_end() {
    bool got = false;
    for (;;) {
      ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        logs::file_source().error("Error reading file: {}", std::strerror(errno));
        return false;
      }
      if (n == 0) break;
      got = true;
      offset += static_cast<std::uint64_t>(n);
      buf.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      send_complete_lines(buf, sink);
    }
    if (got && !buf.empty()) partial_since = clock->now();
    return true;
  }

  void flush_partial() {
    if (!buf.empty()) flush_line_buffer(buf, sink);
  }

  // One pass: shrink and replacement checks, new bytes, the held line's age.
  void pass(int inotify_fd, int& wd) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_dev != dev || st.st_ino != ino)) {
      // The path names another file now: finish the old one, then start the new one.
      read_to_end();
      flush_partial();
      Fd fresh(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fresh.get() >= 0) {
        logs::file_source().info("File {} was replaced; reading the new file from its start", path);
        fd = std::move(fresh);
        dev = st.st_dev;
        ino = st.st_ino;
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
    read_to_end();
    if (!buf.empty() && clock->now() - partial_since >= opt.hold) flush_partial();
  }
};

awaitable<void> file_tail_task(std::shared_ptr<Tail> t, std::shared_ptr<std::atomic<bool>> stop,
                               bool load_existing, std::uint64_t size) {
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
    if (!t->read_to_end()) logs::file_source().error("Error reading existing file content");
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
    t->pass(ifd, wd);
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
                                           TailerOptions options) {
  logs::file_source().info("Starting file log source for: {}", path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    logs::file_source().error("File not found: {}", path);
    return Error{"File not found: " + path};
  }
  if (S_ISDIR(st.st_mode)) {
    std::string msg = "Failed to open file " + path + ": Is a directory";
    logs::file_source().error("{}", msg);
    return Error{msg};
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    std::string msg = "Failed to open file " + path + ": " + std::strerror(errno);
    logs::file_source().error("{}", msg);
    return Error{msg};
  }
  struct stat fst {};
  if (::fstat(fd.get(), &fst) != 0) {
    std::string msg = std::string("Failed to get file metadata: ") + std::strerror(errno);
    logs::file_source().error("{}", msg);
    return Error{msg};
  }
  auto stats = options.stats ? options.stats : std::make_shared<LineStats>();
  auto t = std::make_shared<Tail>(path, LineSink(std::move(sender), stats), options,
                                  options.clock ? options.clock : runtime::real_clock());
  t->fd = std::move(fd);
  t->dev = fst.st_dev;
  t->ino = fst.st_ino;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto task = runtime::spawn(
      ex, file_tail_task(t, stop, load_existing, static_cast<std::uint64_t>(fst.st_size)));
  return FileSourceHandle{stop, task, stats};
}

void stop_file_source(FileSourceHandle handle) {
  if (handle.shutdown) handle.shutdown->store(true);
  handle.task.abort();
}

}  // namespace brindlex::sources
