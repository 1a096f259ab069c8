#include "storage/user_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "storage/temporary_file.h"
#include "storage/user_file.h"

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
  std::string e = system_error_text(err);
  return store_error("Failed to write file: " + e, e);
}

int write_all(TemporaryFile& tmp, std::string_view bytes) {
  if (int e = injected_error(UserWriteStep::write)) return e;
  return tmp.write(bytes);
}

}  // namespace

StoreStatus write_user_file(const fs::path& path, std::string_view bytes) {
  // An empty path names no file (the system would take it for the folder
  // the program runs in).
  if (path.empty())
    return store_error("Failed to write file: a file path is needed", "a file path is needed");
  LinkTarget followed;
  if (int e = follow_links(path, followed)) return write_failed(e);
  const fs::path& target = followed.path;
  std::optional<struct stat> existing;
  if (followed.exists) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return write_failed(errno);
    existing = st;
  }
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

  if (int e = write_all(tmp, bytes)) return write_failed(e);
  if (int e = injected_error(UserWriteStep::sync)) return write_failed(e);
  if (int e = tmp.sync_and_close()) return write_failed(e);

  if (int e = injected_error(UserWriteStep::rename)) return write_failed(e);
  if (int e = tmp.rename_over(target)) return write_failed(e);
  // The target already holds the new text: a failure to make the rename
  // durable does not fail the write.
  sync_folder(folder);
  return store_ok();
}

}  // namespace brindlex::storage
