#pragma once
// The seven MCP tools over the open tabs: their catalogue (names, texts,
// input schemas), the tab selector, how a stored entry and a tab are shown to
// agents, and the executor. The REST API shares the selector, the rendering
// and the range and search steps.
//
// Every function here works through the tab manager's and the stores' own
// locks and never waits; call the executor off the runtime's workers (it
// copies a whole store's entry pointers and parses the entries it returns).

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "log_store/log_store.h"
#include "query/query.h"
#include "records/json.h"
#include "records/mcp.h"
#include "records/result.h"
#include "tabs/tab_manager.h"

namespace brindlex::mcp {

using records::Json;
using PinnedSet = std::set<std::string, std::less<>>;

// The catalogue in "tools/list" order, built afresh on every call.
std::vector<records::Tool> get_tool_definitions();

// Inserts the string elements of a filter's "values" array into `out`.
void collect_filter_values(const Json& values, std::set<std::string, std::less<>>& out);

// The tab id named by "tabId", else "tabName", else "tabIndex" (a
// non-negative integer); a given "tabId" is returned without a look-up.
Result<std::string> resolve_tab_id(const Json& args, const tabs::TabManager& tabs);

// What agents see of one stored entry (its with_id form): the line's own
// time as the window reads it (lines::fields_time), else the arrival time.
struct RenderedEntry {
  std::optional<std::string> timestamp;
  Json fields;
};
RenderedEntry log_entry_to_json(const Json& stored);

// An answer of many entries (REST and the tools) asks `ending` before each
// entry (TabManager::stop_requested): once the program is ending it is
// given up ("The program is ending"), so that a stop never waits for it.
inline constexpr const char* kEndingText = "The program is ending";

// {"_received_at", "fields", "id", "isPinned", "timestamp"} for each entry,
// in order ("_received_at" when the entry has an arrival time); none once
// `ending` says so (see kEndingText).
std::optional<std::vector<Json>> log_entries_to_json(
    const std::vector<log_store::StoredPtr>& entries, const PinnedSet& pinned,
    const std::function<bool()>& ending = {});
// The pretty JSON text of an object whose "logs" member holds the entries
// as log_entries_to_json makes them and whose other members are those of
// `rest` (every key of which sorts after "logs"): the text write_json_pretty
// writes for that object, made one entry at a time so that no tree of every
// entry is ever built. None once `ending` says so.
std::optional<std::string> logs_answer_text(const std::vector<log_store::StoredPtr>& entries,
                                            const PinnedSet& pinned, const Json& rest,
                                            const std::function<bool()>& ending = {});
// The JSON value of a tool result, as records::to_value writes it, with its
// texts moved into the value rather than copied.
Json tool_result_value(records::CallToolResult result);
// head + records::to_compact(response) + tail. A tool result's text (the
// one item of its "content") is taken out of the response, which is left
// empty, and escaped once straight into the reply: a large answer exists as
// its text and its reply, never also as a reply written from the whole tree
// nor as a copy of the reply.
std::string reply_text(records::JsonRpcResponse& response, std::string_view head = {},
                       std::string_view tail = {});
// {"index", "name", "sources", "stats", "tabId"} for each tab, in order.
std::vector<Json> tab_infos_to_json(const std::vector<tabs::TabInfo>& tabs);

// The entries after the one whose id is `from_id` (none when no entry has
// it) up to and including the first whose id is `to_id` (or the newest).
std::vector<log_store::StoredPtr> select_range(const std::vector<log_store::StoredPtr>& entries,
                                               const std::optional<std::string>& from_id,
                                               const std::optional<std::string>& to_id);

// The query text as searched: typographic double and single quotes become
// straight ones (the caller trims first).
std::string search_form(std::string_view trimmed_query);

// The `warning` of a search's answer: why the query (in its search form) is
// not read as written (query::query_note), then that a regular expression
// stopped at its limit on `limit_hits` values, one per line; none when
// neither holds.
std::optional<std::string> search_warning(std::string_view query, std::uint64_t limit_hits);

// Field filters from a JSON array of {"field", "values"}: elements of
// another shape, and those without a string value, are skipped; a later
// element for a field replaces the earlier one. None when nothing is left.
std::optional<query::FieldFilterMap> filters_from_json(const Json& filters);

// filter_stored over a whole store's entries with the tools' message field
// (a large store is decided in slices at once there).
void filter_entries(std::vector<log_store::StoredPtr>& entries, std::string_view query,
                    const query::FieldFilterMap* filters);

// Runs one tool. The error is the tool's failure message.
Result<records::CallToolResult> call_tool(std::string_view name,
                                          const std::optional<Json>& arguments,
                                          tabs::TabManager& tabs, log_store::LogStore& app_store);

}  // namespace brindlex::mcp
