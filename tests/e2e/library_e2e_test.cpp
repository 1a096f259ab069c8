// The library commands (processors, pipelines, grok packs and ".grok" files)
// driven through the bridge of the real program.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;

namespace {

// Built-in items the tests look up by id; they must keep these ids and the names "JSON" and
// "Docker".
constexpr const char* kJsonProcessor = "00000000-0000-0000-0000-000000000001";
constexpr const char* kDockerPipeline = "10000000-0000-0000-0000-000000000005";
// A well-formed UUID that no stored item has. It gets through argument parsing and reaches the
// store, which a malformed id would not.
constexpr const char* kMissingId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// A body that is not JSON becomes a marked JSON string, so a comparison fails and shows the text
// instead of throwing.
Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json("<not json: " + res.body + ">");
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next command is sent. Existing content is replaced.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Splices the id in without escaping, which suits the UUID forms used here. Tests that need an id
// of another type write their JSON by hand.
std::string id_args(const std::string& id) {
  return R"({"id":")" + id + "\"}";
}

// An item without an id yields a marker instead of being skipped, so positions still line up when
// two lists are compared.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.value("id", "<no id>"));
  return out;
}

std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.value("name", "<no name>"));
  return out;
}

// One program serves the whole suite, so its stores carry over from test to test. Each test
// therefore has to delete what it saves: several compare whole lists, expect a new item at the
// end, or name the exact dependents of a built-in.
class LibraryApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new App(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can rely on a
    // running program.
    ASSERT_TRUE(app_->ready()) << app_->stderr_text();
    // Tests compare store files and lists before and after a step: the
    // start-up merge must have written them first.
    ASSERT_TRUE(brindlex::testing::wait_builtins_merged(*app_));
  }

  // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller still
  // gets the body, which is why some tests go on to assert that it is an object.
  static Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    return body_of(res);
  }
  // The answer's text as sent, to see the key order.
  static std::string raw(const std::string& command, const std::string& args) {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    return res.body;
  }
  // The counterpart of ok(): expects status 400 and returns the error text. A body without an
  // "error" key comes back as a marker that matches no expected message.
  static std::string fails(const std::string& command, const std::string& args) {
    auto res = app_->ipc(command, args);
    EXPECT_EQ(res.status, 400) << command << " " << args << ": " << res.body;
    auto v = body_of(res);
    if (!v.is_object() || !v.contains("error")) return "<no error: " + res.body + ">";
    return v["error"].get<std::string>();
  }
  // The stores lie under the program's own home, which lets tests read their files and put
  // something else in their place.
  static fs::path data() { return app_->home() / ".local/share/corvath/brindlex/data"; }
  // Created on first use; create_directories does nothing when the folder is already there, so
  // repeated calls are fine.
  static fs::path scratch() {
    fs::path p = app_->home() / "scratch";
    fs::create_directories(p);
    return p;
  }

  // The save commands take one argument named "request", and these helpers add that wrapper.
  // Without an "id" in the request a new item is made; with one, that item is updated.
  static Json save_processor(const Json& request) {
    return ok("save_processor", Json{{"request", request}}.dump());
  }
  static Json save_pipeline(const Json& request) {
    return ok("save_pipeline_template", Json{{"request", request}}.dump());
  }
  static Json save_pack(const Json& request) {
    return ok("save_grok_pattern_pack", Json{{"request", request}}.dump());
  }

  static App* app_;
};
App* LibraryApp::app_ = nullptr;

// ---------------------------------------------------------------------------
// What every command with an id shares.

TEST_F(LibraryApp, EveryTextFormOfAnIdFindsTheSameItem) {
  // The plain hyphenated form is the reference, and the answers for the other forms must equal it
  // as whole objects.
  const auto hyphenated = ok("get_processor", id_args(kJsonProcessor));
  ASSERT_EQ(hyphenated["name"], "JSON");
  for (const char* form :
       {"00000000-0000-0000-0000-000000000001", "00000000000000000000000000000001",
        "{00000000-0000-0000-0000-000000000001}",
        "urn:uuid:00000000-0000-0000-0000-000000000001"}) {
    EXPECT_EQ(ok("get_processor", id_args(form)), hyphenated) << form;
  }
  const auto pipeline = ok("get_pipeline", id_args("10000000000000000000000000000005"));
  EXPECT_EQ(pipeline["name"], "Docker");
  EXPECT_EQ(ok("get_pipeline", id_args("{10000000-0000-0000-0000-000000000005}")), pipeline);
  // Hexadecimal digits in upper case.
  const Json pack = ok("list_grok_pattern_packs").back();
  std::string upper = pack["id"];
  // toupper is undefined for negative values, and char may be signed, hence the cast to unsigned
  // char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ok("get_grok_pattern_pack", id_args("urn:uuid:" + upper)), pack);
  EXPECT_EQ(ok("get_grok_pattern_pack", id_args(upper)), pack);
}

// Sends each command in the table three bad ids: one whose first group has 7 digits instead of 8,
// none at all, and a number. The message must name the command and say what was wrong.
TEST_F(LibraryApp, AnIdThatIsNoUuidIsRefusedBeforeAnyStoreIsRead) {
  // A refused delete of a built-in would answer with the store's text; these
  // answer with the argument glue's instead.
  const char* commands[] = {"get_processor",
                            "delete_processor",
                            "duplicate_processor",
                            "get_processor_dependents",
                            "get_pipeline",
                            "delete_pipeline",
                            "duplicate_pipeline",
                            "get_pipeline_dependents",
                            "get_grok_pattern_pack",
                            "delete_grok_pattern_pack",
                            "get_grok_pack_dependents",
                            "export_grok_pack"};
  // The loop variable is a std::string, not a const char*, so that + can join it to the literals.
  for (const std::string command : commands) {
    EXPECT_EQ(fails(command, R"({"id":"0000000-0000-0000-0000-000000000001"})"),
              "invalid args `id` for command `" + command +
                  "`: UUID parsing failed: invalid group length in group 0: expected 8, found 7")
        << command;
    EXPECT_EQ(fails(command, "{}"),
              "invalid args `id` for command `" + command + "`: missing required key");
    EXPECT_EQ(fails(command, R"({"id":7})"),
              "invalid args `id` for command `" + command +
                  "`: invalid type: integer `7`, expected a UUID string");
  }
  // This command needs two arguments. One call leaves out the id and the next leaves out the path,
  // and the message must name the one that is absent.
  EXPECT_EQ(fails("export_grok_pack_to_file", R"({"filePath":"/x"})"),
            "invalid args `id` for command `export_grok_pack_to_file`: missing required key");
  EXPECT_EQ(fails("export_grok_pack_to_file", R"({"id":"30000000-0000-0000-0000-000000000001"})"),
            "invalid args `filePath` for command `export_grok_pack_to_file`: missing required "
            "key");
  EXPECT_EQ(fails("import_grok_file", "{}"),
            "invalid args `filePath` for command `import_grok_file`: missing required key");
}

// Unknown ids get three kinds of answer: a lookup gives null, a change or an export gives a "not
// found" error, and a dependents query gives an empty list.
TEST_F(LibraryApp, UnknownIdsAnswerNullOrNotFound) {
  const std::string id = id_args(kMissingId);
  EXPECT_EQ(ok("get_processor", id), nullptr);
  EXPECT_EQ(ok("get_pipeline", id), nullptr);
  EXPECT_EQ(ok("get_grok_pattern_pack", id), nullptr);
  EXPECT_EQ(fails("delete_processor", id), "Processor not found");
  EXPECT_EQ(fails("duplicate_processor", id), "Processor not found");
  EXPECT_EQ(fails("delete_pipeline", id), "Pipeline not found");
  EXPECT_EQ(fails("duplicate_pipeline", id), "Pipeline not found");
  EXPECT_EQ(fails("delete_grok_pattern_pack", id), "Pattern pack not found");
  EXPECT_EQ(fails("export_grok_pack", id), "Pattern pack not found");
  const fs::path target = scratch() / "never-written.grok";
  EXPECT_EQ(fails("export_grok_pack_to_file",
                  Json{{"id", kMissingId}, {"filePath", target.string()}}.dump()),
            "Pattern pack not found");
  // The pack is looked up before the target is opened, so a failed export leaves no empty file
  // behind.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(ok("get_processor_dependents", id).dump(), R"({"pipelines":[]})");
  EXPECT_EQ(ok("get_pipeline_dependents", id).dump(), R"({"tabs":[]})");
  EXPECT_EQ(ok("get_grok_pack_dependents", id).dump(), R"({"processors":[]})");
}

// ---------------------------------------------------------------------------
// Processors.

TEST_F(LibraryApp, ProcessorSummariesFollowTheFullListInOrderAndKeyOrder) {
  const Json full = ok("list_processors");
  const Json summaries = ok("list_processor_summaries");
  // A lower bound, so adding built-ins does not break the test. It is an ASSERT because the code
  // below indexes into the lists.
  ASSERT_GE(full.size(), 74u);
  EXPECT_EQ(ids_of(summaries), ids_of(full));
  for (std::size_t i = 0; i < full.size(); ++i) {
    // The summary carries the full item's "type" under the name "processorType".
    EXPECT_EQ(summaries[i]["processorType"], full[i]["type"]);
  }

  // Compares the text as sent, since the key order is part of what is checked. The closing "},"
  // shows that nothing follows lastUsedAt, and the null there needs a JSON processor that has not
  // been marked as used.
  auto res = app_->ipc("list_processor_summaries");
  EXPECT_EQ(res.body.rfind(R"([{"id":"00000000-0000-0000-0000-000000000001","name":"JSON",)"
                           R"("description":"Parse JSON formatted logs","processorType":"json",)"
                           R"("isBuiltIn":true,"lastUsedAt":null},)",
                           0),
            0u)
      << res.body.substr(0, 300);
}

TEST_F(LibraryApp, ProcessorsAreSavedUpdatedDuplicatedAndDeleted) {
  // Names and patterns made up of blanks count as empty. The last two rows carry an id and so are
  // updates: one finds no such item, the other hits a built-in.
  struct Refusal {
    Json request;
    std::string error;
  } refusals[] = {
      {{{"name", "  "}, {"type", "json"}}, "Processor name cannot be empty"},
      {{{"name", "g"}, {"type", "grok"}, {"pattern", " \t"}}, "Grok pattern cannot be empty"},
      {{{"name", "r"}, {"type", "regex"}, {"pattern", ""}}, "Regex pattern cannot be empty"},
      {{{"id", kMissingId}, {"name", "x"}, {"type", "json"}}, "Processor not found"},
      {{{"id", kJsonProcessor}, {"name", "x"}, {"type", "json"}},
       "Cannot modify built-in processor"},
  };
  // The starting point for three later checks: after the refusals, after the deletes, and against
  // the store file.
  const auto before = ids_of(ok("list_processors"));
  for (const auto& r : refusals) {
    EXPECT_EQ(fails("save_processor", Json{{"request", r.request}}.dump()), r.error)
        << r.request.dump();
  }
  EXPECT_EQ(ids_of(ok("list_processors")), before);
  // A request that does not read is refused by the argument glue.
  EXPECT_EQ(fails("save_processor", R"({"request":[]})"),
            "invalid args `request` for command `save_processor`: invalid type: sequence, "
            "expected struct SaveProcessorRequest");
  EXPECT_EQ(fails("save_grok_pattern_pack", R"({"request":"x"})"),
            "invalid args `request` for command `save_grok_pattern_pack`: invalid type: string "
            "\"x\", expected struct SaveGrokPatternPackRequest");
  EXPECT_EQ(fails("save_pipeline_template", "{}"),
            "invalid args `request` for command `save_pipeline_template`: missing required key");

  // A new user processor, then an update by id.
  const Json created = save_processor({{"name", "Access"},
                                       {"type", "grok"},
                                       {"pattern", "%{IP:client} %{WORD:verb}"},
                                       {"additional_patterns", {{{"name", "X"}, {"pattern", "y"}}}},
                                       {"sampleLogs", {"1.2.3.4 GET"}},
                                       {"isBuiltIn", true}});
  ASSERT_TRUE(created.is_object());
  // The request asked for isBuiltIn true. The answer says false, so a caller cannot create a
  // built-in.
  EXPECT_EQ(created["isBuiltIn"], false);
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  EXPECT_EQ(created["lastUsedAt"], nullptr);
  const std::string id = created["id"];
  // New items go to the end of the list; the checks on the copies below rely on that order too.
  EXPECT_EQ(ids_of(ok("list_processors")).back(), id);

  // The update changes the type as well as the name and pattern. The id and createdAt must survive
  // it.
  Json updated = save_processor(
      {{"id", id}, {"name", "Access log"}, {"type", "regex"}, {"pattern", "(?<verb>\\w+)"}});
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["name"], "Access log");
  EXPECT_EQ(updated["type"], "regex");
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  EXPECT_EQ(ok("get_processor", id_args(id)), updated);

  // Duplicates: of a built-in, twice, and of a copy.
  const Json builtin = ok("get_processor", id_args(kJsonProcessor));
  const Json copy = ok("duplicate_processor", id_args(kJsonProcessor));
  EXPECT_EQ(copy["name"], "JSON (Copy)");
  EXPECT_NE(copy["id"], builtin["id"]);
  EXPECT_EQ(copy["isBuiltIn"], false);
  // A copy takes over the content but gets its own id, its own times and isBuiltIn false.
  for (const char* key : {"description", "type", "sampleLogs", "usageNotes"}) {
    EXPECT_EQ(copy[key], builtin[key]) << key;
  }
  EXPECT_EQ(copy["createdAt"], copy["updatedAt"]);
  // Names need not be unique: a second copy gets the same name and is told apart by its id.
  const Json second = ok("duplicate_processor", id_args(kJsonProcessor));
  EXPECT_EQ(second["name"], "JSON (Copy)");
  EXPECT_NE(second["id"], copy["id"]);
  // The suffix is added to whatever name the source has, so a copy of "JSON (Copy)" becomes "JSON
  // (Copy) (Copy)".
  const Json copy_of_copy = ok("duplicate_processor", id_args(copy["id"]));
  EXPECT_EQ(copy_of_copy["name"], "JSON (Copy) (Copy)");
  const auto ids = ids_of(ok("list_processors"));
  // The last three ids must be the copies in the order they were made, after the user processor
  // saved earlier.
  EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()),
            (std::vector<std::string>{copy["id"], second["id"], copy_of_copy["id"]}));
  // Duplicating must leave the source as it was, its timestamps included.
  EXPECT_EQ(ok("get_processor", id_args(kJsonProcessor)), builtin);

  // Deletes.
  EXPECT_EQ(fails("delete_processor", id_args(kJsonProcessor)), "Cannot delete built-in processor");
  EXPECT_EQ(ok("get_processor", id_args(kJsonProcessor)), builtin);
  // The entry "updated" stands for the first processor, which kept its id through the update, so
  // these four are everything the test added.
  for (const Json& p : {updated, copy, second, copy_of_copy}) {
    EXPECT_EQ(ok("delete_processor", id_args(p["id"])), nullptr);
    EXPECT_EQ(ok("get_processor", id_args(p["id"])), nullptr);
  }
  EXPECT_EQ(fails("delete_processor", id_args(id)), "Processor not found");
  EXPECT_EQ(ids_of(ok("list_processors")), before);
  // The file holds what memory holds.
  auto file = parse_json(read_file(data() / "processors/processors.json"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(ids_of((*file)["processors"]), before);
}

// Dependents are found by processor id in the pipelines' steps, whatever else the steps contain.
TEST_F(LibraryApp, ProcessorDependentsArePipelinesNamingItInAStep) {
  const Json p = save_processor({{"name", "Dep"}, {"type", "logfmt"}});
  const std::string pid = p["id"];
  // Names the processor in steps one and three, with the built-in JSON between them. It must still
  // be listed once, and it also counts as a dependent of the built-in.
  const Json twice = save_pipeline({{"name", "Twice"},
                                    {"steps",
                                     {{{"processorId", pid}, {"stopOnSuccess", false}},
                                      {{"processorId", kJsonProcessor}},
                                      {{"processorId", pid}}}}});
  // Saving accepts a step whose processor does not exist; step references are not checked against
  // the processor store.
  const Json unrelated =
      save_pipeline({{"name", "Other"}, {"steps", {{{"processorId", kMissingId}}}}});

  // A stepCount of 3 counts steps, not distinct processors. The exact text also fixes the key
  // order and shows that "Other" is not listed.
  EXPECT_EQ(raw("get_processor_dependents", id_args(pid)),
            R"({"pipelines":[{"id":")" + twice["id"].get<std::string>() +
                R"(","name":"Twice","description":null,"stepCount":3,"hasMultiline":false,)"
                R"("isBuiltIn":false}]})");

  // Built-in pipelines count like user pipelines, in stored order.
  auto names = names_of(ok("get_processor_dependents", id_args(kJsonProcessor))["pipelines"]);
  // The list is exact, so a pipeline left behind by another test that uses the JSON processor
  // would break it.
  EXPECT_EQ(names, (std::vector<std::string>{"JSON", "Docker", "Laravel", "Twice"}));

  // Deleting the processor leaves the pipeline's steps as they were.
  EXPECT_EQ(ok("delete_processor", id_args(pid)), nullptr);
  // The steps now name a processor that is gone. They are kept as they are, and the next check
  // shows that the dependents query still finds the pipeline by that id.
  EXPECT_EQ(ok("get_pipeline", id_args(twice["id"]))["steps"], twice["steps"]);
  EXPECT_EQ(ok("get_processor_dependents", id_args(pid))["pipelines"].size(), 1u);
  for (const Json& pl : {twice, unrelated})
    EXPECT_EQ(ok("delete_pipeline", id_args(pl["id"])), nullptr);
}

// ---------------------------------------------------------------------------
// Pipelines.

TEST_F(LibraryApp, PipelinesAreSavedDuplicatedAndDeleted) {
  const Json full = ok("list_pipelines");
  const Json summaries = ok("list_pipeline_summaries");
  EXPECT_EQ(ids_of(summaries), ids_of(full));
  ASSERT_GE(full.size(), 6u);
  // Searches the whole text because Docker does not have to stand at a fixed place in the list,
  // unlike the JSON processor, which is compared as a prefix.
  EXPECT_NE(
      raw("list_pipeline_summaries", "{}")
          .find(R"({"id":"10000000-0000-0000-0000-000000000005","name":"Docker","description":)"
                R"("Parse Docker/Kubernetes container logs with JSON content","stepCount":2,)"
                R"("hasMultiline":false,"isBuiltIn":true})"),
      std::string::npos);

  EXPECT_EQ(fails("save_pipeline_template", R"({"request":{"name":" "}})"),
            "Pipeline name cannot be empty");
  // The same kind of request is accepted further down for a copy of this pipeline, so the refusal
  // is tied to the built-in and not to the content.
  EXPECT_EQ(fails("save_pipeline_template",
                  Json{{"request", {{"id", kDockerPipeline}, {"name", "x"}}}}.dump()),
            "Cannot modify built-in pipeline");
  EXPECT_EQ(fails("save_pipeline_template",
                  Json{{"request", {{"id", kMissingId}, {"name", "x"}}}}.dump()),
            "Pipeline not found");

  // An auto-detected pipeline with an empty start pattern and no description.
  const Json detected =
      save_pipeline({{"name", "Found"},
                     {"isAutoDetected", true},
                     {"multilineRule", {{"startPattern", ""}, {"patternType", "regex"}}}});
  EXPECT_EQ(detected["isAutoDetected"], true);
  // The pipeline just saved is the last in the list, so back() is its summary.
  const auto summary = ok("list_pipeline_summaries").back();
  EXPECT_EQ(summary["id"], detected["id"]);
  EXPECT_EQ(summary["description"], nullptr);
  EXPECT_EQ(summary["stepCount"], 0);
  // The rule's start pattern is empty, yet hasMultiline is true: having a rule is what counts, not
  // whether its pattern has text.
  EXPECT_EQ(summary["hasMultiline"], true);

  const Json copy = ok("duplicate_pipeline", id_args(detected["id"]));
  EXPECT_EQ(copy["name"], "Found (Copy)");
  // The copy drops the auto-detected mark but keeps the multiline rule, including its empty start
  // pattern.
  EXPECT_EQ(copy["isAutoDetected"], false);
  EXPECT_EQ(copy["createdAt"], copy["updatedAt"]);
  EXPECT_EQ(copy["multilineRule"], detected["multilineRule"]);

  const Json docker = ok("get_pipeline", id_args(kDockerPipeline));
  const Json docker_copy = ok("duplicate_pipeline", id_args(kDockerPipeline));
  EXPECT_EQ(docker_copy["name"], "Docker (Copy)");
  EXPECT_EQ(docker_copy["isBuiltIn"], false);
  // Copying a built-in takes its steps and rule unchanged and clears only what ties it to being
  // built in.
  EXPECT_EQ(docker_copy["steps"], docker["steps"]);
  EXPECT_EQ(docker_copy["multilineRule"], docker["multilineRule"]);
  const Json copy_of_copy = ok("duplicate_pipeline", id_args(docker_copy["id"]));
  EXPECT_EQ(copy_of_copy["name"], "Docker (Copy) (Copy)");
  // The copy is a user pipeline: it can be edited and deleted.
  const Json edited = save_pipeline({{"id", docker_copy["id"]}, {"name", "Mine"}});
  EXPECT_EQ(edited["name"], "Mine");

  EXPECT_EQ(fails("delete_pipeline", id_args(kDockerPipeline)), "Cannot delete built-in pipeline");
  EXPECT_EQ(ok("get_pipeline", id_args(kDockerPipeline)), docker);
  for (const Json& p : {detected, copy, docker_copy, copy_of_copy}) {
    EXPECT_EQ(ok("delete_pipeline", id_args(p["id"])), nullptr);
  }
  // With the four pipelines deleted, the list must hold the original ids in the original order.
  EXPECT_EQ(ids_of(ok("list_pipelines")), ids_of(full));
}

// A tab holds the pipeline it was given, and dependents are matched by the id inside that, not by
// looking in the pipeline store. Hence the answer stays the same after the pipeline is deleted.
TEST_F(LibraryApp, PipelineDependentsAreTheOpenTabsInTabOrderAlsoAfterDeletion) {
  const Json p =
      save_pipeline({{"name", "Tabbed"}, {"steps", {{{"processorId", kJsonProcessor}}}}});
  const std::string pid = p["id"];
  const Json pipeline = {{"id", pid}, {"name", "Tabbed"}, {"steps", p["steps"]}};
  // Has the same steps as the saved pipeline but Docker's id, to show that equal content does not
  // make a match.
  const Json other = {{"id", kDockerPipeline}, {"steps", p["steps"]}};
  // Four tabs: dep-a and dep-c get the pipeline, dep-b gets the other one and dep-d gets none.
  for (const char* tab : {"dep-a", "dep-b", "dep-c", "dep-d"}) {
    EXPECT_EQ(ok("create_tab", Json{{"tabId", tab}, {"name", std::string(tab) + " name"}}.dump()),
              nullptr);
  }
  ok("set_tab_pipeline", Json{{"tabId", "dep-a"}, {"pipeline", pipeline}}.dump());
  ok("set_tab_pipeline", Json{{"tabId", "dep-c"}, {"pipeline", pipeline}}.dump());
  // Same steps under another id, and no pipeline at all, do not match.
  ok("set_tab_pipeline", Json{{"tabId", "dep-b"}, {"pipeline", other}}.dump());
  // The order differs from the order of creation. With c, b, d, a and matches at a and c, the
  // answer must list dep-c before dep-a.
  ok("set_tab_order", R"({"order":["dep-c","dep-b","dep-d","dep-a"]})");
  // Renamed after its pipeline was set, so the answer must use the tab's current name.
  ok("set_tab_name", R"({"tabId":"dep-a","name":"renamed"})");

  const std::string expected =
      R"({"tabs":[{"id":"dep-c","name":"dep-c name"},{"id":"dep-a","name":"renamed"}]})";
  EXPECT_EQ(ok("get_pipeline_dependents", id_args(pid)).dump(), expected);
  EXPECT_EQ(ok("delete_pipeline", id_args(pid)), nullptr);
  EXPECT_EQ(ok("get_pipeline", id_args(pid)), nullptr);
  // The lookup just above gives null, yet the tabs are still reported, because they keep their own
  // pipeline.
  EXPECT_EQ(ok("get_pipeline_dependents", id_args(pid)).dump(), expected);
  // Open tabs outlive the test in the shared program, so they are closed here.
  for (const char* tab : {"dep-a", "dep-b", "dep-c", "dep-d"}) {
    ok("close_tab", Json{{"tabId", tab}}.dump());
  }
}

// ---------------------------------------------------------------------------
// Grok packs.

TEST_F(LibraryApp, GrokPacksAreSavedListedAndDeleted) {
  const Json full = ok("list_grok_pattern_packs");
  const Json summaries = ok("list_grok_pattern_pack_summaries");
  ASSERT_GE(full.size(), 10u);
  EXPECT_EQ(ids_of(summaries), ids_of(full));
  for (std::size_t i = 0; i < full.size(); ++i) {
    // The count must equal the length of the full pack's pattern list at the same position.
    EXPECT_EQ(summaries[i]["patternCount"], full[i]["patterns"].size());
  }

  // The first pack in the list serves as the built-in one. Both rows with an id carry a valid name
  // and pattern, so it is the id that gets them refused.
  struct Refusal {
    Json request;
    std::string error;
  } refusals[] = {
      {{{"name", " "}, {"category", "c"}, {"patterns", {{{"name", "A"}, {"pattern", "a"}}}}},
       "Pack name cannot be empty"},
      {{{"name", "n"}, {"category", "c"}, {"patterns", Json::array()}},
       "Pack must contain at least one pattern"},
      {{{"id", kMissingId},
        {"name", "n"},
        {"category", "c"},
        {"patterns", {{{"name", "A"}, {"pattern", "a"}}}}},
       "Pattern pack not found"},
      {{{"id", full[0]["id"]},
        {"name", "n"},
        {"category", "c"},
        {"patterns", {{{"name", "A"}, {"pattern", "a"}}}}},
       "Cannot modify built-in pattern pack"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(fails("save_grok_pattern_pack", Json{{"request", r.request}}.dump()), r.error)
        << r.request.dump();
  }

  // The array form, with a repeated name counted twice.
  const Json pack =
      ok("save_grok_pattern_pack",
         R"({"request":[null,"Mine","d","Custom",)"
         R"([{"name":"ONE","pattern":"1"},["ONE","uno"],{"name":"TWO","pattern":"2"}]]})");
  // The positional request stands for id, name, description, category and patterns, in that order.
  // The null id means a new pack, and a pattern may itself be a pair, as in ["ONE","uno"].
  ASSERT_TRUE(pack.is_object());
  EXPECT_EQ(pack["sourceFile"], nullptr);
  // The name ONE is defined twice and TWO once, so patternCount is 3: definitions are counted, not
  // names.
  const std::string listed = raw("list_grok_pattern_pack_summaries", "{}");
  EXPECT_NE(listed.find(R"({"id":")" + pack["id"].get<std::string>() +
                        R"(","name":"Mine","description":"d","category":"Custom","patternCount":3,)"
                        R"("isBuiltIn":false})"),
            std::string::npos);

  // Every pattern of every pack, in pack order; a repeated name once per definition.
  const Json all = ok("list_all_library_patterns");
  // Builds the expected list from the packs themselves, so it does not depend on which patterns
  // the built-ins hold.
  Json expected = Json::array();
  for (const auto& p : ok("list_grok_pattern_packs")) {
    for (const auto& np : p["patterns"]) expected.push_back(np);
  }
  EXPECT_EQ(all, expected);
  // The new pack is last and has three patterns, so its first one sits three from the end.
  EXPECT_EQ(all[all.size() - 3].dump(), R"({"name":"ONE","pattern":"1"})");

  EXPECT_EQ(fails("delete_grok_pattern_pack", id_args(full[0]["id"])),
            "Cannot delete built-in pattern pack");
  EXPECT_EQ(ok("delete_grok_pattern_pack", id_args(pack["id"])), nullptr);
  EXPECT_EQ(ok("get_grok_pattern_pack", id_args(pack["id"])), nullptr);
  EXPECT_EQ(fails("delete_grok_pattern_pack", id_args(pack["id"])), "Pattern pack not found");
  EXPECT_EQ(ids_of(ok("list_grok_pattern_packs")), ids_of(full));
  auto file = parse_json(read_file(data() / "grok-library/packs.json"));
  ASSERT_TRUE(file.ok());
  // The deletion must have reached the disk too, leaving the same packs in the same order as at
  // the start.
  EXPECT_EQ(ids_of((*file)["packs"]), ids_of(full));
}

// A processor depends on a pack when one of its additional patterns has the name of one of the
// pack's patterns. Pattern text, the main pattern and other processor types do not count, and the
// rows below try each of these.
TEST_F(LibraryApp, GrokPackDependentsMatchAdditionalPatternNamesOnly) {
  const Json pack_a = save_pack(
      {{"name", "A"},
       {"category", "c"},
       {"patterns",
        {{{"name", "SHARED"}, {"pattern", "x"}}, {{"name", "ONLY_A"}, {"pattern", "y"}}}}});
  // Defines SHARED again with other text, so a processor that lists SHARED must show up under both
  // packs.
  const Json pack_b = save_pack(
      {{"name", "B"}, {"category", "c"}, {"patterns", {{{"name", "SHARED"}, {"pattern", "z"}}}}});
  auto grok = [](const char* name, const char* pattern, Json additional) {
    return save_processor({{"name", name},
                           {"type", "grok"},
                           {"pattern", pattern},
                           {"additional_patterns", additional}});
  };
  // Its text for SHARED is in neither pack; the name alone makes it a dependent.
  const Json by_text =
      grok("other text", "%{SHARED:s}", {{{"name", "SHARED"}, {"pattern", "different"}}});
  // Uses ONLY_A in the main pattern but lists no additional patterns, so it must not be reported.
  const Json main_only = grok("main only", "%{ONLY_A:a}", Json::array());
  // The name differs from ONLY_A only by case, which is enough to be no match.
  const Json other_case = grok("case", "%{WORD:w}", {{{"name", "only_a"}, {"pattern", "y"}}});
  // Matches pack A through two names but must appear once in the answer.
  const Json two_names =
      grok("two names", "%{WORD:w}",
           {{{"name", "ONLY_A"}, {"pattern", "y"}}, {{"name", "SHARED"}, {"pattern", "x"}}});
  // Contains both names as plain regex text, and its type is not grok, so it is left out.
  const Json regex =
      save_processor({{"name", "regex"}, {"type", "regex"}, {"pattern", "SHARED ONLY_A"}});

  auto dependents = [](const Json& pack) {
    return names_of(ok("get_grok_pack_dependents", id_args(pack["id"]))["processors"]);
  };
  EXPECT_EQ(dependents(pack_a), (std::vector<std::string>{"other text", "two names"}));
  EXPECT_EQ(dependents(pack_b), (std::vector<std::string>{"other text", "two names"}));
  // Ends in a comma, so the first entry is fixed in full while the one after it is left to the
  // name check above.
  const std::string first = R"({"processors":[{"id":")" + by_text["id"].get<std::string>() +
                            R"(","name":"other text","description":null,"processorType":"grok",)"
                            R"("isBuiltIn":false,"lastUsedAt":null},)";
  EXPECT_EQ(raw("get_grok_pack_dependents", id_args(pack_a["id"])).rfind(first, 0), 0u);

  // Deleting the pack changes no processor.
  EXPECT_EQ(ok("delete_grok_pattern_pack", id_args(pack_a["id"])), nullptr);
  EXPECT_EQ(ok("get_processor", id_args(two_names["id"])), two_names);
  // Dependents are worked out from the pack's own pattern names. Once the pack is gone there are
  // none to compare, and the list is empty. Processor and pipeline queries differ here: they match
  // by id and still answer after a deletion.
  EXPECT_EQ(ok("get_grok_pack_dependents", id_args(pack_a["id"])).dump(), R"({"processors":[]})");
  ok("delete_grok_pattern_pack", id_args(pack_b["id"]));
  for (const Json& p : {by_text, main_only, other_case, two_names, regex}) {
    ok("delete_processor", id_args(p["id"]));
  }
}

// ---------------------------------------------------------------------------
// ".grok" files.

TEST_F(LibraryApp, GrokFilesAreImported) {
  const fs::path dir = scratch() / "import";
  fs::create_directories(dir);
  // The "# Pack:" and "# Description:" lines supply the name and description, the empty line is
  // skipped, and a pattern keeps its inner blanks, as in "%{WORD} /".
  write_file(dir / "headers.grok",
             "# Pack: Web\n# Description: Front servers\nHOST_NAME [a-z]+\n\nREQ %{WORD} /\n");
  // Has no header, so the name comes from the file name with the underscore turned into a space.
  // The carriage return must not end up in the pattern.
  write_file(dir / "my_patterns.grok", "WORDY \\w+\r\n");
  // A header with nothing after it still counts: the pack's name is empty and not "empty-name".
  write_file(dir / "empty-name.grok", "# Name:\nA_B x\n");
  // This pattern would not compile. Importing stores the text without compiling it.
  write_file(dir / "odd.grok", "BROKEN (unclosed\n");

  struct Case {
    std::string file;
    std::string name;
    Json description;
    Json patterns;
  } cases[] = {
      {"headers.grok",
       "Web",
       "Front servers",
       {{{"name", "HOST_NAME"}, {"pattern", "[a-z]+"}},
        {{"name", "REQ"}, {"pattern", "%{WORD} /"}}}},
      {"my_patterns.grok", "my patterns", nullptr, {{{"name", "WORDY"}, {"pattern", "\\w+"}}}},
      {"empty-name.grok", "", nullptr, {{{"name", "A_B"}, {"pattern", "x"}}}},
      {"odd.grok", "odd", nullptr, {{{"name", "BROKEN"}, {"pattern", "(unclosed"}}}},
  };
  std::vector<std::string> imported;
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    const Json pack = ok("import_grok_file", Json{{"filePath", path}}.dump());
    // Fatal, because the checks below index into the pack.
    ASSERT_TRUE(pack.is_object()) << c.file;
    EXPECT_EQ(pack["name"], c.name) << c.file;
    EXPECT_EQ(pack["description"], c.description) << c.file;
    EXPECT_EQ(pack["patterns"], c.patterns) << c.file;
    EXPECT_EQ(pack["category"], "Imported");
    EXPECT_EQ(pack["isBuiltIn"], false);
    // The stored source is the bare file name, without the folder it was read from.
    EXPECT_EQ(pack["sourceFile"], c.file);
    EXPECT_EQ(pack["sampleLogs"], Json::array());
    EXPECT_EQ(pack["usageNotes"], nullptr);
    EXPECT_EQ(pack["createdAt"], pack["updatedAt"]);
    // Character 14 of a hyphenated UUID is its version digit, and 4 marks a random one.
    EXPECT_EQ(pack["id"].get<std::string>().substr(14, 1), "4");
    EXPECT_EQ(ok("list_grok_pattern_packs").back(), pack);
    imported.push_back(pack["id"]);
  }
  // The same file twice: two packs with different ids.
  const Json again =
      ok("import_grok_file", Json{{"filePath", (dir / "headers.grok").string()}}.dump());
  EXPECT_NE(again["id"], imported[0]);
  EXPECT_EQ(again["patterns"], cases[0].patterns);
  imported.push_back(again["id"]);

  auto file = parse_json(read_file(data() / "grok-library/packs.json"));
  ASSERT_TRUE(file.ok());
  const auto stored = ids_of((*file)["packs"]);
  // The last five ids are the four cases and the second import of headers.grok, in the order of
  // import.
  EXPECT_EQ(std::vector<std::string>(stored.end() - 5, stored.end()), imported);
  for (const auto& id : imported) ok("delete_grok_pattern_pack", id_args(id));
}

TEST_F(LibraryApp, GrokFilesThatCannotBeImportedChangeNothing) {
  const fs::path dir = scratch() / "bad-import";
  fs::create_directories(dir);
  write_file(dir / "comments.grok", "# Pack: Nothing\n# just words\n\n");
  // Neither "word" nor "Camel" is taken as a pattern name, because both contain lower-case
  // letters.
  write_file(dir / "lower.grok", "word \\w+\nCamel x\n");
  // The byte 0xe9 followed by a line break is not valid UTF-8. The file therefore fails as
  // unreadable, although its name part is well formed.
  write_file(dir / "latin1.grok", "NAME caf\xe9\n");
  // One byte more than 16 MiB, that is 16777217 bytes. It is filled with '#', so if it were read
  // it would be a comment and give "No valid patterns"; the read error shows that the size was
  // refused.
  write_file(dir / "big.grok", std::string(16u * 1024u * 1024u + 1u, '#'));
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang. The command
  // has to answer with an error instead.
  ASSERT_EQ(::mkfifo((dir / "fifo.grok").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.grok");

  const std::pair<std::string, std::string> cases[] = {
      {(dir / "comments.grok").string(), "No valid patterns found in file"},
      {(dir / "lower.grok").string(), "No valid patterns found in file"},
      {(dir / "latin1.grok").string(),
       "Failed to read grok file at " + (dir / "latin1.grok").string()},
      {(dir / "missing.grok").string(),
       "Failed to read grok file at " + (dir / "missing.grok").string()},
      {(dir / "fifo.grok").string(), "Failed to read grok file at " + (dir / "fifo.grok").string()},
      {(dir / "big.grok").string(), "Failed to read grok file at " + (dir / "big.grok").string()},
      {(dir / "folder.grok").string(),
       "Failed to read grok file at " + (dir / "folder.grok").string()},
      // The path as sent, not a cleaned form of it.
      {dir.string() + "//./missing.grok",
       "Failed to read grok file at " + dir.string() + "//./missing.grok"},
  };
  const Json before = ok("list_grok_pattern_packs");
  // Taken next to the list in memory, so the test can show that neither it nor the bytes on disk
  // change.
  const std::string file_before = read_file(data() / "grok-library/packs.json");
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(fails("import_grok_file", Json{{"filePath", path}}.dump()), error) << path;
  }
  EXPECT_EQ(ok("list_grok_pattern_packs"), before);
  EXPECT_EQ(read_file(data() / "grok-library/packs.json"), file_before);
}

TEST_F(LibraryApp, GrokPacksAreExportedToTheFrontEndAndToAFile) {
  const Json pack = save_pack({{"name", "Web Servers"},
                               {"category", "c"},
                               {"patterns",
                                {{{"name", "host name"}, {"pattern", "[a-z]+"}},
                                 {{"name", "PORT_NUMBER"}, {"pattern", "\\d+"}}}}});
  // The name "host name" is written as HOST_NAME so that the line can be read back, since a blank
  // would end the name. There is no line break after the last pattern.
  const std::string text =
      "# Web Servers\n# Exported from Brindlex\n\nHOST_NAME [a-z]+\nPORT_NUMBER \\d+";
  const Json pair = ok("export_grok_pack", id_args(pack["id"]));
  // The answer is a pair of suggested file name and text. The file name is the pack's name in
  // lower case with a hyphen for the blank.
  EXPECT_EQ(pair, Json::array({"web-servers.grok", text}));
  EXPECT_EQ(read_file(data() / "grok-library/exports/web-servers.grok"), text);

  const fs::path dir = scratch() / "export";
  fs::create_directories(dir / "folder");
  // Returns the whole response, not just parsed JSON, so that the status and the literal body
  // "null" can be checked.
  auto to_file = [&](const fs::path& path) {
    return app_->ipc("export_grok_pack_to_file",
                     Json{{"id", pack["id"]}, {"filePath", path.string()}}.dump());
  };

  // Over an existing, longer file: its whole content is replaced, its mode kept.
  const fs::path target = dir / "out.grok";
  // 500 bytes is well over the length of the export, so any old content left at the end would show
  // up as x characters.
  write_file(target, std::string(500, 'x'));
  // Under the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // Removed so that finding it again below proves that exporting to a chosen file writes this copy
  // as well.
  fs::remove(data() / "grok-library/exports/web-servers.grok");
  auto res = to_file(target);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null");
  EXPECT_EQ(read_file(target), text);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_file(data() / "grok-library/exports/web-servers.grok"), text);

  // Into a missing folder, and onto a folder: refused, the exports copy written.
  fs::remove(data() / "grok-library/exports/web-servers.grok");
  EXPECT_EQ(fails("export_grok_pack_to_file",
                  Json{{"id", pack["id"]}, {"filePath", (dir / "no/such/x.grok").string()}}.dump()),
            "Failed to write file: No such file or directory");
  // The export does not create the folders on the way to its target.
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_EQ(read_file(data() / "grok-library/exports/web-servers.grok"), text);
  EXPECT_EQ(fails("export_grok_pack_to_file",
                  Json{{"id", pack["id"]}, {"filePath", (dir / "folder").string()}}.dump()),
            "Failed to write file: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  // Lists the folder to show that neither the successful export nor the refused one left a
  // temporary file. The names are sorted because directory order is unspecified.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "out.grok"}));

  // The exported file imports as a pack named after the file.
  const Json back = ok("import_grok_file", Json{{"filePath", target.string()}}.dump());
  // The exported heading "# Web Servers" has no "Pack:" in it, so it is read as a plain comment
  // and the name comes from out.grok.
  EXPECT_EQ(back["name"], "out");
  EXPECT_EQ(back["description"], nullptr);
  EXPECT_EQ(back["patterns"], (Json{{{"name", "HOST_NAME"}, {"pattern", "[a-z]+"}},
                                    {{"name", "PORT_NUMBER"}, {"pattern", "\\d+"}}}));
  ok("delete_grok_pattern_pack", id_args(back["id"]));
  ok("delete_grok_pattern_pack", id_args(pack["id"]));
}

// Saving ends by moving a temporary file onto the store file, and that move fails when a folder
// stands there. The test expects the saver's error to reach the caller and the list in memory to
// stay unchanged.
TEST_F(LibraryApp, AFolderAtThePackFileFailsImportAndDeleteWithTheSaversText) {
  const Json pack = save_pack(
      {{"name", "Doomed"}, {"category", "c"}, {"patterns", {{{"name", "A"}, {"pattern", "a"}}}}});
  const fs::path dir = scratch() / "planted";
  fs::create_directories(dir);
  write_file(dir / "ok.grok", "GOOD x\n");

  const fs::path file = data() / "grok-library/packs.json";
  const fs::path kept = scratch() / "packs.json.kept";
  // The real file is set aside, not deleted, because later tests need it. Source and target both
  // lie under the program's home, so a plain rename should do.
  fs::rename(file, kept);
  // The inner folder lets the test see afterwards that the failed saves did not clear what stood
  // in the way.
  fs::create_directories(file / "inside");
  // This works although the file is gone from its place: lists are answered from memory.
  const Json before = ok("list_grok_pattern_packs");
  const std::string moved = "Failed to move temporary file to " + file.string();

  EXPECT_EQ(fails("import_grok_file", Json{{"filePath", (dir / "ok.grok").string()}}.dump()),
            moved);
  EXPECT_EQ(fails("delete_grok_pattern_pack", id_args(pack["id"])), moved);
  // Both the failed import and the failed delete must be undone in memory, so "Doomed" is still
  // listed and nothing new is.
  EXPECT_EQ(ok("list_grok_pattern_packs"), before);
  EXPECT_TRUE(fs::is_directory(file / "inside"));

  // The planted folder has to go before the rename, since a file cannot be moved onto a folder.
  // The delete that follows shows that saving works again.
  fs::remove_all(file);
  fs::rename(kept, file);
  EXPECT_EQ(ok("delete_grok_pattern_pack", id_args(pack["id"])), nullptr);
}

// Does for processors and pipelines what the test before does for packs: a failed save must leave
// the list in memory as it was, whether the change removes an item or adds one.
TEST_F(LibraryApp, AFolderAtAStoreFileFailsChangesWithTheSaversTextAndChangesNothing) {
  const Json processor = save_processor({{"name", "Kept"}, {"type", "json"}});
  const Json pipeline = save_pipeline({{"name", "Kept"}});
  // One row per store. A null save_request means that save_command takes the item's id, as
  // duplicate_pipeline does, instead of a request object.
  const struct {
    const char* file;
    const char* list;
    const char* delete_command;
    std::string delete_id;
    std::string save_command;
    Json save_request;
  } stores[] = {
      {"processors/processors.json",
       "list_processors",
       "delete_processor",
       processor["id"],
       "save_processor",
       {{"name", "New"}, {"type", "logfmt"}}},
      {"pipelines/pipelines.json", "list_pipelines", "delete_pipeline", pipeline["id"],
       "duplicate_pipeline", nullptr},
  };
  for (const auto& st : stores) {
    const fs::path file = data() / st.file;
    const fs::path kept = scratch() / "kept.json";
    fs::rename(file, kept);
    fs::create_directories(file / "inside");
    // Read after the file has been set aside, and compared again once both changes have failed.
    const Json before = ok(st.list);
    const std::string moved = "Failed to move temporary file to " + file.string();
    EXPECT_EQ(fails(st.delete_command, id_args(st.delete_id)), moved);
    // For processors this builds a save request, for pipelines the id of the pipeline to
    // duplicate.
    const std::string save_args = st.save_request.is_null()
                                      ? id_args(st.delete_id)
                                      : Json{{"request", st.save_request}}.dump();
    EXPECT_EQ(fails(st.save_command, save_args), moved);
    EXPECT_EQ(ok(st.list), before) << st.file;
    // Restored inside the loop, so the next row and the deletes at the end work on intact stores.
    fs::remove_all(file);
    fs::rename(kept, file);
  }
  EXPECT_EQ(ok("delete_processor", id_args(processor["id"])), nullptr);
  EXPECT_EQ(ok("delete_pipeline", id_args(pipeline["id"])), nullptr);
}

// ---------------------------------------------------------------------------
// Trying a pattern and previewing a pipeline.

TEST_F(LibraryApp, PatternTestsAnswerAVerdictOrRefuseTheType) {
  // A pattern that only a library pack defines (the built-in packs' names).
  std::string library_name;
  for (const auto& np : ok("list_all_library_patterns")) {
    library_name = np["name"];
    break;
  }
  // Fatal, because an empty name would turn the library row below into a different pattern.
  ASSERT_FALSE(library_name.empty());

  // The input is searched as sent. The first row matches despite its leading blank, while
  // "^%{INT:n}" fails on " 5" because of it. For "7", group a takes part with empty text and is
  // reported, whereas m takes no part and is left out.
  struct Case {
    Json args;
    std::string answer;
  } cases[] = {
      {{{"processorType", "grok"},
        {"pattern", "%{IP:ip} %{WORD:verb}"},
        {"input", " 10.0.0.1 GET /"}},
       R"({"matched":true,"parsed":{"ip":"10.0.0.1","verb":"GET"},"error":null})"},
      // Captures without field names match with an empty object.
      {{{"processorType", "grok"}, {"pattern", "%{IP} %{WORD}"}, {"input", "10.0.0.1 GET"}},
       R"({"matched":true,"parsed":{},"error":null})"},
      // A definition line, then its use; null additional patterns read as none.
      {{{"processorType", "grok"},
        {"pattern", "VERB_NAME [A-Z]+\r\n%{VERB_NAME:v}"},
        {"additionalPatterns", nullptr},
        {"input", "x POST"}},
       R"({"matched":true,"parsed":{"v":"POST"},"error":null})"},
      // An additional pattern replaces a default for this test; empty ones are skipped.
      {{{"processorType", "grok"},
        {"pattern", "%{WORD:w}"},
        {"additionalPatterns",
         {{{"name", "WORD"}, {"pattern", "\\d+"}}, {{"name", ""}, {"pattern", "x"}}}},
        {"input", "abc 42"}},
       R"({"matched":true,"parsed":{"w":"42"},"error":null})"},
      {{{"processorType", "grok"}, {"pattern", "^%{INT:n}"}, {"input", " 5"}},
       R"({"matched":false,"parsed":null,"error":"Pattern did not match"})"},
      // Group order in the pattern, keys in sorted order in the answer.
      {{{"processorType", "regex"}, {"pattern", "(?<z>\\d)(?<a>\\w*)(?<m>q)?"}, {"input", "7"}},
       R"({"matched":true,"parsed":{"a":"","z":"7"},"error":null})"},
      {{{"processorType", "regex"}, {"pattern", "(\\d+)"}, {"input", "42"}},
       R"({"matched":false,"parsed":null,"error":"No named groups captured"})"},
      {{{"processorType", "regex"}, {"pattern", "(?<o>z)?\\d"}, {"input", "4"}},
       R"({"matched":false,"parsed":null,"error":"No named groups captured"})"},
      {{{"processorType", "regex"}, {"pattern", "^(?<n>\\d)$"}, {"input", " 4"}},
       R"({"matched":false,"parsed":null,"error":"Pattern did not match"})"},
  };
  for (const auto& c : cases) {
    // Compares the raw text so that the key order counts, here as well as inside "parsed".
    EXPECT_EQ(raw("test_processor_pattern", c.args.dump()), c.answer) << c.args.dump();
  }

  // Failures reported inside the result, with the engine's message after the prefix.
  const struct {
    // In the library row a name that a pack defines is still unknown: the test does not look into
    // the packs, so such a pattern has to be sent along as an additional one.
    Json args;
    std::string prefix;
  } failures[] = {
      {{{"processorType", "regex"}, {"pattern", "(?<n>"}, {"input", "x"}}, "Invalid regex: "},
      {{{"processorType", "grok"}, {"pattern", "%{" + library_name + ":x}"}, {"input", "x"}},
       "grok pattern compilation failed: "},
      // One line that reads as a definition leaves nothing to compile.
      {{{"processorType", "grok"}, {"pattern", "GET %{URIPATH:path}"}, {"input", "GET /a"}},
       "grok pattern compilation failed: "},
  };
  for (const auto& f : failures) {
    const Json v = ok("test_processor_pattern", f.args.dump());
    EXPECT_EQ(v["matched"], false) << f.args.dump();
    EXPECT_EQ(v["parsed"], nullptr) << f.args.dump();
    const std::string error = v.value("error", "");
    // The wording after the prefix belongs to the engine and is left open; the size check below
    // only asks that there is some.
    EXPECT_EQ(error.rfind(f.prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), f.prefix.size()) << error;
  }

  // json and logfmt are real types but have no pattern to test. "Grok" and "regex " show that the
  // type is compared exactly, without ignoring case or trimming blanks.
  for (const char* type : {"json", "logfmt", "Grok", "", "regex "}) {
    EXPECT_EQ(fails("test_processor_pattern",
                    Json{{"processorType", type}, {"pattern", "x"}, {"input", "x"}}.dump()),
              std::string("Unsupported processor type for pattern test: ") + type);
  }
  // Arguments are read in table order: the first bad one is reported.
  EXPECT_EQ(
      fails("test_processor_pattern", R"({"pattern":1,"input":2})"),
      "invalid args `processorType` for command `test_processor_pattern`: missing required key");
  // The input is absent here too, but additionalPatterns comes before it and is the one reported.
  EXPECT_EQ(fails("test_processor_pattern",
                  R"({"processorType":"grok","pattern":"x","additionalPatterns":[{"name":"A"}]})"),
            "invalid args `additionalPatterns` for command `test_processor_pattern`: missing "
            "field `pattern`");
  EXPECT_EQ(fails("test_processor_pattern", R"({"processorType":"grok","pattern":"x"})"),
            "invalid args `input` for command `test_processor_pattern`: missing required key");
}

// Runs pipelines that are sent with the request and checks the gathered fields and the trace of
// each step: how input is taken from earlier fields, when a step ends the run, and how failures
// are shown.
TEST_F(LibraryApp, PreviewsRunTheEditedPipelineOverTheSample) {
  const Json json_list = save_processor({{"name", "Anything JSON"}, {"type", "json"}});
  const Json level = save_processor(
      {{"name", "Level"}, {"type", "regex"}, {"pattern", "(?<level>[A-Z]+) (?<code>\\d+)"}});
  // Saved and then deleted, which leaves an id that was once valid and now finds nothing.
  const Json deleted = save_processor({{"name", "Gone"}, {"type", "logfmt"}});
  ok("delete_processor", id_args(deleted["id"]));
  const std::string cri = "00000000-0000-0000-0001-000000000001";
  // Builds a step from an id and adds the optional settings given in "more"; a setting that is not
  // passed stays absent, so its default applies.
  auto step = [](const Json& id, Json more = Json::object()) {
    Json s = {{"processorId", id}};
    for (auto& [k, v] : more.items()) s[k] = v;
    return s;
  };
  // The pipeline's id belongs to no stored pipeline, which shows that the steps are run as sent. A
  // null rule leaves the key out altogether.
  auto preview = [&](Json steps, const std::string& input, Json rule = nullptr) {
    Json pipeline = {{"id", kMissingId}, {"steps", std::move(steps)}};
    if (!rule.is_null()) pipeline["multilineRule"] = rule;
    return ok("preview_pipeline",
              Json{{"request", {{"pipeline", pipeline}, {"rawInput", input}}}}.dump());
  };

  // CRLF lines, blank lines skipped, leading blanks kept; no steps.
  Json r = preview(Json::array(), "  one\r\n\r\n \t\ntwo\r\n");
  // Of the four lines, the empty one and the one made of a blank and a tab are dropped, and the
  // carriage returns are gone from the other two.
  ASSERT_EQ(r["entries"].size(), 2u);
  EXPECT_EQ(r["entries"][0]["raw"], "  one");
  EXPECT_EQ(r["entries"][1]["raw"], "two");
  EXPECT_EQ(
      r["entries"][0],
      *parse_json(
          R"({"durationMs":0,"matched":false,"matchedProcessorName":null,"parsed":null,"raw":"  one","stepTraces":[]})"));
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(preview(Json::array(), "")["entries"], Json::array());

  // A deleted processor: the "Unknown" trace, and the next step still parses.
  r = preview({step(deleted["id"]), step(level["id"])}, "WARN 42");
  // This is a reference into r, as are the later ones. It is valid until the next assignment to r
  // and must not be used after that.
  const Json& traces = r["entries"][0]["stepTraces"];
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(
      traces[0],
      *parse_json(
          R"({"durationMs":0,"error":"Processor )" + deleted["id"].get<std::string>() +
          R"( not found","input":null,"inputFromField":null,"matched":false,"parsedFields":null,"processorId":")" +
          deleted["id"].get<std::string>() +
          R"(","processorName":"Unknown","processorType":"unknown"})"));
  // From "WARN 42" the regex takes level and code, both as strings. The failed first step neither
  // ends the run nor adds fields.
  EXPECT_EQ(r["entries"][0]["parsed"], (Json{{"code", "42"}, {"level", "WARN"}}));
  EXPECT_EQ(r["entries"][0]["matchedProcessorName"], "Level");

  // The built-in CRI step hands its content to later steps.
  const std::string line = R"(2024-01-15T10:30:00.1Z stdout F {"n":5,"items":[1]})";
  // The first step has to set stopOnSuccess to false, or its match would end the run. The second
  // parses the text in "content", puts the parsed object in its place and also adds the object's
  // fields at the top level.
  r = preview({step(cri, {{"stopOnSuccess", false}}),
               step(json_list["id"], {{"inputFromField", "content"}, {"replaceInputField", true}}),
               step(level["id"], {{"inputFromField", "n"}}),
               step(level["id"], {{"inputFromField", "absent"}})},
              line);
  const Json& e = r["entries"][0];
  EXPECT_EQ(e["parsed"]["content"], (Json{{"items", {1}}, {"n", 5}}));
  EXPECT_EQ(e["parsed"]["n"], 5);
  // Two steps matched, and the name reported is that of the later one.
  EXPECT_EQ(e["matchedProcessorName"], "Anything JSON");
  // stopOnSuccess absent on the JSON step: nothing after it runs.
  EXPECT_EQ(e["stepTraces"].size(), 2u);

  // Here replaceInputField is not set and each step but the last turns stopOnSuccess off, so five
  // traces are expected, including those of steps that fail.
  r = preview({step(json_list["id"], {{"stopOnSuccess", false}, {"inputFromField", "nope"}}),
               step(cri, {{"stopOnSuccess", false}}),
               step(level["id"], {{"inputFromField", "_stream"}, {"stopOnSuccess", false}}),
               step(json_list["id"], {{"inputFromField", "content"}, {"stopOnSuccess", false}}),
               step(level["id"], {{"inputFromField", "n"}})},
              line);
  const Json& t = r["entries"][0]["stepTraces"];
  ASSERT_EQ(t.size(), 5u);
  // The first step asks for a field when nothing has been gathered yet. That is an error with no
  // input, not a failed match.
  EXPECT_EQ(t[0]["error"], "Input field 'nope' not found in previous step output");
  EXPECT_EQ(t[0]["inputFromField"], "nope");
  EXPECT_EQ(t[0]["input"], nullptr);
  // The field held "stdout", which has no capitals followed by digits. A pattern that does not
  // match is not an error, so "error" stays null.
  EXPECT_EQ(t[2]["matched"], false);
  EXPECT_EQ(t[2]["input"], "stdout");
  EXPECT_EQ(t[2]["error"], nullptr);
  // A numeric field is handed over as its JSON text.
  EXPECT_EQ(t[4]["input"], "5");
  EXPECT_EQ(r["entries"][0]["parsed"].contains("content"), true);
  // Without replaceInputField the field keeps its original text, although a later step parsed it.
  EXPECT_EQ(r["entries"][0]["parsed"]["content"], R"({"n":5,"items":[1]})");

  // A regex that does not compile reads as a compile failure in a trace (the
  // pattern test says "Invalid regex: "); the next step still runs.
  const Json broken = save_processor({{"name", "Broken"}, {"type", "regex"}, {"pattern", "(?<x>"}});
  r = preview({step(broken["id"]), step(level["id"])}, "INFO 7");
  const Json& failed = r["entries"][0]["stepTraces"][0];
  // A step that cannot be compiled counts as not matched, but its trace still shows the input it
  // was given.
  EXPECT_EQ(failed["matched"], false);
  EXPECT_EQ(failed["parsedFields"], nullptr);
  EXPECT_EQ(failed["input"], "INFO 7");
  EXPECT_EQ(failed.value("error", "").rfind("grok pattern compilation failed: ", 0), 0u)
      << failed.dump();
  EXPECT_EQ(r["entries"][0]["parsed"], (Json{{"code", "7"}, {"level", "INFO"}}));
  ok("delete_processor", id_args(broken["id"]));

  // A match that is not an object: matched, nothing gathered.
  r = preview({step(json_list["id"])}, "[1,2]");
  // An array counts as a match but has no named fields to gather, so "parsed" is null while the
  // trace shows the array itself.
  EXPECT_EQ(r["entries"][0]["matched"], true);
  EXPECT_EQ(r["entries"][0]["parsed"], nullptr);
  EXPECT_EQ(r["entries"][0]["stepTraces"][0]["parsedFields"], (Json{1, 2}));

  // Multiline: lines before the first start form their own entry; empty
  // lines inside a record are kept.
  r = preview(Json::array(), "head\nSTART a\n\n  more\nSTART b\n",
              {{"startPattern", "^START"}, {"patternType", "regex"}});
  std::vector<std::string> raws;
  for (const auto& entry : r["entries"]) raws.push_back(entry["raw"]);
  // The blank line and the indented one stay inside the first START record. The line break at the
  // end of the input adds no empty line to the last record.
  EXPECT_EQ(raws, (std::vector<std::string>{"head", "START a\n\n  more", "START b"}));

  // Start patterns that do not compile.
  std::string library_name = ok("list_all_library_patterns")[0]["name"];
  // The second rule gives no patternType and must be reported as grok, which shows that grok is
  // the default.
  for (const auto& [rule, prefix] : std::vector<std::pair<Json, std::string>>{
           {{{"startPattern", "(unclosed"}, {"patternType", "regex"}},
            "invalid multiline rule: regex: "},
           {{{"startPattern", "%{" + library_name + "}"}}, "invalid multiline rule: grok: "}}) {
    r = preview({step(level["id"])}, "WARN 1\n", rule);
    // A rule that does not compile ends the preview before any entry is made, although the sample
    // line would match the step.
    EXPECT_EQ(r["entries"], Json::array()) << rule.dump();
    EXPECT_EQ(r["totalDurationMs"], 0) << rule.dump();
    const std::string error = r.value("error", "");
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size()) << error;
  }

  // A request that does not read is refused by the argument glue.
  EXPECT_EQ(fails("preview_pipeline", R"({"request":{"pipeline":{"id":"a"},"rawInput":""}})"),
            "invalid args `request` for command `preview_pipeline`: UUID parsing failed: invalid "
            "length: expected length 32 for simple format, found 1");
  // The pipeline holds just an id, yet what is reported is the absent rawInput.
  EXPECT_EQ(
      fails("preview_pipeline", Json{{"request", {{"pipeline", {{"id", kMissingId}}}}}}.dump()),
      "invalid args `request` for command `preview_pipeline`: missing field `rawInput`");
  // The other two processors were deleted along the way, so these are the last ones to remove.
  for (const Json& p : {json_list, level}) ok("delete_processor", id_args(p["id"]));
}

}  // namespace
