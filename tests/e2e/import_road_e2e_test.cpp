// The import road against the real binary: many imports at once into tabs
// that detect their format all answer on a machine of two cores, and the
// tabs then close and the program ends cleanly; one file gives the same
// entries whichever road opens it (import, a file source loading its
// content, TCP), leading white space, multiline groups and the long-line
// cut included; and files of NUL runs or sparse holes leave the program
// alive and within its memory bound.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/suite.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::error_of;
using brindlex::testing::eventually;
using brindlex::testing::HttpResponse;
using brindlex::testing::json_text;
using namespace std::chrono_literals;

namespace {

Json ok(const App& app, const std::string& command, const std::string& args = "{}") {
  return brindlex::testing::ok_json(app, command, args, 60s);
}

std::string tab_args(const std::string& tab, const std::string& rest = "") {
  return R"({"tabId":")" + tab + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

// A folder of its own, removed afterwards.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindlex-import-road-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// "a,b": the first two processors this process may run on.
std::string two_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.size() < 2) return "0";
  return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

// The program of this build (`name`) on two cores: its runtime's workers,
// its blocking pool and its parsing threads two each.
AppOptions on_two_cores(const std::string& name) {
  AppOptions options;
  options.binary = "/usr/bin/taskset";
  options.args = {"-c", two_cores(), (fs::path(BRINDLEX_BINARY_DIR) / name).string()};
  options.ready_timeout = 60s;
  return options;
}

}  // namespace

// Three and ten times as many imports at once as the program has cores, each
// into a tab of its own that detects its format from the lines as they come
// (as every new tab does), each of more lines than the tab's queue holds: a
// thread of the blocking pool is never held while an import waits for its
// tab, so the detections and window pushes that need the pool go on and
// every import answers with its count. Every tab then closes and a stop ends
// the program cleanly; the build with AddressSanitizer too.
TEST(ImportRoad, ManyImportsAtOnceOnTwoCoresAnswerThenTabsCloseAndTheProgramEnds) {
  TempDir dir;
  const fs::path file = dir.path / "service.log";
  constexpr int kLines = 100'000;
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2026-01-15 10:00:%02d,%03d", i % 60, i % 1000);
      out << stamp << " INFO worker-" << i % 8 << " request " << i << " done path=/api/v1/items/"
          << i << " user=user" << i % 50 << " latency_ms=" << i % 300 << " session=" << i * 31
          << '\n';
    }
  }
  struct Case {
    std::string binary;
    int imports;
  };
  for (const Case& c : {Case{"brindlex", 6}, Case{"brindlex", 20}, Case{"brindlex-asan", 6}}) {
    SCOPED_TRACE(c.binary + ", " + std::to_string(c.imports) + " imports");
    AppOptions options = on_two_cores(c.binary);
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    // All stores together stay small, whatever the tabs' limits.
    options.env["BRINDLEX_MEMORY_BOUND_BYTES"] = std::to_string(std::uint64_t{512} << 20);
    App app(options);
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_TRUE(brindlex::testing::wait_builtins_merged(app));
    for (int t = 0; t < c.imports; ++t)
      ok(app, "create_tab", tab_args("t" + std::to_string(t), R"("maxLogs":100000)"));
    std::vector<HttpResponse> answers(static_cast<std::size_t>(c.imports));
    std::vector<std::thread> importers;
    for (int t = 0; t < c.imports; ++t)
      importers.emplace_back([&, t] {
        answers[static_cast<std::size_t>(t)] = app.ipc(
            "import_file_content",
            tab_args("t" + std::to_string(t), R"("path":)" + json_text(file.string())), 60s);
      });
    for (auto& t : importers) t.join();
    bool answered = true;
    for (int t = 0; t < c.imports; ++t) {
      const HttpResponse& a = answers[static_cast<std::size_t>(t)];
      EXPECT_EQ(a.body, std::to_string(kLines)) << "t" << t << ": status " << a.status;
      answered = answered && a.body == std::to_string(kLines);
    }
    ASSERT_TRUE(answered);
    // Each tab detected its format from the import's first lines.
    for (int t = 0; t < c.imports; ++t) {
      const std::string tab = "t" + std::to_string(t);
      EXPECT_TRUE(eventually(
          [&] {
            return ok(app, "get_auto_detect_status", tab_args(tab)).value("type", "") ==
                   "completed";
          },
          60s))
          << tab << ": " << ok(app, "get_auto_detect_status", tab_args(tab)).dump();
    }
    for (int t = 0; t < c.imports; ++t) ok(app, "close_tab", tab_args("t" + std::to_string(t)));
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    auto status = app.wait_exit(60s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << app.stderr_text();
    const std::string err = app.stderr_text();
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(app.stdout_text().find("Shutdown did not finish"), std::string::npos)
        << app.stdout_text();
  }
}

// One file opened three ways (imported, tailed with its existing content
// loaded, sent over TCP) into tabs with the same multiline rule gives the
// same entries, entry by entry: each line as framed (its line end, a
// carriage return and trailing white space gone, leading white space kept),
// a traceback joined with its indented frames, and a line of 3 MiB cut into
// 2 MiB and 1 MiB on every road.
TEST(ImportRoad, OneFileGivesTheSameEntriesWhicheverRoadOpensIt) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const std::string long_line(3u << 20, 'x');
  const std::string text =
      "ERROR something failed\n"
      "Traceback (most recent call last):\n"
      "  File \"app.py\", line 3, in <module>\n"
      "    main()\n"
      "ValueError: bad\n"
      "    indented 1\n"
      "\tTabbed 1 \r\n"
      "\n"
      "next \xC3 entry\r\n" +
      long_line + "\n" + "last\n";
  const fs::path file = app.home() / "traceback.log";
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  const std::string pipeline =
      R"("pipeline":{"id":"00000000-0000-4000-8000-0000000000a1","name":"traceback","steps":[],)"
      R"("multilineRule":{"startPattern":"^\\S","patternType":"regex"}})";
  for (const char* tab : {"import", "file", "tcp"}) {
    ok(app, "create_tab", tab_args(tab));
    ok(app, "set_tab_pipeline", tab_args(tab, pipeline));
  }
  EXPECT_EQ(
      ok(app, "import_file_content", tab_args("import", R"("path":)" + json_text(file.string()))),
      11);
  ok(app, "add_tab_source",
     tab_args("file", R"("sourceType":{"type":"file","path":)" + json_text(file.string()) +
                          R"(,"load_existing":true})"));
  const auto port = brindlex::sources::testing::free_port();
  ok(app, "add_tab_source",
     tab_args("tcp", R"("sourceType":{"type":"tcp","port":)" + std::to_string(port) + "}"));
  {
    brindlex::testing::TcpClient sender(port);
    ASSERT_TRUE(sender.send(text));
  }
  // The entries without what arrival adds.
  auto entries = [&](const std::string& tab) {
    Json logs = ok(app, "get_tab_logs", tab_args(tab));
    if (!logs.is_array()) return Json::array();
    for (auto& e : logs) {
      e.erase("id");
      e.erase("_received_at");
      e.erase("_source");
    }
    return logs;
  };
  const Json imported = [&] {
    Json e;
    EXPECT_TRUE(eventually([&] { return (e = entries("import")).size() == 7; }))
        << e.dump().substr(0, 2000);
    return e;
  }();
  ASSERT_EQ(imported.size(), 7u);
  const std::vector<std::string> expected = {
      "ERROR something failed",
      "Traceback (most recent call last):\n  File \"app.py\", line 3, in <module>\n    main()",
      "ValueError: bad\n    indented 1\n\tTabbed 1",
      "next \xEF\xBF\xBD entry",
      long_line.substr(0, 2u << 20),
      long_line.substr(2u << 20),
      "last",
  };
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(imported[k].value("Plain", ""), expected[k])
        << k << ": " << imported[k].dump().substr(0, 300);
  for (const char* tab : {"file", "tcp"}) {
    SCOPED_TRACE(tab);
    Json got;
    EXPECT_TRUE(eventually([&] { return (got = entries(tab)).size() == imported.size(); }))
        << got.dump().substr(0, 2000);
    ASSERT_EQ(got.size(), imported.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(got[k], imported[k]) << k << ": " << got[k].dump().substr(0, 300);
  }
}

// A file of NULs (a hole of 400 MiB, as `truncate -s 400M` makes), a sparse
// file of 20 GiB (as /var/log/lastlog can be; neither costs disk) and a file
// whose 90 MiB run of NULs lies between two lines: each import answers, the
// program stays up and within its memory bound afterwards. An import reads at
// most the newest 100 MiB of a file (whole lines only: none in the first
// two), and a run without line ends is cut into entries of 2 MiB.
TEST(ImportRoad, NulRunsAndSparseFilesLeaveTheProgramAliveAndBounded) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const fs::path holes = app.home() / "holes.log";
  std::ofstream(holes).close();
  fs::resize_file(holes, std::uintmax_t{400} << 20);
  const fs::path sparse = app.home() / "lastlog";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, std::uintmax_t{20} << 30);
  const fs::path between = app.home() / "between.log";
  {
    std::ofstream out(between, std::ios::binary);
    out << "first line\n";
    out.seekp(std::streamoff{90} << 20, std::ios::cur);  // a hole: NULs that take no disk
    out << "\nlast line\n";
  }
  struct Case {
    fs::path file;
    std::uint64_t lines;
  };
  for (const Case& c : {Case{holes, 0}, Case{sparse, 0}, Case{between, 2 + 45}}) {
    SCOPED_TRACE(c.file.filename().string());
    const std::string tab = c.file.stem().string();
    ok(app, "create_tab", tab_args(tab));
    const HttpResponse answer = app.ipc(
        "import_file_content", tab_args(tab, R"("path":)" + json_text(c.file.string())), 120s);
    ASSERT_EQ(answer.body, std::to_string(c.lines)) << "status " << answer.status;
    EXPECT_TRUE(eventually(
        [&] {
          auto stats = ok(app, "get_tab_stats", tab_args(tab));
          return stats.is_object() && stats["log_count"] == c.lines;
        },
        60s));
  }
  // Still up, and holding less than the bound it reports.
  const Json usage = ok(app, "get_memory_usage");
  ASSERT_TRUE(usage.is_object()) << usage.dump();
  const std::uint64_t bound = usage["stores_bound"].get<std::uint64_t>();
  EXPECT_LT(brindlex::testing::rss_kib(app.pid()) * 1024, bound);
  EXPECT_EQ(app.stop(30s), 0) << app.stderr_text();
}
