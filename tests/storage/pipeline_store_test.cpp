// The pipeline store's save rules, summaries, duplicate and delete.

#include "storage/pipeline_store.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using records::PipelineTemplate;
namespace fs = std::filesystem;

// Runs PipelineStore against a real folder that lasts for one test. The fixture opens the store
// with no file present, so its list is the two default records: a built-in at index 0 and an
// auto-detected user pipeline at index 1. The tests then call the blocking operations and check
// the returned record or error text, then the list the store holds afterwards. Several checks
// address records by index, so the order of the defaults matters.
constexpr const char* kBuiltinId = "10000000-0000-0000-0000-000000000001";
constexpr const char* kAutoId = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kUnknownId = "bbbbbbbb-0000-4000-8000-000000000000";

class PipelineStoreTest : public testing::StorageTest {
 protected:
  // The base SetUp must run first: it makes the temporary root that data() builds its path from.
  void SetUp() override {
    StorageTest::SetUp();
    store_ = PipelineStore::open(data(), [] {
               auto detected = testing::pipeline(kAutoId, "Detected");
               detected.is_auto_detected = true;
               // One step and a multiline rule give the summary something to count and the update
               // something to clear.
               detected.steps = {{testing::uuid(kBuiltinId), true, 10, "msg", true}};
               detected.multiline_rule = records::MultilineRule{"^\\d", {}, false, 100};
               return std::vector<PipelineTemplate>{testing::pipeline(kBuiltinId, "JSON", true),
                                                    detected};
             }).value();
  }
  std::shared_ptr<PipelineStore> store_;
};

// Checks the error text of each refused call, then that the list is unchanged and that no file was
// written.
TEST_F(PipelineStoreTest, RefusalsLeaveTheStoreUntouched) {
  struct Case {
    const char* name;
    // A null id leaves the request without one, which makes it a create.
    const char* id;
    const char* message;
  };
  // The name is checked before the id is looked at. A blank name wins over both an unknown id and
  // a built-in one, and whitespace alone counts as blank.
  const Case cases[] = {
      {" \n ", kBuiltinId, "Pipeline name cannot be empty"},
      {"", kUnknownId, "Pipeline name cannot be empty"},
      {"", nullptr, "Pipeline name cannot be empty"},
      {"n", kUnknownId, "Pipeline not found"},
      {"n", kBuiltinId, "Cannot modify built-in pipeline"},
  };
  const auto before = store_->list_blocking();
  for (const auto& c : cases) {
    SavePipelineRequest r;
    r.name = c.name;
    if (c.id) r.id = testing::uuid(c.id);
    EXPECT_EQ(store_->upsert_blocking(r).error(), c.message);
  }
  EXPECT_EQ(store_->list_blocking(), before);
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kBuiltinId)).error(),
            "Cannot delete built-in pipeline");
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kUnknownId)).error(), "Pipeline not found");
  EXPECT_FALSE(fs::exists(store_->file_path()));
}

TEST_F(PipelineStoreTest, CreateAndUpdateFollowTheSaveRules) {
  SavePipelineRequest create;
  create.name = "Mine";
  create.is_auto_detected = true;
  records::LogPipelineStep dangling;  // names no processor: saved all the same
  dangling.processor_id = testing::uuid(kUnknownId);
  create.steps = {dangling};
  auto created = store_->upsert_blocking(create);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(created->is_auto_detected);
  // A new record carries the same time in both stamps, so they compare exactly equal.
  EXPECT_EQ(created->created_at, created->updated_at);
  // Creates append, so the new record is the last one.
  EXPECT_EQ(store_->list_blocking().back(), *created);

  // An update keeps isAutoDetected, clears what the request leaves out.
  SavePipelineRequest update;
  update.id = testing::uuid(kAutoId);
  update.name = "Renamed";
  auto updated = store_->upsert_blocking(update);
  ASSERT_TRUE(updated.ok());
  // The update works in place and the earlier create went to the end, so the record is still at
  // index 1.
  const PipelineTemplate stored = store_->list_blocking()[1];
  EXPECT_EQ(stored, *updated);
  EXPECT_TRUE(stored.is_auto_detected);
  EXPECT_TRUE(stored.steps.empty());
  EXPECT_FALSE(stored.multiline_rule);
  EXPECT_EQ(stored.created_at, testing::fixed_time());
}

TEST_F(PipelineStoreTest, SummariesAndDuplicates) {
  const auto summaries = store_->list_summaries_blocking();
  ASSERT_EQ(summaries.size(), 2u);
  // The text is compared whole, so key order counts, and a missing description must appear as
  // null.
  EXPECT_EQ(records::to_compact(summaries[1]),
            R"({"id":"aaaaaaaa-0000-4000-8000-000000000002","name":"Detected","description":null,)"
            R"("stepCount":1,"hasMultiline":true,"isBuiltIn":false})");

  auto copy = store_->duplicate_blocking(testing::uuid(kAutoId));
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->name, "Detected (Copy)");
  // The source has this flag set, so false here shows that duplicating resets it.
  EXPECT_FALSE(copy->is_auto_detected);
  EXPECT_FALSE(copy->is_built_in);
  EXPECT_EQ(copy->steps, store_->list_blocking()[1].steps);
  EXPECT_EQ(copy->multiline_rule, store_->list_blocking()[1].multiline_rule);
  EXPECT_EQ(store_->duplicate_blocking(testing::uuid(kUnknownId)).error(), "Pipeline not found");
}

TEST_F(PipelineStoreTest, FailedSaveRestoresTheList) {
  const auto before = store_->list_blocking();
  // A folder standing at the temporary file's name stops that file from being created, so each
  // save below fails.
  fs::create_directories(data() / "pipelines/pipelines.tmp");
  const std::string expected =
      "Failed to create temporary file at " + (data() / "pipelines/pipelines.tmp").string();
  SavePipelineRequest r;
  r.name = "x";
  EXPECT_EQ(store_->upsert_blocking(r).error(), expected);
  // With an id set, the same request now takes the update path instead of the create path.
  r.id = testing::uuid(kAutoId);
  EXPECT_EQ(store_->upsert_blocking(r).error(), expected);
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kAutoId)).error(), expected);
  // One comparison covers the failed create, update and delete: a change left behind by one of
  // them would show here.
  EXPECT_EQ(store_->list_blocking(), before);
}

}  // namespace
}  // namespace brindlex::storage
