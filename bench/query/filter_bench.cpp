// filter_logs over 100,000 stored JSON entries of about ten keys each, one
// core. Each iteration filters a fresh copy of the entries (the copy is not
// timed), as the callers hand the filter copies taken from a log store; the
// time includes releasing the entries that do not pass. The BM_Match* runs
// time the per-entry decisions alone (the same tests, nothing released).
//
// MemoryAfterDistinctRegexQueries runs 10,000 filter calls, each with a
// different regular expression, and reports how much the resident set grew
// over the second half of them (it stays flat: compiled expressions are kept
// in a bounded cache and nothing else outlives a call).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "log_store/aggregate.h"
#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "query/query.h"
#include "records/json.h"

namespace {

using brindlex::query::Json;

const std::vector<Json>& stored_entries() {
  static const std::vector<Json> entries = [] {
    static const char* kLevels[] = {"info", "debug", "warn", "error", "info", "trace"};
    static const char* kMessages[] = {"request served",        "cache miss for key",
                                      "timeout talking to db", "retrying connection",
                                      "user logged in",        "disk usage high"};
    static const char* kServices[] = {"api", "worker", "gateway", "auth"};
    std::vector<Json> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      Json value = Json::object();
      value["ts"] = "2026-12-15T03:" + std::to_string(10 + i % 50) + ":00.123Z";
      value["level"] = kLevels[i % 6];
      value["msg"] = std::string(kMessages[(i / 7) % 6]) + " #" + std::to_string(i);
      value["service"] = kServices[i % 4];
      value["host"] = "node-" + std::to_string(i % 16);
      value["status"] = 200 + (i % 5) * 100;
      value["latency_ms"] = (i % 1000) * 0.75;
      value["request_id"] = "req-" + std::to_string(1000000 + i);
      value["user"] = Json{{"id", i % 500}, {"name", "user" + std::to_string(i % 500)}};
      value["tags"] = Json::array({"prod", i % 2 ? "eu" : "us"});
      Json entry = Json::object();
      entry["Json"] = Json{{"raw", "{...}"}, {"value", std::move(value)}};
      entry["_received_at"] = "2026-12-15T03:00:00Z";
      entry["id"] = "log-1765767600000-" + std::to_string(i);
      out.push_back(std::move(entry));
    }
    return out;
  }();
  return entries;
}

void run_filter(benchmark::State& state, const char* query,
                const brindlex::query::FieldFilterMap* filters) {
  const std::vector<Json>& all = stored_entries();
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Json> copy = all;
    state.ResumeTiming();
    brindlex::query::filter_logs(copy, query, "msg", filters);
    kept = copy.size();
    state.PauseTiming();
    copy.clear();
    copy.shrink_to_fit();
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
}

const brindlex::query::FieldFilterMap& bench_filters();

void BM_FieldEqualsString(benchmark::State& state) {
  run_filter(state, "level = \"error\"", nullptr);
}
void BM_FieldWildcard(benchmark::State& state) {
  run_filter(state, "msg = time*", nullptr);
}
void BM_FieldRegex(benchmark::State& state) {
  run_filter(state, "level =~ ~\"^e\"", nullptr);
}
void BM_FreeText(benchmark::State& state) {
  run_filter(state, "timeout", nullptr);
}
void BM_KeywordFallback(benchmark::State& state) {
  run_filter(state, "(timeout", nullptr);
}
// Every entry passes: the filter's cost without releasing entries.
void BM_FieldWildcardAllPass(benchmark::State& state) { run_filter(state, "level = *", nullptr); }
void BM_FieldFilter(benchmark::State& state) {
  run_filter(state, "", &bench_filters());
}

// The filter's per-entry decisions alone: the query parsed once, every entry
// tested, nothing moved or released.
void run_match(benchmark::State& state, const char* query,
               const brindlex::query::FieldFilterMap* filters) {
  namespace q = brindlex::query;
  // A copy, laid out in memory as the copies the callers pass.
  const std::vector<Json> all = stored_entries();
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    auto tree = q::parse_query(query);
    std::optional<q::SearchQuery> search;
    if (!tree.ok() && *query) search = q::SearchQuery::parse(query);
    for (const Json& e : all) {
      bool keep = true;
      if (tree.ok())
        keep = q::entry_matches_query(e, "msg", *tree);
      else if (search)
        keep = q::entry_matches_query(e, "msg", *search);
      if (keep && filters) keep = q::entry_matches_field_filters(e, *filters);
      kept += keep;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
}

const brindlex::query::FieldFilterMap& bench_filters() {
  static const auto filters = brindlex::query::build_field_filters(
      {{"level", {"error", "warn"}}, {"user.name", {"user7", "user8", "user9"}}});
  return filters;
}

void BM_MatchFieldEqualsString(benchmark::State& state) {
  run_match(state, "level = \"error\"", nullptr);
}
void BM_MatchFieldWildcard(benchmark::State& state) {
  run_match(state, "msg = time*", nullptr);
}
void BM_MatchFieldRegex(benchmark::State& state) {
  run_match(state, "level =~ ~\"^e\"", nullptr);
}
void BM_MatchFreeText(benchmark::State& state) {
  run_match(state, "timeout", nullptr);
}
void BM_MatchKeywordFallback(benchmark::State& state) {
  run_match(state, "(timeout", nullptr);
}
void BM_MatchFieldFilter(benchmark::State& state) {
  run_match(state, "", &bench_filters());
}

// The stored form: 100,000 entries as the store holds them, each the compact
// text of a JSON line of about 120 bytes as the tab listener stores it (the
// line, its parsed value, the arrival keys and the store's id). The BM_Text*
// runs decide every entry from its text as the store's filter does: the text
// reader where it can tell, else the parsed entry.
const std::vector<std::string>& stored_texts() {
  static const std::vector<std::string> texts = [] {
    static const char* kLevels[] = {"info", "debug", "warn", "error"};
    std::vector<std::string> out;
    out.reserve(100000);
    char line[256];
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(line, sizeof line,
                    "{\"ts\":\"2024-01-15T10:%02d:%02d.%03dZ\",\"level\":\"%s\","
                    "\"msg\":\"request handled\",\"seq\":%d,\"user\":\"user-%04d\","
                    "\"latency_ms\":%d}",
                    i / 60000 % 60, i / 1000 % 60, i % 1000, kLevels[i % 4], i, i % 9973, i % 997);
      Json entry = Json::object();
      entry["Json"] = Json{{"raw", line}, {"value", Json::parse(line)}};
      entry["_received_at"] = "2026-12-15T03:00:00.123+00:00";
      entry["_source"] = "tcp:127.0.0.1:40000";
      entry["id"] = "log-1765767600000-" + std::to_string(i + 1);
      out.push_back(brindlex::records::write_json(entry));
    }
    return out;
  }();
  return texts;
}

void run_text(benchmark::State& state, const char* query,
              const brindlex::query::FieldFilterMap* filters) {
  namespace q = brindlex::query;
  const std::vector<std::string>& all = stored_texts();
  std::size_t kept = 0;
  std::size_t parsed = 0;
  for (auto _ : state) {
    kept = 0;
    parsed = 0;
    auto tree = q::parse_query(query);
    std::optional<q::SearchQuery> search;
    if (!tree.ok() && *query) search = q::SearchQuery::parse(query);
    for (const std::string& text : all) {
      std::optional<bool> keep = true;
      if (tree.ok())
        keep = q::entry_text_matches_query(text, "msg", *tree);
      else if (search)
        keep = q::entry_text_matches_query(text, "msg", *search);
      if (keep && *keep && filters) keep = q::entry_text_matches_field_filters(text, *filters);
      if (!keep) {
        ++parsed;
        const Json entry = *brindlex::records::parse_json(text);
        keep = true;
        if (tree.ok())
          keep = q::entry_matches_query(entry, "msg", *tree);
        else if (search)
          keep = q::entry_matches_query(entry, "msg", *search);
        if (*keep && filters) keep = q::entry_matches_field_filters(entry, *filters);
      }
      kept += *keep;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["parsed"] = static_cast<double>(parsed);
}

void BM_TextFieldEqualsString(benchmark::State& state) {
  run_text(state, "level = \"error\"", nullptr);
}
void BM_TextFieldNumber(benchmark::State& state) { run_text(state, "latency_ms > 900", nullptr); }
void BM_TextFieldWildcard(benchmark::State& state) { run_text(state, "user = user-00*", nullptr); }
void BM_TextFieldRegex(benchmark::State& state) {
  run_text(state, "level =~ ~\"^e\"", nullptr);
}
void BM_TextAndOrNot(benchmark::State& state) {
  run_text(state, "level = error AND NOT (seq < 100 OR user = \"user-0001\")", nullptr);
}
void BM_TextFreeText(benchmark::State& state) { run_text(state, "user-0042", nullptr); }
void BM_TextKeywordFallback(benchmark::State& state) { run_text(state, "(handled", nullptr); }
void BM_TextFieldFilter(benchmark::State& state) {
  static const auto filters =
      brindlex::query::build_field_filters({{"level", {"error", "warn"}}});
  run_text(state, "", &filters);
}

// The store's own scans over the same 100,000 entries held in a LogStore:
// filter_stored over a snapshot (as set_tab_query and aggregate_fields run
// it), filtered_window with a limit covering the store and its answer text
// (query_logs_window), and the aggregation of the matches (aggregate_fields
// with a query). These run in slices on a few threads where the machine has
// the cores (taskset -c 0 for one).
const brindlex::log_store::LogStore& bench_store() {
  static const brindlex::log_store::LogStore store = [] {
    brindlex::log_store::LogStore s(200000);
    for (const std::string& text : stored_texts()) {
      Json entry = *brindlex::records::parse_json(text);
      entry.erase("id");
      s.add(std::move(entry));
    }
    return s;
  }();
  return store;
}

void run_store_filter(benchmark::State& state, const char* query) {
  const auto all = bench_store().snapshot();
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = all;
    state.ResumeTiming();
    brindlex::log_store::filter_stored(copy, query, "msg", nullptr);
    kept = copy.size();
  }
  state.counters["kept"] = static_cast<double>(kept);
}

void BM_StoreFilterFieldEqualsString(benchmark::State& state) {
  run_store_filter(state, "level = \"error\"");
}
void BM_StoreFilterFieldNumber(benchmark::State& state) {
  run_store_filter(state, "latency_ms > 900");
}
void BM_StoreFilterFreeText(benchmark::State& state) { run_store_filter(state, "user-0042"); }

void BM_StoreFilteredWindowAnswer(benchmark::State& state) {
  const auto& store = bench_store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto w = store.filtered_window("level = \"error\"", "msg", nullptr, std::nullopt,
                                   brindlex::log_store::WindowDirection::Latest, 100000);
    const std::string text = brindlex::log_store::window_text(w);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The aggregation of the 25,000 matches of level = "error", read from their
// texts, and (for comparison) of the same entries parsed into trees first.
void BM_AggregateMatches(benchmark::State& state) {
  auto matches = bench_store().snapshot();
  brindlex::log_store::filter_stored(matches, "level = \"error\"", "msg", nullptr);
  std::size_t fields = 0;
  for (auto _ : state) {
    const auto result = brindlex::log_store::aggregate_entries(matches, {}, "msg");
    fields = result.size();
  }
  state.counters["fields"] = static_cast<double>(fields);
}
void BM_AggregateMatchesParsed(benchmark::State& state) {
  auto matches = bench_store().snapshot();
  brindlex::log_store::filter_stored(matches, "level = \"error\"", "msg", nullptr);
  std::size_t fields = 0;
  for (auto _ : state) {
    std::vector<Json> values;
    values.reserve(matches.size());
    for (const auto& e : matches) values.push_back(e->with_id());
    const auto result = brindlex::log_store::aggregate_entries(values, {}, "msg");
    fields = result.size();
  }
  state.counters["fields"] = static_cast<double>(fields);
}

long resident_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

void BM_MemoryAfterDistinctRegexQueries(benchmark::State& state) {
  std::vector<Json> small(stored_entries().begin(), stored_entries().begin() + 100);
  long middle = 0, end = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      if (i == 5000) middle = resident_kib();
      std::vector<Json> copy = small;
      const std::string q =
          "msg =~ ~\"timeout.*" + std::to_string(i) + "$\" OR msg = x" + std::to_string(i) + "*";
      brindlex::query::filter_logs(copy, q, "msg", nullptr);
      benchmark::DoNotOptimize(copy.data());
    }
    end = resident_kib();
  }
  state.counters["rss_kib_at_5000"] = static_cast<double>(middle);
  state.counters["rss_kib_growth_5000_to_10000"] = static_cast<double>(end - middle);
}

BENCHMARK(BM_FieldEqualsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldWildcardAllPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFieldEqualsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFieldWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFieldRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFreeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchKeywordFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFieldFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFieldEqualsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFieldNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFieldWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFieldRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextAndOrNot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFreeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextKeywordFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFieldFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFilterFieldEqualsString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFilterFieldNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFilterFreeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFilteredWindowAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AggregateMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AggregateMatchesParsed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryAfterDistinctRegexQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
