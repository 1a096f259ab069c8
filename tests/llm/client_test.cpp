// The LLM client against a fake service on loopback: what goes out for each
// kind (path, our headers in order, the exact body), how answers and failures
// read, and the rules that keep keys from going where they should not.

#include "llm/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "llm/fake_llm.h"

namespace brindlex::llm {
namespace {

using testing::FakeLlm;
using testing::FakeReply;
using namespace std::chrono_literals;

// Lets a plain test call a coroutine: it runs the operation on an io_context of its own and blocks
// until the result is there.
template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  // The result exists only once the coroutine ends, and T need not have a default constructor,
  // hence the optional.
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out = co_await std::move(op); },
      boost::asio::detached);
  // Returns when the context has no work left. The lambda holds references to op and out, which is
  // fine because both outlive this call.
  io.run();
  return std::move(*out);
}

// Points the three public kinds at the fake. Only the anthropic base ends in a slash; its requests
// must still arrive at "/v1/messages" with a single slash.
LlmSettings settings_for(const FakeLlm& fake) {
  LlmSettings s =
      LlmSettings::with_endpoints(R"({"openai":")" + fake.base_url() + R"(","anthropic":")" +
                                  fake.base_url() + R"(/","gemini":")" + fake.base_url() + "\"}");
  return s;
}

// The provider comes first here but second in LlmProviderParams, where the key leads. An absent
// optional is not the same as an empty string: the custom kind refuses a missing base_url or model
// but accepts "".
LlmProviderParams params(std::string provider, std::optional<std::string> key = "sk-test",
                         std::optional<std::string> base = std::nullopt,
                         std::optional<std::string> model = std::nullopt,
                         std::optional<std::string> format = std::nullopt) {
  return LlmProviderParams{std::move(key), std::move(provider), std::move(base), std::move(model),
                           std::move(format)};
}

// Folds the three outcomes into one string so that a table can hold them: "config: " for refused
// parameters, "ok: " with the answer, or the error's display text.
std::string send(const LlmProviderParams& p, const LlmSettings& s,
                 const std::string& prompt = "hi") {
  auto client = LlmClient::from_params(p, s);
  if (!client.ok()) return "config: " + client.error();
  auto r = run(client->send_prompt(prompt));
  return r.ok() ? "ok: " + *r : r.error().display();
}

// Our own headers among what arrived, in arrival order.
std::vector<std::string> our_headers(const testing::RecordedRequest& req) {
  // Drops what the transport adds by itself, such as Host. The names are compared with their case,
  // so a header sent in another spelling would be missing from the list.
  std::vector<std::string> out;
  for (const auto& name : req.header_names()) {
    if (name == "Authorization" || name == "Content-Type" || name == "x-api-key" ||
        name == "anthropic-version" || name == "x-goog-api-key")
      out.push_back(name);
  }
  return out;
}

// The paths, header order and bodies are compared exactly. The kinds differ in all three: openai
// sends Authorization before Content-Type while custom sends it after, and custom adds no "/v1" to
// the path. Two trailing slashes on a base are dropped, and the format "ANTHROPIC" is matched
// without regard to case.
TEST(LlmClientWire, EachKindSendsItsPathHeadersAndBody) {
  FakeLlm fake;
  const std::string base = fake.base_url();
  struct Case {
    LlmProviderParams p;
    FakeReply reply;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
  };
  // The prompt as it must appear inside the body. This is a raw string, so the backslashes are
  // real characters: the quotes and the newline arrive escaped.
  const std::string prompt_json = R"("say \"hi\"\n")";
  std::vector<Case> cases = {
      {params("OpenAI"),
       FakeReply::openai_text("A1"),
       "/v1/chat/completions",
       {"Authorization", "Content-Type"},
       R"({"max_tokens":4096,"messages":[{"content":)" + prompt_json +
           R"(,"role":"user"}],"model":"gpt-4","temperature":0.0})"},
      {params("anthropic"),
       FakeReply::anthropic_text("A2"),
       "/v1/messages",
       {"x-api-key", "anthropic-version", "Content-Type"},
       R"({"model":"claude-sonnet-4-20250514","max_tokens":4096,"messages":[{"role":"user","content":)" +
           prompt_json + "}]}"},
      {params("Gemini"),
       FakeReply::gemini_text("A3"),
       "/v1beta/models/gemini-2.5-flash:generateContent",
       {"x-goog-api-key", "Content-Type"},
       R"({"contents":[{"parts":[{"text":)" + prompt_json + R"(}],"role":"user"}]})"},
      {params("custom", "k", base + "//", "m1"),
       FakeReply::openai_text("A4"),
       "/chat/completions",
       {"Content-Type", "Authorization"},
       R"({"max_tokens":4096,"messages":[{"content":)" + prompt_json +
           R"(,"role":"user"}],"model":"m1","temperature":0.0})"},
      {params("custom", "k", base, "m2", "ANTHROPIC"),
       FakeReply::anthropic_text("A5"),
       "/messages",
       {"anthropic-version", "Content-Type", "x-api-key"},
       R"({"model":"m2","max_tokens":4096,"messages":[{"role":"user","content":)" + prompt_json +
           "}]}"},
      // No key: the custom kind sends no key header at all.
      {params("custom", std::nullopt, base + "/", "m3"),
       FakeReply::openai_text("A6"),
       "/chat/completions",
       {"Content-Type"},
       R"({"max_tokens":4096,"messages":[{"content":)" + prompt_json +
           R"(,"role":"user"}],"model":"m3","temperature":0.0})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.p.provider + " " + c.path);
    fake.script({c.reply});
    // The replies are numbered from 1, so case 0 must return "A1"; a reply left over from an
    // earlier case would show here.
    EXPECT_EQ(send(c.p, settings_for(fake), "say \"hi\"\n"), "ok: A" + std::to_string(i + 1));
    // script() restarts the replies but keeps the recorded requests, so the case index is also the
    // request index.
    auto req = fake.wait_request(i);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path, c.path);
    EXPECT_EQ(our_headers(*req), c.headers);
    EXPECT_EQ(req->body, c.body);
    // A client that sends Expect: 100-continue may hold its body back for an interim answer, and
    // the fake sends none.
    EXPECT_FALSE(req->header("Expect"));
  }
  // The loop compared header names only; these lines check values, from requests the fake still
  // holds.
  auto openai = fake.wait_request(0);
  EXPECT_EQ(openai->header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(openai->header("Content-Type"), "application/json");
  EXPECT_EQ(fake.wait_request(1)->header("anthropic-version"), "2023-06-01");
}

// Without a key the public kinds still send their key header, with nothing in it, whereas the
// custom kind leaves the header out.
TEST(LlmClientWire, PublicKindsSendAnEmptyKeyHeader) {
  FakeLlm fake;
  fake.script({FakeReply::json(401, R"({"error":"no key"})")});
  // The fake's status line always says "Whatever", so "Unauthorized" must come from the client's
  // own table of status codes.
  EXPECT_EQ(send(params("openai", std::nullopt), settings_for(fake)),
            R"(API error: HTTP 401 Unauthorized: {"error":"no key"})");
  EXPECT_EQ(fake.wait_request(0)->header("Authorization"), "Bearer ");
  fake.script({FakeReply::gemini_text("ok")});
  EXPECT_EQ(send(params("gemini", ""), settings_for(fake)), "ok: ok");
  auto req = fake.wait_request(1);
  // Only presence is checked: header() gives nullopt for a missing header and an empty string for
  // an empty value.
  EXPECT_TRUE(req->header("x-goog-api-key"));
}

TEST(LlmClientWire, AnswersAndFailuresOfEachKind) {
  FakeLlm fake;
  const std::string base = fake.base_url();
  // 17 MiB, one more than the limit named in the expected error.
  const std::string big(17 * 1024 * 1024, 'x');
  struct Case {
    LlmProviderParams p;
    FakeReply reply;
    std::string want;
  };
  // Errors of the custom kind name the URL that was called; those of the public kinds do not.
  const std::string custom_url = base + "/chat/completions";
  // Some of these are easy to break by swapping the JSON or HTTP code: a repeated "choices" key is
  // a decoding error, a 302 is reported and not followed, and a byte that is not UTF-8 turns into
  // U+FFFD (EF BF BD) in the error text. An empty list and a badly shaped one give different
  // messages.
  std::vector<Case> cases = {
      {params("openai"), FakeReply::json(200, R"({"choices":[]})"),
       "Parse error: No choices in response"},
      {params("openai"), FakeReply::json(200, R"({"choices":[{"message":{"content":null}}]})"),
       "Parse error: error decoding response body"},
      {params("openai"),
       FakeReply::json(
           200, R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})"),
       "ok: one"},
      {params("openai"), FakeReply::json(200, R"({"choices":[],"choices":[]})"),
       "Parse error: error decoding response body"},
      {params("openai"), FakeReply::json(200, "<html>busy</html>"),
       "Parse error: error decoding response body"},
      {params("openai"), FakeReply::json(500, ""), "API error: HTTP 500 Internal Server Error: "},
      {params("openai"), FakeReply::json(599, "odd"),
       "API error: HTTP 599 <unknown status code>: odd"},
      {params("openai"), FakeReply::json(302, ""), "API error: HTTP 302 Found: "},
      {params("openai"), FakeReply::json(400, "bad \xff byte"),
       "API error: HTTP 400 Bad Request: bad \xEF\xBF\xBD byte"},
      {params("openai"),
       FakeReply::json(200, "{\"choices\":[{\"message\":{\"content\":\"" + big + "\"}}]}"),
       "Parse error: error reading response body: longer than 16 MiB"},
      {params("anthropic"), FakeReply::json(200, R"({"content":[]})"),
       "Parse error: No content in response"},
      {params("anthropic"),
       FakeReply::json(200, R"({"content":[{"text":"a"},{"type":"tool_use"}]})"),
       "Parse error: error decoding response body"},
      {params("gemini"), FakeReply::json(200, R"({"candidates":[{"content":{"parts":[]}}]})"),
       "Parse error: No content in response"},
      {params("gemini"), FakeReply::json(200, R"({"candidates":[{"finishReason":"SAFETY"}]})"),
       "Parse error: error decoding response body"},
      {params("gemini"), FakeReply::json(200, R"({"candidates":[]})"),
       "Parse error: No content in response"},
      {params("custom", "k", base, "m"), FakeReply::json(404, "nope"),
       "API error: HTTP 404 Not Found from " + custom_url + ": nope"},
      {params("custom", "k", base, "m", "anthropic"), FakeReply::json(200, R"({"content":[]})"),
       "Parse error: No content in response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.substr(0, 80));
    fake.script({c.reply});
    EXPECT_EQ(send(c.p, settings_for(fake)), c.want);
  }
}

// The custom kind tells a time-out, a dropped connection and a refused connection apart, and its
// messages name the URL.
TEST(LlmClientWire, NetworkFailuresOfTheCustomKind) {
  FakeLlm fake;
  LlmSettings s = settings_for(fake);
  // Far below the 20 s delay of the slow reply, so the client gives up first. The fake then
  // notices the hang-up and is free for the next request without waiting out the delay.
  s.total_timeout = 300ms;
  const std::string url = fake.base_url() + "/chat/completions";

  FakeReply slow = FakeReply::openai_text("late");
  slow.delay = 20s;
  fake.script({slow});
  EXPECT_EQ(send(params("custom", "k", fake.base_url(), "m"), s),
            "Network error: Request timed out to " + url +
                " - server may be overloaded or model too slow");
  // The rest fail at once: the usual limit, so a loaded machine cannot turn
  // them into time-outs.
  s.total_timeout = settings_for(fake).total_timeout;

  FakeReply hang_up;
  hang_up.close_without_reply = true;
  fake.script({hang_up});
  // The middle of this message is left open; only the prefix and the URL at the end are fixed.
  const std::string closed = send(params("custom", "k", fake.base_url(), "m"), s);
  EXPECT_TRUE(closed.starts_with("Network error: ")) << closed;
  EXPECT_TRUE(closed.ends_with(" (url: " + url + ")")) << closed;

  // A port nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the system picks a free one. The socket is bound but never
  // listens and is closed again, which leaves a port number where a connection is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order, hence ntohs.
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_EQ(
      send(params("custom", "", dead, "m"), s),
      "Network error: Connection failed to " + dead + "/chat/completions - is the server running?");

  // Not a URL: no scheme is guessed.
  const std::string word = send(params("custom", "", "localbox", "m"), s);
  EXPECT_TRUE(word.starts_with("Network error: ")) << word;
  EXPECT_TRUE(word.ends_with(" (url: localbox/chat/completions)")) << word;
}

TEST(LlmClientKeys, AreRefusedWhereTheyWouldLeakAndNeverShown) {
  FakeLlm fake;
  LlmSettings s = settings_for(fake);
  // Scripted but not meant to be used: the request count below must still be 0 after the three
  // refusals.
  fake.script({FakeReply::openai_text("x")});
  // A newline would end the header line and turn the rest of the key into a header of its own, so
  // the key is refused before anything is sent.
  EXPECT_EQ(send(params("openai", "sk\nInjected: 1"), s),
            "Network error: API key is not a valid header value");
  EXPECT_EQ(send(params("custom", "sk\x7f", fake.base_url(), "m"), s),
            "Network error: API key is not a valid header value (url: " + fake.base_url() +
                "/chat/completions)");
  // Names under .invalid never resolve, so getting this message and not a connection error shows
  // that the check comes before any connection.
  EXPECT_EQ(send(params("custom", "secret", "http://logs.example.invalid/v1", "m"), s),
            "Network error: API key not sent over plain http to a non-loopback host (url: "
            "http://logs.example.invalid/v1/chat/completions)");
  EXPECT_EQ(fake.request_count(), 0u);

  // Credentials in a URL do not reach the error text.
  const std::string with_user = "http://user:pw@127.0.0.1:" + std::to_string(fake.port());
  fake.script({FakeReply::json(503, "down")});
  const std::string shown = send(params("custom", "secret", with_user, "m"), s);
  // The expected URL is built from base_url(), which has no user part, so "user:pw@" must have
  // been cut out.
  EXPECT_EQ(shown, "API error: HTTP 503 Service Unavailable from " + fake.base_url() +
                       "/chat/completions: down");
  EXPECT_EQ(shown.find("pw"), std::string::npos);

  // The diagnostic form redacts the key.
  const std::string diag = records::to_diagnostic(params("openai", "sk-very-secret"));
  EXPECT_EQ(diag.find("sk-very-secret"), std::string::npos) << diag;
}

// Nothing is sent here. Provider names are matched without regard to case but are not trimmed, as
// " openai" shows. For the custom kind a missing base_url is reported before a missing model.
TEST(LlmClientConfig, FromParams) {
  const LlmSettings s = LlmSettings::defaults();
  struct Case {
    LlmProviderParams p;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {params("Anthropic"), ""},
      {params("OPENAI"), ""},
      {params("claude"), "Unknown LLM provider: claude"},
      {params(" openai"), "Unknown LLM provider:  openai"},
      {params("custom"), "Custom provider requires base_url"},
      {params("custom", "k", "http://127.0.0.1:1"), "Custom provider requires model"},
      {params("custom", "k", "", ""), ""},
      {params("openai", std::nullopt, "x", "y", "z"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p.provider);
    auto r = LlmClient::from_params(c.p, s);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
  }
}

// Each endpoint is judged by itself: the refused anthropic address falls back to its default while
// the other two are taken. The trailing slash is dropped, and text that is not JSON leaves the
// defaults in place.
TEST(LlmClientConfig, EndpointsHonourOnlyLoopback) {
  auto s = LlmSettings::with_endpoints(
      R"({"openai":"http://127.0.0.1:5/","anthropic":"https://api.example.com","gemini":"http://[::1]:7"})");
  EXPECT_EQ(s.openai_base, "http://127.0.0.1:5");
  EXPECT_EQ(s.anthropic_base, LlmSettings::defaults().anthropic_base);
  EXPECT_EQ(s.gemini_base, "http://[::1]:7");
  EXPECT_EQ(LlmSettings::with_endpoints("not json").openai_base,
            LlmSettings::defaults().openai_base);
}

}  // namespace
}  // namespace brindlex::llm
