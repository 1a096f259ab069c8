// A field query and the field counts over a store of N packed access entries
// (as the built-in access-log processor stores them), on the calling thread
// plus the store's own slices:
//
//   BM_ColumnsFresh      LogStore::matching with no columns yet (the column
//                        of the field is built, then decides)
//   BM_ColumnsAgain      the same query once the column exists
//   BM_PerEntry          filter_stored over a snapshot: every entry decided
//                        from its packed fields (what the store did before)
//   BM_AggregateColumns  LogStore::aggregate (all fields, from their columns)
//   BM_AggregatePerEntry aggregate_entries over a snapshot
//   BM_PackedFreeText/q  LogStore::matching of a free-text query, which the
//                        columns leave to each entry's line and fields
//                        (100,000 entries): q=0 a word no line holds, 1 a
//                        phrase across two fields that a few hold, 2 a word
//                        every line holds
//   BM_PackedFreeTextJson/q the same over 100,000 packed JSON lines (the
//                        line as written, then the parsed value): q=0 a word
//                        none holds, 1 a value's text in some, 2 a key every
//                        line holds (found in the line only)
//
// Counters: matches, and the bytes the columns take per entry.
//
//   build/bench/bench_query --benchmark_filter=Columns\|PerEntry\|Aggregate\|Packed

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "log_store/aggregate.h"
#include "log_store/log_store.h"

namespace {

using namespace brindlex::log_store;

std::int64_t fixed_clock() {
  return 1'765'767'600'000;
}

// The fields of a combined access line, as slices of it (names ascending).
std::unique_ptr<LogStore> access_store(std::size_t n) {
  auto store = std::make_unique<LogStore>(n, &fixed_clock);
  static const char* kVerbs[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
  static const char* kStatus[] = {"200", "200", "200", "304", "404", "500", "200", "503"};
  LogStore::Arrival arrival;
  arrival.received_at = "2026-12-15T03:00:00+00:00";
  arrival.parsed_by = "a1b2c3d4-0000-4000-8000-000000000001";
  arrival.parsed_by_name = "Apache Combined Log";
  const std::size_t batch = 4096;
  std::vector<StoredPtr> built;
  for (std::size_t i = 0; i < n;) {
    const std::size_t k = std::min(batch, n - i);
    const std::uint64_t first = store->reserve_ids(k);
    built.clear();
    for (std::size_t j = 0; j < k; ++j, ++i) {
      const std::string ip = "10.0." + std::to_string(i % 251) + "." + std::to_string(i % 13);
      const std::string ts = "15/Dec/2026:03:" + std::to_string(10 + i % 50) + ":" +
                             std::to_string(10 + i % 50) + " +0000";
      const std::string verb = kVerbs[i % 6];
      const std::string path = "/api/v1/items/" + std::to_string(i % 5000);
      const std::string status = kStatus[(i / 3) % 8];
      const std::string bytes = std::to_string(200 + i % 9000);
      const std::string line = ip + " - - [" + ts + "] \"" + verb + " " + path +
                               " HTTP/1.1\" " + status + " " + bytes +
                               " \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"";
      const std::string_view l(line);
      auto at = [&](const std::string& part) { return l.substr(l.find(part), part.size()); };
      const LogStore::StringField fields[] = {
          {"agent", at("Mozilla/5.0 (X11; Linux x86_64)")},
          {"auth", l.substr(ip.size() + 3, 1)},
          {"bytes", l.substr(l.rfind(bytes + " \"-\""), bytes.size())},
          {"clientip", l.substr(0, ip.size())},
          {"httpversion", l.substr(l.find("HTTP/1.1") + 5, 3)},
          {"ident", l.substr(ip.size() + 1, 1)},
          {"referrer", l.substr(l.find("\"-\"") + 1, 1)},
          {"request", at(path)},
          {"response", l.substr(l.find("\" " + status) + 2, 3)},
          {"timestamp", at(ts)},
          {"verb", at(verb)},
      };
      built.push_back(store->build(
          LogStore::prepare_received_strings(line, fields, "grok", arrival), first + j));
    }
    store->add_built(built);
  }
  return store;
}

LogStore& store_of(std::size_t n) {
  static std::unique_ptr<LogStore> stores[2];
  auto& s = stores[n > 500'000 ? 1 : 0];
  if (!s) s = access_store(n);
  return *s;
}

constexpr const char* kQuery = "response = \"404\"";

void report(benchmark::State& state, const LogStore& store, std::size_t matches) {
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["column_B_per_entry"] =
      static_cast<double>(store.column_figures().bytes) / static_cast<double>(store.len());
}

void BM_ColumnsFresh(benchmark::State& state) {
  LogStore& store = store_of(static_cast<std::size_t>(state.range(0)));
  std::size_t matches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.drop_columns();
    state.ResumeTiming();
    matches = store.matching(kQuery, "message", nullptr).entries.size();
  }
  report(state, store, matches);
}

void BM_ColumnsAgain(benchmark::State& state) {
  LogStore& store = store_of(static_cast<std::size_t>(state.range(0)));
  std::size_t matches = store.matching(kQuery, "message", nullptr).entries.size();
  for (auto _ : state) matches = store.matching(kQuery, "message", nullptr).entries.size();
  report(state, store, matches);
}

void BM_PerEntry(benchmark::State& state) {
  LogStore& store = store_of(static_cast<std::size_t>(state.range(0)));
  std::size_t matches = 0;
  for (auto _ : state) {
    std::vector<StoredPtr> entries = store.snapshot();
    filter_stored(entries, kQuery, "message", nullptr);
    matches = entries.size();
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_AggregateColumns(benchmark::State& state) {
  LogStore& store = store_of(static_cast<std::size_t>(state.range(0)));
  std::size_t fields = 0;
  for (auto _ : state) fields = store.aggregate({}, "message").size();
  state.counters["fields"] = static_cast<double>(fields);
  report(state, store, 0);
}

void BM_AggregatePerEntry(benchmark::State& state) {
  LogStore& store = store_of(static_cast<std::size_t>(state.range(0)));
  std::size_t fields = 0;
  for (auto _ : state) fields = aggregate_entries(store.snapshot(), {}, "message").size();
  state.counters["fields"] = static_cast<double>(fields);
}

void BM_PackedFreeText(benchmark::State& state) {
  static const char* kTerms[] = {"timeout", "\"GET /api/v1/items/42 HTTP\"", "mozilla"};
  LogStore& store = store_of(100'000);
  const char* query = kTerms[state.range(0)];
  std::size_t matches = 0;
  for (auto _ : state) matches = store.matching(query, "message", nullptr).entries.size();
  state.counters["matches"] = static_cast<double>(matches);
}

// Packed JSON lines of about ten members, received as a tab stores them.
const LogStore& json_store() {
  static const std::unique_ptr<LogStore> store = [] {
    auto s = std::make_unique<LogStore>(100'000, &fixed_clock);
    static const char* kLevels[] = {"info", "debug", "warn", "error", "info", "trace"};
    LogStore::Arrival arrival;
    arrival.received_at = "2026-12-15T03:00:00+00:00";
    for (int i = 0; i < 100'000; ++i) {
      const std::string n = std::to_string(i);
      // As a logger writes it, and as the store keeps the value (keys sorted).
      const std::string line = "{\"ts\": \"2026-12-15T03:00:00.123Z\", \"level\": \"" +
                               std::string(kLevels[i % 6]) + "\", \"msg\": \"request served #" + n +
                               "\", \"service\": \"api\", \"host\": \"node-" + std::to_string(i % 16) +
                               "\", \"status\": 200, \"request_id\": \"req-" + n + "\"}";
      const std::string value = "{\"host\":\"node-" + std::to_string(i % 16) + "\",\"level\":\"" +
                                kLevels[i % 6] + "\",\"msg\":\"request served #" + n +
                                "\",\"request_id\":\"req-" + n +
                                "\",\"service\":\"api\",\"status\":200,\"ts\":\"2026-12-15T03:00:00.123Z\"}";
      s->add_prepared(LogStore::prepare_received_json(line, value, arrival));
    }
    return s;
  }();
  return *store;
}

void BM_PackedFreeTextJson(benchmark::State& state) {
  static const char* kTerms[] = {"timeout", "req-4242", "request_id"};
  const LogStore& store = json_store();
  const char* query = kTerms[state.range(0)];
  std::size_t matches = 0;
  for (auto _ : state) matches = store.matching(query, "message", nullptr).entries.size();
  state.counters["matches"] = static_cast<double>(matches);
}

#define SIZES ->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ColumnsFresh) SIZES;
BENCHMARK(BM_ColumnsAgain) SIZES;
BENCHMARK(BM_PerEntry) SIZES;
BENCHMARK(BM_AggregateColumns) SIZES;
BENCHMARK(BM_AggregatePerEntry) SIZES;
BENCHMARK(BM_PackedFreeText)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedFreeTextJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
