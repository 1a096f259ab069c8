// A single grok step's stored member is written straight from the match;
// it must be byte for byte what the general path writes: the pipeline's
// outcome built as values, put in a Structured entry and written by the
// entry's writer. Checked over a table of patterns and lines (quotes,
// backslashes, control characters, non-ASCII text, optional groups that did
// not take part, the "timestamp" that "date" and "time" add, preview limits,
// multiline rules, blank leading lines, lines that do not match).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log_parser/pipeline.h"
#include "lines/log_entry.h"

namespace brindlex::pipeline {
namespace {

using records::ProcessorConfig;

struct Shape {
  const char* pattern;
  std::optional<std::uint64_t> preview_limit;
  bool multiline = false;
};

std::string general_member(std::string_view text, const records::LogPipeline& pipeline,
                           const ProcessorMap& processors, bool* matched) {
  PipelineOutcome outcome = parse_with_pipeline(text, pipeline, processors);
  *matched = !outcome.no_match;
  std::string out;
  if (outcome.no_match) return out;
  records::Json fields = outcome.fields && outcome.fields->is_object()
                               ? std::move(*outcome.fields)
                               : records::Json::object();
  lines::LogEntry::structured(std::string(text), outcome.format.value_or("unknown"),
                                  std::move(fields))
      .append_member(out);
  return out;
}

TEST(DirectGrok, WritesWhatTheGeneralPathWrites) {
  const Shape shapes[] = {
      {"%{COMBINEDAPACHELOG}", std::nullopt},
      {"%{COMBINEDAPACHELOG}", 60},
      {"^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}$", std::nullopt},
      // The time-stamp prefix form, read by a matcher of its own.
      {"^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}", std::nullopt},
      {"^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}", 24},
      {"^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}", std::nullopt, true},
      // "date" and "time" without "timestamp": one is added, sorted among the rest.
      {"^%{DATA:date}T%{TIME:time} %{WORD:a} (?:%{INT:zeta})?%{GREEDYDATA:u}$", std::nullopt},
      {"^%{DATA:date}T%{TIME:time} %{WORD:ts}", std::nullopt},
      {"^%{DATA:date}T%{TIME:time}", std::nullopt, true},
      {"(?<only>\\S+)", std::nullopt},
      // A syslog priority adds "level", alone or with the time stamp.
      {"<%{POSINT:_priority}>%{GREEDYDATA:rest}", std::nullopt},
      {"<%{POSINT:pri}>%{DATA:date}T%{TIME:time} %{GREEDYDATA:rest}", std::nullopt},
      {"<%{POSINT:_priority}>%{DATA:date}T%{TIME:time} %{WORD:level}", std::nullopt},
      {"^<\\d+>%{GREEDYDATA:rest}", std::nullopt},
      {"^nothing-here$", std::nullopt},
      {"%{NOTANAME", std::nullopt},  // does not compile
  };
  const std::vector<std::string> lines = {
      R"~(10.0.0.1 - - [15/Jan/2024:10:00:00 +0000] "GET /a?q=\"x\" HTTP/1.1" 500 12 "-" "curl/7.88.1")~",
      R"~(::1 - bob [15/Jan/2024:10:00:01 +0000] "POST /caf\u00e9/\\path HTTP/2.0" 200 - "https://r/" "Mozilla/5.0 (X11)")~",
      "10.0.0.2 - - [15/Jan/2024:10:00:02 +0000] \"GET /tab\there HTTP/1.1\" 404 7 \"-\" \"\x01agent\"",
      "2024-05-01T10:00:00Z ERROR caf\xc3\xa9 \"quoted\" back\\slash \t tab",
      "2024-05-01T10:00:00 word 42rest of it",
      " 2024-05-01 T10:00:00 word tail ",
      "2024-05-01T10:00:00 word",
      "2024-05-01 10:00:00,123 dpkg status installed libc6:amd64 2.36-9+deb12u4",
      "2024-05-01 10:00:00+0530 x\n2024-05-01 10:00:01 y",
      "24-5-1 9:05:60.5Z short forms",
      "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-05-01 10:00 Unicode digits in the year",
      "2024-05-01 10:00:00 bad \xff byte",
      "\n\n  \n2024-05-01T10:00:00 second WARN after blank lines",
      "2024-05-01T10:00:00 first\n    continuation \"line\"\n2024-05-01T10:00:01 next",
      "plain text that matches little",
      "<156>2024-05-01T10:00:00 WARN disk nearly full",
      "<15>pyapp[16792]: DEBUG message 001000 from udp",
      "<999>2024-05-01T10:00:00 x",
      "nothing-here",
      "",
  };
  for (const auto& shape : shapes) {
    records::LogProcessor processor;
    processor.id = records::Uuid::v4();
    processor.name = "grok under test";
    processor.config.type = ProcessorConfig::Type::Grok;
    processor.config.pattern = shape.pattern;
    ProcessorMap processors{{processor.id, processor}};
    records::LogPipeline pipeline;
    records::LogPipelineStep step;
    step.processor_id = processor.id;
    step.preview_limit_bytes = shape.preview_limit;
    pipeline.steps.push_back(step);
    if (shape.multiline) {
      records::MultilineRule rule;
      rule.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
      rule.pattern_type = records::MultilinePatternType::Regex;
      pipeline.multiline_rule = rule;
    }
    auto direct = direct_grok(pipeline, processors);
    ASSERT_TRUE(direct) << shape.pattern;
    for (const auto& line : lines) {
      SCOPED_TRACE(std::string(shape.pattern) + " on " + line);
      bool matched = false;
      const std::string want = general_member(line, pipeline, processors, &matched);
      std::string got = "prefix";
      EXPECT_EQ(append_direct_grok_member(line, *direct, got), matched);
      EXPECT_EQ(got, "prefix" + want);
    }
  }
}

TEST(DirectGrok, OnlyASingleGrokStepOnTheReceivedTextIsDirect) {
  records::LogProcessor grok;
  grok.id = records::Uuid::v4();
  grok.config.type = ProcessorConfig::Type::Grok;
  grok.config.pattern = "%{INT:n}";
  records::LogProcessor json;
  json.id = records::Uuid::v4();
  json.config.type = ProcessorConfig::Type::Json;
  ProcessorMap processors{{grok.id, grok}, {json.id, json}};
  auto step = [](const records::Uuid& id) {
    records::LogPipelineStep s;
    s.processor_id = id;
    return s;
  };
  records::LogPipeline one;
  one.steps = {step(grok.id)};
  records::LogPipeline two = one;
  two.steps.push_back(step(grok.id));
  records::LogPipeline from_field = one;
  from_field.steps[0].input_from_field = "message";
  records::LogPipeline other_type;
  other_type.steps = {step(json.id)};
  records::LogPipeline missing;
  missing.steps = {step(records::Uuid::v4())};
  records::LogPipeline none;

  EXPECT_TRUE(direct_grok(one, processors));
  for (const auto* p : {&two, &from_field, &other_type, &missing, &none})
    EXPECT_FALSE(direct_grok(*p, processors));
}

}  // namespace
}  // namespace brindlex::pipeline
