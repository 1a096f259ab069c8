/*
 * Exercises grok parsing through two entry points: parse_with_config, for a processor that carries
 * its own pattern, and parse_grok, for a step whose pattern may come from a map of stored ones.
 * Captures come back as an object of strings and compile failures as a PipelineError. The tests
 * pin which definition wins when several sources define the same name, and that configurations
 * sharing a pattern text do not share a compilation. The last test fixes the display prefix of
 * each error kind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_parser/parsers.h"
#include "parse_test_util.h"

namespace brindlex::log_parser {
namespace {

using records::GrokPatternSource;
using records::GrokStepConfig;
using records::NamedPattern;
using testing::describe;

// With no additions given, a pattern can use only the default set and the definition lines in its
// own text.
records::ProcessorConfig grok(std::string pattern, std::vector<NamedPattern> additional = {}) {
  records::ProcessorConfig c;
  c.type = records::ProcessorConfig::Type::Grok;
  c.pattern = std::move(pattern);
  c.additional_patterns = std::move(additional);
  return c;
}

struct GrokCase {
  std::string pattern;
  std::string text;
  // A match that captures no named field is "{}", which keeps it apart from a miss.
  std::string parsed;  // describe() of the object; "" for no match
};

class GrokProcessorTest : public ::testing::TestWithParam<GrokCase> {};

// Captured values stay strings even with a type suffix: %{NUMBER:status:int} on "200" gives '200',
// not a number.
TEST_P(GrokProcessorTest, CapturesFieldsAsText) {
  const GrokCase& c = GetParam();
  auto r = parse_with_config(c.text, grok(c.pattern));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->matched, !c.parsed.empty());
  EXPECT_EQ(r->parsed ? describe(*r->parsed) : "", c.parsed);
  // A miss is reported through matched alone, without a message.
  EXPECT_TRUE(r->messages.empty());
}

// A definition line is a name, white space and a pattern, and the blanks and "\r" around it are
// not part of the pattern; otherwise the padded MYLEVEL row could not match a bare "INFO". In the
// two-line pattern the dropped blank line leaves a single "\n" between the words, so "x\ny"
// matches and "x\n\ny" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrokProcessorTest,
    ::testing::Values(GrokCase{"%{WORD:level} %{GREEDYDATA:message}", "INFO started now",
                               "{level:'INFO',message:'started now'}"},
                      GrokCase{"%{NUMBER:status:int}", "200", "{status:'200'}"},
                      GrokCase{"%{WORD} %{WORD:b}", "a b", "{b:'b'}"},
                      GrokCase{"%{WORD} %{WORD}", "a b", "{}"}, GrokCase{"%{WORD:w}", "---", ""},
                      // Not anchored; the text is searched whole, not trimmed.
                      GrokCase{"%{INT:n}$", "  x 12 ", ""},
                      GrokCase{"%{INT:n} $", "  x 12 ", "{n:'12'}"},
                      // Definition lines inside the pattern text.
                      GrokCase{"MYLEVEL (INFO|WARN)\n%{MYLEVEL:lvl} %{GREEDYDATA:msg}",
                               "WARN disk full", "{lvl:'WARN',msg:'disk full'}"},
                      GrokCase{"  MYLEVEL   INFO  \r\n\n%{MYLEVEL:lvl}", "INFO", "{lvl:'INFO'}"},
                      // A blank line between pattern lines is dropped; lines join with "\n".
                      GrokCase{"%{WORD:a}\n\n%{WORD:b}", "x\ny", "{a:'x',b:'y'}"},
                      GrokCase{"%{WORD:a}\n\n%{WORD:b}", "x\n\ny", ""},
                      // Direct named groups are captured too.
                      GrokCase{"(?<user>\\w+)@%{WORD:host}", "me@box", "{host:'box',user:'me'}"}));

TEST(ParseGrok, CompilationErrorsCarryTheEngineMessage) {
  auto r = parse_with_config("x", grok("%{NOSUCH:x}"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PipelineError::Kind::GrokCompilationFailed);
  EXPECT_EQ(r.error().display(),
            "grok pattern compilation failed: The given pattern definition name \"NOSUCH\" "
            "could not be found in the definition map");
  // An empty pattern is a compile error, not a pattern that matches everything.
  r = parse_with_config("x", grok(""));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "grok pattern compilation failed: The given pattern \"\" ended up compiling into an "
            "empty regex");
  // A text of definition lines only leaves the empty pattern.
  r = parse_with_config("x", grok("ONLY x\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "The given pattern \"\" ended up compiling into an empty regex");
}

// Lowest to highest: default set, stored pattern's additions, step's
// additions, definition lines. Empty names or patterns are skipped.
TEST(ParseGrok, AdditionPrecedence) {
  records::Uuid stored_id;
  stored_id.bytes[0] = 0xAB;
  StoredPatternMap stored;
  stored[stored_id] = StoredPatternRef{stored_id, "%{LVL:x}", {{"LVL", "A"}, {"WORD", "Z+"}}};

  GrokStepConfig step;
  step.source.kind = GrokPatternSource::Kind::Stored;
  step.source.pattern_id = stored_id;
  // Each layer's definition matches a different piece of this text, so the captured value tells
  // which layer won: A for the stored LVL, B for the step's, C for the definition line and ZZ for
  // the stored WORD.
  const std::string text = "A B C ZZ";

  // The map is captured by reference, so edits to the stored pattern between calls take effect. An
  // error or a miss gives "", which no expectation below accepts.
  auto field = [&](const GrokStepConfig& s) {
    auto r = parse_grok(text, s, stored);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() && r->parsed ? describe(*r->parsed) : "";
  };
  EXPECT_EQ(field(step), "{x:'A'}");
  // The incomplete additions come after the good one on purpose: if the last pair counted, its
  // empty pattern would replace B.
  step.additional_patterns = {{"LVL", "B"}, {"", "A"}, {"LVL", ""}};
  EXPECT_EQ(field(step), "{x:'B'}");
  // The definition line sits in the stored pattern's text, yet it outranks the step's own addition
  // of B.
  stored[stored_id].pattern = "LVL C\n%{LVL:x}";
  EXPECT_EQ(field(step), "{x:'C'}");
  // The stored pattern's addition overrides a default pattern.
  stored[stored_id].pattern = "%{WORD:w}";
  // The default WORD would have stopped at "A", the first word.
  EXPECT_EQ(field(step), "{w:'ZZ'}");

  // An inline source ignores the stored pattern's additions.
  GrokStepConfig inline_step;
  // The source kind is left at its default, which takes the pattern from the step itself.
  inline_step.source.pattern = "%{WORD:w}";
  EXPECT_EQ(field(inline_step), "{w:'A'}");
  inline_step.additional_patterns = {{"WORD", "B"}};
  EXPECT_EQ(field(inline_step), "{w:'B'}");
  inline_step.source.pattern = "WORD C\n%{WORD:w}";
  EXPECT_EQ(field(inline_step), "{w:'C'}");
}

TEST(ParseGrok, StoredPatternNotFound) {
  GrokStepConfig step;
  step.source.kind = GrokPatternSource::Kind::Stored;
  // Parsed in upper case and displayed in lower case, so the error shows the normalized form and
  // not the input.
  auto id = records::Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000F");
  ASSERT_TRUE(id.ok());
  step.source.pattern_id = *id;
  step.additional_patterns = {{"BAD", "("}};  // never looked at
  auto r = parse_grok("x", step, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PipelineError::Kind::StoredPatternNotFound);
  EXPECT_EQ(r.error().display(), "stored pattern not found: a1b2c3d4-0000-4000-8000-00000000000f");
}

// Alternating configurations that share a pattern text must each get their
// own compilation, however the caches are hit.
TEST(ParseGrok, CachedAssembliesStayApart) {
  // The three configurations differ only in how they define V. A cache keyed on the pattern text
  // alone would hand one of them another's result, such as 'aa' where 'bb' is due.
  const auto a = grok("%{V:v}", {{"V", "a+"}});
  const auto b = grok("%{V:v}", {{"V", "b+"}});
  const auto bad = grok("%{V:v}", {{"V", "("}});
  // Later rounds can be answered from a cache, and the failing configuration has to keep failing
  // there too.
  for (int i = 0; i < 6; ++i) {
    auto ra = parse_with_config("aa bb", a);
    auto rb = parse_with_config("aa bb", b);
    auto rbad = parse_with_config("aa bb", bad);
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_EQ(describe(*ra->parsed), "{v:'aa'}");
    EXPECT_EQ(describe(*rb->parsed), "{v:'bb'}");
    ASSERT_FALSE(rbad.ok());
    EXPECT_EQ(rbad.error().text.rfind("The given regex \"", 0), 0u) << rbad.error().text;
    // More distinct assemblies than the per-thread memory holds.
    for (int k = 0; k < 5; ++k)
      ASSERT_TRUE(parse_with_config("x", grok("%{WORD:w" + std::to_string(k) + "}")).ok());
  }
}

TEST(PipelineErrorText, PrefixesEachKind) {
  EXPECT_EQ(PipelineError::invalid_multiline_rule("t").display(), "invalid multiline rule: t");
  EXPECT_EQ(PipelineError::grok_compilation_failed("t").display(),
            "grok pattern compilation failed: t");
  EXPECT_EQ(PipelineError::stored_pattern_not_found("t").display(), "stored pattern not found: t");
  // Pins the numeric value, so reordering the kinds or adding one ahead of this fails the test.
  EXPECT_EQ(static_cast<int>(PipelineError::Kind::StoredPatternNotFound), 2);
}

}  // namespace
}  // namespace brindlex::log_parser
