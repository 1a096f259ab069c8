#pragma once
// Work over many stored entries, cut into consecutive slices that are done at
// once on a few threads. Callers keep each slice's results apart and combine
// them in slice order, so the outcome is that of one pass in order.

#include <cstddef>
#include <functional>

namespace brindlex::log_store {

// How many slices work over n entries is cut into: one per core the process
// may run on (its affinity, as `taskset` sets it), at most eight, and none
// smaller than 8,192 entries, below which starting a thread costs more than
// it saves. 1 for small n.
std::size_t slice_count(std::size_t n);

// Runs work(slice, from, to) for each of the `slices` consecutive slices of
// [0, n) (from < to, except for an empty n), the first on the calling thread
// and the others on threads of their own, and returns when all are done. An
// exception thrown by a slice is thrown here (that of the lowest slice). The
// caller's text::RegexLimitWatch counts on every slice's thread.
// The threads work over many entries runs on at once: one per core the
// process may run on, at most eight (slice_count's bound for a large n).
std::size_t slice_threads();

void run_slices(std::size_t n, std::size_t slices,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& work);

}  // namespace brindlex::log_store
