// Received lines against a plain model of what a tab stores for them: every
// line is parsed the long way (the pipeline's outcome or the line reader's
// entry, built as values, with the arrival keys set and the store's id), and
// the tab must hold exactly those entries, texts, ids and pins, through random
// runs of lines of many shapes, pipelines of every form (none, a grok step
// written from its match, a JSON step, several steps, a missing processor),
// sources, pins, evictions, limit changes, clears and re-parses, with the
// lines parsed in line or on a parse executor. Windows, filtered windows,
// filter_stored, the pushed window of a query and the field aggregation must
// answer what the same functions answer over the model's values.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "log_parser/pipeline.h"
#include "log_store/aggregate.h"
#include "log_store/window_records.h"
#include "query/query.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

using log_store::Json;
using lines::LogEntry;
using log_store::LogStore;
using log_store::StoredPtr;

// Applies one random run of operations to a real tab and to a plain model, and compares the two
// after every step. Lines invents the text, TabModel works out the entries a tab should hold, and
// ReceivedModel opens the tab and does the comparing. Both sides must get the same lines in the
// same order, because the ids count the received lines. This clock gives the ids one fixed time,
// so the counter is what tells them apart. Lines and operations draw from one generator per seed.
std::int64_t fixed_millis() {
  return 1'700'000'000'000;
}

records::LogProcessor processor(std::string name, records::ProcessorConfig::Type type,
                                std::string pattern = {}) {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = std::move(name);
  p.config.type = type;
  p.config.pattern = std::move(pattern);
  return p;
}

records::LogPipeline pipeline_of(std::vector<records::LogPipelineStep> steps) {
  records::LogPipeline p;
  p.id = records::Uuid::v4();
  p.name = "model";
  p.steps = std::move(steps);
  return p;
}

// Ties the step to the processor by id alone. Ids are random, so the step must be made from the
// same object that goes into the processor map.
records::LogPipelineStep step(const records::LogProcessor& p) {
  records::LogPipelineStep s;
  s.processor_id = p.id;
  return s;
}

// Lines of the shapes a tab meets, with the characters that need care in
// the stored text (quotes, backslashes, control characters, non-ASCII text).
// JSON objects always carry a time, so the line reader adds no current time.
struct Lines {
  std::mt19937& rng;
  std::size_t pick(std::size_t n) { return rng() % n; }

  std::string word() {
    // Words with quotes, backslashes or tabs are already escaped for JSON, since json() puts them
    // between quotes as they are: q\"uote is read there as q"uote. In iso() the same backslashes
    // are plain characters of the line.
    static const char* kWords[] = {"alpha", "error", "GET", "caf\u00e9", "q\\\"uote",
                                   "back\\\\slash", "tab\\there", "\u2713", "500", "x"};
    return kWords[pick(std::size(kWords))];
  }
  std::string access(int n) {
    static const char* kHosts[] = {"10.0.0.1", "::1", "host-a.example.com", "192.168.1.20"};
    static const char* kUsers[] = {"-", "bob", "alice@example.com"};
    // Used as formats with n as the argument. The entry "-" has no place for it, and snprintf
    // ignores a spare argument. The tab in the DELETE path is a real control character.
    static const char* kRequests[] = {"GET /api/i/%d HTTP/1.1", "POST /caf\u00e9/%d HTTP/2.0",
                                      "GET /a?q=\\\"x\\\"&n=%d HTTP/1.0", "-",
                                      "DELETE /tab\there/%d HTTP/1.1", "GET /%d"};
    static const char* kStatus[] = {"200", "500", "404", "304", "503", "-"};
    static const char* kAgents[] = {"\"curl/7.88.1\"", "\"Mozilla/5.0 (X11) \\\"q\\\"\"", "\"-\"",
                                    "\"\u00e9\u2713 agent\""};
    char request[96];
    std::snprintf(request, sizeof request, kRequests[pick(std::size(kRequests))], n);
    // The minute is 10 + n % 50, so it has two digits for every n: 57 gives 10:17:00. The size is
    // n * 7 % 5000, which is 600 for n = 800, and is "-" in about one line of five.
    std::string line = std::string(kHosts[pick(std::size(kHosts))]) + " - " +
                       kUsers[pick(std::size(kUsers))] + " [15/Jan/2024:10:" +
                       std::to_string(10 + n % 50) + ":00 +0000] \"" + request + "\" " +
                       kStatus[pick(std::size(kStatus))] + " " +
                       (pick(5) ? std::to_string(n * 7 % 5000) : "-") + " \"https://r.example/" +
                       std::to_string(n % 3) + "\" " + kAgents[pick(std::size(kAgents))];
    switch (pick(8)) {
      case 0:
        return "garbage before " + line;  // the match starts later in the line
      case 1:
        return line + " trailing words";
      default:
        return line;
    }
  }
  std::string iso(int n) {
    static const char* kLevels[] = {"ERROR", "INFO", "WARN", "DEBUG"};
    return "2024-05-01T10:00:" + std::to_string(10 + n % 50) + "Z " +
           kLevels[pick(std::size(kLevels))] + " request " + std::to_string(n) + " " + word();
  }
  std::string json(int n) {
    const std::string k = std::to_string(n);
    switch (pick(9)) {
      case 0:
        return R"({"ts":"2024-01-15T10:00:00.)" + k + R"(Z","level":"error","msg":"request handled","seq":)" +
               k + R"(,"user":"u)" + std::to_string(n % 7) + R"(","ms":)" + std::to_string(n % 97) + "}";
      case 1:
        return R"({"time":"10:00:0)" + std::to_string(n % 10) +
               R"(","level":"info","nested":{"z":1,"a":{"y":[1,2,)" + k +
               R"(],"b":null}},"ok":true})";
      case 2:
        return R"({ "ts" : )" + k + R"( , "message" : "spaced \"quoted\" \\ \u00e9 tab\t" , "n" : -5 })";
      case 3:
        // Numbers whose form is easily lost: a fraction, an exponent, an integer too large for 64
        // bits and a negative zero.
        return R"({"ts":1,"f":1.5,"e":2e3,"big":123456789012345678901,"neg":-0,"msg":"floats"})";
      case 4:
        return R"({"ts":2,"level":"warn","level":"error","msg":"repeated key"})";
      case 5:
        return R"({"date":"2024-01-15","time":"10:00:)" + std::to_string(10 + n % 50) +
               R"(","level":"debug","message":")" + word() + R"("})";
      case 6:
        return R"("{\"ts\":)" + k + R"(,\"a\":[1,2.5,null]}")";
      case 7:
        return "[1,2," + k + "]";
      default:
        return R"({"timestamp":")" + k + R"(","msg":"caf)" + std::string("\u00e9") +
               R"(","tags":["a","b"],"items":[{"id":)" + std::to_string(n % 4) +
               R"(},{"id":3}]} )";
    }
  }
  // Of ten draws, three give access lines, two give lines with an ISO time and three give JSON;
  // the last two give plain, padded or control-character text.
  std::string line(int n) {
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
        return access(n);
      case 3:
      case 4:
        return iso(n);
      case 5:
      case 6:
      case 7:
        return json(n);
      case 8:
        return "plain text " + std::to_string(n % 13) + " \u00e9\t\"quoted\" " + word();
      default:
        return pick(2) ? "  padded line " + std::to_string(n) + "  " : "\x01 control \x1f";
    }
  }
};

// What a tab does with its lines, written the long way.
struct TabModel {
  struct Entry {
    std::string id;
    Json data;  // without "id"
  };
  std::vector<Entry> entries;
  // Pins by id. An id stays here when a clear removes its entry, so the set can be larger than the
  // number of pinned entries held; code that needs that number counts entries.
  std::set<std::string> pinned;
  std::size_t max_logs = 0;
  std::uint64_t counter = 0;
  std::optional<records::LogPipeline> pipeline;
  pipeline::ProcessorMap processors;
  std::size_t sources = 0;

  Json value(const Entry& e) const {
    Json v = e.data;
    v["id"] = e.id;
    return v;
  }
  std::vector<Json> values() const {
    std::vector<Json> out;
    for (const Entry& e : entries) out.push_back(value(e));
    return out;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.id);
    return out;
  }

  // Pinned entries do not count against the limit.
  void evict() {
    // With 10 entries, 3 of them pinned, and a limit of 5, 10 - 3 - 5 = 2 entries go: the two
    // oldest without a pin. Pins are counted among the entries, as the set may name ones that are
    // gone.
    const std::size_t p = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const Entry& e) { return pinned.contains(e.id); }));
    if (entries.size() - p <= max_logs) return;
    std::size_t remove = entries.size() - p - max_logs;
    std::vector<Entry> kept;
    for (Entry& e : entries) {
      // Entries run from oldest to newest, so this takes the oldest unpinned ones and keeps the
      // order of the rest.
      if (remove > 0 && !pinned.contains(e.id))
        --remove;
      else
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
  }

  // The stored data of a received line.
  Json parse(const std::string& text) const {
    // A pipeline without steps, or a tab that knows no processor, leaves the line to the line
    // reader. A step that names an unknown processor still goes through the pipeline here, as long
    // as the map is not empty.
    const bool parsing = pipeline && !pipeline->steps.empty() && !processors.empty();
    if (parsing) {
      pipeline::PipelineOutcome outcome = pipeline::parse_with_pipeline(text, *pipeline, processors);
      if (!outcome.no_match) {
        Json fields = outcome.fields && outcome.fields->is_object() ? *outcome.fields : Json::object();
        Json data =
            LogEntry::structured(text, outcome.format.value_or("unknown"), std::move(fields)).to_value();
        if (outcome.parsed_by) data["parsed_by"] = outcome.parsed_by->to_string();
        if (outcome.parsed_by_name) data["parsed_by_name"] = *outcome.parsed_by_name;
        return data;
      }
    }
    return LogEntry::from_line(text).to_value();
  }

  void receive(const std::string& text, const std::optional<std::string>& source,
               const std::string& received_at) {
    Json data = parse(text);
    data["_received_at"] = received_at;
    // Decided when the line arrives: a source added later does not mark entries already stored.
    if (source && sources >= 2) data["_source"] = *source;
    // The counter goes up before it is used, so the first line gets log-1700000000000-1.
    entries.push_back({"log-" + std::to_string(fixed_millis()) + "-" + std::to_string(++counter),
                       std::move(data)});
    evict();
  }

  // As the store re-parses: entries with a received line are parsed again
  // with the tab's pipeline, keeping their arrival keys.
  void reparse() {
    for (Entry& e : entries) {
      std::optional<std::string> raw = LogStore::raw_text(e.data);
      if (!raw) continue;
      Json value;
      bool matched = false;
      if (pipeline) {
        pipeline::PipelineOutcome outcome = pipeline::parse_with_pipeline(*raw, *pipeline, processors);
        // Stricter than parse(): an outcome with neither a processor nor fields counts as no
        // match. The pipeline is also run here when it has no steps or no processor is known,
        // cases that parse() sorts out beforehand.
        if (!outcome.no_match && (outcome.parsed_by || outcome.fields)) {
          matched = true;
          value = Json::object();
          value["Structured"] = Json{{"raw", *raw},
                                     {"format", outcome.format.value_or("unknown")},
                                     {"fields", outcome.fields.value_or(Json::object())}};
          if (outcome.parsed_by) value["parsed_by"] = outcome.parsed_by->to_string();
          if (outcome.parsed_by_name) value["parsed_by_name"] = *outcome.parsed_by_name;
        }
      }
      if (!matched) value = LogEntry::from_line(*raw).to_value();
      // Carried over from the old entry and not worked out again, so an entry stored before the
      // tab had two sources stays without _source.
      for (const char* key : {"_received_at", "_source"})
        if (auto it = e.data.find(key); it != e.data.end()) value[key] = *it;
      e.data = std::move(value);
    }
  }
};

// Field comparisons on parsed lines, JSON values and plain lines, free
// text, and texts that do not parse (a keyword search).
const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {
      "response = \"500\"", "response = 500", "response = 5*", "response =~ \"^5\"",
      "response != \"404\"", "response = [\"300\" TO \"404\"]", "bytes > 100",
      "verb = GET AND response = \"200\"", "NOT response = \"200\"", "clientip : \"10.0\"",
      "agent : \"curl\"", "rawrequest = \"-\"", "request = ~\"caf\"",
      "response = \"500\" OR level = ERROR", "level = \"ERROR\"", "level = error", "seq > 10",
      "user = u3", "ms <= 40", "nested.a.y[2] = 7", "nested.a.y[*] = 2", "items[*].id = 3",
      "tags[1] = b", "f = 1.5", "ok = true", "message : quoted", "msg = \"caf\u00e9\"",
      "timestamp = \"2024-01-15T10:00:12\"", "error", "GET", "\"request handled\"", "\u00e9",
      "5", "true", "NOT error", "quoted AND 13", "response = (", "\"unterminated", "level = error AND"};
  return q;
}

const std::vector<query::FieldFilterMap>& filters() {
  // The last two are edge cases: a field no generated line has, and a field with an empty list of
  // values.
  static const std::vector<query::FieldFilterMap> f = {
      {{"response", {"500", "404"}}}, {{"level", {"error", "ERROR"}}}, {{"verb", {"GET"}}},
      {{"nested.z", {"1"}}},          {{"items[*].id", {"3"}}},        {{"seq", {"12"}}},
      {{"missing", {"x"}}},           {{"response", {}}},
  };
  return f;
}

std::vector<std::string> ids_of(const std::vector<StoredPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e->id);
  return out;
}

std::vector<std::string> ids_of(const std::vector<Json>& values) {
  std::vector<std::string> out;
  for (const Json& v : values) out.push_back(v.at("id").get<std::string>());
  return out;
}

class ReceivedModel : public TabFixture {
 protected:
  ~ReceivedModel() override {
    // The pool belongs to this class and the tab to the base, so the pool is destroyed first.
    // Closing the tab and joining the pool lets running parse jobs end while both still exist.
    if (tab_) tab_->mark_closed();
    pool_.join();
  }

  void open_tab(std::size_t max_logs, bool offloaded) {
    if (tab_) tab_->mark_closed();
    settle();
    TabEnvironment e = env();
    // The model predicts ids from this fixed time and a count from 1, so the tab must use the same
    // clock and a counter of its own that no earlier tab has moved on.
    e.id_clock = &fixed_millis;
    e.own_id_counter = true;
    if (offloaded) e.parse_executor = pool_.get_executor();
    start_ = clock_->now();
    tab_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    settle();
  }

  // The arrival time the tab stamps now (its wall clock follows the manual clock).
  std::string received_at() const {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - start_).count();
    records::Timestamp t;
    // After 2 ms, 1 µs and 1 ns the elapsed 2,001,001 ns give no full second and nanos = 2001001.
    t.seconds = 1'700'000'000 + ns / 1'000'000'000;
    t.nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
    return utc_text(t);
  }

  // Waits until the tab stored every line sent (the newest id is the
  // model's), then lets the push and aggregation work settle.
  void sync(const TabModel& model) {
    // Read once, so the model must have received every line before sync() is called.
    const auto want = model.ids();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      settle();
      // An empty channel is not enough: lines already taken off it may still be with the parse
      // pool. If the deadline passes, the loop just ends and expect_entries() reports the
      // difference.
      if (tab_->sender().queued() == 0 && ids_of(tab_->log_store().snapshot()) == want) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    settle();
  }

  void expect_entries(const TabModel& model) {
    const LogStore store = tab_->log_store();
    const std::vector<StoredPtr> got = store.snapshot();
    ASSERT_EQ(ids_of(got), model.ids());
    for (std::size_t k = 0; k < got.size(); ++k) {
      const Json want = model.value(model.entries[k]);
      // The stored text is compared byte for byte, so key order and number forms count; with_id()
      // and data() are then checked as values.
      ASSERT_EQ(std::string(got[k]->text), records::write_json(want)) << "entry " << k;
      ASSERT_EQ(got[k]->with_id(), want);
      ASSERT_EQ(got[k]->data(), model.entries[k].data);
      ASSERT_FALSE(got[k]->wrapped());
    }
    EXPECT_EQ(store.pinned_ids(), model.pinned);
    EXPECT_EQ(store.all_entries(), model.values());
  }

  void expect_answers(const TabModel& model, std::mt19937& rng) {
    const LogStore store = tab_->log_store();
    const std::vector<Json> values = model.values();
    for (int round = 0; round < 4; ++round) {
      const std::string& q = queries()[rng() % queries().size()];
      const query::FieldFilterMap* f = rng() % 3 == 0 ? &filters()[rng() % filters().size()] : nullptr;
      SCOPED_TRACE("query " + q + (f ? " with field filters" : ""));
      std::vector<Json> matches = values;
      query::filter_logs(matches, q, kMessageField, f);

      std::vector<StoredPtr> kept = store.snapshot();
      log_store::filter_stored(kept, q, kMessageField, f);
      ASSERT_EQ(ids_of(kept), ids_of(matches));
      EXPECT_EQ(log_store::entries_text(kept), [&] {
        std::string t = "[";
        for (std::size_t i = 0; i < matches.size(); ++i)
          t += (i ? "," : "") + records::write_json(matches[i]);
        return t + "]";
      }());

      // A page of the newest matches, however many the store holds.
      const std::size_t limit = 10 + rng() % 40;
      // Without an anchor both directions must give the same page, which is why the expected
      // window is taken with Latest in either case.
      const auto direction = rng() % 2 ? log_store::WindowDirection::Latest
                                       : log_store::WindowDirection::Before;
      const log_store::LogWindow fw =
          tab_->filtered_window(q, kMessageField, f, std::nullopt, direction, limit);
      // The page holds the newest matches (the scan ends once it has them).
      const log_store::LogWindow fwant = log_store::window_over_values(
          matches, std::nullopt, log_store::WindowDirection::Latest, limit);
      ASSERT_EQ(fw.logs.size(), fwant.logs.size());
      for (std::size_t k = 0; k < fw.logs.size(); ++k) {
        std::string got, want;
        fw.logs[k].append_text(got);
        fwant.logs[k].append_text(want);
        EXPECT_EQ(got, want);
      }

      std::optional<std::string> anchor;
      if (!values.empty()) anchor = model.entries[rng() % values.size()].id;
      const auto d = static_cast<log_store::WindowDirection>(rng() % 3);
      EXPECT_EQ(log_store::window_text(store.window(anchor, d, limit)),
                log_store::window_text(log_store::window_over_values(values, anchor, d, limit)));

      const log_store::HiddenFields hidden =
          rng() % 2 ? log_store::HiddenFields{} : log_store::HiddenFields{"clientip", "nested"};
      EXPECT_EQ(log_store::aggregate_entries(kept, hidden, kMessageField),
                log_store::aggregate_entries(matches, hidden, kMessageField));
      EXPECT_EQ(log_store::aggregate_entries(store.snapshot(), hidden, kMessageField),
                log_store::aggregate_entries(values, hidden, kMessageField));
    }
    // The window a query pushes holds the model's matches.
    const std::string& q = queries()[rng() % queries().size()];
    tab_->set_query(q, std::nullopt);
    tab_->emit_window();
    settle();
    std::vector<Json> matches = values;
    // The tab gets the query as written; the model normalises it itself before filtering.
    query::filter_logs(matches, query::normalise_query(q), kMessageField, nullptr);
    // The window's limit counts the pinned entries kept beside it.
    std::size_t pinned = 0;
    for (const auto& e : model.entries) pinned += model.pinned.contains(e.id) ? 1 : 0;
    // With a limit of 50 and 3 pinned entries the window may hold 53, so a query that matches
    // everything leaves none of them out.
    const log_store::LogWindow pushed = log_store::window_over_values(
        matches, std::nullopt, log_store::WindowDirection::Latest, model.max_logs + pinned);
    Json want = Json::array();
    for (const auto& item : pushed.logs) want.push_back(item.to_value());
    EXPECT_EQ(last_window()["logs"], want) << q;
    // The query is taken off again so that the next operations start without one.
    tab_->set_query(std::nullopt, std::nullopt);
    settle();
  }

  // Three threads, so several parse jobs can run at once and finish in another order than they
  // began; the stored order must not show it.
  boost::asio::thread_pool pool_{3};
  runtime::Clock::time_point start_{};
};

TEST_F(ReceivedModel, EveryLineIsStoredAsTheLongWayWritesIt) {
  const records::LogProcessor apache =
      processor("Apache Combined Log", records::ProcessorConfig::Type::Grok, "%{COMBINEDAPACHELOG}");
  const records::LogProcessor iso =
      processor("iso level message", records::ProcessorConfig::Type::Grok,
                "^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}$");
  const records::LogProcessor json = processor("JSON", records::ProcessorConfig::Type::Json);
  const pipeline::ProcessorMap all = {{apache.id, apache}, {iso.id, iso}, {json.id, json}};

  records::LogPipelineStep limited = step(apache);
  // Even the shortest access line is 70 bytes long, so a limit of 60 is below the length of every
  // one of them.
  limited.preview_limit_bytes = 60;
  records::LogPipelineStep iso_on = step(iso);
  iso_on.stop_on_success = false;
  records::LogPipelineStep json_of_message = step(json);
  json_of_message.input_from_field = "message";
  records::LogPipelineStep missing;
  missing.processor_id = records::Uuid::v4();
  const std::vector<std::optional<records::LogPipeline>> pipelines = {
      std::nullopt,
      pipeline_of({step(apache)}),
      pipeline_of({step(iso)}),
      pipeline_of({step(json)}),
      pipeline_of({limited}),
      pipeline_of({iso_on, step(apache), step(json)}),
      pipeline_of({step(iso), json_of_message}),
      pipeline_of({missing}),
      pipeline_of({}),
  };

  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Lines lines{rng};
    TabModel model;
    model.max_logs = 20 + rng() % 300;
    // Even seeds parse on the pool, odd ones in line; seed 3, in line, runs without processors.
    open_tab(model.max_logs, seed % 2 == 0);
    const bool with_processors = seed != 3;  // one run where the tab knows no processor
    if (with_processors) {
      tab_->set_processors(all);
      model.processors = all;
    }
    // These names need not match the sources added below: the model looks at how many sources the
    // tab has and copies the name from the message.
    static const char* kSources[] = {"tcp:5000", "udp:5001", "http:5002"};
    int n = 0;
    for (int op = 0; op < 40; ++op) {
      std::string what;
      // Of twelve draws, four send lines and two move the clock; the six other operations have one
      // each.
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const int count = 1 + static_cast<int>(rng() % 600);
          // Half of the sends go as an import sends: the lines without a
          // source in blocks, as slices of the text read (some kept apart).
          const bool blocks = rng() % 2;
          what = "send " + std::to_string(count) + (blocks ? " in blocks" : "");
          // One time for the whole send, as the manual clock stands still until an operation
          // advances it.
          const std::string at = received_at();
          std::vector<std::string> unsent;
          auto send_block = [&] {
            if (unsent.empty()) return;
            auto block = std::make_shared<lines::LineBlock>();
            std::string read;
            std::vector<std::pair<std::size_t, std::size_t>> places;
            for (const std::string& line : unsent) {
              // Places are noted as offsets, since read may move its storage while it grows; the
              // views are made once the text has its final home in the block.
              places.emplace_back(read.size(), line.size());
              read += line;
              read += '\n';
            }
            block->read = std::make_shared<const std::string>(std::move(read));
            for (std::size_t k = 0; k < unsent.size(); ++k)
              if (k % 7 == 3) block->own += unsent[k];
            for (std::size_t k = 0, own_at = 0; k < unsent.size(); ++k) {
              if (k % 7 == 3) {
                block->lines.push_back(std::string_view(block->own).substr(own_at, unsent[k].size()));
                own_at += unsent[k].size();
              } else {
                block->lines.push_back(
                    std::string_view(*block->read).substr(places[k].first, places[k].second));
              }
            }
            unsent.clear();
            // The block travels as a shared pointer and holds both strings, so the views in lines
            // stay valid as long as it lives. The entry beside it is empty.
            tab_->sender().try_send(TabLogMessage{std::nullopt, LogEntry::raw({}), std::move(block)});
          };
          for (int i = 0; i < count; ++i) {
            const std::string line = lines.line(n++);
            const unsigned s = rng() % 4;
            const std::optional<std::string> source =
                s == 3 ? std::nullopt : std::optional<std::string>(kSources[s]);
            if (blocks && !source) {
              unsent.push_back(line);
            } else {
              // Lines still waiting were drawn earlier, so they go out before this one; otherwise
              // the tab would number the lines in another order than the model.
              send_block();
              tab_->sender().try_send(TabLogMessage{source, LogEntry::raw(line)});
            }
            model.receive(line, source, at);
          }
          send_block();
          // Needed before the comparison, since a tab that parses on the pool can store lines
          // after settle() has returned.
          sync(model);
          break;
        }
        case 4: {
          const auto& p = pipelines[rng() % pipelines.size()];
          what = "pipeline";
          // Applies to lines received from now on; entries already stored change with the next
          // re-parse.
          tab_->set_pipeline(p);
          model.pipeline = p;
          break;
        }
        case 5: {
          what = "source";
          if (model.sources < 3) {
            tab_->add_source(LogSourceType::tcp(static_cast<std::uint16_t>(6000 + model.sources)));
            ++model.sources;
          }
          break;
        }
        case 6: {
          what = "pin";
          if (!model.entries.empty()) {
            const std::string id = model.entries[rng() % model.entries.size()].id;
            (void)tab_->log_store().toggle_pin(id);
            // Toggles the pin: erase() returns 0 for an id that was not pinned, and then it is
            // added.
            if (!model.pinned.erase(id)) model.pinned.insert(id);
          }
          break;
        }
        case 7: {
          what = "limit";
          model.max_logs = 5 + rng() % 300;
          (void)tab_->log_store().set_max_logs(model.max_logs);
          model.evict();
          break;
        }
        case 8: {
          const bool keep = rng() % 2;
          what = keep ? "clear keeping pins" : "clear";
          (void)tab_->clear_logs(keep);
          // Pins are left alone in both cases, so after a full clear the set may still name
          // entries that are gone, and the store has to agree.
          std::vector<TabModel::Entry> kept;
          for (auto& e : model.entries)
            if (keep && model.pinned.contains(e.id)) kept.push_back(std::move(e));
          model.entries = std::move(kept);
          break;
        }
        case 9:
          what = "re-parse";
          (void)tab_->reparse_logs();
          model.reparse();
          break;
        default:
          what = "time passes";
          // Steps such as 2 ms + 1 µs + 1 ns, or none at all, give arrival times whose fractions
          // end in milli-, micro- or nanoseconds.
          advance(std::chrono::nanoseconds(1'000'000 * (rng() % 3) + 1'000 * (rng() % 2) +
                                           (rng() % 2)));
          break;
      }
      settle();
      SCOPED_TRACE("op " + std::to_string(op) + ": " + what);
      // An ASSERT inside a helper leaves just that helper; this macro ends the test as well,
      // before a wrong state spreads to later steps.
      ASSERT_NO_FATAL_FAILURE(expect_entries(model));
      if (rng() % 3 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_answers(model, rng));
      }
    }
  }
}

}  // namespace
}  // namespace brindlex::tabs::testing
