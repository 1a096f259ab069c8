/*
 * Lifts the soft limit on open descriptors as far as the hard limit permits, and leaves the hard
 * limit itself unchanged.
 */
#include "platform/process_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace brindlex::platform {

namespace {

// The kernel's ceiling for RLIMIT_NOFILE.
rlim_t kernel_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long v = 0;
  if (in >> v && v > 0) return static_cast<rlim_t>(v);
  // 1 << 20 is 1048576, used when the file cannot be read or holds no positive number.
  return 1 << 20;
}

}  // namespace

Result<std::uint64_t> raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return Error{std::strerror(errno)};
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? kernel_ceiling() : lim.rlim_max;
  // A soft limit that is already high enough is kept, never lowered.
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= want) return lim.rlim_cur;
  rlimit raised{want, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return Error{std::strerror(errno)};
  return static_cast<std::uint64_t>(want);
}

}  // namespace brindlex::platform
