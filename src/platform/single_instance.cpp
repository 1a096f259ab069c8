/*
 * Lets one process per directory be the primary and has later launches notify it. An flock on the
 * lock file decides the role; a Unix socket beside it only carries the notice and the answer.
 * acquire either takes the lock and starts a listener thread, or calls wake repeatedly until the
 * holder answers, the time runs out or the lock comes free. release stops the thread before giving
 * up the lock, and the destructor calls it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace brindlex::platform {

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

constexpr char kAnswer[] = "ok\n";

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
  // characters are the most that fit.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

enum class Wake {
  answered,     // the running instance took note of this launch
  silent,       // it took the connection but said nothing in time
  unreachable,  // nobody listens (yet, or any more)
};

// Tells the running instance of a launch and waits until `deadline` for its
// answer.
Wake wake(const std::filesystem::path& socket_path,
          std::chrono::steady_clock::time_point deadline) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return Wake::unreachable;
  // Non-blocking, so neither connect nor recv can hold this launch past its deadline; the waiting
  // is done in poll.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Wake::unreachable;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Wake::unreachable;
  }
  static const char msg[] = "launch\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE.
  if (::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return Wake::unreachable;
  }
  std::string answer;
  for (;;) {
    // The remaining time is computed anew each round, so interruptions and partial answers do not
    // extend the wait. A remainder below one millisecond truncates to 0 and ends it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[16];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // Closed without an answer: the instance is going away.
      ::close(fd);
      return Wake::unreachable;
    }
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) {
      ::close(fd);
      // rfind with position 0 tests only the start of the text, so the reply must begin with
      // "ok\n"; any other line counts as unreachable.
      return answer.rfind(kAnswer, 0) == 0 ? Wake::answered : Wake::unreachable;
    }
  }
  ::close(fd);
  return Wake::silent;
}

// The pid the holder wrote into the lock file; 0 when there is none.
long read_holder_pid(int lock_fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 ? pid : 0;
}

// Truncating first keeps digits of an earlier, longer pid from staying behind. A failure is only
// logged, because the lock and not this text decides who is primary.
void write_own_pid(int lock_fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    logger(kShellTarget).warn("cannot write the pid into the instance lock: {}", errno_text());
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir, std::chrono::milliseconds answer_timeout)
    : dir_(std::move(dir)), answer_timeout_(answer_timeout) {}

SingleInstance::~SingleInstance() {
  release();
}

Result<InstanceRole> SingleInstance::acquire(std::function<void()> on_second_launch) {
  // An instance that already holds the lock stays primary, and the callback passed to this call is
  // not used.
  if (lock_fd_ >= 0) return InstanceRole::primary;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return Error{"failed to create " + dir_.string() + ": " + ec.message()};
  const auto lock_path = dir_ / "brindlex.lock";
  const auto socket_path = dir_ / "brindlex.sock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"failed to open " + lock_path.string() + ": " + errno_text()};
  // Until the running instance answers or the time is up, the lock is tried
  // again: an instance that is ending no longer answers, and once it has
  // ended this launch takes its place.
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout_;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      // Unreachable covers a holder that has not opened its socket yet as well as one that is
      // ending, so it leads to another try while time remains.
      const Wake w = wake(socket_path, deadline);
      if (w == Wake::answered) {
        ::close(fd);
        return InstanceRole::secondary;
      }
      if (w == Wake::silent || std::chrono::steady_clock::now() >= deadline) {
        // The pid is read through this launch's own descriptor, which works without holding the
        // lock because flock is advisory.
        holder_pid_ = read_holder_pid(fd);
        ::close(fd);
        return InstanceRole::unresponsive;
      }
      // The pause keeps the loop from spinning when connect fails at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::string err = errno_text();
    ::close(fd);
    return Error{"failed to lock " + lock_path.string() + ": " + err};
  }
  lock_fd_ = fd;
  write_own_pid(fd);

  // Holding the lock, any socket file left is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  // From here on the lock is held, so trouble with the socket costs only the notices from later
  // launches; the role remains primary.
  if (!fill_address(socket_path, addr)) {
    logger(kShellTarget).warn("the instance socket path is too long; later launches end silently");
    return InstanceRole::primary;
  }
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The pipe is created last, so when an earlier step fails there is no pipe to close, only the
  // socket.
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 8) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    logger(kShellTarget).warn("cannot listen for later launches: {}", errno_text());
    if (lfd >= 0) ::close(lfd);
    return InstanceRole::primary;
  }
  listen_fd_ = lfd;
  // The thread gets its descriptors and the callback by value and touches no members. The callback
  // runs on this thread and before the answer is sent, so a slow one uses up the waiting launch's
  // time.
  listener_ = std::thread([lfd, stop = stop_pipe_[0], cb = std::move(on_second_launch)] {
    for (;;) {
      pollfd fds[2] = {{lfd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stopping is tested before accepting, so a pending connection cannot delay the shutdown.
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Nothing of the launch is read: it is only noticed, then answered.
        if (cb) cb();
        // MSG_DONTWAIT and the ignored result keep a peer that does not read from blocking the
        // listener.
        [[maybe_unused]] auto n =
            ::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(c);
      }
    }
  });
  return InstanceRole::primary;
}

// The byte in the pipe wakes the poll, and only after the join are the descriptors closed;
// otherwise the thread could poll numbers already reused elsewhere. It must not run on the
// listener thread, which would then join itself.
void SingleInstance::stop_listening() {
  if (listener_.joinable()) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], &b, 1);
    listener_.join();
  }
  if (listen_fd_ >= 0) ::unlink((dir_ / "brindlex.sock").c_str());
  // Setting each descriptor to -1 makes a repeated call harmless.
  for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SingleInstance::release() {
  stop_listening();
  // The socket file is removed while the lock is still held; afterwards the path could already
  // belong to the next primary.
  if (lock_fd_ >= 0) {
    ::unlink((dir_ / "brindlex.sock").c_str());
    ::close(lock_fd_);  // drops the lock
    lock_fd_ = -1;
  }
}

}  // namespace brindlex::platform
