// The LLM and platform-AI commands through the bridge of the real program,
// with the public service hosts pointed at a fake service on loopback.

#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "llm/fake_llm.h"
#include "records/json.h"

namespace {

using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;
using brindlex::testing::FakeLlm;
using brindlex::testing::FakeReply;

// Pulls the text under "error" out of an answer. A body that is no JSON object, or has no such
// key, comes back wrapped in a "<no error: ...>" marker, so the comparison in the test fails and
// prints what was really answered.
std::string error_of(const brindlex::testing::HttpResponse& res) {
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error")) return "<no error: " + res.body + ">";
  return (*v)["error"].get<std::string>();
}

TEST(LlmApp, CommandsReachTheServiceOfEachKind) {
  FakeLlm fake;
  AppOptions options;
  const std::string base = fake.base_url();
  // The fake's one address stands in for all three hosts, so a request's path is what tells the
  // services apart. The variable has to be in the options before App is built from them. The
  // custom provider is not listed, as its address travels in the command's own config.
  options.env["BRINDLEX_LLM_ENDPOINTS"] =
      R"({"openai":")" + base + R"(","anthropic":")" + base + R"(","gemini":")" + base + "\"}";
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();

  struct Case {
    std::string config;
    FakeReply reply;
    std::string path;
  };
  // Each row pairs a config with a reply in that service's own shape and the path it must hit.
  // "OpenAI" in mixed case is accepted, and the custom base ending in "/v1/" still gives
  // "/v1/chat/completions" with no doubled slash.
  const Case cases[] = {
      {R"({"provider":"OpenAI","apiKey":"k"})", FakeReply::openai_text("OK"),
       "/v1/chat/completions"},
      {R"({"provider":"anthropic","apiKey":"k"})", FakeReply::anthropic_text("OK"), "/v1/messages"},
      {R"({"provider":"gemini","apiKey":"k"})", FakeReply::gemini_text("OK"),
       "/v1beta/models/gemini-2.5-flash:generateContent"},
      {R"({"provider":"custom","customBaseUrl":")" + base + R"(/v1/","customModel":"m"})",
       FakeReply::openai_text("OK"), "/v1/chat/completions"},
  };
  // Index of the next request at the fake. It has to grow by one for each request sent, or a later
  // check would read an older one: the four cases use 0 to 3 and the detection below uses 4.
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The reply is queued before the command goes out, because app.ipc comes back only with the
    // finished answer.
    fake.script({c.reply});
    auto res = app.ipc("verify_llm_connection", R"({"llmConfig":)" + c.config + "}");
    EXPECT_EQ(res.status, 200) << res.body;
    // The answer is a JSON string, so the quotes belong to the expected body.
    EXPECT_EQ(res.body, "\"OK\"");
    auto req = fake.wait_request(n++);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, c.path);
    EXPECT_NE(req->body.find("Respond with exactly: OK"), std::string::npos);
  }

  // Detection: colour codes are removed before the prompt; the schema comes back.
  const std::string schema =
      R"({"name":"lv","description":"d","fields":[],"parser_type":{"type":"grok","pattern":"%{WORD:level}"}})";
  // The model's answer wraps the schema in a Markdown code fence. The command must hand back the
  // bare schema with its text and key order unchanged, as the comparison is on the raw body.
  fake.script({FakeReply::openai_text("```json\n" + schema + "\n```")});
  auto detected =
      app.ipc("detect_log_format",
              R"({"rawInput":"\u001b[31mERR\u001b[0m x","parserType":"Grok","llmConfig":)"
              R"({"provider":"openai"}})");
  EXPECT_EQ(detected.status, 200) << detected.body;
  EXPECT_EQ(detected.body, schema);
  auto req = fake.wait_request(n++);
  ASSERT_TRUE(req);
  // Inside the raw string \n is a backslash and an n, which is how a line break appears in the
  // JSON request body. The input's two colour sequences, [31m and [0m with their escape
  // characters, are gone and leave "ERR x".
  EXPECT_NE(req->body.find(R"(RAW LOG INPUT:\nERR x\n)"), std::string::npos);

  // Refinement keeps the raw answer and the prompt.
  fake.script({FakeReply::openai_text("```json\n" + schema + "\n```")});
  auto refined = app.ipc(
      "refine_pattern",
      R"({"refineParams":{"successful_samples":[],"failed_samples":["a"],"failed_pattern":"p",)"
      R"("error":"e","parser_type":"GROK"},"llmConfig":{"provider":"openai"}})");
  ASSERT_EQ(refined.status, 200) << refined.body;
  auto v = parse_json(refined.body);
  ASSERT_TRUE(v.ok());
  // Unlike detection, raw_response keeps the code fence, while the schema beside it is already
  // parsed into an object.
  EXPECT_EQ((*v)["raw_response"], "```json\n" + schema + "\n```");
  EXPECT_EQ((*v)["schema"]["name"], "lv");
  // The request sends an empty list of successful samples, and the prompt must hold "(none)"
  // rather than a silent gap.
  EXPECT_NE((*v)["prompt"].get<std::string>().find("(none)"), std::string::npos);

  // Failures answer with their texts; a wrong parser type sends nothing.
  const std::size_t before = fake.request_count();
  // The provider "foo" is unknown too, yet the error names the parser type, so the parser type is
  // judged first.
  EXPECT_EQ(
      error_of(app.ipc("detect_log_format",
                       R"({"rawInput":"x","parserType":"json","llmConfig":{"provider":"foo"}})")),
      "Unknown parser type: json");
  EXPECT_EQ(error_of(app.ipc("verify_llm_connection", R"({"llmConfig":{"provider":"custom"}})")),
            "Custom provider requires base_url");
  // Taken against the count from before both refusals: neither the wrong parser type nor the
  // custom provider without a base URL may reach the service.
  EXPECT_EQ(fake.request_count(), before);
  // The service's status and its body both end up in the error text: 401 and "bad key" give "HTTP
  // 401 Unauthorized: bad key".
  fake.script({FakeReply::json(401, "bad key")});
  EXPECT_EQ(error_of(app.ipc("verify_llm_connection",
                             R"({"llmConfig":{"provider":"openai","apiKey":"sk-secret"}})")),
            "API error: HTTP 401 Unauthorized: bad key");
  // The key went out with the failing call just above, so this is the moment at which an error log
  // could have repeated it. Both output streams are searched.
  EXPECT_EQ(app.stderr_text().find("sk-secret"), std::string::npos);
  EXPECT_EQ(app.stdout_text().find("sk-secret"), std::string::npos);
}

TEST(LlmApp, ThePlatformModelIsReportedOff) {
  App app;
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  auto res = app.ipc("check_apple_intelligence_available");
  EXPECT_EQ(res.body, R"({"available":false,"reason":"Apple Intelligence is currently disabled"})");
  EXPECT_EQ(error_of(app.ipc("infer_grok_pattern_ai", R"({"logSamples":[],"context":null})")),
            "Apple Intelligence is disabled in this build");
  // Without its arguments the command fails with 400 and a text other than the "disabled" one,
  // which shows that the arguments are read before the command gives its fixed refusal.
  auto missing = app.ipc("detect_log_format_ai", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(error_of(missing), "Apple Intelligence is disabled in this build");
}

}  // namespace
