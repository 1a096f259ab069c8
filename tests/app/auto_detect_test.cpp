// The auto-detect commands and engine over a real tab manager and library
// stores in a temporary folder: which source wins, what is saved and applied,
// the events in order and the status left behind, and each failure.

#include "commands/auto_detect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/format_picks.h"
#include "commands/tab_commands.h"
#include "llm/fake_llm.h"
#include "records/json.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "storage/builtin_catalogue.h"
#include "storage/pipeline_store.h"
#include "storage/processor_store.h"

namespace brindlex::commands {
namespace {

namespace fs = std::filesystem;
using records::Json;
using namespace std::chrono_literals;

class Events final : public tabs::EventEmitter {
 public:
  Status emit(std::string_view event, std::string payload) override {
    std::lock_guard lk(mu_);
    if (event.starts_with("auto-detect")) list_.push_back(std::string(event) + " " + payload);
    return ok_status();
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu_);
    return std::exchange(list_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

records::LogProcessor processor(std::string name, records::ProcessorConfig::Type type,
                                std::string pattern = {}) {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = std::move(name);
  p.config.type = type;
  p.config.pattern = std::move(pattern);
  return p;
}

records::PipelineTemplate pipeline(std::string name, std::vector<records::Uuid> steps) {
  records::PipelineTemplate t;
  t.id = records::Uuid::v4();
  t.name = std::move(name);
  for (auto& id : steps) {
    records::LogPipelineStep s;
    s.processor_id = id;
    t.steps.push_back(s);
  }
  return t;
}

// The engine's answer wrapped for the task layer (results must be default-constructible).
boost::asio::awaitable<std::optional<Result<tabs::AutoDetectResult>>> detect_task(
    DetectionContext ctx, std::string tab, std::optional<std::string> parser_type,
    std::optional<llm::LlmProviderParams> config) {
  co_return co_await run_detection(ctx, std::move(tab), std::move(parser_type), std::move(config));
}

class AutoDetectEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    dir_ = fs::temp_directory_path() /
           ("brindlex-autodetect-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tabs::TabEnvironment env;
    env.executor = rt_.executor();
    env.emitter = events_;
    if (detect_on_import_) {
      env.block_detector = [this](std::string tab, std::vector<std::string> samples) {
        return import_detection(
            DetectionContext{*events_, server_, parser_, llm_, rt_.blocking_pool().get_executor()},
            std::move(tab), std::move(samples));
      };
    }
    auto sources = std::make_shared<sources::SourceManager>(rt_.executor());
    server_.tab_manager->value.emplace(std::move(env), std::move(sources), 10'000,
                                       std::make_shared<tabs::AggregationInterval>(1h));
  }
  void TearDown() override {
    server_.tab_manager->value.reset();
    rt_.stop();
    fs::remove_all(dir_);
  }

  void open_library(std::vector<records::LogProcessor> processors,
                    std::vector<records::PipelineTemplate> pipelines) {
    auto ps = storage::ProcessorStore::open(dir_, [=] { return processors; });
    ASSERT_TRUE(ps.ok()) << ps.error();
    auto pl = storage::PipelineStore::open(dir_, [=] { return pipelines; });
    ASSERT_TRUE(pl.ok()) << pl.error();
    parser_.processor_store = *ps;
    parser_.pipeline_store = *pl;
  }

  tabs::TabManager& tabs() { return *server_.tab_manager->value; }

  // A tab fed `lines`; returns once the sampler holds them all.
  void feed(const std::string& tab, const std::vector<std::string>& lines) {
    if (!tabs().has_tab(tab)) ASSERT_TRUE(tabs().create_tab(tab, std::nullopt, std::nullopt).ok());
    for (const auto& l : lines) ASSERT_TRUE(tabs().push_log(tab, lines::LogEntry::raw(l)).ok());
    auto t = tabs().get_tab(tab);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (t->log_store().all_entries().size() < lines.size() &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(t->log_store().all_entries().size(), lines.size());
    events_->take();  // the collection's own events
  }

  Result<tabs::AutoDetectResult> detect(const std::string& tab,
                                        std::optional<llm::LlmProviderParams> config = std::nullopt,
                                        std::optional<std::string> parser_type = std::nullopt) {
    DetectionContext ctx{*events_, server_, parser_, llm_, rt_.blocking_pool().get_executor()};
    auto task = runtime::spawn(rt_.executor(), detect_task(ctx, tab, parser_type, config));
    task.wait_blocking();
    auto r = task.take_result();
    if (!r || !*r) return Error{"the run did not end"};
    return std::move(**r);
  }

  std::string status(const std::string& tab) {
    auto s = get_auto_detect_status(server_, tab);
    return s.ok() ? records::write_json(*s) : s.error();
  }

  static std::vector<std::string> numbered(const std::string& stem, int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(stem + std::to_string(i));
    return out;
  }

  static boost::asio::awaitable<bool> import_detection(DetectionContext ctx, std::string tab,
                                                      std::vector<std::string> samples) {
    co_return co_await detect_for_import(ctx, std::move(tab), std::move(samples));
  }

  // The non-blank lines of a row's file.
  static std::vector<std::string> format_lines(const testing::FormatPick& row) {
    const fs::path dir = row.dir == "formats" ? fs::path(BRINDLEX_FORMATS_DIR)
                                              : fs::path(BRINDLEX_EXAMPLES_DIR);
    std::ifstream in(dir / row.file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    return lines;
  }

  // What a detection picked, as the formats table names it: a built-in
  // pipeline by its name, else the processor (a pipeline an earlier row made
  // for a processor is that processor's pick), with the header it reads
  // behind (the first of two steps, the second reading a field).
  struct Pick {
    std::string source, name, behind;
  };
  Pick pick_of(const Result<tabs::AutoDetectResult>& r) {
    if (!r.ok()) return {};
    return pick_of(r->match_source.value_or("?"), r->processor_name.value_or("?"),
                   r->pipeline_id.value_or(records::Uuid{}));
  }
  Pick pick_of(std::string source, std::string processor, const records::Uuid& pipeline) {
    Pick pick{std::move(source), std::move(processor), {}};
    auto stored = parser_.pipeline_store->get_blocking(pipeline);
    if (!stored) return pick;
    if (pick.source == "existing_pipeline") {
      if (stored->is_built_in)
        pick.name = stored->name;
      else
        pick.source = "existing";
    }
    if (!stored->is_built_in && stored->steps.size() == 2 && stored->steps[1].input_from_field) {
      for (const auto& p : parser_.processor_store->list_blocking())
        if (p.id == stored->steps[0].processor_id) pick.behind = p.name;
      // The processor the pick names is the one on the header's rest.
      for (const auto& p : parser_.processor_store->list_blocking())
        if (p.id == stored->steps[1].processor_id) pick.name = p.name;
    }
    return pick;
  }

  // Tabs detect the format of their block imports as the program's do.
  bool detect_on_import_ = false;
  runtime::Runtime rt_{2, 1};
  fs::path dir_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  ServerState server_{std::nullopt};
  ParserState parser_;
  llm::LlmSettings llm_ = llm::LlmSettings::defaults();
};

TEST_F(AutoDetectEngine, AStoredPipelineWinsOverABetterProcessor) {
  auto weak = processor("Numbers", records::ProcessorConfig::Type::Regex, R"(^req (?P<n>\d+)$)");
  auto strong = processor("Anything", records::ProcessorConfig::Type::Regex, "req");
  auto missing = records::Uuid::v4();
  auto pl = pipeline("Requests", {weak.id, missing});
  open_library({strong, weak}, {pl});
  // 11 of 20 match the pipeline's step (55); the processor alone matches all.
  auto lines = numbered("req ", 11);
  for (auto& l : numbered("req x", 9)) lines.push_back(l);
  feed("t", lines);

  auto r = detect("t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(records::to_compact(*r), R"({"success":true,"processorName":"Numbers","pipelineId":")" +
                                         pl.id.to_string() +
                                         R"(","matchSource":"existing_pipeline","matchRate":55})");
  auto events = events_->take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], R"(auto-detect-status-changed {"tabId":"t","status":{"type":"analyzing"}})");
  EXPECT_TRUE(
      events[1].starts_with(R"(auto-detect-completed {"tabId":"t","result":{"success":true)"));
  EXPECT_TRUE(events[2].starts_with(
      R"(auto-detect-status-changed {"tabId":"t","status":{"type":"completed","processorName":"Numbers")"));
  // The stored status is the one announced last.
  EXPECT_EQ(R"(auto-detect-status-changed {"tabId":"t","status":)" + status("t") + "}", events[2]);
  auto applied = tabs().get_tab("t")->pipeline();
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->id, pl.id);
  // The stored entries were parsed again with it.
  auto entries = tabs().get_tab("t")->log_store().all_entries();
  EXPECT_NE(entries.front().dump().find("parsed_by"), std::string::npos) << entries.front().dump();
}

TEST_F(AutoDetectEngine, AStoredProcessorGetsASavedPipelineThatTheTabUses) {
  auto web =
      processor("Web access", records::ProcessorConfig::Type::Regex, R"(^GET (?P<path>\S+))");
  open_library({web}, {});
  feed("t", {"GET /a", "GET /b", "POST /c"});

  auto r = detect("t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->match_source, "existing");
  EXPECT_EQ(r->processor_id, web.id);
  EXPECT_EQ(r->match_rate, 66u);
  auto saved = parser_.pipeline_store->get_blocking(*r->pipeline_id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Web access Pipeline");
  EXPECT_EQ(saved->description, "Auto-generated pipeline for Web access");
  EXPECT_TRUE(saved->is_auto_detected);
  ASSERT_EQ(saved->steps.size(), 1u);
  EXPECT_EQ(saved->steps[0].processor_id, web.id);
  EXPECT_TRUE(saved->steps[0].stop_on_success);
  EXPECT_EQ(saved->sample_logs, (std::vector<std::string>{"GET /a", "GET /b", "POST /c"}));
  EXPECT_EQ(tabs().get_tab("t")->pipeline()->id, *r->pipeline_id);
  EXPECT_TRUE(status("t").starts_with(R"({"type":"completed","processorName":"Web access")"));
}

TEST_F(AutoDetectEngine, FailuresBeforeAndAfterTheRunBegins) {
  open_library({processor("Json", records::ProcessorConfig::Type::Json)}, {});
  ASSERT_TRUE(tabs().create_tab("empty", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(detect("empty").error(), "No unparsed log samples available");
  EXPECT_EQ(detect("gone").error(), "Tab gone not found");
  EXPECT_TRUE(events_->take().empty());
  EXPECT_EQ(status("empty"), R"({"type":"idle"})");

  feed("t", {"plain one", "plain two"});
  const std::string no_llm =
      "No existing pipeline/processor matched. Configure LLM in Settings for AI detection.";
  EXPECT_EQ(detect("t").error(), no_llm);
  auto events = events_->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            R"(auto-detect-status-changed {"tabId":"t","status":{"type":"failed","error":")" +
                no_llm + R"(","canRetry":true}})");
  EXPECT_EQ(status("t"), R"({"type":"failed","error":")" + no_llm + R"(","canRetry":true})");

  llm::LlmProviderParams foo{std::nullopt, "foo", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(detect("t", foo).error(), "Unknown LLM provider: foo");
  EXPECT_EQ(
      events_->take().back(),
      R"(auto-detect-status-changed {"tabId":"t","status":{"type":"failed","error":"Unknown LLM provider: foo","canRetry":true}})");
}

// Each real format and each sample log the program ships, fed to a tab of
// its own with the built-in library, detected without an LLM: each is
// detected as its own format where the catalogue has one (a pipeline made
// for it, else a processor, behind a syslog header where its lines are the
// rest of one), and left unparsed where it has none, with the failure
// recorded on the tab. The tab then holds the row's entries: the lines it
// received before the detection are joined by the rule the pick brings.
// None finds "Kubernetes - Events", which is made for none of them: its
// pattern once matched any line with four runs of spaces.
TEST_F(AutoDetectEngine, RealFormatsAndShippedSampleLogsDetectAsTheirOwnFormat) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  // Every shipped sample has its row.
  std::size_t shipped = 0, in_table = 0;
  for (const auto& e : fs::directory_iterator(BRINDLEX_EXAMPLES_DIR))
    shipped += e.path().extension() == ".log" ? 1 : 0;
  std::size_t n = 0;
  for (const testing::FormatPick& row : testing::kFormatPicks) {
    const std::string name = std::string(row.dir) + "/" + std::string(row.file);
    SCOPED_TRACE(name);
    in_table += row.dir == "examples" ? 1 : 0;
    const auto lines = format_lines(row);
    ASSERT_FALSE(lines.empty()) << name;
    const std::string tab = "format-" + std::to_string(++n);
    feed(tab, lines);
    auto r = detect(tab);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), testing::kNoMatchNoLlm);
      EXPECT_EQ(status(tab), R"({"type":"failed","error":")" + std::string(testing::kNoMatchNoLlm) +
                                 R"(","canRetry":true})");
      EXPECT_EQ(tabs().get_tab(tab)->pipeline(), std::nullopt);
    }
    const Pick pick = pick_of(r);
    EXPECT_NE(pick.name, "Kubernetes - Events");
    EXPECT_EQ(pick.source, row.source);
    EXPECT_EQ(pick.name, row.name);
    EXPECT_EQ(pick.behind, row.behind);
    EXPECT_EQ(tabs().get_tab(tab)->log_store().len(), row.entries);
  }
  EXPECT_EQ(in_table, shipped);
}

// A detection that applies a pipeline with a multiline rule to a tab that
// received its lines one by one joins them as the rule would have on the
// way in: each trace line goes into the entry before it, which keeps its
// id; a pin of a joined line pins that entry, a marker after one stands
// after it; the lines that follow are joined as they arrive.
TEST_F(AutoDetectEngine, ARuleAppliedToReceivedLinesJoinsThemWithTheirPinsAndMarkers) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  const testing::FormatPick row{"examples", "spring_boot.log", "", "", "", 0};
  const auto lines = format_lines(row);  // 18 lines, 13 records
  feed("t", lines);
  auto t = tabs().get_tab("t");
  auto before = t->log_store().all_entries();
  ASSERT_EQ(before.size(), lines.size());
  std::size_t trace = 0;
  while (trace < lines.size() && std::isdigit(static_cast<unsigned char>(lines[trace][0]))) ++trace;
  ASSERT_LT(trace, lines.size());  // the first line of the trace, after its entry's first line
  const std::string head_id = before[trace - 1]["id"];
  const std::string pinned_id = before[trace + 1]["id"];
  const std::string after_id = before[trace + 2]["id"];
  const std::string last_id = before.back()["id"];
  ASSERT_TRUE(t->log_store().pin(pinned_id));
  ASSERT_TRUE(tabs().add_marker("t", "here", after_id, std::nullopt).ok());
  ASSERT_TRUE(tabs().add_marker("t", "end", last_id, std::nullopt).ok());

  auto r = detect("t");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(t->pipeline() && t->pipeline()->multiline_rule);
  const auto after = t->log_store().all_entries();
  ASSERT_EQ(after.size(), 13u);
  EXPECT_EQ(t->stats().log_count, 13u);  // the count the tab shows
  std::size_t parsed = 0;
  for (const auto& e : after) parsed += e.contains("parsed_by") ? 1 : 0;
  EXPECT_EQ(parsed, after.size());
  const auto joined = std::find_if(after.begin(), after.end(), [&](const Json& e) { return e["id"] == head_id; });
  ASSERT_NE(joined, after.end());
  const std::string raw = (*joined)["Structured"]["raw"];
  EXPECT_NE(raw.find(lines[trace]), std::string::npos) << raw;
  EXPECT_NE(raw.find(lines[trace + 2]), std::string::npos) << raw;
  EXPECT_EQ(t->log_store().pinned_ids(), (std::set<std::string>{head_id}));
  const auto markers = t->list_markers();
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].inserted_after_log_id, head_id);
  EXPECT_EQ(markers[1].inserted_after_log_id, last_id);  // a start line stays an entry
}

TEST_F(AutoDetectEngine, TheLlmWritesAProcessorThatIsCheckedSavedAndApplied) {
  open_library({}, {});
  testing::FakeLlm fake;
  llm::LlmProviderParams custom{std::nullopt, "custom", fake.base_url(), std::string("m"),
                                std::nullopt};
  feed("t", {"\x1b[31mERR\x1b[0m disk full", "INF started", "INF ready"});

  auto answer = [](const std::string& name, const std::string& type, const std::string& pattern) {
    return testing::FakeReply::openai_text(
        R"({"name":")" + name + R"(","description":"levels","fields":[],"parser_type":{"type":")" +
        type + R"(","pattern":)" + testing::FakeReply::quote(pattern) + "}}");
  };
  struct Failure {
    testing::FakeReply reply;
    std::string error;
  };
  const Failure failures[] = {
      {testing::FakeReply::json(500, "busy"),
       "AI detection failed: API error: HTTP 500 Internal Server Error from " + fake.base_url() +
           "/chat/completions: busy"},
      {testing::FakeReply::openai_text("Sorry, no idea"),
       "AI detection failed: Parse error: LLM returned malformed JSON (try again or use a "
       "different "
       "model)\n  Line 1: Sorry, no idea\n          ^"},
      {answer("Levels", "regex", "(?P<level>[A-Z]+"),
       "AI detection failed: generated pattern does not compile: "},
      {answer("Levels", "grok", "%{NOSUCHPATTERN:x}"),
       "AI detection failed: generated pattern does not compile: "},
      {answer("Levels", "regex", "^WARN"),
       "AI detection failed: generated pattern matches none of the samples"},
      {answer("", "regex", "^(?P<level>[A-Z]+) "),
       "Failed to save processor: Processor name cannot be empty"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.error);
    fake.script({f.reply});
    auto r = detect("t", custom);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(f.error)) << r.error();
    EXPECT_EQ(status("t"), R"({"type":"failed","error":)" + records::write_json(Json(r.error())) +
                               R"(,"canRetry":true})");
    EXPECT_EQ(tabs().get_tab("t")->pipeline(), std::nullopt);
  }
  EXPECT_TRUE(parser_.processor_store->list_blocking().empty());

  fake.script({answer("Levels", "regex", "^(?P<level>[A-Z]+) ")});
  auto r = detect("t", custom, "REGEX");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->match_source, "ai_generated");
  EXPECT_FALSE(r->match_rate);
  // The prompt asked for a regex and got the samples without colour codes.
  auto req = fake.wait_request(fake.request_count() - 1);
  ASSERT_TRUE(req);
  EXPECT_NE(req->body.find("generate a Regex pattern"), std::string::npos);
  EXPECT_NE(req->body.find(R"(RAW LOG INPUT:\nERR disk full\nINF started\nINF ready\n)"),
            std::string::npos);
  auto stored = parser_.processor_store->list_blocking();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Levels");
  EXPECT_EQ(stored[0].description, "levels");
  EXPECT_EQ(stored[0].config.type, records::ProcessorConfig::Type::Regex);
  EXPECT_EQ(stored[0].sample_logs.front(), "\x1b[31mERR\x1b[0m disk full");  // stored as taken
  EXPECT_EQ(r->processor_id, stored[0].id);
  EXPECT_EQ(tabs().get_tab("t")->pipeline()->name, "Levels Pipeline");
}

TEST_F(AutoDetectEngine, TheFiveCommandsAndAFullCollector) {
  open_library({}, {});
  feed("t", numbered("line ", 25));
  EXPECT_EQ(get_unparsed_logs(server_, "t", std::nullopt)->size(), 20u);
  EXPECT_EQ(get_unparsed_logs(server_, "t", 3).value(), (Json{"line 1", "line 2", "line 3"}));
  EXPECT_EQ(get_unparsed_logs(server_, "x", 3).error(), "Tab x not found");

  // A failed run on a full collector: the same 20 samples never trigger again
  // by themselves; clearing the history announces the tab ready at once.
  EXPECT_FALSE(detect("t").ok());
  events_->take();
  EXPECT_EQ(clear_auto_detect_history(server_, *events_, "t").value(), nullptr);
  auto events = events_->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"(auto-detect-status-changed {"tabId":"t","status":{"type":"idle"}})");
  EXPECT_EQ(events[1], R"(auto-detect-ready {"tabId":"t","sampleCount":20})");

  EXPECT_EQ(set_auto_detect_enabled(server_, *events_, "t", false).value(), nullptr);
  EXPECT_EQ(events_->take(),
            (std::vector<std::string>{
                R"(auto-detect-status-changed {"tabId":"t","status":{"type":"disabled"}})"}));
  EXPECT_EQ(get_unparsed_logs(server_, "t", 1).value(), Json{"line 1"});
  EXPECT_EQ(set_auto_detect_enabled(server_, *events_, "t", true).value(), nullptr);
  events = events_->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], R"(auto-detect-ready {"tabId":"t","sampleCount":20})");

  EXPECT_EQ(cancel_auto_detect(server_, *events_, "t").value(), nullptr);
  EXPECT_EQ(events_->take(),
            (std::vector<std::string>{
                R"(auto-detect-status-changed {"tabId":"t","status":{"type":"idle"}})"}));
  EXPECT_EQ(status("t"), R"({"type":"idle"})");
  // With the samples gone, the store's unparsed lines answer (newest first).
  EXPECT_EQ(get_unparsed_logs(server_, "t", 1).value(), Json{"line 25"});

  EXPECT_EQ(set_status_and_emit(*events_, server_, "closed", "x", true).error(),
            "Tab closed not found");
  EXPECT_TRUE(events_->take().empty());
}

// A tab without a pipeline that imports a file (the import button, a file's
// existing content) detects the format from the block's first lines before
// they are parsed, so the block is parsed once, with the pipeline found:
// every line parsed, and the store never re-parsed (its generation, which
// a re-parse or a clear changes, stays). A pipeline's multiline rule joins
// the block's lines as they come. Lines the tab held before are re-parsed,
// each an entry of its own as before. A block no stored format parses is
// stored as it is and sampled for the usual detection.
boost::asio::awaitable<std::optional<Result<Json>>> import_task(
    ServerState& server, boost::asio::any_io_executor blocking, std::string tab, std::string path);

class AutoDetectOnImport : public AutoDetectEngine {
 protected:
  AutoDetectOnImport() { detect_on_import_ = true; }

  // Imports `lines` as a file into the tab (created when missing) and waits
  // until it holds `entries` entries and its queue is empty.
  void import(const std::string& tab, const std::vector<std::string>& lines, std::size_t entries) {
    if (!tabs().has_tab(tab)) ASSERT_TRUE(tabs().create_tab(tab, std::nullopt, std::nullopt).ok());
    const fs::path file = dir_ / (tab + ".log");
    {
      std::ofstream out(file);
      for (const auto& l : lines) out << l << '\n';
    }
    auto task = runtime::spawn(
        rt_.executor(),
        import_task(server_, rt_.blocking_pool().get_executor(), tab, file.string()));
    task.wait_blocking();
    auto answer = task.take_result();
    ASSERT_TRUE(answer && *answer);
    const Result<Json>& imported = **answer;
    ASSERT_TRUE(imported.ok()) << imported.error();
    auto t = tabs().get_tab(tab);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((t->log_store().len() < entries || t->sender().queued() > 0) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(t->log_store().len(), entries);
  }

  static std::vector<std::string> read_lines(const fs::path& file, std::size_t times = 1) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < times; ++k) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::size_t unparsed(const std::string& tab) {
    std::size_t n = 0;
    for (const auto& e : tabs().get_tab(tab)->log_store().all_entries()) n += e.contains("parsed_by") ? 0 : 1;
    return n;
  }
  std::uint64_t generation(const std::string& tab) {
    return tabs().get_tab(tab)->log_store().sequenced_snapshot().generation;
  }
  std::size_t count_events(const std::vector<std::string>& events, std::string_view name) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
      return e.starts_with(std::string(name) + " ");
    }));
  }
};

TEST_F(AutoDetectOnImport, TheBlockIsParsedOnceWithThePipelineItsFirstLinesFind) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  const fs::path formats = BRINDLEX_FORMATS_DIR;

  // Access lines over several blocks of the import: every one parsed by the
  // Apache processor, none re-parsed.
  const auto access = read_lines(formats / "apache_combined.log", 150);
  ASSERT_GT(access.size(), 3000u);
  ASSERT_TRUE(tabs().create_tab("access", std::nullopt, std::nullopt).ok());
  const auto before = generation("access");
  import("access", access, access.size());
  EXPECT_EQ(unparsed("access"), 0u);
  EXPECT_EQ(generation("access"), before);
  ASSERT_TRUE(tabs().get_tab("access")->pipeline());
  EXPECT_EQ(tabs().get_tab("access")->pipeline()->name, "Apache Combined Log Pipeline");
  EXPECT_TRUE(status("access").starts_with(R"({"type":"completed","processorName":"Apache Combined Log")"))
      << status("access");
  auto events = events_->take();
  EXPECT_EQ(count_events(events, "auto-detect-completed"), 1u);
  EXPECT_EQ(count_events(events, "auto-detect-ready"), 0u);

  // Spring Boot logs: the pipeline's rule joins each trace to its entry as
  // the block is parsed.
  const std::vector<std::pair<fs::path, std::string_view>> traces = {
      {formats / "spring_boot_trace.log", "Caused by: java.lang.NumberFormatException"},
      {fs::path(BRINDLEX_EXAMPLES_DIR) / "spring_boot.log",
       "at org.example.ledger.fx.Currencies.parse(Currencies.java:38)"}};
  int n = 0;
  for (const auto& [file, trace_line] : traces) {
    SCOPED_TRACE(file.string());
    const auto spring = read_lines(file);
    const auto starts = static_cast<std::size_t>(std::count_if(spring.begin(), spring.end(), [](const auto& l) {
      return l.size() > 4 && std::isdigit(static_cast<unsigned char>(l[0]));
    }));
    ASSERT_LT(starts, spring.size());
    const std::string tab = "spring" + std::to_string(++n);
    ASSERT_TRUE(tabs().create_tab(tab, std::nullopt, std::nullopt).ok());
    const auto spring_before = generation(tab);
    import(tab, spring, starts);
    ASSERT_TRUE(tabs().get_tab(tab)->pipeline());
    EXPECT_EQ(tabs().get_tab(tab)->pipeline()->name, "Spring Boot");
    EXPECT_EQ(unparsed(tab), 0u);
    EXPECT_EQ(generation(tab), spring_before);
    bool joined = false;
    for (const auto& e : tabs().get_tab(tab)->log_store().all_entries())
      joined = joined || (e.dump().find(trace_line) != std::string::npos && e.contains("parsed_by"));
    EXPECT_TRUE(joined);
  }
}

// The bridge's import into a tab that keeps fewer entries than the file
// holds detects the format from the newest lines the tab keeps before it
// reads, then reads only from where the kept entries begin under the
// format's multiline rule: the lines sent are those kept, each parsed once
// (no re-parse), the oldest kept trace whole with its entry. Where nothing
// parses them, the newest lines are sent as they are.
boost::asio::awaitable<std::optional<Result<Json>>> import_task(ServerState& server,
                                                                boost::asio::any_io_executor blocking,
                                                                std::string tab, std::string path) {
  co_return co_await import_file(server, std::move(blocking), std::move(tab), std::move(path),
                                 std::nullopt, std::nullopt);
}

TEST_F(AutoDetectOnImport, AnImportDetectsFromTheNewestLinesItKeepsAndReadsOnlyThose) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  const fs::path formats = BRINDLEX_FORMATS_DIR;
  // 18 lines, 13 entries; the tenth holds a trace of five lines, and three
  // entries follow it.
  const fs::path spring = fs::path(BRINDLEX_EXAMPLES_DIR) / "spring_boot.log";
  struct Case {
    std::string tab;
    fs::path file;
    std::size_t copies, keep;
    std::uint64_t sent;
    std::string pipeline;                // none: the lines stay as read
    std::vector<std::string> oldest;     // what the oldest kept entry holds
  };
  const std::vector<Case> cases = {
      {"newest-spring", spring, 30, 4, 9, "Spring Boot",
       {"Servlet.service() for servlet", "java.lang.IllegalArgumentException: unknown currency",
        "at org.springframework.web.servlet.FrameworkServlet.service"}},
      {"newest-plain", formats / "plain_sentences.log", 20, 5, 5, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    const auto lines = read_lines(c.file, c.copies);
    const fs::path file = dir_ / (c.tab + ".log");
    {
      std::ofstream out(file);
      for (const auto& l : lines) out << l << '\n';
    }
    ASSERT_TRUE(tabs().create_tab(c.tab, std::nullopt, c.keep).ok());
    const auto before = generation(c.tab);
    auto task = runtime::spawn(rt_.executor(), import_task(server_, rt_.blocking_pool().get_executor(),
                                                           c.tab, file.string()));
    task.wait_blocking();
    auto answer = task.take_result();
    ASSERT_TRUE(answer && *answer);
    const Result<Json>& imported = **answer;
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported.value(), c.sent);
    // The last line, a group of its own under a rule, is stored once its
    // rule's time-out releases it.
    auto t = tabs().get_tab(c.tab);
    const std::string& last = lines.back();
    const std::string last_words = last.substr(last.size() - std::min<std::size_t>(last.size(), 16));
    auto newest_stored = [&] {
      const auto entries = t->log_store().all_entries();
      return entries.size() == c.keep && t->sender().queued() == 0 &&
             entries.back().dump().find(last_words) != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!newest_stored() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(newest_stored()) << t->log_store().len();
    EXPECT_EQ(generation(c.tab), before);
    if (c.pipeline.empty()) {
      EXPECT_EQ(t->pipeline(), std::nullopt);
      EXPECT_EQ(unparsed(c.tab), c.keep);
      continue;
    }
    ASSERT_TRUE(t->pipeline());
    EXPECT_EQ(t->pipeline()->name, c.pipeline);
    EXPECT_EQ(unparsed(c.tab), 0u);
    const std::string oldest = t->log_store().all_entries().front().dump();
    for (const auto& part : c.oldest) EXPECT_NE(oldest.find(part), std::string::npos) << oldest;
  }
}

// The formats table through the import: each file imported into a tab of
// its own gets its pick from its first lines before they are stored
// (announced as a detection run's would be) and holds the row's entries,
// a record's lines joined as they come in. A file no stored format parses
// is stored as it is, and its tab records the failure as a detection run
// without an LLM does, answering for the lines it looked at: the tab does
// not ask for a run of its own when it samples them.
TEST_F(AutoDetectOnImport, EachFormatOfTheTableGetsItsPickAndItsEntries) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  std::size_t n = 0;
  for (const testing::FormatPick& row : testing::kFormatPicks) {
    SCOPED_TRACE(std::string(row.dir) + "/" + std::string(row.file));
    const auto lines = format_lines(row);
    const std::string tab = "import-" + std::to_string(++n);
    import(tab, lines, row.entries);
    const auto events = events_->take();
    Pick pick;
    for (const auto& e : events) {
      const std::string head = R"(auto-detect-completed {"tabId":")" + tab + "\"";
      if (!e.starts_with(head)) continue;
      auto v = records::parse_json(std::string_view(e).substr(e.find(' ') + 1));
      ASSERT_TRUE(v.ok()) << e;
      const Json& result = (*v)["result"];
      auto id = records::Uuid::parse(result.value("pipelineId", ""));
      pick = pick_of(result.value("matchSource", "?"), result.value("processorName", "?"),
                     id.ok() ? *id : records::Uuid{});
    }
    EXPECT_EQ(pick.source, row.source);
    EXPECT_EQ(pick.name, row.name);
    EXPECT_EQ(pick.behind, row.behind);
    EXPECT_EQ(count_events(events, "auto-detect-ready"), 0u);
    if (row.source.empty()) {
      EXPECT_EQ(status(tab), R"({"type":"failed","error":")" + std::string(testing::kNoMatchNoLlm) +
                                 R"(","canRetry":true})");
      EXPECT_EQ(unparsed(tab), lines.size());
    } else {
      EXPECT_TRUE(status(tab).starts_with(R"({"type":"completed")")) << status(tab);
    }
  }
}

// What the picks of the formats table read, by the fields a user queries:
// as many entries as grep finds lines (or records), and the fields of one
// of them.
TEST_F(AutoDetectOnImport, ThePicksReadWhatTheLinesMean) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  const fs::path formats = BRINDLEX_FORMATS_DIR;
  struct Case {
    std::string file;
    std::string query;
    std::function<bool(const std::string&)> grep;  // the lines (or records' first lines) it finds
    std::map<std::string, std::string> fields;      // of the newest entry it finds
  };
  const std::vector<Case> cases = {
      {"haproxy_syslog_udp.log", "status >= 500",
       [](const std::string& l) { return l.find("] fe be/srv1 ") != std::string::npos && l.find(" 500 ") != std::string::npos; },
       {{"status", "500"}, {"backend", "be"}, {"server", "srv1"}, {"_program", "haproxy"}, {"level", "info"}}},
      {"haproxy_syslog_daemon.log", "status = \"404\"",
       [](const std::string& l) { return l.find(" 404 ") != std::string::npos; },
       {{"status", "404"}, {"frontend", "fe"}, {"logsource", "localhost"}, {"program", "haproxy"}}},
      {"haproxy_stdout.log", "time_total >= 0",
       [](const std::string& l) { return l.starts_with("127.0.0.1:"); },
       {{"frontend", "fe"}}},
      {"rsyslog_forward_rfc5424.log", R"(level = "error")",
       [](const std::string& l) { return l.starts_with("<155>"); },
       {{"_host", "vm"}, {"_program", "rsapp"}, {"_timestamp", "Dec 18 04:12:09"}}},
      {"python_syslog_handler.log", R"(level = "error")",
       [](const std::string& l) { return l.starts_with("<155>"); },
       {{"_program", "pyapp"}, {"content", "ERROR message 001039 from udp"}}},
      {"redis_verbose.log", R"(role = "C")",
       [](const std::string& l) { return l.find(":C ") != std::string::npos; },
       {{"timestamp", "18 Dec 2026 04:11:44.596"}, {"level", "*"}}},
      {"postgresql_detail.log", R"(level = "ERROR")",
       [](const std::string& l) { return l.find("] ERROR:  ") != std::string::npos; },
       {{"level", "ERROR"}, {"message", "division by zero"}}},
      {"python_tracebacks.log", R"("ZeroDivisionError: division by zero")",
       [](const std::string& l) { return l.starts_with("ZeroDivisionError: division by zero"); },
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto lines = read_lines(formats / c.file);
    const std::string tab = "reads-" + std::to_string(++n);
    const testing::FormatPick* row = nullptr;
    for (const auto& r : testing::kFormatPicks)
      if (r.file == c.file) row = &r;
    ASSERT_TRUE(row);
    import(tab, lines, row->entries);
    const auto found = tabs().get_tab(tab)->log_store().matching(c.query, "message", nullptr);
    EXPECT_EQ(found.entries.size(),
              static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), c.grep)));
    ASSERT_FALSE(found.entries.empty());
    const Json newest = found.entries.back()->data();
    ASSERT_TRUE(newest.contains("Structured")) << newest.dump();
    for (const auto& [name, value] : c.fields)
      EXPECT_EQ(newest["Structured"]["fields"].value(name, "<none>"), value) << name;
  }
  // A traceback is one entry with its record: its first line, then the
  // frames, the line's own time.
  const auto traced = tabs().get_tab("reads-8")->log_store().matching(R"("posting 19 failed")", "message", nullptr);
  ASSERT_EQ(traced.entries.size(), 1u);
  const Json record = traced.entries.front()->data();
  const std::string raw = record["Structured"]["raw"];
  EXPECT_TRUE(raw.starts_with("2026-12-18 04:19:05,")) << raw;
  EXPECT_NE(raw.find("\nTraceback (most recent call last):\n"), std::string::npos) << raw;
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 6) << raw;
  EXPECT_TRUE(raw.ends_with("\nZeroDivisionError: division by zero")) << raw;
  EXPECT_EQ(record["Structured"]["fields"].value("_timestamp", ""), raw.substr(0, 23));
}

TEST_F(AutoDetectOnImport, LinesHeldBeforeAreReparsedAndAnUnknownFormatIsAnswered) {
  open_library(storage::builtin_processors(), storage::builtin_pipelines());
  const fs::path formats = BRINDLEX_FORMATS_DIR;
  const auto access = read_lines(formats / "apache_combined.log", 50);

  // Two lines arrived on their own first: the detection re-parses them (once)
  // and parses the block with the same pipeline.
  feed("held", {access[0], access[1]});
  const auto before = generation("held");
  import("held", access, access.size() + 2);
  EXPECT_EQ(unparsed("held"), 0u);
  EXPECT_EQ(generation("held"), before + 1);
  EXPECT_EQ(count_events(events_->take(), "auto-detect-completed"), 1u);

  // Lines no stored format parses stay as they are; the tab records the
  // failure (announced once) and holds the lines it looked at as samples,
  // so sampling them asks for no run.
  const auto plain = read_lines(formats / "plain_sentences.log", 40);
  import("plain", plain, plain.size());
  EXPECT_EQ(unparsed("plain"), plain.size());
  EXPECT_EQ(tabs().get_tab("plain")->pipeline(), std::nullopt);
  const std::string failed = R"({"type":"failed","error":")" + std::string(testing::kNoMatchNoLlm) +
                             R"(","canRetry":true})";
  EXPECT_EQ(status("plain"), failed);
  auto events = events_->take();
  EXPECT_EQ(count_events(events, "auto-detect-completed"), 0u);
  EXPECT_EQ(count_events(events, "auto-detect-ready"), 0u);
  EXPECT_EQ(events, (std::vector<std::string>{R"(auto-detect-status-changed {"tabId":"plain","status":)" +
                                              failed + "}"}));
  EXPECT_EQ(get_unparsed_logs(server_, "plain", std::nullopt)->size(), 20u);
  // The same file again (the program started again, say): answered already.
  import("plain", plain, 2 * plain.size());
  EXPECT_EQ(count_events(events_->take(), "auto-detect-ready"), 0u);
  EXPECT_EQ(status("plain"), failed);
}

}  // namespace
}  // namespace brindlex::commands
