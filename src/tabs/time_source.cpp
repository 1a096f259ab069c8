#include "tabs/time_source.h"

namespace brindlex::tabs {

TimeSource TimeSource::real() {
  return TimeSource{runtime::real_clock(), [] { return records::Timestamp::now(); }};
}

std::string utc_text(const records::Timestamp& t) {
  std::string s = t.to_rfc3339();
  if (!s.empty() && s.back() == 'Z') {
    s.pop_back();
    s += "+00:00";
  }
  return s;
}

}  // namespace brindlex::tabs
