#pragma once
// The library as a whole: the four stores opened together at start-up, and
// the start-up merge that adds missing built-in items to them.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "storage/error.h"
#include "storage/grok_library_store.h"
#include "storage/pattern_store.h"
#include "storage/pipeline_store.h"
#include "storage/processor_store.h"

namespace brindlex::storage {

struct LibraryStores {
  std::shared_ptr<PatternStore> patterns;
  std::shared_ptr<ProcessorStore> processors;
  std::shared_ptr<PipelineStore> pipelines;
  std::shared_ptr<GrokLibraryStore> grok_library;
};

// Runs `open()` (a store's open under `data_folder`). When it fails on the
// store file itself (unreadable, not the store's JSON, a folder at its
// name), the file is set aside and `open()` runs once more without it, so
// the store starts from its built-ins; `kept` then says where the file went.
// A failure of the store's folders, or of the setting aside, is returned as
// the first open's error.
template <class Open>
auto open_setting_aside(const std::filesystem::path& data_folder,
                        const detail::StoreLayout& layout, Open open,
                        std::optional<SetAsideFile>& kept) -> decltype(open()) {
  auto opened = open();
  if (opened || !detail::is_store_file_failure(opened.store_error(), layout)) return opened;
  const std::filesystem::path file = data_folder / layout.folder / layout.file;
  auto moved = set_aside(file);
  if (!moved) return opened;
  const StoreError& e = opened.store_error();
  kept = SetAsideFile{file, *moved, e.cause.empty() ? e.message : e.message + ": " + e.cause};
  return open();
}

// Opens the four stores in the data folder of the environment, in the order
// patterns, processors, pipelines, grok packs; the first failure is returned
// (its cause kept for the start-up report).
StoreResult<LibraryStores> open_library();

// The built-in items, as plain lists (the catalogue, or a test's own).
struct BuiltinCatalogue {
  std::vector<records::LogProcessor> processors;
  std::vector<records::PipelineTemplate> pipelines;
  std::vector<records::GrokPatternPack> packs;

  // A fresh build of the program's catalogue.
  static BuiltinCatalogue build();
};

struct MergeOutcome {
  std::size_t processors_added = 0;
  std::size_t pipelines_added = 0;
  std::size_t packs_added = 0;
  std::vector<StoreError> errors;  // one per store whose save failed
};

// The start-up merge: for processors, then pipelines, then grok packs, under
// each store's write lock, appends every built-in item whose id the store does
// not hold and saves the store. A store whose save fails keeps its previous
// list; the other stores are merged all the same.
boost::asio::awaitable<MergeOutcome> merge_builtins(LibraryStores stores,
                                                    BuiltinCatalogue catalogue);
MergeOutcome merge_builtins_blocking(const LibraryStores& stores,
                                     const BuiltinCatalogue& catalogue);

}  // namespace brindlex::storage
