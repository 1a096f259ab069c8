/*
 * Turns stored processors, pipelines and pattern packs into export files and passes import text on
 * to the stores. An export runs from an id as text through a build step, which parses the id
 * before touching a store, to one of two endings: a compact JSON answer or a pretty-printed file.
 * Each ending accepts the build's Result whole, so a failed build keeps its message and nothing is
 * written. Importing is split into separate calls: reading a file yields text, and the preview and
 * the execution each take such text.
 */
#include "commands/export_commands.h"

#include <utility>

#include "commands/record_answer.h"
#include "records/record.h"
#include "records/uuid.h"
#include "storage/export_import.h"
#include "storage/user_file.h"
#include "storage/user_file_write.h"
#include "text/unicode.h"

namespace brindlex::commands {

namespace ei = storage::export_import;
using records::ExportFile;
using records::Json;
using records::Uuid;

namespace {

// With `what` as "pattern pack", the id "abc" gives "Invalid pattern pack ID: " followed by the
// parser's reason.
Result<Uuid> parse_id(const std::string& id, const char* what) {
  auto parsed = Uuid::parse(id);
  if (!parsed) return Error{std::string("Invalid ") + what + " ID: " + parsed.error()};
  return *parsed;
}

Result<Json> compact(Result<ExportFile> file) {
  if (!file) return Error{file.error()};
  return record_value(*file);
}

// `id` is only a reference here and must outlive the suspension. That holds because the commands
// below own the string in their coroutine frame and await the build in the same expression.
boost::asio::awaitable<Result<ExportFile>> build_processor(ParserState& p, const std::string& id) {
  auto uuid = parse_id(id, "processor");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_processor(*p.processor_store, *p.grok_library_store, *uuid);
}

boost::asio::awaitable<Result<ExportFile>> build_pipeline(ParserState& p, const std::string& id) {
  auto uuid = parse_id(id, "pipeline");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_pipeline(*p.pipeline_store, *p.processor_store,
                                         *p.grok_library_store, *uuid);
}

boost::asio::awaitable<Result<ExportFile>> build_pattern_pack(ParserState& p,
                                                              const std::string& id) {
  auto uuid = parse_id(id, "pattern pack");
  if (!uuid) co_return Error{uuid.error()};
  co_return co_await ei::export_pattern_pack(*p.grok_library_store, *uuid);
}

Result<Json> write_export(Result<ExportFile> file, const std::string& path) {
  if (!file) return Error{file.error()};
  // Replaced whole or left as it was; the error reads "Failed to write
  // file: {the system's message}".
  auto written = storage::write_user_file(path, export_file_text(*file));
  if (!written) return Error{written.error()};
  return Json(nullptr);
}

// Filled by position: processors, pipelines, grok library. The order must follow that of
// ImportStores.
ei::ImportStores import_stores(const ParserState& p) {
  return {p.processor_store, p.pipeline_store, p.grok_library_store};
}

}  // namespace

std::string export_file_text(const ExportFile& file) {
  return records::to_pretty(file);
}

boost::asio::awaitable<Result<Json>> export_processor(ParserState& parser, std::string id) {
  co_return compact(co_await build_processor(parser, id));
}

boost::asio::awaitable<Result<Json>> export_pipeline(ParserState& parser, std::string id) {
  co_return compact(co_await build_pipeline(parser, id));
}

boost::asio::awaitable<Result<Json>> export_pattern_pack(ParserState& parser, std::string id) {
  co_return compact(co_await build_pattern_pack(parser, id));
}

// `id` and `file_path` are taken by value so that they live in this frame while the store is
// awaited; the path is needed only after that.
boost::asio::awaitable<Result<Json>> export_processor_to_file(ParserState& parser, std::string id,
                                                              std::string file_path) {
  co_return write_export(co_await build_processor(parser, id), file_path);
}

boost::asio::awaitable<Result<Json>> export_pipeline_to_file(ParserState& parser, std::string id,
                                                             std::string file_path) {
  co_return write_export(co_await build_pipeline(parser, id), file_path);
}

boost::asio::awaitable<Result<Json>> export_pattern_pack_to_file(ParserState& parser,
                                                                 std::string id,
                                                                 std::string file_path) {
  co_return write_export(co_await build_pattern_pack(parser, id), file_path);
}

Result<Json> read_import_file(const std::string& file_path) {
  auto text = storage::read_user_file(file_path, kMaxImportFileBytes);
  if (!text.ok()) return Error{"Failed to read file: " + text.error().reason};
  // Checked before the bytes become a JSON string, since JSON text is Unicode; one bad byte
  // refuses the whole file.
  if (!text::is_valid_utf8(*text)) {
    return Error{"Failed to read file: stream did not contain valid UTF-8"};
  }
  // The text can reach 16 MiB (16 * 1024 * 1024 = 16777216 bytes), so it is moved into the answer.
  return Json(std::move(*text));
}

boost::asio::awaitable<Result<Json>> analyze_import(ParserState& parser, std::string content) {
  auto preview = co_await ei::analyze_import(import_stores(parser), std::move(content));
  if (!preview) co_return Error{preview.error()};
  co_return record_value(*preview);
}

boost::asio::awaitable<Result<Json>> execute_import(ParserState& parser, std::string content) {
  auto result = co_await ei::execute_import(import_stores(parser), std::move(content));
  if (!result) co_return Error{result.error()};
  co_return record_value(*result);
}

}  // namespace brindlex::commands
