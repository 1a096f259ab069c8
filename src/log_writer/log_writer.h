#pragma once
// Log piping: a copy of every received line, as it arrived, appended to a
// text file the user chose. One record per entry:
//
//   [2024-05-01 14:03:07.042] text                       Raw, Plain
//   [2024-05-01 14:03:07.042] {"compact":"value"}        Json (the value, keys sorted)
//   [2024-05-01 14:03:07.042] [format] raw               Structured
//   [2024-05-01 14:03:07.042] [format] a\n    b          Multiline (format only when set)
//
// The time is local time. Records go through a 64 KiB buffer and reach the
// file when 100 records have accumulated, when a write comes 100 ms or more
// after the last flush, 100 ms after the last write (a background flusher),
// when piping is switched off or moved, when the writer is released, and at
// process exit.
//
// The file is a regular file (created when missing) or a named pipe that is
// being read. While it is open it is known as written by piping
// (storage/held_files.h), whatever it is renamed to: no file source of the
// program reads it. Writes never wait for a pipe: what it does not take stays in
// the buffer for the next flush, and a record that finds the buffer full is
// dropped and counted (logged once per run of drops).
//
// Thread rules: one holder owns a LogWriter behind its own lock; the
// background flusher synchronises with it internally.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lines/log_entry.h"
#include "records/result.h"

namespace brindlex::log_writer {

class LogWriter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  struct Options {
    // Monotonic clock for the flush rules; steady_clock when empty.
    std::function<Instant()> now;
    // The bracketed time text of a record, without brackets; local time
    // "%Y-%m-%d %H:%M:%S%.3f" when empty.
    std::function<std::string()> time_text;
    // Flush after this long without writes (and the write rule's interval).
    std::chrono::milliseconds flush_after{100};
    // Register with the process's background flusher. Tests switch it off
    // and call flush_if_idle() themselves.
    bool background_flush = true;
    // Test seam: when set, each write to a regular file asks it first; a
    // non-zero answer fails that write with that error number (ENOSPC: a
    // full disk) without writing anything.
    std::function<int()> write_error;
  };

  LogWriter();
  explicit LogWriter(Options options);
  ~LogWriter();  // flushes
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Stores the settings, then opens (enabled with a path) or closes the file.
  // A file that cannot be opened gives "Failed to open log file: {}" and the
  // previous settings stay in force (the previous file keeps receiving).
  Status configure(bool enabled, const std::string& path);

  // Appends one record; succeeds without writing while piping is off.
  // Errors: "Failed to write log: {}", "Failed to flush log: {}" ({} the
  // system's message), each only for the first failure of an episode (a
  // full disk): later failures count the records lost and succeed, until a
  // write gets through (logged with the count) or the file is closed.
  Status write(const lines::LogEntry& entry);
  // The text of the failure of the episode under way; none while writes go
  // through.
  std::optional<std::string> failure() const;

  // Flushes when records are buffered and nothing was written for
  // `flush_after`. Returns true when it flushed.
  bool flush_if_idle();

  bool enabled() const;
  std::string path() const;
  // Records written since the last flush.
  std::size_t pending_lines() const;
  // Records dropped because the named pipe written to was full.
  std::uint64_t dropped_records() const;

  // The record text of an entry (with its trailing newline).
  static std::string record(const lines::LogEntry& entry, std::string_view time_text);
  // The current local time as "%Y-%m-%d %H:%M:%S%.3f".
  static std::string local_time_text();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Flushes every live writer's buffered records (also run at process exit).
void flush_all_writers();

}  // namespace brindlex::log_writer
