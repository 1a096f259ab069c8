// A tab that stored its lines as read and then re-parses them with a
// pipeline holds exactly what a tab that parsed the same lines on the way in
// holds: every entry's text (its fields, level, time, raw line, arrival keys
// and id), in the same order, with the pins it had, and its field columns
// answer the same queries. Both tabs parse on a parse executor, so the
// re-parse runs its slices on several threads at once.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_store/aggregate.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

std::int64_t fixed_millis() {
  return 1'700'000'000'000;
}

using Type = records::ProcessorConfig::Type;

struct Step {
  Type type;
  std::string pattern;
};

struct Format {
  const char* name;
  std::vector<Step> steps;
  // Line k of the case; every fifth is one the pipeline leaves alone.
  std::string (*line)(std::size_t k);
  // A query whose answer depends on the parsed fields.
  const char* query;
};

// Lines no step parses: plain text, a JSON object without a time (it takes
// the time it was received), and an empty line.
std::string unparsed(std::size_t k) {
  switch (k % 3) {
    case 0:
      return "plain text line " + std::to_string(k) + " with \"quotes\" and \\ and tab\tend";
    case 1:
      return R"({"note":"not this format","n":)" + std::to_string(k) + "}";
    default:
      return "";
  }
}

std::string apache(std::size_t k) {
  if (k % 5 == 4) return unparsed(k);
  static const int status[] = {200, 404, 500, 304};
  return "10.0." + std::to_string(k % 256) + ".7 - frank [10/Oct/2000:13:55:" +
         std::to_string(10 + k % 50) + " -0700] \"GET /i/" + std::to_string(k) +
         " HTTP/1.1\" " + std::to_string(status[k % 4]) + " " + std::to_string(100 + k) +
         " \"http://example.com/\" \"Mozilla/5.0 (X11) \\\"quoted\\\"\"";
}

std::string json(std::size_t k) {
  if (k % 5 == 4) return k % 2 ? "plain text " + std::to_string(k) : "[1,2,3]";
  static const char* levels[] = {"info", "error", "warn"};
  return R"({"level":")" + std::string(levels[k % 3]) + R"(","msg":"m\u00e9 )" +
         std::to_string(k) + R"(","n":)" + std::to_string(k) +
         R"(,"nested":{"a":[1,{"b":null}]},"timestamp":"2024-01-15T10:30:)" +
         std::to_string(10 + k % 50) + R"(Z"})";
}

std::string logfmt(std::size_t k) {
  if (k % 5 == 4) return unparsed(k);
  static const char* levels[] = {"info", "error", "warn"};
  return "time=2024-01-15T10:30:" + std::to_string(10 + k % 50) + "Z level=" + levels[k % 3] +
         " msg=\"request " + std::to_string(k) + " done\" took=" + std::to_string(k % 97) + "ms";
}

// Lines for a pipeline of two grok steps: the first for one shape, the
// second for another.
std::string app(std::size_t k) {
  if (k % 5 == 4) return unparsed(k);
  static const char* levels[] = {"INFO", "ERROR", "WARN"};
  if (k % 2)
    return "2024-01-15 10:30:" + std::to_string(10 + k % 50) + ",123 " + levels[k % 3] +
           " [worker-" + std::to_string(k % 4) + "] job " + std::to_string(k) + " ended";
  return "[" + std::string(levels[k % 3]) + "] " + std::to_string(k) + " queued";
}

const Format kFormats[] = {
    {"apache", {{Type::Grok, "%{COMBINEDAPACHELOG}"}}, apache, "response >= 500"},
    {"json", {{Type::Json, ""}}, json, R"(level = "error")"},
    {"logfmt", {{Type::Logfmt, ""}}, logfmt, R"(level = "error")"},
    {"grok steps",
     {{Type::Grok,
       R"(^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} \[%{DATA:thread}\] %{GREEDYDATA:message}$)"},
      {Type::Grok, R"(^\[%{LOGLEVEL:level}\] %{NUMBER:job} %{WORD:state}$)"}},
     app,
     R"(level = "ERROR")"},
};

class ReparseAsReceived : public TabFixture {
 protected:
  ~ReparseAsReceived() override {
    for (auto* t : {&parsed_, &raw_})
      if (*t) (*t)->mark_closed();
    pool_.join();
  }

  TabContext open_offloaded(const char* id) {
    TabEnvironment e = env();
    e.id_clock = &fixed_millis;
    e.own_id_counter = true;
    e.parse_executor = pool_.get_executor();
    e.emitter = std::make_shared<WithoutWindowText>(emitter_);
    TabContext t = TabContext::create(id, std::nullopt, e, 1'000'000, interval_);
    // Two sources: entries name the one they came from.
    t.add_source(LogSourceType::tcp(5000));
    t.add_source(LogSourceType::udp(5001));
    return t;
  }

  // The same processors and pipeline for both tabs.
  struct Rules {
    pipeline::ProcessorMap processors;
    records::LogPipeline pipeline;
  };
  static Rules rules_of(const Format& f) {
    Rules r;
    r.pipeline.id = records::Uuid::v4();
    for (const Step& s : f.steps) {
      records::LogProcessor p;
      p.id = records::Uuid::v4();
      p.name = std::string(f.name) + " step";
      p.config.type = s.type;
      p.config.pattern = s.pattern;
      r.pipeline.steps.emplace_back().processor_id = p.id;
      r.processors.emplace(p.id, std::move(p));
    }
    return r;
  }
  static void set_pipeline(TabContext& t, const Rules& r) {
    t.set_processors(r.processors);
    t.set_pipeline(r.pipeline);
  }

  static std::vector<std::string> texts(const TabContext& t) {
    std::vector<std::string> out;
    for (const auto& e : t.log_store().snapshot()) out.push_back(e->text);
    return out;
  }

  // Waits until both tabs hold `n` entries; false when they never do.
  bool both_hold(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      settle();
      if (parsed_->log_store().len() == n && raw_->log_store().len() == n) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Sends `lines` lines of `f` to a tab that parses them with its pipeline
  // and to one that stores them as read, in rounds received at different
  // times from either source; pins a few entries of the second tab, re-parses
  // it with the pipeline and compares the two.
  void check(const Format& f, std::size_t lines) {
    parsed_.emplace(open_offloaded("parsed"));
    raw_.emplace(open_offloaded("raw"));
    raw_->set_auto_detect_enabled(false);
    const Rules rules = rules_of(f);
    set_pipeline(*parsed_, rules);
    settle();
    constexpr std::size_t kRound = 997;
    const char* sources[] = {"tcp:5000", "udp:5001 \"x\"\\y"};
    for (std::size_t k = 0; k < lines;) {
      const std::size_t end = std::min(lines, k + kRound);
      for (; k < end; ++k)
        for (auto* t : {&parsed_, &raw_})
          (*t)->sender().try_send(
              TabLogMessage{std::string(sources[k / 7 % 2]), lines::LogEntry::raw(f.line(k))});
      ASSERT_TRUE(both_hold(k)) << f.name << ": the tabs did not store " << k << " lines";
      // The next round is received 1.5 s later.
      advance(std::chrono::milliseconds(1500));
    }
    const std::vector<std::string> before = texts(*raw_);
    ASSERT_NE(before, texts(*parsed_)) << f.name << ": the lines were parsed as read";
    std::set<std::string> pins;
    for (std::size_t k = 3; k < lines; k += lines / 5) {
      const std::string id = raw_->log_store().snapshot()[k]->id;
      raw_->log_store().pin(id);
      pins.insert(id);
    }
    // A query by the pipeline's fields builds their columns before the
    // re-parse, so the columns have to follow it.
    auto total = [&](TabContext& t) {
      return t.log_store()
          .filtered_window(f.query, "message", nullptr, std::nullopt,
                           log_store::WindowDirection::Latest, 10)
          .total;
    };
    (void)total(*raw_);

    set_pipeline(*raw_, rules);
    const auto count = raw_->reparse_logs();
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, lines) << f.name;
    settle();

    const std::vector<std::string> want = texts(*parsed_);
    const std::vector<std::string> got = texts(*raw_);
    ASSERT_EQ(got.size(), want.size()) << f.name;
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_EQ(got[k], want[k]) << f.name << " entry " << k << " of line: " << f.line(k);
    EXPECT_EQ(raw_->log_store().pinned_ids(), pins) << f.name;
    const std::uint64_t matching = total(*parsed_);
    EXPECT_GT(matching, 0u) << f.name;
    EXPECT_EQ(total(*raw_), matching) << f.name;
    // The field counts, from the columns that followed the re-parse.
    EXPECT_EQ(raw_->log_store().aggregate({}, "message"),
              parsed_->log_store().aggregate({}, "message"))
        << f.name;
    parsed_->mark_closed();
    raw_->mark_closed();
    settle();
    parsed_.reset();
    raw_.reset();
  }

  boost::asio::thread_pool pool_{4};
  std::optional<TabContext> parsed_;
  std::optional<TabContext> raw_;
};

TEST_F(ReparseAsReceived, EachFormatEndsAsItsLinesParsedOnTheWayIn) {
  for (const Format& f : kFormats) check(f, 300);
}

// Several slices, each in parts on several threads: every entry still ends
// in its place, with its own line.
TEST_F(ReparseAsReceived, ALargeStoreInSlicesOnSeveralThreads) {
  static_assert(log_store::LogStore::kReparseSlice > 4 * log_store::LogStore::kReparsePart);
  check(kFormats[0], 3 * log_store::LogStore::kReparseSlice + 123);
}

}  // namespace
}  // namespace brindlex::tabs::testing
