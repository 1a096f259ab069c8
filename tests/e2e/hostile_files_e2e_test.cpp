// Hostile callers against the real program, where files are concerned: path
// arguments carrying a NUL, links planted beside the files the program
// replaces, window labels and routes that would forge the announcement lines
// or hide a window's token, and a quit that lands in a large import.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/suite.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::error_of;
using brindlex::testing::eventually;
using brindlex::testing::HttpResponse;
using brindlex::testing::json_text;
using brindlex::testing::read_all;
using brindlex::testing::SharedApp;
using brindlex::testing::write_all;
using namespace std::chrono_literals;

namespace {

HttpResponse ipc_as(const App& app, const std::string& token, const std::string& command,
                    const std::string& body) {
  auto res =
      app.request("POST", "/ipc/" + command, body, {{"Authorization", "Bearer " + token}}, false);
  return res ? *res : HttpResponse{};
}

class HostileFiles : public SharedApp<HostileFiles> {
 protected:
  friend SharedApp<HostileFiles>;
  static constexpr std::chrono::milliseconds kCallTimeout = 20s;

  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-hostile-files-XXXXXX").string();
    dir_ = new fs::path(::mkdtemp(tmpl.data()));
    SharedApp::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    SharedApp::TearDownTestSuite();
    fs::remove_all(*dir_);
    delete dir_;
  }
  // An opener that records that it ran.
  static AppOptions options() {
    const fs::path opener = *dir_ / "opener.sh";
    write_all(opener, "#!/bin/sh\necho \"$1\" >> '" + (*dir_ / "opened.txt").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    AppOptions options;
    options.env["BRINDLEX_OPENER"] = opener.string();
    return options;
  }

  static inline fs::path* dir_ = nullptr;
};

// Every path argument is cut by the system at a NUL: "a\0b.json" would write
// "a", ".bashrc\0.json" would overwrite ".bashrc". Each is refused by the
// argument reading, before the command opens anything.
TEST_F(HostileFiles, PathsHoldingANulAreRefusedBeforeAnythingIsOpened) {
  const fs::path d = *dir_ / "nul";
  fs::create_directories(d);
  write_all(d / "log", "{\"msg\":\"line one\"}\n");
  write_all(d / ".bashrc", "precious");
  write_all(d / "p.grok", "# Cut pack\nCUT_WORD \\w+\n");
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(*app_));
  ok("create_tab", R"({"tabId":"nul"})");
  const Json pipelines = ok("list_pipelines");
  ASSERT_TRUE(pipelines.is_array() && !pipelines.empty()) << pipelines.dump();
  const std::string pipeline_id = pipelines[0]["id"].get<std::string>();

  // "<d>/<before>\u0000<after>" as a JSON string.
  auto cut = [&](const std::string& before, const std::string& after) {
    std::string q = json_text((d / before).string());
    q.insert(q.size() - 1, "\\u0000" + after);
    return q;
  };
  struct Case {
    std::string command;
    std::string body;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"cmd_export_pipeline_to_file",
       R"({"id":")" + pipeline_id + R"(","filePath":)" + cut("a", "b.json") + "}", "filePath"},
      {"export_profile", R"({"path":)" + cut(".bashrc", ".json") + R"(,"content":"x"})", "path"},
      {"import_file_content", R"({"tabId":"nul","path":)" + cut("log", ".txt") + "}", "path"},
      {"set_tab_pipe_logs", R"({"tabId":"nul","enabled":true,"path":)" + cut("pipe", ".log") + "}",
       "path"},
      {"configure_log_piping", R"({"enabled":true,"path":)" + cut("app", ".log") + "}", "path"},
      {"add_tab_source",
       R"({"tabId":"nul","sourceType":{"type":"file","load_existing":true,"path":)" +
           cut("log", ".txt") + "}}",
       "sourceType"},
      {"import_profile", R"({"path":)" + cut("log", ".json") + "}", "path"},
      {"import_grok_file", R"({"filePath":)" + cut("p.grok", ".txt") + "}", "filePath"},
      {"cmd_read_import_file", R"({"filePath":)" + cut("log", ".json") + "}", "filePath"},
      {"open_path", R"({"path":)" + cut("", "x") + "}", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto res = app_->ipc(c.command, c.body, 20s);
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(error_of(res), "invalid args `" + c.key + "` for command `" + c.command +
                                 "`: Invalid path: it contains a NUL character");
  }
  // Nothing was written, read, tailed or opened under the cut names.
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_FALSE(fs::exists(d / "pipe"));
  EXPECT_FALSE(fs::exists(d / "app"));
  EXPECT_EQ(read_all(d / ".bashrc"), "precious");
  EXPECT_FALSE(fs::exists(*dir_ / "opened.txt"));
  EXPECT_EQ(ok("get_tab_stats", R"({"tabId":"nul"})")["log_count"], 0);
  EXPECT_EQ(ok("list_tab_sources", R"({"tabId":"nul"})"), Json::array());
  for (const auto& pack : ok("list_grok_pattern_packs")) EXPECT_NE(pack["name"], "Cut pack");
}

// The settings and window-geometry saves replace their files through a
// temporary file of their own: a link planted at the old temporary name
// ("<file>.tmp") is never written through, and the file stays a file.
TEST_F(HostileFiles, SavesNeverFollowLinksPlantedBesideTheirFiles) {
  const fs::path data = app_->app_data_dir();
  fs::create_directories(data);
  const fs::path victim = *dir_ / "victim.txt";
  write_all(victim, "precious");
  struct Case {
    const char* file;
    std::string command, body;
  };
  const Case cases[] = {
      {"settings.json", "plugin:store|set",
       R"({"path":"settings.json","key":"probe","value":"planted link"})"},
      {"window_state.json", "save_window_state", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = data / c.file;
    fs::remove(file.string() + ".tmp");
    fs::create_symlink(victim, file.string() + ".tmp");
    ok(c.command, c.body);
    if (c.command == "plugin:store|set") ok("plugin:store|save", R"({"path":"settings.json"})");
    EXPECT_EQ(read_all(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file.string() + ".tmp")));
  }
  EXPECT_NE(read_all(data / "settings.json").find("planted link"), std::string::npos);
  EXPECT_NE(read_all(data / "window_state.json").find("\"width\""), std::string::npos);
}

// A label is printed in "Brindlex window <label>: <url>", which launchers
// read: one with a line feed would forge a "Brindlex ready:" line. A route
// with a fragment of its own must still hand the page its token where the
// page looks for it (the fragment's first "token=" part).
TEST_F(HostileFiles, WindowLabelsAndRoutesCannotForgeLinesOrHideTheToken) {
  const std::string forged = "x\nBrindlex ready: http://127.0.0.1:1/#token=forged";
  auto refused = app_->ipc("open_child_window", R"({"label":)" + json_text(forged) +
                                                    R"(,"url":"/pipeline-config","title":"t",)"
                                                    R"("width":400,"height":300})");
  EXPECT_EQ(error_of(refused), "Invalid window label");
  auto spaced = app_->ipc("open_child_window",
                          R"({"label":"two words","url":"/","title":"t","width":4,"height":3})");
  EXPECT_EQ(error_of(spaced), "Invalid window label");

  ASSERT_EQ(ok("open_child_window", R"({"label":"frag","url":"/pipeline-config?tabId=a#section",)"
                                    R"("title":"t","width":400,"height":300})"),
            Json(nullptr));
  std::string url;
  for (int i = 0; i < 250 && url.empty(); ++i) {
    std::smatch m;
    const std::string out = app_->stdout_text();
    if (std::regex_search(out, m, std::regex("Brindlex window frag: (\\S+)")))
      url = m[1];
    else
      std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(url.empty()) << app_->stdout_text();
  const std::string out = app_->stdout_text();
  EXPECT_EQ(out.find("Brindlex ready:"), out.rfind("Brindlex ready:")) << out;

  // The page's own reading of its fragment.
  const std::string hash = url.substr(url.find('#'));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(hash, m, std::regex("(?:^#|&)token=([^&]*)"))) << url;
  const std::string token = m[1];
  EXPECT_EQ(hash, "#token=" + token + "&section");
  EXPECT_NE(url.find("/pipeline-config?tabId=a#"), std::string::npos) << url;
  EXPECT_EQ(ipc_as(*app_, token, "get_system_info", "{}").status, 200);
  ok("close_child_window", R"({"label":"frag"})");
}

// An export of `processors` distinct processors and a pipeline over them.
std::string big_export(std::size_t processors) {
  Json deps = Json::array();
  Json steps = Json::array();
  for (std::size_t i = 0; i < processors; ++i) {
    deps.push_back({{"originalId", "00000000-0000-4000-8000-" +
                                       [&] {
                                         std::string n = std::to_string(i);
                                         return std::string(12 - n.size(), '0') + n;
                                       }()},
                    {"isBuiltIn", false},
                    {"name", "Imported processor " + std::to_string(i)},
                    {"type", "regex"},
                    {"pattern", "(?<code>\\d+) item-" + std::to_string(i)},
                    {"sampleLogs", Json::array({"200 item-" + std::to_string(i)})}});
    steps.push_back({{"processorRef", i}, {"stopOnSuccess", false}});
  }
  Json file = {{"version", 1},
               {"exportedAt", "2026-01-01T00:00:00Z"},
               {"exportType", "pipeline"},
               {"content", {{"name", "Imported pipeline"}, {"steps", steps}}},
               {"dependencies", {{"processors", deps}, {"patternPacks", Json::array()}}}};
  return brindlex::records::write_json(file);
}

std::size_t imported_processors(const fs::path& file) {
  auto v = parse_json(read_all(file));
  if (!v.ok() || !v->contains("processors")) return 0;
  std::size_t n = 0;
  for (const auto& p : (*v)["processors"])
    n += p["name"].get<std::string>().rfind("Imported processor ", 0) == 0;
  return n;
}

bool has_imported_pipeline(const fs::path& file) {
  auto v = parse_json(read_all(file));
  if (!v.ok() || !v->contains("pipelines")) return false;
  for (const auto& p : (*v)["pipelines"])
    if (p["name"] == "Imported pipeline") return true;
  return false;
}

}  // namespace

// Piping a tab into a file a tab reads would feed that file its own lines
// without end: the piping target and the file source are compared as files
// on disk (a hard link is the same file), both ways, for the tabs' piping
// and the app-level one; a file nobody reads is piped into as before.
TEST_F(HostileFiles, PipingAndReadingOneFileAreRefusedEitherWay) {
  const fs::path read = *dir_ / "read.log";
  const fs::path piped = *dir_ / "piped.log";
  const fs::path read_link = *dir_ / "read-link.log";
  const fs::path piped_link = *dir_ / "piped-link.log";
  write_all(read, "first\n");
  write_all(piped, "");
  fs::create_hard_link(read, read_link);
  fs::create_hard_link(piped, piped_link);
  auto source = [](const std::string& tab, const fs::path& p) {
    return R"({"tabId":")" + tab + R"(","sourceType":{"type":"file","path":)" +
           json_text(p.string()) + "}}";
  };
  auto pipe = [](const std::string& tab, const fs::path& p) {
    return R"({"tabId":")" + tab + R"(","enabled":true,"path":)" + json_text(p.string()) + "}";
  };
  ok("create_tab", R"({"tabId":"reader"})");
  ok("create_tab", R"({"tabId":"writer"})");
  ok("add_tab_source", source("reader", read));
  ok("set_tab_pipe_logs", pipe("writer", piped));

  auto into_read = [](const fs::path& p) {
    return "Cannot pipe logs into " + p.string() +
           ": a tab reads that file, so every line would come back into it";
  };
  auto from_piped = [](const fs::path& p) {
    return "Cannot read " + p.string() +
           ": logs are piped into that file, so every line would come back into it";
  };
  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"set_tab_pipe_logs", pipe("reader", read), into_read(read)},
      {"set_tab_pipe_logs", pipe("writer", read_link), into_read(read_link)},
      {"configure_log_piping", R"({"enabled":true,"path":)" + json_text(read_link.string()) + "}",
       into_read(read_link)},
      {"add_tab_source", source("writer", piped), from_piped(piped)},
      {"add_tab_source", source("reader", piped_link), from_piped(piped_link)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(error_of(app_->ipc(c.command, c.args)), c.error);
  }
  // The refused calls changed nothing: the reader still reads, the writer
  // still pipes where it did.
  EXPECT_EQ(ok("list_tab_sources", R"({"tabId":"writer"})").size(), 0u);
  ok("set_tab_pipe_logs", pipe("reader", *dir_ / "elsewhere.log"));
  ok("set_tab_pipe_logs", R"({"tabId":"reader","enabled":false})");
  ok("set_tab_pipe_logs", R"({"tabId":"writer","enabled":false})");
  // Once nothing pipes into it, the file may be read.
  ok("add_tab_source", source("writer", piped));
  ok("close_tab", R"({"tabId":"reader"})");
  ok("close_tab", R"({"tabId":"writer"})");
}

// The piping writers and the tailers are compared by the files they hold
// open, whatever those are called now: a piping target renamed after piping
// began cannot be read, a tailed file rotated away cannot be piped into, and
// a tailer whose path comes to name a piped file (renamed over it) does not
// read it, and says so in its row.
TEST_F(HostileFiles, PipingAndReadingAreComparedAsTheFilesHeldOpen) {
  const fs::path d = *dir_ / "held";
  fs::create_directories(d);
  auto source = [](const std::string& tab, const fs::path& p) {
    return R"({"tabId":")" + tab + R"(","sourceType":{"type":"file","path":)" +
           json_text(p.string()) + "}}";
  };
  auto pipe = [](const std::string& tab, const fs::path& p) {
    return R"({"tabId":")" + tab + R"(","enabled":true,"path":)" + json_text(p.string()) + "}";
  };
  auto row = [](const std::string& tab) {
    const Json rows = ok("list_tab_sources", R"({"tabId":")" + tab + "\"}");
    return rows.is_array() && rows.size() == 1 ? rows[0] : Json();
  };

  // Piping into piped.log, which is then renamed (the writer keeps it open).
  ok("create_tab", R"({"tabId":"renamed"})");
  ok("set_tab_pipe_logs", pipe("renamed", d / "piped.log"));
  fs::rename(d / "piped.log", d / "piped.log.1");
  EXPECT_EQ(error_of(call("add_tab_source", source("renamed", d / "piped.log.1"))),
            "Cannot read " + (d / "piped.log.1").string() +
                ": logs are piped into that file, so every line would come back into it");

  // A tailed file rotated away: the tailer still reads it under its new name.
  write_all(d / "app.log", "first\n");
  ok("create_tab", R"({"tabId":"rotated"})");
  ok("add_tab_source", source("rotated", d / "app.log"));
  fs::rename(d / "app.log", d / "app.log.1");
  write_all(d / "app.log", "second\n");
  ASSERT_TRUE(eventually([&] { return row("rotated")["rotated"]["count"] == 1; }))
      << row("rotated").dump();
  for (const char* command : {"set_tab_pipe_logs", "configure_log_piping"}) {
    SCOPED_TRACE(command);
    const std::string args =
        std::string(command) == "set_tab_pipe_logs"
            ? pipe("rotated", d / "app.log.1")
            : R"({"enabled":true,"path":)" + json_text((d / "app.log.1").string()) + "}";
    EXPECT_EQ(error_of(call(command, args)),
              "Cannot pipe logs into " + (d / "app.log.1").string() +
                  ": a tab reads that file, so every line would come back into it");
  }

  // A file piped into, renamed over the path a tab of its own tails: each
  // line the tab pipes would come back to it, one time prefix longer.
  write_all(d / "current.log", "");
  ok("create_tab", R"({"tabId":"loop"})");
  ok("add_tab_source", source("loop", d / "current.log"));
  ok("set_tab_pipe_logs", pipe("loop", d / "next.log"));
  write_all(d / "current.log", "seed\n");
  ASSERT_TRUE(eventually([&] { return log_count("loop") == 1; })) << log_count("loop");
  ASSERT_TRUE(
      eventually([&] { return read_all(d / "next.log").find("seed") != std::string::npos; }));
  fs::rename(d / "next.log", d / "current.log");
  const std::string said =
      "Not read: logs are piped into the file now at this path, so every line would come back "
      "into it";
  auto error_in_row = [&] {
    const Json status = row("loop")["status"];
    return status.is_object() && status.contains("error") ? status["error"]["message"] : Json();
  };
  ASSERT_TRUE(eventually([&] { return error_in_row() == said; })) << row("loop").dump();
  EXPECT_FALSE(eventually([&] { return log_count("loop") > 1; }, 1500ms)) << log_count("loop");
  for (const char* tab : {"renamed", "rotated", "loop"})
    ok("close_tab", R"({"tabId":")" + std::string(tab) + "\"}");
}

// Paths that name no file a program could write, and files that are no log:
// each refusal says what is wrong with the path.
TEST_F(HostileFiles, PathsThatCannotBeUsedAreRefusedWithWhatIsWrong) {
  const fs::path d = *dir_ / "texts";
  fs::create_directories(d);
  const fs::path loop = d / "loopy";
  fs::create_symlink("loopy", loop);
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(*app_));
  ok("create_tab", R"({"tabId":"texts"})");
  const std::string pipeline_id = ok("list_pipelines")[0]["id"].get<std::string>();
  const std::string unresolved =
      loop.string() + ": the path cannot be resolved (Too many levels of symbolic links)";
  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"export_profile", R"({"path":)" + json_text(loop.string()) + R"(,"content":"x"})",
       "Cannot export over " + unresolved},
      {"cmd_export_pipeline_to_file",
       R"({"id":")" + pipeline_id + R"(","filePath":)" + json_text(loop.string()) + "}",
       "Cannot export over " + unresolved},
      {"set_tab_pipe_logs",
       R"({"tabId":"texts","enabled":true,"path":)" + json_text(loop.string()) + "}",
       "Cannot pipe logs into " + unresolved},
      {"configure_log_piping", R"({"enabled":true,"path":)" + json_text(loop.string()) + "}",
       "Cannot pipe logs into " + unresolved},
      {"export_profile", R"({"path":"","content":"x"})",
       "A file path is needed to export the profile"},
      {"cmd_export_pipeline_to_file", R"({"id":")" + pipeline_id + R"(","filePath":""})",
       "Failed to write file: a file path is needed"},
      {"add_tab_source",
       R"({"tabId":"texts","sourceType":{"type":"file","path":"/proc/loadavg","load_existing":true}})",
       "Cannot tail /proc/loadavg: files of the kernel's proc file system are made anew at each "
       "read and never grow like a log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error);
  }
  EXPECT_EQ(ok("list_tab_sources", R"({"tabId":"texts"})"), Json::array());
  EXPECT_EQ(log_count("texts"), 0u);
  ok("close_tab", R"({"tabId":"texts"})");
}

// A second tab that adds a file another tab already tails, with "Load
// existing content", gets that content too, then the lines both get.
TEST_F(HostileFiles, ASecondTabOnATailedFileGetsItsExistingContent) {
  const fs::path log = *dir_ / "shared" / "app.log";
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "\n";
  write_all(log, text);
  const std::string source =
      R"("sourceType":{"type":"file","load_existing":true,"path":)" + json_text(log.string()) + "}";
  ok("create_tab", R"({"tabId":"first"})");
  ok("create_tab", R"({"tabId":"second"})");
  ok("add_tab_source", R"({"tabId":"first",)" + source + "}");
  ASSERT_TRUE(eventually([&] { return log_count("first") == 10; })) << log_count("first");
  std::ofstream(log, std::ios::app) << "line 10\n";
  ASSERT_TRUE(eventually([&] { return log_count("first") == 11; })) << log_count("first");
  EXPECT_EQ(ok("add_tab_source", R"({"tabId":"second",)" + source + "}")["subscriber_count"], 2);
  ASSERT_TRUE(eventually([&] { return log_count("second") == 11; })) << log_count("second");
  std::ofstream(log, std::ios::app) << "line 11\n";
  ASSERT_TRUE(eventually([&] { return log_count("first") == 12 && log_count("second") == 12; }))
      << log_count("first") << " " << log_count("second");
  const Json logs = ok("get_tab_logs", R"({"tabId":"second"})");
  ASSERT_EQ(logs.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(logs[i]["Plain"], "line " + std::to_string(i));
  ok("close_tab", R"({"tabId":"first"})");
  ok("close_tab", R"({"tabId":"second"})");
}

// A stop request that lands in a large import, once its writes have begun,
// lets it finish them: the library ends with all of the import, never a
// part of it (every processor and the pipeline over them).
TEST(HostileImport, AQuitDuringALargeImportKeepsAllOfIt) {
  constexpr std::size_t kProcessors = 9999;
  const std::string text = big_export(kProcessors);
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
  const fs::path data = app.home() / ".local/share/corvath/brindlex/data";
  const fs::path processors = data / "processors/processors.json";
  const fs::path pipelines = data / "pipelines/pipelines.json";
  const std::string before = read_all(processors);
  ASSERT_EQ(imported_processors(processors), 0u);

  HttpResponse answer;
  std::thread importer(
      [&] { answer = app.ipc("cmd_execute_import", R"({"content":)" + json_text(text) + "}", 180s); });
  // The first write of the import, then the stop request.
  const auto until = std::chrono::steady_clock::now() + 150s;
  while (read_all(processors) == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(read_all(processors), before) << "the import never wrote";
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  auto status = app.wait_exit(60s);
  importer.join();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);

  EXPECT_EQ(imported_processors(processors), kProcessors);
  EXPECT_TRUE(has_imported_pipeline(pipelines));
  const std::string out = app.stdout_text();
  EXPECT_EQ(out.find("Shutdown did not finish"), std::string::npos) << out;
  // Its writes had begun: the shutdown cannot have held it back.
  EXPECT_EQ(out.find("was stopped before it wrote anything"), std::string::npos) << out;
  if (answer.status == 200) EXPECT_EQ(parse_json(answer.body).value()["createdCount"], 10000);
}
