/*
 * Checks run_preview_steps, which splits raw text into entries, runs the steps of a request on
 * each one and returns entries, per-step metrics and errors. Small builders assemble the steps and
 * the request, while stored grok patterns come in separately as a map keyed by uuid. The tests
 * separate three levels of failure: a bad multiline rule fails the run, a bad pattern is an error
 * of its step, and an entry without a match only gets messages.
 */
#include "log_parser/preview_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_test_util.h"

namespace brindlex::parse {
namespace {

using records::PipelineStep;
using testing::describe;

PipelineStep json_step(std::string id, bool stop = true) {
  PipelineStep s;
  s.parser = PipelineStep::Parser::Json;
  s.id = std::move(id);
  s.stop_on_success = stop;
  return s;
}

// Starts from a JSON step and switches the parser, so the id and stop flag are set in one place.
PipelineStep grok_step(std::string id, std::string pattern, bool stop = true) {
  PipelineStep s = json_step(std::move(id), stop);
  s.parser = PipelineStep::Parser::Grok;
  s.pattern.source.pattern = std::move(pattern);
  return s;
}

// The inline pattern stays empty; the step carries only the id, and the pattern text has to be
// found in the map passed to the run.
PipelineStep stored_step(std::string id, records::Uuid pattern_id) {
  PipelineStep s = grok_step(std::move(id), "");
  s.pattern.source.kind = records::GrokPatternSource::Kind::Stored;
  s.pattern.source.pattern_id = pattern_id;
  return s;
}

PreviewParseRequest request(std::string raw, std::vector<PipelineStep> steps,
                            std::optional<records::MultilineRule> rule = std::nullopt) {
  PreviewParseRequest r;
  r.raw_input = std::move(raw);
  r.pipeline.steps = std::move(steps);
  r.pipeline.multiline_rule = std::move(rule);
  return r;
}

records::MultilineRule bad_rule() {
  records::MultilineRule rule;
  rule.pattern_type = records::MultilinePatternType::Regex;
  rule.start_pattern = "(";
  return rule;
}

const log_parser::StoredPatternMap kNone;

TEST(PreviewSteps, NoStepsIsAResultEvenWithABadRule) {
  // The missing steps are noticed before the rule is used: the same rule fails the run in the next
  // test, yet here the result is ok and carries a message instead.
  auto r = run_preview_steps(request("a\nb", {}, bad_rule()), kNone);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->entries.empty());
  EXPECT_EQ(r->metrics.total_duration_ms, 0.0);
  EXPECT_TRUE(r->metrics.steps.empty());
  EXPECT_EQ(r->errors, std::vector<std::string>{"Pipeline has no steps configured"});
}

TEST(PreviewSteps, BadRuleWithStepsFailsTheRun) {
  auto r = run_preview_steps(request("a", {json_step("j")}, bad_rule()), kNone);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("invalid multiline rule: regex: ", 0), 0u);
}

TEST(PreviewSteps, EmptyInputKeepsAZeroRowPerStep) {
  auto r = run_preview_steps(request("", {json_step("a"), grok_step("b", "%{WORD:w}")}), kNone);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->entries.empty());
  ASSERT_EQ(r->metrics.steps.size(), 2u);
  // Rows are made from the steps, not from the entries, so a step that never ran still has its id
  // and parser with zero counts.
  EXPECT_EQ(r->metrics.steps[1], (StepBenchmark{"b", "grok", 0, 0, 0, 0}));
  EXPECT_TRUE(r->errors.empty());
}

TEST(PreviewSteps, JsonLinesCountSuccessesAndFailures) {
  auto r = run_preview_steps(request("{\"a\":1}\nnot json\n{\"b\":2}", {json_step("j")}), kNone);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->entries.size(), 3u);
  const auto& miss = r->entries[1];
  EXPECT_EQ(miss.raw, "not json");
  EXPECT_FALSE(miss.parsed || miss.matched_step_id);
  // The parser's own message comes first and the closing one last. A plain mismatch leaves the
  // trace's error empty; only a step that could not run sets it.
  EXPECT_EQ(miss.messages, (std::vector<std::string>{"No valid JSON found in input",
                                                     "No parser produced a match for this entry"}));
  EXPECT_EQ(miss.step_traces, (std::vector<StepTrace>{{"j", "json", false, std::nullopt}}));
  EXPECT_EQ(describe(*r->entries[2].parsed), "{b:u2}");
  EXPECT_EQ(r->entries[2].matched_step_id, "j");
  EXPECT_EQ(r->metrics.steps[0].success_count, 2u);
  EXPECT_EQ(r->metrics.steps[0].failure_count, 1u);
}

TEST(PreviewSteps, LaterMatchReplacesEarlierWithoutFinalMessage) {
  // The grok step matches the quoted text but does not stop, so the JSON step runs too. Its result
  // replaces the first one: q is gone and only a remains.
  auto r = run_preview_steps(
      request("{\"a\":\"x\"}", {grok_step("g", "%{QS:q}", false), json_step("j")}), kNone);
  ASSERT_TRUE(r.ok());
  const auto& e = r->entries.at(0);
  EXPECT_EQ(e.matched_step_id, "j");
  EXPECT_EQ(describe(*e.parsed), "{a:'x'}");
  ASSERT_EQ(e.step_traces.size(), 2u);
  EXPECT_TRUE(e.step_traces[0].matched && e.step_traces[1].matched);
  EXPECT_TRUE(e.messages.empty());
}

TEST(PreviewSteps, LimitCutsOnACharacterBoundaryButRawStaysWhole) {
  PipelineStep g = grok_step("g", "^%{GREEDYDATA:all}$");
  // The é takes two bytes, so four bytes hold h, é and l. The cut affects only what the step sees,
  // and the metrics count it once.
  g.preview_limit_bytes = 4;
  auto r = run_preview_steps(request("h\xC3\xA9llo", {g}), kNone);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->entries[0].raw, "h\xC3\xA9llo");
  EXPECT_EQ(describe(*r->entries[0].parsed), "{all:'h\xC3\xA9l'}");
  EXPECT_EQ(r->metrics.steps[0].truncated_inputs, 1u);
}

TEST(PreviewSteps, MissingStoredPatternFailsOnlyItsStep) {
  records::Uuid missing = records::Uuid::v4();
  auto r = run_preview_steps(request("{}", {stored_step("s", missing), json_step("j")}), kNone);
  ASSERT_TRUE(r.ok());
  const auto& e = r->entries.at(0);
  // The same text is expected in the trace and in the messages. The JSON step still matches, so
  // the closing "No parser" message is not added.
  std::string text = "stored pattern not found: " + missing.to_string();
  ASSERT_EQ(e.step_traces.size(), 2u);
  EXPECT_EQ(e.step_traces[0], (StepTrace{"s", "grok", false, text}));
  EXPECT_EQ(e.messages, std::vector<std::string>{text});
  EXPECT_EQ(e.matched_step_id, "j");
  EXPECT_EQ(r->metrics.steps[0].failure_count, 1u);
}

TEST(PreviewSteps, StoredPatternBringsItsAdditionalPatterns) {
  records::Uuid id = records::Uuid::v4();
  log_parser::StoredPatternMap stored;
  // MYCODE is defined only in the additional patterns, so the main pattern compiles only if both
  // are loaded together.
  stored[id] = {id, "%{MYCODE:code}", {{"MYCODE", "[A-Z]{3}-\\d+"}}};
  auto r = run_preview_steps(request("err ABC-42 end", {stored_step("s", id)}), stored);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(describe(*r->entries.at(0).parsed), "{code:'ABC-42'}");
  // The ids come back in step order with repeats kept; JSON steps and inline grok steps add none.
  EXPECT_EQ(stored_pattern_ids(request("", {json_step("j"), stored_step("s", id),
                                            grok_step("g", "x"), stored_step("t", id)})
                                   .pipeline),
            (std::vector<records::Uuid>{id, id}));
}

TEST(PreviewSteps, StepsSharingAnIdShareTheirTotals) {
  // The JSON step does not stop, so both steps run on both entries: four attempts, two successes
  // and two failures in one shared total.
  auto r = run_preview_steps(
      request("{}\nx", {json_step("same", false), grok_step("same", "%{WORD:w}")}), kNone);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->metrics.steps.size(), 2u);
  EXPECT_EQ(r->metrics.steps[0], r->metrics.steps[1]);
  EXPECT_EQ(r->metrics.steps[0].parser, "json");     // the kind of the step that made the row
  EXPECT_EQ(r->metrics.steps[0].success_count, 2u);  // json on "{}", grok on "x"
  EXPECT_EQ(r->metrics.steps[0].failure_count, 2u);  // json on "x", grok on "{}"
}

TEST(PreviewSteps, BadGrokAndEmptyPatternAreStepErrors) {
  auto r = run_preview_steps(
      request("a b", {grok_step("bad", "%{NOSUCH:x}", false), grok_step("empty", "")}), kNone);
  ASSERT_TRUE(r.ok());
  const auto& e = r->entries.at(0);
  ASSERT_EQ(e.step_traces.size(), 2u);
  for (const auto& t : e.step_traces) {
    ASSERT_TRUE(t.error) << t.step_id;
    EXPECT_EQ(t.error->rfind("grok pattern compilation failed: ", 0), 0u);
  }
  EXPECT_EQ(e.messages.back(), "No parser produced a match for this entry");
}

}  // namespace
}  // namespace brindlex::parse
