// Scoring processors against samples: what each parser kind accepts, the
// more-than-half rule and the first-wins tie-break.

#include "llm/matching.h"

#include <gtest/gtest.h>

namespace brindlex::llm {
namespace {

using Type = records::ProcessorConfig::Type;

records::ProcessorConfig config(Type t, std::string pattern = {}) {
  records::ProcessorConfig c;
  c.type = t;
  c.pattern = std::move(pattern);
  return c;
}

records::LogProcessor processor(std::string name, records::ProcessorConfig c) {
  records::LogProcessor p;
  p.id = records::Uuid::v4();
  p.name = std::move(name);
  p.config = std::move(c);
  return p;
}

TEST(ProcessorMatches, EachKind) {
  struct Case {
    records::ProcessorConfig c;
    const char* sample;
    bool want;
  };
  const Case cases[] = {
      {config(Type::Json), "42", true},
      {config(Type::Json), " \"text\"\t", true},
      {config(Type::Json), "[1, {\"a\": null}]", true},
      {config(Type::Json), "{\"a\":1} trailing", false},
      {config(Type::Json), "{\"a\":1}{\"b\":2}", false},
      {config(Type::Json), "plain line", false},
      {config(Type::Logfmt), "GET /x?user=42 200", true},
      {config(Type::Logfmt), "msg=\"a b\"", true},
      {config(Type::Logfmt), "no pairs here", false},
      {config(Type::Regex, "err(or)?"), "an error occurred", true},
      {config(Type::Regex, "^err"), "an error", false},
      {config(Type::Regex, "(unclosed"), "(unclosed", false},
      {config(Type::Grok, "%{INT:n} items"), "got 12 items", true},
      {config(Type::Grok, "%{ONLY_IN_A_PACK:x}"), "anything", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " / " + c.c.pattern);
    EXPECT_EQ(processor_matches(c.sample, c.c), c.want);
  }
  EXPECT_TRUE(pattern_error(config(Type::Regex, "(unclosed")));
  EXPECT_TRUE(pattern_error(config(Type::Grok, "%{ONLY_IN_A_PACK:x}")));
  EXPECT_FALSE(pattern_error(config(Type::Grok, "%{INT:n}")));
  EXPECT_FALSE(pattern_error(config(Type::Json)));
}

TEST(MatchRate, MoreThanHalfWinsAndTheFirstOfEqualsStays) {
  EXPECT_EQ(match_rate(11, 20), 55u);
  EXPECT_EQ(match_rate(2, 3), 66u);
  EXPECT_EQ(match_rate(0, 0), 0u);

  std::vector<std::string> samples;
  for (int i = 0; i < 20; ++i) samples.push_back((i < 11 ? "a" : "b") + std::to_string(i));
  auto eleven = processor("eleven", config(Type::Regex, "^a"));
  auto ten = processor("ten", config(Type::Regex, "^a[0-9]$"));
  auto also_eleven = processor("also eleven", config(Type::Regex, "^a\\d"));
  auto r = try_processors(samples, {ten, eleven, also_eleven});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->processor_name, "eleven");
  EXPECT_EQ(r->match_rate, 55u);
  EXPECT_FALSE(try_processors(samples, {ten}));
  EXPECT_FALSE(try_processors({}, {eleven}));

  // Pipelines: a step naming a missing processor is skipped; another step counts.
  records::PipelineTemplate p;
  p.id = records::Uuid::v4();
  p.name = "two steps";
  records::LogPipelineStep missing;
  missing.processor_id = records::Uuid::v4();
  records::LogPipelineStep step;
  step.processor_id = eleven.id;
  p.steps = {missing, step};
  auto m = try_pipelines(samples, {p}, {eleven});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pipeline_id, p.id);
  EXPECT_EQ(m->processor_name, "eleven");
  EXPECT_FALSE(try_pipelines(samples, {p}, {}));
}

}  // namespace
}  // namespace brindlex::llm
