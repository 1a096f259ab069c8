#pragma once
// The LLM settings passed with every LLM call and the request to repair a
// pattern. Both are read from IPC arguments (records::read_value); the API
// key never appears in a record's diagnostic form.

#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace brindlex::records {

// Which LLM service to call and how. The reader checks neither the provider
// kind nor the custom settings; the LLM client does.
struct LlmProviderParams {
  std::optional<std::string> api_key;  // never stored, never logged
  std::string provider;                // "anthropic", "openai", "gemini" or "custom"
  std::optional<std::string> custom_base_url;
  std::optional<std::string> custom_model;
  std::optional<std::string> custom_api_format;  // "openai" or "anthropic"
  friend bool operator==(const LlmProviderParams&, const LlmProviderParams&) = default;
};

// A pattern to repair, with the samples it matches and fails on. The keys
// are snake_case, like the other records that face an LLM.
struct PatternRefineParams {
  std::vector<std::string> successful_samples;
  std::vector<std::string> failed_samples;
  std::string failed_pattern;
  std::string error;
  std::string parser_type;  // "regex" or "grok", checked by the command
  friend bool operator==(const PatternRefineParams&, const PatternRefineParams&) = default;
};

}  // namespace brindlex::records
