// The library command bodies.

#include "commands/library_commands.h"

#include <malloc.h>

#include <optional>
#include <utility>

#include "commands/record_answer.h"
#include "log_parser/parse_records.h"
#include "log_parser/pattern_test.h"
#include "log_store/window_records.h"
#include "storage/grok_text.h"
#include "storage/user_file_write.h"

namespace brindlex::commands {

namespace {

using records::Json;
using records::Uuid;

// Samples from this size on give the freed memory of their run back.
constexpr std::size_t kTrimAfterSampleBytes = 256 * 1024;

Result<Json> null_or(const storage::StoreStatus& s) {
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

template <class R>
Result<Json> record_or(const storage::StoreResult<R>& r) {
  if (!r) return Error{r.error()};
  return record_value(*r);
}

template <class R>
Json record_or_null(const std::optional<R>& r) {
  if (!r) return Json(nullptr);
  return record_value(*r);
}

}  // namespace

// --- processors ----------------------------------------------------------------------

LibraryReply list_processors(ParserState& parser) {
  auto list = co_await parser.processor_store->list();
  co_return records_array(list);
}

LibraryReply list_processor_summaries(ParserState& parser) {
  co_return records_array(co_await parser.processor_store->list_summaries());
}

LibraryReply get_processor(ParserState& parser, Uuid id) {
  co_return record_or_null(co_await parser.processor_store->get(id));
}

LibraryReply save_processor(ParserState& parser, storage::SaveProcessorRequest request) {
  co_return record_or(co_await parser.processor_store->upsert(std::move(request)));
}

LibraryReply delete_processor(ParserState& parser, Uuid id) {
  co_return null_or(co_await parser.processor_store->remove(id));
}

LibraryReply duplicate_processor(ParserState& parser, Uuid id) {
  co_return record_or(co_await parser.processor_store->duplicate(id));
}

LibraryReply get_processor_dependents(ParserState& parser, Uuid id) {
  auto pipelines = co_await parser.pipeline_store->list();
  co_return record_value(storage::pipelines_using_processor(pipelines, id));
}

// --- pipelines -----------------------------------------------------------------------

LibraryReply list_pipelines(ParserState& parser) {
  auto list = co_await parser.pipeline_store->list();
  co_return records_array(list);
}

LibraryReply list_pipeline_summaries(ParserState& parser) {
  co_return records_array(co_await parser.pipeline_store->list_summaries());
}

LibraryReply get_pipeline(ParserState& parser, Uuid id) {
  co_return record_or_null(co_await parser.pipeline_store->get(id));
}

LibraryReply save_pipeline_template(ParserState& parser, storage::SavePipelineRequest request) {
  co_return record_or(co_await parser.pipeline_store->upsert(std::move(request)));
}

LibraryReply delete_pipeline(ParserState& parser, Uuid id) {
  co_return null_or(co_await parser.pipeline_store->remove(id));
}

LibraryReply duplicate_pipeline(ParserState& parser, Uuid id) {
  co_return record_or(co_await parser.pipeline_store->duplicate(id));
}

Json get_pipeline_dependents(ServerState& server, const Uuid& id) {
  log_store::TabList out;
  {
    std::lock_guard lock(server.tab_manager->mu);
    if (server.tab_manager->value) out.tabs = server.tab_manager->value->tabs_using_pipeline(id);
  }
  return record_value(out);
}

// --- grok packs ----------------------------------------------------------------------

LibraryReply list_grok_pattern_packs(ParserState& parser) {
  auto list = co_await parser.grok_library_store->list();
  co_return records_array(list);
}

LibraryReply list_grok_pattern_pack_summaries(ParserState& parser) {
  co_return records_array(co_await parser.grok_library_store->list_summaries());
}

LibraryReply get_grok_pattern_pack(ParserState& parser, Uuid id) {
  co_return record_or_null(co_await parser.grok_library_store->get(id));
}

LibraryReply save_grok_pattern_pack(ParserState& parser,
                                    storage::SaveGrokPatternPackRequest request) {
  co_return record_or(co_await parser.grok_library_store->upsert(std::move(request)));
}

LibraryReply delete_grok_pattern_pack(ParserState& parser, Uuid id) {
  co_return null_or(co_await parser.grok_library_store->remove(id));
}

LibraryReply get_grok_pack_dependents(ParserState& parser, Uuid id) {
  // One store lock at a time: the pack is copied, then the processors.
  auto pack = co_await parser.grok_library_store->get(id);
  if (!pack) co_return record_value(storage::ProcessorDependents{});
  auto processors = co_await parser.processor_store->list();
  co_return record_value(storage::processors_using_pack(*pack, processors));
}

LibraryReply list_all_library_patterns(ParserState& parser) {
  co_return records_array(co_await parser.grok_library_store->list_all_patterns());
}

// --- ".grok" files -------------------------------------------------------------------

LibraryReply import_grok_file(ParserState& parser, runtime::Runtime& rt, std::string file_path) {
  struct Read {
    std::optional<std::string> error;
    storage::GrokFileContents contents;
    std::string file_name;
  };
  // A FIFO or a slow device at the path must not hold a runtime worker. The
  // closure captures by reference only: a closure with members of its own
  // is not safe as a temporary inside co_await with this compiler.
  auto read_file = [&file_path] {
    Read out;
    auto text = storage::read_grok_file(file_path);
    if (!text) {
      out.error = text.error();
      return out;
    }
    out.file_name = storage::grok_import_file_name(file_path);
    out.contents = storage::parse_grok_file(*text, out.file_name);
    return out;
  };
  Read read = co_await rt.run_blocking(read_file);
  if (read.error) co_return Error{*read.error};
  if (read.contents.patterns.empty()) co_return Error{"No valid patterns found in file"};
  co_return record_or(co_await parser.grok_library_store->import_pack(std::move(read.contents),
                                                                      std::move(read.file_name)));
}

LibraryReply export_grok_pack(ParserState& parser, Uuid id) {
  auto exported = co_await parser.grok_library_store->export_pack(id);
  if (!exported) co_return Error{exported.error()};
  Json pair = Json::array({exported->file_name, exported->text});
  co_return pair;
}

LibraryReply export_grok_pack_to_file(ParserState& parser, runtime::Runtime& rt, Uuid id,
                                      std::string file_path) {
  auto exported = co_await parser.grok_library_store->export_pack(id);
  if (!exported) co_return Error{exported.error()};
  // The write flushes the file to disk: not on a runtime worker.
  const std::string& text = exported->text;
  auto write = [&file_path, &text] { return storage::write_user_file(file_path, text); };
  storage::StoreStatus written = co_await rt.run_blocking(write);
  co_return null_or(written);
}

// --- trying patterns and pipelines ---------------------------------------------------

LibraryReply test_processor_pattern(runtime::Runtime& rt, std::string processor_type,
                                    std::string pattern,
                                    std::vector<records::NamedPattern> additional_patterns,
                                    std::string input) {
  const bool grok = processor_type == "grok";
  if (!grok && processor_type != "regex") {
    co_return Error{"Unsupported processor type for pattern test: " + processor_type};
  }
  // A long sample or a costly pattern must not hold a runtime worker.
  auto run = [&] {
    return grok ? log_parser::test_grok(input, pattern, additional_patterns)
                : log_parser::test_regex(input, pattern);
  };
  log_parser::PatternTest result = co_await rt.run_blocking(run);
  co_return record_value(result);
}

LibraryReply preview_pipeline(ParserState& parser, runtime::Runtime& rt,
                              pipeline::PipelinePreviewRequest request) {
  pipeline::ProcessorMap processors;
  if (!request.pipeline.steps.empty()) {
    processors = co_await parser.processor_store->processors_by_id(
        pipeline::step_processor_ids(request.pipeline));
  }
  // The run takes no lock; on the blocking pool it keeps no runtime worker
  // (and so no other command or event stream) waiting however long it takes.
  // The answer (megabytes for a long sample) is written there too.
  auto run = [&] {
    records::Json answer = record_value(pipeline::run_preview(request, processors));
    // A long sample leaves tens of megabytes freed in this thread's heap,
    // which the allocator would otherwise keep for the process's lifetime
    // (one such heap per thread that ever ran a preview).
    if (request.raw_input.size() >= kTrimAfterSampleBytes) ::malloc_trim(0);
    return answer;
  };
  records::Json answer = co_await rt.run_blocking(run);
  co_return answer;
}

}  // namespace brindlex::commands
