// The bound of all stores together: stores over it evict from the ones that
// hold the most beyond their share, a raised limit keeps its room, protected
// entries are never taken, and every entry taken is counted.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "log_store/log_store.h"

namespace brindlex::log_store {
namespace {

std::int64_t fixed_clock() {
  return 1'700'000'000'123;
}

// A line of about 1 KiB.
Json line(int k) {
  return Json{{"Plain", std::to_string(k) + " " + std::string(1000, 'x')}};
}

struct Stores {
  std::shared_ptr<StoreBudget> budget = std::make_shared<StoreBudget>();
  std::vector<LogStore> stores;
  std::vector<std::size_t> added;

  explicit Stores(std::vector<std::size_t> limits) {
    for (std::size_t limit : limits) stores.emplace_back(limit, &fixed_clock, budget);
    added.assign(stores.size(), 0);
  }
  void add(std::size_t s, int n) {
    for (int k = 0; k < n; ++k) {
      stores[s].add(line(static_cast<int>(added[s]++)));
      // Never past the bound for longer than one growth step per store.
      const auto f = budget->figures();
      ASSERT_LE(f.bytes, f.bound + stores.size() * budget->check_step()) << "store " << s;
    }
  }
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const LogStore& st : stores) n += st.stored_bytes();
    return n;
  }
  // Every entry that left was counted: by the store it left and the budget.
  void expect_all_counted() const {
    std::uint64_t dropped = 0;
    for (std::size_t s = 0; s < stores.size(); ++s) {
      EXPECT_EQ(stores[s].memory_dropped(), added[s] - stores[s].len()) << "store " << s;
      dropped += stores[s].memory_dropped();
    }
    EXPECT_EQ(budget->figures().dropped, dropped);
  }
};

// Four stores of one limit under a bound of 256 KiB: the one that filled
// first gives first, until all hold about a quarter each.
TEST(StoreBudget, StoresOverTheBoundEvictFromTheOneThatHoldsTheMost) {
  constexpr std::size_t kBound = 256u << 10;
  Stores s({100'000, 100'000, 100'000, 100'000});
  s.budget->set_min_bytes(kBound);
  s.budget->set_cap(kBound);
  ASSERT_EQ(s.budget->figures().bound, kBound);
  ASSERT_LT(s.budget->check_step(), 1000u);  // every 1 KiB line checks

  s.add(0, 200);  // 200 KiB: within the bound
  EXPECT_EQ(s.stores[0].len(), 200u);
  EXPECT_EQ(s.stores[0].memory_dropped(), 0u);
  // The second store takes the total past the bound: the first gives.
  s.add(1, 80);
  EXPECT_LE(s.bytes(), kBound);
  EXPECT_GT(s.stores[0].memory_dropped(), 0u);
  EXPECT_EQ(s.stores[1].len(), 80u);
  EXPECT_EQ(s.stores[1].memory_dropped(), 0u);
  // All four fed: each ends near its share, the oldest of each gone.
  for (int round = 0; round < 10; ++round)
    for (std::size_t k = 1; k < 4; ++k) s.add(k, 10);
  EXPECT_LE(s.bytes(), kBound);
  const std::size_t one = s.stores[1].stored_bytes() / s.stores[1].len();
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(s.stores[k].stored_bytes(), kBound / 4 + 2 * one);
    EXPECT_GE(s.stores[k].stored_bytes(), kBound / 4 - 2 * one);
    const std::string newest = s.stores[k].all_entries().back()["Plain"].get<std::string>();
    EXPECT_EQ(newest.substr(0, newest.find(' ')), std::to_string(s.added[k] - 1));
  }
  s.expect_all_counted();
  EXPECT_GT(s.budget->figures().dropped, 0u);
}

// The bound is 512 bytes for every entry the limits allow together (here more
// than its fixed part): a store whose limit was raised keeps the room its
// limit asks for while stores of small limits flood.
TEST(StoreBudget, ARaisedLimitKeepsItsRoom) {
  Stores s({2000, 200, 200});
  s.budget->set_min_bytes(1024);
  const std::size_t bound = 2400 * LogStore::kBoundBytesPerEntry;
  ASSERT_EQ(s.budget->figures().bound, bound);
  s.add(0, 900);  // below its share of 2000/2400 of the bound
  ASSERT_LT(s.stores[0].stored_bytes(), bound * 2000 / 2400);
  for (int round = 0; round < 20; ++round) {
    s.add(1, 10);
    s.add(2, 10);
  }
  EXPECT_EQ(s.stores[0].len(), 900u);
  EXPECT_EQ(s.stores[0].memory_dropped(), 0u);
  // The two small ones share what is left (the room the first does not use).
  const std::size_t one = s.stores[1].stored_bytes() / s.stores[1].len();
  for (std::size_t k : {1u, 2u}) EXPECT_GT(s.stores[k].memory_dropped(), 0u);
  EXPECT_LE(s.stores[1].stored_bytes(), s.stores[2].stored_bytes() + 2 * one);
  EXPECT_LE(s.stores[2].stored_bytes(), s.stores[1].stored_bytes() + 2 * one);
  EXPECT_LE(s.bytes(), bound);
  EXPECT_GE(s.bytes(), bound - 3 * one);
  s.expect_all_counted();

  // A lowered limit lowers the bound and that store's share at once: its
  // newest 200 are what the limit keeps, and of those it gives as the others
  // do (the 700 the limit took are no memory drops).
  s.stores[0].set_max_logs(200);
  const std::size_t lowered = 600 * LogStore::kBoundBytesPerEntry;
  EXPECT_EQ(s.budget->figures().bound, lowered);
  EXPECT_LE(s.bytes(), lowered);
  EXPECT_LT(s.stores[0].len(), 200u);
  EXPECT_EQ(s.stores[0].memory_dropped(), 200 - s.stores[0].len());
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_LE(s.stores[k].stored_bytes(), lowered / 3 + 2 * one) << k;
    EXPECT_GE(s.stores[k].stored_bytes(), lowered / 3 - 2 * one) << k;
  }
}

// Pinned entries are never taken: the store that holds them keeps them, and
// the others give what is left, new lines included, each one counted. The
// owner of a store that gave while another grew is told; the one that grew
// is not.
TEST(StoreBudget, PinnedEntriesStayAndOwnersAreToldOfWhatOthersTook) {
  constexpr std::size_t kBound = 64u << 10;
  Stores s({100'000, 100'000});
  s.budget->set_min_bytes(kBound);
  s.budget->set_cap(kBound);
  int told[2] = {0, 0};
  for (int k = 0; k < 2; ++k) s.stores[k].on_budget_eviction([&told, k] { ++told[k]; });

  s.add(0, 40);
  for (const Json& e : s.stores[0].all_entries()) s.stores[0].pin(e["id"].get<std::string>());
  s.add(1, 30);
  // 40 pinned lines and what fits beside them of the other store's.
  EXPECT_EQ(s.stores[0].len(), 40u);
  EXPECT_EQ(s.stores[0].memory_dropped(), 0u);
  EXPECT_GT(s.stores[1].memory_dropped(), 0u);
  EXPECT_EQ(told[0], 0);
  EXPECT_EQ(told[1], 0);  // it grew itself
  s.expect_all_counted();

  // Unpinned, the first store holds the most beyond its share: the second
  // growing takes from it, and its owner hears of it.
  s.stores[0].clear_pins();
  s.add(1, 5);
  EXPECT_GT(s.stores[0].memory_dropped(), 0u);
  EXPECT_GT(told[0], 0);
  EXPECT_EQ(told[1], 0);
  EXPECT_LE(s.bytes(), kBound);
  s.expect_all_counted();

  // Stores that are gone leave the budget.
  s.stores.pop_back();
  EXPECT_EQ(s.budget->figures().stores, 1u);
  EXPECT_EQ(s.budget->figures().bytes, s.stores[0].stored_bytes());
}

// Every store made without a budget belongs to the process's one, whose
// bound is 2 GiB, or 512 bytes for every entry the limits allow, when that
// is more; a store given none is bounded by its own rules only.
TEST(StoreBudget, TheProcessBudgetHoldsEveryStoreMadeWithoutOne) {
  const auto& process = StoreBudget::process();
  const std::size_t before = process->figures().stores;
  LogStore a(10'000);
  LogStore b(10'000, nullptr, nullptr);
  EXPECT_EQ(process->figures().stores, before + 1);
  EXPECT_EQ(process->bound_for(40'000), StoreBudget::kMinBytes);
  EXPECT_EQ(process->bound_for(10'000'000), 10'000'000 * LogStore::kBoundBytesPerEntry);
  StoreBudget capped;
  capped.set_cap(std::size_t{1} << 30);
  EXPECT_EQ(capped.bound_for(10'000'000), std::size_t{1} << 30);
}

}  // namespace
}  // namespace brindlex::log_store
