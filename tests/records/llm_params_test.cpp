/*
 * Checks that the diagnostic text of provider parameters masks an API key that is present, while
 * the parsed record itself still holds the key in full.
 */
#include "records/llm_params.h"

#include <gtest/gtest.h>

#include "records/json.h"

namespace brindlex::records {
namespace {

// The key travels with every call but never reaches a log line.
TEST(LlmProviderParams, DiagnosticFormRedactsTheKey) {
  auto read = read_value<LlmProviderParams>(
      *parse_json(R"({"apiKey":"sk-secret-123","provider":"custom","customModel":"m"})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->api_key, "sk-secret-123");
  std::string diag = to_diagnostic(*read);
  EXPECT_EQ(diag.find("sk-secret-123"), std::string::npos) << diag;
  EXPECT_NE(diag.find("[redacted]"), std::string::npos) << diag;
  EXPECT_NE(diag.find("custom"), std::string::npos) << diag;

  // With no key there is nothing to mask, so a marker in the text means that a key was set.
  auto keyless = read_value<LlmProviderParams>(*parse_json(R"({"provider":"openai"})"));
  ASSERT_TRUE(keyless.ok());
  EXPECT_EQ(to_diagnostic(*keyless).find("[redacted]"), std::string::npos);
}

}  // namespace
}  // namespace brindlex::records
