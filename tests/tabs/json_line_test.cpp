// JSON lines written straight into their stored member, against the entry
// LogEntry::from_line builds and writes: random objects with sorted and
// unsorted keys, nested values, the keys of the timestamp rule, strings with
// and without escapes, integers and other numbers, repeated keys, white
// space, and lines that are not (only) a JSON object. Where the direct
// writer declines, it writes nothing. The same writer for a pipeline of one
// JSON step, against the pipeline's outcome written as a Structured entry.

#include "tabs/json_line.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "log_parser/pipeline.h"
#include "lines/log_entry.h"

namespace brindlex::tabs {
namespace {

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  std::string line() {
    std::string s;
    if (pick(12) == 0) s += pick(2) ? " " : "\t";
    s += object(0, true);
    switch (pick(14)) {
      case 0: s += "  "; break;
      case 1: s += "\xc2\xa0"; break;  // trailing no-break space
      case 2: s += " {}"; break;        // a second document
      case 3: s += "x"; break;
      case 4: s.pop_back(); break;      // cut short
      default: break;
    }
    return s;
  }

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  std::string key(bool top) {
    static const char* keys[] = {"a", "b", "Z", "_x", "a b", "caf\xc3\xa9", "id", "msg",
                                 "level", "zz", "A1", "seq"};
    static const char* stamps[] = {"timestamp", "ts", "@timestamp", "date", "time"};
    if (top && pick(3) == 0) return stamps[pick(5)];
    if (pick(20) == 0) return "k\\\"q";  // an escape in a key
    return keys[pick(12)];
  }

  std::string string_value() {
    switch (pick(10)) {
      case 0: return R"("with \"escape\"")";
      case 1: return R"("tab\tin")";
      case 2: return "\"  padded 2024-01-15 \"";
      case 3: return "\"caf\xc3\xa9 \xe2\x82\xac\"";
      case 4: return "\"\"";
      case 5: return "\"10:00:00.5\"";
      default: return "\"v" + std::to_string(pick(1000)) + "\"";
    }
  }

  std::string number() {
    static const char* odd[] = {"0", "-0", "01", "-", "1.5", "-2.25e3", "1E2", "12345678901234567",
                                "123456789012345678", "1234567890123456789",
                                "-123456789012345678", "18446744073709551616", "0.0", "7."};
    if (pick(3) == 0) return odd[pick(14)];
    return std::to_string(static_cast<long long>(pick(2000000)) - 1000000);
  }

  std::string value(int depth) {
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0:
      case 1: return string_value();
      case 2:
      case 3: return number();
      case 4: return pick(2) ? "true" : "false";
      case 5: return "null";
      case 6: return object(depth + 1, false);
      default: {
        std::string a = "[";
        for (unsigned n = pick(4), i = 0; i < n; ++i) {
          if (i) a += pick(4) ? "," : " , ";
          a += value(depth + 1);
        }
        return a + "]";
      }
    }
  }

  std::string object(int depth, bool top) {
    std::string o = "{";
    const unsigned n = pick(top ? 8 : 4);
    for (unsigned i = 0; i < n; ++i) {
      if (i) o += pick(5) ? "," : " ,\n";
      o += "\"" + key(top) + "\"";
      o += pick(5) ? ":" : " : ";
      o += value(depth);
    }
    return o + (pick(6) ? "}" : " }");
  }

  std::mt19937 rng_;
};

// The time from_line adds to an object without one is the current time: the
// two writers may read different ones.
std::string without_current_time(const std::string& line, std::string text) {
  static const std::regex stamp_keys(R"re("(timestamp|ts|@timestamp|time)"\s*:)re");
  if (std::regex_search(line, stamp_keys)) return text;
  static const std::regex added(R"re("timestamp":"\d{4}-[^"]*")re");
  return std::regex_replace(text, added, "\"timestamp\":\"(now)\"");
}

TEST(JsonLine, WritesWhatFromLineWrites) {
  std::size_t direct = 0;
  std::size_t total = 0;
  for (unsigned seed = 1; seed <= 4000; ++seed) {
    Gen gen(seed);
    const std::string line = gen.line();
    SCOPED_TRACE(line);
    std::string got = "prefix";
    const bool written = append_json_line_member(line, got);
    ++total;
    if (!written) {
      EXPECT_EQ(got, "prefix");
      continue;
    }
    ++direct;
    std::string want = "prefix";
    lines::LogEntry::from_line(line).append_member(want);
    ASSERT_EQ(without_current_time(line, got), without_current_time(line, want));
  }
  // Most generated lines are of the simple form.
  EXPECT_GT(direct * 4, total);
}

TEST(JsonLine, LinesLeftToFromLine) {
  for (const char* line : {"", "plain text", "[1,2]", "\"{\\\"a\\\":1}\"", "{\"a\":1.5}",
                           "{\"a\":\"x\\ny\"}", "{\"a\":1,\"a\":2}", "{\"a\":01}", "{\"a\":-0}",
                           " {\"a\":1}", "{\"a\":1} {}", "{\"a\":1", "{\"a\" 1}", "{a:1}",
                           "{\"a\":\"\xff\"}", "{\"a\":tru}"}) {
    std::string out;
    EXPECT_FALSE(append_json_line_member(line, out)) << line;
    EXPECT_TRUE(out.empty()) << line;
  }
  std::string deep = std::string(40, '[') + std::string(40, ']');
  std::string out;
  EXPECT_FALSE(append_json_line_member("{\"a\":" + deep + "}", out));
}

TEST(JsonLine, TheTimestampRule) {
  struct Case {
    const char* line;
    const char* value;  // the written value
  } cases[] = {
      {R"({"b":1,"a":2,"ts":3})", R"({"a":2,"b":1,"ts":3})"},
      {R"({"date":" 2024-01-15 ","time":"10:00:00 ","z":1})",
       R"({"date":" 2024-01-15 ","time":"10:00:00 ","timestamp":"2024-01-15T10:00:00","z":1})"},
      {R"({"time":5,"date":"d"})", R"({"date":"d","time":5})"},
      {R"({"time":"t"})", R"({"time":"t"})"},
      {R"({"@timestamp":"x","date":"d","time":"t"})", R"({"@timestamp":"x","date":"d","time":"t"})"},
      {R"({"n":{"b":[{"z":1,"y":null}],"a":true}})", R"~({"n":{"a":true,"b":[{"y":null,"z":1}]},"timestamp":"(now)"})~"},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_TRUE(append_json_line_member(c.line, got)) << c.line;
    std::string raw;
    records::append_json_string(raw, c.line);
    EXPECT_EQ(without_current_time(c.line, got),
              "\"Json\":{\"raw\":" + raw + ",\"value\":" + c.value + "}")
        << c.line;
  }
}

// What the general path stores for `text` under a pipeline: its outcome
// built as values, put in a Structured entry and written by the entry's
// writer; empty when no step matched.
std::string pipeline_member(std::string_view text, const records::LogPipeline& pipeline,
                            const pipeline::ProcessorMap& processors) {
  pipeline::PipelineOutcome outcome = pipeline::parse_with_pipeline(text, pipeline, processors);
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

struct JsonStep {
  records::LogProcessor processor;
  pipeline::ProcessorMap processors;
  records::LogPipeline pipeline;

  explicit JsonStep(std::optional<std::uint64_t> preview_limit = std::nullopt,
                    bool multiline = false) {
    processor.id = records::Uuid::v4();
    processor.name = "json under test";
    processor.config.type = records::ProcessorConfig::Type::Json;
    processors = {{processor.id, processor}};
    records::LogPipelineStep step;
    step.processor_id = processor.id;
    step.preview_limit_bytes = preview_limit;
    step.stop_on_success = true;
    pipeline.steps.push_back(step);
    if (multiline) {
      records::MultilineRule rule;
      rule.start_pattern = R"(^\{)";
      rule.pattern_type = records::MultilinePatternType::Regex;
      pipeline.multiline_rule = rule;
    }
  }
};

// The direct member for `text`, checked against the general path's; true
// when it was written directly.
bool expect_json_step_member(const JsonStep& s, const std::string& text) {
  SCOPED_TRACE(text);
  auto direct = pipeline::direct_json(s.pipeline, s.processors);
  EXPECT_TRUE(direct);
  if (!direct) return false;
  std::string got = "prefix";
  const bool written = append_json_step_member(text, *direct, got);
  if (!written) {
    EXPECT_EQ(got, "prefix");
    return false;
  }
  const std::string want = pipeline_member(text, s.pipeline, s.processors);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, "prefix" + want);
  return true;
}

TEST(JsonStep, WritesWhatThePipelineWrites) {
  const JsonStep shapes[] = {JsonStep(), JsonStep(40), JsonStep(std::nullopt, true)};
  std::size_t direct = 0;
  std::size_t total = 0;
  for (const auto& shape : shapes) {
    for (unsigned seed = 1; seed <= 3000; ++seed) {
      Gen gen(seed);
      std::string text = gen.line();
      // Blank lines before it, a second line after it.
      if (seed % 7 == 0) text = "\n  \n" + text;
      if (seed % 11 == 0) text += "\n{\"next\":1}";
      ++total;
      if (expect_json_step_member(shape, text)) ++direct;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Most generated lines are of the simple form.
  EXPECT_GT(direct * 4, total);
}

TEST(JsonStep, TheTimestampRuleAndTextsLeftToThePipeline) {
  const JsonStep plain;
  // Written directly: only "date" and "time" add a time, never the clock.
  for (const char* text : {R"({"b":1,"a":2})", "{}", " \u00a0{\"a\":1}\u00a0 ",
                           R"({"date":" 2024-01-15 ","time":"10:00:00 ","z":1})",
                           R"({"time":5,"date":"d"})", R"({"time":"t"})",
                           R"({"@timestamp":"x","date":"d","time":"t"})",
                           "{\"caf\xc3\xa9\":\"\xe2\x82\xac\"}"}) {
    EXPECT_TRUE(expect_json_step_member(plain, text)) << text;
  }
  std::string out;
  auto direct = pipeline::direct_json(plain.pipeline, plain.processors);
  ASSERT_TRUE(direct);
  ASSERT_TRUE(append_json_step_member(R"({"z":1,"a":"x"})", *direct, out));
  EXPECT_EQ(out, R"("Structured":{"fields":{"a":"x","z":1},"format":"json","raw":"{\"z\":1,\"a\":\"x\"}"})");
  // Left to the pipeline: not an object, not only one, or not of the simple
  // form; nothing written.
  for (const char* text : {"", "plain text", "[1,2]", "\"{\\\"a\\\":1}\"", "{\"a\":1.5}",
                           "{\"a\":\"x\\ny\"}", "{\"a\":1,\"a\":2}", "{\"a\":1} {}", "{\"a\":1",
                           "{a:1}", "{\"a\":\"\xff\"}", "5",
                           // a syslog priority without a level: the pipeline adds "level"
                           "{\"pri\":13,\"msg\":\"x\"}", "{\"_priority\":\"11\"}"}) {
    EXPECT_FALSE(expect_json_step_member(plain, text)) << text;
  }
  // With a level field the priority changes nothing.
  EXPECT_TRUE(expect_json_step_member(plain, "{\"pri\":13,\"level\":\"error\"}"));
}

TEST(JsonStep, OnlyASingleJsonStepOnTheReceivedTextIsDirect) {
  records::LogProcessor grok;
  grok.id = records::Uuid::v4();
  grok.config.type = records::ProcessorConfig::Type::Grok;
  grok.config.pattern = "%{INT:n}";
  records::LogProcessor json;
  json.id = records::Uuid::v4();
  json.config.type = records::ProcessorConfig::Type::Json;
  pipeline::ProcessorMap processors{{grok.id, grok}, {json.id, json}};
  auto step = [](const records::Uuid& id) {
    records::LogPipelineStep s;
    s.processor_id = id;
    return s;
  };
  records::LogPipeline one;
  one.steps = {step(json.id)};
  records::LogPipeline two = one;
  two.steps.push_back(step(json.id));
  records::LogPipeline from_field = one;
  from_field.steps[0].input_from_field = "message";
  records::LogPipeline other_type;
  other_type.steps = {step(grok.id)};
  records::LogPipeline missing;
  missing.steps = {step(records::Uuid::v4())};
  records::LogPipeline none;

  EXPECT_TRUE(pipeline::direct_json(one, processors));
  for (const auto* p : {&two, &from_field, &other_type, &missing, &none})
    EXPECT_FALSE(pipeline::direct_json(*p, processors));
}

}  // namespace
}  // namespace brindlex::tabs
