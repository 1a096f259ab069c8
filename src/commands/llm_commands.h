#pragma once
// The LLM commands: pattern refinement, the connection check and format
// detection of pasted samples. Each call builds its own client from the
// settings it receives and makes at most one request.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "llm/client.h"
#include "llm/records.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::commands {

// FormatDetectionResult {schema, prompt, raw_response}.
boost::asio::awaitable<Result<records::Json>> refine_pattern(const llm::LlmSettings& settings,
                                                             llm::PatternRefineParams refine,
                                                             llm::LlmProviderParams config);
// The service's answer to a fixed short prompt, as a JSON string.
boost::asio::awaitable<Result<records::Json>> verify_llm_connection(
    const llm::LlmSettings& settings, llm::LlmProviderParams config);
// The FormatSchema the service describes for `raw_input` (colour codes removed).
boost::asio::awaitable<Result<records::Json>> detect_log_format(const llm::LlmSettings& settings,
                                                                std::string raw_input,
                                                                std::string parser_type,
                                                                llm::LlmProviderParams config);

// The platform's on-device model: switched off in this build.
records::Json check_apple_intelligence_available();
// "Apple Intelligence is disabled in this build".
Result<records::Json> apple_intelligence_disabled();

}  // namespace brindlex::commands
