#pragma once
// The client of one LLM service kind, built per operation from the LLM
// settings the front end sends (LlmProviderParams). One call is one POST:
// no retries, no streaming. The back end keeps no LLM settings or keys.
//
//   auto client = LlmClient::from_params(params, settings);   // or an error text
//   auto answer = co_await client->send_prompt("Respond with exactly: OK");
//   if (!answer.ok()) reply(answer.error().display());
//
// API keys go out only in their header; they never reach a log line, an
// error text or a diagnostic form.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/http_client.h"
#include "llm/error.h"
#include "llm/records.h"
#include "records/result.h"

namespace brindlex::llm {

enum class LlmProvider { Anthropic, OpenAI, Gemini, Custom };

struct CustomProviderConfig {
  std::string base_url;
  std::string model;
  std::string api_format = "openai";
};

// Where the public services are and how long a call may take. The program
// uses defaults(); end-to-end tests point the bases at a fake service on
// loopback through BRINDLEX_LLM_ENDPOINTS.
struct LlmSettings {
  std::string openai_base = "https://api.openai.com";
  std::string anthropic_base = "https://api.anthropic.com";
  std::string gemini_base = "https://generativelanguage.googleapis.com";
  std::chrono::milliseconds total_timeout{180'000};
  std::chrono::milliseconds connect_timeout{10'000};
  std::shared_ptr<http::HttpClient> http;  // null: the process's shared client

  static LlmSettings defaults();
  // defaults() with the bases of BRINDLEX_LLM_ENDPOINTS (a JSON object with
  // "openai", "anthropic", "gemini"); only loopback URLs are taken, others
  // are logged as a warning and ignored.
  static LlmSettings from_environment();
  // The same rule over a given text (for tests).
  static LlmSettings with_endpoints(std::string_view json_text);
};

class LlmClient {
 public:
  // Errors: "Unknown LLM provider: {provider}", "Custom provider requires
  // base_url", "Custom provider requires model".
  static Result<LlmClient> from_params(const LlmProviderParams& params,
                                       const LlmSettings& settings);
  static LlmClient create(LlmProvider provider, std::string api_key,
                          std::optional<CustomProviderConfig> custom, const LlmSettings& settings);

  LlmProvider provider() const { return provider_; }

  // The answer text exactly as the service gave it.
  boost::asio::awaitable<LlmResult<std::string>> send_prompt(std::string prompt) const;
  // Detection prompt, one call, the answer read as a FormatSchema.
  boost::asio::awaitable<LlmResult<FormatSchema>> detect_format(std::string samples_text,
                                                                std::optional<std::string> hint,
                                                                PatternKind kind) const;

 private:
  LlmClient() = default;
  boost::asio::awaitable<LlmResult<std::string>> send_public(std::string prompt) const;
  boost::asio::awaitable<LlmResult<std::string>> send_custom(std::string prompt) const;

  LlmProvider provider_ = LlmProvider::OpenAI;
  std::string api_key_;
  std::optional<CustomProviderConfig> custom_;
  LlmSettings settings_;
};

// "Unknown parser type: {text}" unless `text` lower-cases to grok or regex.
Result<PatternKind> pattern_kind_of(const std::string& text);

}  // namespace brindlex::llm
