// Descriptor tables of the MCP, JSON-RPC and REST records, and the request
// body readers that report the path of the value they failed in.
#include <limits>
#include <optional>
#include <string>

#include "records/descriptor.h"
#include "records/mcp.h"
#include "records/registry.h"
#include "records/source.h"

namespace brindlex::records {

namespace {

// A signed 32-bit integer ("i32" in messages).
struct I32K {
  using T = std::int32_t;
  // The kind is peeked before anything is consumed, so a string or an object is reported as an
  // unexpected type, not as a bad number. After that each number form gets its own range test. The
  // limits are -2147483648 and 2147483647: the input 2147483648 fails as an invalid value, while
  // -32601 is stored unchanged.
  static void read(Source& s, T& v) {
    if (s.peek() != Source::kNumber) s.fail_unexpected("i32");
    Number n = s.read_number();
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    switch (n.kind) {
      case Number::kU64:
        // The value is unsigned here, so only the upper limit needs a test, and that limit is cast
        // to the same unsigned type for the comparison. The test must precede the narrowing cast,
        // which would otherwise keep just the low 32 bits and store 4294967297 as 1.
        if (n.u > static_cast<std::uint64_t>(hi)) s.fail(invalid_value(describe_number(n), "i32"));
        v = static_cast<T>(n.u);
        return;
      case Number::kI64:
        if (n.i < lo || n.i > hi) s.fail(invalid_value(describe_number(n), "i32"));
        v = static_cast<T>(n.i);
        return;
      case Number::kF64:
        // A number that was read as a double is refused for its type, not its range: 3.5 fails
        // here although it lies between the limits. Nothing is rounded or truncated to make it
        // fit.
        s.fail(invalid_type(describe_number(n), "i32"));
    }
  }
  static void write(Sink& k, const T& v) { k.i64(v); }
  static void diag(std::string& o, const T& v) { o += std::to_string(v); }
};

using Text = StringK;
using Any = AnyK;
using Bool = BoolK;
using U64 = UIntK<std::uint64_t>;
using Values = ListK<AnyK>;

}  // namespace

template <>
const RecordDesc& describe<JsonRpcError>() {
  using R = JsonRpcError;
  // The table is built on the first call and shared from then on: later calls return a reference
  // to the same object, which lives until the program ends. The language makes other threads wait
  // while one of them runs this initialization. The tables below follow the same pattern.
  static const RecordDesc d("JsonRpcError", {
                                                required<&R::code, I32K>("code"),
                                                required<&R::message, Text>("message"),
                                                optional<&R::data, Any>("data", false).omit_none(),
                                            });
  return d;
}
BRINDLEX_RECORD(JsonRpcError)

template <>
const RecordDesc& describe<JsonRpcRequest>() {
  using R = JsonRpcRequest;
  // The order of these entries matters beyond the written output. id_text also accepts a request
  // sent as an array of values, and there it skips exactly one element to reach the id. Moving
  // "id" away from second place, or putting a field before it, means changing id_text too.
  static const RecordDesc d("JsonRpcRequest",
                            {
                                required<&R::jsonrpc, Text>("jsonrpc"),
                                optional<&R::id, Any>("id", false).omit_none(),
                                required<&R::method, Text>("method"),
                                optional<&R::params, Any>("params", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(JsonRpcRequest)

template <>
const RecordDesc& describe<JsonRpcResponse>() {
  using R = JsonRpcResponse;
  // result and error are two independent optional fields, and the table sets no rule between them.
  // Code that needs exactly one of the two has to see to that itself when it fills or reads the
  // record.
  static const RecordDesc d("JsonRpcResponse",
                            {
                                required<&R::jsonrpc, Text>("jsonrpc"),
                                optional<&R::id, Any>("id", false).omit_none(),
                                optional<&R::result, Any>("result", false).omit_none(),
                                optional<&R::error, RecK<JsonRpcError>>("error", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(JsonRpcResponse)

template <>
const TaggedDesc& describe_tagged<ToolContent>() {
  using R = ToolContent;
  // The "type" key selects the variant, and the two functions at the end translate between the
  // record's kind and a position in the variant list. The casts are plain, so the enumerators of
  // Kind must have the same numbers as the list positions: "text" stands at 0. A new variant needs
  // its list entry and its enumerator at matching places.
  static const TaggedDesc d(
      "ToolContent", "type",
      {
          {"text",
           RecordDesc("", {required<&R::text, Text>("text")}).as_variant("ToolContent", "Text")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const R*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<R*>(r)->kind = static_cast<R::Kind>(i); });
  return d;
}
BRINDLEX_RECORD(ToolContent)

template <>
const RecordDesc& describe<CallToolResult>() {
  using R = CallToolResult;
  // Each element of content is a tagged value and goes through the ToolContent table above, so an
  // element carries its own "type" key. The list itself is required, whereas isError may be left
  // out.
  static const RecordDesc d("CallToolResult",
                            {
                                required<&R::content, ListK<TaggedK<ToolContent>>>("content"),
                                optional<&R::is_error, Bool>("isError", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(CallToolResult)

template <>
const RecordDesc& describe<ToolsCapability>() {
  using R = ToolsCapability;
  // The JSON key is spelled out separately from the C++ member, here listChanged for list_changed.
  // The member can be renamed freely, but changing the string changes what peers have to send and
  // will receive.
  static const RecordDesc d("ToolsCapability",
                            {
                                optional<&R::list_changed, Bool>("listChanged", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(ToolsCapability)

template <>
const RecordDesc& describe<ResourcesCapability>() {
  using R = ResourcesCapability;
  static const RecordDesc d("ResourcesCapability",
                            {
                                optional<&R::subscribe, Bool>("subscribe", false).omit_none(),
                                optional<&R::list_changed, Bool>("listChanged", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(ResourcesCapability)

template <>
const RecordDesc& describe<ServerCapabilities>() {
  using R = ServerCapabilities;
  // The two nested records have their own tables above. Keep a nested record's specialization
  // ahead of the tables that use it: C++ requires an explicit specialization to be declared before
  // a use that would instantiate the template.
  static const RecordDesc d(
      "ServerCapabilities",
      {
          optional<&R::tools, RecK<ToolsCapability>>("tools", false).omit_none(),
          optional<&R::resources, RecK<ResourcesCapability>>("resources", false).omit_none(),
      });
  return d;
}
BRINDLEX_RECORD(ServerCapabilities)

template <>
const RecordDesc& describe<ServerInfo>() {
  using R = ServerInfo;
  static const RecordDesc d("ServerInfo", {
                                              required<&R::name, Text>("name"),
                                              required<&R::version, Text>("version"),
                                          });
  return d;
}
BRINDLEX_RECORD(ServerInfo)

template <>
const RecordDesc& describe<InitializeResult>() {
  using R = InitializeResult;
  // capabilities must be present, yet both fields of its own record are optional, so the
  // requirement is met by an empty object but not by leaving the key out. serverInfo is stricter,
  // since its name and version are both required.
  static const RecordDesc d(
      "InitializeResult", {
                              required<&R::protocol_version, Text>("protocolVersion"),
                              required<&R::capabilities, RecK<ServerCapabilities>>("capabilities"),
                              required<&R::server_info, RecK<ServerInfo>>("serverInfo"),
                          });
  return d;
}
BRINDLEX_RECORD(InitializeResult)

template <>
const RecordDesc& describe<Tool>() {
  using R = Tool;
  // The schema is held as free-form JSON, so this table demands that it be there but says nothing
  // about its shape. Code that relies on particular keys in it has to look for them itself.
  static const RecordDesc d("Tool", {
                                        required<&R::name, Text>("name"),
                                        required<&R::description, Text>("description"),
                                        required<&R::input_schema, Any>("inputSchema"),
                                    });
  return d;
}
BRINDLEX_RECORD(Tool)

template <>
const RecordDesc& describe<ListToolsResult>() {
  using R = ListToolsResult;
  static const RecordDesc d("ListToolsResult", {
                                                   required<&R::tools, ListK<RecK<Tool>>>("tools"),
                                               });
  return d;
}
BRINDLEX_RECORD(ListToolsResult)

template <>
const RecordDesc& describe<CallToolParams>() {
  using R = CallToolParams;
  // The arguments depend on the tool being called, so they stay free-form here and may be absent.
  // Only the tool's name is demanded, and whether such a tool exists is not a question for this
  // table.
  static const RecordDesc d("CallToolParams",
                            {
                                required<&R::name, Text>("name"),
                                optional<&R::arguments, Any>("arguments", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(CallToolParams)

template <>
const RecordDesc& describe<McpToolInfo>() {
  using R = McpToolInfo;
  // This has the same three members as Tool, but the schema's key is input_schema here and
  // inputSchema there. The two tables are therefore not interchangeable: text written through one
  // lacks a required key of the other.
  static const RecordDesc d("McpToolInfo", {
                                               required<&R::name, Text>("name"),
                                               required<&R::description, Text>("description"),
                                               required<&R::input_schema, Any>("input_schema"),
                                           });
  return d;
}
BRINDLEX_RECORD(McpToolInfo)

template <>
const RecordDesc& describe<McpClientStatus>() {
  using R = McpClientStatus;
  // server_info is optional but, unlike the optional fields of the JSON-RPC records above, is not
  // marked omit_none. Keep that difference in mind when copying entries between tables.
  static const RecordDesc d("McpClientStatus",
                            {
                                required<&R::connected, Bool>("connected"),
                                required<&R::server_url, Text>("server_url"),
                                optional<&R::server_info, RecK<ServerInfo>>("server_info", false),
                                required<&R::tools, ListK<RecK<McpToolInfo>>>("tools"),
                            });
  return d;
}
BRINDLEX_RECORD(McpClientStatus)

template <>
const RecordDesc& describe<AddPinBody>() {
  using R = AddPinBody;
  static const RecordDesc d("AddPinBody", {required<&R::log_id, Text>("logId")});
  return d;
}
BRINDLEX_RECORD(AddPinBody)

template <>
const RecordDesc& describe<AddMarkerBody>() {
  using R = AddMarkerBody;
  // The position is taken as plain text, so this table does not limit it to a set of known words.
  // A caller that accepts only certain positions must check the string after the read has
  // succeeded.
  static const RecordDesc d("AddMarkerBody", {
                                                 required<&R::log_id, Text>("logId"),
                                                 required<&R::position, Text>("position"),
                                                 optional<&R::label, Text>("label", false),
                                                 optional<&R::color, Text>("color", false),
                                             });
  return d;
}
BRINDLEX_RECORD(AddMarkerBody)

template <>
const RecordDesc& describe<TabsResponse>() {
  using R = TabsResponse;
  // count is a field of its own and is not derived from tabs, so whoever fills the record has to
  // keep the two in step. The tabs are free-form JSON values with no record table behind them.
  static const RecordDesc d("TabsResponse", {
                                                required<&R::tabs, Values>("tabs"),
                                                required<&R::count, U64>("count"),
                                            });
  return d;
}
BRINDLEX_RECORD(TabsResponse)

template <>
const RecordDesc& describe<LogsResponse>() {
  using R = LogsResponse;
  // The counts and hasMore are stored independently of the logs list, and nothing here compares
  // them with its length. The code that builds the response must set them consistently.
  static const RecordDesc d("LogsResponse", {
                                                required<&R::tab_id, Text>("tabId"),
                                                required<&R::total_count, U64>("totalCount"),
                                                required<&R::returned_count, U64>("returnedCount"),
                                                required<&R::has_more, Bool>("hasMore"),
                                                required<&R::logs, Values>("logs"),
                                            });
  return d;
}
BRINDLEX_RECORD(LogsResponse)

template <>
const RecordDesc& describe<SearchResponse>() {
  using R = SearchResponse;
  // The three counts are separate required fields, so a search without hits still has to supply
  // them, along with a logs list that may be empty. Only the warning can be missing.
  static const RecordDesc d("SearchResponse",
                            {
                                required<&R::tab_id, Text>("tabId"),
                                required<&R::query, Text>("query"),
                                required<&R::total_count, U64>("totalCount"),
                                required<&R::matched_count, U64>("matchedCount"),
                                required<&R::returned_count, U64>("returnedCount"),
                                required<&R::logs, Values>("logs"),
                                optional<&R::warning, Text>("warning", false).omit_none(),
                            });
  return d;
}
BRINDLEX_RECORD(SearchResponse)

template <>
const RecordDesc& describe<PinsResponse>() {
  using R = PinsResponse;
  // The ids are a list of strings, not free-form values as in the other list responses, so a
  // number among them does not match the declared element type.
  static const RecordDesc d("PinsResponse", {
                                                required<&R::tab_id, Text>("tabId"),
                                                required<&R::pinned_ids, ListK<Text>>("pinnedIds"),
                                                required<&R::count, U64>("count"),
                                            });
  return d;
}
BRINDLEX_RECORD(PinsResponse)

template <>
const RecordDesc& describe<PinResponse>() {
  using R = PinResponse;
  static const RecordDesc d("PinResponse", {
                                               required<&R::log_id, Text>("logId"),
                                               required<&R::pinned, Bool>("pinned"),
                                           });
  return d;
}
BRINDLEX_RECORD(PinResponse)

template <>
const RecordDesc& describe<MarkersResponse>() {
  using R = MarkersResponse;
  static const RecordDesc d("MarkersResponse", {
                                                   required<&R::tab_id, Text>("tabId"),
                                                   required<&R::markers, Values>("markers"),
                                                   required<&R::count, U64>("count"),
                                               });
  return d;
}
BRINDLEX_RECORD(MarkersResponse)

template <>
const RecordDesc& describe<MarkerCreatedResponse>() {
  using R = MarkerCreatedResponse;
  static const RecordDesc d("MarkerCreatedResponse", {
                                                         required<&R::marker_id, Text>("markerId"),
                                                         required<&R::tab_id, Text>("tabId"),
                                                     });
  return d;
}
BRINDLEX_RECORD(MarkerCreatedResponse)

template <>
const RecordDesc& describe<SuccessResponse>() {
  using R = SuccessResponse;
  static const RecordDesc d("SuccessResponse", {required<&R::success, Bool>("success")});
  return d;
}
BRINDLEX_RECORD(SuccessResponse)

template <>
const RecordDesc& describe<ApiErrorBody>() {
  using R = ApiErrorBody;
  // The code is text here, whereas JsonRpcError carries a 32-bit integer under the same key. The
  // two error shapes cannot stand in for each other.
  static const RecordDesc d("ApiErrorBody", {
                                                required<&R::error, Text>("error"),
                                                required<&R::code, Text>("code"),
                                            });
  return d;
}
BRINDLEX_RECORD(ApiErrorBody)

// ---------------------------------------------------------------------------
// Request bodies

namespace {

// Passes every call on to a text source and keeps the path from the body's
// top to the value being read: an object member's key once its value
// follows, an array element's position once it is announced. A failure
// leaves the path as it stood when it was raised.
class PathSource final : public Source {
 public:
  // Only a reference is kept, so the text source has to outlive this object. read_body declares
  // the source first for that reason.
  explicit PathSource(TextSource& inner) : in_(inner) {}

  // "params.arguments[2]"; empty outside any member's value.
  std::string path() const {
    // Joins the open steps from the outside in. For a member "params" whose member "arguments" is
    // an array at its third element, the steps give "params", then ".arguments", then "[2]". The
    // dot is added only when something precedes the key, so a path never starts with one.
    std::string out;
    for (const Step& s : steps_) {
      // An inactive step is a container that is between values, so the failure belongs to the
      // container itself and the path ends at its parent's step.
      if (!s.active) break;
      if (s.array) {
        out += '[' + std::to_string(s.index) + ']';
      } else {
        if (!out.empty()) out += '.';
        out += s.key;
      }
    }
    return out;
  }

  Kind peek() override { return in_.peek(); }
  void read_null() override { in_.read_null(); }
  bool read_bool() override { return in_.read_bool(); }
  Number read_number() override { return in_.read_number(); }
  void read_string(std::string& out) override { in_.read_string(out); }
  // The path is not added to the message here. The call goes straight to the inner source, and
  // read_body puts the path in front when it catches the failure.
  [[noreturn]] void fail_unexpected(std::string_view expected) override {
    in_.fail_unexpected(expected);
  }
  [[noreturn]] void fail(std::string message) override { in_.fail(std::move(message)); }
  [[noreturn]] void fail_duplicate(std::string_view key) override {
    // A repeated key is a fault of the object and not of one value in it, so the step is switched
    // off and the path names the object. The stack may be empty, hence the test.
    if (!steps_.empty()) steps_.back().active = false;
    in_.fail_duplicate(key);
  }
  void begin_array() override {
    in_.begin_array();
    // The step is pushed only after the inner source has accepted the opening bracket, so a
    // failure on the bracket is still reported at the array's own place. It starts inactive
    // because no element has been announced.
    steps_.push_back(Step{true, false, {}, 0});
  }
  bool next_element() override {
    Step& s = steps_.back();
    // The index moves only if an element was active before. The first call finds the step inactive
    // and leaves 0, the second makes it 1, the third 2. Clearing active before asking the inner
    // source means that a failure between elements names the array, not the element just finished.
    if (s.active) ++s.index;
    s.active = false;
    bool more = in_.next_element();
    s.active = more;
    return more;
  }
  void end_array() override {
    in_.end_array();
    steps_.pop_back();
  }
  void end_record_array(std::size_t fields) override {
    // The step is switched off before the inner call, so a failure raised there is reported
    // against the whole array and not against its last element. The pop comes last because the
    // path must still be intact if that call throws.
    steps_.back().active = false;
    in_.end_record_array(fields);
    steps_.pop_back();
  }
  void begin_object() override {
    in_.begin_object();
    steps_.push_back(Step{false, false, {}, 0});
  }
  bool next_key(std::string& key) override {
    // Between members no key applies, so a failure while looking for the next one is reported at
    // the object. The new key is stored but stays inactive until value_follows.
    steps_.back().active = false;
    bool more = in_.next_key(key);
    if (more) steps_.back().key = key;
    return more;
  }
  void value_follows() override {
    // The inner source goes first: if it fails, the value has not begun and the path still ends at
    // the object. Only afterwards does the key become part of the path.
    in_.value_follows();
    steps_.back().active = true;
  }
  void end_object() override {
    in_.end_object();
    steps_.pop_back();
  }
  // This call and the next two hand a whole value to the inner source, which walks its nested
  // parts without coming back through this class. A failure deep inside such a value is therefore
  // reported at the member or element that holds it.
  void skip_value() override { in_.skip_value(); }
  void capture(Held& out) override { in_.capture(out); }
  void read_any(Json& out) override { in_.read_any(out); }
  std::size_t read_unit_enum(const EnumNames& names) override { return in_.read_unit_enum(names); }

 private:
  struct Step {
    bool array;
    // True while the value at this step is being read. path() stops at the first step where it is
    // false, so this flag and not the depth of the stack decides what gets reported.
    bool active;
    std::string key;
    std::size_t index;
  };
  TextSource& in_;
  std::vector<Step> steps_;
};

// Messages of a value that does not fit the record, as opposed to malformed JSON.
bool is_data_error(std::string_view message) {
  // The classification rests on how the message begins, so rewording one of these messages where
  // it is produced also changes the data flag of BodyRead. A message shorter than a prefix simply
  // does not match, since substr cuts at the end.
  for (std::string_view prefix :
       {"invalid type", "invalid value", "invalid length", "missing field", "duplicate field",
        "unknown variant", "unknown field"})
    if (message.substr(0, prefix.size()) == prefix) return true;
  return false;
}

template <class R>
BodyRead<R> read_body(std::string_view text) {
  BodyRead<R> out;
  // The source and its wrapper stand outside the try block because the handler still needs both:
  // the wrapper for the path, the source for its position when the failure carries none.
  TextSource src(text);
  PathSource path(src);
  R record{};
  try {
    read_record(path, describe<R>(), &record);
    src.finish();  // nothing but whitespace may follow the value
  } catch (ReadFailure& f) {
    const std::string where = path.path();
    out.error.data = is_data_error(f.message);
    // The text is put together as path, message, position. With the path "label" it starts with
    // "label: " and goes on with the message; for a failure at the top of the body the path is
    // empty and the colon is left out too. The failure's own index takes precedence over the
    // source's current one.
    out.error.text = (where.empty() ? "" : where + ": ") + f.message +
                     TextSource::position_suffix(text, f.index.value_or(src.index()));
    return out;
  }
  // The value is set only after finish has passed, so a complete record followed by stray text
  // gives an error and no value.
  out.value = std::move(record);
  return out;
}

template <class R>
RecordEntry body_entry() {
  // Reads text through read_body, so a registry user sees errors with the path in front. Only the
  // error's text is passed on; its data flag has no place in the result.
  return RecordEntry{[](std::string_view text) -> Result<std::string> {
                       auto r = read_body<R>(text);
                       if (!r.ok()) return Error{r.error.text};
                       return to_compact(*r.value);
                     },
                     [](const Json& value) -> Result<std::string> {
                       // An in-memory value takes the ordinary read_value route, so its errors
                       // carry neither the path nor the position that read_body adds.
                       auto r = read_value<R>(value);
                       if (!r.ok()) return Error{r.error()};
                       return to_compact(*r);
                     }};
}

// The text of a request's "id" as sent, when it is a number or a string (the
// body has already been read whole, so it is well formed). A number read as a
// value loses its text (18446744073709551616 comes back as a double, -0 as
// -0.0), and a client matches answers by the id it wrote.
std::optional<std::string> id_text(std::string_view body) {
  // This is a second pass over the same text with a fresh source, so that the offsets it yields
  // can be used to cut the id out of the body.
  TextSource src(body);
  auto scalar_text = [&]() -> std::optional<std::string> {
    // The start is noted after the peek and before the skip, and the slice runs from there to
    // where the skip ended. A string keeps its quotes and escapes this way. Null, booleans, arrays
    // and objects give nothing.
    const auto kind = src.peek();
    const std::size_t start = src.index();
    src.skip_value();
    if (kind != Source::kNumber && kind != Source::kString) return std::nullopt;
    return std::string(body.substr(start, src.index() - start));
  };
  try {
    const auto top = src.peek();
    // A request may also come as an array of values in the order of the JsonRpcRequest table, so
    // the id is the second element. An array with fewer than two elements gives nothing.
    if (top == Source::kArray) {
      src.begin_array();
      if (!src.next_element()) return std::nullopt;
      src.skip_value();  // jsonrpc
      if (!src.next_element()) return std::nullopt;
      return scalar_text();
    }
    if (top != Source::kObject) return std::nullopt;
    src.begin_object();
    std::string key;
    while (src.next_key(key)) {
      src.value_follows();
      // The search ends at the id, so the members after it are not visited. Those before it are
      // skipped whole, which keeps an "id" nested inside params from being mistaken for the
      // request's own.
      if (key == "id") return scalar_text();
      src.skip_value();
    }
  } catch (const ReadFailure&) {
  }
  return std::nullopt;
}

}  // namespace

BodyRead<JsonRpcRequest> read_jsonrpc_request_body(std::string_view text) {
  auto read = read_body<JsonRpcRequest>(text);
  // The body is scanned again only if the read succeeded and produced an id; otherwise there is
  // nothing to replace.
  if (read.ok() && read.value->id) {
    // The id's source text takes the place of the parsed value and is later written back
    // unchanged, so 18446744073709551616 returns digit for digit. If id_text finds no number or
    // string, the id stays as it was read.
    if (auto raw = id_text(text)) read.value->id = raw_json(std::move(*raw));
  }
  return read;
}
BodyRead<AddPinBody> read_add_pin_body(std::string_view text) {
  return read_body<AddPinBody>(text);
}
BodyRead<AddMarkerBody> read_add_marker_body(std::string_view text) {
  return read_body<AddMarkerBody>(text);
}

void register_mcp_records(RecordRegistry& registry) {
  // The string is the name by which tools look the record up. Registering a name twice replaces
  // the earlier entry without notice, so the names must differ across all the modules that share
  // the registry.
  registry.add<JsonRpcError>("JsonRpcError");
  registry.add<JsonRpcResponse>("JsonRpcResponse");
  registry.add<ToolContent>("ToolContent");
  registry.add<CallToolResult>("CallToolResult");
  registry.add<ToolsCapability>("ToolsCapability");
  registry.add<ResourcesCapability>("ResourcesCapability");
  registry.add<ServerCapabilities>("ServerCapabilities");
  registry.add<ServerInfo>("ServerInfo");
  registry.add<InitializeResult>("InitializeResult");
  registry.add<Tool>("Tool");
  registry.add<ListToolsResult>("ListToolsResult");
  registry.add<CallToolParams>("CallToolParams");
  registry.add<McpToolInfo>("McpToolInfo");
  registry.add<McpClientStatus>("McpClientStatus");
  // Request bodies read as the HTTP server reads them (with the failing path).
  registry.add_entry("JsonRpcRequest", body_entry<JsonRpcRequest>());
  registry.add_entry("AddPinBody", body_entry<AddPinBody>());
  registry.add_entry("AddMarkerBody", body_entry<AddMarkerBody>());
  registry.add<TabsResponse>("TabsResponse");
  registry.add<LogsResponse>("LogsResponse");
  registry.add<SearchResponse>("SearchResponse");
  registry.add<PinsResponse>("PinsResponse");
  registry.add<PinResponse>("PinResponse");
  registry.add<MarkersResponse>("MarkersResponse");
  registry.add<MarkerCreatedResponse>("MarkerCreatedResponse");
  registry.add<SuccessResponse>("SuccessResponse");
  registry.add<ApiErrorBody>("ApiErrorBody");
}

}  // namespace brindlex::records
