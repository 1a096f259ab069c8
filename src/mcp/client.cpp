// The MCP test client over Beast.
#include "mcp/client.h"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/log.h"

namespace brindlex::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using records::Json;
using records::JsonRpcRequest;
using records::JsonRpcResponse;

namespace {

// Talks JSON-RPC to a server on localhost and keeps a record of whether the handshake succeeded
// and which tools were found. Network calls go through send_request, which opens a new connection
// each time; decode then turns the body into a reply, and records::read_value turns the reply's
// result into a typed record. connect makes its three calls in order and writes the shared state
// only after the last has succeeded, and invoke_tool refuses until that state says connected. The
// lock is held only while the state is touched, not during a network wait. The as_tuple token
// makes network failures arrive as error codes instead of exceptions.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

spdlog::logger& log() {
  return platform::logger(kClientTarget);
}

JsonRpcRequest request(int id, const char* method, Json params) {
  return JsonRpcRequest{"2.0", Json(id), method, std::move(params)};
}

std::string error_text(const records::JsonRpcError& e) {
  return e.message + " (code: " + std::to_string(e.code) + ")";
}

// Looks at the body only. The HTTP status plays no part here, so a caller that wants it checked
// must do so before decoding.
Result<JsonRpcResponse> decode(const McpTestClient::Answer& answer) {
  auto r = records::read_text<JsonRpcResponse>(answer.body);
  if (!r) return Error{"error decoding response body: " + r.error()};
  return r;
}

// Beast reports an expired stream deadline with its own error code, which gets a fixed text here;
// other codes keep the system's message.
std::string transport_text(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "operation timed out";
  return ec.message();
}

}  // namespace

McpTestClient::McpTestClient(asio::any_io_executor executor, std::uint16_t port,
                             std::shared_ptr<McpToken> token)
    : McpTestClient(std::move(executor), port, Timeouts{}, std::move(token)) {}

McpTestClient::McpTestClient(asio::any_io_executor executor, std::uint16_t port, Timeouts timeouts,
                             std::shared_ptr<McpToken> token)
    : executor_(std::move(executor)),
      port_(port),
      timeouts_(timeouts),
      token_(std::move(token)),
      server_url_("http://localhost:" + std::to_string(port)),
      lock_(std::make_shared<runtime::RwLock>()),
      state_(std::make_shared<records::McpClientStatus>()) {
  // Set once: neither connect nor disconnect touches this field, so status() names the server even
  // before the first connection.
  state_->server_url = server_url_;
}

asio::awaitable<Result<McpTestClient::Answer>> McpTestClient::send_request(
    const JsonRpcRequest& rpc) {
  asio::ip::tcp::resolver resolver(executor_);
  auto [rec, results] =
      co_await resolver.async_resolve("localhost", std::to_string(port_), as_tuple_awaitable);
  if (rec) co_return Error{rec.message()};
  beast::tcp_stream stream(executor_);
  // Every address the name resolves to is tried in turn.
  stream.expires_after(timeouts_.connect);
  // The connect deadline covers the whole series of attempts together, not each address
  // separately.
  auto [cec, endpoint] = co_await stream.async_connect(results, as_tuple_awaitable);
  if (cec) co_return Error{transport_text(cec)};

  // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "localhost:" + std::to_string(port_));
  req.set(http::field::content_type, "application/json");
  req.set(http::field::accept, "application/json");
  if (token_) {
    if (auto token = token_->get()) req.set(http::field::authorization, "Bearer " + *token);
  }
  // The stream serves one exchange and ends with this call, so the server is told not to keep the
  // connection open.
  req.keep_alive(false);
  req.body() = records::to_compact(rpc);
  // Must come after the body is set, because it derives Content-Length from it.
  req.prepare_payload();
  // Replaces the connect deadline. It is not renewed before the read, so sending and receiving
  // share this one allowance.
  stream.expires_after(timeouts_.exchange);
  auto [wec, wn] = co_await http::async_write(stream, req, as_tuple_awaitable);
  if (wec) co_return Error{transport_text(wec)};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Has to be set before the read, since the parser enforces it while the body arrives.
  parser.body_limit(kBodyLimit);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
  // Tested before the general case so that the caller learns the size limit instead of Beast's own
  // message.
  if (ec == http::error::body_limit)
    co_return Error{"Response from " + server_url_ + " exceeds the " +
                    std::to_string(kBodyLimit / (1024 * 1024)) + " MiB body limit"};
  if (ec) co_return Error{transport_text(ec)};
  // The answer is complete at this point, so a failing shutdown, for example because the peer
  // closed first, must not turn it into an error.
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  auto res = parser.release();
  Answer answer;
  answer.status = res.result_int();
  // Looked up from the status code; the phrase the server sent is not used.
  answer.reason = std::string(http::obsolete_reason(res.result()));
  answer.body = std::move(res.body());
  co_return answer;
}

asio::awaitable<Status> McpTestClient::connect() {
  log().info("[MCP Test Client] Connecting to {}", server_url_);
  Json init{{"protocolVersion", "2024-11-05"},
            {"capabilities", Json::object()},
            {"clientInfo", {{"name", "log-viewer-test-client"}, {"version", "1.0.3"}}}};
  auto answer = co_await send_request(request(1, "initialize", std::move(init)));
  if (!answer) co_return Error{"Failed to connect: " + answer.error()};
  // Checked before decoding, so a refusal whose body is not JSON is still reported by its HTTP
  // status.
  if (answer->status < 200 || answer->status > 299)
    co_return Error{"Server returned error: " + std::to_string(answer->status) + " " +
                    answer->reason};
  auto reply = decode(*answer);
  if (!reply) co_return Error{reply.error()};
  if (reply->error) co_return Error{"Initialization failed: " + error_text(*reply->error)};
  // A reply with neither error nor result is read as JSON null, which leaves the verdict to
  // read_value.
  auto init_result =
      records::read_value<records::InitializeResult>(reply->result.value_or(nullptr));
  if (!init_result) co_return Error{init_result.error()};

  // Any answer to "initialized" will do.
  auto initialized = co_await send_request(request(2, "initialized", Json::object()));
  if (!initialized) co_return Error{initialized.error()};

  auto listed = co_await send_request(request(3, "tools/list", Json::object()));
  if (!listed) co_return Error{listed.error()};
  auto list_reply = decode(*listed);
  if (!list_reply) co_return Error{list_reply.error()};
  if (list_reply->error) co_return Error{"Failed to list tools: " + error_text(*list_reply->error)};
  auto tools = records::read_value<records::ListToolsResult>(list_reply->result.value_or(nullptr));
  if (!tools) co_return Error{tools.error()};

  // Taken after the last exchange, so readers of the status do not wait for the network and see
  // the new fields together. A failure above returns before this point and leaves the stored
  // status as it was.
  auto w = co_await lock_->lock();
  state_->server_info = init_result->server_info;
  state_->connected = true;
  // Connecting again replaces the earlier list instead of adding to it.
  state_->tools.clear();
  for (auto& t : tools->tools)
    state_->tools.push_back(records::McpToolInfo{std::move(t.name), std::move(t.description),
                                                 std::move(t.input_schema)});
  log().info("[MCP Test Client] Connected successfully, found {} tools", state_->tools.size());
  co_return ok_status();
}

asio::awaitable<Result<records::CallToolResult>> McpTestClient::invoke_tool(
    const std::string& name, const std::optional<Json>& arguments) {
  {
    // The inner block releases the shared lock before the call goes out; otherwise a slow tool
    // would hold up connect and disconnect. A disconnect during the call therefore does not stop
    // it.
    auto r = co_await lock_->lock_shared();
    if (!state_->connected) co_return Error{"Not connected to MCP server"};
  }
  log().info("[MCP Test Client] Calling tool: {}", name);
  Json params{{"name", name}, {"arguments", arguments.value_or(Json::object())}};
  auto answer = co_await send_request(request(4, "tools/call", std::move(params)));
  if (!answer) co_return Error{answer.error()};
  if (answer->status < 200 || answer->status > 299)
    co_return Error{"Server returned error: " + std::to_string(answer->status) + " " +
                    answer->reason};
  auto reply = decode(*answer);
  if (!reply) co_return Error{reply.error()};
  if (reply->error) co_return Error{"Tool call failed: " + error_text(*reply->error)};
  co_return records::read_value<records::CallToolResult>(reply->result.value_or(nullptr));
}

asio::awaitable<void> McpTestClient::disconnect() {
  auto w = co_await lock_->lock();
  state_->connected = false;
  state_->server_info.reset();
  state_->tools.clear();
  log().info("[MCP Test Client] Disconnected");
}

asio::awaitable<records::McpClientStatus> McpTestClient::status() {
  auto r = co_await lock_->lock_shared();
  // The copy is made while the lock is held, so the caller's record is consistent and unaffected
  // by later changes.
  co_return *state_;
}

}  // namespace brindlex::mcp
