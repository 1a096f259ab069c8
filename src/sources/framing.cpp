#include "sources/framing.h"

#include <cstring>

#include "sources/log.h"
#include "text/unicode.h"

namespace brindlex::sources {

bool LineSink::send_line(std::string_view bytes, bool flushed) const {
  if (!text::is_valid_utf8(bytes)) {
    stats->invalid_utf8.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().debug("Dropped a line of {} bytes that is not valid UTF-8", bytes.size());
    return true;
  }
  std::string_view line = text::trim_end(bytes);
  if (line.empty()) return true;
  if (flushed) {
    logs::listeners().trace("Flushing buffer as raw entry: {}", line);
  } else {
    logs::listeners().trace("Sending raw entry: {}", line);
  }
  if (!sender.send(log_store::LogEntry::raw(std::string(line)))) {
    stats->send_failed.fetch_add(1, std::memory_order_relaxed);
    if (flushed) {
      logs::listeners().error("Error sending flushed log entry: {}", "SendError { .. }");
    } else {
      logs::listeners().error("Error sending log entry: {}", "SendError { .. }");
    }
    return false;
  }
  stats->sent.fetch_add(1, std::memory_order_relaxed);
  return true;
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

void send_complete_lines(LineBuffer& buf, const LineSink& sink) {
  for (;;) {
    std::string_view data = buf.view();
    if (data.empty()) return;
    const std::size_t from = buf.scanned();
    const void* hit =
        from < data.size() ? std::memchr(data.data() + from, '\n', data.size() - from) : nullptr;
    if (hit != nullptr) {
      const std::size_t lf = static_cast<const char*>(hit) - data.data();
      if (lf <= kMaxLineBytes) {
        sink.send_line(data.substr(0, lf));
        buf.consume(lf + 1);
        continue;
      }
    } else if (data.size() < kMaxLineBytes) {
      buf.set_scanned(data.size());
      return;
    }
    const std::size_t cut = utf8_cut(data, kMaxLineBytes);
    sink.stats->oversized.fetch_add(1, std::memory_order_relaxed);
    logs::listeners().warn("Line longer than {} bytes without a line feed; sending it in parts",
                           kMaxLineBytes);
    sink.send_line(data.substr(0, cut));
    buf.consume(cut);
  }
}

void flush_line_buffer(LineBuffer& buf, const LineSink& sink) {
  if (buf.empty()) return;
  sink.send_line(buf.view(), true);
  buf.clear();
}

bool send_text_lines(std::string_view text, const LineSink& sink) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line =
        lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    line = text::trim_end(line);
    if (line.empty()) continue;
    logs::listeners().trace("HTTP received line: {}", line);
    if (!sink.sender.send(log_store::LogEntry::raw(std::string(line)))) {
      sink.stats->send_failed.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    sink.stats->sent.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace brindlex::sources
