#include "tabs/time_source.h"

#include "lines/utc_time.h"

namespace brindlex::tabs {

TimeSource TimeSource::real() {
  return TimeSource{runtime::real_clock(), [] { return records::Timestamp::now(); }};
}

std::string utc_text(const records::Timestamp& t) {
  if (t.nanos >= 1'000'000'000) {  // not a valid fraction: written as the record writes it
    std::string s = t.to_rfc3339();
    s.pop_back();
    return s + "+00:00";
  }
  std::string s;
  s.reserve(40);
  lines::append_utc_rfc3339(s, t);
  return s;
}

}  // namespace brindlex::tabs
