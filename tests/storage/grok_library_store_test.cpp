// The grok library store: save rules, pattern listing, the ".grok" export and
// the slugs of export file names.

#include "storage/grok_library_store.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "storage/grok_text.h"
#include "storage/pattern_store.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using records::GrokPatternPack;
using records::NamedPattern;
namespace fs = std::filesystem;

// Opens a library store over a data folder, seeds it with one built-in and one imported pack, and
// drives saves, listing, export and import against that seed. Results are checked twice where it
// matters: in the value returned and in the list or the file on disk. The expected positions rest
// on the seed order, built-in at index 0 and imported at index 1, with new packs appended behind
// them. The slug and pattern document tests need no store and call the conversion functions
// directly.
constexpr const char* kBuiltinId = "30000000-0000-0000-0000-000000000001";
constexpr const char* kImportedId = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* kUnknownId = "bbbbbbbb-0000-4000-8000-000000000000";

class GrokLibraryStoreTest : public testing::StorageTest {
 protected:
  // The callback supplies the packs the store starts with. The two differ in what the rules depend
  // on: the first is flagged built-in, the second has a source file, a description and pattern
  // names that the export must rewrite.
  void SetUp() override {
    StorageTest::SetUp();
    store_ = GrokLibraryStore::open(data(), [] {
               auto imported = testing::pack(kImportedId, "Web Servers");
               imported.source_file = "/home/u/web.grok";
               imported.description = "Access logs";
               imported.patterns = {{"nginx host", "%{IPORHOST}"}, {"straße", "x"}};
               return std::vector<GrokPatternPack>{testing::pack(kBuiltinId, "Built in", true),
                                                   imported};
             }).value();
  }
  // Leaves the id and the description unset. Without an id a save creates a pack, so tests of
  // updates have to add one.
  static SaveGrokPatternPackRequest request(std::string name, std::vector<NamedPattern> patterns) {
    SaveGrokPatternPackRequest r;
    r.name = std::move(name);
    r.category = "Cat";
    r.patterns = std::move(patterns);
    return r;
  }
  std::shared_ptr<GrokLibraryStore> store_;
};

TEST_F(GrokLibraryStoreTest, SaveRules) {
  const auto before = store_->list_blocking();
  // Takes the request by value, so the id lands on a copy and the request passed in can be a
  // temporary.
  auto with_id = [](SaveGrokPatternPackRequest r, const char* id) {
    r.id = testing::uuid(id);
    return r;
  };
  // The order of checks shows in the first case: its name is blank and its pattern list is empty,
  // yet the name is what gets reported. The last two requests have valid contents, so only the id
  // can be the reason for refusal.
  const std::pair<SaveGrokPatternPackRequest, const char*> refused[] = {
      {request("  ", {}), "Pack name cannot be empty"},
      {request("Name", {}), "Pack must contain at least one pattern"},
      {with_id(request("Name", {{"A", "b"}}), kUnknownId), "Pattern pack not found"},
      {with_id(request("Name", {{"A", "b"}}), kBuiltinId), "Cannot modify built-in pattern pack"},
  };
  for (const auto& [req, message] : refused)
    EXPECT_EQ(store_->upsert_blocking(req).error(), message);
  // A refused save must not leave a half-made change in memory.
  EXPECT_EQ(store_->list_blocking(), before);

  // One nameless, empty named pattern is enough.
  auto created = store_->upsert_blocking(request("Odd", {{"", ""}}));
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_FALSE(created->source_file);
  EXPECT_EQ(created->created_at, created->updated_at);
  EXPECT_EQ(store_->list_blocking().back(), *created);

  auto updated = store_->upsert_blocking(with_id(request("Renamed", {{"A", "b"}}), kImportedId));
  ASSERT_TRUE(updated.ok());
  // An update keeps what the request cannot carry, the source file and the creation time. The
  // description is an ordinary request field, so leaving it out clears it.
  EXPECT_EQ(updated->source_file, "/home/u/web.grok");
  EXPECT_EQ(updated->created_at, testing::fixed_time());
  EXPECT_FALSE(updated->description);
  EXPECT_EQ(store_->list_blocking()[1], *updated);

  EXPECT_EQ(store_->remove_blocking(testing::uuid(kBuiltinId)).error(),
            "Cannot delete built-in pattern pack");
  EXPECT_EQ(store_->remove_blocking(testing::uuid(kUnknownId)).error(), "Pattern pack not found");
  EXPECT_TRUE(store_->remove_blocking(testing::uuid(kImportedId)).ok());
  // Three packs were present after "Odd" was created; removing the imported one leaves the
  // built-in and "Odd". The two refused removals took nothing.
  EXPECT_EQ(store_->list_blocking().size(), 2u);
}

TEST_F(GrokLibraryStoreTest, ListsEveryPatternAndSummary) {
  const auto all = store_->list_all_patterns_blocking();
  // The patterns of all packs are joined in pack order. "WORDS" comes from the fixture's default
  // pack contents, which the imported pack replaced with its own two.
  EXPECT_EQ(all, (std::vector<NamedPattern>{
                     {"WORDS", "%{WORD}+"}, {"nginx host", "%{IPORHOST}"}, {"straße", "x"}}));
  // The summary carries the number of patterns in place of the patterns, and leaves out the source
  // file that this pack has.
  EXPECT_EQ(records::to_compact(store_->list_summaries_blocking()[1]),
            R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","name":"Web Servers",)"
            R"("description":"Access logs","category":"Test","patternCount":2,"isBuiltIn":false})");
}

TEST_F(GrokLibraryStoreTest, ExportWritesTheGrokTextIntoTheExportsFolder) {
  auto exported = store_->export_pack_blocking(testing::uuid(kImportedId));
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->file_name, "web-servers.grok");
  // Pattern names are rewritten so that they can be read as grok names: "nginx host" becomes
  // NGINX_HOST, and "straße" becomes STRASSE because the capital form of "ß" is two letters. No
  // line break follows the last pattern.
  EXPECT_EQ(exported->text,
            "# Web Servers\n# Access logs\n# Exported from Brindlex\n\n"
            "NGINX_HOST %{IPORHOST}\nSTRASSE x");
  EXPECT_EQ(read_file(data() / "grok-library/exports/web-servers.grok"), exported->text);

  // Without a description there is no description line; an empty one is kept.
  GrokPatternPack p = testing::pack(kUnknownId, "P");
  EXPECT_EQ(grok_library_store::to_grok_text(p), "# P\n# Exported from Brindlex\n\nWORDS %{WORD}+");
  p.description = "";
  EXPECT_EQ(grok_library_store::to_grok_text(p),
            "# P\n# \n# Exported from Brindlex\n\nWORDS %{WORD}+");

  // Line breaks inside the name or description stay inside their comment
  // line: read back, the text holds no extra pattern.
  p.name = "Two\nLINES here";
  p.description = "EVIL %{WORD}\r\nmore";
  const std::string text = grok_library_store::to_grok_text(p);
  // Each break character becomes one blank, so "\r\n" leaves two blanks before "more".
  EXPECT_EQ(text,
            "# Two LINES here\n# EVIL %{WORD}  more\n# Exported from Brindlex\n\nWORDS %{WORD}+");
  // With its line break kept, the name would put "LINES here" on a line of its own, which reads as
  // a pattern called LINES.
  EXPECT_EQ(parse_grok_file(text, "p.grok").patterns, p.patterns);

  // A removed exports folder is created again by the next export.
  fs::remove_all(store_->exports_folder());
  EXPECT_TRUE(store_->export_pack_blocking(testing::uuid(kBuiltinId)).ok());
  EXPECT_TRUE(fs::exists(data() / "grok-library/exports/built-in.grok"));

  EXPECT_EQ(store_->export_pack_blocking(testing::uuid(kUnknownId)).error(),
            "Pattern pack not found");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(store_->exports_folder()))
    files += e.is_regular_file();
  // Removing the folder took web-servers.grok with it, so built-in.grok is the one file left. The
  // refused export added none.
  EXPECT_EQ(files, 1u);
}

TEST(Slugs, OfPacksAndPatterns) {
  // Runs of blanks, "-" and "_" become one dash, and other characters outside ASCII letters and
  // digits are dropped. In "a . b" the dot goes and the two blanks around it merge into one dash.
  // A dash at the front stays, one at the end is cut.
  const std::pair<const char*, const char*> cases[] = {
      {"My Pattern", "my-pattern"},
      {"Nginx__Access  Log", "nginx-access-log"},
      {" Web", "-web"},
      {"C# Errors!", "c-errors"},
      {"a . b", "a-b"},
      {"Ünïcödé 2024", "ncd-2024"},
      {"Журнал 2024", "-2024"},
      {"trailing - _ ", "trailing"},
      {"tab\tand\u00a0nbsp", "tab-and-nbsp"},
      {"Web Servers", "web-servers"},
      {"Node.js", "nodejs"},
      {"a - b", "a-b"},
      {"  Cloud", "-cloud"},
  };
  for (const auto& [name, slug] : cases) {
    EXPECT_EQ(grok_library_store::slugify(name), slug) << name;
    EXPECT_EQ(pattern_store::slugify(name), slug) << name;
  }
  // When nothing is left the two functions fall back to different words. "---" belongs here
  // because its single remaining dash is at the end and is cut.
  for (const char* empty : {"", "Журнал", "!!!", "---"}) {
    EXPECT_EQ(grok_library_store::slugify(empty), "patterns") << empty;
    EXPECT_EQ(pattern_store::slugify(empty), "pattern") << empty;
  }
  EXPECT_EQ(pattern_store::export_file_name("My Pattern"), "my-pattern-pattern.json");
}

TEST(PatternExportDocument, WritesOnlyWhatThePatternHas) {
  records::StoredPattern p;
  p.name = "P";
  p.pattern = "%{WORD:w}";
  // This flag and the sample path below are set so that the comparison proves they stay out of the
  // document.
  p.shareable = true;
  p.sample_log_path = "/tmp/x.log";
  EXPECT_EQ(PatternExport::from_pattern(p).to_pretty_json(),
            "{\n  \"name\": \"P\",\n  \"pattern\": \"%{WORD:w}\"\n}");

  p.additional_patterns = {{"A", "b"}};
  p.multiline_rule = records::MultilineRule{"^x", records::MultilinePatternType::Regex, true, 5};
  p.preview_limit_bytes = 10;
  EXPECT_EQ(PatternExport::from_pattern(p).to_pretty_json(),
            R"({
  "name": "P",
  "pattern": "%{WORD:w}",
  "additionalPatterns": [
    {
      "name": "A",
      "pattern": "b"
    }
  ],
  "multilineRule": {
    "startPattern": "^x",
    "patternType": "regex",
    "includeBlankLines": true,
    "timeoutMs": 5
  },
  "previewLimitBytes": 10
})");
}

}  // namespace
}  // namespace brindlex::storage

namespace brindlex::storage {
namespace {

// An import skips the checks a save makes: the empty pack name, the lower-case pattern name and
// the unbalanced expression are all stored as given.
TEST_F(GrokLibraryStoreTest, ImportAppendsAUserPackWithoutTheSaveRules) {
  GrokFileContents contents{"", std::nullopt, {{"lower", "x"}, {"A", "(unclosed"}}};
  auto before_time = records::Timestamp::now();
  auto pack = store_->import_pack_blocking(contents, "my_patterns.grok");
  ASSERT_TRUE(pack.ok()) << pack.error();
  EXPECT_EQ(pack->name, "");
  EXPECT_FALSE(pack->description);
  EXPECT_EQ(pack->category, "Imported");
  EXPECT_EQ(pack->patterns, contents.patterns);
  EXPECT_FALSE(pack->is_built_in);
  EXPECT_EQ(pack->source_file, "my_patterns.grok");
  EXPECT_EQ(pack->created_at, pack->updated_at);
  // Written as "not earlier" because the clock may return the same value for both readings.
  EXPECT_FALSE(pack->created_at < before_time);
  EXPECT_TRUE(pack->sample_logs.empty());
  EXPECT_FALSE(pack->usage_notes);
  // The high half of byte 6 holds the UUID version, and 4 means a random id.
  EXPECT_EQ(pack->id.bytes[6] >> 4, 4);
  EXPECT_EQ(store_->list_blocking().back(), *pack);
  auto reread = records::read_text<records::GrokLibraryFile>(read_file(store_->file_path()));
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->packs.back(), *pack);

  // A failed save takes the pack out again.
  const auto list = store_->list_blocking();
  fs::remove(store_->file_path());
  // A folder at the store file's own path lets the temporary file be written but makes the final
  // rename fail. The file has to be removed first to free the name.
  fs::create_directories(store_->file_path() / "inside");
  auto failed = store_->import_pack_blocking(contents, "again.grok");
  EXPECT_EQ(failed.error(), "Failed to move temporary file to " + store_->file_path().string());
  EXPECT_EQ(store_->list_blocking(), list);
}

}  // namespace
}  // namespace brindlex::storage
