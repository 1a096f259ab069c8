// Hostile and careless use of the real program around its own files and
// its tabs: damaged store and settings files at start, paths that would
// write over the program's files, requests naming entries and tabs without
// bound, a stop that lands in a file import, and entry limits of nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/suite.h"
#include "records/json.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::error_of;
using brindlex::testing::eventually;
using brindlex::testing::HttpResponse;
using brindlex::testing::ok_json;
using brindlex::testing::json_text;
using brindlex::testing::read_all;
using brindlex::testing::write_all;
using namespace std::chrono_literals;

namespace {

const fs::path kFixtures = fs::path(BRINDLEX_SOURCE_DIR) / "tests/e2e/fixtures/damaged";
const fs::path kLibrary = ".local/share/corvath/brindlex/data";
const fs::path kAppData = ".local/share/co.corvath.brindlex";

Json ok(const App& app, const std::string& command, const std::string& args = "{}") {
  return ok_json(app, command, args, 60s);
}

// A home folder of its own, removed afterwards.
struct TempHome {
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-hostile-start-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The files beside `file` whose names begin with "<name>.unreadable-".
std::vector<fs::path> kept_aside(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
    if (e.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
      out.push_back(e.path());
  return out;
}

}  // namespace

// A store or settings file the program cannot read does not end the start:
// it is kept aside under a name that says so, that store starts from its
// built-in items (the settings from their defaults), the log says which file
// went where, and the page is told once.
TEST(HostileStart, DamagedStoreAndSettingsFilesAreKeptAsideAndTheProgramStarts) {
  struct Case {
    const char* name;
    fs::path file;        // below the home folder
    const char* fixture;  // nullptr: a folder stands at the file's name
  };
  const Case cases[] = {
      {"processors cut short", kLibrary / "processors/processors.json", "store-cut.json"},
      {"processors of the wrong shape", kLibrary / "processors/processors.json",
       "processors-wrong-shape.json"},
      {"a folder for processors", kLibrary / "processors/processors.json", nullptr},
      {"patterns cut short", kLibrary / "patterns/patterns.json", "store-cut.json"},
      {"pipelines cut short", kLibrary / "pipelines/pipelines.json", "store-cut.json"},
      {"packs cut short", kLibrary / "grok-library/packs.json", "store-cut.json"},
      {"settings cut short", kAppData / "settings.json", "settings-cut.json"},
      {"settings not an object", kAppData / "settings.json", "settings-not-an-object.json"},
      {"a folder for settings", kAppData / "settings.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path file = home.path / c.file;
    std::string damaged;
    if (c.fixture) {
      damaged = read_all(kFixtures / c.fixture);
      ASSERT_FALSE(damaged.empty()) << kFixtures / c.fixture;
      write_all(file, damaged);
    } else {
      fs::create_directories(file / "inside");
    }
    AppOptions options;
    options.home = home.path;
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text() << app.stdout_text();

    auto kept = kept_aside(file);
    ASSERT_EQ(kept.size(), 1u);
    if (c.fixture) {
      EXPECT_EQ(read_all(kept[0]), damaged);
    } else {
      EXPECT_TRUE(fs::is_directory(kept[0] / "inside"));
    }
    // Told once: in the log and to the page.
    Json notices = ok(app, "take_startup_notices");
    ASSERT_TRUE(notices.is_array() && notices.size() == 1) << notices.dump();
    const std::string notice = notices[0].get<std::string>();
    EXPECT_NE(notice.find(file.filename().string()), std::string::npos) << notice;
    EXPECT_NE(notice.find(kept[0].string()), std::string::npos) << notice;
    EXPECT_EQ(ok(app, "take_startup_notices"), Json::array());
    EXPECT_TRUE(eventually([&] {
      return app.stdout_text().find(kept[0].string()) != std::string::npos;
    })) << app.stdout_text();

    // What depended on the file works again.
    if (c.file.filename() == "settings.json") {
      ok(app, "plugin:store|set", R"({"path":"settings.json","key":"uiState","value":{"a":1}})");
      ok(app, "plugin:store|save", R"({"path":"settings.json"})");
      EXPECT_EQ(ok(app, "plugin:store|get", R"({"path":"settings.json","key":"uiState"})"),
                parse_json(R"({"a":1})").value());
    } else {
      ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
      EXPECT_FALSE(ok(app, "list_processors").empty());
      // The pattern store writes its file with its first pattern.
      if (c.file.filename() != "patterns.json") EXPECT_TRUE(parse_json(read_all(file)).ok());
    }
  }
}

// A store or settings file may be a link to a library kept elsewhere (a
// drive that is not always there). A link whose file is missing at start is
// said (in the log and to the page), what depends on it starts from its
// built-ins or defaults, its saves are refused, and the link is kept: once
// the file is back, the next start reads it through the link, and writes
// go through the link too.
TEST(HostileStart, ALinkToAMissingFileIsSaidAndKept) {
  struct Case {
    const char* name;
    fs::path file;        // below the home folder
    const char* command;  // a change that saves the file
    const char* args;
    bool set_first = false;  // settings: a value is set before each save
  };
  const Case cases[] = {
      {"processors", kLibrary / "processors/processors.json", "save_processor",
       R"({"request":{"name":"Mine","type":"logfmt"}})"},
      {"pipelines", kLibrary / "pipelines/pipelines.json", "save_pipeline_template",
       R"({"request":{"name":"Mine","steps":[{"processorId":"00000000-0000-0000-0000-000000000001"}]}})"},
      {"packs", kLibrary / "grok-library/packs.json", "save_grok_pattern_pack",
       R"({"request":{"name":"Mine","category":"Mine","patterns":[{"name":"MINE","pattern":"m+"}]}})"},
      {"patterns", kLibrary / "patterns/patterns.json", "save_pattern",
       R"({"request":{"name":"Mine","pattern":"%{WORD:w}"}})"},
      {"settings", kAppData / "settings.json", "plugin:store|save", R"({"path":"settings.json"})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int changes = 0;
    auto change = [&](const App& app) {
      if (c.set_first)
        ok(app, "plugin:store|set",
           R"({"path":"settings.json","key":"probe","value":)" + std::to_string(++changes) + "}");
      return app.ipc(c.command, c.args);
    };
    TempHome home;
    const fs::path file = home.path / c.file;
    const fs::path drive = home.path / "drive";
    const fs::path away = home.path / "drive-away";
    const fs::path target = drive / c.file.filename();
    AppOptions options;
    options.home = home.path;
    {
      // A library as the program keeps it, then moved to the drive behind
      // a link, and the drive taken away.
      App app(options);
      ASSERT_TRUE(app.ready()) << app.stderr_text();
      const auto saved = change(app);
      ASSERT_EQ(saved.status, 200) << saved.body;
      EXPECT_EQ(app.stop(30s), 0);
    }
    ASSERT_TRUE(fs::is_regular_file(file));
    fs::create_directories(drive);
    fs::rename(file, target);
    fs::create_symlink(target, file);
    const std::string kept = read_all(target);
    fs::rename(drive, away);
    {
      App app(options);
      ASSERT_TRUE(app.ready()) << app.stderr_text() << app.stdout_text();
      const std::string said =
          c.file.filename().string() + " links to " + target.string() + ", which is missing; ";
      Json notices = ok(app, "take_startup_notices");
      ASSERT_TRUE(notices.is_array() && notices.size() == 1) << notices.dump();
      EXPECT_EQ(notices[0].get<std::string>().rfind(said, 0), 0u) << notices.dump();
      EXPECT_TRUE(eventually([&] { return app.stdout_text().find(said) != std::string::npos; }))
          << app.stdout_text();
      const std::string list = c.file.filename() == "processors.json"  ? "list_processors"
                               : c.file.filename() == "pipelines.json" ? "list_pipelines"
                               : c.file.filename() == "packs.json"     ? "list_grok_pattern_packs"
                                                                       : "";
      if (!list.empty())
        EXPECT_TRUE(eventually([&] { return !ok(app, list).empty(); }))
            << "the built-in items are there";
      const std::string refused = error_of(change(app));
      EXPECT_NE(refused.find(target.string()), std::string::npos) << refused;
      EXPECT_NE(refused.find("missing"), std::string::npos) << refused;
      EXPECT_EQ(app.stop(30s), 0);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_FALSE(fs::exists(drive));

    // The drive is back with the file as it was: read and written through
    // the link, which stays.
    fs::rename(away, drive);
    EXPECT_EQ(read_all(target), kept);
    {
      App app(options);
      ASSERT_TRUE(app.ready()) << app.stderr_text();
      EXPECT_EQ(ok(app, "take_startup_notices"), Json::array());
      const auto saved = change(app);
      EXPECT_EQ(saved.status, 200) << saved.body;
      EXPECT_EQ(app.stop(30s), 0);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_NE(read_all(target), kept) << "the save went to the file behind the link";
    EXPECT_TRUE(parse_json(read_all(target)).ok()) << read_all(target);
  }
}

// Every path inside the program's folders is refused to the writers a page
// or an agent can point anywhere, however it is spelled; a path elsewhere
// is written as before.
TEST(HostileStart, WritersNeverWriteOverTheProgramsOwnFiles) {
  TempHome outside;
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
  ok(app, "rotate_mcp_token");
  ok(app, "create_tab", R"({"tabId":"own"})");
  const fs::path data = app.home() / kLibrary;
  const fs::path app_data = app.app_data_dir();
  const fs::path processors = data / "processors/processors.json";
  const fs::path token = app_data / "mcp-token";
  ASSERT_TRUE(fs::exists(token));
  // A link from elsewhere into the program's folder, and a path through "..".
  fs::create_symlink(app_data, outside.path / "link");
  const std::string through_link = (outside.path / "link" / "mcp-token").string();
  const std::string through_dots =
      (outside.path / ".." / fs::relative(app_data / "window_state.json", outside.path.parent_path()))
          .string();
  const std::string pack = ok(app, "list_grok_pattern_packs")[0]["id"].get<std::string>();
  const std::string processor = ok(app, "list_processors")[0]["id"].get<std::string>();

  struct Case {
    std::string command, args, error;
  };
  auto path_args = [](const std::string& key, const std::string& path, const std::string& more) {
    return "{" + more + json_text(key) + ":" + json_text(path) + "}";
  };
  const std::string exported = "Cannot export over the program's own files";
  const std::string piped = "Cannot pipe logs into the program's own files";
  std::vector<Case> cases;
  for (const std::string& target :
       {processors.string(), token.string(), through_link, through_dots,
        (data / "patterns/exports/x.json").string(), app_data.string()}) {
    cases.push_back({"export_profile", path_args("path", target, R"("content":"{}",)"), exported});
    cases.push_back({"set_tab_pipe_logs",
                     path_args("path", target, R"("tabId":"own","enabled":true,)"), piped});
    cases.push_back(
        {"configure_log_piping", path_args("path", target, R"("enabled":true,)"), piped});
    cases.push_back({"cmd_export_processor_to_file",
                     path_args("filePath", target, R"("id":)" + json_text(processor) + ","), exported});
    cases.push_back({"export_grok_pack_to_file",
                     path_args("filePath", target, R"("id":)" + json_text(pack) + ","), exported});
  }
  const std::string before_processors = read_all(processors);
  const std::string before_token = read_all(token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(error_of(app.ipc(c.command, c.args)), c.error);
  }
  EXPECT_EQ(read_all(processors), before_processors);
  EXPECT_EQ(read_all(token), before_token);

  // Elsewhere, as before.
  const std::string mine = (outside.path / "profile.json").string();
  ok(app, "export_profile", path_args("path", mine, R"("content":"{}",)"));
  EXPECT_EQ(read_all(mine), "{}");
  ok(app, "set_tab_pipe_logs",
     path_args("path", (outside.path / "tab.log").string(), R"("tabId":"own","enabled":true,)"));
}

namespace {

// Every writer a page or an agent can point at a path, each with `target`.
std::vector<std::pair<std::string, std::string>> writers_at(const App& app,
                                                            const std::string& target) {
  const std::string processor = ok(app, "list_processors")[0]["id"].get<std::string>();
  const std::string pipeline = ok(app, "list_pipelines")[0]["id"].get<std::string>();
  const std::string pack = ok(app, "list_grok_pattern_packs")[0]["id"].get<std::string>();
  const std::string at = json_text(target);
  return {
      {"export_profile", R"({"content":"{}","path":)" + at + "}"},
      {"set_tab_pipe_logs", R"({"tabId":"own","enabled":true,"path":)" + at + "}"},
      {"configure_log_piping", R"({"enabled":true,"path":)" + at + "}"},
      {"cmd_export_processor_to_file",
       R"({"id":)" + json_text(processor) + R"(,"filePath":)" + at + "}"},
      {"cmd_export_pipeline_to_file",
       R"({"id":)" + json_text(pipeline) + R"(,"filePath":)" + at + "}"},
      {"cmd_export_pattern_pack_to_file",
       R"({"id":)" + json_text(pack) + R"(,"filePath":)" + at + "}"},
      {"export_grok_pack_to_file", R"({"id":)" + json_text(pack) + R"(,"filePath":)" + at + "}"},
  };
}

std::string refusal_of(const std::string& command) {
  return command == "set_tab_pipe_logs" || command == "configure_log_piping"
             ? "Cannot pipe logs into the program's own files"
             : "Cannot export over the program's own files";
}

}  // namespace

// The program's files are known by what they are on disk, not by their
// names: a hard link to any of them, made anywhere, is refused to every
// writer, and each file keeps its content.
TEST(HostileStart, WritersRefuseHardLinksToTheProgramsFiles) {
  TempHome outside;
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
  ok(app, "rotate_mcp_token");
  ok(app, "create_tab", R"({"tabId":"own"})");
  ok(app, "plugin:store|set", R"({"path":"settings.json","key":"probe","value":1})");
  ok(app, "plugin:store|save", R"({"path":"settings.json"})");
  const fs::path data = app.home() / kLibrary;
  const fs::path app_data = app.app_data_dir();
  const std::vector<fs::path> own = {
      app_data / "mcp-token",
      app_data / "settings.json",
      app_data / "bridge_port",
      app_data / "brindlex.lock",
      data / "processors/processors.json",
      data / "pipelines/pipelines.json",
      data / "grok-library/packs.json",
  };
  for (const auto& file : own) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::is_regular_file(file));
    const fs::path link = outside.path / ("link-" + file.filename().string());
    fs::create_hard_link(file, link);
    const std::string before = read_all(file);
    for (const auto& [command, args] : writers_at(app, link.string())) {
      SCOPED_TRACE(command);
      // A profile names the settings file in its own words.
      const bool settings = command == "export_profile" && file.filename() == "settings.json";
      EXPECT_EQ(error_of(app.ipc(command, args)),
                settings ? "Cannot export over the settings file" : refusal_of(command));
    }
    EXPECT_EQ(read_all(file), before);
    EXPECT_EQ(fs::hard_link_count(file), 2u);
  }
  // A hard link to a file of the user's own is written as before.
  write_all(outside.path / "mine.json", "{}");
  fs::create_hard_link(outside.path / "mine.json", outside.path / "mine-link.json");
  ok(app, "export_profile",
     R"({"content":"{\"a\":1}","path":)" + json_text((outside.path / "mine-link.json").string()) +
         "}");
  EXPECT_EQ(read_all(outside.path / "mine-link.json"), R"({"a":1})");
}

// A bind mount shows the program's folders under another name: a file
// there, old or new, is the program's all the same. Made in a mount
// namespace of the program's own (as root, with util-linux unshare).
TEST(HostileStart, WritersRefuseTheProgramsFoldersUnderABindMount) {
  // As root a mount namespace alone; otherwise in a user namespace of its
  // own, where the user is root of that namespace and may bind mount.
  const std::string flags = ::geteuid() == 0 ? "-m" : "-rm";
  if (std::system(("unshare " + flags + " --propagation private true >/dev/null 2>&1").c_str()) !=
      0)
    GTEST_SKIP() << "a private mount namespace cannot be made here (unshare " << flags
                 << " is refused: not root, and user namespaces are not allowed)";
  TempHome home;
  TempHome outside;
  const fs::path data = home.path / kLibrary;
  const fs::path app_data = home.path / kAppData;
  fs::create_directories(data);
  fs::create_directories(app_data);
  fs::create_directories(outside.path / "data");
  fs::create_directories(outside.path / "app");
  AppOptions options;
  options.home = home.path;
  options.binary = "/usr/bin/unshare";
  const std::string program = (fs::path(BRINDLEX_BINARY_DIR) / "brindlex").string();
  options.args = {flags,
                  "--propagation",
                  "private",
                  "--",
                  "sh",
                  "-c",
                  "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$4\" && exec \"$5\"",
                  "sh",
                  data.string(),
                  (outside.path / "data").string(),
                  app_data.string(),
                  (outside.path / "app").string(),
                  program};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
  ok(app, "rotate_mcp_token");
  ok(app, "create_tab", R"({"tabId":"own"})");
  const std::string token = read_all(app_data / "mcp-token");
  const std::string processors = read_all(data / "processors/processors.json");
  for (const fs::path& target :
       {outside.path / "app/mcp-token", outside.path / "app/new.json",
        outside.path / "data/processors/processors.json", outside.path / "data/new.json",
        outside.path / "data/processors/new.json", outside.path / "app"}) {
    for (const auto& [command, args] : writers_at(app, target.string())) {
      SCOPED_TRACE(command + " " + target.string());
      EXPECT_EQ(error_of(app.ipc(command, args)), refusal_of(command));
    }
  }
  EXPECT_EQ(read_all(app_data / "mcp-token"), token);
  EXPECT_EQ(read_all(data / "processors/processors.json"), processors);
  for (const fs::path& made :
       {data / "new.json", data / "processors/new.json", app_data / "new.json"})
    EXPECT_FALSE(fs::exists(made)) << made;
}

// When the MCP token's file cannot be written (a folder stands at its
// name), the log says what failed, once, and that the server does not start
// without it, however often the token is asked for; a start and a rotation
// fail with that text, and nothing claims a token was made or replaced.
TEST(HostileStart, ATokenThatCannotBeKeptIsSaidOnce) {
  TempHome home;
  fs::create_directories(home.path / kAppData / "mcp-token" / "inside");
  AppOptions options;
  options.home = home.path;
  options.env["LOG_LEVEL"] = "info";  // the token's own lines are info lines
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ok(app, "get_mcp_server_status")["token"], nullptr);
  const std::string kept = "Failed to keep the MCP token: cannot write " +
                           (home.path / kAppData / "mcp-token").string() + ": Is a directory";
  const std::string port = std::to_string(brindlex::sources::testing::free_port());
  EXPECT_EQ(error_of(app.ipc("start_mcp_server", R"({"port":)" + port + "}")),
            "Failed to start MCP server: " + kept);
  EXPECT_EQ(error_of(app.ipc("rotate_mcp_token")), kept);
  EXPECT_EQ(ok(app, "get_mcp_server_status")["running"], false);
  EXPECT_EQ(app.stop(30s), 0);
  const std::string out = app.stdout_text();
  const std::string said = kept + "; the MCP server does not start without it";
  const auto first = out.find(said);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("Made a new access token"), std::string::npos) << out;
  EXPECT_EQ(out.find("Access token replaced"), std::string::npos) << out;
}

// The ids a page names entries and tabs with are bounded, and an entry named
// many times is answered once.
TEST(HostileStart, EntryAndTabIdsAreBounded) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ok(app, "create_tab", R"({"tabId":"ids","maxLogs":1000})");
  const fs::path big = app.home() / "big-line.log";
  write_all(big, std::string(2 << 20, 'x') + "\n");
  ok(app, "import_file_content", R"({"tabId":"ids","path":)" + json_text(big.string()) + "}");
  std::string id;
  ASSERT_TRUE(eventually([&] {
    auto logs = ok(app, "get_tab_logs", R"({"tabId":"ids"})");
    if (!logs.is_array() || logs.empty()) return false;
    id = logs[0]["id"].get<std::string>();
    return true;
  }));

  // 300 repeats of one 2 MiB entry: one answer, one entry.
  std::string ids = "[";
  for (int i = 0; i < 300; ++i) ids += (i ? "," : "") + json_text(id);
  ids += "]";
  auto answer = app.ipc("query_tab_entries", R"({"tabId":"ids","ids":)" + ids + "}", 60s);
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_LT(answer.body.size(), 3u << 20);
  auto entries = parse_json(answer.body).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["id"], id);

  std::string many = "[";
  for (int i = 0; i < 10001; ++i) many += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  many += "]";
  const std::string long_id(257, 'i');
  struct Case {
    std::string command, args, error;
  };
  const std::vector<Case> cases = {
      {"query_tab_entries", R"({"tabId":"ids","ids":)" + many + "}", "Too many ids (at most 10000)"},
      {"query_tab_entries", R"({"tabId":"ids","ids":[)" + json_text(long_id) + "]}", "Invalid log id"},
      {"create_tab", R"({"tabId":)" + json_text(long_id) + "}", "Tab id too long (at most 256 bytes)"},
      {"create_tab", R"({"tabId":"named","name":)" + json_text(std::string(1025, 'n')) + "}",
       "Tab name too long (at most 1024 bytes)"},
      {"set_tab_name", R"({"tabId":"ids","name":)" + json_text(std::string(1025, 'n')) + "}",
       "Tab name too long (at most 1024 bytes)"},
      {"set_tab_window_range", R"({"tabId":"nope","at":"tail"})", "Tab nope not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error_of(app.ipc(c.command, c.args, 60s)), c.error);
  }
  EXPECT_EQ(error_of(app.ipc("list_tab_sources", R"({"tabId":"named"})")), "Tab named not found");
}

// A tab keeps at least one entry: an entry limit of nothing is refused when
// the tab is made and when its limit is set, and the tab keeps what it had.
TEST(HostileStart, AnEntryLimitOfNothingIsRefused) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const std::string refused = "Invalid entry limit 0: a tab keeps 1 to 10000000 entries";
  EXPECT_EQ(error_of(app.ipc("create_tab", R"({"tabId":"zero","maxLogs":0})")), refused);
  EXPECT_EQ(error_of(app.ipc("list_tab_sources", R"({"tabId":"zero"})")), "Tab zero not found");
  EXPECT_EQ(error_of(app.ipc("create_tab", R"({"tabId":"huge","maxLogs":10000001})")),
            "Invalid entry limit 10000001: a tab keeps 1 to 10000000 entries");
  ok(app, "create_tab", R"({"tabId":"kept","maxLogs":1000})");
  const fs::path lines = app.home() / "two.log";
  write_all(lines, "one\ntwo\n");
  ok(app, "import_file_content", R"({"tabId":"kept","path":)" + json_text(lines.string()) + "}");
  auto count = [&] { return ok(app, "get_tab_stats", R"({"tabId":"kept"})")["log_count"]; };
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  EXPECT_EQ(error_of(app.ipc("set_tab_log_limit", R"({"tabId":"kept","limit":0})")), refused);
  EXPECT_EQ(count(), 2);
  // The smallest limit there is keeps one.
  EXPECT_EQ(ok(app, "set_tab_log_limit", R"({"tabId":"kept","limit":1})").size(), 1u);
  EXPECT_EQ(count(), 1);
}

// A stop request that lands in a file import ends the import at once, as
// closing its tab does, and the import's caller is answered so before the
// bridge closes: the program ends well within its limit and says nothing of
// a shutdown that did not finish. The C library's allocator is told to keep
// no per-thread cache and to fill every freed block, as the stop's timing is
// then at its least kind; the tab keeps every line, so the import reads the
// whole file.
TEST(HostileStart, AStopDuringAFileImportEndsItAtOnce) {
  TempHome dir;
  const fs::path big = dir.path / "big.log";
  {
    std::ofstream out(big, std::ios::binary);
    std::string line(40, 'l');
    for (int i = 0; i < 1'000'000; ++i) out << i << ' ' << line << '\n';
  }
  AppOptions options;
  options.env["GLIBC_TUNABLES"] = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165";
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ok(app, "create_tab", R"({"tabId":"imp","maxLogs":1000000})");
    HttpResponse answer;
    std::thread importer([&] {
      answer = app.ipc("import_file_content",
                       R"({"tabId":"imp","path":)" + json_text(big.string()) + "}", 120s);
    });
    ASSERT_TRUE(eventually([&] {
      auto stats = ok(app, "get_tab_stats", R"({"tabId":"imp"})");
      return stats.is_object() && stats["log_count"].get<std::uint64_t>() > 0;
    }));
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    auto status = app.wait_exit(60s);
    importer.join();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(error_of(answer), "The import was stopped: the program is ending");
    const std::string out = app.stdout_text();
    EXPECT_EQ(out.find("Shutdown did not finish"), std::string::npos) << out;
    EXPECT_EQ(out.find("[ERROR]"), std::string::npos) << out;
  }
}

// A ranged event stream keeps a request only for a tab that exists, and lets
// go of a tab once it is closed.
TEST(HostileStart, RangedStreamsKeepNothingOfMissingOrClosedTabs) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  brindlex::testing::SseReader stream;
  ASSERT_EQ(stream.open(app.port(), {{"Authorization", "Bearer " + app.token()}}, 10s,
                        "/events?deltas=1&ranges=1"),
            200);
  auto kept = [&] { return ok(app, "get_window_push_stats")["rangedTabs"].get<std::size_t>(); };
  std::string track = "[";
  for (int i = 0; i < 1000; ++i) track += (i ? "," : "") + json_text(std::string(1000, 't'));
  track += "]";
  for (int i = 0; i < 20; ++i) {
    auto res = app.ipc("set_tab_window_range",
                       R"({"tabId":"ghost-)" + std::to_string(i) + R"(","track":)" + track + "}");
    EXPECT_EQ(error_of(res), "Tab ghost-" + std::to_string(i) + " not found");
  }
  EXPECT_EQ(kept(), 0u);
  ok(app, "create_tab", R"({"tabId":"real"})");
  ok(app, "set_tab_window_range", R"({"tabId":"real","at":"tail","track":)" + track + "}");
  EXPECT_EQ(kept(), 1u);
  ok(app, "close_tab", R"({"tabId":"real"})");
  EXPECT_EQ(kept(), 0u);
}
