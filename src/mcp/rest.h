#pragma once
// The REST API under "/api" on the MCP server's port: route matching (path
// parameters split, then percent-decoded), the query-string records, the
// nine endpoints and their answers. Bodies are read with the record layer's
// path-tracking readers; every refusal of an unreadable input is plain text,
// every failure of an endpoint the {"error", "code"} body.
//
// handle_rest() never waits: call it off the runtime's workers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log_store/log_store.h"
#include "tabs/tab_manager.h"

namespace brindlex::mcp {

// One HTTP answer, without the transport's own headers.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string allow;  // for 405
};

Reply plain_reply(int status, std::string text);

// The request as the REST API reads it. `path` is the part after "/api",
// before any '?'; `query` the text after the first '?' (without '#...').
struct RestRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string content_type;  // the Content-Type header, empty when absent
  std::string body;
};

// Whether a path after "/api" is one of the API's; answers 404 otherwise.
Reply handle_rest(const RestRequest& request, tabs::TabManager& tabs);

// Whether the request reads a tab's entries (GET or HEAD of .../logs or
// .../logs/search): an answer as large as the tab.
bool answers_with_entries(const RestRequest& request);

// application/x-www-form-urlencoded pairs, decoded ('+' is a space, then
// percent escapes; invalid UTF-8 becomes U+FFFD).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);
// "application/json" or "application/<x>+json", parameters allowed.
bool is_json_content_type(std::string_view header);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace brindlex::mcp
