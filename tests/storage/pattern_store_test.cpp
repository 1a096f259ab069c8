// The pattern store's five operations and the preview's time stamp: save
// rules, order, duplicate ids, exports, and the state after a failed save.

#include "storage/pattern_store.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using records::StoredPattern;
using records::Uuid;
namespace fs = std::filesystem;

// Exercises a pattern store through saving, deleting, marking as used and exporting, and compares
// the list in memory with what a second store reads from the same file. A save without an id
// appends a record, and one with an id changes the first record that has it. Library files written
// by hand set up states such as repeated ids. Folders placed at temporary file names make writes
// fail, which shows that the list returns to its earlier state.
constexpr const char* kFirst = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSecond = "aaaaaaaa-0000-4000-8000-000000000002";

class PatternStoreTest : public testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store_ = PatternStore::open(data()).value();
  }
  // A folder at the temporary name makes every save of the store file fail.
  void break_saves() { fs::create_directories(data() / "patterns/patterns.tmp"); }
  // The message expected after break_saves(); both have to name the same path.
  std::string tmp_error() const {
    return "Failed to create temporary file at " + (data() / "patterns/patterns.tmp").string();
  }
  // No id is set, so saving the result creates a record. The default pattern is there for tests
  // that care only about the name.
  static SavePatternRequest request(std::string name, std::string pattern = "%{WORD:w}") {
    SavePatternRequest r;
    r.name = std::move(name);
    r.pattern = std::move(pattern);
    return r;
  }
  // For saves that are expected to succeed; tests of refusals call the store directly to see the
  // error.
  StoredPattern save(SavePatternRequest r) { return store_->upsert_blocking(r).value(); }
  // What a fresh open reads from the file.
  std::vector<StoredPattern> on_disk() const {
    // A new store has no memory of earlier calls, so its list shows what was really written.
    return PatternStore::open(data()).value()->list_blocking();
  }
  // Writes a hand-edited file holding `records` and reopens the store.
  void reopen_with(std::vector<StoredPattern> records) {
    // Goes around the save rules, so it can create states a save would not, such as two records
    // with one id. The store must be opened again because the old one still holds the list from
    // before.
    records::PatternFile f;
    f.patterns = std::move(records);
    write_file(data() / "patterns/patterns.json", records::to_pretty(f));
    store_ = PatternStore::open(data()).value();
  }
  // Both times are set to the fixture's constant, so tests can tell kept times from newly stamped
  // ones.
  static StoredPattern stored(const char* id, std::string name) {
    StoredPattern p;
    p.id = testing::uuid(id);
    p.name = std::move(name);
    p.pattern = "%{INT:n}";
    p.created_at = p.updated_at = testing::fixed_time();
    return p;
  }
  std::shared_ptr<PatternStore> store_;
};

TEST_F(PatternStoreTest, BlankNameIsReportedBeforeBlankPattern) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* message;
  } cases[] = {
      {"   ", "", "Pattern name cannot be empty"},
      {"\u3000", "%{WORD}", "Pattern name cannot be empty"},
      {"n", "\t", "Pattern content cannot be empty"},
      {"n", "", "Pattern content cannot be empty"},
  };
  for (const auto& c : cases) {
    auto r = store_->upsert_blocking(request(c.name, c.pattern));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(store_->list_blocking().empty());
  // The file appears with the first successful save; neither opening the store nor a refused save
  // creates it.
  EXPECT_FALSE(fs::exists(data() / "patterns/patterns.json"));
}

TEST_F(PatternStoreTest, NewRecordsKeepTheTextsAndGoLast) {
  StoredPattern a = save(request(" spaced name ", " %{WORD:w} "));
  // White space matters only for the blank check. The texts are stored with their outer blanks.
  EXPECT_EQ(a.name, " spaced name ");
  EXPECT_EQ(a.pattern, " %{WORD:w} ");
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_FALSE(a.last_used_at || a.last_export_file_name);
  StoredPattern b = save(request(" spaced name "));  // names need not be unique
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(store_->list_blocking(), (std::vector<StoredPattern>{a, b}));
  EXPECT_EQ(on_disk(), store_->list_blocking());
  auto summaries = store_->list_summaries_blocking();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[1], PatternSummary::from_pattern(b));
}

TEST_F(PatternStoreTest, UpdateReplacesEverySentFieldAndClearsOmittedOnes) {
  StoredPattern first = stored(kFirst, "first");
  first.description = "old";
  first.shareable = true;
  first.multiline_rule = records::MultilineRule{"^\\d", records::MultilinePatternType::Regex};
  first.last_used_at = testing::fixed_time();
  first.last_export_file_name = "first-pattern.json";
  // The second record is there to show that the updated one stays at index 0 and does not move to
  // the end.
  reopen_with({first, stored(kSecond, "second")});

  SavePatternRequest r = request("renamed", "%{INT:x}");
  r.id = testing::uuid(kFirst);
  StoredPattern updated = save(r);
  EXPECT_EQ(updated.name, "renamed");
  // The request replaces the record's editable fields as a whole, so a caller must send again what
  // it wants to keep.
  EXPECT_FALSE(updated.description || updated.multiline_rule);
  EXPECT_FALSE(updated.shareable);
  // The creation time, the last use and the last export name are not part of the request, so they
  // carry over from the stored record.
  EXPECT_EQ(updated.created_at, first.created_at);
  EXPECT_EQ(updated.last_used_at, first.last_used_at);
  EXPECT_EQ(updated.last_export_file_name, "first-pattern.json");
  EXPECT_GT(updated.updated_at, first.updated_at);
  auto list = store_->list_blocking();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], updated);  // kept its place
  EXPECT_EQ(on_disk(), list);

  r.id = Uuid::v4();
  auto unknown = store_->upsert_blocking(r);
  ASSERT_FALSE(unknown.ok());
  // An id the store does not know is an error; the save does not fall back to creating a record.
  EXPECT_EQ(unknown.error(), "Pattern not found");
  EXPECT_EQ(store_->list_blocking(), list);
}

TEST_F(PatternStoreTest, RepeatedIdsUseTheFirstAndDeleteRemovesAll) {
  reopen_with({stored(kFirst, "one"), stored(kSecond, "other"), stored(kFirst, "two")});
  // The lookup returns a map, which has room for one record per id, and the first one in the list
  // is taken.
  EXPECT_EQ(store_->patterns_by_id_blocking({testing::uuid(kFirst)}).at(testing::uuid(kFirst)).name,
            "one");

  SavePatternRequest r = request("one, changed");
  r.id = testing::uuid(kFirst);
  save(r);
  ASSERT_TRUE(store_->mark_used_blocking(testing::uuid(kFirst)).ok());
  auto list = store_->list_blocking();
  // The save and the mark both reached index 0 only; the later record with the same id keeps its
  // name and stays unused.
  EXPECT_EQ(list[0].name, "one, changed");
  EXPECT_TRUE(list[0].last_used_at);
  EXPECT_EQ(list[2].name, "two");
  EXPECT_FALSE(list[2].last_used_at);
  // The name comes from the first record after its change: the comma is dropped, the blank becomes
  // a dash, and "-pattern.json" is added.
  EXPECT_EQ(store_->export_pattern_blocking(testing::uuid(kFirst)).value().file_name,
            "one-changed-pattern.json");

  // Deleting differs from the other operations: it takes out all records with the id, so the
  // second delete below finds none.
  ASSERT_TRUE(store_->remove_blocking(testing::uuid(kFirst)).ok());
  list = store_->list_blocking();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "other");
  EXPECT_EQ(on_disk(), list);
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kFirst)).error(), "Pattern not found");
}

TEST_F(PatternStoreTest, EmptyStoreFindsNothing) {
  EXPECT_TRUE(store_->list_blocking().empty());
  EXPECT_TRUE(store_->list_summaries_blocking().empty());
  EXPECT_EQ(store_->remove_blocking(Uuid::v4()).error(), "Pattern not found");
  EXPECT_EQ(store_->export_pattern_blocking(Uuid::v4()).error(), "Pattern not found");
  // Marking an unknown id counts as success, unlike deleting or exporting it, and writes no file.
  EXPECT_TRUE(store_->mark_used_blocking(Uuid::v4()).ok());
  EXPECT_FALSE(fs::exists(data() / "patterns/patterns.json"));
}

TEST_F(PatternStoreTest, ExportWritesTheDocumentAndStampsTheRecord) {
  SavePatternRequest full = request("My App Log", "%{INT:n}");
  full.description = "d";
  full.additional_patterns = {{"X", "x+"}};
  full.preview_limit_bytes = 10;
  // This flag and the sample path are stored with the record but do not appear in the exported
  // document.
  full.shareable = true;
  full.sample_log_path = "/tmp/sample.log";
  StoredPattern saved = save(full);

  auto exported = store_->export_pattern_blocking(saved.id);
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->file_name, "my-app-log-pattern.json");
  fs::path file = store_->exports_folder() / exported->file_name;
  EXPECT_EQ(file, data() / "patterns/exports/my-app-log-pattern.json");
  EXPECT_EQ(read_file(file), exported->data);
  EXPECT_EQ(exported->data,
            "{\n  \"name\": \"My App Log\",\n  \"description\": \"d\",\n  \"pattern\": "
            "\"%{INT:n}\",\n  \"additionalPatterns\": [\n    {\n      \"name\": \"X\",\n      "
            "\"pattern\": \"x+\"\n    }\n  ],\n  \"previewLimitBytes\": 10\n}");
  StoredPattern after = store_->list_blocking().at(0);
  EXPECT_EQ(after.last_export_file_name, "my-app-log-pattern.json");
  EXPECT_TRUE(after.last_used_at);
  // An export counts as a use, not as an edit, so the modification time stays the same.
  EXPECT_EQ(after.updated_at, saved.updated_at);
  EXPECT_EQ(on_disk().at(0), after);

  // Exporting again replaces the file.
  SavePatternRequest smaller = request("My App Log", "%{WORD:w}");
  smaller.id = saved.id;
  save(smaller);
  auto again = store_->export_pattern_blocking(saved.id);
  ASSERT_TRUE(again.ok());
  // The update left out the description, the extra pattern and the limit, which cleared them, so
  // the document shrinks to two fields.
  EXPECT_EQ(again->data, "{\n  \"name\": \"My App Log\",\n  \"pattern\": \"%{WORD:w}\"\n}");
  // Comparing the whole file shows that nothing of the longer first document remains behind the
  // new text.
  EXPECT_EQ(read_file(file), again->data);
}

TEST_F(PatternStoreTest, ExportFileNamesStayInsideTheExportsFolder) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {" Nginx access", "-nginx-access-pattern.json"},
      {"!!!", "pattern-pattern.json"},
      {"日本語", "pattern-pattern.json"},
      {"../../etc/passwd", "etcpasswd-pattern.json"},
      {"a_b--c  ", "a-b-c-pattern.json"},
  };
  // "!!!" and the Japanese name lead to the same file, the later export replacing the earlier one,
  // so each file is checked right after its export.
  for (const auto& c : cases) {
    StoredPattern p = save(request(c.name));
    auto exported = store_->export_pattern_blocking(p.id);
    ASSERT_TRUE(exported.ok()) << c.name;
    EXPECT_EQ(exported->file_name, c.file) << c.name;
    EXPECT_TRUE(fs::is_regular_file(data() / "patterns/exports" / c.file)) << c.name;
  }
}

TEST_F(PatternStoreTest, FailedSavesLeaveTheStoreAsItWas) {
  StoredPattern kept = save(request("kept"));
  const auto before = store_->list_blocking();
  // Must come after the first save, which needs the temporary name free.
  break_saves();

  auto created = store_->upsert_blocking(request("new"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), tmp_error());
  SavePatternRequest update = request("renamed");
  update.id = kept.id;
  EXPECT_EQ(store_->upsert_blocking(update).error(), tmp_error());
  EXPECT_EQ(store_->remove_blocking(kept.id).error(), tmp_error());
  // Marking a pattern as used also writes the store file, so it can fail like any other change.
  EXPECT_EQ(store_->mark_used_blocking(kept.id).error(), tmp_error());
  EXPECT_EQ(store_->list_blocking(), before);

  // The export file is written before the store save fails: it stays, the
  // record does not change.
  auto exported = store_->export_pattern_blocking(kept.id);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), tmp_error());
  EXPECT_TRUE(fs::exists(data() / "patterns/exports/kept-pattern.json"));
  EXPECT_EQ(store_->list_blocking(), before);
  // Opening a store only reads the store file, so this works although the temporary name is still
  // blocked.
  EXPECT_EQ(on_disk(), before);
}

TEST_F(PatternStoreTest, ExportThatCannotBeWrittenChangesNothing) {
  StoredPattern p = save(request("blocked"));
  // This blocks only the export's own temporary file; the store file could still be saved. The
  // unchanged record therefore shows that the export is written before the record is stamped.
  fs::create_directories(data() / "patterns/exports/blocked-pattern.tmp");
  auto exported = store_->export_pattern_blocking(p.id);
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "Failed to create temporary file at " +
                                  (data() / "patterns/exports/blocked-pattern.tmp").string());
  // Neither the last use nor the export name was set, so the record equals the one returned by the
  // save.
  EXPECT_EQ(store_->list_blocking().at(0), p);
}

}  // namespace
}  // namespace brindlex::storage
