// The MCP tool catalogue and executor, the tab selector and entry rendering.
#include "mcp/tools.h"

#include <algorithm>
#include <utility>

#include "lines/entry_time.h"
#include "log_store/window_records.h"
#include "records/json_size.h"
#include "records/record.h"
#include "sources/source_records.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace brindlex::mcp {

namespace {

using log_store::StoredPtr;
using records::CallToolResult;
using records::ToolContent;

Json prop(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

Json object_schema(Json properties, Json required) {
  return Json{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

constexpr const char* kTabIndexText = "Zero-based index of the tab (use this OR tabId OR tabName)";

// The three selector properties; `what` completes "Tab ID to ..." and "Tab name to ...".
void add_selector(Json& props, const std::string& what) {
  // The joined text is a temporary that ends with this statement, so prop() has to build its Json
  // from it right here; keeping the pointer for later would leave it dangling.
  props["tabId"] =
      prop("string", ("Tab ID to " + what + " (use this OR tabIndex OR tabName)").c_str());
  props["tabIndex"] = prop("number", kTabIndexText);
  props["tabName"] =
      prop("string", ("Tab name to " + what + " (use this OR tabId OR tabIndex)").c_str());
}

records::Tool tool(const char* name, const char* description, Json schema) {
  return records::Tool{name, description, std::move(schema)};
}

// An argument of the expected JSON kind, else absent.
const Json* arg(const Json& args, const char* key) {
  // Arguments that are not an object count as having no members, so the caller reports a missing
  // parameter instead of failing on the type. The pointer returned leads into `args` and holds
  // only while that value lives unchanged.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
std::optional<std::string> text_arg(const Json& args, const char* key) {
  const Json* v = arg(args, key);
  // A value of another kind is treated like a missing one: with {"tabId": 5, "tabName": "api"},
  // resolve_tab_id goes on to the name.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}
std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
  const Json* v = arg(args, key);
  // Negative and fractional numbers count as absent. A limit of -1 therefore means no limit in
  // get_logs and the default of 100 in query_logs.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// Copies the pinned ids into a set, so that entry_record can look up each entry without a scan.
// Pins made after this call do not show in the answer being built.
PinnedSet pinned_of(const log_store::LogStore& store) {
  auto ids = store.pinned_ids();
  return PinnedSet(ids.begin(), ids.end());
}

// The value travels as pretty-printed text inside one text item, not as a nested object, so a
// client has to parse that text again.
CallToolResult text_result(const Json& value) {
  CallToolResult r;
  r.content.push_back(ToolContent{ToolContent::Kind::Text, records::write_json_pretty(value)});
  return r;
}

// Finds the tab named by the selector arguments and leaves its id in `tab_id`, which the callers
// repeat in their answers. The result still needs a test after the has_tab() check, since
// get_tab() can fail on its own.
Result<tabs::TabContext> open_tab(const Json& args, const tabs::TabManager& tabs,
                                  std::string& tab_id) {
  auto id = resolve_tab_id(args, tabs);
  if (!id) return Error{id.error()};
  tab_id = *id;
  // resolve_tab_id returns a given tabId as it came, without looking it up, so an unknown id is
  // caught here.
  if (!tabs.has_tab(tab_id)) return Error{"Tab not found: " + tab_id};
  return tabs.get_tab(tab_id);
}

std::vector<StoredPtr> first(std::vector<StoredPtr> entries, std::optional<std::uint64_t> limit) {
  // The comparison is made in 64 bits before the cast, so a huge limit leaves the list alone and
  // the cast cannot lose bits. A limit of 0 gives an empty list.
  if (limit && entries.size() > *limit) entries.resize(static_cast<std::size_t>(*limit));
  return entries;
}

Result<Json> get_tabs(const tabs::TabManager& tabs) {
  auto items = tab_infos_to_json(tabs.tab_infos());
  // Elements of a braced list are evaluated from left to right, so the count is read before the
  // items are moved away. Swapping the two would report the size of a moved-from vector.
  Json out{{"count", items.size()}, {"tabs", Json(std::move(items))}};
  return out;
}

// Narrows a snapshot of the tab's entries by range and then by limit, checks the size of what is
// left, and only then builds the text. The answer's totalCount is the whole snapshot, not the
// range.
Result<std::string> get_logs(const Json& args, const tabs::TabManager& tabs) {
  std::string tab_id;
  auto tab = open_tab(args, tabs, tab_id);
  if (!tab) return Error{tab.error()};
  auto limit = count_arg(args, "limit");
  auto from_id = text_arg(args, "fromId");
  auto to_id = text_arg(args, "toId");
  auto store = tab->log_store();
  PinnedSet pinned = pinned_of(store);
  auto all = store.snapshot();
  // The range comes before the limit, which is what makes paging work. With entries a, b, c, d,
  // fromId a and limit 2 the answer is b and c, and the next call passes fromId c.
  auto kept = first(select_range(all, from_id, to_id), limit);
  const std::size_t total = all.size();
  // The entries outside the chosen range need not be held while the text is built. The total has
  // to be taken before this.
  all = {};
  // The size is judged from the entries before any rendering, so a refused answer costs no large
  // text. The sentence passed along tells the agent how to ask for less.
  if (auto refused = log_store::answer_too_large(
          log_store::entries_text_size(kept),
          "ask for fewer entries with limit, and for the next ones with fromId."))
    return Error{*refused};
  // logs_answer_text writes "logs" first and these members after it. Their names all sort after
  // "logs", so the text keeps the ascending key order of a printed tree; a new member sorting
  // before it would break that order.
  const Json rest{{"returnedCount", kept.size()}, {"tabId", tab_id}, {"totalCount", total}};
  auto text = logs_answer_text(kept, pinned, rest, [&tabs] { return tabs.stop_requested(); });
  // No text means that the stop callback answered true partway; the part already written is
  // dropped and the caller gets an error.
  if (!text) return Error{kEndingText};
  return std::move(*text);
}

// Searches one tab by query and field filters and renders the first matches. The matches are
// counted before the limit cuts them: 250 matches under the default limit give matchedCount 250
// and returnedCount 100.
Result<std::string> query_logs(const Json& args, const tabs::TabManager& tabs) {
  std::string tab_id;
  auto tab = open_tab(args, tabs, tab_id);
  if (!tab) return Error{tab.error()};
  // A missing query and one of blanks both become the empty string and still go through the
  // search, so filters can be used alone.
  std::string query(text::trim(text_arg(args, "query").value_or("")));
  std::optional<query::FieldFilterMap> filters;
  if (const Json* f = arg(args, "filters"); f && f->is_array()) filters = filters_from_json(*f);
  auto limit = count_arg(args, "limit").value_or(100);
  auto store = tab->log_store();
  PinnedSet pinned = pinned_of(store);
  // Set up before the search, because its hits are read afterwards to word the warning.
  const text::RegexLimitWatch watch;
  // The search and its warning use this form with plain quotes, while the answer's "query" repeats
  // the trimmed text as the agent sent it.
  const std::string searched = search_form(query);
  auto found = store.matching(searched, "message", filters ? &*filters : nullptr);
  const std::size_t total = found.stored;
  auto entries = std::move(found.entries);
  const std::size_t matched = entries.size();
  auto kept = first(std::move(entries), limit);
  if (auto refused = log_store::answer_too_large(log_store::entries_text_size(kept),
                                                 "ask for fewer matches with limit."))
    return Error{*refused};
  Json rest{{"matchedCount", matched}, {"query", query}, {"returnedCount", kept.size()},
            {"tabId", tab_id},         {"totalCount", total}};
  // The member is added only when there is something to say, so an answer without "warning" had
  // neither a note on the query nor a regex limit hit.
  if (auto warning = search_warning(searched, watch.hits())) rest["warning"] = *warning;
  auto text = logs_answer_text(kept, pinned, rest, [&tabs] { return tabs.stop_requested(); });
  if (!text) return Error{kEndingText};
  return std::move(*text);
}

bool holds(const std::vector<StoredPtr>& entries, const std::string& id) {
  for (const auto& e : entries)
    if (e->id == id) return true;
  return false;
}

// Takes the optional itself, unlike the reading tools, so that a call without arguments and one
// that lacks logId get different errors.
Result<Json> add_pin(const std::optional<Json>& arguments, const tabs::TabManager& tabs,
                     log_store::LogStore& app_store) {
  if (!arguments) return Error{"Missing arguments"};
  auto log_id = text_arg(*arguments, "logId");
  if (!log_id) return Error{"Missing 'logId' parameter"};
  // Agents only see the tabs' ids: the pin goes to the first tab holding the
  // entry, to the app-level store when none does.
  std::optional<log_store::LogStore> target;
  // Scans the tabs in their order and stops at the first that holds the id; an entry present in
  // two tabs is pinned in the earlier one only. A tab that can no longer be fetched is passed
  // over.
  for (const auto& id : tabs.tab_order()) {
    auto tab = tabs.get_tab(id);
    if (!tab) continue;
    auto store = tab->log_store();
    if (holds(store.snapshot(), *log_id)) {
      target = store;
      break;
    }
  }
  // The id is checked before either store is touched, so the check covers the app-level store too,
  // where no entry vouches for the id.
  if (auto st = log_store::LogStore::check_log_id(*log_id); !st.ok()) return Error{st.error()};
  auto added = target ? target->pin_bounded(*log_id) : app_store.pin_bounded(*log_id);
  if (!added) return Error{added.error()};
  // pin_bounded's value is true for a new pin, hence the negation: pinning the same id again
  // succeeds with wasAlreadyPinned true.
  Json out{{"logId", *log_id}, {"pinned", true}, {"wasAlreadyPinned", !*added}};
  return out;
}

// Turns "above or below this entry" into the form tabs.add_marker takes, the id of the entry the
// marker follows. All arguments are checked before the tab's entries are read, and nothing is
// added unless every step succeeds.
Result<Json> add_marker(const std::optional<Json>& arguments, tabs::TabManager& tabs) {
  if (!arguments) return Error{"Missing arguments"};
  const Json& args = *arguments;
  auto tab_id = resolve_tab_id(args, tabs);
  if (!tab_id) return Error{tab_id.error()};
  auto log_id = text_arg(args, "logId");
  if (!log_id) return Error{"Missing 'logId' parameter"};
  auto position = text_arg(args, "position");
  if (!position) return Error{"Missing 'position' parameter"};
  std::string label = text_arg(args, "label").value_or("Marker");
  auto color = text_arg(args, "color");
  if (*position != "above" && *position != "below")
    return Error{"Invalid position: " + *position + ". Use 'above' or 'below'"};
  if (auto st = tabs::check_marker_texts(label, color, log_id); !st.ok()) return Error{st.error()};
  auto tab = tabs.get_tab(*tab_id);
  if (!tab) return Error{tab.error()};
  auto entries = tab->log_store().snapshot();
  // Holds the id of the entry before the one looked at. With entries a, b, c, "above b" ends with
  // a; "above a" ends with no value, meaning the marker stands before the first entry.
  std::optional<std::string> after;
  bool found = false;
  for (const auto& e : entries) {
    if (e->id == *log_id) {
      found = true;
      break;
    }
    after = e->id;
  }
  // A marker next to an entry the tab does not hold would stand nowhere.
  if (!found) return Error{"Log not found: " + *log_id};
  // For "below" the marker follows the named entry itself, so the predecessor found by the loop is
  // replaced.
  if (*position == "below") after = *log_id;
  auto marker = tabs.add_marker(*tab_id, label, after, color);
  if (!marker) return Error{marker.error()};
  Json out{{"color", color ? Json(*color) : Json(nullptr)},
           {"insertedAfterLogId", after ? Json(*after) : Json(nullptr)},
           {"label", label},
           {"logId", *log_id},
           {"markerId", marker->id},
           {"position", *position},
           {"tabId", *tab_id}};
  return out;
}

// Reads the tab's own store. Ids that add_pin put in the app-level store because no tab held them
// are not looked up here.
Result<Json> get_pins(const Json& args, const tabs::TabManager& tabs) {
  std::string tab_id;
  auto tab = open_tab(args, tabs, tab_id);
  if (!tab) return Error{tab.error()};
  auto ids = tab->log_store().pinned_ids();
  Json out{{"count", ids.size()}, {"pinnedIds", Json(ids)}, {"tabId", tab_id}};
  return out;
}

Result<Json> get_markers(const Json& args, const tabs::TabManager& tabs) {
  std::string tab_id;
  auto tab = open_tab(args, tabs, tab_id);
  if (!tab) return Error{tab.error()};
  Json markers = Json::array();
  for (const auto& m : tab->list_markers()) markers.push_back(records::to_value(m));
  // As in get_tabs, the count stands before the move and has to stay there.
  Json out{{"count", markers.size()}, {"markers", std::move(markers)}, {"tabId", tab_id}};
  return out;
}

}  // namespace

// Builds the catalogue that agents read. The names must match those call_tool compares, and the
// required lists must match the checks in the tools. The tab selectors are left out of the
// required lists because any one of the three will do, which resolve_tab_id enforces.
std::vector<records::Tool> get_tool_definitions() {
  std::vector<records::Tool> out;
  out.push_back(tool("get_tabs",
                     "Get all open log viewer tabs with their information including ID, name, log "
                     "count, and sources",
                     object_schema(Json::object(), Json::array())));

  Json logs = Json::object();
  logs["fromId"] = prop("string",
                        "Return logs after this log ID (exclusive). If only fromId is specified, "
                        "returns all logs after it.");
  logs["limit"] =
      prop("number", "Maximum number of logs to return (optional, returns all if not specified)");
  add_selector(logs, "get logs from");
  logs["toId"] =
      prop("string", "Return logs up to this log ID (inclusive). Use with fromId for a range.");
  out.push_back(
      tool("get_logs",
           "Get logs from a specific tab. Specify either tabId, tabIndex, or tabName. Use "
           "fromId/toId for cursor-based pagination.",
           object_schema(std::move(logs), Json::array())));

  Json query = Json::object();
  Json filter_props = Json::object();
  filter_props["field"] =
      prop("string", "Field name to filter on (e.g., 'level', 'service', 'status')");
  filter_props["values"] =
      prop("array", "Allowed values for this field (logs must match one of these)");
  filter_props["values"]["items"] = Json{{"type", "string"}};
  query["filters"] = prop("array",
                          "Field-based filters to narrow results. Each filter specifies a field "
                          "and allowed values.");
  query["filters"]["items"] =
      object_schema(std::move(filter_props), Json::array({"field", "values"}));
  // The default named here is the value_or(100) in query_logs; the two have to change together.
  query["limit"] = prop("number", "Maximum number of matching logs to return (default: 100)");
  query["query"] = prop(
      "string",
      "Search query string. Supports: simple text search, quoted phrases (\"exact match\"), field "
      "queries (level:error), AND/OR operators, negation (-term or NOT term). Examples: 'error', "
      "'\"connection failed\"', 'level:error AND status:500', 'error -timeout'");
  add_selector(query, "query logs from");
  out.push_back(tool("query_logs",
                     "Search and filter logs using a query string. Supports text search and "
                     "field-based filtering. Returns matching logs.",
                     object_schema(std::move(query), Json::array())));

  Json pin = Json::object();
  // There is no tab selector here, since add_pin finds the tab by searching for the entry.
  pin["logId"] = prop("string", "The ID of the log entry to pin");
  out.push_back(tool("add_pin",
                     "Pin a log entry by its ID. Pinned logs are preserved when clearing logs.",
                     object_schema(std::move(pin), Json::array({"logId"}))));

  Json marker = Json::object();
  marker["color"] = prop("string", "Optional color for the marker (e.g., 'red', '#ff0000')");
  marker["label"] = prop("string", "Optional label for the marker");
  marker["logId"] = prop("string", "The ID of the log entry to position the marker relative to");
  marker["position"] =
      prop("string", "Position of the marker relative to the log: 'above' or 'below'");
  // The same two words are tested in add_marker, which refuses anything else, so the list does not
  // depend on clients honouring the schema.
  marker["position"]["enum"] = Json::array({"above", "below"});
  add_selector(marker, "add marker to");
  out.push_back(tool("add_marker",
                     "Add a visual marker/separator in the log view. Specify either tabId, "
                     "tabIndex, or tabName.",
                     object_schema(std::move(marker), Json::array({"logId", "position"}))));

  Json pins = Json::object();
  add_selector(pins, "get pins from");
  out.push_back(tool(
      "get_pins", "Get all pinned log IDs for a tab. Specify either tabId, tabIndex, or tabName.",
      object_schema(std::move(pins), Json::array())));

  Json markers = Json::object();
  add_selector(markers, "get markers from");
  out.push_back(tool("get_markers",
                     "Get all markers for a tab. Specify either tabId, tabIndex, or tabName.",
                     object_schema(std::move(markers), Json::array())));
  return out;
}

// Adds to `out` without clearing it. Items that are not strings are skipped and duplicates merge:
// ["error", 5, "error"] adds one value.
void collect_filter_values(const Json& values, std::set<std::string, std::less<>>& out) {
  if (!values.is_array()) return;
  for (const auto& v : values)
    if (v.is_string()) out.insert(v.get<std::string>());
}

// The first selector present decides, in the order tabId, tabName, tabIndex. A name that is not
// found is an error even when a valid index is also given, so a call does not silently land on
// another tab.
Result<std::string> resolve_tab_id(const Json& args, const tabs::TabManager& tabs) {
  if (auto id = text_arg(args, "tabId")) return *id;
  if (auto name = text_arg(args, "tabName")) {
    if (auto id = tabs.find_tab_by_name(*name)) return *id;
    return Error{"Tab with name '" + *name + "' not found"};
  }
  if (auto index = count_arg(args, "tabIndex")) {
    auto order = tabs.tab_order();
    // With two tabs the valid indexes are 0 and 1. An index means a position in the order at this
    // moment, so it can name another tab once the order changes; an id does not depend on the
    // order.
    if (*index >= order.size())
      return Error{"Tab index " + std::to_string(*index) +
                   " out of range (total tabs: " + std::to_string(order.size()) + ")"};
    return order[static_cast<std::size_t>(*index)];
  }
  return Error{"Either 'tabId', 'tabName', or 'tabIndex' parameter is required"};
}

// Reduces a stored entry to its fields and one timestamp. The stored object names its kind by a
// key, and the first kind with the expected shape wins. "Json" and "Structured" prefer a time
// found in their fields over the arrival time; "Plain" and "Multiline" become a single "message"
// with the arrival time.
RenderedEntry log_entry_to_json(const Json& stored) {
  std::optional<std::string> received;
  if (stored.is_object()) {
    if (auto r = stored.find("_received_at"); r != stored.end() && r->is_string())
      received = r->get<std::string>();
    auto variant = [&](const char* key) -> const Json* {
      auto it = stored.find(key);
      return it == stored.end() ? nullptr : &*it;
    };
    auto member = [](const Json* v, const char* key) -> const Json* {
      if (!v || !v->is_object()) return nullptr;
      auto it = v->find(key);
      return it == v->end() ? nullptr : &*it;
    };
    if (const Json* value = member(variant("Json"), "value")) {
      auto ts = lines::fields_time(*value);
      return {ts ? ts : received, *value};
    }
    if (const Json* plain = variant("Plain"); plain && plain->is_string()) {
      return {received, Json{{"message", *plain}}};
    }
    if (const Json* fields = member(variant("Structured"), "fields")) {
      auto ts = lines::fields_time(*fields);
      return {ts ? ts : received, *fields};
    }
    if (const Json* lines = member(variant("Multiline"), "lines"); lines && lines->is_array()) {
      std::string message;
      // Tells whether a line has been written, which an empty `message` could not: the lines ""
      // and "x" must give a line break followed by x, not x alone.
      bool any = false;
      for (const auto& l : *lines) {
        if (!l.is_string()) continue;
        if (any) message += '\n';
        message += l.get<std::string>();
        any = true;
      }
      return {received, Json{{"message", message}}};
    }
  }
  // An entry of no known shape is shown whole as its own fields rather than dropped.
  return {received, stored};
}

namespace {

// The line the rendered fields of a stored entry were read from: the raw
// text of a "Json" entry, or of a "Structured" one (whose fields follow it
// when a JSON processor read the whole line).
std::optional<std::string> fields_line(const Json& stored) {
  if (!stored.is_object()) return std::nullopt;
  for (const char* kind : {"Json", "Structured"}) {
    auto it = stored.find(kind);
    if (it == stored.end() || !it->is_object()) continue;
    auto raw = it->find("raw");
    if (raw != it->end() && raw->is_string()) return raw->get<std::string>();
  }
  return std::nullopt;
}

Json entry_record(const StoredPtr& e, const PinnedSet& pinned) {
  // The id is read back from this value, so the pin lookup and the record use the same one.
  // Without a string id the record carries "".
  Json stored = e->with_id();
  std::string id;
  if (auto it = stored.find("id"); it != stored.end() && it->is_string())
    id = it->get<std::string>();
  RenderedEntry r = log_entry_to_json(stored);
  // The fields of a JSON line are written in the order the line has them
  // (the stored value keeps its keys in ascending order).
  if (auto line = fields_line(stored)) r.fields = records::in_line_order(r.fields, *line);
  // Looked up before the record is built, because the id is moved into the record below.
  const bool is_pinned = pinned.contains(id);
  Json record{{"fields", std::move(r.fields)},
              {"id", std::move(id)},
              {"isPinned", is_pinned},
              {"timestamp", r.timestamp ? Json(*r.timestamp) : Json(nullptr)}};
  // "timestamp" is the line's own time where it has one: the arrival time
  // stays beside it.
  if (auto it = stored.find("_received_at"); it != stored.end() && it->is_string())
    record["_received_at"] = std::move(*it);
  return record;
}

// Appends the pretty text of `value` as it is written `level` levels deep:
// its line breaks (string contents have none, they are escaped) take the
// indentation of that level.
void append_pretty_at(std::string& out, const Json& value, int level) {
  // The first line gets no indentation, as the caller has already written what precedes it. At
  // level 1, an object's closing brace moves from column 0 to column 2 and its members move in by
  // two spaces as well.
  const std::string text = records::write_json_pretty(value);
  const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
  std::size_t from = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
    out.append(text, from, lf + 1 - from);
    out += indent;
    from = lf + 1;
  }
  // The piece after the last line break, or the whole text when the value fits on one line.
  out.append(text, from, std::string::npos);
}

}  // namespace

std::optional<std::vector<Json>> log_entries_to_json(const std::vector<StoredPtr>& entries,
                                                     const PinnedSet& pinned,
                                                     const std::function<bool()>& ending) {
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    // Asked before each entry, so a stop waits for one entry at most. The result is then no value,
    // which callers can tell from an empty list; an empty function means no early end.
    if (ending && ending()) return std::nullopt;
    out.push_back(entry_record(e, pinned));
  }
  return out;
}

// Takes the texts out, converts the emptied result, and moves the texts back in, so that long
// answers are not copied by the conversion. This relies on to_value keeping one content element
// per item, in the same order.
Json tool_result_value(records::CallToolResult result) {
  std::vector<std::string> texts;
  texts.reserve(result.content.size());
  for (auto& item : result.content) texts.push_back(std::exchange(item.text, {}));
  Json value = records::to_value(result);
  auto& content = value["content"];
  for (std::size_t i = 0; i < texts.size() && i < content.size(); ++i)
    content[i]["text"] = std::move(texts[i]);
  return value;
}

// Writes head, the compact reply and tail as one string. A long text is left out of the tree and
// escaped straight into the output, so there is no second full copy of it in an intermediate
// reply. The response is emptied on the way, so the caller cannot use it afterwards.
std::string reply_text(records::JsonRpcResponse& response, std::string_view head,
                       std::string_view tail) {
  // A short text stays in the tree. A long one gives way to a mark, and the
  // reply's last string equal to the mark is replaced by it: the result is
  // written after the id, and the text is the last string of the result.
  constexpr std::size_t kTakenFrom = 4096;
  static constexpr std::string_view kMark = "(answer text written here)";
  std::string text;
  Json* slot = nullptr;
  // Only a result with exactly one content item takes the long path, and only when its text has
  // 4,096 bytes or more. Errors and other shapes are written from the tree.
  if (response.result && response.result->is_object()) {
    auto content = response.result->find("content");
    if (content != response.result->end() && content->is_array() && content->size() == 1) {
      auto& item = (*content)[0];
      auto t = item.find("text");
      if (t != item.end() && t->is_string() &&
          t->get_ref<const std::string&>().size() >= kTakenFrom) {
        text = std::move(t->get_ref<std::string&>());
        *t = std::string(kMark);
        slot = &*t;
      }
    }
  }
  std::string small = records::to_compact(response);
  const std::string mark = "\"" + std::string(kMark) + "\"";
  const std::size_t at = slot ? small.rfind(mark) : std::string::npos;
  if (slot && at == std::string::npos) {  // not met: written from the whole tree after all
    *slot = std::move(text);
    small = records::to_compact(response);
  }
  // Frees the tree before the output is allocated. `slot` points into that tree and must not be
  // used from here on.
  response = records::JsonRpcResponse{};
  std::string out;
  if (at == std::string::npos) {
    out.reserve(head.size() + small.size() + tail.size());
    out.append(head).append(small).append(tail);
    return out;
  }
  // The mark goes out with its quotes and the escaped text comes in with its own, so the sum is
  // the final length and the string need not grow while it is filled.
  out.reserve(head.size() + small.size() - mark.size() + records::json_string_size(text) +
              tail.size());
  out.append(head).append(small, 0, at);
  records::append_json_string(out, text);
  // The text is in the output now; its own buffer is released before the rest is appended.
  text = std::string();
  out.append(small, at + mark.size()).append(tail);
  return out;
}

// Writes by hand what pretty-printing an object of "logs" and the members of `rest` would give,
// holding the tree of one entry at a time. `rest` has to be an object, and no value is returned
// when `ending` answers true.
std::optional<std::string> logs_answer_text(const std::vector<StoredPtr>& entries,
                                            const PinnedSet& pinned, const Json& rest,
                                            const std::function<bool()>& ending) {
  std::string out = "{\n  \"logs\": ";
  if (entries.empty()) {
    out += "[]";
  } else {
    std::size_t size = 0;
    // An estimate that saves regrowth, with 64 bytes added per entry for the record around its
    // text. A wrong guess costs time, not correctness.
    for (const auto& e : entries) size += e->text.size() + 64;
    out.reserve(size + 4096);
    out += '[';
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (ending && ending()) return std::nullopt;
      // The comma goes before every entry but the first, so none trails. The four spaces match
      // level 2, which the entry's later lines are given below.
      out += k ? ",\n    " : "\n    ";
      append_pretty_at(out, entry_record(entries[k], pinned), 2);
    }
    out += "\n  ]";
  }
  // Each member can start with a comma because "logs" always stands before it.
  for (auto it = rest.begin(); it != rest.end(); ++it) {
    out += ",\n  ";
    records::append_json_string(out, it.key());
    out += ": ";
    append_pretty_at(out, it.value(), 1);
  }
  out += "\n}";
  return out;
}

std::vector<Json> tab_infos_to_json(const std::vector<tabs::TabInfo>& tabs) {
  std::vector<Json> out;
  out.reserve(tabs.size());
  // The index is the position in the given list, whereas a tabIndex argument is looked up in
  // tab_order(). Both lists need the same order for an agent to use one as the other.
  std::uint64_t index = 0;
  for (const auto& t : tabs) {
    Json sources = Json::array();
    for (const auto& s : t.sources) sources.push_back(records::to_value(s));
    out.push_back(Json{{"index", index++},
                       {"name", t.name},
                       {"sources", std::move(sources)},
                       {"stats",
                        {{"logCount", t.stats.log_count},
                         {"memoryUsage", t.stats.memory_usage},
                         {"sourceCount", t.stats.source_count}}},
                       {"tabId", t.id}});
  }
  return out;
}

// Picks the entries after from_id up to and including to_id. With a, b, c, d, the range from a to
// c has start 1 and end 3, giving b and c. Without either id the whole list is returned.
std::vector<StoredPtr> select_range(const std::vector<StoredPtr>& entries,
                                    const std::optional<std::string>& from_id,
                                    const std::optional<std::string>& to_id) {
  std::size_t start = 0;
  if (from_id) {
    // An id that is not found leaves the start at the end, so a cursor whose entry is gone gives
    // an empty answer rather than starting over.
    start = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i]->id == *from_id) {
        start = i + 1;
        break;
      }
    }
  }
  std::size_t end = entries.size();
  if (to_id) {
    // The search begins at the start of the range, so a to_id at or before from_id is not met and,
    // like an unknown one, leaves the range open to the last entry.
    for (std::size_t i = start; i < entries.size(); ++i) {
      if (entries[i]->id == *to_id) {
        end = i + 1;
        break;
      }
    }
  }
  return std::vector<StoredPtr>(entries.begin() + static_cast<std::ptrdiff_t>(start),
                                entries.begin() + static_cast<std::ptrdiff_t>(end));
}

// Replaces curly quotes by plain ones, which the query is then searched with. Three bytes become
// one and the rest is copied as it is, so the result is never longer than the input and the
// reserve is enough.
std::string search_form(std::string_view trimmed) {
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // U+201C/U+201D are E2 80 9C/9D, U+2018/U+2019 are E2 80 98/99.
    if (i + 2 < trimmed.size() && trimmed[i] == '\xE2' && trimmed[i + 1] == '\x80') {
      char c = trimmed[i + 2];
      if (c == '\x9C' || c == '\x9D') {
        out += '"';
        // Two bytes here and one by the loop skip the whole character. Others that begin with E2
        // 80, such as dashes, fall through and are copied byte by byte.
        i += 2;
        continue;
      }
      if (c == '\x98' || c == '\x99') {
        out += '\'';
        i += 2;
        continue;
      }
    }
    out += trimmed[i];
  }
  return out;
}

std::optional<std::string> search_warning(std::string_view query, std::uint64_t limit_hits) {
  std::optional<std::string> out = query::query_note(query);
  if (limit_hits > 0) {
    const std::string limit = query::regex_limit_warning(limit_hits);
    // Both warnings may apply to one search; they are joined by a line break, the note on the
    // query first.
    out = out ? *out + "\n" + limit : limit;
  }
  return out;
}

// Reads a list of field and values pairs, skipping malformed ones instead of failing the call. No
// value is returned when none is usable, so the search then runs without filters.
std::optional<query::FieldFilterMap> filters_from_json(const Json& filters) {
  if (!filters.is_array()) return std::nullopt;
  query::FieldFilterMap map;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    auto field = f.find("field");
    auto values = f.find("values");
    if (field == f.end() || !field->is_string() || values == f.end() || !values->is_array())
      continue;
    query::FieldValueSet set;
    collect_filter_values(*values, set);
    // A filter without any usable value is left out, so it narrows nothing instead of matching
    // nothing.
    if (set.empty()) continue;
    // A field named twice keeps the values of its last usable filter; the sets are not merged.
    map[field->get<std::string>()] = std::move(set);
  }
  if (map.empty()) return std::nullopt;
  return map;
}

void filter_entries(std::vector<StoredPtr>& entries, std::string_view query,
                    const query::FieldFilterMap* filters) {
  // filter_stored decides a large store in slices on a few threads itself.
  log_store::filter_stored(entries, query, "message", filters);
}

Result<CallToolResult> call_tool(std::string_view name, const std::optional<Json>& arguments,
                                 tabs::TabManager& tabs, log_store::LogStore& app_store) {
  // Stands in for absent arguments. It is a named local because `args` may refer to it until the
  // function returns.
  const Json empty = Json::object();
  const Json& args = arguments ? *arguments : empty;
  // A starting value only: every branch below either assigns it or returns.
  Result<Json> value = Error{""};
  if (name == "get_logs" || name == "query_logs") {
    // Answers of entries are written as text at once, without a tree.
    auto text = name == "get_logs" ? get_logs(args, tabs) : query_logs(args, tabs);
    if (!text) return Error{text.error()};
    CallToolResult r;
    r.content.push_back(ToolContent{ToolContent::Kind::Text, std::move(*text)});
    return r;
  }
  if (name == "get_tabs") {
    value = get_tabs(tabs);
  } else if (name == "add_pin") {
    // Passed as the optional, not as `args`, because add_pin and add_marker report missing
    // arguments in their own words.
    value = add_pin(arguments, tabs, app_store);
  } else if (name == "add_marker") {
    value = add_marker(arguments, tabs);
  } else if (name == "get_pins") {
    value = get_pins(args, tabs);
  } else if (name == "get_markers") {
    value = get_markers(args, tabs);
  } else {
    return Error{"Unknown tool: " + std::string(name)};
  }
  if (!value) return Error{value.error()};
  return text_result(*value);
}

}  // namespace brindlex::mcp
