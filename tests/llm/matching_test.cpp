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
  // Each captures the whole sample (a pattern without a named group parses
  // nothing, so it never counts).
  auto eleven = processor("eleven", config(Type::Regex, "^(?P<v>a.*)"));
  auto ten = processor("ten", config(Type::Regex, "^(?P<v>a[0-9])$"));
  auto also_eleven = processor("also eleven", config(Type::Regex, "^(?P<v>a\\d+)"));
  EXPECT_FALSE(try_processors(samples, {processor("no group", config(Type::Regex, "^a"))}));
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


TEST(LogTime, CommonFormsAndOthers) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", true},
      {"2024-01-15T10:30:00.123456789+01:00", true},
      {"2024-01-15 10:30:00,104", true},
      {"2026-03-04 14:00:00.112 UTC", true},
      {"2024-01-15", true},
      {"15/Jan/2024:10:00:00 +0000", true},
      {"06/Feb/2009:12:14:14.655", true},
      {"Dec 16 15:22:11", true},
      {"Mar  4 09:20:11", true},
      {"09:40:00.101", true},
      {"1705314600", true},
      {"1705314600.123", true},
      {"1705314600123", true},
      {"2024", false},
      {"20240115", false},
      {"soon", false},
      {"UTC", false},
      {"12:00", false},
      {"2024-01-15T10:30:00Z trailing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_log_time_text(c.text), c.want);
  }
  EXPECT_TRUE(holds_log_time(records::Json(1705314600)));
  EXPECT_TRUE(holds_log_time(records::Json(1705314600123.0)));
  EXPECT_FALSE(holds_log_time(records::Json(12)));
  EXPECT_FALSE(holds_log_time(records::Json(true)));
}

// A candidate must leave neither the line's time nor its message unparsed;
// among equal rates the one that finds more fields wins.
TEST(MatchRate, CandidatesThatLeaveTheTimeOrTheMessageUnparsedDoNotWin) {
  const std::vector<std::string> tracing = {
      R"(2026-03-04T13:10:00.001204Z  INFO ledgerd: starting version="0.14.2" workers=4)",
      R"(2026-03-04T13:10:00.003118Z DEBUG ledgerd::config: loaded path="/etc/ledgerd.toml")",
      "2026-03-04T13:10:00.015822Z  INFO ledgerd::db: pool ready max_connections=16 idle=2",
  };
  auto logfmt = processor("Logfmt", config(Type::Logfmt));
  auto prefix =
      processor("Prefix", config(Type::Grok, "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}"));
  auto word = processor("Word", config(Type::Grok, "%{LOGLEVEL:level}"));
  auto in_other_name =
      processor("Other name", config(Type::Grok, "^%{TIMESTAMP_ISO8601:when} %{GREEDYDATA:message}"));
  auto tracing_format = processor(
      "Tracing", config(Type::Grok, "%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} "
                                    "%{DATA:target}: %{GREEDYDATA:message}"));
  // The logfmt pairs leave the time and the message; one word leaves the
  // time; a time in a field no time goes by is left too.
  EXPECT_FALSE(try_processors(tracing, {logfmt, word, in_other_name}));
  // The prefix and the format both parse every line: the format finds more.
  auto r = try_processors(tracing, {logfmt, prefix, tracing_format});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->processor_name, "Tracing");
  EXPECT_EQ(r->match_rate, 100u);
  // Alone, the prefix parses them (its content holds the message).
  r = try_processors(tracing, {prefix});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->processor_name, "Prefix");

  // Logfmt lines are parsed whole; a JSON line is parsed whole whatever its
  // fields are named.
  EXPECT_TRUE(try_processors({"time=2024-01-15T10:30:00Z level=info event=started port=80",
                              "time=2024-01-15T10:30:01Z level=warn event=slow"},
                             {logfmt}));
  EXPECT_TRUE(try_processors({R"({"t":{"$date":"2024-01-15T10:30:00Z"},"s":"I","m":"x"})"},
                             {processor("JSON", config(Type::Json))}));

  // A pipeline is scored as it runs: a wrapper step, then JSON on its content.
  auto cri = processor("CRI", config(Type::Grok, "^%{TIMESTAMP_ISO8601:_timestamp} (?<_stream>stdout|stderr) (?<_flag>[PF]) %{GREEDYDATA:content}"));
  auto json = processor("JSON", config(Type::Json));
  records::PipelineTemplate json_only;
  json_only.id = records::Uuid::v4();
  json_only.name = "JSON";
  records::LogPipelineStep json_step;
  json_step.processor_id = json.id;
  json_only.steps = {json_step};
  records::PipelineTemplate container;
  container.id = records::Uuid::v4();
  container.name = "Container";
  records::LogPipelineStep cri_step;
  cri_step.processor_id = cri.id;
  cri_step.stop_on_success = false;
  records::LogPipelineStep content_step;
  content_step.processor_id = json.id;
  content_step.input_from_field = "content";
  content_step.replace_input_field = true;
  container.steps = {cri_step, content_step};
  const std::vector<std::string> container_lines = {
      R"(2026-03-04T11:02:00.104217559Z stdout F {"level":"info","msg":"starting"})",
      R"(2026-03-04T11:02:00.108903114Z stdout F {"level":"info","msg":"connected"})",
      "2026-03-04T09:31:06.004519301Z stderr F java.lang.IllegalStateException: no batch",
  };
  auto m = try_pipelines(container_lines, {json_only, container}, {cri, json});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pipeline_name, "Container");
  EXPECT_EQ(m->processor_name, "JSON");  // the one that parsed most lines
  EXPECT_EQ(m->match_rate, 100u);
}

}  // namespace
}  // namespace brindlex::llm
