// The numbers a tab holds for its pushes, as runs or one by one, against a
// plain list of them through random appends and removals: every number, and
// every search from every place, must be the list's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <utility>
#include <vector>

#include "tabs/held_entries.h"

namespace brindlex::tabs {
namespace {

void expect_same(const HeldEntries& held, const std::deque<std::uint64_t>& want,
                 std::mt19937& rng) {
  ASSERT_EQ(held.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(held[i], want[i]) << "at " << i;
  for (int k = 0; k < 20; ++k) {
    const std::uint64_t top = want.empty() ? 10 : want.back() + 3;
    std::uint64_t seq = rng() % (top + 1);
    // Numbers near the held ones, whatever their size.
    if (!want.empty() && k % 2) seq = want[rng() % want.size()] + rng() % 3 - 1;
    const std::size_t from = want.empty() ? 0 : rng() % (want.size() + 1);
    const auto b = want.begin() + static_cast<std::ptrdiff_t>(from);
    EXPECT_EQ(held.lower(seq, from),
              static_cast<std::size_t>(std::lower_bound(b, want.end(), seq) - want.begin()))
        << seq << " from " << from;
    EXPECT_EQ(held.upper(seq, from),
              static_cast<std::size_t>(std::upper_bound(b, want.end(), seq) - want.begin()))
        << seq << " from " << from;
  }
}

// Dense numbers (every entry, few gaps) stay runs; sparse ones (a query's
// scattered matches) go one by one, in four bytes past the first until a
// number lies 2^32 or more past it; all read the same.
TEST(HeldEntries, RunsAndSingleNumbersReadAsThePlainList) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // How often a number is skipped: never, now and then, or most of the time.
    const unsigned gaps[] = {0, 20, 2};
    const unsigned gap = gaps[seed % 3];
    // Some runs jump by 2^32 once: the numbers after it are kept whole.
    const int jump_at = seed % 4 == 0 ? 100 : -1;
    bool went_wide = false;
    HeldEntries held;
    std::deque<std::uint64_t> want;
    std::uint64_t next = 1 + rng() % 5;
    bool went_flat = false;
    for (int step = 0; step < 200; ++step) {
      if (step == jump_at) next += std::uint64_t{1} << 32;
      if (rng() % 3 != 0) {
        std::vector<std::uint64_t> fresh;
        for (std::size_t k = rng() % 40; k > 0; --k) {
          if (gap && rng() % gap == 0) next += 1 + rng() % 3;
          fresh.push_back(next++);
        }
        held.append(fresh);
        want.insert(want.end(), fresh.begin(), fresh.end());
      } else if (!want.empty()) {
        // Runs of positions leave: the oldest (eviction), and some inside
        // (unpinned or unguarded entries).
        std::vector<std::pair<std::size_t, std::size_t>> gone;
        std::size_t pos = rng() % 2 ? 0 : rng() % want.size();
        while (pos < want.size() && gone.size() < 4) {
          const std::size_t count = 1 + rng() % std::min<std::size_t>(want.size() - pos, 6);
          gone.emplace_back(pos, count);
          pos += count + 1 + rng() % 10;
        }
        held.erase(gone);
        for (auto r = gone.rbegin(); r != gone.rend(); ++r)
          want.erase(want.begin() + static_cast<std::ptrdiff_t>(r->first),
                     want.begin() + static_cast<std::ptrdiff_t>(r->first + r->second));
      }
      went_flat = went_flat || held.flat();
      went_wide = went_wide || held.wide();
      ASSERT_NO_FATAL_FAILURE(expect_same(held, want, rng)) << "step " << step;
    }
    if (gap == 0) EXPECT_FALSE(went_flat);
    if (gap == 2) EXPECT_TRUE(went_flat);
    if (gap == 2) EXPECT_EQ(went_wide, jump_at >= 0);
    held.clear();
    EXPECT_EQ(held.size(), 0u);
    EXPECT_FALSE(held.flat());
  }
}

}  // namespace
}  // namespace brindlex::tabs
