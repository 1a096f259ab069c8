/*
 * Answers the commands that consult a language model, and reports the on-device model as switched
 * off. A request command first settles what can fail locally, the parser type where one is given
 * and then the client, so a failure there costs no request. The model's reply is then returned as
 * text or as a parsed schema.
 */
#include "commands/llm_commands.h"

#include "llm/prompts.h"
#include "log_store/ansi.h"
#include "records/record.h"
#include "runtime/named_logger.h"

namespace brindlex::commands {

using records::Json;

// `settings` is held by reference in a coroutine, so the caller must keep it alive until the
// awaitable has finished.
boost::asio::awaitable<Result<Json>> refine_pattern(const llm::LlmSettings& settings,
                                                    llm::PatternRefineParams refine,
                                                    llm::LlmProviderParams config) {
  auto kind = llm::pattern_kind_of(refine.parser_type);
  if (!kind.ok()) co_return Error{kind.error()};
  auto client = llm::LlmClient::from_params(config, settings);
  if (!client.ok()) co_return Error{client.error()};
  // The samples, pattern and error are moved out of `refine`, so nothing below may read them from
  // there.
  llm::RefineRequest request{std::move(refine.successful_samples), std::move(refine.failed_samples),
                             std::move(refine.failed_pattern), std::move(refine.error), *kind};
  std::string prompt = llm::build_refine_prompt(request);
  auto answer = co_await client->send_prompt(prompt);
  if (!answer.ok()) co_return Error{answer.error().display()};
  auto schema = llm::parse_format_schema(*answer);
  if (!schema.ok()) co_return Error{schema.error().display()};
  // `prompt` and `*answer` are moved only here, after sending and parsing have used them.
  llm::FormatDetectionResult result{std::move(*schema), std::move(prompt), std::move(*answer)};
  co_return records::raw_json(records::to_compact(result));
}

boost::asio::awaitable<Result<Json>> verify_llm_connection(const llm::LlmSettings& settings,
                                                           llm::LlmProviderParams config) {
  auto client = llm::LlmClient::from_params(config, settings);
  if (!client.ok()) co_return Error{client.error()};
  // The reply is not compared with "OK": any answer without an error counts as a working
  // connection, and its text is handed back.
  auto answer = co_await client->send_prompt("Respond with exactly: OK");
  if (!answer.ok()) co_return Error{answer.error().display()};
  co_return Json(std::move(*answer));
}

boost::asio::awaitable<Result<Json>> detect_log_format(const llm::LlmSettings& settings,
                                                       std::string raw_input,
                                                       std::string parser_type,
                                                       llm::LlmProviderParams config) {
  auto kind = llm::pattern_kind_of(parser_type);
  if (!kind.ok()) co_return Error{kind.error()};
  const std::string samples = log_store::strip_ansi(raw_input);
  auto client = llm::LlmClient::from_params(config, settings);
  if (!client.ok()) co_return Error{client.error()};
  auto schema = co_await client->detect_format(samples, std::nullopt, *kind);
  if (!schema.ok()) co_return Error{schema.error().display()};
  co_return records::raw_json(records::to_compact(*schema));
}

Json check_apple_intelligence_available() {
  // The logger is looked up on the first call and kept for later ones.
  static const auto log = runtime::named_logger("brindlex_lib::commands::apple_intelligence");
  log->info("Apple Intelligence is disabled");
  llm::AppleIntelligenceAvailability a{false, "Apple Intelligence is currently disabled"};
  return records::raw_json(records::to_compact(a));
}

Result<Json> apple_intelligence_disabled() {
  return Error{"Apple Intelligence is disabled in this build"};
}

}  // namespace brindlex::commands
