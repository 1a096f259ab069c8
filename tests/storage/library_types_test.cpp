// Reading the save requests from IPC argument values.

#include "storage/library_types.h"

#include <gtest/gtest.h>

#include "records/record.h"

namespace brindlex::storage {
namespace {

using records::Json;

// Turns JSON argument values into the save requests for processors, pipelines and grok packs, and
// checks which fields may be left out. Absent optional fields become empty values, whereas a grok
// pack without category or patterns is refused.
TEST(SaveRequests, ReadFromArgumentValues) {
  // The processor settings lie flat beside the name in the JSON but end up in the nested config.
  // The unknown key is ignored.
  auto p = records::read_value<SaveProcessorRequest>(Json::parse(
      R"({"name":"N","type":"grok","pattern":"%{WORD}","additional_patterns":[{"name":"A","pattern":"b"}],"unknown":1})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->id);
  EXPECT_EQ(p->config.type, records::ProcessorConfig::Type::Grok);
  EXPECT_EQ(p->config.additional_patterns.size(), 1u);
  EXPECT_TRUE(p->sample_logs.empty());

  auto l = records::read_value<SavePipelineRequest>(
      Json::parse(R"({"id":"AAAAAAAA000040008000000000000001","name":"P"})"));
  ASSERT_TRUE(l.ok()) << l.error();
  // An id in capitals without dashes is accepted and takes the usual form.
  EXPECT_EQ(l->id->to_string(), "aaaaaaaa-0000-4000-8000-000000000001");
  EXPECT_FALSE(l->is_auto_detected);
  EXPECT_TRUE(l->steps.empty());

  // Grok pack requests also come as an array of values in field order.
  auto g = records::read_value<SaveGrokPatternPackRequest>(
      Json::parse(R"([null,"Pack",null,"Cat",[{"name":"A","pattern":"b"}]])"));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->category, "Cat");
  EXPECT_EQ(g->patterns.size(), 1u);

  const char* refused[] = {
      R"({"name":"Pack","patterns":[]})",   // no category
      R"({"name":"Pack","category":"c"})",  // no patterns
  };
  for (const char* text : refused) {
    EXPECT_FALSE(records::read_value<SaveGrokPatternPackRequest>(Json::parse(text)).ok()) << text;
  }
  auto bad_id = records::read_value<SaveGrokPatternPackRequest>(
      Json::parse(R"({"id":"nope","name":"Pack","category":"c","patterns":[]})"));
  // Finding the text at position 0 makes this a prefix check, so the detail after it may vary.
  EXPECT_EQ(bad_id.error().rfind("UUID parsing failed: ", 0), 0u) << bad_id.error();
}

}  // namespace
}  // namespace brindlex::storage
