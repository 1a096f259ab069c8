// The processor store's operations: save rules, lookups, summaries,
// duplicate, delete, and the state after a failed save.

#include "storage/processor_store.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using records::LogProcessor;
using records::ProcessorConfig;
using Type = records::ProcessorConfig::Type;
namespace fs = std::filesystem;

// Runs ProcessorStore against a temporary data folder, starting from two default records: a
// built-in at index 0 and a fully filled user record at index 1. Requests go through the store's
// blocking operations, and the tests compare the result, the list in memory and often the file
// read back from disk. Raw edits through update_blocking build states that the normal save path is
// not used for, such as two records sharing an id. The failure test blocks the temporary file to
// show that memory and disk keep their earlier content.
constexpr const char* kBuiltinId = "00000000-0000-0000-0000-000000000001";
constexpr const char* kUserId = "aaaaaaaa-0000-4000-8000-000000000001";

class ProcessorStoreTest : public testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store_ = ProcessorStore::open(data(), [] {
               auto user = testing::processor(kUserId, "User grok");
               // The pattern and the extra named pattern let the tests tell whether an update
               // drops them and a duplicate copies them.
               user.config = {Type::Grok, "%{WORD:w}", {{"EXTRA", "x+"}}};
               user.description = "old";
               // Set so that an update can be seen to keep it and a duplicate to clear it.
               user.last_used_at = testing::fixed_time();
               return std::vector<LogProcessor>{testing::processor(kBuiltinId, "JSON", true), user};
             }).value();
  }
  // A folder at the temporary name makes every save fail.
  void break_saves() { fs::create_directories(data() / "processors/processors.tmp"); }
  // The message names the temporary path, not the final file, because that is where the save
  // stops.
  std::string tmp_error() const {
    return "Failed to create temporary file at " + (data() / "processors/processors.tmp").string();
  }
  // Builds a create request, since no id is set; callers add one to turn it into an update. The
  // empty default pattern is accepted for Json and Logfmt but refused for Grok and Regex.
  static SaveProcessorRequest request(std::string name, Type type, std::string pattern = {}) {
    SaveProcessorRequest r;
    r.name = std::move(name);
    r.config.type = type;
    r.config.pattern = std::move(pattern);
    return r;
  }
  std::shared_ptr<ProcessorStore> store_;
};

TEST_F(ProcessorStoreTest, ValidationComesFirst) {
  struct Case {
    SaveProcessorRequest req;
    const char* message;
  };
  // Takes the request by value, so each table row gets its own copy with the id filled in.
  auto with_id = [](SaveProcessorRequest r, const char* id) {
    r.id = testing::uuid(id);
    return r;
  };
  // A blank name is reported even when the id is a built-in one, and the ideographic space U+3000
  // counts as blank just as a tab does. The Json rows carry no pattern and still get as far as the
  // id checks, so the pattern rule depends on the type.
  const Case cases[] = {
      {request("   ", Type::Grok, ""), "Processor name cannot be empty"},
      {with_id(request("\u3000\t", Type::Json), kBuiltinId), "Processor name cannot be empty"},
      {request("n", Type::Grok, ""), "Grok pattern cannot be empty"},
      {request("n", Type::Regex, " \t"), "Regex pattern cannot be empty"},
      {with_id(request("n", Type::Json), "bbbbbbbb-0000-4000-8000-000000000000"),
       "Processor not found"},
      {with_id(request("n", Type::Json), kBuiltinId), "Cannot modify built-in processor"},
  };
  const auto before = store_->list_blocking();
  for (const auto& c : cases) {
    auto r = store_->upsert_blocking(c.req);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(store_->list_blocking(), before);
  EXPECT_FALSE(fs::exists(store_->file_path()));  // nothing was saved
}

TEST_F(ProcessorStoreTest, CreateAppendsAUserProcessor) {
  // Neither type needs a pattern, so both requests pass with it empty.
  for (Type t : {Type::Json, Type::Logfmt}) {
    auto r = store_->upsert_blocking(request(" padded name ", t));
    ASSERT_TRUE(r.ok()) << r.error();
    // Surrounding spaces are kept in the stored name; they matter only when nothing else is there.
    EXPECT_EQ(r->name, " padded name ");
    EXPECT_FALSE(r->is_built_in);
    EXPECT_EQ(r->created_at, r->updated_at);
    EXPECT_FALSE(r->last_used_at);
    // The high four bits of byte 6 hold the UUID version, so a byte such as 0x4f shifted right by
    // four gives 4.
    EXPECT_EQ(r->id.bytes[6] >> 4, 4);  // version 4
    EXPECT_EQ(store_->list_blocking().back(), *r);
  }
  // The file holds what the store holds.
  auto reread = records::read_text<records::ProcessorFile>(read_file(store_->file_path()));
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->processors, store_->list_blocking());
}

TEST_F(ProcessorStoreTest, UpdateReplacesTheEditableFieldsInPlace) {
  // The pattern sent here must not be stored: the saved config is expected to have an empty one,
  // because the type is Json.
  SaveProcessorRequest r = request("Renamed", Type::Json, "ignored for json");
  r.id = testing::uuid(kUserId);
  r.sample_logs = {"{}"};
  auto saved = store_->upsert_blocking(r);
  ASSERT_TRUE(saved.ok()) << saved.error();

  const auto list = store_->list_blocking();
  // Still two records, so the update replaced one and did not append.
  ASSERT_EQ(list.size(), 2u);
  const LogProcessor& p = list[1];  // kept its place
  EXPECT_EQ(p, *saved);
  EXPECT_EQ(p.name, "Renamed");
  EXPECT_FALSE(p.description);                                 // absent in the request clears it
  EXPECT_EQ(p.config, (ProcessorConfig{Type::Json, "", {}}));  // grok pattern dropped with the kind
  EXPECT_EQ(p.created_at, testing::fixed_time());
  EXPECT_EQ(p.last_used_at, testing::fixed_time());
  // The record starts with the fixed 2024 stamp, so a later time shows that the save renewed it.
  EXPECT_GT(p.updated_at, testing::fixed_time());
  EXPECT_EQ(p.sample_logs, std::vector<std::string>{"{}"});
}

TEST_F(ProcessorStoreTest, LookupsCopyFromTheFirstMatch) {
  EXPECT_EQ(store_->get_blocking(testing::uuid(kUserId))->name, "User grok");
  EXPECT_FALSE(store_->get_blocking(testing::uuid("bbbbbbbb-0000-4000-8000-000000000000")));

  // Four ids go in, one repeated and one unknown. The repeat collapses and the unknown one is left
  // out without an error, which leaves two entries.
  const auto map = store_->processors_by_id_blocking(
      {testing::uuid(kBuiltinId), testing::uuid(kUserId), testing::uuid(kBuiltinId),
       testing::uuid("bbbbbbbb-0000-4000-8000-000000000000")});
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(testing::uuid(kUserId)).name, "User grok");

  const auto summaries = store_->list_summaries_blocking();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(
      records::to_compact(summaries[1]),
      R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","name":"User grok","description":"old",)"
      R"("processorType":"grok","isBuiltIn":false,"lastUsedAt":"2024-01-15T10:30:00Z"})");
  // The builder never sets a config, so this is the type a default config has.
  EXPECT_EQ(summaries[0].processor_type, "json");
  EXPECT_TRUE(summaries[0].is_built_in);
}

TEST_F(ProcessorStoreTest, DuplicateMakesAnEditableCopy) {
  auto copy = store_->duplicate_blocking(testing::uuid(kBuiltinId));
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->name, "JSON (Copy)");
  EXPECT_FALSE(copy->is_built_in);
  // The copy needs its own id, because lookups and deletes go by id.
  EXPECT_NE(copy->id, testing::uuid(kBuiltinId));

  // The suffix is added again as it stands, with no numbering and no check for an earlier one.
  auto copy2 = store_->duplicate_blocking(copy->id);
  ASSERT_TRUE(copy2.ok());
  EXPECT_EQ(copy2->name, "JSON (Copy) (Copy)");

  auto user_copy = store_->duplicate_blocking(testing::uuid(kUserId));
  ASSERT_TRUE(user_copy.ok());
  EXPECT_EQ(user_copy->config.additional_patterns,
            (std::vector<records::NamedPattern>{{"EXTRA", "x+"}}));
  EXPECT_EQ(user_copy->description, "old");
  // The source has a last-used time, so an empty one here shows that the copy starts unused.
  EXPECT_FALSE(user_copy->last_used_at);

  EXPECT_EQ(
      store_->duplicate_blocking(testing::uuid("bbbbbbbb-0000-4000-8000-000000000000")).error(),
      "Processor not found");
  // Two defaults and three copies make five; the duplicate of an unknown id added nothing.
  EXPECT_EQ(store_->list_blocking().size(), 5u);
}

TEST_F(ProcessorStoreTest, DeleteRefusesWhenAnyRecordWithTheIdIsBuiltIn) {
  // A hand-edited file: a user copy first, then a built-in with the same id.
  store_
      ->update_blocking([](records::ProcessorFile& f) {
        // Appended after the user record with the same id, so the first match is not built-in.
        f.processors.push_back(testing::processor(kUserId, "Built-in twin", true));
        return StoreStatus(Unit{});
      })
      .value();
  // A check that stopped at the first match would let this delete through and take the built-in
  // twin with it. The whole list has to be searched before anything is removed.
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kUserId)).error(),
            "Cannot delete built-in processor");
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kBuiltinId)).error(),
            "Cannot delete built-in processor");
  // Two defaults and the twin: neither refused delete removed a record.
  EXPECT_EQ(store_->list_blocking().size(), 3u);
  EXPECT_EQ(store_->remove_blocking(testing::uuid("bbbbbbbb-0000-4000-8000-000000000000")).error(),
            "Processor not found");
}

// The list starts as JSON, User grok, Second with the same id, Last. Deleting the shared id
// removes the two in the middle and keeps the order of the others.
TEST_F(ProcessorStoreTest, DeleteRemovesEveryRecordWithTheId) {
  auto twin = testing::processor(kUserId, "Second with the same id");
  store_
      ->update_blocking([&](records::ProcessorFile& f) {
        // Separated from Last by nothing, so the two matching records are neighbours, where a
        // removal loop that skips ahead after an erase would miss one.
        f.processors.push_back(twin);
        f.processors.push_back(testing::processor("cccccccc-0000-4000-8000-000000000000", "Last"));
        return StoreStatus(Unit{});
      })
      .value();
  ASSERT_TRUE(store_->remove_blocking(testing::uuid(kUserId)).ok());
  const auto list = store_->list_blocking();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "JSON");
  EXPECT_EQ(list[1].name, "Last");
  auto reread = records::read_text<records::ProcessorFile>(read_file(store_->file_path()));
  // The removal has to reach the file as well, or the twins would come back at the next open.
  EXPECT_EQ(reread->processors, list);
}

TEST_F(ProcessorStoreTest, FailedSaveLeavesTheListAsItWas) {
  ASSERT_TRUE(store_->merge_builtins_blocking({}).ok());  // a file on disk to compare with
  const std::string file_before = read_file(store_->file_path());
  const auto before = store_->list_blocking();
  // From here on each save fails, so the operations below must undo whatever they changed in
  // memory.
  break_saves();

  auto created = store_->upsert_blocking(request("New", Type::Json));
  EXPECT_EQ(created.error(), tmp_error());

  SaveProcessorRequest update = request("Renamed", Type::Logfmt);
  update.id = testing::uuid(kUserId);
  EXPECT_EQ(store_->upsert_blocking(update).error(), tmp_error());

  EXPECT_EQ(store_->remove_blocking(testing::uuid(kUserId)).error(), tmp_error());
  EXPECT_EQ(store_->duplicate_blocking(testing::uuid(kUserId)).error(), tmp_error());
  // The built-in has a new id, so the merge has a record to add and a change to undo.
  EXPECT_EQ(store_
                ->merge_builtins_blocking(
                    {testing::processor("dddddddd-0000-4000-8000-000000000000", "B", true)})
                .error(),
            tmp_error());
  // The callback succeeds and it is the save after it that fails. It changes the list and the
  // schema version, so restoring the list alone would not be enough.
  auto generic = store_->update_blocking([](records::ProcessorFile& f) {
    f.processors.clear();
    f.schema_version = 9;
    return StoreStatus(Unit{});
  });
  EXPECT_EQ(generic.error(), tmp_error());

  EXPECT_EQ(store_->list_blocking(), before);
  // The version is not part of the list, so it needs its own check.
  EXPECT_EQ(store_->file_unlocked().schema_version, 1u);
  // The failure comes before the real file is touched, so its bytes are the same.
  EXPECT_EQ(read_file(store_->file_path()), file_before);

  // Once saving works again, the next save writes only what the store shows.
  fs::remove(data() / "processors/processors.tmp");
  ASSERT_TRUE(store_->upsert_blocking(request("After", Type::Json)).ok());
  auto reread = records::read_text<records::ProcessorFile>(read_file(store_->file_path()));
  // Two defaults and After make three. The failed create's New is absent, so nothing refused
  // earlier leaked into this save.
  ASSERT_EQ(reread->processors.size(), 3u);
  EXPECT_EQ(reread->processors[1], before[1]);
}

}  // namespace
}  // namespace brindlex::storage
