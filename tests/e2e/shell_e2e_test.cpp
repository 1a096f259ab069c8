// The shell services of the page on the real program: its files without a
// token, the store file shared by every window, events between windows, the
// page's log lines, and the bridge port kept across starts.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::Headers;
using brindlex::testing::http_request;
using brindlex::testing::HttpResponse;
using brindlex::testing::SseReader;

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error, so a caller that
// polls can simply read again.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first and replaces whatever the file held. The stream is a temporary,
// so it is flushed and closed before the function returns and the program can read the full text
// at once.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A body that does not parse becomes a null value instead of ending the test, so the comparison
// made by the caller is what reports it.
Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json();
}

// Gives an empty string when the body is not an object or has no "error" key, so callers can
// search or compare the result without checking first.
std::string error_of(const HttpResponse& res) {
  Json v = body_of(res);
  return v.is_object() && v.contains("error") ? v["error"].get<std::string>() : std::string();
}

// A front end folder beside a secret outside it, with a link out.
struct FrontendFixture {
  // The process id keeps parallel test processes apart and the clock value keeps fixtures within
  // one process apart. It must stay declared before dir, which is built from it during member
  // initialisation.
  fs::path root = fs::temp_directory_path() /
                  ("brindlex-frontend-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::path dir = root / "build";
  FrontendFixture() {
    write_file(dir / "index.html", "<!doctype html><p>shell page</p>");
    write_file(dir / "_app/start.js", "export const x = 1;");
    write_file(dir / "examples/nginx.log", "GET / 200");
    write_file(dir / "guide.html", "<p>guide</p>");
    write_file(root / "secret.txt", "outside secret");
    // The link's own name lies inside the served folder while its target lies outside, so a check
    // of the path text alone would let it through.
    fs::create_symlink(root / "secret.txt", dir / "link-out.txt");
    // A folder without an index page, for the case where a request names a directory.
    fs::create_directories(dir / "folder");
  }
  // The error_code overload keeps a failed cleanup from throwing out of a destructor. Removing the
  // tree deletes the link itself and does not follow it.
  ~FrontendFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The token of a child window from its announcement line.
std::string child_token(const App& app, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no regex metacharacters; letters
  // and inner hyphens are fine. The single capture group is the token, exactly 32 lowercase hex
  // digits.
  std::regex line("Brindlex window " + label + ": \\S+#token=([0-9a-f]{32})");
  // The announcement may come later than the reply that opened the window, so the output is
  // polled: 200 rounds of 25 ms, about 5 seconds at most.
  for (int i = 0; i < 200; ++i) {
    std::smatch m;
    // The match keeps iterators into the searched string, so the output needs a named variable
    // that lives until the capture has been copied out.
    std::string out = app.stdout_text();
    if (std::regex_search(out, m, line)) return m[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Timed out. Callers must assert that the token is not empty before using it.
  return {};
}

// Runs a command as the window that owns the given token, where app.ipc takes no token.
HttpResponse ipc_as(const App& app, const std::string& token, const std::string& command,
                    const std::string& body) {
  // Only the two separators of plugin commands are percent-encoded: "plugin:store|set" becomes
  // "plugin%3Astore%7Cset". Any other character passes through unchanged, so a command holding a
  // slash or a space would need more than this.
  std::string encoded;
  for (char c : command) {
    if (c == ':')
      encoded += "%3A";
    else if (c == '|')
      encoded += "%7C";
    else
      encoded += c;
  }
  auto res = http_request(app.port(), "POST", "/ipc/" + encoded,
                          Headers{{"Authorization", "Bearer " + token}}, body);
  // A request that got no response becomes a default HttpResponse, so callers compare the status
  // without unwrapping an optional.
  return res ? *res : HttpResponse{};
}

TEST(ShellFiles, ServedWithoutTokenInsideTheFolderOnly) {
  // Declared before the program so that it is destroyed after it: the folder is there for the
  // whole run.
  FrontendFixture fx;
  AppOptions opts;
  opts.env["BRINDLEX_FRONTEND_DIR"] = fx.dir.string();
  App app(opts);
  ASSERT_TRUE(app.ready()) << app.stderr_text();

  struct Case {
    std::string target;
    std::string body;
  };
  const std::string page = "<!doctype html><p>shell page</p>";
  // A target that names no servable file answers 200 with the shell page, not 404, so client-side
  // routes load. "/guide" finds guide.html by adding the extension. The escape attempts get that
  // same page: "/%2E%2E%2Fsecret.txt", for one, decodes to "/../secret.txt".
  const std::vector<Case> cases = {
      {"/", page},
      {"/pipeline-config?id=x", page},
      {"/no/such/route", page},
      {"/_app/start.js", "export const x = 1;"},
      {"/guide", "<p>guide</p>"},
      {"/examples/nginx.log", "GET / 200"},
      {"/folder", page},
      {"/../secret.txt", page},
      {"/%2e%2e/secret.txt", page},
      {"/%2E%2E%2Fsecret.txt", page},
      {"/_app/..%2f..%2fsecret.txt", page},
      {"/..%5csecret.txt", page},
      {"/link-out.txt", page},
      {"/index.html%00.js", page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = app.request("GET", c.target, {}, {}, /*with_token=*/false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->body.find("outside secret"), std::string::npos);
  }
  auto js = app.request("GET", "/_app/start.js", {}, {}, false);
  EXPECT_EQ(js->headers["content-type"], "text/javascript; charset=utf-8");

  // Commands and events still need the token; a foreign Host gets nothing.
  auto ipc = app.request("POST", "/ipc/get_system_info", "{}", {}, false);
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->status, 401);
  auto events = app.request("GET", "/events", {}, {}, false);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
  auto foreign = http_request(app.port(), "GET", "/", Headers{{"Host", "evil.example:80"}}, "");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST(ShellStore, WindowsShareOneStoreAndTheFileHoldsWhatWasSaved) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const fs::path file = app.app_data_dir() / "settings.json";
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a lambda that returns
  // one. A failed command is therefore recorded and the test goes on.
  auto ok = [&](const std::string& cmd, const std::string& body) {
    auto res = app.ipc(cmd, body);
    EXPECT_EQ(res.status, 200) << cmd << " " << res.body;
    return body_of(res);
  };
  EXPECT_EQ(ok("plugin:store|load", R"({"path":"settings.json"})")["path"], file.string());

  auto opened = app.ipc("open_child_window", R"({"label":"pipeline-config","url":"/pipeline-config",
      "title":"Pipeline Configuration","width":1400,"height":900})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string child = child_token(app, "pipeline-config");
  ASSERT_FALSE(child.empty()) << app.stdout_text();

  // Two windows write different keys; each save writes both.
  ok("plugin:store|set", R"({"path":"settings.json","key":"uiState","value":{"fontSize":14}})");
  auto set2 =
      ipc_as(app, child, "plugin:store|set",
             R"({"path":"settings.json","key":"themeSettings","value":{"preference":"dark"}})");
  ASSERT_EQ(set2.status, 200) << set2.body;
  // The child saves, yet the file must also hold the uiState set by the main window, which shows
  // that the unsaved values are shared and not kept per window.
  ASSERT_EQ(ipc_as(app, child, "plugin:store|save", R"({"path":"settings.json"})").status, 200);
  auto disk = parse_json(read_all(file));
  ASSERT_TRUE(disk.ok());
  EXPECT_EQ((*disk)["uiState"]["fontSize"], 14);
  EXPECT_EQ((*disk)["themeSettings"]["preference"], "dark");

  EXPECT_EQ(ok("plugin:store|get", R"({"path":"settings.json","key":"themeSettings"})"),
            Json({{"preference", "dark"}}));
  EXPECT_EQ(ok("plugin:store|get", R"({"path":"settings.json","key":"nothing"})"), Json(nullptr));
  EXPECT_EQ(ok("plugin:store|has", R"({"path":"settings.json","key":"uiState"})"), Json(true));
  EXPECT_EQ(ok("plugin:store|delete", R"({"path":"settings.json","key":"uiState"})"), Json(true));
  // The first delete removed the key, so the repeat succeeds with false instead of failing.
  EXPECT_EQ(ok("plugin:store|delete", R"({"path":"settings.json","key":"uiState"})"), Json(false));

  // Reload keeps an unsaved value while the file is unchanged, and reads the
  // file once something else changed it.
  ok("plugin:store|set", R"({"path":"settings.json","key":"unsaved","value":1})");
  EXPECT_EQ(ok("plugin:store|reload", R"({"path":"settings.json"})"), Json(false));
  EXPECT_EQ(ok("plugin:store|get", R"({"path":"settings.json","key":"unsaved"})"), Json(1));
  ok("plugin:store|save", R"({"path":"settings.json"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
  write_file(file, R"({"outside":"edit","app.settings.v1":{}})");
  // True means the file was read again, and its content replaces the values in memory: the key
  // list below no longer has themeSettings or unsaved.
  EXPECT_EQ(ok("plugin:store|reload", R"({"path":"settings.json"})"), Json(true));
  // Keys come back sorted, not in file order: the file has "outside" first, the answer
  // "app.settings.v1".
  EXPECT_EQ(ok("plugin:store|keys", R"({"path":"settings.json"})"),
            Json::array({"app.settings.v1", "outside"}));
  EXPECT_EQ(ok("plugin:store|entries", R"({"path":"settings.json"})"),
            Json::parse(R"([["app.settings.v1",{}],["outside","edit"]])"));
  // The file is checked only after the save that follows, as the save is what carries the emptied
  // store to disk.
  ok("plugin:store|clear", R"({"path":"settings.json"})");
  ok("plugin:store|save", R"({"path":"settings.json"})");
  EXPECT_EQ(read_all(file).find("outside"), std::string::npos);

  // Stores are picked by known name, so even a relative path ending in settings.json is refused,
  // with the same message as an unrelated file.
  for (const auto& path : {"other.json", "../settings.json", "/etc/passwd", ""}) {
    auto res = app.ipc("plugin:store|get", Json({{"path", path}, {"key", "x"}}).dump());
    EXPECT_EQ(res.status, 400) << path;
    EXPECT_NE(error_of(res).find("unknown store file"), std::string::npos) << res.body;
  }
}

TEST(ShellStore, OnlyTheProgramsOwnPagesReachTheServices) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_EQ(app.ipc("open_child_window",
                    R"({"label":"stranger","url":"/","title":"x","width":100,"height":100})")
                .status,
            200);
  const std::string token = child_token(app, "stranger");
  ASSERT_FALSE(token.empty()) << app.stdout_text();
  // The token is valid, so the answer is 400 with a message naming the window, not the 401 given
  // when the token is missing. The refusal depends on the label.
  for (const auto& [cmd, body] : std::vector<std::pair<std::string, std::string>>{
           {"plugin:store|get", R"({"path":"settings.json","key":"x"})"},
           {"plugin:event|emit", R"({"event":"theme-changed","payload":{}})"},
           {"plugin:log|log", R"({"level":3,"message":"hi"})"}}) {
    auto res = ipc_as(app, token, cmd, body);
    EXPECT_EQ(res.status, 400) << cmd;
    EXPECT_EQ(error_of(res), "command " + cmd + " not allowed for window stranger");
  }
}

TEST(ShellEvents, AnEmitReachesEveryWindowTheSenderToo) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_EQ(app.ipc("open_child_window", R"({"label":"pipeline-config","url":"/pipeline-config",
      "title":"Pipeline Configuration","width":1400,"height":900})")
                .status,
            200);
  const std::string child = child_token(app, "pipeline-config");
  ASSERT_FALSE(child.empty());
  // Both streams are opened before the emit, so each window is already listening when the event
  // goes out.
  auto main_events = app.events();
  SseReader child_events;
  ASSERT_EQ(child_events.open(app.port(), Headers{{"Authorization", "Bearer " + child}}), 200);

  // In the raw string, \n stays a JSON escape, so the id holds a real newline once parsed. An
  // event stream ends a field at a newline, so the payload must travel escaped to arrive whole.
  auto sent = ipc_as(app, child, "plugin:event|emit",
                     R"({"event":"pipeline-updated","payload":{"pipeline":{"id":"p\nq"}}})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  for (auto* reader : {&main_events, &child_events}) {
    auto ev = reader->next(std::chrono::seconds(10));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "pipeline-updated");
    EXPECT_EQ(parse_json(ev->data).value(), Json::parse(R"({"pipeline":{"id":"p\nq"}})"));
  }
  // To one label only.
  ASSERT_EQ(
      app.ipc(
             "plugin:event|emit_to",
             R"({"target":"pipeline-config","event":"active-tab-changed","payload":{"tabId":"t1"}})")
          .status,
      200);
  // Sent to every window after the targeted event. When the main window's next event is this one,
  // the targeted event passed it by, with no need to wait for a timeout.
  ASSERT_EQ(app.ipc("plugin:event|emit", R"({"event":"request-active-tab"})").status, 200);
  auto first = child_events.next(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "active-tab-changed");
  auto main_next = main_events.next(std::chrono::seconds(10));
  ASSERT_TRUE(main_next);
  EXPECT_EQ(main_next->name, "request-active-tab");
  // An emit without a payload is delivered as JSON null.
  EXPECT_EQ(main_next->data, "null");

  // The name parses to one with a real newline, which would break the event's name line in the
  // stream, so it is refused.
  auto bad = app.ipc("plugin:event|emit", R"({"event":"a\nb","payload":1})");
  EXPECT_EQ(bad.status, 400);
}

TEST(ShellLog, PageLinesGoToTheLogUnderTheWebviewTarget) {
  AppOptions opts;
  // The batch below holds a level 1 line, which a higher threshold would drop.
  opts.args = {"--log-level", "trace"};
  App app(opts);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto one = app.ipc(
      "plugin:log|log",
      R"({"level":4,"message":"[StoreService] first\nsecond","location":"init@http://127.0.0.1/x.js:3:9"})");
  ASSERT_EQ(one.status, 200) << one.body;
  auto batch =
      app.ipc("plugin:log|log",
              R"({"entries":[{"level":1,"message":"a trace"},{"level":5,"message":"an error"}]})");
  ASSERT_EQ(batch.status, 200) << batch.body;
  // Levels are numbers from 1, trace, to 5, error. These cases try both neighbours of that range,
  // a level given as text, and an entry without a message.
  for (const char* bad : {R"({"level":0,"message":"x"})", R"({"level":6,"message":"x"})",
                          R"({"level":"info","message":"x"})", R"({"level":3})"}) {
    EXPECT_EQ(app.ipc("plugin:log|log", bad).status, 400) << bad;
  }
  const fs::path log_file = app.app_data_dir() / "logs" / "brindlex.log";
  std::string text;
  // Waits up to about 5 seconds for the last line sent; the earlier ones should be there by then.
  for (int i = 0; i < 200 && text.find("an error") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    text = read_all(log_file) + app.stdout_text();
  }
  // The newline in the message must show up as a backslash and an n, so one page message stays one
  // log line. Level 4 prints as WARN and the location joins the target.
  EXPECT_NE(
      text.find("[webview:init@http://127.0.0.1/x.js:3:9][WARN] [StoreService] first\\nsecond"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("[webview][TRACE] a trace"), std::string::npos) << text;
  const auto trace_at = text.find("a trace");
  EXPECT_LT(trace_at, text.find("an error"));
}

TEST(ShellPort, ARestartKeepsTheBridgePort) {
  fs::path home;
  // Kept outside the block because it is compared after the first program is gone.
  std::uint16_t first_port = 0;
  {
    App first;
    ASSERT_TRUE(first.ready()) << first.stderr_text();
    first_port = first.port();
    home = first.home();
    // keep the home for the second run
    fs::path copy = home.string() + "-kept";
    // Stopped before the copy, so the files no longer change under it and the port is released for
    // the second run.
    first.stop();
    // Only directories, files and links: helpers the desktop starts may leave
    // sockets in the home, which cannot be copied and are not state.
    fs::create_directories(copy);
    // The iterator yields a directory before its contents, so the target folder exists by the time
    // its files are copied.
    for (const auto& item : fs::recursive_directory_iterator(home)) {
      const auto target = copy / fs::relative(item.path(), home);
      // Links are tested first because the directory and regular-file checks follow a link and
      // would answer for its target.
      if (item.is_symlink()) fs::copy_symlink(item.path(), target);
      else if (item.is_directory()) fs::create_directories(target);
      else if (item.is_regular_file()) fs::copy_file(item.path(), target);
    }
    // From here on the path means the copy, which the second run uses and the end of the test
    // removes.
    home = copy;
  }
  AppOptions opts;
  opts.home = home;
  {
    App second(opts);
    ASSERT_TRUE(second.ready()) << second.stderr_text();
    // Other programs on the machine may take the port while nothing holds
    // it; then (and only then) the program rightly takes another.
    if (second.port() != first_port) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(first_port);
      // Tries to take the old port while the second program still runs. If the bind succeeds,
      // nobody held the port and choosing another was wrong; if it fails, another holder explains
      // the change.
      const bool free_now = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      EXPECT_FALSE(free_now) << "port " << first_port << " was free, yet " << second.port()
                             << " was taken";
    } else {
      EXPECT_EQ(second.port(), first_port);
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
