// Stored entries live in chunks of their own; a chunk goes back to the system
// once its last entry is freed. An entry that outlives its neighbours (a
// pinned one, kept while everything around it is evicted) must not keep
// their chunk: it moves, unchanged, to a fresh block.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_store/entry_arena.h"
#include "log_store/log_store.h"

namespace brindlex::log_store {
namespace {

TEST(EntryArena, PinnedEntriesKeepNoChunksOfTheirEvictedNeighbours) {
  // Counted without the spare chunks earlier tests left for reuse.
  detail::release_spare_chunks();
  const std::size_t before = detail::mapped_entry_bytes();
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  {
    LogStore store(100);
    const std::string pad(200, 'x');
    // 50 pins, each far from the next: without the move each would hold a
    // chunk of its own (50 x 64 KiB); with it, the pins newer than the
    // stranded age hold about as many chunks as that age counts.
    for (int k = 0; k < 200'000; ++k) {
      StoredPtr e = store.add_stored(Json{{"Plain", pad + std::to_string(k)}});
      if (k % 4000 == 0) {
        store.pin(std::string(e->id));
        ids.emplace_back(e->id);
        texts.push_back(e->text.str());
      }
    }
    detail::release_spare_chunks();
    EXPECT_LT(detail::mapped_entry_bytes() - before, std::size_t{2} << 20);

    const std::vector<StoredPtr> found = store.find(ids);
    ASSERT_EQ(found.size(), ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      ASSERT_NE(found[k], nullptr) << ids[k];
      EXPECT_EQ(found[k]->id, ids[k]);
      EXPECT_EQ(found[k]->text.str(), texts[k]);
      EXPECT_EQ(found[k]->with_id()["id"], ids[k]);
    }
  }
  // Every chunk of the store's entries is free again (a few stay for reuse).
  detail::release_spare_chunks();
  EXPECT_LE(detail::mapped_entry_bytes(), before + detail::kChunkSize);
}

TEST(EntryArena, LargeEntriesGetBlocksOfTheirOwn) {
  const std::size_t before = detail::mapped_entry_bytes();
  {
    LogStore store(10);
    const std::string big(3 * detail::kChunkSize, 'y');
    StoredPtr e = store.add_stored(Json{{"Plain", big}});
    EXPECT_EQ(e->text.str(), std::string("{\"Plain\":\"") + big + "\",\"id\":\"" + std::string(e->id) + "\"}");
    EXPECT_GE(detail::mapped_entry_bytes() - before, big.size());
  }
  EXPECT_LE(detail::mapped_entry_bytes(), before + detail::kChunkSize);
}

// An entry counts its holders in its own block: copies on many threads at
// once neither free it early (its text stays its own while new entries are
// cut meanwhile) nor keep it alive past its last holder (every chunk comes
// back).
TEST(EntryArena, EntriesAreFreedWithTheirLastHolderOnAnyThread) {
  const std::size_t before = detail::mapped_entry_bytes();
  {
    std::vector<StoredPtr> held;
    std::vector<std::string> texts;
    {
      LogStore store(20'000);
      for (int k = 0; k < 20'000; ++k) store.add_stored(Json{{"Plain", "line " + std::to_string(k)}});
      held = store.snapshot();
      store.clear(false);
    }
    for (const StoredPtr& e : held) {
      ASSERT_EQ(e.use_count(), 1u);
      texts.push_back(e->text.str());
    }
    // Holders come and go on four threads while a second store cuts blocks.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&held] {
        for (int round = 0; round < 20; ++round) {
          std::vector<StoredPtr> copies(held.begin(), held.end());
          std::vector<StoredPtr> moved;
          for (StoredPtr& c : copies) moved.push_back(std::move(c));
          for (StoredPtr& c : copies) EXPECT_EQ(c, nullptr);
        }
      });
    LogStore other(20'000);
    for (int k = 0; k < 40'000; ++k) other.add_stored(Json{{"Plain", "other " + std::to_string(k)}});
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < held.size(); ++k) {
      ASSERT_EQ(held[k].use_count(), 1u);
      ASSERT_EQ(held[k]->text.str(), texts[k]);
    }
    StoredPtr copy = held.front();
    EXPECT_EQ(held.front().use_count(), 2u);
    copy.reset();
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(held.front().use_count(), 1u);
  }
  detail::release_spare_chunks();
  EXPECT_LE(detail::mapped_entry_bytes(), before + detail::kChunkSize);
}

}  // namespace
}  // namespace brindlex::log_store
