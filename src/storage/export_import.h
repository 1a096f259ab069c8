#pragma once
// Export and import of library items.
//
// Export: one processor, pipeline or grok pattern pack becomes an ExportFile
// (records/export.h) that carries the item, its examples and the library
// items it needs. The builders only read the stores, one read lock at a time.
//
// Import: the file is read and checked whole (the content read as its
// declared record, every step's processor reference); then, under the write
// locks of the pack, processor and pipeline stores (taken in that order),
// every item is decided against the library and the items created before it,
// and the records the stores' saves would append are built, each checked by
// its store's save rule. Only when all of that holds is each store file that
// gains records written, once. Two imports of one file never both create an
// item.
//
// The decision rules are plain functions over the store lists, so the
// preview and the execution share them.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/export.h"
#include "records/library.h"
#include "records/result.h"
#include "storage/grok_library_store.h"
#include "storage/pipeline_store.h"
#include "storage/processor_store.h"
#include "storage/write_gate.h"

namespace brindlex::storage::export_import {

// ---------------------------------------------------------------------------
// Export building

// "Processor not found" when no processor has the id. Pattern-pack
// dependencies only for a grok processor with additional patterns: then
// every user pack, in stored order.
boost::asio::awaitable<Result<records::ExportFile>> export_processor(ProcessorStore& processors,
                                                                     GrokLibraryStore& packs,
                                                                     records::Uuid id);

// "Pipeline not found" when no pipeline has the id. Each processor is
// exported once, in the order of the first step that uses it; a step whose
// processor is not in the store is left out (its reference would otherwise
// name another step's processor).
boost::asio::awaitable<Result<records::ExportFile>> export_pipeline(PipelineStore& pipelines,
                                                                    ProcessorStore& processors,
                                                                    GrokLibraryStore& packs,
                                                                    records::Uuid id);

// "Pattern pack not found" when no pack has the id; no dependencies.
boost::asio::awaitable<Result<records::ExportFile>> export_pattern_pack(GrokLibraryStore& packs,
                                                                        records::Uuid id);

// ---------------------------------------------------------------------------
// Decision rules

// Same kind, and: regex the same pattern; grok the same pattern and the same
// additional patterns, position by position. json and logfmt always match.
bool same_processor_config(const records::ProcessorConfig& a, const records::ProcessorConfig& b);

// JSON equality that tells number kinds apart: a whole number >= 0 (however
// the value stores it), a negative whole number and a floating-point number
// are three kinds, so 100 and 100.0 differ. Objects compare by key set.
bool same_json_value(const records::Json& a, const records::Json& b);

// The name itself when free, else "{name} (imported)", else "{name} (k)" for
// k = 1..99, else "{name} (h)" with h the first 8 hex digits of a fresh
// version-4 UUID (not tested against `taken`).
std::string unique_name(std::string_view name, const std::vector<std::string>& taken);

// The first pack (stored order) with the same pattern list is reused;
// otherwise created, under a free name when the name is taken.
records::ImportAction plan_pack_import(const std::vector<records::GrokPatternPack>& library,
                                       const records::ExportedPatternPack& pack);

// The first processor with an equal configuration is reused; otherwise
// created, under a free name when the name is taken.
records::ImportAction plan_processor_import(const std::vector<records::LogProcessor>& library,
                                            const records::ExportedProcessor& processor);

// The first pipeline that has as many steps, an equal multiline rule and,
// step by step, equal flags and a processor whose configuration equals that
// of the dependency the imported step refers to, is reused; otherwise
// created, under a free name when the name is taken. `processors` is the
// processor library the candidates' steps are looked up in.
records::ImportAction plan_pipeline_import(
    const std::vector<records::PipelineTemplate>& library,
    const std::vector<records::LogProcessor>& processors,
    const records::ExportedPipelineContent& content,
    const std::vector<records::ExportedProcessor>& dependencies);

// ---------------------------------------------------------------------------
// Import

// "Invalid export file: {e}".
std::string invalid_export_file(std::string_view e);

struct ImportStores {
  std::shared_ptr<ProcessorStore> processors;
  std::shared_ptr<PipelineStore> pipelines;
  std::shared_ptr<GrokLibraryStore> packs;
  // The gate the program's end closes; nullptr: StoreWriteGate::process().
  StoreWriteGate* gate = nullptr;
};

// An import that the program's end caught before it wrote anything.
inline constexpr const char* kImportStoppedByShutdown =
    "The import was not saved: Brindlex is shutting down";

// What an import of `text` would do, item by item, against the current
// library; writes nothing. Fails only when the text is no export file or its
// content does not read as its declared record.
boost::asio::awaitable<Result<records::ImportPreview>> analyze_import(ImportStores stores,
                                                                      std::string text);

// Imports `text`: dependency packs, dependency processors, then the main
// item. Nothing is written unless every item passes its checks; then each
// store file is written once (packs, processors, pipelines), and only a
// failing write stops the import halfway (the files written before it stay).
// The gate's close waits for those writes; an import that finds the gate
// closed writes nothing (kImportStoppedByShutdown).
boost::asio::awaitable<Result<records::ImportResult>> execute_import(ImportStores stores,
                                                                     std::string text);

}  // namespace brindlex::storage::export_import
