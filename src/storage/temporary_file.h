#pragma once
// The one way this program makes the new file that replaces another: a
// temporary file in the target's folder, created exclusively (O_CREAT |
// O_EXCL | O_NOFOLLOW: no existing name is reused, so a symbolic or hard link
// planted there is never written through), under a name of its own
// (".<target>.<16 random hex digits>.tmp"), checked to be a regular file with
// one name; then written, flushed to disk and renamed over the target. Until
// the rename it is removed again on every way out.
//
//   TemporaryFile tmp;
//   if (int e = tmp.create(folder, "settings.json")) return fail(e);
//   if (int e = tmp.write(text)) return fail(e);
//   if (int e = tmp.sync_and_close()) return fail(e);
//   if (int e = tmp.rename_over(folder / "settings.json")) return fail(e);
//   sync_folder(folder);
//
// Each step returns 0 or the error number of the failed call.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace brindlex::storage {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file in `folder` for a target named `target_name`, with the
  // permission bits `mode` (less the umask).
  int create(const std::filesystem::path& folder, std::string_view target_name, mode_t mode = 0666);
  int write(std::string_view bytes);
  int sync_and_close();
  // Renames the file over `target`; after success nothing is removed.
  int rename_over(const std::filesystem::path& target);

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Flushes a folder's entries (a rename in it) to disk; failures are ignored:
// the rename is already in effect.
void sync_folder(const std::filesystem::path& folder);

// The name a replacing write renames over, so that a symbolic link at the
// path stays a link and the file it names gets the new content: the links
// at `path` followed (at most 40, the kernel's own limit) to an existing
// name that is no link, or to the missing name the last link points to.
struct LinkTarget {
  std::filesystem::path path;
  bool through_link = false;  // `path` was reached through a link
  bool exists = false;        // something is at `path`
};
// 0 and `out`, or the error number (ELOOP past the limit).
int follow_links(const std::filesystem::path& path, LinkTarget& out);

}  // namespace brindlex::storage
