#pragma once
// The named loggers of the LLM features.

#include <spdlog/spdlog.h>

namespace brindlex::llm::logs {

// "brindlex_lib::llm::client": the client, its prompts and the reply reader.
spdlog::logger& client();
// "brindlex_lib::commands::auto_detect": the auto-detect engine.
spdlog::logger& auto_detect();

}  // namespace brindlex::llm::logs
