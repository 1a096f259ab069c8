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
// line without a line feed is held until its line feed arrives or 2 s pass. A
// file that shrinks is read again from its start; a file replaced at the path
// (rotation) is read to its end, then the new file from its start.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/result.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "sources/framing.h"

namespace brindlex::sources {

inline constexpr std::uint64_t kMaxInitialLoad = 104857600;

struct TailerOptions {
  std::shared_ptr<runtime::Clock> clock;  // null: the real clock
  std::uint64_t max_initial_load = kMaxInitialLoad;
  runtime::Clock::duration poll = std::chrono::milliseconds(100);
  runtime::Clock::duration hold = std::chrono::seconds(2);
  std::shared_ptr<LineStats> stats;  // null: a new one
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
