/*
 * Gets memory figures from Linux: the process's counters from the text of /proc/self/status, the
 * machine's memory from sysconf. read_memory_counters() only fetches the text; parse_proc_status()
 * picks out the fields, scanning the text anew for each through field_bytes().
 */
#include "platform/memory.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace brindlex::platform {

namespace {

// The value of "key:" in kB, as bytes.
std::optional<std::uint64_t> field_bytes(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow the key directly, so a longer name that begins with the key doesn't
    // match. The length test comes first because it makes the index valid.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    std::string_view rest = line.substr(key.size() + 1);
    std::size_t i = rest.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    bool any = false;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      // Stops while v * 10 + 9 still fits, so the next step can't wrap.
      if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(rest[i] - '0');
      any = true;
    }
    if (!any) return std::nullopt;
    std::string_view unit = rest.substr(i);
    // With nothing after the number the search gives npos, which min() turns into an empty unit,
    // refused below. "VmRSS:  1234 kB" passes and gives 1234 * 1024 = 1263616.
    unit.remove_prefix(std::min(unit.find_first_not_of(" \t"), unit.size()));
    if (unit != "kB") return std::nullopt;
    if (v > UINT64_MAX / 1024) return std::nullopt;
    return v * 1024;
  }
  return std::nullopt;
}

}  // namespace

Result<MemoryCounters> parse_proc_status(std::string_view text) {
  auto rss = field_bytes(text, "VmRSS");
  auto anon = field_bytes(text, "RssAnon");
  if (!rss || !anon) return Error{"process memory counters are unavailable"};
  MemoryCounters c;
  c.working_set_bytes = *rss;
  c.pagefile_bytes = *anon + field_bytes(text, "VmSwap").value_or(0);
  return c;
}

Result<MemoryCounters> read_memory_counters() {
  std::ifstream in("/proc/self/status");
  if (!in) return Error{"process memory counters are unavailable"};
  std::stringstream buf;
  buf << in.rdbuf();
  return parse_proc_status(buf.str());
}

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf answers -1 for a value it can't give, which the casts below would turn into a huge
  // number.
  if (pages <= 0 || page <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace brindlex::platform
