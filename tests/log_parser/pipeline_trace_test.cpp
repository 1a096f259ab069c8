/*
 * Checks the two traced runs of a log pipeline, parse_detail on one entry and run_preview on a
 * whole text, and the conversion of clock durations to milliseconds. The fixture owns a map of
 * three processors, and the tests build pipelines whose steps point into it by id, so an outcome
 * depends on the map, the step options and the multiline rule together. Parsed values are compared
 * as describe() text, and messages that end in engine output by their prefix. The closing table
 * runs both functions on the same input to pin where they differ.
 */
#include "log_parser/pipeline_trace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parse_test_util.h"

namespace brindlex::pipeline {
namespace {

using records::LogPipelineStep;
using records::ProcessorConfig;
using records::Uuid;
using testing::describe;
using Type = ProcessorConfig::Type;

// The number goes into the last byte only, so id(9) prints as
// 00000000-0000-0000-0000-000000000009, the text the unknown-processor error is compared with.
Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// GoogleTest builds a new fixture for each test, so the map starts out with the same three
// processors. Number 3 holds an unclosed group that cannot compile; number 9 is not in the map, so
// step(9) finds no processor.
class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    add(1, "JSON", Type::Json);
    add(2, "Logfmt", Type::Logfmt);
    add(3, "Broken", Type::Regex, "(");
  }
  // Stores the processor under its own id, the key that step() builds from the same number. Adding
  // a number twice would overwrite the first processor.
  void add(std::uint8_t n, std::string name, Type type, std::string pattern = "") {
    records::LogProcessor p;
    p.id = id(n);
    p.name = std::move(name);
    p.config.type = type;
    p.config.pattern = std::move(pattern);
    processors_[p.id] = p;
  }
  static LogPipelineStep step(std::uint8_t n, bool stop = true) {
    LogPipelineStep s;
    s.processor_id = id(n);
    s.stop_on_success = stop;
    return s;
  }
  records::LogPipeline pipeline(std::vector<LogPipelineStep> steps,
                                std::optional<records::MultilineRule> rule = std::nullopt) {
    records::LogPipeline p;
    p.steps = std::move(steps);
    p.multiline_rule = std::move(rule);
    return p;
  }
  // The type has to be set here: a rule left at its default is read as grok, as the %{NOSUCH} case
  // further down shows.
  static records::MultilineRule regex_rule(std::string start) {
    records::MultilineRule r;
    r.pattern_type = records::MultilinePatternType::Regex;
    r.start_pattern = std::move(start);
    return r;
  }
  ProcessorMap processors_;
};

TEST_F(TraceTest, DetailWithoutSteps) {
  auto d = parse_detail("raw text", pipeline({}), processors_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->raw, "raw text");
  EXPECT_FALSE(d->parsed || d->matched_processor_id || d->matched_processor_name);
  EXPECT_TRUE(d->step_traces.empty());
  EXPECT_EQ(d->total_duration_ms, 0.0);
}

TEST_F(TraceTest, DetailTracesEveryKindOfStep) {
  LogPipelineStep missing_field = step(2);
  missing_field.input_from_field = "absent";
  // None of the four steps matches, so the run visits them all although each has stop_on_success
  // set: 9 is not in the map, 3 cannot compile, 1 finds no JSON, and the last asks for a field
  // that no step produced.
  auto d = parse_detail("plain\nsecond", pipeline({step(9), step(3), step(1), missing_field}),
                        processors_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->raw, "plain\nsecond");
  ASSERT_EQ(d->step_traces.size(), 4u);

  const auto& unknown = d->step_traces[0];
  EXPECT_EQ(unknown.processor_id, id(9));
  EXPECT_EQ(unknown.processor_name, "Unknown");
  EXPECT_EQ(unknown.processor_type, "unknown");
  EXPECT_EQ(unknown.error, "Processor 00000000-0000-0000-0000-000000000009 not found");
  // A step without a processor has nothing to run, so it records no input and a duration of
  // exactly zero.
  EXPECT_FALSE(unknown.input || unknown.parsed_fields || unknown.matched);
  EXPECT_EQ(unknown.duration_ms, 0.0);

  const auto& broken = d->step_traces[1];
  EXPECT_EQ(broken.processor_type, "regex");
  ASSERT_TRUE(broken.error);
  // rfind(prefix, 0) == 0 means "starts with"; the rest of the message is the engine's wording and
  // stays unchecked.
  EXPECT_EQ(broken.error->rfind("grok pattern compilation failed: ", 0), 0u);
  EXPECT_EQ(broken.input, "plain");  // first line only

  const auto& miss = d->step_traces[2];
  EXPECT_EQ(miss.processor_name, "JSON");
  EXPECT_FALSE(miss.matched);
  EXPECT_FALSE(miss.error || miss.parsed_fields);  // the parser's message is not shown
  EXPECT_EQ(miss.input, "plain");

  const auto& no_field = d->step_traces[3];
  EXPECT_EQ(no_field.processor_type, "logfmt");
  EXPECT_EQ(no_field.error, "Input field 'absent' not found in previous step output");
  EXPECT_EQ(no_field.input_from_field, "absent");
  EXPECT_FALSE(no_field.input);
  EXPECT_EQ(no_field.duration_ms, 0.0);
  EXPECT_FALSE(d->parsed);
}

TEST_F(TraceTest, DetailStopsAtFirstMatchAndCutsInput) {
  LogPipelineStep limited = step(2);
  // Three bytes of "a=12345" leave "a=1", so the field is 1 and not 12345. The logfmt match then
  // ends the run before the JSON step, hence the single trace.
  limited.preview_limit_bytes = 3;
  auto d = parse_detail("a=12345", pipeline({limited, step(1)}), processors_);
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->step_traces.size(), 1u);
  EXPECT_EQ(d->step_traces[0].input, "a=1");
  EXPECT_EQ(describe(*d->parsed), "{a:u1}");
  EXPECT_EQ(d->matched_processor_id, id(2));
  EXPECT_EQ(d->matched_processor_name, "Logfmt");
}

TEST_F(TraceTest, DetailArrayMatchGivesEmptyParsedObject) {
  auto d = parse_detail("{\"a\":1}{\"b\":2}", pipeline({step(1)}), processors_);
  ASSERT_TRUE(d.ok());
  // Two objects in a row parse as an array. The trace keeps it, but an array has no fields to
  // merge, so the detail's object stays empty while the step still counts as the match.
  EXPECT_EQ(describe(*d->step_traces[0].parsed_fields), "[{a:u1},{b:u2}]");
  EXPECT_EQ(describe(*d->parsed), "{}");
  EXPECT_EQ(d->matched_processor_name, "JSON");
}

TEST_F(TraceTest, DetailFailsOnInvalidMultilineRule) {
  auto d = parse_detail("x", pipeline({step(1)}, regex_rule("(")), processors_);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().display().rfind("invalid multiline rule: regex: ", 0), 0u);
}

TEST_F(TraceTest, PreviewParsesEveryEntryWithItsOwnFields) {
  LogPipelineStep limited = step(1);
  // Five bytes would cut {"b":2} to {"b": and break the JSON, so the full input in the trace below
  // proves the limit was not applied.
  limited.preview_limit_bytes = 5;  // ignored by the preview
  // Six lines give four entries: the empty line and the one with only spaces are dropped.
  auto p = run_preview("{\"a\":1}\n\n  \n{\"b\":2}\nplain\n{}{}", pipeline({limited}), processors_);
  EXPECT_FALSE(p.error);
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(describe(*p.entries[0].parsed), "{a:u1}");
  EXPECT_EQ(describe(*p.entries[1].parsed), "{b:u2}");
  EXPECT_EQ(p.entries[1].step_traces.size(), 1u);
  EXPECT_EQ(p.entries[1].step_traces[0].input, "{\"b\":2}");
  EXPECT_FALSE(p.entries[2].matched || p.entries[2].parsed || p.entries[2].matched_processor_name);
  // Two objects: a match, the array in the trace, nothing merged.
  EXPECT_TRUE(p.entries[3].matched);
  EXPECT_FALSE(p.entries[3].parsed);
  EXPECT_EQ(p.entries[3].matched_processor_name, "JSON");
  EXPECT_EQ(describe(*p.entries[3].step_traces[0].parsed_fields), "[{},{}]");
}

TEST_F(TraceTest, PreviewJoinsMultilineEntries) {
  // The first and third lines match the start pattern, so "  at x" joins the first entry. Logfmt
  // reads words without "=" as keys set to true, which is why the date, at and x appear as fields.
  auto p = run_preview("2024-01-01 a=1\n  at x\n2024-01-02 b=2",
                       pipeline({step(2)}, regex_rule(R"(^\d{4}-)")), processors_);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].raw, "2024-01-01 a=1\n  at x");
  EXPECT_EQ(describe(*p.entries[0].parsed), "{2024-01-01:true,a:u1,at:true,x:true}");
}

TEST_F(TraceTest, PreviewWithoutStepsOrEntriesOrValidRule) {
  auto p = run_preview("a\nb", pipeline({}), processors_);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_FALSE(p.entries[0].matched);
  EXPECT_TRUE(p.entries[0].step_traces.empty());
  EXPECT_EQ(p.entries[0].duration_ms, 0.0);

  p = run_preview("", pipeline({step(1)}), processors_);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_FALSE(p.error);

  // The pattern type stays at its default, and the name NOSUCH is not defined, so the failure is
  // reported as a grok one. The preview returns it in its error field with no entries, where
  // parse_detail would fail as a whole.
  records::MultilineRule grok_rule;
  grok_rule.start_pattern = "%{NOSUCH}";
  p = run_preview("a", pipeline({step(1)}, grok_rule), processors_);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.total_duration_ms, 0.0);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->rfind("invalid multiline rule: grok: ", 0), 0u);
}

TEST(ToMilliseconds, KeepsTheFraction) {
  using namespace std::chrono;
  // 42'500 ns divided by 1'000'000 is 0.0425 ms; a cast to whole milliseconds would give 0.
  EXPECT_DOUBLE_EQ(to_milliseconds(nanoseconds(42'500)), 0.0425);
  EXPECT_DOUBLE_EQ(to_milliseconds(microseconds(250)), 0.25);
  EXPECT_DOUBLE_EQ(to_milliseconds(seconds(3) + nanoseconds(1)), 3000.000001);
  EXPECT_EQ(to_milliseconds(steady_clock::duration::zero()), 0.0);
}

}  // namespace
}  // namespace brindlex::pipeline

namespace brindlex::pipeline {
namespace {

// The two traced runs share one step loop; what differs between them, on the
// same pipeline and text, side by side.
TEST_F(TraceTest, DetailAndPreviewDifferOnlyWhereTheyShould) {
  LogPipelineStep limited = step(2, false);
  limited.preview_limit_bytes = 3;
  LogPipelineStep json_array = step(1);
  // An empty string can stand for "no parsed value" because describe() prints an empty object as
  // "{}", so the two stay distinct. Keys print in sorted order: "more" comes before "x" although x
  // is read first.
  struct Case {
    const char* what;
    std::string text;
    std::vector<LogPipelineStep> steps;
    std::optional<records::MultilineRule> rule;
    // detail: parsed as describe() ("" = none) or the error prefix
    std::string detail;
    std::size_t preview_entries;
    std::string preview_first_parsed;  // "" = none
    std::string preview_error;         // prefix, "" = none
  } cases[] = {
      {"limit applied by the detail only",
       "a=12345\nb=2",
       {limited},
       std::nullopt,
       "{a:u1}",
       2,
       "{a:u12345}",
       ""},
      {"array match: {} in the detail, null in the preview",
       "[1]{}",
       {json_array},
       std::nullopt,
       "{}",
       1,
       "",
       ""},
      {"first entry only in the detail",
       "x=1\n  more\ny=2",
       {step(2)},
       regex_rule("^\\w="),
       "{more:true,x:u1}",
       2,
       "{more:true,x:u1}",
       ""},
      {"a bad rule fails the detail, lands in the preview's error",
       "x",
       {step(1)},
       regex_rule("("),
       "error:invalid multiline rule: regex: ",
       0,
       "",
       "invalid multiline rule: regex: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = parse_detail(c.text, pipeline(c.steps, c.rule), processors_);
    // The "error:" marker selects the failing branch, and substr(6) strips its six characters to
    // leave the expected message prefix.
    if (c.detail.rfind("error:", 0) == 0) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().display().rfind(c.detail.substr(6), 0), 0u);
    } else {
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(d->parsed ? describe(*d->parsed) : "", c.detail);
    }
    auto p = run_preview(c.text, pipeline(c.steps, c.rule), processors_);
    ASSERT_EQ(p.entries.size(), c.preview_entries);
    if (!p.entries.empty()) {
      EXPECT_TRUE(p.entries[0].matched);
      EXPECT_EQ(p.entries[0].parsed ? describe(*p.entries[0].parsed) : "", c.preview_first_parsed);
    }
    EXPECT_EQ(p.error ? p.error->substr(0, c.preview_error.size()) : "", c.preview_error);
  }
}

}  // namespace
}  // namespace brindlex::pipeline
