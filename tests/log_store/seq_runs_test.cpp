// Insertion numbers kept as runs against a plain list of them, through the
// changes a store makes (adds at the end, evictions from the front, entries
// put back in front or between, removals anywhere): every number, every
// search and the runs must be the list's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "log_store/seq_runs.h"

namespace brindlex::log_store {
namespace {

// Drives the runs and a deque through the same random change, then compares size, numbers, runs, a
// partial walk and searches. Seeds are fixed, so a failing seed and step can be replayed.
TEST(SeqRuns, EveryChangeReadsAsThePlainList) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    SeqRuns runs;
    std::deque<std::uint64_t> want;
    std::uint64_t next = 1000;
    for (int step = 0; step < 300; ++step) {
      const unsigned op = rng() % 10;
      if (op < 4 || want.empty()) {
        // A skip leaves a gap, so the next number starts a new run; without one it extends the
        // last. The counter never goes back, even after erasures, which keeps the list ascending.
        if (rng() % 4 == 0) next += 1 + rng() % 5;
        runs.push_back(next);
        want.push_back(next++);
      } else if (op < 5) {
        runs.pop_front();
        want.pop_front();
      } else if (op < 6) {
        // One to three below the front: one below extends the first run, more opens a new one.
        // Starting at 1000, 300 steps cannot bring this below zero.
        const std::uint64_t seq = want.front() - 1 - rng() % 3;
        runs.push_front(seq);
        want.push_front(seq);
      } else if (op < 7) {
        // A number between two that are apart.
        std::size_t pos = 1;
        while (pos < want.size() && want[pos] == want[pos - 1] + 1) ++pos;
        // No gap to fill, so nothing changed and the checks are skipped.
        if (pos == want.size()) continue;
        // Between 7 and 10 this gives 8 or 9. The modulus is at least 1 because the scan stopped
        // at a gap.
        const std::uint64_t seq = want[pos - 1] + 1 + rng() % (want[pos] - want[pos - 1] - 1);
        runs.insert(pos, seq);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(pos), seq);
      } else if (op < 8) {
        const std::size_t pos = rng() % want.size();
        const std::size_t count = 1 + rng() % (want.size() - pos);
        runs.erase(pos, count);
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(pos),
                   want.begin() + static_cast<std::ptrdiff_t>(pos + count));
      } else {
        std::vector<std::pair<std::size_t, std::size_t>> gone;
        // Ranges come out ascending and apart, with at least one kept entry between them; a short
        // list may yield none.
        for (std::size_t pos = rng() % 3; pos < want.size(); pos += 1 + rng() % 8) {
          const std::size_t count = 1 + rng() % std::min<std::size_t>(want.size() - pos, 4);
          gone.emplace_back(pos, count);
          pos += count;
        }
        runs.erase(gone);
        // Back to front, so positions still to be erased stay valid.
        for (auto r = gone.rbegin(); r != gone.rend(); ++r)
          want.erase(want.begin() + static_cast<std::ptrdiff_t>(r->first),
                     want.begin() + static_cast<std::ptrdiff_t>(r->first + r->second));
      }
      ASSERT_EQ(runs.size(), want.size()) << "step " << step;
      std::vector<SeqRuns::Run> want_runs;
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(runs.at(i), want[i]) << "step " << step << " at " << i;
        // Runs must be as long as possible: 5, 6, 9 reads as {5, 2}, {9, 1}, and inserting 7 and 8
        // must leave one run.
        if (!want_runs.empty() && want_runs.back().first + want_runs.back().count == want[i])
          ++want_runs.back().count;
        else
          want_runs.push_back({want[i], 1});
      }
      const auto got_runs = runs.runs();
      ASSERT_EQ(got_runs.size(), want_runs.size()) << "step " << step;
      for (std::size_t i = 0; i < got_runs.size(); ++i) {
        EXPECT_EQ(got_runs[i].first, want_runs[i].first);
        EXPECT_EQ(got_runs[i].count, want_runs[i].count);
      }
      std::size_t visited = 0;
      // An empty list has no modulus; the walk then visits nothing.
      const std::size_t from = want.empty() ? 0 : rng() % want.size();
      runs.for_each(from, want.size(), [&](std::size_t pos, std::uint64_t q) {
        EXPECT_EQ(q, want[pos]);
        ++visited;
      });
      EXPECT_EQ(visited, want.size() - from);
      for (int k = 0; k < 10 && !want.empty(); ++k) {
        // From two below the front to two above the back, so searches also miss on both sides and
        // in gaps.
        const std::uint64_t seq = want.front() - 2 + rng() % (want.back() - want.front() + 5);
        EXPECT_EQ(runs.lower(seq), static_cast<std::size_t>(
                                       std::lower_bound(want.begin(), want.end(), seq) - want.begin()));
        EXPECT_EQ(runs.upper(seq), static_cast<std::size_t>(
                                       std::upper_bound(want.begin(), want.end(), seq) - want.begin()));
      }
    }
  }
}

}  // namespace
}  // namespace brindlex::log_store
