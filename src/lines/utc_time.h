#pragma once
// The arrival time written as entries carry it (log_entry.cpp).

#include <string>

#include "records/datetime.h"

namespace brindlex::lines {

// utc_rfc3339 (log_entry.h) appended to `out`, for a time whose nanos are
// below 10^9. The text up to the seconds changes once a second while entries
// are stamped many times a second: each thread keeps the last one it wrote.
void append_utc_rfc3339(std::string& out, const records::Timestamp& t);

}  // namespace brindlex::lines
