// Opening the four stores: folder layout, defaults, read and parse failures,
// and the exact bytes of a saved store file.

#include <gtest/gtest.h>

#include <functional>

#include "records/record.h"
#include "storage/builtin_catalogue.h"
#include "storage/library.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

using testing::StorageTest;
namespace fs = std::filesystem;

// Checks what opening a store does with each state of the disk, and what a save then writes. A
// missing file gives the defaults passed to open, a present file is taken as it is, and an
// unreadable or malformed one fails with the store's own message. The small fake lists stand in
// for the real built-in catalogue wherever a test needs known defaults. The data folder comes from
// the environment set up by the fixture or is passed to open directly.
std::vector<records::LogProcessor> fake_processors() {
  return {testing::processor("00000000-0000-0000-0000-000000000001", "JSON", true)};
}
std::vector<records::PipelineTemplate> fake_pipelines() {
  return {testing::pipeline("10000000-0000-0000-0000-000000000001", "JSON", true)};
}
std::vector<records::GrokPatternPack> fake_packs() {
  return {testing::pack("30000000-0000-0000-0000-000000000001", "Web", true)};
}

TEST_F(StorageTest, FirstOpenCreatesTheLayoutButNoStoreFile) {
  // No folder is passed, so the location comes from the variables the fixture has set.
  auto lib = open_library();
  ASSERT_TRUE(lib.ok()) << lib.store_error().chain();

  // Only patterns and the grok library have an exports folder.
  for (const char* folder : {"patterns", "patterns/exports", "processors", "pipelines",
                             "grok-library", "grok-library/exports"}) {
    EXPECT_TRUE(fs::is_directory(data() / folder)) << folder;
  }
  std::size_t files = 0;
  // The bool from is_regular_file adds 0 or 1, so this counts files and passes over folders.
  for (const auto& e : fs::recursive_directory_iterator(data())) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);

  EXPECT_EQ(lib->patterns->file_path(), data() / "patterns/patterns.json");
  EXPECT_EQ(lib->patterns->exports_folder(), data() / "patterns/exports");
  EXPECT_EQ(lib->grok_library->exports_folder(), data() / "grok-library/exports");
  EXPECT_TRUE(lib->patterns->list_blocking().empty());
  // The built-in lists are the defaults of a missing file.
  EXPECT_EQ(lib->processors->list_blocking().size(), kBuiltinProcessorCount);
  // These records exist only in memory so far, as the zero file count above shows.
  EXPECT_EQ(lib->pipelines->list_blocking().size(), kBuiltinPipelineCount);
  EXPECT_EQ(lib->grok_library->list_blocking().size(), kBuiltinGrokPackCount);
}

TEST_F(StorageTest, OpenWithoutDataFolderFails) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // Both variables are gone, so no base folder can be found. The fixture restores them in TearDown
  // from the values it saved.
  auto lib = open_library();
  ASSERT_FALSE(lib.ok());
  EXPECT_EQ(lib.error(), "Unable to determine configuration directory");
}

TEST_F(StorageTest, SavedFilesHaveTheExactPrettyForm) {
  auto patterns = PatternStore::open().value();
  // Saves the unchanged content, since opening alone writes nothing to compare.
  ASSERT_TRUE(patterns->save_to_disk(patterns->file_unlocked()).ok());
  // Two-space indent, an empty list on one line and no newline at the end.
  EXPECT_EQ(read_file(data() / "patterns/patterns.json"),
            "{\n  \"schema_version\": 1,\n  \"patterns\": []\n}");

  // Empty defaults, so the file holds only the record pushed below.
  auto store =
      ProcessorStore::open(data(), [] { return std::vector<records::LogProcessor>{}; }).value();
  auto r = store->update_blocking([](records::ProcessorFile& f) {
    auto p = testing::processor("6f1c2b9e-1d2a-4c3b-8e4f-5a6b7c8d9e0f", "Access");
    p.config.type = records::ProcessorConfig::Type::Grok;
    p.config.pattern = "%{IP:client}";
    p.sample_logs = {"10.0.0.1"};
    f.processors.push_back(p);
    return StoreStatus(Unit{});
  });
  ASSERT_TRUE(r.ok()) << r.error();
  // Compares every byte, so it also fixes the key order, the mix of key styles, the config fields
  // written beside the name, and null for absent values. A renamed key would change the format of
  // files that users already have.
  EXPECT_EQ(read_file(data() / "processors/processors.json"),
            R"({
  "schema_version": 1,
  "processors": [
    {
      "id": "6f1c2b9e-1d2a-4c3b-8e4f-5a6b7c8d9e0f",
      "name": "Access",
      "description": null,
      "type": "grok",
      "pattern": "%{IP:client}",
      "additional_patterns": [],
      "isBuiltIn": false,
      "createdAt": "2024-01-15T10:30:00Z",
      "updatedAt": "2024-01-15T10:30:00Z",
      "lastUsedAt": null,
      "sampleLogs": [
        "10.0.0.1"
      ],
      "usageNotes": null
    }
  ]
})");
}

TEST_F(StorageTest, SchemaVersionIsKeptAndUnknownKeysDropped) {
  // Version 7 differs from the 1 a new store writes, so a save that reset it would show.
  write_file(data() / "processors/processors.json",
             R"({"extra": {"a": 1}, "schema_version": 7, "processors": []})");
  auto store = ProcessorStore::open(data(), fake_processors).value();
  EXPECT_TRUE(store->list_blocking().empty());  // a present file is taken as it is
  // Merging an empty list adds no records but still writes the file, which makes it a plain way to
  // force a save.
  ASSERT_TRUE(store->merge_builtins_blocking({}).ok());
  EXPECT_EQ(read_file(data() / "processors/processors.json"),
            "{\n  \"schema_version\": 7,\n  \"processors\": []\n}");
}

// Each case plants something in one store's place and expects one message.
struct OpenFailure {
  // Printed when the case fails, to tell the table rows apart.
  const char* what;
  const char* store;  // "patterns", "processors", "pipelines", "grok"
  // Runs before the store is opened and gets the case's own data folder, which does not exist yet.
  std::function<void(const fs::path& data)> plant;
  std::string message;  // "{file}" and "{folder}" stand for the store's paths
};

// Opens the named store and returns its error text. The lambda is generic because each open
// returns a different result type. A store that opens by surprise gives "opened", which matches no
// expected message, so the case fails. Any name other than the first three goes to the grok
// library.
std::string open_error(const char* store, const fs::path& data) {
  auto pick = [](auto r) { return r.ok() ? std::string("opened") : r.error(); };
  std::string s = store;
  if (s == "patterns") return pick(PatternStore::open(data));
  if (s == "processors") return pick(ProcessorStore::open(data, fake_processors));
  if (s == "pipelines") return pick(PipelineStore::open(data, fake_pipelines));
  return pick(GrokLibraryStore::open(data, fake_packs));
}

TEST_F(StorageTest, OpenFailuresGiveTheStoreMessage) {
  // Returns a function that writes the bytes later. It keeps only the pointer to the relative
  // path, which is fine for string literals.
  auto put = [](const char* rel, std::string bytes) {
    return [rel, bytes](const fs::path& d) { write_file(d / rel, bytes); };
  };
  // These three bytes are the UTF-8 byte-order mark; the JSON after it is complete, so the mark
  // alone causes the failure.
  const std::string bom = "\xEF\xBB\xBF";
  // Two kinds of failure are kept apart. Text that loads but is not an acceptable store file gives
  // the parse message, without a path. A file that cannot be loaded gives the read message with
  // its path, and that includes the byte 0xFF, which never occurs in valid UTF-8.
  const OpenFailure cases[] = {
      {"byte-order mark", "pipelines",
       put("pipelines/pipelines.json", bom + R"({"schema_version":1,"pipelines":[]})"),
       "Failed to parse pipeline store file"},
      {"missing schema_version", "pipelines",
       put("pipelines/pipelines.json", R"({"pipelines":[]})"),
       "Failed to parse pipeline store file"},
      {"missing list", "pipelines", put("pipelines/pipelines.json", R"({"schema_version":1})"),
       "Failed to parse pipeline store file"},
      {"empty file", "pipelines", put("pipelines/pipelines.json", ""),
       "Failed to parse pipeline store file"},
      {"key twice", "processors",
       put("processors/processors.json",
           R"({"schema_version":1,"schema_version":1,"processors":[]})"),
       "Failed to parse processor store file"},
      {"trailing text", "patterns",
       put("patterns/patterns.json", R"({"schema_version":1,"patterns":[]} x)"),
       "Failed to parse pattern store file"},
      {"invalid byte", "grok",
       put("grok-library/packs.json", "{\"schema_version\":1,\"packs\":[\"\xFF\"]}"),
       "Failed to read grok library at {file}"},
      {"folder where the file should be", "processors",
       [](const fs::path& d) { fs::create_directories(d / "processors/processors.json"); },
       "Failed to read processor store at {file}"},
      // Only "no such file" means a fresh store; a file standing where the
      // store's folder should be makes the read fail, it does not reset the store.
      {"file where the folder should be", "pipelines", put("pipelines", "not a folder"),
       "Failed to read pipeline store at {file}"},
      {"link loop at the file", "patterns",
       [](const fs::path& d) {
         fs::create_directories(d / "patterns");
         // The link points at itself, so resolving it fails with an error other than "no such
         // file" and must not be taken for a fresh store.
         fs::create_symlink(d / "patterns/patterns.json", d / "patterns/patterns.json");
       },
       "Failed to read pattern store at {file}"},
      {"file where the data folder should be", "grok",
       [](const fs::path& d) { write_file(d, "x"); },
       "Failed to create grok library directory at {folder}"},
  };
  // Folder and file of each store, relative to the data folder. The grok store's short name
  // differs from its folder name.
  const std::pair<const char*, std::pair<const char*, const char*>> paths[] = {
      {"patterns", {"patterns", "patterns/patterns.json"}},
      {"processors", {"processors", "processors/processors.json"}},
      {"pipelines", {"pipelines", "pipelines/pipelines.json"}},
      {"grok", {"grok-library", "grok-library/packs.json"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a separate folder, case0/data, case1/data and so on, so nothing planted by
    // one reaches the next. All lie under the root that TearDown deletes.
    const fs::path d = root() / ("case" + std::to_string(n++)) / "data";
    c.plant(d);
    std::string expected = c.message;
    for (const auto& [name, p] : paths) {
      if (std::string(name) != c.store) continue;
      if (auto i = expected.find("{file}"); i != std::string::npos) {
        // The 6 is the length of "{file}". In the eighth case it becomes the path ending in
        // case7/data/processors/processors.json.
        expected.replace(i, 6, (d / p.second).string());
      }
      if (auto i = expected.find("{folder}"); i != std::string::npos) {
        // The 8 is the length of "{folder}".
        expected.replace(i, 8, (d / p.first).string());
      }
    }
    // EXPECT lets the loop go on, so one run reports every failing case.
    EXPECT_EQ(open_error(c.store, d), expected) << c.what;
  }
}

TEST_F(StorageTest, ParseFailureCarriesTheReaderErrorAsCause) {
  write_file(data() / "processors/processors.json", "{\"schema_version\": 1}");
  auto r = ProcessorStore::open(data(), fake_processors);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.store_error().message, "Failed to parse processor store file");
  // The short message says only which store failed; the reader's position in the text is kept in
  // the cause.
  EXPECT_NE(r.store_error().cause.find("line"), std::string::npos) << r.store_error().cause;
  // The message itself has "processor store" but not "processors", so the word has to come from
  // another part of the chain.
  EXPECT_NE(r.store_error().chain().find("processors"), std::string::npos);
}

TEST_F(StorageTest, SaveRecreatesARemovedDataFolder) {
  auto store = GrokLibraryStore::open(data(), fake_packs).value();
  // Opening created the folders; removing them afterwards means the save has to create them again.
  fs::remove_all(data());
  ASSERT_TRUE(store->merge_builtins_blocking({}).ok());
  // Reopened with empty defaults, so the packs compared below can only have come from the saved
  // file.
  auto reopened =
      GrokLibraryStore::open(data(), [] { return std::vector<records::GrokPatternPack>{}; });
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->list_blocking(), fake_packs());
}

}  // namespace
}  // namespace brindlex::storage
