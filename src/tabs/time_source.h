#pragma once
// The clocks a tab reads: the monotonic clock that drives its push throttle,
// multiline time-outs, aggregation interval and sampling trigger, and the
// wall clock that stamps entries and statuses. Tests pass a manual clock.

#include <functional>
#include <memory>
#include <string>

#include "records/datetime.h"
#include "runtime/clock.h"

namespace brindlex::tabs {

struct TimeSource {
  std::shared_ptr<runtime::Clock> steady;
  std::function<records::Timestamp()> wall;

  // The real steady clock and the system's UTC time.
  static TimeSource real();

  runtime::Clock::time_point now() const { return steady->now(); }
  records::Timestamp wall_now() const { return wall(); }
};

// RFC 3339 in UTC with the offset written "+00:00" and a fraction only when it
// is not zero (3, 6 or 9 digits): "2024-01-15T10:30:00.120+00:00".
std::string utc_text(const records::Timestamp& t);

}  // namespace brindlex::tabs
