// The start-up merge of built-in items, and the asynchronous flavours of the
// store operations on the runtime.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "records/record.h"
#include "runtime/runtime.h"
#include "storage/library.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

namespace fs = std::filesystem;
using records::LogProcessor;

// Merges a small made-up catalogue of built-ins into stores that start empty or hold a prepared
// user library, and checks what is added, what is kept and what reaches the disk. The merge
// matches items by id and reports counts and errors per store, so a failure in one store leaves
// the others complete. The last test runs the asynchronous operations on a runtime, where changes
// have to wait for readers of the same store.
constexpr const char* kB1 = "00000000-0000-0000-0000-000000000001";
constexpr const char* kB2 = "00000000-0000-0000-0000-000000000002";
constexpr const char* kB3 = "00000000-0000-0000-0000-000000000003";

BuiltinCatalogue fake_catalogue() {
  BuiltinCatalogue c;
  c.processors = {testing::processor(kB1, "One", true), testing::processor(kB2, "Two", true),
                  testing::processor(kB3, "Three", true)};
  c.pipelines = {testing::pipeline("10000000-0000-0000-0000-000000000001", "P", true)};
  c.packs = {testing::pack("30000000-0000-0000-0000-000000000001", "G", true)};
  return c;
}

class MergeTest : public testing::StorageTest {
 protected:
  // The start-up callbacks return empty lists, so built-in items found later can only come from
  // the merge. A file already in the data folder is read here, which is why tests write theirs
  // first.
  LibraryStores open_all() {
    auto none_p = [] { return std::vector<records::LogProcessor>{}; };
    auto none_l = [] { return std::vector<records::PipelineTemplate>{}; };
    auto none_g = [] { return std::vector<records::GrokPatternPack>{}; };
    return {PatternStore::open(data()).value(), ProcessorStore::open(data(), none_p).value(),
            PipelineStore::open(data(), none_l).value(),
            GrokLibraryStore::open(data(), none_g).value()};
  }
};

TEST_F(MergeTest, AppendsMissingItemsAndKeepsStoredOnes) {
  // The user's library: a stored built-in whose texts differ from the
  // catalogue, a user record that took a built-in id, and a user record.
  auto stale = testing::processor(kB1, "One as stored", true);
  stale.description = "old text";
  // This record has the id of a built-in but not the built-in flag. It shows that the id alone
  // decides whether an item counts as present.
  auto squatter = testing::processor(kB3, "Mine now");
  auto mine = testing::processor("aaaaaaaa-0000-4000-8000-000000000009", "Mine");
  records::ProcessorFile f;
  f.processors = {mine, stale, squatter};
  write_file(data() / "processors/processors.json", records::to_pretty(f));

  LibraryStores stores = open_all();
  MergeOutcome out = merge_builtins_blocking(stores, fake_catalogue());
  EXPECT_TRUE(out.errors.empty());
  // Ids 1 and 3 are taken by the stored records, which leaves only "Two" to add. It goes behind
  // the user's records, whose order does not change.
  EXPECT_EQ(out.processors_added, 1u);
  EXPECT_EQ(out.pipelines_added, 1u);
  EXPECT_EQ(out.packs_added, 1u);

  const auto list = stores.processors->list_blocking();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], mine);
  EXPECT_EQ(list[1], stale);
  EXPECT_EQ(list[2], squatter);
  EXPECT_EQ(list[3].name, "Two");
  auto reread =
      records::read_text<records::ProcessorFile>(read_file(data() / "processors/processors.json"));
  EXPECT_EQ(reread->processors, list);

  // A second merge finds everything, adds nothing and still writes the files.
  fs::remove(data() / "pipelines/pipelines.json");
  out = merge_builtins_blocking(stores, fake_catalogue());
  EXPECT_EQ(out.processors_added + out.pipelines_added + out.packs_added, 0u);
  EXPECT_TRUE(fs::exists(data() / "pipelines/pipelines.json"));
  EXPECT_TRUE(fs::exists(data() / "grok-library/packs.json"));
  EXPECT_FALSE(fs::exists(data() / "patterns/patterns.json"));  // patterns have no built-ins
}

TEST_F(MergeTest, AFailedStoreDoesNotStopTheOthers) {
  LibraryStores stores = open_all();
  // A folder at the temporary name makes the pipeline save fail, while the other two stores can
  // still write.
  fs::create_directories(data() / "pipelines/pipelines.tmp");
  MergeOutcome out = merge_builtins_blocking(stores, fake_catalogue());
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message,
            "Failed to create temporary file at " + (data() / "pipelines/pipelines.tmp").string());
  EXPECT_TRUE(stores.pipelines->list_blocking().empty());  // restored
  // These stores hold the full catalogue, three processors and one pack, despite the error between
  // them.
  EXPECT_EQ(stores.processors->list_blocking().size(), 3u);
  EXPECT_EQ(stores.grok_library->list_blocking().size(), 1u);
}

TEST_F(MergeTest, AsynchronousOperationsOnTheRuntime) {
  LibraryStores stores = open_all();
  runtime::Runtime rt(2, 1);
  rt.start();
  MergeOutcome out = rt.block_on(merge_builtins(stores, fake_catalogue()));
  EXPECT_EQ(out.processors_added, 3u);

  // A change waits for a reader that holds the lock, and lands after it.
  auto reader = stores.processors->lock().lock_shared_blocking();
  SaveProcessorRequest r;
  r.name = "Async";
  auto task = rt.spawn(stores.processors->upsert(r));
  // Polls for up to 2000 rounds of at least a millisecond. The limit turns a change that never
  // queues into a failed assertion below instead of an endless loop.
  for (int i = 0; i < 2000 && stores.processors->lock().waiting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(stores.processors->lock().waiting(), 1u);
  // Reading without taking the lock is allowed here because the test still holds the shared lock.
  // The count is still 3, so the waiting change has not touched the list.
  EXPECT_EQ(stores.processors->file_unlocked().processors.size(), 3u);
  // The lock must be released before waiting for the task; the other way round, each would wait
  // for the other.
  reader.unlock();
  ASSERT_EQ(task.wait_blocking(), runtime::TaskEnd::completed);

  auto list = rt.block_on(stores.processors->list());
  // The three merged built-ins plus the new processor, which goes last.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.back().name, "Async");
  // The copy gets an id of its own, so it can be removed and looked up without touching "Async".
  auto copy = rt.block_on(stores.processors->duplicate(list.back().id));
  ASSERT_TRUE(copy.ok());
  EXPECT_TRUE(rt.block_on(stores.processors->remove(copy->id)).ok());
  EXPECT_EQ(rt.block_on(stores.processors->get(copy->id)), std::nullopt);
  // The merge above put this pack into the store, so it can be found by its catalogue id. Its name
  // "G" gives the file name.
  EXPECT_EQ(rt.block_on(stores.grok_library->export_pack(fake_catalogue().packs[0].id))->file_name,
            "g.grok");
  rt.stop();
}

}  // namespace
}  // namespace brindlex::storage
