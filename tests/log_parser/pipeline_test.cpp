/*
 * Runs whole pipelines: a text, an ordered list of steps and a map of processors go into
 * parse_with_pipeline, and the outcome tells which processor matched, its format and the merged
 * fields. Steps refer to processors by id, and a match either ends the run or lets the next step
 * add to the fields. The fixture registers the processors, and each test builds its steps from
 * small numbers. Separate tests cover the helpers that cut the input, complete a timestamp, map a
 * syslog priority to a level and name the processor types.
 */
#include "log_parser/pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parse_test_util.h"

namespace brindlex::pipeline {
namespace {

using records::LogPipelineStep;
using records::LogProcessor;
using records::ProcessorConfig;
using records::Uuid;
using testing::describe;
using Type = ProcessorConfig::Type;

// The number fills the last byte, so different numbers give different ids and the same number
// finds the same processor again.
Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

// Processors 1..4: json, logfmt, regex "(?<word>\w+)", grok "%{INT:num}".
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    add(1, "JSON", Type::Json);
    add(2, "Logfmt", Type::Logfmt);
    add(3, "Words", Type::Regex, R"((?<word>\w+))");
    add(4, "Ints", Type::Grok, "%{INT:num}");
    // This pattern does not compile, so a step that uses it gives an error whatever the text is.
    add(5, "Broken", Type::Regex, "(");
  }

  // The map is keyed by id, so adding a number that is already in use replaces the earlier
  // processor.
  void add(std::uint8_t n, std::string name, Type type, std::string pattern = "") {
    LogProcessor p;
    p.id = id(n);
    p.name = std::move(name);
    p.config.type = type;
    p.config.pattern = std::move(pattern);
    processors_[p.id] = p;
  }

  // Steps stop on success unless told otherwise; a test that needs a later step to run after a
  // match must pass false.
  static LogPipelineStep step(std::uint8_t n, bool stop = true) {
    LogPipelineStep s;
    s.processor_id = id(n);
    s.stop_on_success = stop;
    return s;
  }

  // Steps and rule are overwritten on each call, so a rule from an earlier call does not linger.
  // The processors do stay from call to call.
  PipelineOutcome run(std::string_view text, std::vector<LogPipelineStep> steps,
                      std::optional<records::MultilineRule> rule = std::nullopt) {
    pipeline_.steps = std::move(steps);
    pipeline_.multiline_rule = std::move(rule);
    return parse_with_pipeline(text, pipeline_, processors_);
  }

  // Gives "" both for a miss and for a match without fields; no_match tells the two apart.
  static std::string fields(const PipelineOutcome& o) {
    return o.fields ? describe(*o.fields) : "";
  }

  ProcessorMap processors_;
  records::LogPipeline pipeline_;
};

TEST_F(PipelineTest, NoStepsLooksAtNothing) {
  // Nothing is tried, so even a valid JSON text leaves the default outcome.
  EXPECT_EQ(run("{\"a\":1}", {}), PipelineOutcome{});
}

TEST_F(PipelineTest, OneJsonStep) {
  PipelineOutcome o = run(R"({"level":"info"})", {step(1)});
  EXPECT_EQ(fields(o), "{level:'info'}");
  EXPECT_EQ(o.format, "json");
  EXPECT_EQ(o.parsed_by_name, "JSON");
  EXPECT_EQ(o.parsed_by, id(1));
  EXPECT_FALSE(o.no_match);
}

TEST_F(PipelineTest, LaterMatchingStepWinsAndMerges) {
  // json does not stop; logfmt then runs on the same text and matches.
  PipelineOutcome o = run(R"({"a":1} b=2)", {step(1, false), step(2)});
  EXPECT_EQ(o.format, "logfmt");
  EXPECT_EQ(o.parsed_by, id(2));
  // Logfmt reads the JSON part as a bare word, hence the odd key {"a":1} with the value true, next
  // to the a:u1 kept from the json step.
  EXPECT_EQ(fields(o), "{a:u1,b:u2,{\"a\":1}:true}");

  // If the second step misses, the first stays the matching processor.
  o = run(R"({"a":1})", {step(1, false), step(3)});
  EXPECT_EQ(o.format, "regex");  // \w+ finds "a"
  // There is no digit for INT to find here, so the second step misses and the outcome keeps the
  // first step's format and name.
  o = run(R"({"a":"x"})", {step(1, false), step(4)});
  EXPECT_EQ(o.format, "json");
  EXPECT_EQ(o.parsed_by_name, "JSON");
  EXPECT_EQ(fields(o), "{a:'x'}");
}

TEST_F(PipelineTest, StopOnSuccessEndsTheRun) {
  // Logfmt would match this text too and add a bare-word key, so its absence shows that the second
  // step did not run.
  PipelineOutcome o = run(R"({"a":1})", {step(1), step(2)});
  EXPECT_EQ(o.format, "json");
  EXPECT_EQ(fields(o), "{a:u1}");
}

TEST_F(PipelineTest, MissesAndMissingProcessors) {
  // A missing processor is skipped; so is a parser error; misses go on.
  PipelineOutcome o = run("value 42", {step(9), step(5), step(1), step(4)});
  // Four steps are passed in turn: 9 is not in the map, 5 does not compile, 1 finds no JSON, and 4
  // finds 42.
  EXPECT_EQ(o.format, "grok");
  EXPECT_EQ(fields(o), "{num:'42'}");
  o = run("x", {step(9), step(10)});
  EXPECT_TRUE(o.no_match);
  EXPECT_FALSE(o.parsed_by || o.format || o.fields || o.parsed_by_name);
  o = run("plain", {step(1)});
  EXPECT_TRUE(o.no_match);
  // With the map empty the step has no processor to run, so even a JSON object is no match.
  processors_.clear();
  EXPECT_TRUE(run("{}", {step(1)}).no_match);
}

TEST_F(PipelineTest, InputFromFieldHandsOver) {
  // Builds a step that parses a field from earlier steps instead of the line. A replace value of
  // nullopt leaves the option unset, which must act like false.
  auto from = [](std::uint8_t n, std::string field, std::optional<bool> replace) {
    LogPipelineStep s = step(n);
    s.input_from_field = std::move(field);
    s.replace_input_field = replace;
    return s;
  };
  const std::string line = R"({"message":"level=warn code=7","n":42})";

  PipelineOutcome o = run(line, {step(1, false), from(2, "message", std::nullopt)});
  EXPECT_EQ(o.format, "logfmt");
  // The source field keeps its text, and the pairs found in it join the top-level fields.
  EXPECT_EQ(fields(o), "{code:u7,level:'warn',message:'level=warn code=7',n:u42}");

  o = run(line, {step(1, false), from(2, "message", false)});
  EXPECT_EQ(fields(o), "{code:u7,level:'warn',message:'level=warn code=7',n:u42}");

  o = run(line, {step(1, false), from(2, "message", true)});
  // With replacement on, the parsed object takes the place of the source text and its keys are
  // still merged at the top level, so each pair appears twice.
  EXPECT_EQ(fields(o), "{code:u7,level:'warn',message:{code:u7,level:'warn'},n:u42}");

  // A parsed key equal to the input field overrides the copy just stored.
  o = run(R"({"m":"m=1 z=2"})", {step(1, false), from(2, "m", true)});
  EXPECT_EQ(fields(o), "{m:u1,z:u2}");

  // A number field is handed over as its JSON text.
  o = run(line, {step(1, false), from(4, "n", std::nullopt)});
  EXPECT_EQ(o.format, "grok");
  EXPECT_EQ(fields(o), "{message:'level=warn code=7',n:u42,num:'42'}");

  // An object field is handed over as compact JSON with sorted keys.
  o = run(R"({"o":{"b":1,"a":"x"}})", {step(1, false), from(3, "o", true)});
  // The text handed over is {"a":"x","b":1}, whose first word is a; in the order of the input line
  // it would have been b.
  EXPECT_EQ(fields(o), "{o:{word:'a'},word:'a'}");

  // First step, or a field nothing produced: skipped.
  EXPECT_TRUE(run(line, {from(2, "message", true)}).no_match);
  o = run(line, {step(1, false), from(2, "absent", true)});
  // The skipped step does not undo the match made before it.
  EXPECT_EQ(o.format, "json");
}

TEST_F(PipelineTest, PreviewLimitCutsTheInput) {
  auto limited = [](std::uint8_t n, std::uint64_t limit) {
    LogPipelineStep s = step(n);
    s.preview_limit_bytes = limit;
    return s;
  };
  // The limit counts bytes: 5 leaves "2024-", in which the first word is 2024.
  EXPECT_EQ(fields(run("2024-01-15", {limited(3, 5)})), "{word:'2024'}");
  EXPECT_EQ(fields(run("12345", {limited(4, 3)})), "{num:'123'}");
  // Zero is a real limit and not "no limit": the text becomes empty and nothing matches.
  EXPECT_TRUE(run("12345", {limited(4, 0)}).no_match);
  // The third byte is only half of a two-byte character, so the cut falls back to "a=" and the
  // value is empty.
  EXPECT_EQ(fields(run("a=\xC3\xA9", {limited(2, 3)})), "{a:''}");
}

TEST_F(PipelineTest, ArrayMatchHasNoFields) {
  // Two objects back to back match but do not make one object, so there are no fields to merge.
  // Code that reads an outcome must check fields separately from no_match.
  PipelineOutcome o = run(R"({"a":1}{"b":2})", {step(1)});
  EXPECT_FALSE(o.no_match);
  EXPECT_EQ(o.format, "json");
  EXPECT_FALSE(o.fields.has_value());
  EXPECT_EQ(o.parsed_by, id(1));
}

TEST_F(PipelineTest, TimestampCompletedFromDateAndTime) {
  // The time is trimmed for the timestamp only; the field itself keeps its spaces.
  EXPECT_EQ(fields(run(R"({"date":"2024-01-15","time":" 10:30:00 "})", {step(1)})),
            "{date:'2024-01-15',time:' 10:30:00 ',timestamp:'2024-01-15T10:30:00'}");
  // The existing ts field is enough to keep a timestamp from being added.
  EXPECT_EQ(fields(run("date=2024-01-15 time=10:30:00 ts=1", {step(2)})),
            "{date:'2024-01-15',time:'10:30:00',ts:u1}");
}

TEST_F(PipelineTest, FirstMultilineEntryOnly) {
  records::MultilineRule rule;
  rule.pattern_type = records::MultilinePatternType::Regex;
  // Only a line that begins with a brace starts an entry, so the line "1}" stays with the one
  // before it.
  rule.start_pattern = "^\\{";
  // The rule keeps both lines together: parsed whole.
  EXPECT_EQ(fields(run("{\"a\":\n1}", {step(1)}, rule)), "{a:u1}");
  // Two entries: only the first is parsed.
  EXPECT_EQ(fields(run("{\"a\":1}\n{\"b\":2}", {step(1)}, rule)), "{a:u1}");
  // An invalid rule: the whole text.
  rule.start_pattern = "(";
  // Pairs from both lines appear here, whereas without a rule only the first line that is not
  // blank is read.
  EXPECT_EQ(fields(run("k=v\nz=1", {step(2)}, rule)), "{k:'v',z:u1}");
  // Without a rule: the first non-blank line.
  EXPECT_EQ(fields(run("\n  \nk=v\nz=1", {step(2)})), "{k:'v'}");
  // A text with no entry at all is parsed whole.
  EXPECT_TRUE(run("  ", {step(2)}).no_match);
}

// An entry without a level field that carries a syslog priority gets the
// priority's severity as its "level" (the priority mod 8), from a field or
// from the "<PRI>" its line starts with.
TEST_F(PipelineTest, SyslogPriorityGivesTheLevel) {
  // This pattern keeps the number as _priority, so the level comes from a field. Processor 7
  // captures no priority, which leaves the start of the line as the only source.
  add(6, "Syslog", Type::Grok,
      "<%{NONNEGINT:_priority}>%{SYSLOGTIMESTAMP:_timestamp} %{SYSLOGHOST:_host} "
      "%{DATA:_program}(?:\\[%{POSINT:_pid}\\])?: %{GREEDYDATA:content}");
  // Python's SysLogHandler writes no time; this processor skips the "<PRI>".
  add(7, "No priority kept", Type::Regex, R"(^<\d+>(?<program>[^\[]+)\[(?<pid>\d+)\]: (?<content>.*))");
  struct Case {
    std::string text;
    std::uint8_t processor;
    // nullopt means that the outcome must have no level field at all.
    std::optional<std::string> level;
  };
  const std::string tail = "Dec 16 15:22:11 host app[1]: message";
  // The severity is the priority mod 8: 156 = 19 * 8 + 4 gives warn, and 191 = 23 * 8 + 7 is the
  // top of the range, so 192 gives no level. An unusable _priority of "x" falls through to pri,
  // where 20 mod 8 = 4 gives warn. A severity field blocks the addition just as a level field
  // does.
  const Case cases[] = {
      {"<0>" + tail, 6, "fatal"},     // kern.emerg
      {"<1>" + tail, 6, "fatal"},     // alert
      {"<2>" + tail, 6, "fatal"},     // crit
      {"<11>" + tail, 6, "error"},    // user.err
      {"<156>" + tail, 6, "warn"},    // local3.warning
      {"<13>" + tail, 6, "info"},     // user.notice
      {"<14>" + tail, 6, "info"},     // user.info
      {"<15>" + tail, 6, "debug"},    // user.debug
      {"<191>" + tail, 6, "debug"},   // local7.debug, the highest priority
      {"<192>" + tail, 6, std::nullopt},
      {"<15>pyapp[16792]: DEBUG message 001000 from udp", 7, "debug"},
      {R"({"pri":12,"msg":"x"})", 1, "warn"},
      {R"({"_priority":"x","pri":"20"})", 1, "warn"},
      {R"({"pri":-3})", 1, std::nullopt},
      {R"({"pri":"13","level":"error"})", 1, "error"},  // a level field stays
      {R"({"severity":"high","_priority":"11"})", 1, std::nullopt},
      {"hello", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PipelineOutcome o = run(c.text, {step(c.processor)});
    ASSERT_FALSE(o.no_match);
    // Fatal, since the lookup below dereferences the fields.
    ASSERT_TRUE(o.fields.has_value());
    const auto level = o.fields->find("level");
    if (c.level)
      EXPECT_TRUE(level != o.fields->end() && *level == *c.level) << fields(o);
    else
      EXPECT_TRUE(level == o.fields->end()) << fields(o);
  }

  // The whole string must be digits with a value of at most 191; empty text, a sign, a letter or a
  // larger number gives no level. For example 183 = 22 * 8 + 7 is debug.
  const std::pair<const char*, std::optional<std::string_view>> priorities[] = {
      {"0", "fatal"}, {"3", "error"}, {"4", "warn"}, {"5", "info"}, {"6", "info"},
      {"7", "debug"}, {"183", "debug"}, {"191", "debug"}, {"192", std::nullopt},
      {"", std::nullopt}, {"1000", std::nullopt}, {"1a", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& [digits, level] : priorities) EXPECT_EQ(priority_level(digits), level) << digits;
  // The digits are returned as text, in the form that priority_level takes. The bracket has to be
  // the very first character and enclose digits only, and four of them are too many.
  EXPECT_EQ(line_priority("<34>1 2024-01-15T10:30:00Z host"), "34");
  EXPECT_EQ(line_priority(" <34>x"), std::nullopt);
  EXPECT_EQ(line_priority("<html>"), std::nullopt);
  EXPECT_EQ(line_priority("<1234>"), std::nullopt);
}

struct LimitCase {
  std::string text;
  // nullopt means no limit, unlike 0, which cuts everything.
  std::optional<std::uint64_t> limit;
  std::string out;
  bool truncated;
};

TEST(LimitInput, CutsAtCharacterStarts) {
  const std::string e = "\xC3\xA9";              // 2 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  // A cut inside a character moves back to where that character starts: limit 2 on "a" plus a
  // two-byte character gives "a", and limit 3 on a four-byte one gives "". A run of continuation
  // bytes has no start to find, so the search ends at the beginning of the text. A limit equal to
  // the length cuts nothing and does not set truncated.
  const LimitCase cases[] = {
      {"2024-01-15", 5, "2024-", true},
      {"2024-01-15", 0, "", true},
      {"abc", std::nullopt, "abc", false},
      {"abc", 3, "abc", false},
      {"abc", 100, "abc", false},
      {"a" + e + "b", 2, "a", true},
      {"a" + e + "b", 3, "a" + e, true},
      {emoji + "x", 3, "", true},
      {emoji + "x", 4, emoji, true},
      {"\x80\x80\x80", 2, "", true},
      {"", 0, "", false},
  };
  for (const auto& c : cases) {
    LimitedInput r = limit_input(c.text, c.limit);
    EXPECT_EQ(r.text, c.out) << c.text;
    EXPECT_EQ(r.truncated, c.truncated) << c.text;
  }
}

TEST(NormalizeTimestamp, OnlyStringDateAndTimeWithoutStamp) {
  // A timestamp is added only when date and time are both strings and none of timestamp, ts and
  // @timestamp is present; a null or false value counts as present. Trimming covers Unicode white
  // space such as U+00A0 but leaves the two source fields unchanged. A value that is not an object
  // passes through as it is.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"date", "2024-01-15"}, {"time", "10:30:00"}},
       "{date:'2024-01-15',time:'10:30:00',timestamp:'2024-01-15T10:30:00'}"},
      {{{"date",
         "\xC2\xA0"
         "d\t"},
        {"time", "\nt "}},
       "{date:'\xC2\xA0"
       "d\t',time:'\nt ',timestamp:'dTt'}"},
      {{{"date", "d"}, {"time", "t"}, {"ts", 1u}}, "{date:'d',time:'t',ts:u1}"},
      {{{"date", "d"}, {"time", "t"}, {"@timestamp", nullptr}},
       "{@timestamp:null,date:'d',time:'t'}"},
      {{{"date", "d"}, {"time", "t"}, {"timestamp", false}}, "{date:'d',time:'t',timestamp:false}"},
      {{{"date", "d"}, {"time", 1030u}}, "{date:'d',time:u1030}"},
      {{{"date", "d"}}, "{date:'d'}"},
      {nlohmann::json::array({"date", "time"}), "['date','time']"},
      {"2024", "'2024'"},
  };
  // Each pair is copied because the table is const and normalize_timestamp changes its argument in
  // place.
  for (auto [value, expected] : cases) {
    normalize_timestamp(value);
    EXPECT_EQ(describe(value), expected);
  }
}

// These are the same words that the pipeline tests above expect in an outcome's format.
TEST(ProcessorTypeName, NamesEachKind) {
  EXPECT_EQ(processor_type_name(Type::Json), "json");
  EXPECT_EQ(processor_type_name(Type::Grok), "grok");
  EXPECT_EQ(processor_type_name(Type::Regex), "regex");
  EXPECT_EQ(processor_type_name(Type::Logfmt), "logfmt");
}

}  // namespace
}  // namespace brindlex::pipeline
