// The real program, headless, driven through its bridge.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;

namespace {

// Reads the raw bytes, so that comparisons see exactly what is on disk. A file that cannot be
// opened gives an empty string, not an error, and shows up at the caller's parse or comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives "" when the body is not JSON, not an object or has no "error" key, so a test that expects
// a message fails at its comparison instead of throwing here.
std::string error_of(const brindlex::testing::HttpResponse& res) {
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error")) return {};
  return (*v)["error"].get<std::string>();
}

// One program serves all the tests of this suite, so what a test leaves behind (files in the home
// folder, open windows, the piping setting) is there for the next one. New tests should use file
// names and window labels of their own.
class RunningApp : public ::testing::Test {
 protected:
  // Readiness is not checked here. Each test asserts ready() first, so that a failed start is
  // reported as a failed assertion and not as a row of odd answers.
  static void SetUpTestSuite() { app_ = new App(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static App* app_;
};
App* RunningApp::app_ = nullptr;

TEST_F(RunningApp, AnswersAppCommands) {
  ASSERT_TRUE(app_->ready()) << app_->stderr_text();

  auto info = app_->ipc("get_system_info");
  ASSERT_EQ(info.status, 200) << info.body;
  auto v = parse_json(info.body);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["os"], "linux");
  // Only the length is fixed, as the hash itself differs from build to build.
  EXPECT_EQ((*v)["build_commit"].get<std::string>().size(), 7u);

  auto mem = parse_json(app_->ipc("get_memory_usage").body);
  ASSERT_TRUE(mem.ok());
  EXPECT_GT((*mem)["physical_mem"].get<std::uint64_t>(), 0u);

  auto detail = parse_json(app_->ipc("get_detailed_memory_stats").body);
  ASSERT_TRUE(detail.ok());
  // This holds only while no test of the suite has left a tab open in the shared program.
  EXPECT_EQ((*detail)["tabs"], brindlex::records::Json::array());
  // With no tabs to charge memory to, all of it counts as "other". Both numbers come from one
  // answer; two calls could differ, since memory use moves between them.
  EXPECT_EQ((*detail)["components"]["other"], (*detail)["processPhysicalMem"]);

  // Without an update source in the build or the environment.
  for (const char* flag : {"is_debug_build", "is_appstore_build", "is_updater_configured"}) {
    // The key "anything" belongs to none of these commands: an argument they do not know must be
    // ignored, not refused.
    auto res = app_->ipc(flag, R"({"anything": 1})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "false") << flag;
  }

  auto path = parse_json(app_->ipc("get_settings_file_path").body);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(fs::path(path->get<std::string>()), app_->app_data_dir() / "settings.json");

  // The two commands must answer byte for byte alike. They are separate calls, so this relies on
  // the logs not changing in between.
  EXPECT_EQ(app_->ipc("get_logs").body, app_->ipc("sync_logs").body);
}

TEST_F(RunningApp, ArgumentsAreCheckedByKeyInOrder) {
  ASSERT_TRUE(app_->ready());
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Messages are compared whole, so their wording is fixed here. Duplicate keys must be reported,
  // nested ones too, where a plain JSON parse would quietly keep one of the values. Columns count
  // characters: {"path": with its trailing space is 9 long, so the input ends at column 9, while
  // path=/tmp already fails at its first character, column 1.
  const Case cases[] = {
      {"open_path", R"({"path": 5})",
       "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
      {"open_path", R"({})", "invalid args `path` for command `open_path`: missing required key"},
      {"configure_log_piping", R"({"path": "x"})",
       "invalid args `enabled` for command `configure_log_piping`: missing required key"},
      {"configure_log_piping", R"({"enabled": true, "enabled": false, "path": "x"})",
       "invalid args `enabled` for command `configure_log_piping`: duplicate field `enabled`"},
      {"add_tab_source", R"({"tabId": "t", "sourceType": {"Tcp": {"port": 1, "port": 2}}})",
       "invalid args `sourceType` for command `add_tab_source`: duplicate field `port`"},
      {"set_tab_query",
       R"({"tabId": "t", "fieldFilters": [{"field": "a", "values": [], "field": "b"}]})",
       "invalid args `fieldFilters` for command `set_tab_query`: duplicate field `field`"},
      {"open_path", "{\"path\": ",
       "invalid args for command `open_path`: the request body is not JSON: EOF while parsing a "
       "value at line 1 column 9"},
      {"open_path", "path=/tmp",
       "invalid args for command `open_path`: the request body is not JSON: expected value at "
       "line 1 column 1"},
      {"set_aggregation_interval", R"({"seconds": -1})",
       "invalid args `seconds` for command `set_aggregation_interval`: invalid value: integer "
       "`-1`, expected u64"},
      {"list_monospace_fonts", R"({"forceRefresh": "true"})",
       "invalid args `forceRefresh` for command `list_monospace_fonts`: invalid type: string "
       "\"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto res = app_->ipc(c.command, c.args);
    EXPECT_EQ(res.status, 400) << c.command;
    EXPECT_EQ(error_of(res), c.error) << c.command << " " << c.args;
  }
}

TEST_F(RunningApp, UnknownCommandsAreRefused) {
  ASSERT_TRUE(app_->ready());
  // Names must match exactly: other case, a missing or changed last letter and a trailing space
  // (%20 in the URL) must not reach the real command.
  for (const char* name : {"GET_LOGS", "get_log", "get_logs%20", "nope", "get_tab_logz"}) {
    auto res = app_->ipc(name);
    EXPECT_EQ(res.status, 400) << name;
    EXPECT_NE(error_of(res).find("not found"), std::string::npos) << name;
  }
}

TEST_F(RunningApp, BridgeRefusesForeignOrUnauthenticatedCallers) {
  ASSERT_TRUE(app_->ready());
  // The final false leaves out the token, and that alone gives 401. The two requests below carry
  // it and are still refused, with 403, for their Origin or Host.
  auto no_token = app_->request("POST", "/ipc/get_system_info", "{}", {}, false);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  auto origin =
      app_->request("POST", "/ipc/get_system_info", "{}", {{"Origin", "http://evil.test"}});
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->status, 403);
  // The Host check matters because a foreign name can be made to resolve to the loopback address;
  // a browser then sends that name as Host.
  auto host = app_->request("POST", "/ipc/get_system_info", "{}", {{"Host", "evil.test"}});
  ASSERT_TRUE(host);
  EXPECT_EQ(host->status, 403);
}

TEST_F(RunningApp, ProfilesRoundTripThroughAFile) {
  ASSERT_TRUE(app_->ready());
  fs::path file = app_->home() / "profile.json";
  std::string long_text = R"({"content": "a much longer first version of the profile"})";
  // This export only has to leave a longer file behind. "long long long" is 14 bytes and the next
  // content is 11 (é takes two in UTF-8), so if the file were not cut to its new length, 3 old
  // bytes would remain and the comparison below would fail.
  ASSERT_EQ(app_->ipc("export_profile",
                      R"({"path": ")" + file.string() + R"(", "content": "long long long"})")
                .status,
            200);
  auto res = app_->ipc("export_profile",
                       R"({"path": ")" + file.string() + R"(", "content": "{\"a\": \"é\"}"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(read_all(file), "{\"a\": \"é\"}");
  auto back = app_->ipc("import_profile", R"({"path": ")" + file.string() + R"("})");
  // The text comes back as one JSON string: its quotes are escaped once more, while é stays plain
  // UTF-8.
  EXPECT_EQ(back.body, R"("{\"a\": \"é\"}")");

  // Export must not create missing folders: the system's error is passed on and "no" still does
  // not exist afterwards.
  auto missing_dir =
      app_->ipc("export_profile", R"({"path": ")" + (app_->home() / "no" / "p.json").string() +
                                      R"(", "content": "x"})");
  EXPECT_EQ(error_of(missing_dir), "Failed to write profile: No such file or directory");
  EXPECT_FALSE(fs::exists(app_->home() / "no"));

  // The program's own settings file is never overwritten by a profile, by
  // its own name, a roundabout spelling or a link to it.
  auto where = app_->ipc("get_settings_file_path");
  ASSERT_EQ(where.status, 200) << where.body;
  // The answer is a JSON string; dropping its first and last character removes the quotes. This is
  // enough only while the path holds nothing that JSON escapes.
  const fs::path settings_file = where.body.substr(1, where.body.size() - 2);
  // The file has to exist for the link to lead somewhere and for its content to be compared
  // afterwards.
  if (!fs::exists(settings_file)) std::ofstream(settings_file) << "{}";
  const std::string before = read_all(settings_file);
  fs::create_symlink(settings_file, app_->home() / "link.json");
  // The test creates no folder "x", so the second spelling leads to the settings file only once
  // "x/.." is folded away in the path itself.
  for (const fs::path& target :
       {settings_file, settings_file.parent_path() / "." / "x" / ".." / "settings.json",
        app_->home() / "link.json"}) {
    auto refused = app_->ipc("export_profile",
                             R"({"path": ")" + target.string() + R"(", "content": "{}"})");
    EXPECT_EQ(error_of(refused), "Cannot export over the settings file") << target;
  }
  // The error alone would not prove that nothing was written before the refusal.
  EXPECT_EQ(read_all(settings_file), before);

  // A file larger than a profile may be is refused without being read (a
  // sparse one costs no disk).
  const fs::path huge = app_->home() / "huge.json";
  std::ofstream(huge) << "{}";
  // 256 << 20 is 268435456 bytes, sixteen times the limit of 16777216. The file has to be created
  // first, because resize_file needs an existing one.
  fs::resize_file(huge, std::uintmax_t{256} << 20);
  EXPECT_EQ(error_of(app_->ipc("import_profile", R"({"path": ")" + huge.string() + R"("})")),
            "Failed to read profile: the file is larger than 16777216 bytes");

  fs::path latin1 = app_->home() / "latin1.json";
  // The byte E9 is é in Latin-1 but an unfinished sequence in UTF-8, so this content cannot be
  // returned as a JSON string.
  std::ofstream(latin1, std::ios::binary) << "caf\xe9";
  // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(error_of(app_->ipc("import_profile", R"({"path": ")" + latin1.string() + R"("})"))
                .rfind("Failed to read profile: ", 0),
            0u);
}

TEST_F(RunningApp, ChildWindowsLoadOnlyOwnRoutes) {
  ASSERT_TRUE(app_->ready());
  // "//example.com/x" starts with a slash as the program's own routes do, but a browser reads it
  // as another host, so checking for a leading slash is not enough.
  for (const char* url :
       {"https://example.com/", "//example.com/x", "javascript:alert(1)", "file:///etc/passwd"}) {
    auto res = app_->ipc("open_child_window", std::string(R"({"label": "w", "url": ")") + url +
                                                  R"(", "title": "t", "width": 10, "height": 10})");
    EXPECT_EQ(error_of(res).rfind("Failed to create window: ", 0), 0u) << url;
  }
  auto ok = app_->ipc("open_child_window",
                      R"({"label": "cfg", "url": "/pipeline-config?id=1", "title": "Pipeline",
                          "width": 800.5, "height": 600})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  // Without a display to look at, the line on standard output is the sign that a window was
  // opened.
  EXPECT_NE(app_->stdout_text().find("Brindlex window cfg: "), std::string::npos);
  // Opening the same label again focuses it and announces nothing new.
  EXPECT_EQ(app_->ipc("open_child_window",
                      R"({"label": "cfg", "url": "/other", "title": "x", "width": 1, "height": 1})")
                .status,
            200);
  auto out = app_->stdout_text();
  // The first and the last match at the same place mean exactly one announcement; the check above
  // has already ruled out none.
  EXPECT_EQ(out.find("Brindlex window cfg: "), out.rfind("Brindlex window cfg: "));
  EXPECT_EQ(app_->ipc("close_child_window", R"({"label": "cfg"})").status, 200);
  // A label that no window has is not an error: closing and focusing both answer null.
  EXPECT_EQ(app_->ipc("close_child_window", R"({"label": "none"})").body, "null");
  EXPECT_EQ(app_->ipc("focus_child_window", R"({"label": "none"})").body, "null");
}

TEST_F(RunningApp, OpenPathRefusesWhatDoesNotExist) {
  ASSERT_TRUE(app_->ready());
  auto res = app_->ipc("open_path", R"({"path": "/no/such/folder/anywhere"})");
  EXPECT_EQ(error_of(res).rfind("Failed to open path: ", 0), 0u) << res.body;
}

TEST_F(RunningApp, LogPipingSwitchesOnAndOff) {
  ASSERT_TRUE(app_->ready());
  fs::path file = app_->home() / "piped.log";
  EXPECT_EQ(
      app_->ipc("configure_log_piping", R"({"enabled": true, "path": ")" + file.string() + R"("})")
          .body,
      "null");
  // The file must be there as soon as the command has answered, before the test causes any further
  // logging.
  EXPECT_TRUE(fs::exists(file));
  // An empty path must be accepted even with enabled true, although no file can have that name.
  EXPECT_EQ(app_->ipc("configure_log_piping", R"({"enabled": true, "path": ""})").body, "null");
}

TEST_F(RunningApp, SecondLaunchEndsAtOnceAndTheFirstKeepsAnswering) {
  ASSERT_TRUE(app_->ready());
  // The second launch must end with 0, as a success and not an error, and the call after it shows
  // that the first program was not disturbed.
  auto status = brindlex::testing::run_once(*app_, {});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(app_->ipc("get_system_info").status, 200);
}

TEST(AppStart, SettingsFileIsCreatedWithEveryKey) {
  fs::path home =
      fs::temp_directory_path() / ("brindlex-e2e-settings-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Neither "deep" nor "dir" exists: the program has to create the folders of its settings file,
  // unlike those of an exported profile.
  fs::path file = home / "deep" / "dir" / "s.json";
  {
    AppOptions o;
    o.home = home;
    // The level is set because the log checks below look for an INFO line, which a stricter level
    // would leave out.
    o.args = {"--settings-file", file.string(), "--log-level", "info"};
    App app(o);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    auto v = parse_json(read_all(file));
    ASSERT_TRUE(v.ok());
    const auto& record = (*v)["app.settings.v1"];
    // A new file lists each setting with null for "not set". The count has to be raised when a
    // setting is added.
    EXPECT_EQ(record.size(), 23u);
    for (const auto& [key, value] : record.items()) EXPECT_TRUE(value.is_null()) << key;
    EXPECT_EQ(parse_json(app.ipc("get_settings_file_path").body)->get<std::string>(),
              file.string());
    auto log = read_all(app.app_data_dir() / "logs" / "brindlex.log");
    EXPECT_NE(log.find("][brindlex_lib][INFO] Starting app..."), std::string::npos) << log;
    EXPECT_NE(log.find("Created new settings file: "), std::string::npos);
  }
  fs::remove_all(home);
}

TEST(AppStart, BadLogLevelsExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Level names are case-sensitive, so "DEBUG" is as wrong as "verbose". The last case gives no
  // option, so that the environment variable is what gets checked.
  const Case cases[] = {
      {{"--log-level", "DEBUG"}, {}},
      {{"--log-level", "verbose"}, {}},
      {{}, {{"LOG_LEVEL", "verbose"}}},
  };
  for (const auto& c : cases) {
    AppOptions o;
    o.args = c.args;
    o.env = c.env;
    // The program is meant to exit before it is ready, so the start must not wait for readiness.
    o.wait_ready = false;
    App app(o);
    auto status = app.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    EXPECT_FALSE(app.ready());
  }
}

// A store file that cannot be read is kept aside and the start goes on (the
// hostile start tests); one that cannot even be moved aside, because a file
// stands where the store's folder belongs, still ends the start.
TEST(AppStart, AStoreFileThatCannotBeKeptAsideEndsStart) {
  fs::path home =
      fs::temp_directory_path() / ("brindlex-e2e-corrupt-" + std::to_string(::getpid()));
  fs::path dir = home / ".local" / "share" / "corvath" / "brindlex" / "data" / "processors";
  fs::create_directories(dir.parent_path());
  // A plain file now holds the name of the store's folder, so nothing can be created or moved
  // below it. Only the parent was created above, which leaves the name free for this.
  std::ofstream(dir) << "{ not json";
  {
    AppOptions o;
    o.home = home;
    o.wait_ready = false;
    App app(o);
    auto status = app.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    // 101 tells a failed store from a bad option, which ends with 2.
    EXPECT_EQ(*status, 101);
    EXPECT_EQ(app.stderr_text().rfind("failed to initialize processor store: ", 0), 0u)
        << app.stderr_text();
    // The patterns folder exists although the start failed, so it must be created before the
    // processor store is opened.
    EXPECT_TRUE(
        fs::exists(home / ".local" / "share" / "corvath" / "brindlex" / "data" / "patterns"));
    EXPECT_EQ(app.stdout_text().find("Brindlex ready"), std::string::npos);
  }
  fs::remove_all(home);
}

// The first run writes the built-in items, the test edits the files while no program runs, and the
// second run merges the built-in items into them.
TEST(AppStart, BuiltinMergeKeepsUserChangesAndRestoresMissingItems) {
  fs::path home = fs::temp_directory_path() / ("brindlex-e2e-merge-" + std::to_string(::getpid()));
  // Process ids are reused, and files left under the same name would make the first run a merge
  // instead of a fresh start.
  fs::remove_all(home);
  fs::path data = home / ".local" / "share" / "corvath" / "brindlex" / "data";
  fs::path processors = data / "processors" / "processors.json";
  fs::path pipelines = data / "pipelines" / "pipelines.json";
  // Waits up to about 10 seconds (200 times 50 ms) until the file exists with a write time other
  // than `after`. The error_code forms keep a file that vanishes between the two calls from
  // throwing.
  auto wait_for_file = [](const fs::path& p, fs::file_time_type after) {
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (fs::exists(p, ec) && fs::last_write_time(p, ec) != after) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  {
    AppOptions o;
    o.home = home;
    App first(o);
    ASSERT_TRUE(first.ready()) << first.stderr_text();
    // No real write time equals min(), so this waits only for the file to exist. It has to be on
    // disk before the block ends and the program with it.
    ASSERT_TRUE(wait_for_file(pipelines, fs::file_time_type::min()));
    ASSERT_TRUE(wait_for_file(data / "grok-library" / "packs.json", fs::file_time_type::min()));
  }
  auto procs = parse_json(read_all(processors));
  auto pipes = parse_json(read_all(pipelines));
  ASSERT_TRUE(procs.ok() && pipes.ok());
  std::size_t processor_count = (*procs)["processors"].size();
  std::size_t pipeline_count = (*pipes)["pipelines"].size();
  // At least two are needed: one is dropped, and another must remain for the last check to show
  // that the restored one went behind it.
  ASSERT_GT(pipeline_count, 1u);
  (*procs)["processors"][0]["name"] = "My own JSON";
  std::string dropped_id = (*pipes)["pipelines"][0]["id"];
  (*pipes)["pipelines"].erase(0);
  // Each temporary stream closes at the end of its statement, so both edits are on disk before the
  // write time is taken.
  std::ofstream(processors) << brindlex::records::write_json_pretty(*procs);
  std::ofstream(pipelines) << brindlex::records::write_json_pretty(*pipes);
  // Taken after the edit, so that the wait below ends on the second program's write and not on the
  // test's own.
  auto before = fs::last_write_time(pipelines);
  {
    AppOptions o;
    o.home = home;
    App second(o);
    ASSERT_TRUE(second.ready()) << second.stderr_text();
    ASSERT_TRUE(wait_for_file(pipelines, before));
  }
  auto procs_after = parse_json(read_all(processors));
  auto pipes_after = parse_json(read_all(pipelines));
  ASSERT_TRUE(procs_after.ok() && pipes_after.ok());
  EXPECT_EQ((*procs_after)["processors"][0]["name"], "My own JSON");
  // An unchanged count shows that the renamed processor was not taken for a missing one and added
  // again under its built-in name.
  EXPECT_EQ((*procs_after)["processors"].size(), processor_count);
  ASSERT_EQ((*pipes_after)["pipelines"].size(), pipeline_count);
  // The restored pipeline was first in the list and comes back last: missing items are appended,
  // not put back in their old place.
  EXPECT_EQ((*pipes_after)["pipelines"].back()["id"], dropped_id);
  fs::remove_all(home);
}

}  // namespace
