// Library store figures: opening and merging a large processors.json, and the
// latency of one save (render + atomic write with fsync) by library size.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/record.h"
#include "storage/builtin_catalogue.h"
#include "storage/library_folder.h"
#include "storage/processor_store.h"

namespace {

namespace fs = std::filesystem;
using brindlex::records::LogProcessor;
using brindlex::records::ProcessorFile;
using brindlex::storage::ProcessorStore;

// Times the processor store from several sides: opening and merging a large file, saving one
// change, rendering alone and writing alone. The benchmarks build their records with
// user_processor and, where they touch the disk, work in a new temporary folder that they remove
// at the end. The last three run at the same library sizes, so the cost of a save can be set
// against its rendering and its write. Set-up stays outside the timed loops.
fs::path temp_data_folder() {
  std::string tmpl = (fs::temp_directory_path() / "brindlex-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return fs::path(tmpl) / "data";
}

LogProcessor user_processor(std::size_t i) {
  LogProcessor p;
  p.id = brindlex::records::Uuid::v4();
  p.name = "Processor " + std::to_string(i);
  p.description = "A user processor for access logs of service " + std::to_string(i);
  p.config.type = brindlex::records::ProcessorConfig::Type::Grok;
  p.config.pattern =
      "%{IPORHOST:client} %{USER:ident} %{USER:auth} \\[%{HTTPDATE:timestamp}\\] "
      "\"%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:httpversion}\" %{NUMBER:status}";
  // The pattern text is the same for all records; this extra pattern, like the name and
  // description, varies with i.
  p.config.additional_patterns = {{"SERVICE", "[a-z]+-" + std::to_string(i)}};
  p.created_at = p.updated_at = brindlex::records::Timestamp::now();
  p.sample_logs = {"127.0.0.1 - - [10/Oct/2024:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200",
                   "10.0.0.2 - bob [10/Oct/2024:13:55:37 +0000] \"POST /api HTTP/1.1\" 201"};
  p.usage_notes = "Written for the benchmark.";
  return p;
}

ProcessorFile file_of(std::size_t n) {
  ProcessorFile f;
  for (std::size_t i = 0; i < n; ++i) f.processors.push_back(user_processor(i));
  return f;
}

void BM_OpenAndMerge5MB(benchmark::State& state) {
  const fs::path data = temp_data_folder();
  ProcessorFile f;
  std::string text;
  // Adds 200 records at a time and renders them all again until the text reaches 5 MiB (5242880
  // bytes), so the file may end somewhat larger.
  while (text.size() < 5u * 1024 * 1024) {
    // The current size serves as the next index, so numbering continues from one batch to the
    // next.
    for (int i = 0; i < 200; ++i) f.processors.push_back(user_processor(f.processors.size()));
    text = brindlex::records::to_pretty(f);
  }
  // Opening an output stream does not create missing folders, so this has to come first.
  fs::create_directories(data / "processors");
  // The stream is a temporary, closed at the end of this statement, so the text has left its
  // buffer before the store opens the file.
  std::ofstream(data / "processors/processors.json", std::ios::binary) << text;
  const auto builtins = brindlex::storage::builtin_processors();
  for (auto _ : state) {
    auto store = ProcessorStore::open(data, [] { return std::vector<LogProcessor>{}; });
    if (!store) state.SkipWithError(store.error().c_str());
    auto merged = (*store)->merge_builtins_blocking(builtins);
    if (!merged) state.SkipWithError(merged.error().c_str());
    benchmark::DoNotOptimize(merged);
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["processors"] = static_cast<double>(f.processors.size());
  // data is the "data" folder inside the temporary one, so removing its parent clears everything.
  fs::remove_all(data.parent_path());
}
BENCHMARK(BM_OpenAndMerge5MB)->Unit(benchmark::kMillisecond);

// One update of a user processor through upsert: validation, write lock,
// change, render of the whole file, atomic write with fsync.
void BM_SaveLatency(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const fs::path data = temp_data_folder();
  ProcessorFile f = file_of(n);
  // Picks a record from the middle of the list: index 500 of 1000.
  const auto target = f.processors[n / 2].id;
  // The callback hands over the prepared records as the store's starting content.
  auto store = ProcessorStore::open(data, [&] { return f.processors; }).value();
  brindlex::storage::SaveProcessorRequest r;
  // Carrying the id of an existing record makes each save an update, so the library keeps its size
  // from pass to pass.
  r.id = target;
  r.config.type = brindlex::records::ProcessorConfig::Type::Json;
  std::size_t i = 0;
  for (auto _ : state) {
    // A new name per pass gives each save a real change to write.
    r.name = "Renamed " + std::to_string(i++);
    auto saved = store->upsert_blocking(r);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  // Measured after the loop, so it is the size of the file as last saved.
  state.counters["file_MB"] =
      static_cast<double>(fs::file_size(store->file_path())) / (1024.0 * 1024.0);
  fs::remove_all(data.parent_path());
}
BENCHMARK(BM_SaveLatency)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The rendering alone, to separate it from the file write.
void BM_RenderOnly(benchmark::State& state) {
  const ProcessorFile f = file_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(brindlex::records::to_pretty(f));
}
BENCHMARK(BM_RenderOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The atomic write alone (temporary file, fsync, rename, folder fsync).
void BM_WriteAtomicOnly(benchmark::State& state) {
  const fs::path data = temp_data_folder();
  // Rendered once before the loop, so the passes time the write and not the rendering.
  const std::string text =
      brindlex::records::to_pretty(file_of(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    // Each pass replaces the same file with the same text. The folder is under the system's
    // temporary directory, so the cost of fsync is that of its file system.
    auto s = brindlex::storage::write_atomic(data / "processors/processors.json", text);
    if (!s) state.SkipWithError(s.error().c_str());
  }
  fs::remove_all(data.parent_path());
}
BENCHMARK(BM_WriteAtomicOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
