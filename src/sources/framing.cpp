#include "sources/framing.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <optional>
#include <vector>

#include "sources/log.h"
#include "text/unicode.h"

namespace brindlex::sources {

std::string_view framed_line(std::string_view bytes, std::string& repaired) {
  if (!text::is_valid_utf8(bytes)) {
    repaired = text::to_valid_utf8(bytes);
    bytes = repaired;
  }
  return text::trim_end(bytes);
}

namespace {

// The text a framed line is sent as: decoded and trimmed; empty when nothing
// is left after trimming. A line that is not valid UTF-8 (a Latin-1 line, a
// stray byte) is kept, each ill-formed sequence shown as U+FFFD (in
// `repaired`, which the result then views), and counted.
std::string_view framed_view(std::string_view bytes, bool flushed, LineStats& stats,
                             std::string& repaired) {
  const std::string_view line = framed_line(bytes, repaired);
  if (!repaired.empty()) {
    stats.invalid_utf8.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().debug(
        "A line of {} bytes is not valid UTF-8: its invalid sequences are kept as U+FFFD",
        bytes.size());
  }
  if (line.empty()) return line;
  if (flushed) {
    logs::listeners().trace("Flushing buffer as raw entry: {}", line);
  } else {
    logs::listeners().trace("Sending raw entry: {}", line);
  }
  return line;
}

std::optional<std::string> framed_text(std::string_view bytes, bool flushed, LineStats& stats) {
  std::string repaired;
  const std::string_view line = framed_view(bytes, flushed, stats, repaired);
  if (line.empty()) return std::nullopt;
  if (!repaired.empty()) {
    repaired.resize(line.size());
    return repaired;
  }
  return std::string(line);
}

void log_send_failed(bool flushed) {
  if (flushed) {
    logs::listeners().error("Error sending flushed log entry: {}", "SendError { .. }");
  } else {
    logs::listeners().error("Error sending log entry: {}", "SendError { .. }");
  }
}

// The lines framed out of one read, sent together: one lock of the queue
// and one wake-up of its reader for all of them, in order.
class LineBatch {
 public:
  explicit LineBatch(const LineSink& sink) : sink_(sink) {}
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;
  ~LineBatch() { send(); }

  void add(std::string_view bytes) {
    if (auto line = framed_text(bytes, false, *sink_.stats)) {
      entries_.push_back(lines::LogEntry::raw(std::move(*line)));
      if (entries_.size() >= kMaxBatch) send();
    }
  }

  void send() {
    if (entries_.empty()) return;
    const std::size_t n = entries_.size();
    if (sink_.sender.send_many(entries_)) {
      sink_.stats->sent.fetch_add(n, std::memory_order_relaxed);
      sent_ += n;
      return;
    }
    // The queue is closed: every line of the batch is lost, as each one
    // sent alone would have been.
    sink_.stats->send_failed.fetch_add(n, std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) log_send_failed(false);
    entries_.clear();
  }

  // The lines queued so far.
  std::size_t sent() const { return sent_; }

 private:
  static constexpr std::size_t kMaxBatch = 1024;
  const LineSink& sink_;
  std::vector<lines::LogEntry> entries_;
  std::size_t sent_ = 0;
};

// Sends one line: 1 when it was queued, 0 when nothing was left of it after
// trimming, -1 when the queue is closed.
int send_one(const LineSink& sink, std::string_view bytes, bool flushed) {
  auto line = framed_text(bytes, flushed, *sink.stats);
  if (!line) return 0;
  if (!sink.sender.send(lines::LogEntry::raw(std::move(*line)))) {
    sink.stats->send_failed.fetch_add(1, std::memory_order_relaxed);
    log_send_failed(flushed);
    return -1;
  }
  sink.stats->sent.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

}  // namespace

bool LineSink::send_line(std::string_view bytes, bool flushed) const {
  return send_one(*this, bytes, flushed) >= 0;
}

boost::asio::awaitable<bool> LineSink::wait_for_room() const {
  if (sender.has_room()) co_return true;
  try {
    (void)co_await sender.room();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) co_return false;
    throw;
  }
  co_return true;
}

void LineBuffer::consume(std::size_t n) {
  start_ += n;
  scanned_ = scanned_ > n ? scanned_ - n : 0;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  } else if (start_ > 64 * 1024 && start_ * 2 > data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
}

void LineBuffer::shrink(std::size_t keep) {
  if (data_.capacity() <= keep || size() > keep / 2) return;
  std::string(view()).swap(data_);
  start_ = 0;
}

char* LineBuffer::prepare(std::size_t n) {
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  pending_ = n;
  const std::size_t old = data_.size();
  data_.resize(old + n);
  return data_.data() + old;
}

void LineBuffer::commit(std::size_t k) {
  if (k > pending_) k = pending_;
  data_.resize(data_.size() - (pending_ - k));
  pending_ = 0;
}

std::size_t utf8_cut(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t cut = limit;
  // Step back over at most three continuation bytes so a character stays whole.
  for (int i = 0; i < 3 && cut > 0; ++i) {
    if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80 || cut == 0) cut = limit;
  return cut;
}

namespace {

// Cuts the front of `data` into lines: each complete line's bytes (without
// its line feed), then the leading runs of kMaxLineBytes without a line feed,
// go to `add`; returns the bytes cut. The first `scanned` bytes are known to
// hold no line feed; on return `scanned` says the same of what is left, which
// holds no line feed and is shorter than kMaxLineBytes.
template <class Add>
std::size_t cut_front(std::string_view data, std::size_t& scanned, LineStats& stats, Add&& add) {
  std::size_t at = 0;
  for (;;) {
    const std::string_view rest = data.substr(at);
    if (rest.empty()) {
      scanned = 0;
      return at;
    }
    const std::size_t from = std::min(scanned, rest.size());
    const void* hit =
        from < rest.size() ? std::memchr(rest.data() + from, '\n', rest.size() - from) : nullptr;
    if (hit != nullptr) {
      const std::size_t lf = static_cast<const char*>(hit) - rest.data();
      if (lf <= kMaxLineBytes) {
        add(rest.substr(0, lf));
        at += lf + 1;
        scanned = 0;
        continue;
      }
    } else if (rest.size() < kMaxLineBytes) {
      scanned = rest.size();
      return at;
    }
    const std::size_t cut = utf8_cut(rest, kMaxLineBytes);
    stats.oversized.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().warn("Line longer than {} bytes without a line feed; sending it in parts",
                           kMaxLineBytes);
    add(rest.substr(0, cut));
    at += cut;
    scanned = scanned > cut ? scanned - cut : 0;
  }
}

// The same for a reader's buffer, whose cut bytes it drops.
template <class Add>
void cut_complete_lines(LineBuffer& buf, LineStats& stats, Add&& add) {
  std::size_t scanned = buf.scanned();
  const std::size_t n = cut_front(buf.view(), scanned, stats, add);
  buf.consume(n);
  buf.set_scanned(scanned);
}

}  // namespace

std::size_t send_complete_lines(LineBuffer& buf, const LineSink& sink) {
  LineBatch batch(sink);
  cut_complete_lines(buf, *sink.stats, [&](std::string_view bytes) { batch.add(bytes); });
  batch.send();
  return batch.sent();
}

void take_complete_lines(LineBuffer& buf, LineStats& stats,
                         const std::function<void(std::string_view)>& add) {
  std::string repaired;
  cut_complete_lines(buf, stats, [&](std::string_view bytes) {
    repaired.clear();
    const std::string_view line = framed_view(bytes, false, stats, repaired);
    if (!line.empty()) add(line);
  });
}

std::size_t take_lines(std::string_view data, std::size_t scanned, bool at_end, LineStats& stats,
                       const std::function<void(std::string_view, bool)>& add) {
  std::string repaired;
  auto one = [&](std::string_view bytes, bool flushed) {
    repaired.clear();
    const std::string_view line = framed_view(bytes, flushed, stats, repaired);
    if (!line.empty()) add(line, repaired.empty());
  };
  std::size_t n =
      cut_front(data, scanned, stats, [&](std::string_view bytes) { one(bytes, false); });
  if (at_end && n < data.size()) {
    one(data.substr(n), true);
    n = data.size();
  }
  return n;
}

std::size_t flush_line_buffer(LineBuffer& buf, const LineSink& sink) {
  if (buf.empty()) return 0;
  const int sent = send_one(sink, buf.view(), true);
  buf.clear();
  return sent > 0 ? 1 : 0;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Storage a connection's buffer keeps once a long line has left it.
constexpr std::size_t kKeepBytes = 64 * 1024;
// An octet count has at most this many digits (a frame under a gigabyte).
constexpr std::size_t kMaxCountDigits = 9;
// A connection's first message holding this many priorities of its facility
// before a line feed or NUL is taken to be that many messages of a sender
// that ends none. A message whose text holds "<N>" of its own facility
// ("vector<10> resized", "temp <9>, limit <8>") holds fewer.
constexpr std::size_t kOpenPriorities = 4;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A syslog priority "<N>" (N from 0 to 191, without leading zeros) at the
// start of `s`: its length (and N in `value`); 0 when `s` does not start
// with one; kNone when `s` ends before it can tell.
std::size_t priority_at(std::string_view s, unsigned& value) {
  if (s.empty() || s[0] != '<') return 0;
  std::size_t i = 1;
  value = 0;
  while (i < s.size() && i <= 3 && is_digit(s[i])) value = value * 10 + (s[i++] - '0');
  if (i == s.size()) return kNone;
  const std::size_t digits = i - 1;
  if (digits == 0 || s[i] != '>' || (digits > 1 && s[1] == '0') || value > 191) return 0;
  return i + 1;
}

// The length of the longest prefix of `b` that does not end inside a UTF-8
// sequence (bytes that are no valid sequence at all count as whole).
std::size_t whole_utf8_prefix(std::string_view b) {
  std::size_t i = b.size();
  std::size_t cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(b[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return b.size();
  const auto lead = static_cast<unsigned char>(b[i - 1]);
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > cont + 1 ? i - 1 : b.size();
}

}  // namespace

void StreamFraming::decide() {
  const std::string_view data = buf_.view();
  if (data[0] >= '1' && data[0] <= '9') {
    std::size_t i = 1;
    while (i < data.size() && i < kMaxCountDigits && is_digit(data[i])) ++i;
    if (i == data.size()) return;  // the count may go on
    if (data[i] == ' ') {
      if (i + 1 == data.size()) return;
      if (data[i + 1] == '<') {
        mode_ = Mode::frames;
        return;
      }
    }
    mode_ = Mode::lines;
    return;
  }
  if (data[0] == '<') {
    unsigned pri = 0;
    const std::size_t n = priority_at(data, pri);
    if (n == kNone) return;
    priority_start_ = n > 0;
    facility_ = pri / 8;
  }
  mode_ = Mode::lines;
}

void StreamFraming::sent_from_frame(std::size_t n) {
  if (mode_ == Mode::frames) frame_left_ -= std::min(n, frame_left_);
}

template <class Add>
void StreamFraming::cut(LineStats& stats, Add&& add) {
  for (;;) {
    if (buf_.empty()) return;
    if (mode_ == Mode::undecided) {
      decide();
      if (mode_ == Mode::undecided) return;
    }
    const std::string_view data = buf_.view();
    if (mode_ == Mode::frames && frame_left_ == 0) {
      // A frame opens with its count and a space; bytes that are no count
      // (a line feed some senders put after a frame) are read as a line.
      std::size_t i = 0;
      while (i < data.size() && i < kMaxCountDigits && is_digit(data[i])) ++i;
      if (i > 0 && data[0] != '0') {
        if (i == data.size()) return;  // the count goes on in the next read
        if (data[i] == ' ') {
          std::size_t count = 0;
          for (std::size_t k = 0; k < i; ++k) count = count * 10 + (data[k] - '0');
          frame_left_ = count;
          buf_.consume(i + 1);
          continue;
        }
      }
    }
    const bool in_frame = mode_ == Mode::frames && frame_left_ > 0;
    const std::size_t limit = in_frame ? std::min(frame_left_, data.size()) : data.size();
    const bool priorities = mode_ == Mode::priorities || priority_start_;
    // The first end in [from, limit): a line feed or NUL (not part of either
    // line), or a priority that is not at the line's start (part of the next).
    const std::size_t from = std::min(buf_.scanned(), limit);
    const char* b = data.data();
    std::size_t end = kNone;
    std::size_t skip = 1;
    if (const void* lf = std::memchr(b + from, '\n', limit - from))
      end = static_cast<const char*>(lf) - b;
    std::size_t upto = end == kNone ? limit : end;
    if (const void* nul = std::memchr(b + from, '\0', upto - from)) {
      end = static_cast<const char*>(nul) - b;
      upto = end;
    }
    std::size_t unsure = kNone;  // a '<' that more bytes may make a priority
    if (priorities) {
      for (std::size_t p = std::max<std::size_t>(from, 1); p < upto;) {
        const void* lt = std::memchr(b + p, '<', upto - p);
        if (lt == nullptr) break;
        const std::size_t at = static_cast<const char*>(lt) - b;
        unsigned pri = 0;
        const std::size_t n = priority_at(data.substr(at, limit - at), pri);
        if (n == kNone) {
          unsure = at;
          break;
        }
        // A sender writes all its messages with one facility: a "<5>" in the
        // text of a message of facility 1 is text.
        if (n > 0 && pri / 8 == facility_) {
          if (mode_ == Mode::priorities) {
            end = at;
            skip = 0;
            break;
          }
          // The first message is still open: this may be the next one's
          // start or text of its own ("vector<10> resized"). It is counted
          // and the scan goes on to the end mark that would tell.
          ++open_priorities_;
        }
        p = at + 1;
      }
    }
    if (priority_start_) {
      // The first message shows how the sender ends them: kOpenPriorities
      // of its facility before any end mark, or some and no end mark in a
      // line's worth of bytes, make each such priority a start; an end mark
      // after fewer makes every priority text.
      if (open_priorities_ >= kOpenPriorities ||
          (end == kNone && open_priorities_ > 0 && data.size() >= kMaxLineBytes)) {
        to_priorities();
        continue;
      }
      if (end != kNone) {
        priority_start_ = false;
        open_priorities_ = 0;
      }
    }
    std::size_t line = kNone;  // a line of `line` bytes, then `skip` bytes, leave
    if (end != kNone) {
      line = end;
    } else if (in_frame && frame_left_ <= data.size()) {
      line = frame_left_;  // the frame ends the line
      skip = 0;
    } else if (data.size() < kMaxLineBytes) {
      buf_.set_scanned(unsure != kNone ? unsure : limit);
      return;
    }
    if (line == kNone || line > kMaxLineBytes) {
      line = utf8_cut(data, kMaxLineBytes);
      skip = 0;
      stats.oversized.fetch_add(1, std::memory_order_relaxed);
      logs::listeners().warn("Line longer than {} bytes without a line feed; sending it in parts",
                             kMaxLineBytes);
    }
    add(data.substr(0, line));
    buf_.consume(line + skip);
    sent_from_frame(line + skip);
  }
}

void StreamFraming::take(std::string_view bytes, const LineSink& sink) {
  buf_.append(bytes);
  {
    LineBatch batch(sink);
    cut(*sink.stats, [&](std::string_view line) { batch.add(line); });
  }
  buf_.shrink(kKeepBytes);
}

void StreamFraming::to_priorities() {
  mode_ = Mode::priorities;
  priority_start_ = false;
  open_priorities_ = 0;
  buf_.set_scanned(0);  // the priorities counted are read again as starts
}

void StreamFraming::flush(const LineSink& sink) {
  if (buf_.empty()) return;
  if (mode_ == Mode::undecided) mode_ = Mode::lines;
  if (priority_start_ && open_priorities_ > 0) {
    // The first message has not ended while its sender went quiet: the
    // sender ends none, and the priorities held start messages.
    to_priorities();
    {
      LineBatch batch(sink);
      cut(*sink.stats, [&](std::string_view line) { batch.add(line); });
    }
  }
  if (!buf_.empty()) {
    sink.send_line(buf_.view(), true);
    sent_from_frame(buf_.size());
    buf_.clear();
  }
  buf_.shrink(kKeepBytes);
}

std::size_t StreamFraming::release(const LineSink& sink) {
  if (buf_.empty()) return 0;
  if (mode_ == Mode::undecided) mode_ = Mode::lines;
  const std::size_t n = whole_utf8_prefix(buf_.view());
  if (n == 0) return 0;
  sink.send_line(buf_.view().substr(0, n), true);
  buf_.consume(n);
  sent_from_frame(n);
  open_priorities_ = 0;  // they left with the bytes
  // What is held is bounded by its storage, not only by its bytes.
  buf_.shrink(kKeepBytes);
  return n;
}

bool send_text_lines(std::string_view input, const LineSink& sink) {
  std::string repaired;
  if (!text::is_valid_utf8(input)) {
    repaired = text::to_valid_utf8(input);
    input = repaired;
  }
  const std::string_view text = input;
  // Sent in batches; a closed queue refuses the first batch it meets, and
  // that counts as the one failed send.
  constexpr std::size_t kBatch = 1024;
  std::vector<lines::LogEntry> batch;
  auto send = [&] {
    const std::size_t n = batch.size();
    if (n == 0) return true;
    if (!sink.sender.send_many(batch)) {
      sink.stats->send_failed.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    sink.stats->sent.fetch_add(n, std::memory_order_relaxed);
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line =
        lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    line = text::trim_end(line);
    if (line.empty()) continue;
    logs::listeners().trace("HTTP received line: {}", line);
    batch.push_back(lines::LogEntry::raw(std::string(line)));
    if (batch.size() >= kBatch && !send()) return false;
  }
  return send();
}

}  // namespace brindlex::sources
