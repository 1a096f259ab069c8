// Answers that carry a tab's entries, many at once, against a server on the
// real runtime: the REST logs and search answers wait their turn at the
// large-answer gate as the tools' answers do, so the memory they take
// together stays near what one takes, however many callers ask at once and
// however many threads the blocking pool has; a search says when a regular
// expression reached the engine's limit.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"
#include "mcp/server.h"
#include "mcp/token.h"
#include "records/json.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "sources/source_manager.h"
#include "tabs/tab_manager.h"

namespace brindlex::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoEvents : public tabs::EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
  bool has_listeners() const override { return false; }
};

// The process's peak resident memory in KiB, and a reset of it.
std::uint64_t peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

class LargeAnswers : public ::testing::Test {
 protected:
  // Eight blocking threads whatever the machine: without the gate eight
  // answers would be built at once.
  LargeAnswers() : rt_(2, 8) {
    // As the program does (app.cpp): a large block is mapped on its own and
    // given back when freed, so the peak counts what is in use at once, not
    // what eight threads' heaps kept of earlier answers.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  }

  void SetUp() override {
    rt_.start();
    tabs::TabEnvironment env;
    env.executor = rt_.executor();
    env.emitter = std::make_shared<NoEvents>();
    tabs_.emplace(std::move(env), std::make_shared<sources::SourceManager>(rt_.executor()),
                  tabs::kDefaultMaxLogs, std::make_shared<tabs::AggregationInterval>());
    ASSERT_TRUE(tabs_->create_tab("big", std::nullopt, 100'000).ok());
    dir_ = fs::temp_directory_path() / ("brindlex-large-answers-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    tabs_.reset();
    rt_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void fill(std::size_t count, std::size_t message_bytes) {
    std::vector<lines::LogEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back(lines::LogEntry::raw("line " + std::to_string(i) + " " +
                                             std::string(message_bytes, 'x')));
    ASSERT_TRUE(tabs_->push_logs("big", entries).ok());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (tabs_->get_tab("big")->log_store().len() < count &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(tabs_->get_tab("big")->log_store().len(), count);
  }

  void serve(std::size_t at_once) {
    McpServerConfig config{rt_.executor(),
                           rt_.blocking_pool().get_executor(),
                           *tabs_,
                           std::make_shared<log_store::LogStore>(1000),
                           std::make_shared<std::atomic<std::size_t>>(0),
                           runtime::real_clock()};
    config.token = std::make_shared<McpToken>(dir_ / "token");
    auto token = config.token->get();
    ASSERT_TRUE(token.ok()) << token.error();
    token_ = *token;
    gate_ = std::make_shared<LargeAnswerGate>(at_once);
    config.large_answers = gate_;
    server_ = std::make_unique<McpServer>(std::move(config));
    ASSERT_TRUE(server_->start(0).ok());
  }

  std::optional<testing::HttpResponse> get(const std::string& target) const {
    return testing::http_request(server_->port(), "GET", target,
                                 {{"Authorization", "Bearer " + token_}}, {}, 120s);
  }

  // The peak memory `callers` requests of `target` at once add, in KiB,
  // with the size of each answer.
  std::uint64_t burst(const std::string& target, int callers, std::vector<std::size_t>& sizes) {
    sizes.assign(static_cast<std::size_t>(callers), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(reset_peak());
    const std::uint64_t before = peak_kib();
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
      threads.emplace_back([&, i] {
        auto res = get(target);
        if (res && res->status == 200) sizes[static_cast<std::size_t>(i)] = res->body.size();
      });
    for (auto& t : threads) t.join();
    return peak_kib() - before;
  }

  runtime::Runtime rt_;
  std::optional<tabs::TabManager> tabs_;
  std::unique_ptr<McpServer> server_;
  std::shared_ptr<LargeAnswerGate> gate_;
  std::string token_;
  fs::path dir_;
};

// Sixteen callers of a tab's whole content (about 20 MB an answer) and of a
// search at once take, at their peak, about what one answer built alone
// takes, and far less than eight built side by side: the gate lets one
// answer be built at a time here (the program's own lets two).
TEST_F(LargeAnswers, RestAnswersWaitTheirTurnAndStayUnderTheBound) {
  fill(20'000, 900);
  serve(1);
  for (const std::string target :
       {"/api/tabs/big/logs", "/api/tabs/big/logs/search?q=line&limit=100000"}) {
    SCOPED_TRACE(target);
    std::vector<std::size_t> sizes;
    const std::uint64_t one = std::max<std::uint64_t>(burst(target, 1, sizes), 1);
    ASSERT_GT(sizes[0], 18'000'000u);
    const std::uint64_t many = burst(target, 16, sizes);
    for (std::size_t n : sizes) EXPECT_EQ(n, sizes[0]);
    // Built one at a time, the answers still being written add a little;
    // eight built at once would take about eight times one.
    EXPECT_LT(many, 4 * one) << "one answer: " << one << " KiB, sixteen at once: " << many
                             << " KiB";
  }
}

// While every turn of the gate is taken, the tab list and a tab's pins
// still answer; the tab's entries wait until a turn is given back.
TEST_F(LargeAnswers, TheTabListNeverWaitsBehindLargeAnswers) {
  fill(10, 10);
  serve(1);
  ASSERT_TRUE(gate_->try_enter());
  std::atomic<bool> answered{false};
  std::optional<testing::HttpResponse> logs;
  std::thread waiting([&] {
    logs = get("/api/tabs/big/logs");
    answered = true;
  });
  for (const std::string target : {"/api/tabs", "/api/tabs/big/pins"}) {
    auto res = get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target << ": " << res->body;
  }
  EXPECT_FALSE(answered.load());
  gate_->leave();
  waiting.join();
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->status, 200) << logs->body;
}

// A search whose regular expression reaches the engine's limit on some
// entries says so beside its counts, as the MCP search does; one that does
// not says nothing.
TEST_F(LargeAnswers, ASearchSaysWhenARegexReachedItsLimit) {
  std::vector<lines::LogEntry> entries;
  entries.push_back(lines::LogEntry::raw(R"({"v":")" + std::string(40, 'a') + R"(!"})"));
  entries.push_back(lines::LogEntry::raw(R"({"v":"plain"})"));
  ASSERT_TRUE(tabs_->push_logs("big", entries).ok());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (tabs_->get_tab("big")->log_store().len() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  serve(2);
  struct Case {
    std::string query;
    bool warned;
  };
  const Case cases[] = {
      {R"(v =~ ~"(a+)+$")", true},
      {R"(v =~ ~"^plain")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string encoded;
    for (unsigned char ch : c.query) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      encoded += buf;
    }
    auto res = get("/api/tabs/big/logs/search?q=" + encoded);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto body = records::parse_json(res->body);
    ASSERT_TRUE(body.ok()) << res->body;
    ASSERT_EQ(body->contains("warning"), c.warned) << res->body;
    if (c.warned) {
      EXPECT_NE((*body)["warning"].get<std::string>().find("limit"), std::string::npos)
          << res->body;
      EXPECT_EQ((*body)["matchedCount"], 0) << res->body;
    }
  }
}

}  // namespace
}  // namespace brindlex::mcp
