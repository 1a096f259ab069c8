// brindlex-probe record over the MCP records: the JSON-RPC envelope read as
// text, the request bodies read with the path of the failing value, and the
// protocol results read from values.

#include <gtest/gtest.h>

#include <string>

#include "probe/probe_run.h"

namespace {

using brindlex::testing::run_probe;

// One row of a table. The out text also sets the exit status the row expects, so a refused record
// must be written with the "error: " prefix and an accepted one without it.
struct Case {
  const char* mode;  // "text" or "value"
  const char* record;
  std::string input;
  std::string out;  // the compact record, or "error: <message>"
};

void check_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Builds a command such as "record text AddPinBody". The JSON goes in through standard input,
    // so its quotes and braces never meet the shell.
    auto r = run_probe(std::string("record ") + c.mode + " " + c.record, c.input);
    // The probe ends its record or message with a newline, which the rows leave out. EXPECT lets
    // the later rows run after a mismatch.
    EXPECT_EQ(r.out, c.out + "\n") << c.record << " " << c.input;
    // With a start of 0, rfind can match at the first character alone, so this is a prefix test:
    // status 1 for an error row, 0 for a record.
    EXPECT_EQ(r.status, c.out.rfind("error: ", 0) == 0 ? 1 : 0) << c.record << " " << c.input;
  }
}

// Text reads report a line and column. In ["2.0",1] the closing bracket is the ninth character,
// hence column 9; in {"logId":5} the digit is the tenth. The body's type error also carries the
// path "logId: ", while the envelope's errors carry none.
TEST(McpRecordProbe, EnvelopeAndBodies) {
  // A null result counts as absent and is not written, while {} is kept. The array form gives the
  // fields by position and needs all four. Unknown keys such as extra are dropped; a marker's
  // absent label and color come out as null.
  check_all({
      {"text", "JsonRpcResponse", R"({"id":7,"jsonrpc":"2.0","result":null})", R"({"jsonrpc":"2.0","id":7})"},
      {"text", "JsonRpcResponse", R"(["2.0",1,{},null])", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"text", "JsonRpcResponse", R"(["2.0",1])",
       "error: invalid length 2, expected struct JsonRpcResponse with 4 elements at line 1 column 9"},
      {"text", "JsonRpcResponse", R"({"jsonrpc":"2.0","error":{"code":-32601.0,"message":"x"}})",
       "error: invalid type: floating point `-32601.0`, expected i32 at line 1 column 41"},
      {"text", "JsonRpcResponse", R"({"jsonrpc":"2.0","error":{"code":1}})",
       "error: missing field `message` at line 1 column 35"},
      {"text", "AddPinBody", R"({"logId":"log-1-1","extra":true})", R"({"logId":"log-1-1"})"},
      {"text", "AddPinBody", R"({"logId":5})",
       "error: logId: invalid type: integer `5`, expected a string at line 1 column 10"},
      {"text", "AddMarkerBody", R"({"logId":"a","position":"any","note":1})",
       R"({"logId":"a","position":"any","label":null,"color":null})"},
      {"text", "AddMarkerBody", R"({"position":"above"})", "error: missing field `logId` at line 1 column 20"},
      {"text", "JsonRpcRequest", R"({"jsonrpc":"x","id":{"a":1},"method":"m"})",
       R"({"jsonrpc":"x","id":{"a":1},"method":"m"})"},
  });
}

// Value reads carry no line or column. Null is handled field by field: capabilities refuses it,
// inputSchema keeps it as a value, and arguments treats it as absent.
TEST(McpRecordProbe, ResultValues) {
  // A content item in array form starts with its tag, and the lengths in the errors leave the tag
  // out: ["text"] reports 0 and ["text","a","b"] reports 2. Names are matched by exact case, so
  // IsError is ignored as an unknown key and the variant Text is refused.
  check_all({
      {"value", "InitializeResult", R"({"protocolVersion":"v","capabilities":{},"serverInfo":{"name":"n","version":"1"}})",
       R"({"protocolVersion":"v","capabilities":{},"serverInfo":{"name":"n","version":"1"}})"},
      {"value", "InitializeResult", R"({"protocolVersion":"v","capabilities":null,"serverInfo":{"name":"n","version":"1"}})",
       "error: invalid type: null, expected struct ServerCapabilities"},
      {"value", "InitializeResult", R"(["v",{},{"name":"n","version":"1"},4])",
       "error: invalid length 4, expected fewer elements in array"},
      {"value", "ToolsCapability", "[null]", "{}"},
      {"value", "ToolsCapability", "[]", "error: invalid length 0, expected struct ToolsCapability with 1 element"},
      {"value", "Tool", R"({"name":"t","description":"d","inputSchema":null})",
       R"({"name":"t","description":"d","inputSchema":null})"},
      {"value", "Tool", R"({"name":"t","description":"d"})", "error: missing field `inputSchema`"},
      {"value", "ListToolsResult", R"({"tools":null})", "error: invalid type: null, expected a sequence"},
      {"value", "CallToolResult", R"({"content":[{"type":"text","text":"ok"}],"isError":false})",
       R"({"content":[{"type":"text","text":"ok"}],"isError":false})"},
      {"value", "CallToolResult", R"({"content":[["text","a"]],"IsError":true})",
       R"({"content":[{"type":"text","text":"a"}]})"},
      {"value", "CallToolResult", R"({"content":[["text"]]})",
       "error: invalid length 0, expected struct variant ToolContent::Text with 1 element"},
      {"value", "CallToolResult", R"({"content":[["text","a","b"]]})",
       "error: invalid length 2, expected 1 element in sequence"},
      {"value", "CallToolResult", R"({"content":[{"text":"a"}]})", "error: missing field `type`"},
      {"value", "CallToolResult", R"({"content":[{"type":"Text","text":"a"}]})",
       "error: unknown variant `Text`, expected `text`"},
      {"value", "CallToolResult", "[[]]", "error: invalid length 1, expected struct CallToolResult with 2 elements"},
      {"value", "CallToolParams", R"({"name":5})", "error: invalid type: integer `5`, expected a string"},
      {"value", "CallToolParams", R"({"name":"n","arguments":null})", R"({"name":"n"})"},
  });
}

}  // namespace
