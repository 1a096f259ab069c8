// The desktop services of the real program, headless: plugin admission by
// window label, the opener, scripted dialogs, the window-state service across
// starts, the restart in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;

namespace {

// Slurps the bytes unchanged. A file that can't be opened gives an empty string rather than an
// error, and wait_lines counts on that while its file doesn't exist yet.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Folds a reply into one string so that a test can compare success and failure alike. A 200 gives
// the raw JSON body, so null reads as "null" and a string keeps its quotes; an error object gives
// "error: " plus its text.
std::string answer_of(const brindlex::testing::HttpResponse& res) {
  if (res.status == 200) return res.body;
  auto v = parse_json(res.body);
  // The order of the checks matters: the parsed value may be touched once ok() holds, and looked
  // up by key once it is known to be an object. Other bodies fall back to the status number.
  if (!v.ok() || !v->is_object() || !v->contains("error"))
    return "status " + std::to_string(res.status);
  return "error: " + (*v)["error"].get<std::string>();
}

// The token of a child window from its announcement line.
std::string child_token(const App& app, const std::string& label) {
  const std::string out = app.stdout_text();
  // The colon and space end the label, so "cfg" can't match the line of a window whose label
  // merely starts with it.
  const std::string head = "Brindlex window " + label + ": ";
  // Searching from the back picks the newest announcement if a label was opened more than once.
  auto at = out.rfind(head);
  if (at == std::string::npos) return {};
  auto end = out.find('\n', at);
  // Without a newline yet, end is npos and the count is huge; substr then stops at the end of the
  // text.
  std::string line = out.substr(at, end - at);
  auto hash = line.find("#token=");
  // 7 is the length of "#token=". An empty result means no token was found, which callers check
  // with ASSERT_FALSE before they use it.
  return hash == std::string::npos ? std::string() : line.substr(hash + 7);
}

// Sends a command under a chosen window's token, where app.ipc speaks for main. The token in the
// Authorization header is what tells the program which window is calling.
brindlex::testing::HttpResponse ipc_as(const App& app, const std::string& token,
                                       const std::string& command, const std::string& body) {
  auto res =
      app.request("POST", "/ipc/" + command, body, {{"Authorization", "Bearer " + token}}, false);
  return res ? *res : brindlex::testing::HttpResponse{};
}

// A recording opener: appends each argument list (one line per start) to a file.
fs::path recording_opener(const fs::path& dir, const fs::path& log) {
  fs::path script = dir / "opener.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string()
                        << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Waits (bounded) until `file` holds `lines` lines; its text then.
std::string wait_lines(const fs::path& file, std::size_t lines) {
  std::string text;
  // 1500 rounds of 20 ms bound the wait to about 30 seconds. On a time-out the text so far is
  // returned, and the caller's comparison reports what is missing.
  for (int i = 0; i < 1500; ++i) {
    text = read_all(file);
    // Counting newlines rather than text means that a line still being written doesn't count.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

TEST(DesktopE2e, OpenerTakesOnlyWebAndMailAddressesAsOneArgument) {
  // mkdtemp overwrites the X characters in place, so it needs a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/brindlex-opener-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path log = dir / "opened.txt";
  AppOptions options;
  options.env["BRINDLEX_OPENER"] = recording_opener(dir, log).string();
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();

  struct Case {
    std::string url;
    bool opens;
  };
  // The no-break space case is split into two literals because "b" is a hex digit and would
  // otherwise be read as part of the \xa0 escape. The mixed-case schemes check that case doesn't
  // matter for admission.
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c#d", true},
      {"HTTP://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"MailTo:x@y", true},
      {"tel:+123456", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://a b", false},
      {"https://a\tb", false},
      {"https://a\nb", false},
      {"https://a\xc2\xa0"
       "b",
       false},
      {"-https://x", false},
      {"ftp://x", false},
      {"", false},
  };
  std::string expected;
  for (const auto& c : cases) {
    auto res = app.ipc("plugin:opener|open_url", Json{{"url", c.url}}.dump());
    if (c.opens) {
      EXPECT_EQ(answer_of(res), "null") << c.url;
      // The address is expected back exactly as given, capitals included.
      expected += "1|" + c.url + "\n";
    } else {
      // rfind with position 0 is a prefix test: whatever follows this text in the message is left
      // open.
      EXPECT_EQ(answer_of(res).rfind("error: Not allowed to open this address", 0), 0u)
          << c.url << " " << answer_of(res);
    }
  }
  // The openers run side by side: their lines may come in any order.
  auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      // A last piece without a newline is still kept, and text that ends in one adds no empty
      // line: "a\nb\n" and "a\nb" both give a and b.
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // 4 is the number of cases marked true and must change with them; a smaller number could end the
  // wait before the last opener has written. Since the whole text is compared, a refused address
  // found in the log would fail here too.
  EXPECT_EQ(sorted_lines(wait_lines(log, 4)), sorted_lines(expected));
  fs::remove_all(dir);
}

TEST(DesktopE2e, PluginCallsOnlyForTheProgramsOwnWindows) {
  AppOptions options;
  // One answer is used up per dialog, in order: the path goes to open, true to ask and null to
  // save. A fourth dialog then finds the list empty.
  options.env["BRINDLEX_DIALOG_ANSWERS"] = R"(["/tmp/a.log", true, null])";
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_EQ(
      answer_of(app.ipc("open_child_window",
                        R"({"label":"cfg","url":"/x","title":"t","width":300,"height":200})")),
      "null");
  ASSERT_EQ(answer_of(app.ipc("open_child_window",
                              R"({"label":"pipeline-config","url":"/pipeline-config?id=1",
                                  "title":"Pipeline Configuration","width":1400,"height":900})")),
            "null");
  const std::string stranger = child_token(app, "cfg");
  const std::string pipeline = child_token(app, "pipeline-config");
  ASSERT_FALSE(stranger.empty());
  ASSERT_FALSE(pipeline.empty());

  // Each call has empty arguments, yet the expected error is the refusal and not a missing
  // argument, so admission is checked first. The refused dialog calls also use up no answer: the
  // later open from pipeline-config still gets the first one.
  for (const char* command :
       {"plugin:dialog|open", "plugin:dialog|ask", "plugin:keyring|get_password",
        "plugin:opener|open_url", "plugin:window|set_min_size", "plugin:window|close",
        "plugin:process|restart"}) {
    EXPECT_EQ(answer_of(ipc_as(app, stranger, command, "{}")),
              std::string("error: command ") + command + " not allowed for window cfg");
  }
  // The program's own commands stay open to it.
  EXPECT_EQ(ipc_as(app, stranger, "get_system_info", "{}").status, 200);

  // Dialog answers in order, from any granted window.
  EXPECT_EQ(
      answer_of(ipc_as(app, pipeline, "plugin:dialog|open",
                       R"({"title":"Import","filters":[{"name":"Logs","extensions":["log"]}]})")),
      "\"/tmp/a.log\"");
  EXPECT_EQ(answer_of(app.ipc("plugin:dialog|ask", R"({"message":"Replace?","kind":"warning"})")),
            "true");
  EXPECT_EQ(answer_of(app.ipc("plugin:dialog|save", R"({"options":{"defaultPath":"x.json"}})")),
            "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:dialog|save", "{}")),
            "error: No dialog answer left in BRINDLEX_DIALOG_ANSWERS");
  // The list is already empty here, so this error shows that arguments are checked before an
  // answer is taken.
  EXPECT_EQ(answer_of(app.ipc("plugin:dialog|ask", "{}")),
            "error: invalid args `message` for command `plugin:dialog|ask`: missing required key");
  EXPECT_EQ(answer_of(app.ipc("plugin:dialog|open", R"({"filters":[{"name":"x"}]})")),
            "error: invalid args `filters` for command `plugin:dialog|open`: missing field "
            "`extensions`");

  // The calling window's own size limit and close.
  EXPECT_EQ(answer_of(ipc_as(app, pipeline, "plugin:window|set_min_size",
                             R"({"width":1500,"height":950})")),
            "null");
  // The window was opened at 1400x900, below the new minimum of 1500x950, so it must have grown to
  // that minimum by the time its state is saved.
  EXPECT_EQ(answer_of(ipc_as(app, pipeline, "save_window_state", "{}")), "null");
  auto saved = parse_json(read_all(app.app_data_dir() / "window_state.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["width"], 1500);
  EXPECT_EQ((*saved)["height"], 950);
  EXPECT_EQ(answer_of(ipc_as(app, pipeline, "plugin:window|close", "{}")), "null");
  // Closing a window ends its token: the same call that a live window may make now gets 401.
  EXPECT_EQ(ipc_as(app, pipeline, "get_system_info", "{}").status, 401);
}

// Writes the settings store with the given saveWindowSize (nullopt: absent).
void write_settings(const fs::path& app_dir, std::optional<bool> keep) {
  fs::create_directories(app_dir);
  // With nullopt the record is still written, but empty. With false the file holds
  // {"app.settings.v1":{"saveWindowSize":false}}.
  Json record = Json::object();
  if (keep) record["saveWindowSize"] = *keep;
  std::ofstream(app_dir / "settings.json") << Json{{"app.settings.v1", record}}.dump(2);
}

struct StateCase {
  const char* name;
  std::optional<bool> keep;
};

class WindowStateAcrossStarts : public ::testing::TestWithParam<StateCase> {};

// Closing main saves both windows (none with false); the next start restores
// main (not with false) and the child on its creation.
TEST_P(WindowStateAcrossStarts, ClosingMainSavesAndTheNextStartRestores) {
  const auto keep = GetParam().keep;
  // A missing setting counts as true, so the "unset" and "true" cases share their expectations.
  const bool saves = keep.value_or(true);
  char tmpl[] = "/tmp/brindlex-state-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  AppOptions options;
  // Both starts get the same home, which is how the second one finds what the first one left.
  options.home = home;
  const fs::path app_dir = home / ".local" / "share" / "co.corvath.brindlex";
  write_settings(app_dir, keep);
  // Two files with similar names are in play. This one is keyed by window label and is written on
  // close or stop; window_state.json holds the single window that last called save_window_state.
  const fs::path service_file = app_dir / ".window-state.json";
  {
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    // Half of a 1920x1080 screen is 960x540, and centring puts it at x = (1920 - 960) / 2 = 480
    // and y = (1080 - 540) / 2 = 270. These differ from the default size, so a restore can be told
    // from a plain start.
    ASSERT_EQ(answer_of(app.ipc("center_window", R"({"widthRatio":0.5,"heightRatio":0.5})")),
              "null");
    ASSERT_EQ(answer_of(app.ipc("open_child_window",
                                R"({"label":"pipeline-config","url":"/pipeline-config",
                                    "title":"P","width":700,"height":500})")),
              "null");
    ASSERT_EQ(answer_of(app.ipc("plugin:window|close", "{}")), "null");
    // The child still holds the program open; closing it ends the program.
    EXPECT_FALSE(app.wait_exit(std::chrono::milliseconds(200)));
    if (saves) {
      auto saved = parse_json(read_all(service_file));
      ASSERT_TRUE(saved.ok()) << read_all(service_file);
      EXPECT_EQ((*saved)["main"]["x"], 480);
      EXPECT_EQ((*saved)["main"]["width"], 960);
      EXPECT_EQ((*saved)["pipeline-config"]["width"], 700);
    } else {
      EXPECT_FALSE(fs::exists(service_file));
    }
    // The reply isn't checked because this call ends the program; the exit code below is the
    // check.
    ipc_as(app, child_token(app, "pipeline-config"), "plugin:window|close", "{}");
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), 0);
    // Closing main last with false saves nothing at the end either.
    if (!saves) EXPECT_FALSE(fs::exists(service_file));
  }
  if (!saves) {
    // A record saved earlier is not applied to main with false.
    std::ofstream(service_file) << R"({"main":{"x":7,"y":9,"width":640,"height":480}})";
  }
  {
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_EQ(answer_of(app.ipc("save_window_state", "{}")), "null");
    auto main = parse_json(read_all(app_dir / "window_state.json"));
    ASSERT_TRUE(main.ok());
    if (saves) {
      // dump() lists the keys alphabetically, whatever their order in the file.
      EXPECT_EQ(main->dump(), R"({"height":540,"maximized":false,"width":960,"x":480,"y":270})");
      // Asks for 100x100 on purpose: the saved width of 700 has to win over the requested one.
      ASSERT_EQ(answer_of(app.ipc("open_child_window",
                                  R"({"label":"pipeline-config","url":"/pipeline-config",
                                      "title":"P","width":100,"height":100})")),
                "null");
      // Must use the child's token, as the command saves its caller; this overwrites main's
      // record, which was read above.
      ASSERT_EQ(
          answer_of(ipc_as(app, child_token(app, "pipeline-config"), "save_window_state", "{}")),
          "null");
      auto child = parse_json(read_all(app_dir / "window_state.json"));
      EXPECT_EQ((*child)["width"], 700);
    } else {
      // The default 1024x768 centred on 1920x1080 gives x = 896 / 2 = 448 and y = 312 / 2 = 156.
      // Had the planted record been applied, this would show 640x480 at 7,9.
      EXPECT_EQ(main->dump(), R"({"height":768,"maximized":false,"width":1024,"x":448,"y":156})");
    }
    // A stop signal saves the windows still open, whatever the setting.
    EXPECT_EQ(app.stop(), 0);
    auto saved = parse_json(read_all(service_file));
    ASSERT_TRUE(saved.ok());
    // With false, 1024 in place of the planted 640 proves that the stop signal rewrote the file.
    EXPECT_EQ((*saved)["main"]["width"], saves ? 960 : 1024);
  }
  fs::remove_all(home);
}

// The case name becomes the test's suffix, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Settings, WindowStateAcrossStarts,
                         ::testing::Values(StateCase{"unset", std::nullopt},
                                           StateCase{"true", true}, StateCase{"false", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopE2e, AnOffScreenRecordIsCentred) {
  char tmpl[] = "/tmp/brindlex-state-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  const fs::path app_dir = home / ".local" / "share" / "co.corvath.brindlex";
  fs::create_directories(app_dir);
  // The record has to be in place before the program starts. Its size is usable but its position
  // lies far outside the screen.
  std::ofstream(app_dir / ".window-state.json")
      << R"({"main":{"x":-30000,"y":9000,"width":800,"height":600,"maximized":true}})";
  AppOptions options;
  options.home = home;
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_EQ(answer_of(app.ipc("save_window_state", "{}")), "null");
  // The size is kept, the position becomes (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240, and
  // maximized is dropped. Comparing raw text also pins the key order and the indentation, which a
  // parsed comparison would miss.
  EXPECT_EQ(read_all(app_dir / "window_state.json"),
            "{\n  \"x\": 560,\n  \"y\": 240,\n  \"width\": 800,\n  \"height\": 600,\n  "
            "\"maximized\": false\n}");
  // The record comes back with its keys in the same order.
  EXPECT_EQ(answer_of(app.ipc("load_window_state", "{}")),
            R"({"x":560,"y":240,"width":800,"height":600,"maximized":false})");
  app.stop();
  fs::remove_all(home);
}

TEST(DesktopE2e, RestartRunsAgainInTheSameProcess) {
  char tmpl[] = "/tmp/brindlex-restart-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  const fs::path settings = dir / "custom-settings.json";
  AppOptions options;
  // A settings path given on the command line shows later whether the restart kept the arguments.
  options.args = {"--settings-file", settings.string()};
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  // Token and port are copied now because the accessors are used for the new run after the
  // restart.
  const std::string old_token = app.token();
  const std::uint16_t old_port = app.port();
  ASSERT_EQ(answer_of(app.ipc("center_window", R"({"widthRatio":0.25,"heightRatio":0.25})")),
            "null");
  EXPECT_EQ(answer_of(app.ipc("plugin:process|restart")), "null");
  ASSERT_TRUE(app.wait_ready_again(std::chrono::seconds(30))) << app.stderr_text();
  EXPECT_NE(app.token(), old_token);
  // Same process, a second ready line, the same settings file. The ready file
  // is written before the line reaches standard output: wait for the line.
  auto out = app.stdout_text();
  // While there is a single ready line, find and rfind land on the same position; they differ once
  // a second one appears. The wait is bounded to 500 rounds of 20 ms, about 10 seconds.
  for (int i = 0; i < 500 && out.find("Brindlex ready: ") == out.rfind("Brindlex ready: "); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = app.stdout_text();
  }
  EXPECT_NE(out.find("Brindlex ready: "), out.rfind("Brindlex ready: "));
  EXPECT_EQ(answer_of(app.ipc("get_settings_file_path")), Json(settings.string()).dump());
  // No reply at all is accepted, since nothing may be listening on the old port any more. If
  // something does answer, the old token must be refused.
  auto old = brindlex::testing::http_request(old_port, "POST", "/ipc/get_system_info",
                                             {{"Authorization", "Bearer " + old_token}}, "{}");
  if (old) EXPECT_EQ(old->status, 401);  // the port may belong to the new bridge
  // The windows were saved at the end of the first run and main restored.
  ASSERT_EQ(answer_of(app.ipc("save_window_state", "{}")), "null");
  auto main = parse_json(read_all(app.app_data_dir() / "window_state.json"));
  // A quarter of 1920 is 480, the width set before the restart.
  EXPECT_EQ((*main)["width"], 480);
  EXPECT_EQ(app.stop(), 0);
  fs::remove_all(dir);
}

}  // namespace

TEST(DesktopE2e, PluginGrantsFollowTheLabelOfTheCallersToken) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  // Both windows get the same address and size, so the label is the one thing that can explain
  // their different rights.
  for (const char* label : {"other", "pipeline-config"}) {
    ASSERT_EQ(answer_of(app.ipc(
                  "open_child_window",
                  std::string(R"({"label":")") + label +
                      R"(","url":"/pipeline-config?id=1","title":"t","width":300,"height":200})")),
              "null");
  }
  const std::string other = child_token(app, "other");
  const std::string pipeline = child_token(app, "pipeline-config");
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(pipeline.empty());

  const std::string get = R"({"path":"settings.json","key":"theme"})";
  EXPECT_EQ(answer_of(ipc_as(app, other, "plugin:store|get", get)),
            "error: command plugin:store|get not allowed for window other");
  EXPECT_EQ(answer_of(ipc_as(app, other, "plugin:app|version", "{}")),
            "error: command plugin:app|version not allowed for window other");
  EXPECT_EQ(ipc_as(app, other, "get_system_info", "{}").status, 200);
  // A label named in the arguments changes nothing: the token's label counts.
  EXPECT_EQ(answer_of(ipc_as(app, other, "plugin:store|get",
                             R"({"path":"settings.json","key":"theme","label":"main"})")),
            "error: command plugin:store|get not allowed for window other");

  EXPECT_EQ(answer_of(ipc_as(app, pipeline, "plugin:store|set",
                             R"({"path":"settings.json","key":"theme","value":"dark"})")),
            "null");
  // Main reads what pipeline-config wrote, so the store is shared between windows and not kept per
  // window.
  EXPECT_EQ(answer_of(app.ipc("plugin:store|get", get)), "\"dark\"");

  // Refused everywhere, granted without a service, and the app facts.
  EXPECT_EQ(answer_of(app.ipc("plugin:window|set_title", R"({"value":"x"})")),
            "error: command plugin:window|set_title not allowed for window main");
  // This text differs from the refusal above: the command passes admission for main and fails
  // afterwards for want of a service.
  EXPECT_EQ(answer_of(app.ipc("plugin:tray|new", "{}")),
            "error: plugin:tray|new is not available in this build");
  EXPECT_EQ(answer_of(app.ipc("plugin:app|version", "{}")), "\"1.0.3\"");
  EXPECT_EQ(answer_of(ipc_as(app, pipeline, "plugin:app|name", "{}")), "\"Brindlex\"");
  EXPECT_EQ(answer_of(app.ipc("plugin:resources|close", R"({"rid":3})")), "null");
  const std::string first = answer_of(app.ipc("plugin:event|listen", R"({"event":"x"})"));
  const std::string second = answer_of(app.ipc("plugin:event|listen", R"({"event":"x"})"));
  // Two listeners on the same event must get separate ids, or removing one couldn't be told from
  // removing the other.
  EXPECT_NE(first, second);
  EXPECT_TRUE(parse_json(first).ok() && parse_json(first)->is_number_unsigned()) << first;
  EXPECT_EQ(answer_of(app.ipc("plugin:event|unlisten", R"({"event":"x","eventId":1})")), "null");
  // A program command outside the table keeps its own text.
  EXPECT_EQ(answer_of(app.ipc("no_such_command", "{}")),
            "error: command no_such_command not found");
}
