#include "tabs/time_source.h"

namespace brindlex::tabs {

TimeSource TimeSource::real() {
  return TimeSource{runtime::real_clock(), [] { return records::Timestamp::now(); }};
}

std::string utc_text(const records::Timestamp& t) {
  // The text up to the seconds changes once a second, while entries are
  // stamped many times a second: each thread keeps the last one it wrote.
  struct Second {
    bool set = false;
    std::int64_t seconds = 0;
    std::string text;  // "YYYY-MM-DDTHH:MM:SS" (or a signed year)
  };
  thread_local Second last;
  if (t.nanos >= 1'000'000'000) {  // not a valid fraction: written as the record writes it
    std::string s = t.to_rfc3339();
    s.pop_back();
    return s + "+00:00";
  }
  if (!last.set || last.seconds != t.seconds) {
    records::Timestamp whole = t;
    whole.nanos = 0;
    last.text = whole.to_rfc3339();
    last.text.pop_back();  // the 'Z'
    last.seconds = t.seconds;
    last.set = true;
  }
  std::string s;
  s.reserve(last.text.size() + 16);
  s = last.text;
  if (t.nanos != 0) {
    // 3, 6 or 9 digits, as few as hold the fraction exactly.
    std::uint32_t value = t.nanos;
    int digits = 9;
    if (value % 1'000'000 == 0) {
      value /= 1'000'000;
      digits = 3;
    } else if (value % 1'000 == 0) {
      value /= 1'000;
      digits = 6;
    }
    char buf[10];
    for (int i = digits - 1; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    s += '.';
    s.append(buf, static_cast<std::size_t>(digits));
  }
  s += "+00:00";
  return s;
}

}  // namespace brindlex::tabs
