#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace brindlex::platform {

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Tells the running instance of a launch; a failure only means it is not told.
void notify(const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    static const char msg[] = "launch\n";
    [[maybe_unused]] auto n = ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
  release();
}

Result<InstanceRole> SingleInstance::acquire(std::function<void()> on_second_launch) {
  if (lock_fd_ >= 0) return InstanceRole::primary;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return Error{"failed to create " + dir_.string() + ": " + ec.message()};
  const auto lock_path = dir_ / "brindlex.lock";
  const auto socket_path = dir_ / "brindlex.sock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"failed to open " + lock_path.string() + ": " + errno_text()};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      notify(socket_path);
      return InstanceRole::secondary;
    }
    std::string err = errno_text();
    ::close(fd);
    return Error{"failed to lock " + lock_path.string() + ": " + err};
  }
  lock_fd_ = fd;

  // Holding the lock, any socket file left is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) {
    logger(kShellTarget).warn("the instance socket path is too long; later launches end silently");
    return InstanceRole::primary;
  }
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 8) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    logger(kShellTarget).warn("cannot listen for later launches: {}", errno_text());
    if (lfd >= 0) ::close(lfd);
    return InstanceRole::primary;
  }
  listen_fd_ = lfd;
  listener_ = std::thread([lfd, stop = stop_pipe_[0], cb = std::move(on_second_launch)] {
    for (;;) {
      pollfd fds[2] = {{lfd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ::close(c);  // nothing of the launch is read: it is only noticed
        if (cb) cb();
      }
    }
  });
  return InstanceRole::primary;
}

void SingleInstance::release() {
  if (listener_.joinable()) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], &b, 1);
    listener_.join();
  }
  for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (lock_fd_ >= 0) {
    ::unlink((dir_ / "brindlex.sock").c_str());
    ::close(lock_fd_);  // drops the lock
    lock_fd_ = -1;
  }
}

}  // namespace brindlex::platform
