/*
 * Opens files by path, checks their type on the descriptor, and reads them whole or in pieces.
 * Both open functions pass a fresh descriptor to checked, which wraps it in a UserFile or closes
 * it and reports why. UserFile is the single owner of its descriptor: moving or releasing leaves
 * -1 behind, and the destructor closes what remains. Failures come back as values holding an error
 * number and a text.
 */
#include "storage/user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <utility>

namespace brindlex::storage {

namespace {

UserFileError system_failure(int code) {
  return UserFileError{code, system_error_text(code)};
}

// Checks the kind of file behind a descriptor just opened.
UserFileResult<UserFile> checked(int fd, bool pipe_allowed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return system_failure(err);
  }
  // From here the UserFile owns the descriptor, so the error returns below close it through the
  // destructor.
  UserFile file(fd, st);
  if (S_ISREG(st.st_mode) || (pipe_allowed && S_ISFIFO(st.st_mode))) return file;
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  return UserFileError{0, std::string(kNotRegularFile)};
}

void ignore_sigpipe() {
  static std::once_flag once;
  // The signal setting belongs to the whole process, so it is made once, when the first pipe is
  // opened.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::string system_error_text(int code) {
  return std::system_category().message(code);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

UserFile::UserFile(UserFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), st_(o.st_) {}

UserFile& UserFile::operator=(UserFile&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed before the new one takes its place, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    st_ = o.st_;
  }
  return *this;
}

UserFile::~UserFile() {
  if (fd_ >= 0) ::close(fd_);
}

int UserFile::release() {
  return std::exchange(fd_, -1);
}

UserFileResult<UserFile> open_user_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_failure(errno);
  return checked(fd, false);
}

UserFileResult<std::size_t> read_some(const UserFile& file, char* out, std::size_t size) {
  std::size_t filled = 0;
  // One read may return less than asked, so reading goes on until the buffer is full or the file
  // ends.
  while (filled < size) {
    const ssize_t n = ::read(file.fd(), out + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

UserFileResult<std::string> read_user_file(const std::string& path, std::size_t max_bytes) {
  auto file = open_user_file(path);
  if (!file.ok()) return file.error();
  const auto too_large = [&] {
    return UserFileError{EFBIG, "the file is larger than " + std::to_string(max_bytes) + " bytes"};
  };
  // A negative size would turn into a huge number in the cast, so it counts as 0.
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(file->status().st_size, 0));
  if (size > max_bytes) return too_large();

  // The size is a hint: the file may grow or shrink while it is read, and
  // some files (under /proc) report none.
  const std::size_t cap = max_bytes == kNoSizeLimit ? kNoSizeLimit : max_bytes + 1;
  std::string content;
  // The extra byte lets a file of unchanged size reach its end without growing the buffer: 5000
  // bytes get 5001, and the next read returns 0.
  content.resize(std::min(std::max(static_cast<std::size_t>(size) + 1, std::size_t{4096}), cap));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > max_bytes) return too_large();
      // With a limit of 10000 and a reported size of 0, the buffer goes 4096, 8192, 10001. Once
      // 10001 bytes are filled, the check above stops the loop, so the buffer is never full at the
      // cap and still asked to grow.
      content.resize(std::min(filled * 2, cap));
    }
    const ssize_t n = ::read(file->fd(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return too_large();
  content.resize(filled);
  return content;
}

UserFileResult<UserFile> open_user_file_for_append(const std::string& path) {
  // Opening a named pipe for writing without blocking fails with ENXIO while
  // nobody reads it.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    // Kept because the stat below may change errno.
    const int err = errno;
    if (err == ENXIO) {
      struct stat st {};
      // Things other than a pipe can also give ENXIO, so the special text needs the type
      // confirmed. The path is used here just to choose the message.
      if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        return UserFileError{err, std::string(kPipeWithoutReader)};
    }
    return system_failure(err);
  }
  auto file = checked(fd, true);
  if (file.ok() && file->is_fifo()) ignore_sigpipe();
  return file;
}

}  // namespace brindlex::storage
