#pragma once
// The file tailer: follows one text file and sends each line appended to it as
// a Raw LogEntry. On request it first sends the lines already there, when the
// file holds at most the initial-load limit (100 MiB): as blocks of lines to
// an InitialLoadSink when one is given (the road of an imported file), else
// line by line like the lines appended later. Either way the lines are cut,
// decoded and trimmed alike, and come before every line appended later.
//
//   auto h = start_file_source(rt.executor(), sender, "/var/log/app.log", true);
//   if (!h.ok()) ...;            // "File not found: …", "Failed to open file …: Is a directory"
//   if (h->skipped_size) ...;    // over the limit: only lines appended from now on
//   stop_file_source(*h);
//
// The file is read every poll period (100 ms) and whenever inotify reports a
// change; when inotify cannot watch the path, polling alone carries on. A last
// line without a line feed is held until its line feed arrives or 2 s pass.
//
// A file that shrinks (truncation, copytruncate) is read again from its start.
// A file replaced at the path (rotation: renamed away, a new one created) stays
// open and is read on until it has been quiet for `rotated_quiet` (its writer
// has moved on to the new file), while the new file is read from its start.
// Each pass reads the files in the order they were at the path, the newest up
// to the sizes they had before the oldest was read, so a writer that moves
// from one to the next has its lines sent in the order it wrote them.
//
// A file whose first bytes are a gzip, xz, zstd or bzip2 signature is not read
// (neither what it holds nor what it grows by); the handle's report says so
// while such a file is at the path.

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

struct FileSourceHandle {
  std::shared_ptr<std::atomic<bool>> shutdown;
  runtime::TaskHandle<> task;
  std::shared_ptr<LineStats> stats;
  std::shared_ptr<TailReport> report;
  // The initial load was asked for and the file held more than the limit:
  // its size then (tailing starts there) and the limit.
  std::optional<std::uint64_t> skipped_size;
  std::uint64_t limit = kMaxInitialLoad;
};

Result<FileSourceHandle> start_file_source(const boost::asio::any_io_executor& ex,
                                           EntrySender sender, std::string path, bool load_existing,
                                           TailerOptions options = {},
                                           std::optional<InitialLoadSink> initial = std::nullopt);

// Asks the tailer to end and aborts it; a read pass under way runs to its end.
void stop_file_source(FileSourceHandle handle);

}  // namespace brindlex::sources
