// A file source's existing content, loaded when the source starts, against
// the same bytes appended to the file while it is tailed: the tab ends with
// the same entries (ids in order, source labels, multiline groups, parsed
// fields), the same piped lines and the same auto-detect samples either way,
// with the lines parsed in the listener and on a parse executor. And a file
// over the initial-load limit is reported, not skipped in silence.
//
// Tabs run their listeners on the fixture's hand-polled io_context; the
// sources run on a real runtime, so waits poll with a bounded deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "records/record.h"
#include "runtime/runtime.h"
#include "sources/framing.h"
#include "tab_fixture.h"
#include "tabs/tab_manager.h"

namespace brindlex::tabs::testing {
namespace {

using namespace std::chrono_literals;
using sources::LogSourceType;
namespace fs = std::filesystem;

std::int64_t fixed_millis() { return 1'700'000'000'000; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void append(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

records::LogPipeline logfmt_pipeline(pipeline::ProcessorMap& processors) {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = "logfmt";
  p.config.type = records::ProcessorConfig::Type::Logfmt;
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  records::LogPipelineStep step;
  step.processor_id = p.id;
  pl.steps.push_back(step);
  processors.emplace(p.id, p);
  return pl;
}

records::LogPipeline date_groups() {
  records::MultilineRule r;
  r.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
  r.pattern_type = records::MultilinePatternType::Regex;
  r.timeout_ms = 100;
  records::LogPipeline pl;
  pl.id = records::Uuid::v4();
  pl.multiline_rule = r;
  return pl;
}

class InitialLoadTest : public TabFixture {
 protected:
  InitialLoadTest() : rt_(2) {
    rt_.start();
    dir_ = fs::temp_directory_path() /
           ("brindlex_initial_load_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~InitialLoadTest() override {
    manager_.reset();
    sources_.reset();
    rt_.stop();
    settle();  // lets the released tabs' listeners end
    fs::remove_all(dir_);
  }

  // A fresh manager: its tabs parse in their listener, or on a parse
  // executor; files over `limit` bytes are not loaded.
  void start(bool offloaded, std::uint64_t limit = sources::kMaxInitialLoad) {
    manager_.reset();
    sources_.reset();
    sources::SourceManagerOptions o;
    o.tailer.hold = 50ms;
    o.tailer.max_initial_load = limit;
    sources_ = std::make_shared<sources::SourceManager>(rt_.executor(), o);
    TabEnvironment e = env();
    e.id_clock = &fixed_millis;
    e.own_id_counter = true;
    e.writer_options->time_text = [] { return std::string("time"); };
    if (offloaded) e.parse_executor = rt_.executor();
    manager_.emplace(std::move(e), sources_, 10'000, interval_);
  }

  TabManager& tabs() { return *manager_; }

  bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10'000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      settle();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  std::vector<records::Json> entries(const std::string& id) {
    auto e = tabs().tab_entries(id);
    return e.ok() ? *e : std::vector<records::Json>{};
  }

  runtime::Runtime rt_;
  fs::path dir_;
  std::shared_ptr<sources::SourceManager> sources_;
  std::optional<TabManager> manager_;
};

TEST_F(InitialLoadTest, LoadedContentEqualsTheSameLinesTailed) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "level=info n=" + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string content;
    std::size_t entries;  // what the tab holds in the end
    bool grouped;         // the last entry is a multiline group that ends by its time-out
    std::function<records::LogPipeline(pipeline::ProcessorMap&)> pipeline;  // none: no pipeline
  };
  const std::vector<Case> cases = {
      {"line ends, blank and indented lines, no last line feed",
       "alpha\r\n\r\n   \n  indented\nbeta  \t\ngamma", 4, false, nullptr},
      // (JSON lines with a time of their own: one without gains the current time)
      {"JSON lines and a line that is not UTF-8",
       "{\"ts\":\"2024-01-01T00:00:00Z\",\"msg\":\"a\"}\n\xff\xfe bad\n{\"ts\":\"2024-01-01T00:00:00Z\"}\n", 3,
       false, nullptr},
      {"a logfmt pipeline", "level=info msg=one\nlevel=warn msg=two\nnot logfmt at all\n", 3,
       false, logfmt_pipeline},
      {"a multiline rule", "2024-01-01 boom\n  at a\n  at b\n2024-01-02 next\n  at c\n", 2,
       true, [](pipeline::ProcessorMap&) { return date_groups(); }},
      {"several blocks", many, 3000, false, logfmt_pipeline},
      {"a line longer than the longest line",
       std::string(sources::kMaxLineBytes + 5, 'x') + "\nshort\n", 3, false, nullptr},
  };
  for (const bool offloaded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (offloaded ? " (parse executor)" : " (in the listener)"));
      start(offloaded);
      const fs::path file = dir_ / "app.log";
      const fs::path other = dir_ / "other.log";
      fs::remove(file);
      std::ofstream(file, std::ios::binary).flush();
      std::ofstream(other, std::ios::binary).flush();
      // One pipeline and processor for both tabs.
      pipeline::ProcessorMap processors;
      std::optional<records::LogPipeline> pl;
      if (c.pipeline) pl = c.pipeline(processors);
      for (const std::string id : {"tailed", "loaded"}) {
        ASSERT_TRUE(tabs().create_tab(id, id, 10'000).ok());
        if (pl) ASSERT_TRUE(tabs().set_pipeline(id, pl, processors).ok());
        const fs::path piped = dir_ / (id + ".piped");
        fs::remove(piped);
        ASSERT_TRUE(tabs().set_log_piping(id, true, piped.string()).ok());
        // A second source: the lines carry their source's label.
        ASSERT_TRUE(tabs().subscribe(id, LogSourceType::file(other.string(), false)).ok());
      }
      ASSERT_TRUE(tabs().subscribe("tailed", LogSourceType::file(file.string(), false)).ok());
      append(file, c.content);
      auto loaded = tabs().subscribe("loaded", LogSourceType::file(file.string(), true));
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_FALSE(loaded->initial_load_skipped.has_value());
      // Every line is received at the same time on the tabs' clock; the last
      // multiline group then ends by its time-out, in both tabs at once.
      const std::size_t before = c.entries - (c.grouped ? 1 : 0);
      const auto count_is = [&](std::size_t n) {
        return eventually([&] {
          return entries("tailed").size() == n && entries("loaded").size() == n;
        });
      };
      ASSERT_TRUE(count_is(before)) << entries("tailed").size() << " tailed, "
                                    << entries("loaded").size() << " loaded";
      if (c.grouped) {
        advance(ms(200));
        ASSERT_TRUE(count_is(c.entries));
      }
      const auto tailed = entries("tailed");
      const auto got = entries("loaded");
      ASSERT_EQ(got.size(), tailed.size());
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].dump(), tailed[i].dump()) << "entry " << i;
      EXPECT_TRUE(got.front().contains("_source")) << got.front().dump().substr(0, 300);
      EXPECT_EQ(tabs().get_tab("loaded")->unparsed_samples(10'000),
                tabs().get_tab("tailed")->unparsed_samples(10'000));
      // Closing a tab writes out what its piping holds.
      ASSERT_TRUE(tabs().close_tab("tailed").ok());
      ASSERT_TRUE(tabs().close_tab("loaded").ok());
      settle();
      EXPECT_EQ(read_all(dir_ / "loaded.piped"), read_all(dir_ / "tailed.piped"));
      EXPECT_FALSE(read_all(dir_ / "loaded.piped").empty());
    }
  }
}

TEST_F(InitialLoadTest, AFileOverTheLimitIsReportedWithItsSizeAndTheLimit) {
  start(true, 64);
  const fs::path big = dir_ / "big.log";
  const fs::path fits = dir_ / "fits.log";
  std::string line = std::string(63, 'a') + "\n";  // 64 bytes: the limit itself
  append(fits, line);
  append(big, line + "b\n");  // 66 bytes
  ASSERT_TRUE(tabs().create_tab("t", "t", 100).ok());

  auto over = tabs().subscribe("t", LogSourceType::file(big.string(), true));
  ASSERT_TRUE(over.ok()) << over.error();
  ASSERT_TRUE(over->initial_load_skipped.has_value());
  EXPECT_EQ(over->initial_load_skipped->size, 66u);
  EXPECT_EQ(over->initial_load_skipped->limit, 64u);
  const std::string json = records::to_compact(*over);
  EXPECT_NE(json.find(R"("initial_load_skipped":{"size":66,"limit":64})"), std::string::npos)
      << json;
  // Listed so as long as it runs, for the tab's source rows.
  auto listed = tabs().tab_sources("t");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].initial_load_skipped, over->initial_load_skipped);

  // The file at the limit is loaded, and says nothing of a limit.
  auto loaded = tabs().subscribe("t", LogSourceType::file(fits.string(), true));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_FALSE(loaded->initial_load_skipped.has_value());
  EXPECT_EQ(records::to_compact(*loaded).find("initial_load_skipped"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return entries("t").size() == 1; }));

  // Tailing the large file starts at its end.
  append(big, "appended\n");
  ASSERT_TRUE(eventually([&] { return entries("t").size() == 2; }));
  EXPECT_NE(entries("t")[1].dump().find("appended"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::tabs::testing
