// Import of a large export file into an empty library: the wall time of one
// execute_import and what it wrote, from /proc/self/io (write_bytes: what
// reached the block layer; wchar: what went through write()), against the
// size of the three store files it leaves.
//
// The file: a pipeline export whose dependencies are N/10 pattern packs and
// the rest processors (all distinct), the pipeline using every processor.
//
//   build/bench/bench_stores --benchmark_filter=Import
//
// The library lives in a folder under the current directory (a real disk:
// /tmp may be a tmpfs, where nothing reaches a block device).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "records/export.h"
#include "records/record.h"
#include "storage/export_import.h"

namespace {

namespace fs = std::filesystem;
namespace ei = brindlex::storage::export_import;
using brindlex::records::ExportedPatternPack;
using brindlex::records::ExportedPipelineContent;
using brindlex::records::ExportedProcessor;
using brindlex::records::ExportFile;
using brindlex::records::ProcessorConfig;
using brindlex::records::Uuid;

// Measures one import of a generated export file and compares the bytes it wrote with the size of
// the store files left behind. export_text builds the input once; each iteration then makes an
// empty library in a new folder, reads the process's I/O counters, runs the import and reads them
// again. Set-up, checks and removal happen with the timer paused. The counters belong to the whole
// process, so anything else writing between the two readings would be counted too.
std::map<std::string, std::uint64_t> proc_io() {
  std::map<std::string, std::uint64_t> out;
  std::ifstream in("/proc/self/io");
  // Keys arrive with their colon, as in "wchar:", and the loop cuts off that last character.
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) out[key.substr(0, key.size() - 1)] = value;
  return out;
}

std::string export_text(std::size_t items) {
  const std::size_t packs = items / 10;
  // The pipeline itself is the one item taken off: 1000 items are 100 packs, 899 processors and 1
  // pipeline. The subtraction is unsigned, so items must be at least 1.
  const std::size_t processors = items - packs - 1;
  ExportFile f;
  f.version = 1;
  f.export_type = brindlex::records::ExportType::Pipeline;
  f.exported_at = brindlex::records::Timestamp::now();
  for (std::size_t i = 0; i < packs; ++i) {
    ExportedPatternPack p;
    p.original_id = Uuid::v4();
    p.name = "Service pack " + std::to_string(i);
    p.description = "Names of the services of team " + std::to_string(i);
    p.category = "Services";
    p.patterns = {{"SERVICE_" + std::to_string(i), "svc-[a-z]+-" + std::to_string(i)},
                  {"REGION_" + std::to_string(i), "(eu|us|ap)-[a-z]+-" + std::to_string(i)}};
    f.dependencies.pattern_packs.push_back(std::move(p));
  }
  ExportedPipelineContent content;
  content.name = "Everything";
  for (std::size_t i = 0; i < processors; ++i) {
    ExportedProcessor p;
    p.original_id = Uuid::v4();
    p.name = "Access log " + std::to_string(i);
    p.description = "Access lines of service " + std::to_string(i);
    p.config.type = ProcessorConfig::Type::Regex;
    // The number at the end makes each pattern different. The sample log below ends in the same
    // number, so it matches its own processor's pattern.
    p.config.pattern = R"(^(?<client>\S+) \S+ (?<user>\S+) \[(?<time>[^\]]+)\] "(?<method>\w+) )"
                       R"((?<path>\S+)[^"]*" (?<status>\d{3}) svc-)" +
                       std::to_string(i);
    p.sample_logs = {"10.0.0.1 - bob [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 svc-" +
                     std::to_string(i)};
    f.dependencies.processors.push_back(std::move(p));
    // i is also the position the processor has just taken in the dependency list, so the steps
    // follow that list one for one.
    content.steps.push_back({i, false, std::nullopt, std::nullopt});
  }
  f.content = brindlex::records::to_value(content);
  return brindlex::records::to_compact(f);
}

// root is the whole temporary folder, kept so that it can be removed in one call; the stores live
// in "data" below it.
struct Library {
  fs::path root;
  ei::ImportStores stores;
};

Library empty_library() {
  std::string tmpl = (fs::current_path() / "brindlex-import-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  Library lib{tmpl, {}};
  const fs::path data = lib.root / "data";
  // The callback supplies the records a new store starts with; here and for the other two stores
  // it gives none.
  lib.stores.processors = brindlex::storage::ProcessorStore::open(data, [] {
                            return std::vector<brindlex::records::LogProcessor>{};
                          }).value();
  lib.stores.pipelines = brindlex::storage::PipelineStore::open(data, [] {
                           return std::vector<brindlex::records::PipelineTemplate>{};
                         }).value();
  lib.stores.packs = brindlex::storage::GrokLibraryStore::open(data, [] {
                       return std::vector<brindlex::records::GrokPatternPack>{};
                     }).value();
  return lib;
}

brindlex::Result<brindlex::records::ImportResult> run_import(const ei::ImportStores& stores,
                                                             std::string text) {
  // A private event loop turns the coroutine into a blocking call. run() returns when no work is
  // left, by which time the coroutine has filled out, and the dereference below relies on that.
  boost::asio::io_context io;
  std::optional<brindlex::Result<brindlex::records::ImportResult>> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await ei::execute_import(stores, std::move(text));
      },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

void BM_ImportIntoEmptyLibrary(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  const std::string text = export_text(items);
  double written = 0, wchar = 0, final_size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Library lib = empty_library();
    // Read after the stores are open, so bytes written while opening them are not charged to the
    // import.
    auto before = proc_io();
    state.ResumeTiming();
    auto r = run_import(lib.stores, text);
    state.PauseTiming();
    auto after = proc_io();
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    // created_count must equal the number asked for, pipeline included, or the figures would
    // describe a smaller import.
    if (r.ok() && r->created_count != items) state.SkipWithError("not every item was created");
    written += static_cast<double>(after["write_bytes"] - before["write_bytes"]);
    wchar += static_cast<double>(after["wchar"] - before["wchar"]);
    // Assigned, not summed: this is the size after the latest import, while the byte counts add up
    // and are averaged below.
    final_size = static_cast<double>(fs::file_size(lib.stores.processors->file_path()) +
                                     fs::file_size(lib.stores.pipelines->file_path()) +
                                     fs::file_size(lib.stores.packs->file_path()));
    fs::remove_all(lib.root);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["final_MB"] = final_size / 1e6;
  state.counters["written_MB"] = written / n / 1e6;
  state.counters["wchar_MB"] = wchar / n / 1e6;
  // Average bytes written per byte kept: 30 MB written for 10 MB of store files gives 3.
  state.counters["written_x_final"] = written / n / final_size;
}
// One iteration per size, so the reported figures come from a single import.
BENCHMARK(BM_ImportIntoEmptyLibrary)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
