#pragma once
// What the end-to-end suites share beside the running program itself:
// bounded waits, JSON texts of strings, the error text of a refused call,
// files read and written whole, a process's memory, and a fixture whose
// tests share one program.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

namespace brindlex::testing {

// Asks `cond` every 20 ms until it holds or `limit` has passed; its last
// answer (so a condition met just at the bound still counts).
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// `s` as a JSON string, quotes and escapes included.
inline std::string json_text(const std::string& s) {
  std::string out;
  records::append_json(out, records::Json(s));
  return out;
}

// The "error" text of a refused call; for an answer that is no refusal (a
// success, or a body without an error text), a text naming its status and
// the start of its body, which no expected error equals.
inline std::string error_of(const HttpResponse& res) {
  auto v = records::parse_json(res.body);
  if (res.status == 200 || !v.ok() || !v->is_object() || !v->contains("error") ||
      !(*v)["error"].is_string())
    return "<status " + std::to_string(res.status) + ": " + res.body.substr(0, 300) + ">";
  return (*v)["error"].get<std::string>();
}

// The answer of a command that must succeed, parsed (null when it is not
// JSON); a failed expectation names the command when it does not succeed.
inline records::Json ok_json(const App& app, const std::string& command,
                             const std::string& args = "{}",
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto res = app.ipc(command, args, timeout);
  EXPECT_EQ(res.status, 200) << command << " " << args.substr(0, 300) << ": "
                             << res.body.substr(0, 300);
  auto v = records::parse_json(res.body);
  return v.ok() ? *v : records::Json();
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `text` as the whole of the file `p`, its folder made first.
inline void write_all(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The resident memory of a process, in KiB (0 when unreadable).
inline std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// A suite whose tests share one running program: started before its first
// test with `Suite::options()`, ended after its last. Each call answers
// within `Suite::kCallTimeout`. A suite may declare either to change it.
template <class Suite>
class SharedApp : public ::testing::Test {
 protected:
  static AppOptions options() { return {}; }
  static constexpr std::chrono::milliseconds kCallTimeout = std::chrono::seconds(30);

  static void SetUpTestSuite() { app_ = new App(Suite::options()); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderr_text(); }

  static HttpResponse call(const std::string& command, const std::string& args = "{}") {
    return app_->ipc(command, args, Suite::kCallTimeout);
  }
  static records::Json ok(const std::string& command, const std::string& args = "{}") {
    return ok_json(*app_, command, args, Suite::kCallTimeout);
  }
  // How many entries a tab holds (0 when the stats do not come).
  static std::uint64_t log_count(const std::string& tab) {
    auto stats = ok("get_tab_stats", R"({"tabId":")" + tab + "\"}");
    return stats.is_object() ? stats["log_count"].template get<std::uint64_t>() : 0;
  }

  static inline App* app_ = nullptr;
};

}  // namespace brindlex::testing
