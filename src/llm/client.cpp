/*
 * Sends one prompt to a language model over HTTP and gives back the first answer text, or an error
 * as a value. Settings come first, the defaults or those with loopback replacements from the
 * environment; from_params then checks the provider's parameters and create stores them, after
 * which the sending coroutines only read the client. A prompt takes the public or the custom path,
 * and each path picks a wire style that decides the URL, the headers, the body and how answer_of
 * reads the reply. Errors are of three sorts: network when a request is refused here or gets no
 * response, api for a status outside 2xx, parse for a reply that yields no answer.
 */
#include "llm/client.h"

#include <cstdlib>

#include "llm/log.h"
#include "llm/prompts.h"
#include "records/json.h"
#include "records/record.h"
#include "text/unicode.h"

namespace brindlex::llm {

namespace {

using records::Json;

// The limit on the answer's length, sent in the OpenAI and Anthropic bodies; the Gemini body names
// none.
constexpr std::size_t kMaxTokens = 4096;

// A body that is not UTF-8 is shown with U+FFFD for each bad byte.
std::string lossy_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The offset counts from `pos`, not from the start. For the bytes 'a', 0xFF, 'b' it is 1: "a"
    // is copied, U+FFFD stands for 0xFF, and the next round copies "b".
    const std::size_t bad = text::first_invalid_utf8(bytes.substr(pos));
    if (bad == std::string_view::npos) {
      out += bytes.substr(pos);
      break;
    }
    out += bytes.substr(pos, bad);
    pos += bad;
    std::size_t at = pos;
    text::decode_utf8(bytes, at);  // steps over the bad byte
    text::append_utf8(out, 0xFFFD);
    // At least one byte is passed in each round, so the loop ends wherever decode_utf8 leaves
    // `at`.
    pos = std::max(at, pos + 1);
  }
  return out;
}

// A key that cannot stand in a header: a control character other than tab.
bool bad_header_value(std::string_view value) {
  // The bytes are taken as unsigned; as signed chars those from 0x80 up would be negative and
  // count as control characters. CR and LF are among the refused ones, as they would end the
  // header line.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::string openai_body(const std::string& model, const std::string& prompt) {
  Json body = Json::object();
  body["max_tokens"] = kMaxTokens;
  // Json::array is spelled out because nlohmann reads a bare brace list of pairs that start with a
  // string as an object. The same holds for the nested lists in gemini_body.
  body["messages"] = Json::array({Json{{"content", prompt}, {"role", "user"}}});
  body["model"] = model;
  body["temperature"] = 0.0;
  return records::write_json(body);
}

std::string anthropic_body(const std::string& model, const std::string& prompt) {
  ChatRequest request;
  request.model = model;
  request.max_tokens = kMaxTokens;
  request.messages.push_back({"user", prompt});
  return records::to_compact(request);
}

std::string gemini_body(const std::string& prompt) {
  Json body = Json::object();
  body["contents"] =
      Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}, {"role", "user"}}});
  return records::write_json(body);
}

// The wire format, kept apart from the provider: a custom provider speaks either the OpenAI or the
// Anthropic one, so answer_of is told the style and not the provider.
enum class Style { OpenAI, Anthropic, Gemini };

// The answer text of a 2xx body, or the parse error.
LlmResult<std::string> answer_of(Style style, const http::Response& response) {
  const char* no_choices = "No choices in response";
  const char* no_content = "No content in response";
  // Tested before decoding, so that an overlong body is reported as such and not as one that
  // cannot be decoded.
  if (response.body_too_large)
    return LlmError::parse("error reading response body: longer than 16 MiB");
  const LlmError undecodable = LlmError::parse("error decoding response body");
  switch (style) {
    case Style::OpenAI: {
      auto r = records::read_text<OpenAIResponse>(response.body);
      if (!r.ok()) return undecodable;
      // front() is undefined on an empty list, so a reply that decodes but has no choices gets its
      // own error. Further choices are ignored.
      if (r->choices.empty()) return LlmError::parse(no_choices);
      return std::move(r->choices.front().message.content);
    }
    case Style::Anthropic: {
      auto r = records::read_text<AnthropicResponse>(response.body);
      if (!r.ok()) return undecodable;
      if (r->content.empty()) return LlmError::parse(no_content);
      return std::move(r->content.front().text);
    }
    case Style::Gemini:
      break;
  }
  // Gemini nests its answer one level deeper, so both lists are tested, the candidates first
  // because the second test reads the first of them.
  auto r = records::read_text<GeminiResponse>(response.body);
  if (!r.ok()) return undecodable;
  if (r->candidates.empty() || r->candidates.front().content.parts.empty())
    return LlmError::parse(no_content);
  return std::move(r->candidates.front().content.parts.front().text);
}

// An overlong body gives an empty text, which leaves the error message with the status alone.
std::string error_body(const http::Response& response) {
  return response.body_too_large ? std::string() : lossy_utf8(response.body);
}

std::shared_ptr<http::HttpClient> http_of(const LlmSettings& s) {
  return s.http ? s.http : http::HttpClient::shared();
}

}  // namespace

// --- settings -----------------------------------------------------------------------------

LlmSettings LlmSettings::defaults() {
  return LlmSettings{};
}

// Starts from the defaults and replaces only the bases that pass every check. A bad entry is
// logged and skipped while the others still count; text that is no JSON object changes nothing.
LlmSettings LlmSettings::with_endpoints(std::string_view json_text) {
  LlmSettings s = defaults();
  auto value = records::parse_json(json_text);
  if (!value.ok() || !value->is_object()) {
    logs::client().warn(
        "[LLM] BRINDLEX_LLM_ENDPOINTS is not a JSON object; using the public hosts");
    return s;
  }
  // The pointers lead into `s`, so writing through a slot changes the settings returned. Keys
  // other than these three are passed over without a warning.
  const std::pair<const char*, std::string*> slots[] = {
      {"openai", &s.openai_base}, {"anthropic", &s.anthropic_base}, {"gemini", &s.gemini_base}};
  for (const auto& [key, slot] : slots) {
    auto it = value->find(key);
    if (it == value->end()) continue;
    if (!it->is_string()) {
      logs::client().warn("[LLM] BRINDLEX_LLM_ENDPOINTS: \"{}\" is not a text; ignored", key);
      continue;
    }
    const std::string url = it->get<std::string>();
    const http::UrlParts parts = http::parse_url(url);
    if (parts.scheme.empty() || !http::is_loopback_host(parts.host)) {
      logs::client().warn("[LLM] BRINDLEX_LLM_ENDPOINTS: \"{}\" is not a loopback URL; ignored",
                          key);
      continue;
    }
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    *slot = base;
  }
  return s;
}

LlmSettings LlmSettings::from_environment() {
  const char* env = std::getenv("BRINDLEX_LLM_ENDPOINTS");
  // An empty variable counts as unset; passed on, it would be logged as not being a JSON object.
  if (!env || !*env) return defaults();
  return with_endpoints(env);
}

// --- construction -------------------------------------------------------------------------

Result<LlmClient> LlmClient::from_params(const LlmProviderParams& params,
                                         const LlmSettings& settings) {
  // Case does not matter ("OpenAI" is found as "openai"). A name that is not UTF-8 is left as it
  // is, matches nothing below and ends in the unknown-provider error.
  const std::string kind =
      text::is_valid_utf8(params.provider) ? text::to_lower(params.provider) : params.provider;
  LlmProvider provider;
  if (kind == "anthropic") {
    provider = LlmProvider::Anthropic;
  } else if (kind == "openai") {
    provider = LlmProvider::OpenAI;
  } else if (kind == "gemini") {
    provider = LlmProvider::Gemini;
  } else if (kind == "custom") {
    provider = LlmProvider::Custom;
  } else {
    return Error{"Unknown LLM provider: " + params.provider};
  }
  std::optional<CustomProviderConfig> custom;
  // The custom fields are read for this provider only. URL and model are tested for being given,
  // not for what they hold; a missing format means "openai".
  if (provider == LlmProvider::Custom) {
    if (!params.custom_base_url) return Error{"Custom provider requires base_url"};
    if (!params.custom_model) return Error{"Custom provider requires model"};
    custom = CustomProviderConfig{*params.custom_base_url, *params.custom_model,
                                  params.custom_api_format.value_or("openai")};
  }
  // A missing key becomes an empty one, which send_custom takes to mean that no key header is
  // sent.
  return create(provider, params.api_key.value_or(""), std::move(custom), settings);
}

// Checks nothing: a Custom provider without its config is accepted here and fails only when
// send_custom runs.
LlmClient LlmClient::create(LlmProvider provider, std::string api_key,
                            std::optional<CustomProviderConfig> custom,
                            const LlmSettings& settings) {
  LlmClient c;
  c.provider_ = provider;
  c.api_key_ = std::move(api_key);
  c.custom_ = std::move(custom);
  c.settings_ = settings;
  return c;
}

// --- sending ------------------------------------------------------------------------------

boost::asio::awaitable<LlmResult<std::string>> LlmClient::send_prompt(std::string prompt) const {
  // The coroutines read the client through `this`, also after they were suspended, so the client
  // must outlive the awaitable it returned.
  if (provider_ == LlmProvider::Custom) co_return co_await send_custom(std::move(prompt));
  co_return co_await send_public(std::move(prompt));
}

boost::asio::awaitable<LlmResult<std::string>> LlmClient::send_public(std::string prompt) const {
  http::Request req;
  req.total_timeout = settings_.total_timeout;
  req.connect_timeout = settings_.connect_timeout;
  Style style;
  switch (provider_) {
    case LlmProvider::OpenAI:
      style = Style::OpenAI;
      req.url = settings_.openai_base + "/v1/chat/completions";
      req.headers = {{"Authorization", "Bearer " + api_key_}, {"Content-Type", "application/json"}};
      req.body = openai_body("gpt-4", prompt);
      break;
    case LlmProvider::Anthropic:
      style = Style::Anthropic;
      req.url = settings_.anthropic_base + "/v1/messages";
      req.headers = {{"x-api-key", api_key_},
                     {"anthropic-version", "2023-06-01"},
                     {"Content-Type", "application/json"}};
      req.body = anthropic_body("claude-sonnet-4-20250514", prompt);
      break;
    // Stands for Gemini. Custom would land here too, but send_prompt has already sent it the other
    // way.
    default:
      style = Style::Gemini;
      req.url = settings_.gemini_base + "/v1beta/models/gemini-2.5-flash:generateContent";
      req.headers = {{"x-goog-api-key", api_key_}, {"Content-Type", "application/json"}};
      req.body = gemini_body(prompt);
      break;
  }
  // Each of the three styles puts the key in a header, so one test before sending covers them all.
  // An empty key passes and is left for the service to judge.
  if (bad_header_value(api_key_))
    co_return LlmError::network("API key is not a valid header value");
  const auto http = http_of(settings_);
  auto outcome = co_await http->send(std::move(req));
  if (!outcome.ok()) co_return LlmError::network(outcome.failure().message);
  const http::Response& res = *outcome;
  if (res.status < 200 || res.status > 299)
    co_return LlmError::api("HTTP " + http::status_text(res.status) + ": " + error_body(res));
  co_return answer_of(style, res);
}

boost::asio::awaitable<LlmResult<std::string>> LlmClient::send_custom(std::string prompt) const {
  // from_params always sets the config for Custom; this catches a client made by create without
  // one.
  if (!custom_) co_return LlmError::api("Custom provider config not set");
  std::string base = custom_->base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Any format but "anthropic", in whatever case, falls to the OpenAI style, a misspelt one
  // included.
  const bool anthropic = text::is_valid_utf8(custom_->api_format) &&
                         text::to_lower(custom_->api_format) == "anthropic";
  http::Request req;
  req.total_timeout = settings_.total_timeout;
  req.connect_timeout = settings_.connect_timeout;
  if (anthropic) {
    req.url = base + "/messages";
    req.headers = {{"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
    if (!api_key_.empty()) req.headers.emplace_back("x-api-key", api_key_);
    req.body = anthropic_body(custom_->model, prompt);
  } else {
    req.url = base + "/chat/completions";
    req.headers = {{"Content-Type", "application/json"}};
    if (!api_key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + api_key_);
    req.body = openai_body(custom_->model, prompt);
  }
  // Made before the request is moved into send, as the messages after it need the URL too. They
  // all show this form and not req.url.
  const std::string shown = http::redact_url(req.url);
  if (!api_key_.empty()) {
    if (bad_header_value(api_key_))
      co_return LlmError::network("API key is not a valid header value (url: " + shown + ")");
    const http::UrlParts parts = http::parse_url(req.url);
    // Over plain http the key would cross the network unencrypted, so that is allowed only to the
    // machine itself. Without a key the whole block is skipped, and plain http to any host goes
    // ahead.
    if (parts.scheme == "http" && !http::is_loopback_host(parts.host))
      co_return LlmError::network(
          "API key not sent over plain http to a non-loopback host (url: " + shown + ")");
  }
  const auto http = http_of(settings_);
  auto outcome = co_await http->send(std::move(req));
  if (!outcome.ok()) {
    const http::Failure& f = outcome.failure();
    // Timeout and Connect return a hint on what to look at; Other leaves the switch for the
    // general message with the failure's own text.
    switch (f.kind) {
      case http::Failure::Kind::Timeout:
        co_return LlmError::network("Request timed out to " + shown +
                                    " - server may be overloaded or model too slow");
      case http::Failure::Kind::Connect:
        co_return LlmError::network("Connection failed to " + shown + " - is the server running?");
      case http::Failure::Kind::Other:
        break;
    }
    co_return LlmError::network(f.message + " (url: " + shown + ")");
  }
  const http::Response& res = *outcome;
  if (res.status < 200 || res.status > 299)
    co_return LlmError::api("HTTP " + http::status_text(res.status) + " from " + shown + ": " +
                            error_body(res));
  // The style has to be the one the body was built in above, since the reply comes in the same
  // format.
  co_return answer_of(anthropic ? Style::Anthropic : Style::OpenAI, res);
}

boost::asio::awaitable<LlmResult<FormatSchema>> LlmClient::detect_format(
    std::string samples_text, std::optional<std::string> hint, PatternKind kind) const {
  const std::string prompt = build_detection_prompt(samples_text, hint, kind);
  // A failed send is handed on as it is; only an answer reaches parse_format_schema, whose result,
  // schema or error, is the caller's.
  auto answer = co_await send_prompt(prompt);
  if (!answer.ok()) co_return answer.error();
  co_return parse_format_schema(*answer);
}

// Matched without regard to case, as in from_params, so "GROK" gives Grok; the error repeats the
// text as it was given.
Result<PatternKind> pattern_kind_of(const std::string& text) {
  const std::string lower = text::is_valid_utf8(text) ? text::to_lower(text) : text;
  if (lower == "grok") return PatternKind::Grok;
  if (lower == "regex") return PatternKind::Regex;
  return Error{"Unknown parser type: " + text};
}

}  // namespace brindlex::llm
