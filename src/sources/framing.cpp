#include "sources/framing.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <optional>
#include <vector>

#include "sources/log.h"
#include "text/unicode.h"

namespace brindlex::sources {

namespace {

// The text a framed line is sent as: decoded and trimmed; empty when nothing
// is left after trimming. A line that is not valid UTF-8 (a Latin-1 line, a
// stray byte) is kept, each ill-formed sequence shown as U+FFFD (in
// `repaired`, which the result then views), and counted.
std::string_view framed_view(std::string_view bytes, bool flushed, LineStats& stats,
                             std::string& repaired) {
  if (!text::is_valid_utf8(bytes)) {
    stats.invalid_utf8.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().debug(
        "A line of {} bytes is not valid UTF-8: its invalid sequences are kept as U+FFFD",
        bytes.size());
    repaired = text::to_valid_utf8(bytes);
    bytes = repaired;
  }
  std::string_view line = text::trim_end(bytes);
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
      return;
    }
    // The queue is closed: every line of the batch is lost, as each one
    // sent alone would have been.
    sink_.stats->send_failed.fetch_add(n, std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) log_send_failed(false);
    entries_.clear();
  }

 private:
  static constexpr std::size_t kMaxBatch = 1024;
  const LineSink& sink_;
  std::vector<lines::LogEntry> entries_;
};

}  // namespace

bool LineSink::send_line(std::string_view bytes, bool flushed) const {
  auto line = framed_text(bytes, flushed, *stats);
  if (!line) return true;
  if (!sender.send(lines::LogEntry::raw(std::move(*line)))) {
    stats->send_failed.fetch_add(1, std::memory_order_relaxed);
    log_send_failed(flushed);
    return false;
  }
  stats->sent.fetch_add(1, std::memory_order_relaxed);
  return true;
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

// Cuts `buf` into lines: each complete line's bytes (without its line feed),
// then the leading runs of kMaxLineBytes without a line feed, go to `add`.
template <class Add>
void cut_complete_lines(LineBuffer& buf, LineStats& stats, Add&& add) {
  for (;;) {
    std::string_view data = buf.view();
    if (data.empty()) return;
    const std::size_t from = buf.scanned();
    const void* hit =
        from < data.size() ? std::memchr(data.data() + from, '\n', data.size() - from) : nullptr;
    if (hit != nullptr) {
      const std::size_t lf = static_cast<const char*>(hit) - data.data();
      if (lf <= kMaxLineBytes) {
        add(data.substr(0, lf));
        buf.consume(lf + 1);
        continue;
      }
    } else if (data.size() < kMaxLineBytes) {
      buf.set_scanned(data.size());
      return;
    }
    const std::size_t cut = utf8_cut(data, kMaxLineBytes);
    stats.oversized.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().warn("Line longer than {} bytes without a line feed; sending it in parts",
                           kMaxLineBytes);
    add(data.substr(0, cut));
    buf.consume(cut);
  }
}

}  // namespace

void send_complete_lines(LineBuffer& buf, const LineSink& sink) {
  LineBatch batch(sink);
  cut_complete_lines(buf, *sink.stats, [&](std::string_view bytes) { batch.add(bytes); });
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

void flush_line_buffer(LineBuffer& buf, const LineSink& sink) {
  if (buf.empty()) return;
  sink.send_line(buf.view(), true);
  buf.clear();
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
