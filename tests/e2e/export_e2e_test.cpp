// Export and import of library items between two installations: two
// headless programs with their own data folders, driven through the bridge.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;

namespace {

// A built-in processor's id. The tests also pass it where a pipeline or pack is wanted, as a
// well-formed id that matches neither.
constexpr const char* kJsonProcessor = "00000000-0000-0000-0000-000000000001";

// A body that isn't JSON becomes a marker string, so the comparison that follows fails with the
// body in its message instead of stopping on a parse error.
Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json("<not json: " + res.body + ">");
}

// A missing file reads as empty, which library_files relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next command looks at it. Existing content is replaced.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Starts from an empty object and adds the pairs, so the result is an object whatever the values
// are.
Json args(std::initializer_list<std::pair<const char*, Json>> kv) {
  Json out = Json::object();
  for (const auto& [k, v] : kv) out[k] = v;
  return out;
}

// One installation as the tests see it: sends commands through its App and checks the status on
// the way. It borrows the App, which the fixture owns.
struct Side {
  App* app;

  Json ok(const std::string& command, const Json& a = Json::object()) const {
    auto res = app->ipc(command, a.dump());
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a wrong status the body is still returned.
    EXPECT_EQ(res.status, 200) << command << " " << a.dump() << ": " << res.body;
    return body_of(res);
  }
  // The counterpart of ok(): wants status 400 and returns the error text for the caller to
  // compare.
  std::string fails(const std::string& command, const Json& a) const {
    auto res = app->ipc(command, a.dump());
    EXPECT_EQ(res.status, 400) << command << " " << a.dump() << ": " << res.body;
    auto v = body_of(res);
    // body_of may have returned a marker string, and a body may lack the key; either way the
    // returned text can't match an expected error.
    if (!v.is_object() || !v.contains("error")) return "<no error: " + res.body + ">";
    return v["error"].get<std::string>();
  }
  // Save commands take their data under a "request" key. The fallback id makes later lookups fail
  // visibly when the answer has none.
  std::string save(const char* command, const Json& request) const {
    return ok(command, args({{"request", request}})).value("id", "<no id>");
  }
  // The same folder that wait_builtins_merged watches.
  fs::path data() const { return app->home() / ".local/share/corvath/brindlex/data"; }
  // Lies inside the temporary home, so it goes away with the App. Calling it again with the folder
  // present is harmless.
  fs::path scratch() const {
    fs::path p = app->home() / "scratch";
    fs::create_directories(p);
    return p;
  }
  // The bytes of the three library files an import may change.
  std::string library_files() const {
    std::string out;
    for (const char* f :
         {"processors/processors.json", "pipelines/pipelines.json", "grok-library/packs.json"}) {
      // The separator keeps the file borders in the text, so content that moved from one file to
      // the next would still show as a change.
      out += read_file(data() / f) + "\n--\n";
    }
    return out;
  }
};

// Both programs are started once and shared by the tests of this suite, so whatever a test saves
// is still there for the next. Tests therefore use item names of their own or compare snapshots
// taken before and after, rather than expect an empty library.
class ExportApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The constructor itself waits for the ready line; a failed start is reported by SetUp, not
    // here.
    source_ = new App();
    target_ = new App();
  }
  static void TearDownTestSuite() {
    delete source_;
    delete target_;
    source_ = target_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a program that
    // isn't up.
    ASSERT_TRUE(source_->ready()) << source_->stderr_text();
    ASSERT_TRUE(target_->ready()) << target_->stderr_text();
    // The tests compare library files before and after: the start-up merge
    // must not write them in between.
    ASSERT_TRUE(brindlex::testing::wait_builtins_merged(*source_));
    ASSERT_TRUE(brindlex::testing::wait_builtins_merged(*target_));
  }
  static Side a() { return {source_}; }
  static Side b() { return {target_}; }

  // In the source: two user packs, a grok processor with additional patterns,
  // a regex processor and a pipeline over them (grok, regex, grok). Once.
  static const std::string& pipeline_id() {
    // Built by whichever test asks first, then kept, so tests don't depend on their order and the
    // items aren't saved twice.
    static const std::string id = [] {
      Side s = a();
      // This pack defines WEBUSER, which the grok processor below uses.
      s.save("save_grok_pattern_pack",
             {{"name", "Web"},
              {"category", "Web"},
              {"patterns", {{{"name", "WEBUSER"}, {"pattern", "%{WORD}"}}}}});
      // No pattern below uses MORE, yet the golden file lists this pack among the dependencies.
      s.save("save_grok_pattern_pack", {{"name", "More"},
                                        {"description", "extra"},
                                        {"category", "Misc"},
                                        {"patterns", {{{"name", "MORE"}, {"pattern", "m+"}}}}});
      std::string grok = s.save(
          "save_processor", {{"name", "Web grok"},
                             {"type", "grok"},
                             {"pattern", "%{WEBUSER:user} %{WORD:verb}"},
                             {"additional_patterns", {{{"name", "VERB"}, {"pattern", "GET|POST"}}}},
                             {"sampleLogs", {"bob GET"}}});
      std::string regex = s.save("save_processor", {{"name", "Status"},
                                                    {"type", "regex"},
                                                    {"pattern", "(?<code>\\d{3})"},
                                                    {"usageNotes", "codes"}});
      // The grok processor appears in steps one and three to show that an export carries it once.
      // Options left out here, such as stopOnSuccess in the later steps, show up with their
      // defaults in the golden file.
      return s.save("save_pipeline_template",
                    {{"name", "Web pipeline"},
                     {"steps",
                      {{{"processorId", grok}, {"stopOnSuccess", false}},
                       {{"processorId", regex},
                        {"inputFromField", "message"},
                        {"replaceInputField", true},
                        {"previewLimitBytes", 512}},
                       {{"processorId", grok}}}},
                     {"multilineRule", {{"startPattern", "^\\d{4}"}, {"patternType", "regex"}}},
                     {"sampleLogs", {"bob GET 200"}}});
    }();
    return id;
  }

  static App* source_;
  static App* target_;
};
App* ExportApp::source_ = nullptr;
App* ExportApp::target_ = nullptr;

// An export file with its time and ids masked.
std::string masked(const std::string& text) {
  // Matches lower-case ids only, so an export that wrote them in upper case would stay unmasked
  // and fail the comparison.
  static const std::regex id(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
  static const std::regex at(R"x("exportedAt": "[^"]*")x");
  return std::regex_replace(std::regex_replace(text, at, R"x("exportedAt": "<time>")x"), id,
                            "<id>");
}

// Compared byte for byte, so key order, the two-space indentation and the lack of a final line
// feed all count. processorRef is an index into dependencies.processors: the steps give 0, 1, 0
// for two processors. previewLimitBytes, though set on the second step, isn't exported. A change
// to the items made in pipeline_id() has to be repeated here.
constexpr const char* kGoldenPipelineFile = R"golden({
  "version": 1,
  "exportedAt": "<time>",
  "exportType": "pipeline",
  "content": {
    "description": null,
    "multilineRule": {
      "includeBlankLines": false,
      "patternType": "regex",
      "startPattern": "^\\d{4}",
      "timeoutMs": 100
    },
    "name": "Web pipeline",
    "steps": [
      {
        "inputFromField": null,
        "processorRef": 0,
        "replaceInputField": null,
        "stopOnSuccess": false
      },
      {
        "inputFromField": "message",
        "processorRef": 1,
        "replaceInputField": true,
        "stopOnSuccess": true
      },
      {
        "inputFromField": null,
        "processorRef": 0,
        "replaceInputField": null,
        "stopOnSuccess": true
      }
    ]
  },
  "examples": {
    "sampleLogs": [
      "bob GET 200"
    ],
    "usageNotes": null
  },
  "dependencies": {
    "processors": [
      {
        "originalId": "<id>",
        "isBuiltIn": false,
        "name": "Web grok",
        "description": null,
        "type": "grok",
        "pattern": "%{WEBUSER:user} %{WORD:verb}",
        "additional_patterns": [
          {
            "name": "VERB",
            "pattern": "GET|POST"
          }
        ],
        "sampleLogs": [
          "bob GET"
        ],
        "usageNotes": null
      },
      {
        "originalId": "<id>",
        "isBuiltIn": false,
        "name": "Status",
        "description": null,
        "type": "regex",
        "pattern": "(?<code>\\d{3})",
        "sampleLogs": [],
        "usageNotes": "codes"
      }
    ],
    "patternPacks": [
      {
        "originalId": "<id>",
        "isBuiltIn": false,
        "name": "Web",
        "description": null,
        "category": "Web",
        "patterns": [
          {
            "name": "WEBUSER",
            "pattern": "%{WORD}"
          }
        ],
        "sampleLogs": [],
        "usageNotes": null
      },
      {
        "originalId": "<id>",
        "isBuiltIn": false,
        "name": "More",
        "description": "extra",
        "category": "Misc",
        "patterns": [
          {
            "name": "MORE",
            "pattern": "m+"
          }
        ],
        "sampleLogs": [],
        "usageNotes": null
      }
    ]
  }
})golden";

// Flattens a preview into lines such as "processor Web grok create", in the order given, so one
// comparison covers type, name, action and order.
std::vector<std::string> planned(const Json& preview) {
  std::vector<std::string> out;
  for (const auto& i : preview["items"]) {
    out.push_back(i["itemType"].get<std::string>() + " " + i["name"].get<std::string>() + " " +
                  i["action"]["type"].get<std::string>());
  }
  return out;
}

// The first import must create all five items, so this test needs a target into which no other
// test has imported this pipeline.
TEST_F(ExportApp, PipelineTravelsToTheOtherInstallationAndIsReusedTheSecondTime) {
  const Side src = a(), dst = b();
  const fs::path file = src.scratch() / "web-pipeline.json";
  // A file export answers with null; the content is in the file alone.
  EXPECT_EQ(src.ok("cmd_export_pipeline_to_file",
                   args({{"id", pipeline_id()}, {"filePath", file.string()}})),
            Json(nullptr));
  const std::string text = read_file(file);
  EXPECT_EQ(masked(text), kGoldenPipelineFile);

  // The command result holds the same keys and values in the same order.
  auto res = src.app->ipc("cmd_export_pipeline", args({{"id", pipeline_id()}}).dump());
  ASSERT_EQ(res.status, 200) << res.body;
  Json compact = body_of(res), pretty = parse_json(text).value();
  // The two exports ran at different moments, so their times may differ.
  compact.erase("exportedAt");
  pretty.erase("exportedAt");
  EXPECT_EQ(compact, pretty);
  // Looks at the raw answer, because spacing is lost once the JSON is parsed.
  EXPECT_EQ(res.body.find('\n'), std::string::npos);
  EXPECT_NE(res.body.find(R"(,"exportType":"pipeline","content":{"description":null,)"),
            std::string::npos);

  // The other installation reads the file and previews the import without
  // touching its library.
  const Json content = dst.ok("cmd_read_import_file", args({{"filePath", file.string()}}));
  // Fatal, as the rest of the test imports this text. The command hands the file over unchanged,
  // as one string.
  ASSERT_EQ(content, text);
  dst.save("save_processor", {{"name", "Keep"}, {"type", "logfmt"}});  // the files exist
  // Taken after the save above, so a difference can only come from the analysis.
  const std::string before = dst.library_files();
  Json preview = dst.ok("cmd_analyze_import", args({{"content", content}}));
  EXPECT_EQ(dst.library_files(), before);
  EXPECT_EQ(preview["fileType"], "pipeline");
  // Dependencies are listed before the pipeline: processors, then packs.
  EXPECT_EQ(planned(preview),
            (std::vector<std::string>{"processor Web grok create", "processor Status create",
                                      "pattern_pack Web create", "pattern_pack More create",
                                      "pipeline Web pipeline create"}));

  Json result = dst.ok("cmd_execute_import", args({{"content", content}}));
  // Two processors, two packs and the pipeline make five.
  EXPECT_EQ(result["createdCount"], 5);
  EXPECT_EQ(result["reusedCount"], 0);
  EXPECT_EQ(result["skippedCount"], 0);
  EXPECT_EQ(result["sampleLogs"], Json::array({"bob GET 200"}));
  // Three ids for five created items: the packs aren't among them. The size is checked fatally
  // because the next lines index into the list.
  ASSERT_EQ(result["itemIds"].size(), 3u) << result;
  const std::string grok = result["itemIds"][0], regex = result["itemIds"][1],
                    pipeline = result["itemIds"][2];

  // Steps point at the processors this installation now holds.
  Json stored = dst.ok("get_pipeline", args({{"id", pipeline}}));
  ASSERT_EQ(stored["steps"].size(), 3u);
  // Steps one and three both had processorRef 0, so they must end up with the same new id.
  EXPECT_EQ(stored["steps"][0]["processorId"], grok);
  EXPECT_EQ(stored["steps"][1]["processorId"], regex);
  EXPECT_EQ(stored["steps"][2]["processorId"], grok);
  EXPECT_EQ(stored["steps"][1]["inputFromField"], "message");
  // The source had 512 here, but the file doesn't carry it. Using null as the default accepts both
  // a missing key and a stored null.
  EXPECT_EQ(stored["steps"][1].value("previewLimitBytes", Json()), Json());
  EXPECT_EQ(stored["multilineRule"]["startPattern"], "^\\d{4}");
  Json processor = dst.ok("get_processor", args({{"id", grok}}));
  EXPECT_EQ(processor["additional_patterns"][0]["name"], "VERB");
  EXPECT_EQ(processor["isBuiltIn"], false);
  // The imported processor got an id of its own instead of keeping the one from the source.
  EXPECT_NE(grok, src.ok("get_pipeline", args({{"id", pipeline_id()}}))["steps"][0]["processorId"]);

  // Again: the preview shows every item reused and leaves the files as they
  // were; the import reuses everything.
  const std::string after = dst.library_files();
  preview = dst.ok("cmd_analyze_import", args({{"content", content}}));
  EXPECT_EQ(
      planned(preview),
      (std::vector<std::string>{"processor Web grok use_existing", "processor Status use_existing",
                                "pattern_pack Web use_existing", "pattern_pack More use_existing",
                                "pipeline Web pipeline use_existing"}));
  // The pipeline is the last item, and the preview must name the copy made by the first import.
  EXPECT_EQ(preview["items"].back()["action"]["existing_id"], pipeline);
  EXPECT_EQ(dst.library_files(), after);
  result = dst.ok("cmd_execute_import", args({{"content", content}}));
  EXPECT_EQ(result["createdCount"], 0);
  EXPECT_EQ(result["reusedCount"], 5);
  // With everything reused, the list holds the pipeline's id alone, unlike the three ids of the
  // first import.
  EXPECT_EQ(result["itemIds"], Json::array({pipeline}));
  EXPECT_EQ(dst.library_files(), after);
}

// Checks which spellings of an id are accepted and the exact error for those that aren't, or that
// match nothing.
TEST_F(ExportApp, IdsAndNotFound) {
  const Side src = a();
  const Json plain = src.ok("cmd_export_processor", args({{"id", kJsonProcessor}}));
  EXPECT_EQ(plain["content"]["isBuiltIn"], true);
  // The same id without hyphens, in braces and as a URN; all must find the same processor.
  for (const char* form :
       {"00000000000000000000000000000001", "{00000000-0000-0000-0000-000000000001}",
        "urn:uuid:00000000-0000-0000-0000-000000000001"}) {
    Json other = src.ok("cmd_export_processor", args({{"id", form}}));
    // Only the content is compared, since exportedAt may differ between two calls.
    EXPECT_EQ(other["content"], plain["content"]) << form;
  }
  // The first three ids are malformed and fail while being parsed: "1234-5678" has two groups
  // where five are expected, and the position reported for "xyz" counts from 1. The last three are
  // well formed but belong to another kind of item, so they reach the lookup and give "not found".
  struct Case {
    const char* command;
    Json a;
    std::string error;
  } cases[] = {
      {"cmd_export_processor", args({{"id", ""}}),
       "Invalid processor ID: invalid length: expected length 32 for simple format, found 0"},
      {"cmd_export_pipeline", args({{"id", "1234-5678"}}),
       "Invalid pipeline ID: invalid group count: expected 5, found 2"},
      {"cmd_export_pattern_pack_to_file", args({{"id", "xyz"}, {"filePath", "/tmp/none"}}),
       "Invalid pattern pack ID: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `x` at 1"},
      {"cmd_export_processor", args({{"id", pipeline_id()}}), "Processor not found"},
      {"cmd_export_pipeline", args({{"id", kJsonProcessor}}), "Pipeline not found"},
      {"cmd_export_pattern_pack", args({{"id", kJsonProcessor}}), "Pattern pack not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(src.fails(c.command, c.a), c.error) << c.command;
  // A missing or non-text argument is refused by the argument glue.
  EXPECT_NE(src.fails("cmd_export_processor", Json::object()).find("id"), std::string::npos);
  // A number where text is expected; the message must still name the argument.
  EXPECT_NE(src.fails("cmd_export_processor", args({{"id", 5}})).find("id"), std::string::npos);
}

// Covers overwriting, a missing parent folder and a target that is a folder, then checks that no
// stray files remain.
TEST_F(ExportApp, WritingTheFile) {
  const Side src = a();
  const fs::path dir = src.scratch() / "writes";
  fs::create_directories(dir);
  auto to_file = [&](const fs::path& p) {
    return args({{"id", kJsonProcessor}, {"filePath", p.string()}});
  };
  // An existing file is replaced whole; no byte-order mark, no final line feed.
  const fs::path existing = dir / "existing";
  // Long on purpose: if the export were written over it without truncation, a tail of x would
  // remain and the checks on the last character and the parse would fail.
  write_file(existing, std::string(100000, 'x'));
  EXPECT_EQ(src.ok("cmd_export_processor_to_file", to_file(existing)), Json(nullptr));
  const std::string text = read_file(existing);
  // 17 is the length of the expected text; a byte-order mark in front would shift it and break the
  // match.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 1,");
  EXPECT_EQ(text.back(), '}');
  EXPECT_TRUE(parse_json(text).ok());

  EXPECT_EQ(src.fails("cmd_export_processor_to_file", to_file(dir / "missing" / "x.json")),
            "Failed to write file: No such file or directory");
  // The failed export must not have created the parent folder either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::create_directories(dir / "folder");
  EXPECT_EQ(src.fails("cmd_export_processor_to_file", to_file(dir / "folder")),
            "Failed to write file: Is a directory");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  // Nothing but the written file and the folder is left: no temporary file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"existing", "folder"}));
}

// One good file shows that the command works in this folder; the others must each be refused with
// their own message.
TEST_F(ExportApp, ReadingTheImportFile) {
  const Side dst = b();
  const fs::path dir = dst.scratch() / "reads";
  fs::create_directories(dir);
  // The byte e9 opens a three-byte sequence in UTF-8, but nothing follows it, so the text is
  // invalid.
  write_file(dir / "latin1", "caf\xe9");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // program has to refuse it rather than wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  { std::ofstream big(dir / "big", std::ios::binary); }
  // One byte over the limit: 16 * 1024 * 1024 = 16777216. Growing the empty file this way avoids
  // writing the data.
  fs::resize_file(dir / "big", 16u * 1024 * 1024 + 1);
  write_file(dir / "small", "{}");
  EXPECT_EQ(dst.ok("cmd_read_import_file", args({{"filePath", (dir / "small").string()}})), "{}");
  // The empty name makes the path the folder itself, which gives the "Is a directory" case.
  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"latin1", "Failed to read file: stream did not contain valid UTF-8"},
      {"fifo", "Failed to read file: not a regular file"},
      {"nothing", "Failed to read file: No such file or directory"},
      {"", "Failed to read file: Is a directory"},
      {"big", "Failed to read file: the file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dst.fails("cmd_read_import_file", args({{"filePath", (dir / c.name).string()}})),
              c.error)
        << c.name;
  }
}

// Faults found before the first write leave the library files byte-identical.
TEST_F(ExportApp, RefusedImportsChangeNothing) {
  const Side src = a(), dst = b();
  const Json exported = src.ok("cmd_export_pipeline", args({{"id", pipeline_id()}}));
  // Works on a fresh copy, so one case's damage doesn't carry over into the next.
  auto variant = [&](auto change) {
    Json f = exported;
    change(f);
    return f.dump();
  };
  dst.save("save_processor", {{"name", "Keep too"}, {"type", "logfmt"}});  // the files exist
  const std::string before = dst.library_files();
  // Each case breaks the good export in one place. In the third, index 2 is reported as step 3,
  // and 7 is out of range because two processors allow 0 and 1. The last spoils a dependency
  // rather than the pipeline itself.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {variant([](Json& f) { f.erase("exportType"); }),
       "Invalid export file: missing field `exportType`"},
      {variant([](Json& f) { f["content"].erase("steps"); }), "missing field `steps`"},
      {variant([](Json& f) { f["content"]["steps"][2]["processorRef"] = 7; }),
       "Invalid export file: step 3 refers to processor 7, but the file carries 2"},
      {variant([](Json& f) { f["dependencies"]["processors"][0]["pattern"] = ""; }),
       "Grok pattern cannot be empty"},
  };
  for (const auto& c : cases) {
    // Runs the real import, not the analysis, so the check below shows that it failed before
    // writing.
    std::string got = dst.fails("cmd_execute_import", args({{"content", c.text}}));
    // Compares the beginning of the message; whatever follows the expected text is ignored.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error);
    // Inside the loop, so a change is blamed on the case that caused it.
    EXPECT_EQ(dst.library_files(), before) << c.error;
  }
}

// Four imports of one new item run at once against the target. If looking for an existing copy and
// creating one weren't done as a unit, two of them could both find nothing and both create it.
TEST_F(ExportApp, ConcurrentImportsOfOneFileCreateEachItemOnce) {
  const Side src = a(), dst = b();
  std::string id =
      src.save("save_processor", {{"name", "Concurrent"}, {"type", "regex"}, {"pattern", "c(o)n"}});
  const std::string text = src.ok("cmd_export_processor", args({{"id", id}})).dump();
  // Sized before the threads start and left alone until they are joined, since they write into its
  // elements.
  std::vector<Json> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // Capturing r by reference binds to the vector element, not to the loop variable, so a thread
    // may outlive its loop round and still write to its own slot.
    threads.emplace_back([&] { r = dst.ok("cmd_execute_import", args({{"content", text}})); });
  }
  for (auto& t : threads) t.join();
  int created = 0;
  // An answer without the count adds 0, so a failed import can't raise the sum.
  for (const auto& r : results) created += r.value("createdCount", 0);
  EXPECT_EQ(created, 1);
  int copies = 0;
  // The comparison adds 1 for a match and 0 otherwise. Counting in the library itself checks the
  // result independently of what the imports reported.
  for (const auto& p : dst.ok("list_processors")) copies += p["name"] == "Concurrent";
  EXPECT_EQ(copies, 1);
}

}  // namespace
