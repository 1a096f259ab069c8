#pragma once
// The file tailer: follows one text file and sends each line appended to it as
// a Raw LogEntry. On request it first sends the lines already there, when the
// file holds at most the initial-load limit (100 MiB): as blocks of lines to
// an InitialLoadSink when one is given (the road of an imported file), else
// line by line like the lines appended later. Either way the lines are cut,
// decoded and trimmed alike, and come before every line appended later.
//
//   auto h = start_file_source(rt.executor(), sender, "/var/log/app.log", true);
//   if (!h.ok()) ...;            // "File not found: …", "Failed to open file …: Is a directory",
//                                // "Cannot tail /proc/loadavg: …"
//   if (h->skipped_size) ...;    // over the limit: only lines appended from now on
//   stop_file_source(*h);
//
// The file is read every poll period (100 ms) and whenever inotify reports a
// change; when inotify cannot watch the path, polling alone carries on. The
// path's folder is watched too (and, for a link, the folder of the file it
// names), so a new file at the path is opened the moment it appears, however
// soon it is renamed away again. A last line without a line feed is held
// until its line feed arrives or 2 s pass.
//
// Files are known by device and inode. A file that shrinks (truncation,
// copytruncate), or whose first bytes change under the reader (rewritten in
// place), is read again from its start. A file replaced at the path
// (rotation: renamed away, a new one created; a link flipped) stays open and
// is read on until it has been quiet for `rotated_quiet` (its writer has moved
// on to the new file), while the new file is read from its start, unless it
// is one this tailer holds or read before (the last kMaxRotatedFiles closed):
// that one goes on from where it was read. A file renamed away from the path
// before it was opened is found under its new name in a watched folder and
// read all the same. Each pass reads the files in the order they were at the
// path, the newest up to the sizes they had before the oldest was read, so a
// writer that moves from one to the next has its lines sent in the order it
// wrote them.
//
// A file whose first bytes are a gzip, xz, zstd or bzip2 signature is not read
// (neither what it holds nor what it grows by); the handle's report says so
// while such a file is at the path. Nor is a file this program's log piping
// writes to (storage/held_files.h): its lines would come back into it without
// end; its bytes are passed over while piping holds it, and the report says
// so. Every file the tailer holds open is known there as read by a tailer.
// The files of the kernel's pseudo file systems (proc, sysfs, ...), made anew
// at each read rather than appended to, are refused at the start.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "sources/framing.h"

namespace brindlex::sources {

inline constexpr std::uint64_t kMaxInitialLoad = 104857600;

// Rotated files read at once at most; past it the oldest is read to its end
// and closed.
inline constexpr std::size_t kMaxRotatedFiles = 16;

struct TailerOptions {
  std::shared_ptr<runtime::Clock> clock;  // null: the real clock
  std::uint64_t max_initial_load = kMaxInitialLoad;
  runtime::Clock::duration poll = std::chrono::milliseconds(100);
  runtime::Clock::duration hold = std::chrono::seconds(2);
  // How long a rotated file is read on after it last grew.
  runtime::Clock::duration rotated_quiet = std::chrono::seconds(30);
  std::shared_ptr<LineStats> stats;  // null: a new one
};

// What a file's first bytes say it is.
enum class Compression : int { none, gzip, xz, zstd, bzip2 };

// "gzip", "xz", "zstd", "bzip2" ("" for none).
const char* compression_name(Compression c);

// The compression `head`, a file's first bytes, is the signature of; nullopt
// while `head` is shorter than a signature it begins (more bytes decide).
std::optional<Compression> compression_of(std::string_view head);

// The most bytes compression_of needs to decide.
inline constexpr std::size_t kSignatureBytes = 10;

// How the tailed path fared: rotations and truncations seen (how many, and
// the wall-clock time of the last, in milliseconds since the epoch), and the
// compression of the file at the path while it is one. Written by the tailer,
// read by anyone.
struct TailReport {
  std::atomic<std::uint64_t> rotations{0};
  std::atomic<std::int64_t> last_rotation_ms{0};
  std::atomic<std::uint64_t> truncations{0};
  std::atomic<std::int64_t> last_truncation_ms{0};
  std::atomic<int> compressed{0};  // a Compression
  // The file at the path is one this program pipes logs into: not read.
  std::atomic<bool> piped_into{false};
};

// Where an initial load's lines go, a block at a time, in the file's order.
// `send` returns false once no one takes them any more (the load ends then);
// `backlog` is how many blocks wait, unread, at the slowest taker: the load
// waits while it is kMaxInitialBlocksWaiting or more.
struct InitialLoadSink {
  std::function<bool(std::shared_ptr<const lines::LineBlock>)> send;
  std::function<std::size_t()> backlog;
};
inline constexpr std::size_t kInitialBlockLines = 1024;
inline constexpr std::size_t kMaxInitialBlocksWaiting = 16;

// A reader that joins a running tailer which loaded the existing content:
// it gets that content too. The tailer hands `sink` the lines of the file at
// the path up to where it has read it, as blocks (as an initial load), then
// calls `joined(n)`: the lines it queued from then on are those from the n-th
// (counting from 0, in the order of the tailer's queue) onwards, so the
// joining reader takes the queue's lines from that one on, neither missing nor
// repeating a line. A file that is not read as text, or holds more than the
// initial-load limit there, gives no blocks.
struct CatchUp {
  InitialLoadSink sink;
  std::function<void(std::uint64_t)> joined;
};
struct CatchUps;

struct FileSourceHandle {
  std::shared_ptr<std::atomic<bool>> shutdown;
  runtime::TaskHandle<> task;
  std::shared_ptr<LineStats> stats;
  std::shared_ptr<TailReport> report;
  // The initial load was asked for and the file held more than the limit:
  // its size then (tailing starts there) and the limit.
  std::optional<std::uint64_t> skipped_size;
  std::uint64_t limit = kMaxInitialLoad;
  std::shared_ptr<CatchUps> catch_ups;
};

Result<FileSourceHandle> start_file_source(const boost::asio::any_io_executor& ex,
                                           EntrySender sender, std::string path, bool load_existing,
                                           TailerOptions options = {},
                                           std::optional<InitialLoadSink> initial = std::nullopt);

// Asks the tailer to end and aborts it; a read pass under way runs to its end.
void stop_file_source(FileSourceHandle handle);

// Asks the tailer to hand a joining reader the content it has read (see
// CatchUp); done between two read passes, so within a poll period or so.
void catch_up(const FileSourceHandle& handle, CatchUp request);

// The kernel's pseudo file system the open file `fd` is on ("proc", "sysfs",
// ...), or null for any other.
const char* kernel_file_system(int fd);

}  // namespace brindlex::sources
