#include "storage/user_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

namespace brindlex::storage {

namespace fs = std::filesystem;

namespace detail {
namespace {

std::mutex injected_mutex;
std::optional<InjectedWriteFailure> injected;

}  // namespace

void inject_user_write_failure(std::optional<InjectedWriteFailure> failure) {
  std::lock_guard lock(injected_mutex);
  injected = failure;
}

}  // namespace detail

namespace {

using detail::UserWriteStep;

// The error number a test asked for at this step, or 0.
int injected_error(UserWriteStep step) {
  std::lock_guard lock(detail::injected_mutex);
  if (detail::injected && detail::injected->step == step) return detail::injected->error_number;
  return 0;
}

StoreError write_failed(int err) {
  std::string e = os_error_text(err);
  return store_error("Failed to write file: " + e, e);
}

// Follows symbolic links at `path` to the name that is finally written: an
// existing non-link file, or the missing name a (possibly dangling) link
// points to. Reports the error number on failure.
int resolve_target(fs::path path, fs::path& out, std::optional<struct stat>& existing) {
  constexpr int max_links = 40;  // the kernel's own limit for one lookup
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      out = std::move(path);
      existing.reset();
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(path);
      existing = st;
      return 0;
    }
    if (hops == max_links) return ELOOP;
    std::error_code ec;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return ec.value();
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

// Removes the temporary file unless the write got as far as the rename.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int create(const fs::path& folder, const std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      // The name is cut so that the temporary name stays within the
      // file system's 255-byte limit.
      fs::path candidate = folder / ("." + name.substr(0, 200) + "." + random_suffix() + ".tmp");
      // O_EXCL with O_CREAT refuses any existing name, a link included.
      int fd =
          ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  fs::path path_;
};

int write_all(int fd, std::string_view bytes) {
  if (int e = injected_error(UserWriteStep::write)) return e;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

StoreStatus write_user_file(const fs::path& path, std::string_view bytes) {
  fs::path target;
  std::optional<struct stat> existing;
  if (int e = resolve_target(path, target, existing)) return write_failed(e);
  if (existing && S_ISDIR(existing->st_mode)) return write_failed(EISDIR);
  // A FIFO, a device or a socket is not replaced by a regular file.
  if (existing && !S_ISREG(existing->st_mode)) {
    return store_error("Failed to write file: not a regular file", "not a regular file");
  }
  if (!target.has_filename()) return write_failed(EISDIR);

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  TemporaryFile tmp;
  if (int e = injected_error(UserWriteStep::create)) return write_failed(e);
  if (int e = tmp.create(folder, target.filename().string())) return write_failed(e);
  if (existing && ::fchmod(tmp.fd(), existing->st_mode & 07777) != 0) return write_failed(errno);

  if (int e = write_all(tmp.fd(), bytes)) return write_failed(e);
  if (int e = injected_error(UserWriteStep::sync)) return write_failed(e);
  if (::fsync(tmp.fd()) != 0) return write_failed(errno);
  if (int e = tmp.close()) return write_failed(e);

  if (int e = injected_error(UserWriteStep::rename)) return write_failed(e);
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return write_failed(errno);
  tmp.release();

  // Make the rename durable. The target already holds the new text, so a
  // failure here does not fail the write.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return store_ok();
}

}  // namespace brindlex::storage
