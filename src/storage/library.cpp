/*
 * Opens the library's stores and merges the built-in items into them. Each open() here finds the
 * data folder and passes on a function that builds its defaults; open_library() chains the opens
 * and stops at the first failure. The merges need stores that are already open, and they leave the
 * pattern store alone, as the catalogue has no patterns.
 */
#include "storage/library.h"

#include "storage/builtin_catalogue.h"

namespace brindlex::storage {

StoreResult<std::shared_ptr<ProcessorStore>> ProcessorStore::open() {
  auto folder = data_folder();
  if (!folder) return folder.store_error();
  return open(*folder, [] { return builtin_processors(); });
}

StoreResult<std::shared_ptr<PipelineStore>> PipelineStore::open() {
  auto folder = data_folder();
  if (!folder) return folder.store_error();
  return open(*folder, [] { return builtin_pipelines(); });
}

StoreResult<std::shared_ptr<GrokLibraryStore>> GrokLibraryStore::open() {
  auto folder = data_folder();
  if (!folder) return folder.store_error();
  return open(*folder, [] { return builtin_grok_packs(); });
}

// On a failure the local `stores` is dropped with its pointers to the stores opened so far, so a
// caller never gets a partly filled set.
StoreResult<LibraryStores> open_library() {
  LibraryStores stores;
  auto patterns = PatternStore::open();
  if (!patterns) return patterns.store_error();
  stores.patterns = std::move(*patterns);
  auto processors = ProcessorStore::open();
  if (!processors) return processors.store_error();
  stores.processors = std::move(*processors);
  auto pipelines = PipelineStore::open();
  if (!pipelines) return pipelines.store_error();
  stores.pipelines = std::move(*pipelines);
  auto packs = GrokLibraryStore::open();
  if (!packs) return packs.store_error();
  stores.grok_library = std::move(*packs);
  return stores;
}

BuiltinCatalogue BuiltinCatalogue::build() {
  return {builtin_processors(), builtin_pipelines(), builtin_grok_packs()};
}

namespace {
// A failure leaves `added` at its initial 0 and is only recorded, so the next store still gets its
// turn. If processors fail and the others add 2 and 1, the outcome is 0, 2, 1 with one error.
void note(StoreResult<std::size_t>&& r, std::size_t& added, std::vector<StoreError>& errors) {
  if (r) {
    added = *r;
  } else {
    errors.push_back(r.store_error());
  }
}
}  // namespace

// Both parameters are taken by value: they live in the coroutine frame, so stores and lists
// outlast each co_await even if the caller's own copies are gone.
boost::asio::awaitable<MergeOutcome> merge_builtins(LibraryStores stores,
                                                    BuiltinCatalogue catalogue) {
  MergeOutcome out;
  note(co_await stores.processors->merge_builtins(std::move(catalogue.processors)),
       out.processors_added, out.errors);
  note(co_await stores.pipelines->merge_builtins(std::move(catalogue.pipelines)),
       out.pipelines_added, out.errors);
  note(co_await stores.grok_library->merge_builtins(std::move(catalogue.packs)), out.packs_added,
       out.errors);
  co_return out;
}

// References suffice here, since the work ends before the return; the catalogue is not moved from
// and can be used again.
MergeOutcome merge_builtins_blocking(const LibraryStores& stores,
                                     const BuiltinCatalogue& catalogue) {
  MergeOutcome out;
  note(stores.processors->merge_builtins_blocking(catalogue.processors), out.processors_added,
       out.errors);
  note(stores.pipelines->merge_builtins_blocking(catalogue.pipelines), out.pipelines_added,
       out.errors);
  note(stores.grok_library->merge_builtins_blocking(catalogue.packs), out.packs_added, out.errors);
  return out;
}

}  // namespace brindlex::storage
