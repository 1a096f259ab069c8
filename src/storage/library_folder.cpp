#include "storage/library_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "storage/temporary_file.h"
#include "storage/user_file.h"
#include "text/unicode.h"

namespace brindlex::storage {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

bool exists_no_follow_errors(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

StoreStatus create_folder(const fs::path& folder, const std::string& message_prefix) {
  if (exists_no_follow_errors(folder)) return store_ok();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return store_error(message_prefix + folder.string(), ec.message());
  return store_ok();
}

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StoreResult<fs::path> data_folder() {
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !fs::path(home).is_absolute()) {
      return store_error("Unable to determine configuration directory");
    }
    base = fs::path(home) / ".local" / "share";
  }
  return base / "corvath" / "brindlex" / "data";
}

fs::path temporary_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

StoreStatus write_atomic(const fs::path& path, std::string_view bytes) {
  // A link at the file's name stays: the file it names is written.
  LinkTarget followed;
  if (int e = follow_links(path, followed))
    return store_error("Failed to move temporary file to " + path.string(), errno_text(e));
  const fs::path& target = followed.path;
  const fs::path parent = target.parent_path();
  if (!followed.through_link && !parent.empty() && !exists_no_follow_errors(parent)) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return store_error("Failed to create directory at " + parent.string(), ec.message());
  }

  const fs::path tmp = temporary_path(target);
  const std::string create_failed = "Failed to create temporary file at " + tmp.string();
  // No O_TRUNC here: the name is checked first, so that a link planted at it
  // (symbolic: refused by O_NOFOLLOW; hard: refused by the link count) never
  // lets the write reach another file. O_NONBLOCK keeps a FIFO from stalling
  // the open; it has no effect on a regular file.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.get() < 0) return store_error(create_failed, errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return store_error(create_failed, errno_text(errno));
  if (!S_ISREG(st.st_mode)) return store_error(create_failed, "not a regular file");
  if (st.st_nlink != 1) return store_error(create_failed, "the file has more than one name");
  if (::ftruncate(fd.get(), 0) != 0) return store_error(create_failed, errno_text(errno));

  const std::string write_failed = "Failed to write temporary file at " + tmp.string();
  if (!write_all(fd.get(), bytes)) return store_error(write_failed, errno_text(errno));
  if (::fsync(fd.get()) != 0) return store_error(write_failed, errno_text(errno));

  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return store_error("Failed to move temporary file to " + target.string(), errno_text(errno));
  }

  // Make the rename durable. The target already holds the new content, so a
  // failure here is not reported: the caller's change is in effect.
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return store_ok();
}

namespace detail {

StoreResult<StoreFiles> open_store_files(const fs::path& data_folder, const StoreLayout& layout) {
  StoreFiles out;
  const fs::path folder = data_folder / layout.folder;
  if (auto s = create_folder(folder, layout.create_message); !s) return s.store_error();
  if (layout.has_exports) {
    out.exports = folder / "exports";
    if (auto s = create_folder(out.exports, "Failed to create exports directory at "); !s) {
      return s.store_error();
    }
  }
  out.file = folder / layout.file;

  const std::string read_failed = layout.read_message + out.file.string();
  auto read = read_user_file(out.file.string());
  if (!read.ok()) {
    if (read.error().code == ENOENT) {
      // A fresh library (the file comes with the first save), or a link
      // whose file is away.
      LinkTarget followed;
      if (follow_links(out.file, followed) == 0 && followed.through_link)
        out.missing_link_target = followed.path;
      return out;
    }
    return store_error(read_failed, read.error().reason);
  }
  std::string text = std::move(*read);
  if (!text::is_valid_utf8(text)) {
    return store_error(read_failed, "stream did not contain valid UTF-8");
  }
  out.text = std::move(text);
  return out;
}

bool is_store_file_failure(const StoreError& error, const StoreLayout& layout) {
  return error.message == layout.parse_message ||
         error.message.rfind(layout.read_message, 0) == 0;
}

}  // namespace detail

StoreResult<fs::path> set_aside(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.string() + ".unreadable-" + stamp;
  // A name taken by an earlier start within the same second gets a number.
  constexpr int kTries = 100;
  for (int i = 1; i <= kTries; ++i) {
    const std::string to = i == 1 ? base : base + "-" + std::to_string(i);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return fs::path(to);
    if (errno != EEXIST) break;
  }
  return store_error("Failed to set aside " + file.string() + ": " + errno_text(errno));
}

}  // namespace brindlex::storage
