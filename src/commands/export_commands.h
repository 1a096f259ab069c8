#pragma once
// The bodies of the export and import commands. The export commands take the
// item's id as text and parse it here, so that a bad id reads "Invalid
// processor ID: {why}" (pipeline, pattern pack) with the UUID parser's own
// description. Results are JSON values; the export file and the import
// records carry their own key order (written once as compact text).

#include <boost/asio/awaitable.hpp>
#include <string>

#include "commands/state.h"
#include "records/export.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::commands {

// The three exports, answered with the export file.
boost::asio::awaitable<Result<records::Json>> export_processor(ParserState& parser, std::string id);
boost::asio::awaitable<Result<records::Json>> export_pipeline(ParserState& parser, std::string id);
boost::asio::awaitable<Result<records::Json>> export_pattern_pack(ParserState& parser,
                                                                  std::string id);

// The three exports written, pretty, to `file_path` (answer: null). The file
// is replaced whole or left as it was: "Failed to write file: {message} (os
// error {code})"; no folder is created and no extension added.
boost::asio::awaitable<Result<records::Json>> export_processor_to_file(ParserState& parser,
                                                                       std::string id,
                                                                       std::string file_path);
boost::asio::awaitable<Result<records::Json>> export_pipeline_to_file(ParserState& parser,
                                                                      std::string id,
                                                                      std::string file_path);
boost::asio::awaitable<Result<records::Json>> export_pattern_pack_to_file(ParserState& parser,
                                                                          std::string id,
                                                                          std::string file_path);

// The pretty text of an export file as the `_to_file` commands write it.
std::string export_file_text(const records::ExportFile& file);

// The text of the file at `file_path` (a regular file of at most
// kMaxImportFileBytes, valid UTF-8), or "Failed to read file: {why}"; a
// named pipe or a device is refused without being opened for a blocking read.
// Blocking: for the blocking pool.
inline constexpr std::size_t kMaxImportFileBytes = 16u * 1024u * 1024u;
Result<records::Json> read_import_file(const std::string& file_path);

// The preview and the execution of an import of `content`.
boost::asio::awaitable<Result<records::Json>> analyze_import(ParserState& parser,
                                                             std::string content);
boost::asio::awaitable<Result<records::Json>> execute_import(ParserState& parser,
                                                             std::string content);

}  // namespace brindlex::commands
