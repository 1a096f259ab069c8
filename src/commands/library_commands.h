#pragma once
// The bodies of the library commands: processors, pipelines, grok packs and
// their ".grok" files. Each takes its store out of the ParserState, runs one
// store operation and answers the result in its record's key order (null for
// nothing), or the operation's message alone. No body emits an event, and a
// change to a pipeline does not reach the tabs: each tab keeps its own copy.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "commands/state.h"
#include "log_parser/pipeline_trace.h"
#include "records/json.h"
#include "records/result.h"
#include "records/uuid.h"
#include "runtime/runtime.h"
#include "storage/library_types.h"

namespace brindlex::commands {

using LibraryReply = boost::asio::awaitable<Result<records::Json>>;

// --- processors ----------------------------------------------------------------------
LibraryReply list_processors(ParserState& parser);
LibraryReply list_processor_summaries(ParserState& parser);
// The first processor with the id, or null.
LibraryReply get_processor(ParserState& parser, records::Uuid id);
LibraryReply save_processor(ParserState& parser, storage::SaveProcessorRequest request);
LibraryReply delete_processor(ParserState& parser, records::Uuid id);
LibraryReply duplicate_processor(ParserState& parser, records::Uuid id);
// {"pipelines": [...]}: the pipelines with a step naming the processor.
LibraryReply get_processor_dependents(ParserState& parser, records::Uuid id);

// --- pipelines -----------------------------------------------------------------------
LibraryReply list_pipelines(ParserState& parser);
LibraryReply list_pipeline_summaries(ParserState& parser);
LibraryReply get_pipeline(ParserState& parser, records::Uuid id);
LibraryReply save_pipeline_template(ParserState& parser, storage::SavePipelineRequest request);
LibraryReply delete_pipeline(ParserState& parser, records::Uuid id);
LibraryReply duplicate_pipeline(ParserState& parser, records::Uuid id);
// {"tabs": [...]}: the open tabs, in tab order, whose pipeline copy carries
// the id (also after the pipeline's deletion); empty before the tab manager
// exists.
records::Json get_pipeline_dependents(ServerState& server, const records::Uuid& id);

// --- grok packs ----------------------------------------------------------------------
LibraryReply list_grok_pattern_packs(ParserState& parser);
LibraryReply list_grok_pattern_pack_summaries(ParserState& parser);
LibraryReply get_grok_pattern_pack(ParserState& parser, records::Uuid id);
LibraryReply save_grok_pattern_pack(ParserState& parser,
                                    storage::SaveGrokPatternPackRequest request);
LibraryReply delete_grok_pattern_pack(ParserState& parser, records::Uuid id);
// {"processors": [...]}: the grok processors whose additional patterns carry
// a name of the pack; empty for an unknown pack (the processors unread).
LibraryReply get_grok_pack_dependents(ParserState& parser, records::Uuid id);
LibraryReply list_all_library_patterns(ParserState& parser);

// --- ".grok" files -------------------------------------------------------------------
// Reads and parses the file on the blocking pool (no lock held), then appends
// the pack under the store's write lock and saves. "Failed to read grok file
// at {path}", "No valid patterns found in file" or the save's message.
LibraryReply import_grok_file(ParserState& parser, runtime::Runtime& rt, std::string file_path);
// ["{slug}.grok", text], after the copy in the exports folder is written.
LibraryReply export_grok_pack(ParserState& parser, records::Uuid id);
// The export, then the text written at `file_path` through the user-file
// writer (the old file stays whole on failure): null, or "Failed to write
// file: {e}". Runs on the blocking pool.
LibraryReply export_grok_pack_to_file(ParserState& parser, runtime::Runtime& rt, records::Uuid id,
                                      std::string file_path);

// --- trying patterns and pipelines ---------------------------------------------------
// A grok (inline pattern, the given additional patterns, no stored or library
// patterns) or regex pattern tried once on `input`, parsed on the blocking
// pool: {matched, parsed, error}. Any type but "grok" and "regex" is refused
// with "Unsupported processor type for pattern test: {type}".
LibraryReply test_processor_pattern(runtime::Runtime& rt, std::string processor_type,
                                    std::string pattern,
                                    std::vector<records::NamedPattern> additional_patterns,
                                    std::string input);
// The pipeline as the editor holds it, over the sample: the processors its
// steps name are copied from the store, then the run goes to the blocking
// pool. Every pipeline problem is reported inside the result.
LibraryReply preview_pipeline(ParserState& parser, runtime::Runtime& rt,
                              pipeline::PipelinePreviewRequest request);

}  // namespace brindlex::commands
