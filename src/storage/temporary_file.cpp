/*
 * Builds a new file under a random name beside its target and then moves it into place. The
 * members fd_ and path_ record what is still owed, a descriptor to close and a name to unlink, and
 * the destructor settles whichever is left. The later steps clear them one at a time:
 * sync_and_close gives up the descriptor, rename_over the name. Apart from the class, follow_links
 * finds the name that a rename should replace.
 */
#include "storage/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace brindlex::storage {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  // Sixteen hex digits for the 64-bit value, zero-padded, and the terminating null.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

int TemporaryFile::create(const fs::path& folder, std::string_view target_name, mode_t mode) {
  // The name is cut so that the temporary name stays within the file
  // system's 255-byte limit.
  const std::string stem = "." + std::string(target_name.substr(0, 200)) + ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    // At most 1 + 200 + 1 + 16 + 4 = 222 bytes.
    fs::path candidate = folder / (stem + random_suffix() + ".tmp");
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      // Another file has this name: draw a new suffix. Other errors would not go away with a new
      // name, so they end the loop.
      if (errno == EEXIST) continue;
      return errno;
    }
    // Both members are set before the checks below, so that a failed check still leaves the
    // destructor to close and unlink the file.
    fd_ = fd;
    path_ = std::move(candidate);
    // O_EXCL made it; this only confirms what was made is what is written.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return EEXIST;
    return 0;
  }
  return EEXIST;
}

int TemporaryFile::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked; the loop goes on from the first byte not yet taken.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int TemporaryFile::sync_and_close() {
  if (::fsync(fd_) != 0) return errno;
  int rc = ::close(fd_);
  // Cleared even when close fails, so the destructor does not close the same number again, which
  // may by then belong to another open file.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int TemporaryFile::rename_over(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  // The old name is gone; with it cleared, the destructor has nothing to unlink.
  path_.clear();
  return 0;
}

void sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which open would reject.
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  int dir = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace brindlex::storage

namespace brindlex::storage {

int follow_links(const std::filesystem::path& path, LinkTarget& out) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path at = path;
  out.through_link = false;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Nothing at the name, also when a folder on the way is a file: the
      // write that follows says why it cannot make it.
      if (errno != ENOENT && errno != ENOTDIR) return errno;
      out.path = std::move(at);
      out.exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out.path = std::move(at);
      out.exists = true;
      return 0;
    }
    // Hops counts the links already followed: 40 are allowed, and a 41st, or a loop of links, ends
    // here.
    if (hops == kMaxLinks) return ELOOP;
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(at, ec);
    if (ec) return ec.value();
    // A relative link counts from the folder that holds it: /a/b/l pointing to ../c becomes
    // /a/b/../c.
    at = link.is_absolute() ? link : at.parent_path() / link;
    out.through_link = true;
  }
}

}  // namespace brindlex::storage
