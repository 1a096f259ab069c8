// The MCP pieces that stand alone: entry rendering, ranges, query texts and
// filters, the catalogue, the request-body readers, form-encoded query
// strings, the agents' token file, and the test client against a fake
// JSON-RPC server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mcp/client.h"
#include "mcp/rest.h"
#include "mcp/token.h"
#include "mcp/tools.h"
#include "platform/http_server.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "records/record.h"
#include "runtime/runtime.h"
#include "tabs/json_line.h"

namespace brindlex::mcp {
namespace {

using records::Json;
using records::parse_json;

// Parses a JSON literal of a test. A text that does not parse is reported as a failure and gives a
// null value, so the test goes on without reading a failed result.
Json j(const char* text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// Each row gives a stored entry, the fields an agent reads of it, and its time. The time is empty
// when the entry has neither a readable time of its own nor an arrival time kept as text.
TEST(LogEntryToJson, TimestampAndFieldsPerVariant) {
  struct Case {
    const char* stored;
    const char* fields;
    std::optional<std::string> timestamp;
  };
  // The first key that holds a real time wins: with "timestamp" 5 and a proper "time", the 5 is
  // passed over and the Z of the other is written as +00:00. Epoch 1700000000000 is read as
  // milliseconds and gives 22:13:20 on 14 November 2023. In a multiline entry the number 7 is not
  // text and drops out of the joined message.
  const std::vector<Case> cases = {
      // The line's own time as the window reads it, in RFC 3339
      // (lines::fields_time): texts and numbers that hold no time give way to
      // the arrival time, and stay in the fields as they are.
      {R"({"Json":{"value":{"timestamp":"T1","time":"T2"},"raw":"r"},"_received_at":"R","id":"a"})",
       R"({"timestamp":"T1","time":"T2"})", "R"},
      {R"({"Json":{"value":{"timestamp":5,"time":"T2"}},"_received_at":"R"})",
       R"({"timestamp":5,"time":"T2"})", "R"},
      {R"({"Json":{"value":{"timestamp":5,"time":"2024-05-01T10:00:01Z"}},"_received_at":"R"})",
       R"({"timestamp":5,"time":"2024-05-01T10:00:01Z"})", "2024-05-01T10:00:01+00:00"},
      // pino's epoch milliseconds; a syslog wrapper's "_timestamp"; a
      // PostgreSQL line's time with its zone as a word.
      {R"({"Json":{"value":{"level":30,"time":1700000000000}},"_received_at":"R"})",
       R"({"level":30,"time":1700000000000})", "2023-11-14T22:13:20+00:00"},
      {R"({"Structured":{"fields":{"_priority":"156","_timestamp":"2026-12-16T15:22:11.482114Z"},"raw":"x","format":"grok"},"_received_at":"R"})",
       R"({"_priority":"156","_timestamp":"2026-12-16T15:22:11.482114Z"})",
       "2026-12-16T15:22:11.482114+00:00"},
      {R"({"Structured":{"fields":{"timestamp":"2026-12-18 01:13:34.337 UTC"},"raw":"x","format":"grok"},"_received_at":"R"})",
       R"({"timestamp":"2026-12-18 01:13:34.337 UTC"})", "2026-12-18T01:13:34.337+00:00"},
      {R"({"Structured":{"fields":{"when":"x"},"raw":"x","format":"grok"},"_received_at":"R"})",
       R"({"when":"x"})", "R"},
      {R"({"Json":{"value":{"time":"T2"}},"_received_at":"R"})", R"({"time":"T2"})", "R"},
      {R"({"Json":{"value":[1,2]},"_received_at":"R"})", "[1,2]", "R"},
      {R"({"Plain":"hello","_received_at":"R"})", R"({"message":"hello"})", "R"},
      {R"({"Multiline":{"lines":["a",7,"b"]},"_received_at":"R"})", R"({"message":"a\nb"})", "R"},
      {R"({"Multiline":{"lines":[]}})", R"({"message":""})", std::nullopt},
      // Anything else: the whole stored object.
      {R"({"Raw":"line","_received_at":"R","id":"x","extra":1})",
       R"({"Raw":"line","_received_at":"R","id":"x","extra":1})", "R"},
      {R"({"Raw":"line","_received_at":7})", R"({"Raw":"line","_received_at":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto r = log_entry_to_json(j(c.stored));
    EXPECT_EQ(r.fields, j(c.fields));
    EXPECT_EQ(r.timestamp, c.timestamp);
  }

  // The entry an agent reads keeps the arrival time beside the line's own.
  const std::vector<log_store::StoredPtr> entries = {
      log_store::StoredLog::make("log-1-1", j(R"({"Json":{"value":{"time":1700000000000},"raw":"r"},"_received_at":"2026-01-01T00:00:00+00:00"})")),
      log_store::StoredLog::make("log-1-2", j(R"({"Raw":"x"})"))};
  // The empty braces are the set of pinned ids. Entries come back in the order given, which the
  // indexes below rely on.
  const std::vector<Json> logs = log_entries_to_json(entries, {}).value();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["timestamp"], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(logs[0]["_received_at"], "2026-01-01T00:00:00+00:00");
  // An entry stored without an arrival time lacks the key altogether; it is not written as null.
  EXPECT_FALSE(logs[1].contains("_received_at"));
}

// A JSON line is parsed and stored with its keys in ascending order; what
// an agent reads of it keeps the order the line wrote them, at every depth,
// in the pretty tool text and in the compact REST text. Keys the line lacks
// (the added "timestamp") come after.
TEST(LogEntriesToJson, FieldsKeepTheOrderTheLineWroteThem) {
  // The keys are chosen so that sorting would show: "key_10" sorts before "key_2", "level" before
  // "msg", and inside key_2 "a" before "z".
  const std::string line =
      R"({"ts":"2024-01-15T10:30:00Z","msg":"m","key_10":1,"key_2":{"z":1,"a":[{"y":1,"b":2}]},"level":"info"})";
  // Has no time of its own, so the arrival time is added to its fields as "timestamp", after
  // "alpha".
  const std::string no_time = R"({"zeta":"z","alpha":"a"})";
  const std::string quoted = records::write_json(Json(line));  // the document as a JSON string
  log_store::LogStore store(10);
  log_store::LogStore::Arrival arrival;
  arrival.received_at = "2024-01-15T10:30:01+00:00";
  // The tab's two roads for a line without a pipeline, and a line a JSON
  // processor parsed.
  std::string member;
  // First road: the line is turned straight into the text of an object member. The test stops if
  // that is refused, as there would be nothing to store.
  ASSERT_TRUE(tabs::append_json_line_member(line, member));
  store.add_prepared(log_store::LogStore::prepare_received_member(member, arrival));
  store.add_prepared(log_store::LogStore::prepare_received(lines::LogEntry::from_line(no_time), arrival));
  store.add_prepared(log_store::LogStore::prepare_received(lines::LogEntry::from_line(quoted), arrival));
  store.add_prepared(log_store::LogStore::prepare_received(
      lines::LogEntry::structured(line, "json", j(line.c_str())), arrival));
  const auto entries = store.snapshot();
  // The order of the calls above fixes the indexes: 0 is the member text, 1 the line without a
  // time, 2 the quoted document, 3 the processor's entry.
  ASSERT_EQ(entries.size(), 4u);
  // The stored value itself keeps ascending keys.
  EXPECT_EQ(entries[0]->with_id()["Json"]["value"].begin().key(), "key_10");

  const Json logs(log_entries_to_json(entries, {}).value());
  const std::string ordered =
      R"({"ts":"2024-01-15T10:30:00Z","msg":"m","key_10":1,"key_2":{"z":1,"a":[{"y":1,"b":2}]},"level":"info"})";
  const std::string compact = records::write_json(logs);
  // Cuts out the fields of entry k, counted from zero, by walking to the (k + 1)th "fields": in
  // the compact text and taking as many bytes as the expected text has. For k = 2 it searches
  // three times, each time starting after the last find.
  auto fields_at = [&](std::size_t k) {
    const std::string key = R"("fields":)";
    std::size_t at = 0;
    for (std::size_t n = 0; n <= k; ++n) at = compact.find(key, at) + key.size();
    return compact.substr(at, ordered.size());
  };
  // Entry 1 holds other fields, so it is checked on its own below. That the closing brace follows
  // "level" also shows that a line with its own "ts" gets no added timestamp.
  EXPECT_EQ(fields_at(0), ordered);
  EXPECT_EQ(fields_at(2), ordered);
  EXPECT_EQ(fields_at(3), ordered);
  EXPECT_NE(compact.find(R"("fields":{"zeta":"z","alpha":"a","timestamp":)"), std::string::npos)
      << compact;

  // The pretty text has the same order and the pretty writer's layout.
  const std::string pretty = records::write_json_pretty(logs);
  // Pins the indentation as well as the order: the fields' members stand at six spaces, those of
  // key_2 at eight, and each deeper level adds two.
  const std::string nested =
      "\"key_2\": {\n        \"z\": 1,\n        \"a\": [\n          {\n            \"y\": 1,\n"
      "            \"b\": 2\n          }\n        ]\n      },\n      \"level\": \"info\"\n    },";
  EXPECT_NE(pretty.find(nested), std::string::npos) << pretty;
  EXPECT_LT(pretty.find("\"ts\": "), pretty.find("\"msg\": "));
  // Read back, the values are the stored ones.
  auto back = parse_json(compact);
  ASSERT_TRUE(back.ok());
  // Key order is a matter of the written text alone: once parsed, the fields equal the stored
  // value with its sorted keys.
  EXPECT_EQ((*back)[0]["fields"], entries[0]->with_id()["Json"]["value"]);
}

// The entry named by from is left out and the one named by to is kept: e2 to e4 gives e3 and e4.
// The end is looked for after the start, which is why e3 to e3 runs on to e5. An unknown start
// gives nothing, not the whole list.
TEST(SelectRange, FromExclusiveToInclusive) {
  std::vector<log_store::StoredPtr> entries;
  for (int i = 1; i <= 5; ++i)
    entries.push_back(log_store::StoredLog::make("e" + std::to_string(i), Json{{"n", i}}));
  struct Case {
    std::optional<std::string> from, to;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "e1 e2 e3 e4 e5"},
      {"e2", std::nullopt, "e3 e4 e5"},
      {"e2", "e4", "e3 e4"},
      {std::nullopt, "e2", "e1 e2"},
      {"nope", std::nullopt, ""},
      {"e4", "e2", "e5"},  // a toId before the start is not looked at
      {"e3", "e3", "e4 e5"},
      {"e5", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Joins the ids with spaces, so one comparison checks both the choice and the order of the
    // entries.
    std::string got;
    for (const auto& e : select_range(entries, c.from, c.to))
      got += (got.empty() ? "" : " ") + e->id;
    EXPECT_EQ(got, c.expected) << c.from.value_or("-") << " " << c.to.value_or("-");
  }
}

// An answer of entries written one entry at a time is the very text the
// whole tree would have written, for every shape of entry and for none.
TEST(LogsAnswerText, WritesWhatTheWholeTreeWrites) {
  // The shapes cover nested arrays and objects, an empty object, escapes inside texts, and an
  // entry with an arrival time next to two without one.
  std::vector<log_store::StoredPtr> entries = {
      log_store::StoredLog::make(
          "log-1-1", Json{{"Json", {{"value", {{"level", "error"}, {"nested", {{"a", {1, 2, {{"b", "x\ny"}}}}}}, {"empty", Json::object()}}}}}}),
      log_store::StoredLog::make("log-1-2", Json{{"Plain", "plain \"quoted\" line"}}),
      log_store::StoredLog::make(
          "log-1-3", Json{{"Multiline", {{"lines", {"first", "second"}}}},
                          {"_received_at", "2024-01-01T00:00:00+00:00"}}),
  };
  // Just the second entry is pinned, so a pin mark written on the wrong entry would show in the
  // comparison.
  const PinnedSet pinned{"log-1-2"};
  // The members that stand beside the entries in the answer. Each of these keys sorts after
  // "logs", so the entries come first in the sorted text.
  const Json rest{{"matchedCount", 3}, {"query", "level:error"}, {"returnedCount", 3},
                  {"tabId", "t"},      {"totalCount", 9},        {"warning", "w"}};
  // None, one and three entries exercise the empty array, an entry without a comma, and the commas
  // between entries.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, entries.size()}) {
    SCOPED_TRACE(n);
    const std::vector<log_store::StoredPtr> some(entries.begin(), entries.begin() + n);
    Json whole = rest;
    whole["logs"] = Json(log_entries_to_json(some, pinned).value());
    EXPECT_EQ(logs_answer_text(some, pinned, rest), records::write_json_pretty(whole));
  }
  // Once the program is ending, an answer of entries is given up.
  auto ending = [] { return true; };
  // A callback that returns true makes both functions give up with no value, which a caller has to
  // tell apart from an answer with no entries.
  EXPECT_EQ(log_entries_to_json(entries, pinned, ending), std::nullopt);
  EXPECT_EQ(logs_answer_text(entries, pinned, rest, ending), std::nullopt);
}

// A JSON-RPC reply written straight from a tool's text is the text the whole
// response tree writes, on both roads (a POST body and an SSE event).
TEST(ReplyText, WritesWhatTheWholeResponseWrites) {
  // Holds what JSON must escape (quotes, a backslash, a line break, a tab, a control character), a
  // two-byte UTF-8 letter, and a phrase that also serves as an id below. A text put in place by
  // searching for that phrase could land in the wrong spot and would fail the comparison.
  std::string awkward = "\"quoted\" \\ back\nslash\ttab \x01 caf\xC3\xA9 (answer text written here) ";
  // Grown to at least 20,000 bytes, so a long text is written as well as a short one.
  std::string longer;
  while (longer.size() < 20'000) longer += awkward;
  const std::vector<std::optional<Json>> ids = {Json(7), Json("(answer text written here)"),
                                                std::nullopt};
  for (const std::string& text : {std::string("short answer"), longer}) {
    for (const auto& id : ids) {
      SCOPED_TRACE(text.size());
      records::CallToolResult result;
      result.content.push_back(records::ToolContent{records::ToolContent::Kind::Text, text});
      EXPECT_EQ(tool_result_value(result), records::to_value(result));
      records::JsonRpcResponse response;
      response.id = id;
      response.result = tool_result_value(result);
      // reply_text takes the text out of the response it is given, so the expected text comes from
      // a copy made beforehand.
      const records::JsonRpcResponse copy = response;
      const std::string whole = records::to_compact(copy);
      EXPECT_EQ(reply_text(response), whole);
      EXPECT_FALSE(response.result.has_value());  // the tree gave its text up
      // Puts the result back; the call before this emptied it.
      response = copy;
      // The two extra arguments are written before and after the reply, and together they must
      // form exactly one SSE event.
      EXPECT_EQ(reply_text(response, "event: message\ndata: ", "\n\n"),
                platform::sse_event_text("message", whole));
    }
  }
  // A refusal carries no result and so no tool text to take out; it has to give the same text as
  // the record writer too.
  records::JsonRpcResponse refused;
  refused.id = Json(1);
  refused.error = records::JsonRpcError{-32601, "Method not found: x", std::nullopt};
  const std::string whole = records::to_compact(refused);
  EXPECT_EQ(reply_text(refused), whole);
}

// A search done in slices must keep the same entries, in the same order, as one pass over the
// whole list, also where one slice ends and the next begins.
TEST(FilterEntries, SlicedSearchKeepsWhatOnePassKeeps) {
  std::vector<log_store::StoredPtr> entries;
  for (int i = 0; i < 60'000; ++i)
    entries.push_back(log_store::StoredLog::make(
        "e" + std::to_string(i),
        Json{{"Json", {{"value", {{"level", i % 7 == 0 ? "error" : "info"}, {"n", i}}}}}}));
  // Applies together with each query. For the second query it leaves entry 59997 alone, the one
  // multiple of 7 above 59990, far at the end of the list; entry 3 matches the query but is not an
  // error.
  query::FieldFilterMap filters{{"level", {"error"}}};
  for (const char* q : {"level:error", "n:>59990 OR n:3", ""}) {
    // Both functions filter in place, so each gets its own full copy of the list for every query.
    auto one = entries, sliced = entries;
    log_store::filter_stored(one, q, "message", &filters);
    filter_entries(sliced, q, &filters);
    // std::equal below reads as many elements of the second list as the first one has, so the
    // sizes must agree before it runs.
    ASSERT_EQ(sliced.size(), one.size()) << q;
    EXPECT_TRUE(std::equal(one.begin(), one.end(), sliced.begin())) << q;
  }
}

TEST(QueryText, TypographicQuotesBecomeStraight) {
  // The literal is split after each quote character because a hex escape runs on over following
  // hex digits: \x9C directly before "a" would be read as one longer escape.
  EXPECT_EQ(search_form("\xE2\x80\x9C"
                        "a b"
                        "\xE2\x80\x9D and \xE2\x80\x98x\xE2\x80\x99"),
            "\"a b\" and 'x'");
  // The euro sign begins with the same byte, E2, as the curly quotes and must come through
  // unchanged.
  EXPECT_EQ(search_form("plain \xE2\x82\xAC"), "plain \xE2\x82\xAC");
}

// Parts that cannot be used are dropped without an error: values that are not texts, a field left
// with no values, entries that are no object or name no field. A repeated value counts once, and a
// field named twice keeps its later values, so svc ends with "b".
TEST(FieldFilters, LenientReading) {
  auto f = filters_from_json(j(R"([{"field":"level","values":["error",5,"error",null]},
      {"field":"x","values":[1]}, {"field":"svc","values":["a"]}, {"field":"svc","values":["b"]},
      "junk", {"values":["v"]}])"));
  ASSERT_TRUE(f);
  query::FieldFilterMap expected{{"level", {"error"}}, {"svc", {"b"}}};
  EXPECT_EQ(*f, expected);
  // A lone object is not a list of filters and gives no filters at all. Neither does a list in
  // which no field keeps a value; the result is then empty, not a map without entries.
  EXPECT_FALSE(filters_from_json(j(R"({"field":"a","values":["b"]})")));
  EXPECT_FALSE(filters_from_json(j(R"([{"field":"a","values":[1,2]}])")));
}

// The order of the tools is checked first, since the checks after it pick tools by position: 2 is
// query_logs, 3 is add_pin and 4 is add_marker.
TEST(Catalogue, SevenToolsWithTheirSchemas) {
  auto tools = get_tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"get_tabs", "get_logs", "query_logs", "add_pin",
                                             "add_marker", "get_pins", "get_markers"}));
  EXPECT_EQ(records::write_json(tools[0].input_schema),
            R"({"properties":{},"required":[],"type":"object"})");
  const Json& q = tools[2].input_schema["properties"]["query"]["description"];
  // The length and the last character pin the wording of the description without repeating it
  // here.
  EXPECT_EQ(q.get<std::string>().size(), 248u);
  EXPECT_EQ(q.get<std::string>().back(), '\'');
  EXPECT_EQ(records::write_json(tools[4].input_schema["properties"]["position"]),
            R"({"description":"Position of the marker relative to the log: 'above' or 'below'",)"
            R"("enum":["above","below"],"type":"string"})");
  EXPECT_EQ(tools[3].input_schema["required"], j(R"(["logId"])"));
  // Tools must not offer a tab's id here, and where a tab can be chosen by index the schema calls
  // it a number. The loop below also keeps "default" out of every schema.
  EXPECT_FALSE(tools[3].input_schema["properties"].contains("tabId"));
  for (const auto& t : tools) {
    EXPECT_EQ(t.input_schema.dump().find("\"default\":"), std::string::npos) << t.name;
    if (t.input_schema["properties"].contains("tabIndex")) {
      EXPECT_EQ(t.input_schema["properties"]["tabIndex"]["type"], "number") << t.name;
    }
  }
  // The written Tool keeps declaration order as text, sorted keys as a value.
  EXPECT_EQ(records::to_compact(records::McpToolInfo{"n", "d", Json::object()}),
            R"({"name":"n","description":"d","input_schema":{}})");
}

// A body may be an object or an array with the members in their declared order. The data flag
// tells JSON that does not fit the record, such as a number for logId, from text that goes wrong
// as JSON or runs on past its end. Unknown members of an object are ignored, but a surplus array
// element counts as trailing characters.
TEST(RequestBodies, ReadWithPathAndStrictEnd) {
  struct Case {
    const char* body;
    bool ok;
    bool data;
    std::string text_prefix;
  };
  const std::vector<Case> pin = {
      {R"({"logId":"a","extra":true})", true, false, ""},
      {R"(["a"])", true, false, ""},
      {R"({"logId":5})", false, true,
       "logId: invalid type: integer `5`, expected a string at line 1"},
      {"{}", false, true, "missing field `logId` at line 1"},
      {R"(["a","b"])", false, false, "trailing characters"},
      {R"({"logId":"a"} x)", false, false, "trailing characters"},
      {R"("a")", false, true, "invalid type: string \"a\", expected struct AddPinBody"},
      {"[]", false, true, "invalid length 0, expected struct AddPinBody with 1 element"},
  };
  for (const auto& c : pin) {
    auto r = records::read_add_pin_body(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(r.error.data, c.data) << c.body;
      // rfind with position 0 can match at the start alone, so this tests for a prefix; the rest
      // of the message, such as the column, is left open. The other checks of this form work the
      // same way.
      EXPECT_EQ(r.error.text.rfind(c.text_prefix, 0), 0u) << c.body << " → " << r.error.text;
    }
  }
  auto marker = records::read_add_marker_body(R"(["a","below",null,null])");
  ASSERT_TRUE(marker.ok());
  // A null in the label's place reads as no label.
  EXPECT_FALSE(marker.value->label);
  auto bad = records::read_add_marker_body(R"({"logId":"a","position":"b","label":[1]})");
  EXPECT_EQ(bad.error.text.rfind("label: invalid type: sequence", 0), 0u) << bad.error.text;
  // The text breaks off inside params. That is an error of syntax, not of data, and the message
  // still begins with the member being read.
  auto rpc =
      records::read_jsonrpc_request_body(R"({"jsonrpc":"2.0","method":"m","params":{"a":[1,)");
  EXPECT_FALSE(rpc.error.data);
  EXPECT_EQ(rpc.error.text.rfind("params: ", 0), 0u) << rpc.error.text;
  auto arr = records::read_jsonrpc_request_body(R"(["2.0",null,"tools/list",null])");
  ASSERT_TRUE(arr.ok());
  // A null id reads as no id, just as if it had been left out.
  EXPECT_FALSE(arr.value->id);
  EXPECT_EQ(
      records::read_jsonrpc_request_body(R"(["2.0",1])")
          .error.text.rfind("invalid length 2, expected struct JsonRpcRequest with 4 elements", 0),
      0u);
}

// A JSON-RPC response leaves out an absent id, result or error, but a result that is null is
// present and gets written. The client status differs: its missing server_info is written as null.
TEST(McpRecords, WrittenForms) {
  records::JsonRpcResponse ok;
  ok.id = Json(1);
  ok.result = Json(nullptr);
  EXPECT_EQ(records::to_compact(ok), R"({"jsonrpc":"2.0","id":1,"result":null})");
  records::JsonRpcResponse err;
  err.error = records::JsonRpcError{-32601, "Method not found: x", std::nullopt};
  EXPECT_EQ(records::to_compact(err),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: x"}})");
  records::CallToolResult r;
  r.content.push_back({records::ToolContent::Kind::Text, "hi"});
  EXPECT_EQ(records::to_compact(r), R"({"content":[{"type":"text","text":"hi"}]})");
  EXPECT_EQ(records::write_json(records::to_value(r)),
            R"({"content":[{"text":"hi","type":"text"}]})");
  records::McpClientStatus status;
  status.server_url = "http://localhost:1";
  EXPECT_EQ(
      records::to_compact(status),
      R"({"connected":false,"server_url":"http://localhost:1","server_info":null,"tools":[]})");
  // Reading back what the server writes, and the readers' messages.
  EXPECT_EQ(
      records::read_value<records::CallToolResult>(j(R"({"content":[{"type":"image"}]})")).error(),
      "unknown variant `image`, expected `text`");
  EXPECT_EQ(records::read_value<records::InitializeResult>(j(R"(["v",{}])")).error(),
            "invalid length 2, expected struct InitializeResult with 3 elements");
  // 2147483648 is one more than a signed 32-bit integer can hold, so the code is refused instead
  // of wrapping to a negative number.
  EXPECT_EQ(records::read_text<records::JsonRpcResponse>(
                R"({"jsonrpc":"2.0","error":{"code":2147483648,"message":"x"}})")
                .error()
                .rfind("invalid value: integer `2147483648`, expected i32", 0),
            0u);
}

// A plus sign and %20 both become a space, the empty piece between two ampersands is skipped, and
// a name without an equals sign gets an empty value. A broken escape such as %zz stays as written,
// while the lone byte FF, which is not valid UTF-8, becomes the replacement character U+FFFD.
TEST(FormPairs, DecodeLikeBrowsers) {
  auto pairs = form_pairs("a=1&&b=x+y%20z&c&d=%26%3D&bad=%zz&e=%FF");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", "&="}, {"bad", "%zz"}, {"e", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(is_json_content_type("application/json; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("Application/Problem+JSON"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type(""));
}

// A fake JSON-RPC server on the shared HTTP core: each method's answer comes
// from `answers` (status and body).
class FakeServer {
 public:
  using Answers = std::map<std::string, std::pair<int, std::string>>;
  // Port 0 lets the system choose a free port, which port() then reports to the client. The
  // handler captures this, so the object has to stay where it is while the server runs.
  FakeServer(runtime::Runtime& rt, Answers answers) : answers_(std::move(answers)) {
    EXPECT_TRUE(server_.listen(rt.executor(), 0).ok());
    server_.serve(
        [this](platform::HttpRequest& req, platform::HttpConnection&)
            -> boost::asio::awaitable<std::optional<platform::HttpResponse>> {
          auto body = parse_json(req.body());
          // A body that is not JSON counts as an empty method name and gets the default answer, so
          // the handler does not read a failed parse.
          std::string method = body.ok() ? (*body)["method"].get<std::string>() : "";
          auto it = answers_.find(method);
          // A method without a listed answer gets status 200 and an empty object, so a test lists
          // just the methods it cares about.
          auto [status, text] =
              it == answers_.end() ? std::pair<int, std::string>{200, "{}"} : it->second;
          co_return platform::make_http_response(req, static_cast<platform::HttpStatus>(status),
                                                 text);
        },
        [](platform::HttpStatus s, boost::beast::error_code) {
          // This handler is given a status and no request, so an empty request is made up for
          // building the answer.
          platform::HttpRequest fake;
          return platform::make_http_response(fake, s, "");
        });
  }
  ~FakeServer() { server_.stop(); }
  std::uint16_t port() const { return server_.port(); }

 private:
  Answers answers_;
  // Declared after answers_ and therefore destroyed before it, so the answers outlast the server
  // whose handler reads them.
  platform::HttpServer server_;
};

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{},)"
    R"("serverInfo":{"name":"fake","version":"9"}}})";
// The server sends the schema as inputSchema, while the client's status, checked further down,
// writes it as input_schema.
const std::string kList =
    R"({"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"t","description":"d","inputSchema":{}}]}})";

// Wraps a result in an optional, which has a default value even when T has none. The awaitable is
// taken by value, so the coroutine keeps it alive while it waits.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

class TestClient : public ::testing::Test {
 protected:
  // block_on for results that have no default value.
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return std::move(*rt_.block_on(optional_of(std::move(a))));
  }
  void SetUp() override { rt_.start(); }
  void TearDown() override { rt_.stop(); }
  // Makes a client with short timeouts, so that a peer that never answers ends the test quickly,
  // and returns how connecting went. The client is handed out before the attempt, so a caller that
  // passes out has it after a failure too.
  Status connect(std::uint16_t port, std::shared_ptr<McpTestClient>* out = nullptr) {
    auto client = std::make_shared<McpTestClient>(
        rt_.executor(), port,
        McpTestClient::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
    if (out) *out = client;
    return run(client->connect());
  }
  runtime::Runtime rt_{2, 1};
};

// The token is made once and kept where only the user can read it; a kept
// file that anyone else could have read, or a link planted in its place, is
// not trusted and never followed.
TEST(McpToken, MadeOnceKeptPrivateAndRotated) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("mcp-token-" + std::to_string(::getpid()));
  // A process id can come round again; a directory left by an earlier run would otherwise supply
  // an old token.
  fs::remove_all(dir);
  const fs::path file = dir / McpToken::kFileName;
  // lstat looks at the path itself and does not follow a link. The mask keeps the permission bits
  // and drops the file type, so a private file gives 0600.
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };

  McpToken first(file);
  auto token = first.get();
  ASSERT_TRUE(token.ok()) << token.error();
  // 64 lowercase hex digits, which stand for 32 bytes.
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(McpToken(file).get().value(), *token);  // a later start reads it back
  EXPECT_TRUE(first.matches(*token));
  // An empty text, the token without its first character and the token with one more: a match
  // needs the whole token, not a part or a prefix.
  for (const std::string& wrong : {std::string(), token->substr(1), *token + "0"})
    EXPECT_FALSE(first.matches(wrong)) << wrong;

  auto rotated = first.rotate();
  ASSERT_TRUE(rotated.ok());
  EXPECT_NE(*rotated, *token);
  EXPECT_FALSE(first.matches(*token));
  EXPECT_TRUE(first.matches(*rotated));
  // A new object reads the file, so this shows that rotating wrote the new token there and did not
  // just change it in memory.
  EXPECT_EQ(McpToken(file).get().value(), *rotated);

  ::chmod(file.c_str(), 0644);
  // Mode 0644 let other users read the file, so the kept token is given up, a new one is made, and
  // the file is private again.
  auto after_leak = McpToken(file).get();
  EXPECT_NE(after_leak.value(), *rotated);
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path target = dir / "elsewhere";
  // The target looks like a proper token file, with 64 hex digits and mode 0600, so nothing but
  // the link can be the reason for refusing it.
  std::ofstream(target) << std::string(64, 'a') << "\n";
  ::chmod(target.c_str(), 0600);
  // The real file has to go first, since a link cannot be created under a name that exists.
  fs::remove(file);
  fs::create_symlink(target, file);
  auto through_link = McpToken(file).get();
  EXPECT_NE(through_link.value(), std::string(64, 'a'));
  // The link itself was replaced by a real file. The lines below read its former target and find
  // it unchanged, so nothing was written through the link.
  EXPECT_FALSE(fs::is_symlink(file));
  std::ifstream kept(target);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, std::string(64, 'a'));
  fs::remove_all(dir);
}

// Each row makes one step of connecting fail and names how the message must begin. An answer with
// neither result nor error fails when the missing result is read as null. The last row needs a
// good initialize answer, or the client would not get as far as listing tools.
TEST_F(TestClient, ConnectFailuresNameTheirCause) {
  struct Case {
    FakeServer::Answers answers;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"initialize", {404, "nope"}}}, "Server returned error: 404 Not Found"},
      {{{"initialize", {200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})"}}},
       "Initialization failed: no (code: -1)"},
      {{{"initialize", {200, "not json"}}}, "error decoding response body: expected ident"},
      {{{"initialize", {200, R"({"jsonrpc":"2.0","id":1})"}}},
       "invalid type: null, expected struct InitializeResult"},
      {{{"initialize", {200, kInit}},
        {"tools/list", {200, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"m"}})"}}},
       "Failed to list tools: m (code: -32601)"},
  };
  for (const auto& c : cases) {
    // Every row gets its own server, which is stopped at the end of the pass.
    FakeServer fake(rt_, c.answers);
    auto st = connect(fake.port());
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << st.error();
  }
}

TEST_F(TestClient, AnAnswerPastTheBodyLimitNamesTheServerAndTheLimit) {
  // One byte more than the client accepts. The blanks are never judged as JSON, since the expected
  // error is about size alone.
  FakeServer fake(rt_, {{"initialize", {200, std::string(McpTestClient::kBodyLimit + 1, ' ')}}});
  // Built here and not through connect(), whose short timeouts could run out while such a large
  // body is carried over and would then give a different error.
  auto client = std::make_shared<McpTestClient>(
      rt_.executor(), fake.port(),
      McpTestClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(60000)});
  auto st = run(client->connect());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to connect: Response from http://localhost:" +
                            std::to_string(fake.port()) + " exceeds the 64 MiB body limit");
}

// Goes through a whole connection: connect, read the status, call a tool, disconnect. The tool's
// error arrives in an answer with status 200 and must still come out as a failed call, with its
// message and code.
TEST_F(TestClient, ConnectsCallsAndReportsToolErrors) {
  FakeServer fake(
      rt_, {{"initialize", {200, kInit}},
            {"initialized", {500, "whatever"}},  // any answer will do
            {"tools/list", {200, kList}},
            {"tools/call", {200, R"({"jsonrpc":"2.0","id":4,"error":{"code":7,"message":"x"}})"}}});
  std::shared_ptr<McpTestClient> client;
  auto st = connect(fake.port(), &client);
  ASSERT_TRUE(st.ok()) << st.error();
  // A status has a default value, so it can go to block_on directly, without the wrapper that
  // run() adds.
  auto status = rt_.block_on(client->status());
  EXPECT_EQ(records::to_compact(status),
            "{\"connected\":true,\"server_url\":\"http://localhost:" + std::to_string(fake.port()) +
                R"(","server_info":{"name":"fake","version":"9"},)"
                R"("tools":[{"name":"t","description":"d","input_schema":{}}]})");
  auto call = run(client->invoke_tool("t", std::nullopt));
  EXPECT_EQ(call.error(), "Tool call failed: x (code: 7)");
  rt_.block_on(client->disconnect());
  // The fake server is still running, so the refusal comes from the client's own state after
  // disconnecting.
  EXPECT_EQ(run(client->invoke_tool("t", std::nullopt)).error(), "Not connected to MCP server");
}

TEST_F(TestClient, NothingListeningAndASilentPeerEndInAnError) {
  // A listening socket that never accepts: the connection is made, no answer comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero from this initialisation, so bind picks a free one, and getsockname below
  // reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough for the kernel to complete connections on its own, up to the backlog,
  // although accept is never called.
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t silent = ntohs(a.sin_port);
  auto st = connect(silent);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to connect: operation timed out");
  ::close(fd);
  // With the socket closed, the same port now has no listener. Just the start of the message is
  // checked, as the reason after it is left open here.
  auto refused = connect(silent);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Failed to connect: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace brindlex::mcp
