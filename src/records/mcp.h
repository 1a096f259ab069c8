#pragma once
// The records of the MCP server, its REST API and the MCP test client: the
// JSON-RPC envelope, the protocol results, the request bodies and the REST
// answers. Free-form parts (schemas, tool arguments, rendered entries and
// tabs) are JSON values; a REST answer's list of records already written in
// their own key order is held as raw JSON values (records/json.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/record.h"

namespace brindlex::records {

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

// A request as the server reads it and the test client writes it; a null id
// or params counts as absent.
struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<Json> id;
  std::string method;
  std::optional<Json> params;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<Json> id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
};

// One piece of a tool result; its one variant is text.
struct ToolContent {
  static constexpr RecordForm kRecordForm = RecordForm::kTagged;
  enum class Kind { Text };
  Kind kind = Kind::Text;
  std::string text;
};

struct CallToolResult {
  std::vector<ToolContent> content;
  std::optional<bool> is_error;
};

struct ToolsCapability {
  std::optional<bool> list_changed;
};

struct ResourcesCapability {
  std::optional<bool> subscribe;
  std::optional<bool> list_changed;
};

struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
};

struct ServerInfo {
  std::string name;
  std::string version;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  ServerInfo server_info;
};

struct Tool {
  std::string name;
  std::string description;
  Json input_schema;
};

struct ListToolsResult {
  std::vector<Tool> tools;
};

struct CallToolParams {
  std::string name;
  std::optional<Json> arguments;
};

// One tool as the test client keeps it (snake_case keys).
struct McpToolInfo {
  std::string name;
  std::string description;
  Json input_schema;
};

struct McpClientStatus {
  bool connected = false;
  std::string server_url;
  std::optional<ServerInfo> server_info;
  std::vector<McpToolInfo> tools;
};

// Request bodies of the REST API.
struct AddPinBody {
  std::string log_id;
};

struct AddMarkerBody {
  std::string log_id;
  std::string position;
  std::optional<std::string> label;
  std::optional<std::string> color;
};

// REST answers.
struct TabsResponse {
  std::vector<Json> tabs;
  std::uint64_t count = 0;
};

struct LogsResponse {
  std::string tab_id;
  std::uint64_t total_count = 0;
  std::uint64_t returned_count = 0;
  bool has_more = false;
  std::vector<Json> logs;
};

struct SearchResponse {
  std::string tab_id;
  std::string query;
  std::uint64_t total_count = 0;
  std::uint64_t matched_count = 0;
  std::uint64_t returned_count = 0;
  std::vector<Json> logs;
  // Said when a regular expression of the query reached the engine's limit
  // on some entries (counted as no match there); absent otherwise.
  std::optional<std::string> warning;
};

struct PinsResponse {
  std::string tab_id;
  std::vector<std::string> pinned_ids;
  std::uint64_t count = 0;
};

struct PinResponse {
  std::string log_id;
  bool pinned = true;
};

struct MarkersResponse {
  std::string tab_id;
  std::vector<Json> markers;  // TabMarker records, written in their own key order
  std::uint64_t count = 0;
};

struct MarkerCreatedResponse {
  std::string marker_id;
  std::string tab_id;
};

struct SuccessResponse {
  bool success = true;
};

struct ApiErrorBody {
  std::string error;
  std::string code;
};

// A request body read with the path to the failing value: `data` tells a
// value that does not fit the record (422) from malformed JSON (400); `text`
// is "<path>: <message> at line L column C", or the message alone when the
// failure is not inside a member's value.
struct BodyError {
  bool data = false;
  std::string text;
};

template <class R>
struct BodyRead {
  std::optional<R> value;
  BodyError error;
  bool ok() const { return value.has_value(); }
};

// A request's id that is a number or a string is kept as its text, exactly as
// sent (a raw JSON value, records/json.h), so the answer echoes it unchanged.
BodyRead<JsonRpcRequest> read_jsonrpc_request_body(std::string_view text);
BodyRead<AddPinBody> read_add_pin_body(std::string_view text);
BodyRead<AddMarkerBody> read_add_marker_body(std::string_view text);

}  // namespace brindlex::records
