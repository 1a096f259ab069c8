#pragma once
// The bodies of the tab, log-source, aggregation and paging commands. Each
// takes the tab manager out of the state, performs one operation and answers
// a JSON value (null for "nothing") or an error text. The dispatcher reads
// the arguments and decides where a body runs: the heavy ones (they work
// through a whole store) go to the blocking pool and hold the tab-manager
// lock only to find the tab.

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/state.h"
#include "query/query.h"
#include "records/json.h"
#include "records/library.h"
#include "records/result.h"
#include "sources/source_records.h"
#include "tabs/emitter.h"

namespace brindlex::commands {

using records::Json;

// "brindlex_lib::commands::tab".
spdlog::logger& tab_logger();

inline constexpr const char* kNoTabManager = "TabManager not initialized";

// The tab manager's handle, or "TabManager not initialized".
Result<tabs::TabManager> tab_manager(ServerState& state);

// --- tabs --------------------------------------------------------------------------
Json list_tabs(ServerState& state);
Result<Json> create_tab(ServerState& state, const std::string& tab_id,
                        std::optional<std::string> name, std::optional<std::uint64_t> max_logs);
Result<Json> close_tab(ServerState& state, const std::string& tab_id);
Result<Json> set_tab_name(ServerState& state, const std::string& tab_id, std::string name);
Result<Json> set_tab_order(ServerState& state, const std::vector<std::string>& order);
Result<Json> get_tab_logs(ServerState& state, const std::string& tab_id);
// Pushes the tab's current window again (after the caller made the push go
// whole to the asking window); answers null.
Result<Json> push_tab_window(ServerState& state, const std::string& tab_id);
Result<Json> get_tab_stats(ServerState& state, const std::string& tab_id);
// No entry id is longer than this (as pins are bounded); at most this many
// ids are asked for at once (the page asks for one).
inline constexpr std::size_t kMaxEntryIdBytes = 256;
inline constexpr std::size_t kMaxQueriedIds = 10'000;
// Ok when the tab exists, else "Tab {id} not found".
Status has_tab(ServerState& state, const std::string& tab_id);
// [{id, position, entry}] for each distinct id asked, in the order first
// asked: the stored entry (null when it is not stored) and its position in
// the tab's last pushed window (null when not in it). Errors: "Invalid log
// id" (longer than kMaxEntryIdBytes), "Too many ids (at most 10000)".
Result<Json> query_tab_entries(ServerState& state, const std::string& tab_id,
                               const std::vector<std::string>& ids);
Result<Json> list_tab_sources(ServerState& state, const std::string& tab_id);
Result<Json> get_all_tab_sources(ServerState& state);
Result<Json> set_tab_query(ServerState& state, const std::string& tab_id,
                           std::optional<std::string> query,
                           std::optional<std::vector<query::FieldFilterParam>> filters);
// Whether a query text is read as written: null when it is (or is blank),
// else why not (query::query_note: the parser's error text for a text that
// filters as a keyword search, or the note on a comparison that is not read
// as written). The page shows it under its box.
Json check_query(const std::string& query);
// The same, and for a query that parses, uses regular expressions and is
// checked against a tab (`tab_id`): the warning of query::regex_limit_warning
// when any of the tab's values stopped a search at the engine's limit.
Json check_query(ServerState& state, const std::string& query,
                 const std::optional<std::string>& tab_id);
Result<Json> reparse_tab_logs(ServerState& state, const std::string& tab_id);
Result<Json> clear_tab_logs(ServerState& state, const std::string& tab_id, bool keep_pinned);
Result<Json> toggle_tab_pin(ServerState& state, const std::string& tab_id,
                            const std::string& log_id);
Result<Json> clear_tab_pins(ServerState& state, const std::string& tab_id);
Result<Json> get_tab_pinned_ids(ServerState& state, const std::string& tab_id);
Result<Json> add_tab_marker(ServerState& state, const std::string& tab_id, std::string label,
                            std::optional<std::string> inserted_after_log_id,
                            std::optional<std::string> color);
Result<Json> update_tab_marker(ServerState& state, const std::string& tab_id,
                               const std::string& marker_id, std::optional<std::string> label,
                               std::optional<std::string> color);
Result<Json> remove_tab_marker(ServerState& state, const std::string& tab_id,
                               const std::string& marker_id);
Result<Json> list_tab_markers(ServerState& state, const std::string& tab_id);
Result<Json> set_tab_viewport_guard(ServerState& state, const std::string& tab_id,
                                    const std::vector<std::string>& log_ids, bool paused);
Result<Json> set_tab_pipe_logs(ServerState& state, const std::string& tab_id, bool enabled,
                               std::optional<std::string> path);
// Piping into a file a source reads would bring every line back into it
// without end. The refusal when `path` is (as a file on disk, by device and
// inode, whatever its name now) one that a tailer of the program holds open
// (a tab's file source or the app-level one; the file at its path or one
// rotated away from it): "Cannot pipe logs into {path}: a tab reads that
// file, so every line would come back into it"; else none.
std::optional<std::string> piping_target_refusal(ServerState& state, const std::string& path);
// The same the other way round, for a file source on `path`: "Cannot read
// {path}: logs are piped into that file, so every line would come back into
// it" when a tab's or the app-level piping writer holds it open (also under
// a name it was renamed to since); else none. A tailer that follows its path
// to such a file later passes it over (sources/file_tailer.h).
std::optional<std::string> file_source_refusal(ServerState& state, const std::string& path);
// `processors` are the stored processors the pipeline's steps name.
Result<Json> set_tab_pipeline(ServerState& state, const std::string& tab_id,
                              std::optional<records::LogPipeline> pipeline,
                              pipeline::ProcessorMap processors);
Result<Json> set_tab_log_limit(ServerState& state, const std::string& tab_id, std::uint64_t limit);
// Reads the file at `path` and pushes its lines into the tab (each as every
// reader frames it), its file work on `blocking` a block at a time, waiting
// on the calling coroutine's executor while the tab's queue is full. With
// `newest_bytes`, only the whole lines among the last that many bytes before
// `end_at` (the file's size when absent or past it): the newest part of a
// file too large to load whole; a part larger than a file source's initial
// load is read so too. A tab that would detect its format from the import's
// first lines, and keeps fewer lines than the part holds, first detects it
// from the newest lines it keeps: the import then reads only from where the
// entries it keeps begin under the format's multiline rule, and parses them
// once. Answers the number of lines pushed.
boost::asio::awaitable<Result<Json>> import_file(ServerState& state,
                                                 boost::asio::any_io_executor blocking,
                                                 std::string tab_id, std::string path,
                                                 std::optional<std::uint64_t> newest_bytes,
                                                 std::optional<std::uint64_t> end_at);

// --- sources -----------------------------------------------------------------------
Result<Json> add_tab_source(ServerState& state, tabs::EventEmitter& events,
                            const std::string& tab_id, const sources::LogSourceType& source);
Result<Json> remove_tab_source(ServerState& state, tabs::EventEmitter& events,
                               const std::string& tab_id, const sources::LogSourceType& source);
// The app-level TCP and UDP listeners on 127.0.0.1 and the optional tailer.
Result<Json> restart_listeners(ServerState& state, const boost::asio::any_io_executor& ex,
                               tabs::EventEmitter& events, std::uint16_t tcp_port,
                               std::uint16_t udp_port, std::optional<std::string> log_file_path);
Json check_port_available(std::uint16_t port, std::optional<std::string> protocol,
                          std::optional<std::string> bind_address);

// --- aggregation and the app-level store --------------------------------------------
Json aggregate_fields(ServerState& state, std::optional<std::string> tab_id,
                      std::optional<std::string> query, const std::string& message_field,
                      std::optional<std::vector<query::FieldFilterParam>> filters);
Result<Json> set_hidden_fields(ServerState& state, tabs::EventEmitter& events,
                               const std::string& tab_id, const std::vector<std::string>& fields);
Json get_aggregated_fields(ServerState& state);
Json set_aggregation_interval(ServerState& state, std::uint64_t seconds);
Json clear_logs(ServerState& state, tabs::EventEmitter& events);

// --- paging ------------------------------------------------------------------------
struct WindowRequest {
  std::optional<std::string> tab_id;
  std::optional<std::string> query;
  std::optional<std::string> message_field;
  std::optional<std::vector<query::FieldFilterParam>> field_filters;
  std::optional<std::string> anchor_id;
  std::optional<std::string> direction;
  std::optional<std::uint64_t> limit;
};
Result<Json> query_logs_window(ServerState& state, const WindowRequest& request);

}  // namespace brindlex::commands
