// Scoring processors against samples: what each parser kind accepts, the
// more-than-half rule and the first-wins tie-break.

#include "llm/matching.h"

#include "log_parser/multiline.h"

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
      {"2024/01/15 10:30:00", true},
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

records::PipelineTemplate pipeline_of(std::string name, const std::vector<records::LogProcessor>& steps,
                                      std::optional<records::MultilineRule> rule = std::nullopt) {
  records::PipelineTemplate p;
  p.id = records::Uuid::v4();
  p.name = std::move(name);
  for (const auto& proc : steps) {
    records::LogPipelineStep step;
    step.processor_id = proc.id;
    p.steps.push_back(step);
  }
  p.multiline_rule = std::move(rule);
  return p;
}

std::vector<std::string> numbered(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// A logfmt reading needs one key=value pair; a word without "=" is a key of
// its own holding true, which is no field found: it neither parses a line
// nor tips a choice.
TEST(LogfmtScoring, WordsWithoutEqualsSignsAreNoFields) {
  auto logfmt = processor("Logfmt", config(Type::Logfmt));
  const auto logfmt_pipeline = pipeline_of("Logfmt", {logfmt});
  struct Case {
    const char* what;
    std::vector<std::string> samples;
  };
  const Case cases[] = {
      {"plain sentences", numbered("hello world number ", 30)},
      {"Apache combined",
       {R"(192.0.2.41 - - [04/Mar/2026:09:14:07 +0000] "GET /p/1 HTTP/1.1" 200 8412 "-" "curl/7.88.1")",
        R"(192.0.2.42 - - [04/Mar/2026:09:14:08 +0000] "GET /p/2 HTTP/1.1" 200 912 "-" "curl/7.88.1")",
        R"(192.0.2.43 - alice [04/Mar/2026:09:14:09 +0000] "POST /login HTTP/1.1" 302 0 "-" "curl/7.88.1")"}},
      {"Python SysLogHandler", numbered("<15>pyapp[16792]: DEBUG message 00100", 5)},
      {"one pair among many words",
       {"ok done fine great x=1", "all good so far y=2", "nothing to report z=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(try_processors(c.samples, {logfmt}));
    EXPECT_FALSE(try_pipelines(c.samples, {logfmt_pipeline}, {logfmt}));
  }
  // Real pairs are a logfmt line, through a pipeline as alone.
  const std::vector<std::string> pairs = {
      R"(time=2026-03-04T10:00:00.012Z level=info msg="server listening" addr=127.0.0.1:8080)",
      R"(at=info method=GET path="/v1/health" status=200 bytes=112 protocol=https)"};
  EXPECT_TRUE(try_processors(pairs, {logfmt}));
  auto m = try_pipelines(pairs, {logfmt_pipeline}, {logfmt});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->match_rate, 100u);
}

// Among candidates that parse the samples, the one that leaves the least of
// each line unparsed wins, wherever it stands in the list; at equal text
// left the one that reads more of the line's parts (its own format's
// processor over a generic one); a pattern whose match begins inside the
// line reads no line of its format.
TEST(CandidateChoice, TheOneThatLeavesTheLeastUnparsedWins) {
  const std::string clf =
      R"(%{IPORHOST:client_ip} - %{DATA:user} \[%{HTTPDATE:timestamp}\] "%{WORD:method} %{URIPATHPARAM:request} HTTP/%{NUMBER:http_version}" %{NUMBER:status} %{NUMBER:bytes})";
  auto common = processor("Common", config(Type::Grok, clf));
  auto combined = processor("Combined", config(Type::Grok, "%{COMBINEDAPACHELOG}"));
  auto proxy = processor(
      "Proxy", config(Type::Grok, clf + R"( "%{DATA:referrer}" "%{DATA:user_agent}" %{NUMBER:request_count} "%{DATA:router_name}" "%{DATA:server_url}" %{NUMBER:duration_ms}ms)"));
  auto prefix = processor("Prefix", config(Type::Grok, "%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}"));
  auto generic = processor(
      "Generic", config(Type::Grok, "%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{DATA:target}: %{GREEDYDATA:message}"));
  auto spring = processor(
      "Spring", config(Type::Grok, R"(%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{POSINT:pid} --- \[%{DATA:thread}\] %{NOTSPACE:logger} +: %{GREEDYDATA:message})"));
  auto parts = processor(
      "Parts", config(Type::Grok, "^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} worker=%{INT:worker} queue=%{WORD:queue}"));
  auto whole = processor("Whole", config(Type::Grok, "^%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} %{GREEDYDATA:message}"));
  auto no_time = processor(
      "No time", config(Type::Regex, R"x(^(?P<client>\S+) \S+ \S+ \[[^\]]+\] "(?P<request>[^"]*)" (?P<status>\d+) (?P<bytes>\d+) "[^"]*" "(?P<agent>[^"]*)")x"));
  auto after_name = processor("After a name", config(Type::Grok, "%{TIMESTAMP_ISO8601:timestamp}: %{GREEDYDATA:message}"));

  struct Case {
    const char* what;
    std::vector<std::string> samples;
    std::vector<records::LogProcessor> candidates;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {"proxy lines: the processor that reads the appended fields",
       {R"(192.168.1.20 - - [04/Mar/2026:10:30:00 +0000] "GET /api/status HTTP/1.1" 200 27 "-" "curl/8.4.0" 1 "api@docker" "http://172.18.0.4:8080" 3ms)",
        R"(192.168.1.21 - - [04/Mar/2026:10:30:01 +0000] "GET / HTTP/1.1" 404 19 "-" "curl/8.4.0" 2 "web@file" "http://172.18.0.5:80" 12ms)"},
       {common, combined, proxy},
       "Proxy"},
      {"access lines: combined over common, whatever the order",
       {R"x(192.0.2.41 - - [04/Mar/2026:09:14:07 +0000] "GET /p/1 HTTP/1.1" 200 8412 "https://www.example.org/" "Mozilla/5.0 (X11; Linux x86_64)")x"},
       {proxy, common, combined},
       "Combined"},
      {"the one that reads all of the line over one that reads more parts of less",
       {"2026-03-04T10:00:00Z INFO worker=3 queue=postings done in 12 ms",
        "2026-03-04T10:00:01Z WARN worker=1 queue=batches retried after 2 s"},
       {parts, whole},
       "Whole"},
      {"spring lines: the format's own processor over a generic one",
       {"2026-03-04 17:00:00.412  INFO 7301 --- [           main] o.e.ledger.LedgerApplication             : Starting LedgerApplication",
        "2026-03-04 17:00:15.006  WARN 7301 --- [nio-8080-exec-3] o.e.ledger.fx.RateClient                 : Rate lookup took 1840 ms"},
       {prefix, generic, spring},
       "Spring"},
      {"an access line whose time no field reads is not parsed",
       {R"x(192.0.2.41 - - [04/Mar/2026:09:14:07 +0000] "GET /p/1 HTTP/1.1" 200 8412 "-" "curl/7.88.1")x"},
       {no_time},
       ""},
      {"a program's name before the time: the line is not of that format",
       {"update-alternatives 2026-03-04 10:30:04: run with --install /usr/bin/vi vi /usr/bin/vim.basic 30",
        "update-alternatives 2026-03-04 10:30:06: link group editor updated to point to /usr/bin/vim.basic"},
       {after_name},
       ""},
      {"colour codes before the line's start do not move it",
       {"\x1b[32m2026-03-04T13:10:00.001204Z  INFO ledgerd: starting\x1b[0m",
        "\x1b[34m2026-03-04T13:10:00.003118Z DEBUG ledgerd::config: loaded\x1b[0m"},
       {generic},
       "Generic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = try_processors(c.samples, c.candidates);
    EXPECT_EQ(r ? r->processor_name : "", c.want);
  }
}

// Where the samples hold the lines of a stack trace, a pipeline whose
// multiline rule joins them to their entry parses them; the same steps
// without the rule leave them as lines of their own.
TEST(CandidateChoice, APipelineThatJoinsContinuationLinesWins) {
  auto spring = processor(
      "Spring", config(Type::Grok, R"(%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{POSINT:pid} --- \[%{DATA:thread}\] %{NOTSPACE:logger} +: %{GREEDYDATA:message})"));
  records::MultilineRule by_date;
  by_date.start_pattern = R"(^\d{4}-\d{2}-\d{2})";
  by_date.pattern_type = records::MultilinePatternType::Regex;
  const auto flat = pipeline_of("Flat", {spring});
  const auto joined = pipeline_of("Joined", {spring}, by_date);
  const std::vector<std::string> samples = {
      "2026-03-04 17:00:19.733 ERROR 7301 --- [nio-8080-exec-2] o.a.c.c.C.[.[.[/].[dispatcherServlet]    : Servlet.service() threw exception",
      "java.lang.IllegalArgumentException: unknown currency: XTS",
      "\tat org.example.ledger.fx.Currencies.parse(Currencies.java:38)",
      "\tat org.example.ledger.web.PostingController.create(PostingController.java:71)",
      "Caused by: java.lang.NumberFormatException: For input string: \"XTS\"",
      "\t... 48 common frames omitted",
      "2026-03-04 17:00:21.006  WARN 7301 --- [nio-8080-exec-3] o.e.ledger.fx.RateClient                 : Rate lookup took 1840 ms",
      "2026-03-04 17:00:30.000  INFO 7301 --- [   scheduling-1] o.e.ledger.jobs.NightlyClose             : Close of 2026-03-03 skipped",
  };
  auto m = try_pipelines(samples, {flat, joined}, {spring});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pipeline_name, "Joined");
  EXPECT_EQ(m->processor_name, "Spring");
  EXPECT_EQ(m->match_rate, 100u);
  // Without the rule 3 of 8 lines parse: no match.
  EXPECT_FALSE(try_pipelines(samples, {flat}, {spring}));
  // A rule joins lines to entries only where the pipeline parses the
  // entries' first lines.
  auto other = processor("Other", config(Type::Grok, "^%{IP:client} %{GREEDYDATA:message}"));
  EXPECT_FALSE(try_pipelines(samples, {pipeline_of("Joined", {other}, by_date)}, {other}));
  // A line that neither starts an entry nor continues one is not parsed.
  std::vector<std::string> stray = {samples[0], samples[6], "plain words in between",
                                    "and more plain words"};
  EXPECT_FALSE(try_pipelines(stray, {joined}, {spring}));
}

// The library's pipelines and processors compete together: a processor wins
// over the best pipeline only by parsing the lines further; a pipeline made
// for a processor scores as that processor, and a tie stays with it.
TEST(CandidateChoice, AProcessorBeatsAPipelineOnlyByParsingFurther) {
  auto prefix = processor("Prefix", config(Type::Grok, "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}"));
  auto tracing = processor(
      "Tracing", config(Type::Grok, "%{TIMESTAMP_ISO8601:timestamp} +%{LOGLEVEL:level} %{DATA:target}: %{GREEDYDATA:message}"));
  const std::vector<std::string> samples = {
      "2026-03-04T13:10:00.001204Z  INFO ledgerd: starting",
      "2026-03-04T13:10:00.015822Z  INFO ledgerd::db: pool ready",
  };
  const auto prefix_pipeline = pipeline_of("Prefix Pipeline", {prefix});
  auto pick = best_stored_match(samples, {prefix_pipeline}, {prefix, tracing});
  EXPECT_FALSE(pick.pipeline);
  ASSERT_TRUE(pick.processor);
  EXPECT_EQ(pick.processor->processor_name, "Tracing");

  const auto tracing_pipeline = pipeline_of("Tracing Pipeline", {tracing});
  pick = best_stored_match(samples, {prefix_pipeline, tracing_pipeline}, {prefix, tracing});
  EXPECT_FALSE(pick.processor);
  ASSERT_TRUE(pick.pipeline);
  EXPECT_EQ(pick.pipeline->pipeline_name, "Tracing Pipeline");
  EXPECT_EQ(pick.pipeline->match_rate, 100u);

  pick = best_stored_match({"plain words"}, {prefix_pipeline}, {prefix, tracing});
  EXPECT_FALSE(pick.pipeline);
  EXPECT_FALSE(pick.processor);
}

}  // namespace
}  // namespace brindlex::llm

namespace brindlex::llm {
namespace {

const char* const kWrapper =
    R"__(<%{POSINT:_priority}>(?=(?:(?:%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +)?(?:%{SYSLOGHOST} +)?[^\s\[\]:]+(?:\[\d+\])?: |(?:%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +%{SYSLOGHOST} +[^\s\[\]:]+(?:\[\d+\])? )(?:(?<_timestamp>%{SYSLOGTIMESTAMP}|%{TIMESTAMP_ISO8601}) +)?(?:%{SYSLOGHOST:_host} +)?(?<_program>[^\s\[\]:]+)(?:\[%{POSINT:_pid}\])?:? +%{GREEDYDATA:content})__";
const char* const kHaproxy =
    R"__(%{IP:client_ip}:%{INT:client_port} \[%{HAPROXYDATE:timestamp}\] %{NOTSPACE:frontend} %{NOTSPACE:backend}/%{NOTSPACE:server} %{INT:time_request}/%{INT:time_queue}/%{INT:time_connect}/%{INT:time_response}/%{INT:time_total} %{INT:status} %{INT:bytes_read})__";

// A processor that reads the rest of the lines behind a syslog header is
// picked with that header (the header alone leaves the rest unparsed);
// lines the header reads but the processor does not (haproxy's stop) count
// as parsed by the header. A pipeline made for other lines behind the same
// header does not win lines it reads only the header of.
TEST(CandidateChoice, AProcessorBehindASyslogHeader) {
  auto wrapper = processor("Wrapper", config(Type::Grok, kWrapper));
  auto haproxy = processor("HAProxy", config(Type::Grok, kHaproxy));
  auto json = processor("JSON", config(Type::Json));
  std::vector<std::string> lines;
  for (int i = 0; i < 9; ++i)
    lines.push_back("<134>Dec 18 04:10:58 haproxy[32093]: 127.0.0.1:3627" + std::to_string(i) +
                    " [18/Dec/2026:04:10:58.089] fe be/srv1 0/0/0/1/1 200 142 - - ---- 1/1/0/0/0 0/0 \"GET /p/" +
                    std::to_string(i) + " HTTP/1.1\"");
  lines.push_back("<132>Dec 18 04:11:16 haproxy[32093]: Proxy fe stopped (cumulated conns: FE: 160, BE: 0).");
  auto pick = best_stored_match(lines, {}, {wrapper, json, haproxy});
  ASSERT_TRUE(pick.processor);
  EXPECT_EQ(pick.processor->processor_name, "HAProxy");
  ASSERT_TRUE(pick.processor->behind);
  EXPECT_EQ(pick.processor->behind->processor_name, "Wrapper");
  EXPECT_EQ(pick.processor->behind->rest_field, "content");
  EXPECT_EQ(pick.processor->match_rate, 100u);
  EXPECT_FALSE(pick.processor->multiline_rule);
  // Alone, the lines are no HAProxy lines: the header is the pick.
  pick = best_stored_match(lines, {}, {wrapper, json});
  ASSERT_TRUE(pick.processor);
  EXPECT_EQ(pick.processor->processor_name, "Wrapper");
  EXPECT_FALSE(pick.processor->behind);

  // The pipeline made for the pair finds its lines again, and is not what
  // other lines behind the same header get.
  records::PipelineTemplate pair = pipeline_of("HAProxy (Wrapper) Pipeline", {wrapper, haproxy});
  pair.steps[0].stop_on_success = false;
  pair.steps[1].input_from_field = "content";
  pick = best_stored_match(lines, {pair}, {wrapper, json, haproxy});
  ASSERT_TRUE(pick.pipeline);
  EXPECT_EQ(pick.pipeline->pipeline_name, "HAProxy (Wrapper) Pipeline");
  const std::vector<std::string> other = {"<13>Mar  4 09:20:11 ledger-01 deploy: release 2.4.0 rolled out",
                                          "<14>Mar  4 09:20:12 ledger-01 ledger-api[2861]: listening on 127.0.0.1:7070"};
  pick = best_stored_match(other, {pair}, {wrapper, json, haproxy});
  ASSERT_TRUE(pick.processor);
  EXPECT_EQ(pick.processor->processor_name, "Wrapper");
}

// The samples are scored as records: a trace joins the entry above it
// where the candidate parses that entry's first line, and a candidate that
// reads no record's time while another line holds one reads the lines
// between the records' heads (java.util.logging's second lines).
TEST(CandidateChoice, ACandidateParsesRecordsNotEverySecondLine) {
  auto prefix = processor("Prefix", config(Type::Grok, "^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content}"));
  auto winston = processor("Winston", config(Type::Grok, "%{LOGLEVEL:level}: %{GREEDYDATA:message}"));
  const std::vector<std::string> python = {
      "2026-12-18 04:19:05,389 - ledger.sync - INFO - posted entry 8 for account 108",
      "2026-12-18 04:19:05,389 - ledger.sync - ERROR - posting 9 failed",
      "Traceback (most recent call last):",
      "  File \"/tmp/ledger/sync.py\", line 10, in post",
      "    {}[\"account\"]",
      "KeyError: 'account'",
      "The above exception was the direct cause of the following exception:",
      "ValueError: account 9 has no currency",
  };
  auto r = try_processors(python, {winston, prefix});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->processor_name, "Prefix");
  EXPECT_EQ(r->match_rate, 100u);
  ASSERT_TRUE(r->multiline_rule);
  EXPECT_EQ(r->multiline_rule->start_pattern, "^(?:^%{TIMESTAMP_ISO8601:_timestamp} %{GREEDYDATA:content})");
  // A trace whose entry's first line the candidate does not parse is no
  // entry of its format.
  const std::vector<std::string> orphan = {python[2], python[3], python[4], python[5], python[0]};
  EXPECT_FALSE(try_processors(orphan, {prefix}));

  const std::vector<std::string> jul = {
      "Dec 18, 2026 4:12:50 AM JulSend main", "INFO: posted entry 0 for account 100",
      "SEVERE: posting 1 failed",             "java.lang.IllegalArgumentException: unknown currency: XTS",
      "\tat JulSend.post(JulSend.java:19)",   "INFO: posted entry 2 for account 102",
      "WARNING: account 3 is behind by 9 entries"};
  EXPECT_FALSE(try_processors(jul, {winston}));
  // Without the timed head, Winston's own lines are Winston's.
  const std::vector<std::string> second_lines(jul.begin() + 1, jul.end());
  EXPECT_TRUE(try_processors(second_lines, {winston}));
}

// The rule a pick gets: none without continuation lines, or for json; the
// pattern from the line's start; where the pattern reads continuation lines
// too (PostgreSQL's DETAIL), those are no start.
TEST(RecordRule, StartsWhereThePatternReadsAndTheLineContinuesNothing) {
  const auto pg = config(Type::Grok, R"(%{TIMESTAMP_ISO8601:timestamp} %{WORD:timezone} \[%{NUMBER:pid}\] (?<level>[A-Z]+): +%{GREEDYDATA:message})");
  const std::vector<std::string> lines = {
      "2026-12-18 04:13:02.530 UTC [6133] ERROR:  duplicate key value violates unique constraint \"postings_pkey\"",
      "2026-12-18 04:13:02.530 UTC [6133] DETAIL:  Key (id)=(2) already exists.",
      "2026-12-18 04:13:02.530 UTC [6133] STATEMENT:  insert into postings values (2, 11, 7)",
      "2026-12-18 04:13:02.630 UTC [6140] LOG:  duration: 1.294 ms  statement: select 1"};
  auto rule = record_rule(lines, pg);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->pattern_type, records::MultilinePatternType::Grok);
  EXPECT_TRUE(rule->start_pattern.starts_with("^(?!")) << rule->start_pattern;
  auto start = log_parser::StartMatcher::compile(*rule);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ((std::vector<bool>{start->is_start(lines[0]), start->is_start(lines[1]),
                               start->is_start(lines[2]), start->is_start(lines[3])}),
            (std::vector<bool>{true, false, false, true}));
  EXPECT_FALSE(record_rule({lines[0], lines[3]}, pg));
  EXPECT_FALSE(record_rule(lines, config(Type::Json)));
}

}  // namespace
}  // namespace brindlex::llm
