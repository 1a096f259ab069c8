#pragma once
// The one way the program opens a file whose path a user or a peer named:
// imported files, profiles, tailed files, piping targets, grok files. Such a
// path may name a named pipe, a device or a directory, so
//   - an open never blocks (O_NONBLOCK: a named pipe without a writer, or a
//     device that waits for a carrier, cannot stall the caller), and
//   - the file type is checked on the open descriptor (fstat), never on the
//     path, so the file cannot be swapped between the check and the use.
//
// Readers accept regular files only. The appending writer accepts a regular
// file (created when missing) or a named pipe that a reader already holds
// open; its descriptor stays non-blocking, so a full pipe fails a write with
// EAGAIN instead of stalling the writer.
//
//   auto text = read_user_file(path);
//   if (!text.ok()) return Error{"Failed to read file '" + path + "': " + text.error().reason};
//
// None of these may be called while a lock other callers wait on is held:
// opening and reading a file is slow even when it cannot block for good.

#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::storage {

// Why a user file could not be opened or read: the system's error number (0
// when no system call failed) and the reason as the user reads it, without a
// prefix: "No such file or directory", "Is a directory", "not a regular file".
struct UserFileError {
  int code = 0;
  std::string reason;
};

template <class T>
class [[nodiscard]] UserFileResult : public ValueOr<T, UserFileError> {
 public:
  using ValueOr<T, UserFileError>::ValueOr;
  const UserFileError& error() const { return this->error_value(); }
};

// The reason texts of the failures that are not a system error's own text.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kPipeWithoutReader = "the named pipe has no reader";

// An open descriptor with the file's status as it was when opened.
class UserFile {
 public:
  UserFile() = default;
  UserFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  UserFile(UserFile&& o) noexcept;
  UserFile& operator=(UserFile&& o) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile();

  int fd() const { return fd_; }
  const struct stat& status() const { return st_; }
  bool is_fifo() const { return S_ISFIFO(st_.st_mode); }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  int fd_ = -1;
  struct stat st_ {};
};

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// Opens a regular file for reading (non-blocking, close-on-exec, no
// controlling terminal). A directory fails with "Is a directory", any other
// kind of file with "not a regular file".
UserFileResult<UserFile> open_user_file(const std::string& path);

// Reads up to `size` bytes from the file's position into `out`; fewer only
// near the end of the file, 0 at its end.
UserFileResult<std::size_t> read_some(const UserFile& file, char* out, std::size_t size);

// Reads a whole regular file. A file holding more than `max_bytes` (also one
// that grows past it while it is read) fails with EFBIG and
// "the file is larger than {max_bytes} bytes".
UserFileResult<std::string> read_user_file(const std::string& path,
                                           std::size_t max_bytes = kNoSizeLimit);

// Opens a file to append to: a regular file, created (0644) when missing, or
// a named pipe with a reader ("the named pipe has no reader" otherwise); any
// other kind fails with "not a regular file". The descriptor is non-blocking.
// A process that holds one of these ignores SIGPIPE from then on, so a reader
// that goes away fails the write with EPIPE instead of ending the program.
UserFileResult<UserFile> open_user_file_for_append(const std::string& path);

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int code);

// What makes a file the same file under any of its names: its device and
// inode. Two hard links, a bind mount's view and the original share it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names now, links followed; none when nothing
// is there (or it cannot be looked at).
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace brindlex::storage
