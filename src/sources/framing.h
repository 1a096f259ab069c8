#pragma once
// Line framing: bytes from a reader become Raw log entries, one per line.
//
// A line ends at a line feed; it is decoded as UTF-8 (a line that is not
// valid UTF-8 is kept with each ill-formed sequence as U+FFFD, counted and
// logged at debug level), loses its trailing White_Space (leading white
// space stays) and is dropped when nothing remains.
//
//   LineSink sink{sender};
//   LineBuffer buf;
//   buf.append(bytes); send_complete_lines(buf, sink);   // complete lines only
//   flush_line_buffer(buf, sink);                        // the rest, as one line
//
// No buffer grows without bound: a run of kMaxLineBytes without a line feed is
// released as one entry (cut at a character boundary) and framing continues.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lines/log_entry.h"
#include "runtime/channel.h"

namespace brindlex::sources {

using EntrySender = runtime::UnboundedSender<lines::LogEntry>;
using EntryReceiver = runtime::Receiver<lines::LogEntry>;

inline constexpr std::size_t kMaxLineBytes = 2 * 1024 * 1024;

// Counters of one reader family (a listener, a tailer); shared by its tasks.
struct LineStats {
  std::atomic<std::uint64_t> sent{0};               // entries queued
  std::atomic<std::uint64_t> invalid_utf8{0};       // lines kept with U+FFFD for invalid UTF-8
  std::atomic<std::uint64_t> oversized{0};          // lines released at kMaxLineBytes
  std::atomic<std::uint64_t> held_cut{0};           // partial lines sent at the held bound
  std::atomic<std::uint64_t> send_failed{0};        // entries lost to a closed queue
  std::atomic<std::uint64_t> datagrams_dropped{0};  // UDP: dropped by the system, buffer full
};

// Where framed lines go: a queue, and the counters to keep.
struct LineSink {
  explicit LineSink(EntrySender s, std::shared_ptr<LineStats> st = nullptr)
      : sender(std::move(s)), stats(st ? std::move(st) : std::make_shared<LineStats>()) {}

  // Decodes, trims and sends one line (without its line feed). `flushed` only
  // chooses the wording of the error line. Returns false only when the queue
  // is closed.
  bool send_line(std::string_view bytes, bool flushed = false) const;
  // Waits while the queue is at its pace (see lines::kQueueBytes); a reader
  // calls it before it reads more. False when the task was stopped while
  // waiting (the stop itself is not rethrown); true at once when the queue is
  // closed, whose sends then fail as before.
  boost::asio::awaitable<bool> wait_for_room() const;

  EntrySender sender;
  std::shared_ptr<LineStats> stats;  // never null
};

// A reader's bytes not yet sent. Consumed bytes are dropped lazily, so taking
// many lines out of one read moves the remainder once.
class LineBuffer {
 public:
  void append(std::string_view bytes) { data_.append(bytes.data(), bytes.size()); }
  bool empty() const { return size() == 0; }
  std::size_t size() const { return data_.size() - start_; }
  std::string_view view() const { return std::string_view(data_).substr(start_); }
  void consume(std::size_t n);
  void clear() {
    data_.clear();
    start_ = 0;
    scanned_ = 0;
  }
  // Bytes at the front already known to hold no line feed.
  std::size_t scanned() const { return scanned_; }
  void set_scanned(std::size_t n) { scanned_ = n; }
  // Gives back storage grown far past what is held (after a long line
  // left), keeping what is held.
  void shrink(std::size_t keep);
  // Room to read into directly: returns a pointer to `n` writable bytes at the
  // end; commit(k) keeps the first k of them.
  char* prepare(std::size_t n);
  void commit(std::size_t k);

 private:
  std::string data_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t pending_ = 0;  // bytes handed out by prepare()
};

// Sends every complete line of `buf` and removes it; then releases leading
// runs of kMaxLineBytes without a line feed. Afterwards `buf` holds no line
// feed and fewer than kMaxLineBytes bytes. Returns how many entries it queued.
std::size_t send_complete_lines(LineBuffer& buf, const LineSink& sink);

// The same cut of `buf` into lines, each handed to `add` as the text a
// framed line is sent as (decoded, trimmed, never empty; repaired lines and
// released runs counted in `stats`) instead of being sent. The view is valid
// only during the call.
void take_complete_lines(LineBuffer& buf, LineStats& stats,
                         const std::function<void(std::string_view)>& add);

// The same cut for a reader that keeps the bytes it read (a file being
// imported): the lines at the front of `data`, each handed to `add` as the
// text a framed line is sent as, with `in_data` true when that text is a view
// into `data` (else it views a repaired copy valid only during the call).
// The first `scanned` bytes are known to hold no line feed. Returns the bytes
// cut: the rest holds no line feed and is shorter than kMaxLineBytes (the
// start of a line that goes on), unless `at_end` says nothing follows it,
// when it is sent as the last line (as a flushed buffer is).
std::size_t take_lines(std::string_view data, std::size_t scanned, bool at_end, LineStats& stats,
                       const std::function<void(std::string_view line, bool in_data)>& add);

// The text of one line's bytes (without its line feed) as framing sends it:
// decoded (when the bytes are not valid UTF-8, a view into `repaired`, which
// holds them with each ill-formed sequence as U+FFFD; `repaired` is left
// alone otherwise) and without its trailing White_Space; empty when nothing
// is left, and then not sent.
std::string_view framed_line(std::string_view bytes, std::string& repaired);

// Sends whatever `buf` holds as one line and empties it; 1 when it queued
// an entry.
std::size_t flush_line_buffer(LineBuffer& buf, const LineSink& sink);

// How a TCP connection's bytes become lines. A line ends at a line feed or
// at a NUL (syslog senders end messages with either). How the connection
// frames its messages is read from its first bytes:
// - an octet count, a space and "<" (RFC 6587 octet counting, as
//   `logger --octet-count` and rsyslog send): each frame of that many bytes
//   is a line (a line feed or NUL inside a frame still splits it), and bytes
//   between frames that are no count are read as lines;
// - a syslog priority ("<13>") whose message never ends in a line feed or
//   NUL (as Python's SysLogHandler sends them when told to add no NUL): each
//   priority of that facility also starts a new line. The first message
//   tells: four priorities of its facility before any end mark, or some
//   and no end mark before the sender goes quiet (the idle flush) or within
//   kMaxLineBytes, make them starts; an end mark after fewer makes every
//   priority text, for good (a message that ends is never split inside);
// - anything else: lines end at a line feed or NUL only.
// Runs of kMaxLineBytes without an end are released as one entry each, as
// send_complete_lines does.
class StreamFraming {
 public:
  enum class Mode : std::uint8_t { undecided, lines, frames, priorities };

  // Appends `bytes` and sends every line they complete.
  void take(std::string_view bytes, const LineSink& sink);
  // Sends what is held as one line (a time-out, the end of the stream).
  void flush(const LineSink& sink);
  // Sends what is held as one entry now, keeping a character that the held
  // bytes end inside of for the line it belongs to; what follows continues
  // the same frame. The bytes sent.
  std::size_t release(const LineSink& sink);

  // Bytes held: a partial line (or a frame's count not yet complete).
  std::size_t held() const { return buf_.size(); }
  Mode mode() const { return mode_; }

 private:
  template <class Add>
  void cut(LineStats& stats, Add&& add);
  void decide();
  void to_priorities();
  void sent_from_frame(std::size_t n);

  LineBuffer buf_;
  Mode mode_ = Mode::undecided;
  bool priority_start_ = false;      // lines mode, opened by "<N>": may turn to priorities
  unsigned facility_ = 0;            // of that first priority
  std::size_t open_priorities_ = 0;  // of that facility in the open first message
  std::size_t frame_left_ = 0;       // frames mode: bytes of the current frame not yet cut
};

// Splits a whole text (an HTTP body) into lines at line feeds: a last piece
// after the final line feed is a line, an empty one is not. Each line is
// trimmed and sent like a framed line; stops at the first failed send and
// returns false then. Invalid UTF-8 in the text is kept as U+FFFD.
bool send_text_lines(std::string_view text, const LineSink& sink);

// The longest prefix of `bytes` of at most `limit` bytes that does not end in
// the middle of a UTF-8 sequence (never empty when `bytes` is not).
std::size_t utf8_cut(std::string_view bytes, std::size_t limit);

}  // namespace brindlex::sources
