/*
 * Cuts a range of entries into consecutive slices of nearly equal size and works on them in
 * parallel. The core count, read once from the process's affinity mask, bounds how many slices
 * there are. run_slices keeps slice 0 on the calling thread, joins the other threads and then
 * rethrows the first failure in slice order.
 */
#include "log_store/slices.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "text/regex.h"

namespace brindlex::log_store {

namespace {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// On a shared, busy 8-core machine eight slices still scanned 100,000
// entries faster than four.
constexpr std::size_t kMinSlice = 8192;
constexpr std::size_t kMaxSlices = 8;

}  // namespace

std::size_t slice_count(std::size_t n) {
  return std::max<std::size_t>(1, std::min(slice_threads(), n / kMinSlice));
}

std::size_t slice_threads() {
  static const std::size_t cores = usable_cores();
  return std::min(cores, kMaxSlices);
}

void run_slices(std::size_t n, std::size_t slices,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  if (slices < 2) {
    work(0, 0, n);
    return;
  }
  // Rounded up so that the slices cover all of n: 20,001 entries in 2 slices give 10,001 and
  // 10,000.
  const std::size_t per = (n + slices - 1) / slices;
  std::vector<std::exception_ptr> failed(slices);
  // Searches stopped at a regex limit count for the caller's watch.
  text::RegexLimitWatch* const watch = text::RegexLimitWatch::current();
  auto run = [&](std::size_t i) {
    const text::RegexLimitWatch::Join join(watch);
    try {
      work(i, std::min(n, i * per), std::min(n, (i + 1) * per));
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  {
    // The jthreads join when this block ends, so `failed` is read only after every slice has
    // finished.
    std::vector<std::jthread> workers;
    workers.reserve(slices - 1);
    for (std::size_t i = 1; i < slices; ++i) workers.emplace_back(run, i);
    run(0);
  }
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace brindlex::log_store
