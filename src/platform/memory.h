#pragma once
// The process's memory counters, read from /proc/self/status.

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/result.h"

namespace brindlex::platform {

struct MemoryCounters {
  std::uint64_t working_set_bytes = 0;  // VmRSS
  std::uint64_t pagefile_bytes = 0;     // RssAnon + VmSwap: private memory, resident or swapped
};

// Reads the counters of this process.
Result<MemoryCounters> read_memory_counters();
// The machine's physical memory in bytes (none when the system does not say).
std::optional<std::uint64_t> physical_memory_bytes();
// The counters from the text of a status file ("Key:   <n> kB" lines). VmRSS
// and RssAnon must be present; VmSwap counts as 0 when absent.
Result<MemoryCounters> parse_proc_status(std::string_view text);

}  // namespace brindlex::platform
