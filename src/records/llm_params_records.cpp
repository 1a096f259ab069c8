// Descriptor tables of the LLM request records (records/llm_params.h).

#include "records/descriptor.h"
#include "records/llm_params.h"
#include "records/registry.h"

namespace brindlex::records {

namespace {
using Strings = ListK<StringK>;
}  // namespace

// redacted() on apiKey is what keeps the key out of the diagnostic form, so it must survive any
// edit of that entry. The order of the entries is also the order of the array form: [null,
// "openai", null, null, null] names a provider and leaves the rest unset. Moving an entry would
// change what such an array means.
template <>
const RecordDesc& describe<LlmProviderParams>() {
  using P = LlmProviderParams;
  // No field has a default: the array form needs all five elements, null
  // standing for none.
  static const RecordDesc d("LlmProviderParams",
                            {
                                optional<&P::api_key, StringK>("apiKey", false).redacted(),
                                required<&P::provider, StringK>("provider"),
                                optional<&P::custom_base_url, StringK>("customBaseUrl", false),
                                optional<&P::custom_model, StringK>("customModel", false),
                                optional<&P::custom_api_format, StringK>("customApiFormat", false),
                            });
  return d;
}

// All five keys must be present, so a caller without failed samples sends an empty list instead of
// dropping the key. parser_type is described as a plain string, so this table accepts other text
// than the two known parsers.
template <>
const RecordDesc& describe<PatternRefineParams>() {
  using P = PatternRefineParams;
  static const RecordDesc d("PatternRefineParams",
                            {
                                required<&P::successful_samples, Strings>("successful_samples"),
                                required<&P::failed_samples, Strings>("failed_samples"),
                                required<&P::failed_pattern, StringK>("failed_pattern"),
                                required<&P::error, StringK>("error"),
                                required<&P::parser_type, StringK>("parser_type"),
                            });
  return d;
}

BRINDLEX_RECORD(LlmProviderParams)
BRINDLEX_RECORD(PatternRefineParams)

void register_llm_params_records(RecordRegistry& registry) {
  // Each name repeats the one in its descriptor.
  registry.add<LlmProviderParams>("LlmProviderParams");
  registry.add<PatternRefineParams>("PatternRefineParams");
}

}  // namespace brindlex::records
