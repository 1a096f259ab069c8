// Hostile inputs against the real program: paths naming named pipes, devices
// and folders, a piping reader that does not read, bodies that are not JSON
// or too large. Each call has a bounded wait; other commands must keep
// answering during and after, memory must stay bounded, and nothing the
// program accepted may be lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/e2e.h"
#include "records/json.h"
#include "sources/support.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;
using namespace std::chrono_literals;

namespace {

std::string error_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error")) return "<no error: " + res.body + ">";
  return (*v)["error"].get<std::string>();
}

std::string quoted(const std::string& s) {
  std::string out;
  brindlex::records::append_json(out, Json(s));
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// The resident memory of a process, in KiB (0 when unreadable).
std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new App(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderr_text(); }

  // Every call here must answer well within its bound.
  static HttpResponse call(const std::string& command, const std::string& args = "{}") {
    return app_->ipc(command, args, 10s);
  }
  static Json ok(const std::string& command, const std::string& args = "{}") {
    auto res = call(command, args);
    EXPECT_EQ(res.status, 200) << command << " " << args << ": " << res.body;
    auto v = parse_json(res.body);
    return v.ok() ? *v : Json();
  }
  static std::uint64_t log_count(const std::string& tab) {
    auto stats = ok("get_tab_stats", R"({"tabId":")" + tab + "\"}");
    return stats.is_object() ? stats["log_count"].get<std::uint64_t>() : 0;
  }
  static std::string fifo(const char* name) {
    const std::string p = (app_->home() / name).string();
    if (!fs::exists(p)) EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }

  static App* app_;
};
App* Hostile::app_ = nullptr;

// Named pipes, devices and folders fail at once with the command's own text
// and the reason; no call waits for a writer or a reader.
TEST_F(Hostile, PathsThatAreNotRegularFilesFailAtOnce) {
  ok("create_tab", R"({"tabId":"p"})");
  const std::string pipe = fifo("pipe");
  const std::string dir = app_->home().string();
  const std::uint64_t rss_before = rss_kib(app_->pid());
  auto file_source = [](const std::string& p) {
    return R"({"tabId":"p","sourceType":{"type":"file","path":)" + quoted(p) +
           R"(,"load_existing":true}})";
  };
  auto import = [](const std::string& p) { return R"({"tabId":"p","path":)" + quoted(p) + "}"; };
  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"set_tab_pipe_logs", R"({"tabId":"p","enabled":true,"path":)" + quoted(pipe) + "}",
       "Failed to open log file: the named pipe has no reader"},
      {"configure_log_piping", R"({"enabled":true,"path":)" + quoted(pipe) + "}",
       "Failed to open log file: the named pipe has no reader"},
      {"set_tab_pipe_logs", R"({"tabId":"p","enabled":true,"path":"/dev/null"})",
       "Failed to open log file: not a regular file"},
      {"import_file_content", import(pipe),
       "Failed to read file '" + pipe + "': not a regular file"},
      {"import_file_content", import("/dev/zero"),
       "Failed to read file '/dev/zero': not a regular file"},
      {"import_file_content", import(dir), "Failed to read file '" + dir + "': Is a directory"},
      {"import_profile", R"({"path":)" + quoted(pipe) + "}",
       "Failed to read profile: not a regular file"},
      {"import_profile", R"({"path":)" + quoted(dir) + "}",
       "Failed to read profile: Is a directory"},
      {"add_tab_source", file_source(pipe), "Failed to open file " + pipe + ": not a regular file"},
      {"add_tab_source", file_source("/dev/zero"),
       "Failed to open file /dev/zero: not a regular file"},
      {"add_tab_source", file_source("/dev/urandom"),
       "Failed to open file /dev/urandom: not a regular file"},
  };
  for (const auto& c : cases) {
    auto res = call(c.command, c.args);
    EXPECT_EQ(res.status, 400) << c.command << " " << c.args << ": " << res.body;
    EXPECT_EQ(error_of(res), c.error) << c.command << " " << c.args;
    EXPECT_EQ(ok("list_tabs").size(), 1u) << "after " << c.command;
  }

  // Many at once cannot use up the workers either.
  std::vector<std::thread> callers;
  std::vector<int> statuses(12, 0);
  for (std::size_t i = 0; i < statuses.size(); ++i)
    callers.emplace_back(
        [&, i] { statuses[i] = call("import_file_content", import(pipe)).status; });
  EXPECT_EQ(ok("list_tabs").size(), 1u);
  for (auto& t : callers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 400);

  // The default listeners' file, too, is refused; the command still answers.
  const auto tcp = brindlex::sources::testing::free_port();
  const auto udp = brindlex::sources::testing::free_port(SOCK_DGRAM);
  EXPECT_EQ(ok("restart_listeners", R"({"tcpPort":)" + std::to_string(tcp) + R"(,"udpPort":)" +
                                        std::to_string(udp) + R"(,"logFilePath":)" +
                                        quoted("/dev/zero") + "}"),
            nullptr);
  std::this_thread::sleep_for(500ms);  // a tailer left running would grow by now
  EXPECT_LT(rss_kib(app_->pid()), rss_before + 64 * 1024);
  ok("create_tab", R"({"tabId":"p2"})");
  EXPECT_EQ(ok("list_tabs").size(), 2u);
  ok("close_tab", R"({"tabId":"p2"})");
  ok("close_tab", R"({"tabId":"p"})");
}

// Piping into a named pipe whose reader does not read: the tab stores every
// line and keeps answering; the reader later gets whole records, and a reader
// that leaves does not end the program.
TEST_F(Hostile, APipeThatIsNotReadNeverHoldsUpTheTab) {
  ok("create_tab", R"({"tabId":"slow","maxLogs":50000})");
  const std::string pipe = fifo("slow-pipe");
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(
      ok("set_tab_pipe_logs", R"({"tabId":"slow","enabled":true,"path":)" + quoted(pipe) + "}"),
      nullptr);

  constexpr int kLines = 20'000;
  const fs::path lines = app_->home() / "many.log";
  {
    std::ofstream out(lines);
    for (int i = 0; i < kLines; ++i) out << "line " << i << " with some padding to fill the pipe\n";
  }
  EXPECT_EQ(ok("import_file_content", R"({"tabId":"slow","path":)" + quoted(lines.string()) + "}"),
            kLines);
  EXPECT_TRUE(eventually([] { return log_count("slow") == kLines; })) << log_count("slow");
  EXPECT_EQ(ok("list_tabs").size(), 1u);

  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
  // The pipe took some records whole, and perhaps the start of one more whose
  // rest waits in the writer's buffer.
  ASSERT_NE(got.find('\n'), std::string::npos);
  got.erase(got.rfind('\n') + 1);
  std::istringstream in(got);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.front(), '[') << line;
    ASSERT_TRUE(line.ends_with("with some padding to fill the pipe")) << line;
  }
  ::close(reader);

  EXPECT_EQ(ok("import_file_content", R"({"tabId":"slow","path":)" + quoted(lines.string()) + "}"),
            kLines);
  EXPECT_TRUE(eventually([] { return log_count("slow") == 2 * kLines; }));
  EXPECT_EQ(ok("set_tab_pipe_logs", R"({"tabId":"slow","enabled":false,"path":null})"), nullptr);
  ok("close_tab", R"({"tabId":"slow"})");
}

// A command without arguments ignores any body; one with arguments says the
// body is not JSON. A body over the limit is answered, not cut off.
TEST_F(Hostile, BodiesThatAreNotJsonOrTooLarge) {
  for (const char* command : {"get_system_info", "is_debug_build", "list_tabs"}) {
    auto res = call(command, "this is not json");
    EXPECT_EQ(res.status, 200) << command << ": " << res.body;
  }

  const std::size_t limit = 64u * 1024 * 1024;
  int fd = brindlex::testing::detail::connect_loopback(app_->port());
  ASSERT_GE(fd, 0);
  std::string head =
      "POST /ipc/list_tabs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_->port()) +
      "\r\nAuthorization: Bearer " + app_->token() +
      "\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n";
  ASSERT_TRUE(brindlex::testing::detail::send_all(fd, head));
  // Part of the body goes out before the answer is read, as a client sends it.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    if (!brindlex::testing::detail::send_all(fd, chunk)) break;
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find("}") == std::string::npos &&
         brindlex::testing::detail::read_some(fd, got, deadline)) {
  }
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find(R"({"error":")"), std::string::npos) << got;
  EXPECT_EQ(call("get_system_info").status, 200);
}

}  // namespace
