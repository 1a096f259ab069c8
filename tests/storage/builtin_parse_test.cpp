// The built-in catalogue against the parsing engine: every processor parses
// its own sample lines, the pipelines give the expected fields for their
// samples, and the pack patterns compile (URIQUERY excepted).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "log_parser/grok.h"
#include "log_parser/multiline.h"
#include "log_parser/parsers.h"
#include "log_parser/pipeline.h"
#include "log_parser/timestamp_prefix.h"
#include "storage/builtin_catalogue.h"

namespace brindlex::storage {
namespace {

using records::LogProcessor;
using Json = nlohmann::json;

// Both catalogue builders get this one instant, so their output does not depend on the clock. Read
// as Unix seconds, 1705314600 is 2024-01-15 10:30:00 UTC, a time several of the lines below also
// carry.
const records::Timestamp kInstant{1'705'314'600, 0};

// Linear search by exact name, where the first hit wins. The reference points into the caller's
// vector, so callers keep that vector in a local for as long as they use the result. An unknown
// name throws, which gtest reports as a failure of the running test.
const LogProcessor& processor_named(const std::vector<LogProcessor>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
  if (it == list.end()) throw std::runtime_error("no processor " + std::string(name));
  return *it;
}

// Keeps two outcomes apart: a config the engine cannot use throws with the processor's name, while
// a line that simply does not fit comes back with matched false. Tests that expect no match
// therefore cannot pass because of a broken pattern.
log_parser::ParseResult parse(const LogProcessor& p, std::string_view text) {
  auto result = log_parser::parse_with_config(text, p.config);
  if (!result) throw std::runtime_error(p.name + ": " + result.error().display());
  // *result is an lvalue, so without the move the whole parsed object would be copied out of the
  // local.
  return std::move(*result);
}

TEST(BuiltinParse, EveryProcessorParsesEachOfItsSampleLines) {
  std::size_t lines = 0;
  for (const auto& p : builtin_processors(kInstant)) {
    for (const auto& sample : p.sample_logs) {
      SCOPED_TRACE(p.name + ": " + sample);
      auto result = log_parser::parse_with_config(sample, p.config);
      // An assertion, not an expectation, because the lines after it dereference result. It leaves
      // the test at the first engine error, so later samples are then not tried.
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_TRUE(result->matched);
      ASSERT_TRUE(result->parsed.has_value());
      EXPECT_TRUE(result->parsed->is_object());
      EXPECT_FALSE(result->parsed->empty());
      ++lines;
    }
  }
  // Without a count the loops would also pass on an empty catalogue or on a processor that lost
  // its samples. Adding or removing a sample line means changing this number.
  EXPECT_EQ(lines, 103u);
}

TEST(BuiltinParse, EveryGrokProcessorCompiles) {
  for (const auto& p : builtin_processors(kInstant)) {
    if (p.config.type != records::ProcessorConfig::Type::Grok) continue;
    // Empty text is enough to make the engine compile the pattern. Only ok() is checked, not
    // matched, since a pattern may well refuse an empty line.
    auto result = log_parser::parse_with_config("", p.config);
    EXPECT_TRUE(result.ok()) << p.name << ": " << result.error().display();
  }
}

// The processors the matchers of our own stand in for: a change to the
// definitions they use must be followed by the matchers, or those are
// silently left out.
TEST(BuiltinParse, TheTimestampPrefixIsReadByItsOwnMatcher) {
  const auto processors = builtin_processors(kInstant);
  const LogProcessor& p = processor_named(processors, "Timestamp Prefix");
  // Compiled from the catalogue's own pattern and extra definitions, not from a copy in the test,
  // so an edit to either reaches the check below.
  auto compiled = log_parser::compile_grok_inline(p.config.pattern, p.config.additional_patterns);
  ASSERT_TRUE(compiled);
  auto form = log_parser::timestamp_prefix_form(*compiled);
  ASSERT_TRUE(form);
  // The form carries the capture names of the pattern, so renaming a capture in the catalogue
  // fails here even if the matcher still recognises the shape.
  EXPECT_EQ(form->stamp, "_timestamp");
  EXPECT_EQ(form->rest, "content");
}

TEST(BuiltinParse, EnvelopeSamplesGiveTheirFields) {
  const auto list = builtin_processors(kInstant);
  struct Case {
    // Zero-based index into the processor's sample_logs, so 1 is its second sample. It is read
    // with at(), which throws if the catalogue no longer has that many.
    std::string_view processor;
    std::size_t sample;
    Json expected;  // fields that must be present with these values
  };
  // The JSON library turns a braced list of pairs that each start with a string into an object, so
  // these rows are field maps. In the first and last rows the inner JSON is expected as a plain
  // string, because a single processor does not parse it further.
  const Case cases[] = {
      {"Kubernetes CRI",
       0,
       {{"_timestamp", "2024-01-15T10:30:00.123456Z"},
        {"_stream", "stdout"},
        {"_flag", "F"},
        {"content", R"({"level":"info","message":"Server started"})"}}},
      {"RFC 5424 Syslog Wrapper", 1, {{"content", "User login failed"}, {"_msgid", "ID48"}}},
      {"Kubernetes - Events",
       0,
       {{"last_seen", "5m12s"},
        {"type", "Normal"},
        {"reason", "Scheduled"},
        {"object", "pod/web-7d4b9c8f6-x2klp"},
        {"message", "Successfully assigned default/web-7d4b9c8f6-x2klp to node-1"}}},
      {"Laravel (with JSON)",
       0,
       {{"timestamp", "2024-11-30 10:15:24"},
        {"environment", "production"},
        {"level", "INFO"},
        {"message", "Request received"},
        {"json_payload", R"({"method":"GET","uri":"/api/users"})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processor);
    const auto& p = processor_named(list, c.processor);
    auto result = parse(p, p.sample_logs.at(c.sample));
    // Has to stop the test on a failure, since result.parsed is dereferenced next.
    ASSERT_TRUE(result.matched);
    for (const auto& [key, value] : c.expected.items()) {
      // A missing key yields JSON null, which differs from the expected string, so absence shows
      // as a normal mismatch naming the key. Fields beyond the expected ones are ignored.
      EXPECT_EQ(result.parsed->value(key, Json()), value) << key;
    }
  }
}

// Format processors on lines as their programs write them: each reads all
// of its own lines, and a syslog line needs its program's tag (dpkg's log,
// a time stamp, a word and the rest, is no syslog).
TEST(BuiltinParse, FormatProcessorsReadTheirProgramsLines) {
  const auto list = builtin_processors(kInstant);
  struct Case {
    std::string_view processor;
    std::string_view line;
    Json expected;  // fields that must be present with these values; null: no match
  };
  // Captures are compared as strings, without the marks around them: "3ms" gives duration_ms "3"
  // and "*66647" gives connection "66647". The second Traefik line stops after the byte count and
  // must still match, so the fields after it are optional.
  const Case cases[] = {
      {"Syslog",
       "Mar  4 09:20:11 ledger-01 sshd[2817]: Accepted publickey for deploy",
       {{"timestamp", "Mar  4 09:20:11"},
        {"logsource", "ledger-01"},
        {"program", "sshd"},
        {"pid", "2817"},
        {"message", "Accepted publickey for deploy"}}},
      {"Syslog",
       "2026-03-04T09:20:15.119422+00:00 ledger-01 systemd[1]: Started ledger.service.",
       {{"timestamp8601", "2026-03-04T09:20:15.119422+00:00"},
        {"program", "systemd"},
        {"message", "Started ledger.service."}}},
      {"Syslog", "2026-03-04 10:30:04 status installed libc-bin:amd64 2.36-9+deb12u7", nullptr},
      {"Syslog", "2026-03-04 10:30:03 configure libc-bin:amd64 2.36-9+deb12u7 <none>", nullptr},
      {"NGINX - Error",
       "2026/03/04 09:00:01 [notice] 2865#2865: start worker processes",
       {{"timestamp", "2026/03/04 09:00:01"},
        {"level", "notice"},
        {"pid", "2865"},
        {"message", "start worker processes"}}},
      {"NGINX - Error",
       R"(2026/03/04 11:53:29 [error] 2866#2866: *66647 user "xyz" was not found in "/etc/nginx/htpasswd")",
       {{"level", "error"},
        {"connection", "66647"},
        {"message", R"(user "xyz" was not found in "/etc/nginx/htpasswd")"}}},
      {"Traefik - Access",
       R"(192.168.1.20 - - [04/Mar/2026:10:30:00 +0000] "GET /api/status HTTP/1.1" 200 27 "-" "curl/8.4.0" 1013 "api@docker" "http://172.18.0.4:8080" 3ms)",
       {{"status", "200"},
        {"user_agent", "curl/8.4.0"},
        {"request_count", "1013"},
        {"router_name", "api@docker"},
        {"server_url", "http://172.18.0.4:8080"},
        {"duration_ms", "3"}}},
      {"Traefik - Access",
       R"(192.168.1.20 - - [04/Mar/2026:10:30:00 +0000] "GET /api/status HTTP/1.1" 200 27)",
       {{"status", "200"}, {"bytes", "27"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.processor) + ": " + std::string(c.line));
    auto result = parse(processor_named(list, c.processor), c.line);
    // One check for both kinds of row: a null expectation requires no match, anything else
    // requires one. Null rows then skip the rest, as they have no parsed fields to read.
    ASSERT_EQ(result.matched, !c.expected.is_null());
    if (c.expected.is_null()) continue;
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(result.parsed->value(key, Json()), value) << key;
    // The loop above cannot notice extra fields, so this checks that an optional capture which
    // took no part is left out and not stored as an empty value. It applies to the "start worker
    // processes" line, which has no "*number".
    if (c.processor == "NGINX - Error" && !c.expected.contains("connection"))
      EXPECT_FALSE(result.parsed->contains("connection"));
  }
}

TEST(BuiltinParse, CloudFrontNeedsTabsAndSlowQueryNeedsTheWholeEntry) {
  const auto list = builtin_processors(kInstant);

  const auto& cloudfront = processor_named(list, "AWS - CloudFront");
  std::string spaced = cloudfront.sample_logs.at(0);
  // Only the separators change, so a refusal of this copy can be put down to the missing tabs and
  // not to the field values.
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  EXPECT_TRUE(parse(cloudfront, cloudfront.sample_logs.at(0)).matched);
  EXPECT_FALSE(parse(cloudfront, spaced).matched);

  const auto& slow = processor_named(list, "MySQL - Slow Query");
  const std::string& entry = slow.sample_logs.at(0);
  auto whole = parse(slow, entry);
  ASSERT_TRUE(whole.matched);
  EXPECT_EQ(whole.parsed->value("client_ip", ""), "127.0.0.1");
  // The number is kept as text. With a string default, value() throws if the field holds another
  // JSON type, so a change to real numbers would also fail here.
  EXPECT_EQ(whole.parsed->value("rows_examined", ""), "500000");
  std::size_t start = 0;
  while (start < entry.size()) {
    // find returns npos, the largest size, when no newline is left, and min cuts that to the end
    // of the entry. For "ab\ncd" the pieces are 0 to 2 and 3 to 5; start then becomes 6, past the
    // size of 5, and the loop ends.
    std::size_t end = std::min(entry.find('\n', start), entry.size());
    // Each line of the entry alone must be refused, so lines have to be joined before this
    // processor sees them.
    EXPECT_FALSE(parse(slow, entry.substr(start, end - start)).matched);
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// Pipelines

class BuiltinPipelineRun : public ::testing::Test {
 protected:
  BuiltinPipelineRun() {
    // Pipeline steps name their processors by id, so the map is keyed by id and not by the name
    // the tests use. gtest builds a new fixture for each test, so no test sees another's changes.
    for (auto& p : builtin_processors(kInstant)) processors_.emplace(p.id, p);
    for (auto& t : builtin_pipelines(kInstant)) templates_.push_back(std::move(t));
  }

  // The reference points into templates_, which is filled once in the constructor, so tests may
  // hold it or its samples until they end. An unknown name throws, as in processor_named.
  const records::PipelineTemplate& pipeline(std::string_view name) const {
    for (const auto& t : templates_)
      if (t.name == name) return t;
    throw std::runtime_error("no pipeline " + std::string(name));
  }

  // The parser takes a LogPipeline, not a template, so the id, name, steps and multiline rule are
  // copied across and the other members keep their defaults. The text is passed on whole: this
  // helper does no splitting of its own.
  pipeline::PipelineOutcome run(std::string_view name, std::string_view text) const {
    const auto& t = pipeline(name);
    records::LogPipeline p;
    p.id = t.id;
    p.name = t.name;
    p.steps = t.steps;
    p.multiline_rule = t.multiline_rule;
    return pipeline::parse_with_pipeline(text, p, processors_);
  }

  pipeline::ProcessorMap processors_;
  std::vector<records::PipelineTemplate> templates_;
};

TEST_F(BuiltinPipelineRun, DockerParsesTheJsonBehindTheRuntimeEnvelope) {
  auto out = run("Docker", pipeline("Docker").sample_logs.at(0));
  ASSERT_FALSE(out.no_match);
  // The name reported is that of the JSON step, not of the envelope step before it. The envelope's
  // _stream and _flag must still be there beside the JSON's level and message.
  EXPECT_EQ(out.parsed_by_name, "JSON");
  EXPECT_EQ(out.format, "json");
  ASSERT_TRUE(out.fields.has_value());
  const Json& f = *out.fields;
  EXPECT_EQ(f.value("_stream", ""), "stdout");
  EXPECT_EQ(f.value("_flag", ""), "F");
  EXPECT_EQ(f.value("level", ""), "info");
  EXPECT_EQ(f.value("message", ""), "Container starting");
  // replaceInputField: the content field holds the parsed object.
  EXPECT_EQ(f.value("content", Json()),
            Json::parse(R"({"level":"info","message":"Container starting"})"));
}

TEST_F(BuiltinPipelineRun, LaravelParsesItsJsonContext) {
  auto out = run("Laravel", pipeline("Laravel").sample_logs.at(0));
  ASSERT_FALSE(out.no_match);
  EXPECT_EQ(out.parsed_by_name, "JSON");
  ASSERT_TRUE(out.fields.has_value());
  const Json& f = *out.fields;
  EXPECT_EQ(f.value("environment", ""), "production");
  // The JSON context holds only method and uri, so level and message come from the Laravel line
  // itself and must survive the second step. The level keeps the capitals it was written with.
  EXPECT_EQ(f.value("level", ""), "INFO");
  EXPECT_EQ(f.value("message", ""), "Request received");
  EXPECT_EQ(f.value("method", ""), "GET");
  EXPECT_EQ(f.value("uri", ""), "/api/users");
  // The processor alone gives json_payload as a string, as the envelope test expects; after the
  // JSON step the same field holds the parsed object.
  EXPECT_EQ(f.value("json_payload", Json()), Json::parse(R"({"method":"GET","uri":"/api/users"})"));
}

TEST_F(BuiltinPipelineRun, DjangoKeepsATracebackInTheFirstEntry) {
  const std::string& sample = pipeline("Django").sample_logs.at(0);
  auto out = run("Django", sample);
  ASSERT_FALSE(out.no_match);
  EXPECT_EQ(out.parsed_by_name, "Django (Multiline)");
  ASSERT_TRUE(out.fields.has_value());
  EXPECT_EQ(out.fields->value("level", ""), "INFO");
  EXPECT_EQ(out.fields->value("logger", ""), "django.server");
  EXPECT_EQ(out.fields->value("message", ""), R"("GET /admin/ HTTP/1.1" 200 12345)");

  // The traceback has an empty line and lines with and without indentation, none of which may end
  // the entry. Only the next line that opens with a time stamp does.
  const std::string text =
      "2024-11-30 10:15:25,001 ERROR django.request Internal Server Error: /api/orders\n"
      "Traceback (most recent call last):\n"
      "\n"
      "  File \"/app/views.py\", line 12, in create\n"
      "ZeroDivisionError: division by zero\n"
      "2024-11-30 10:15:26,002 INFO django.server \"GET / HTTP/1.1\" 200 10\n";
  out = run("Django", text);
  ASSERT_TRUE(out.fields.has_value());
  EXPECT_EQ(out.fields->value("level", ""), "ERROR");
  const std::string message = out.fields->value("message", "");
  EXPECT_THAT(message, ::testing::StartsWith("Internal Server Error: /api/orders\nTraceback"));
  // Proves both ends at once: the text after the empty line is kept, and the following INFO entry
  // is not drawn into the message.
  EXPECT_THAT(message, ::testing::EndsWith("ZeroDivisionError: division by zero"));
}

TEST_F(BuiltinPipelineRun, SpringBootJoinsAStackTraceToItsEntry) {
  auto out = run("Spring Boot", pipeline("Spring Boot").sample_logs.at(0));
  ASSERT_FALSE(out.no_match);
  EXPECT_EQ(out.parsed_by_name, "Java - Spring Boot");
  ASSERT_TRUE(out.fields.has_value());
  EXPECT_EQ(out.fields->value("level", ""), "INFO");
  EXPECT_EQ(out.fields->value("pid", ""), "4821");

  // Six lines that make two entries: the first five belong to the ERROR, the last stands alone.
  // "java.lang..." and "Caused by:" start in the first column, so indentation alone cannot mark a
  // continuation.
  const std::string text =
      "2026-03-04T17:00:19.733+01:00 ERROR 7301 --- [nio-8080-exec-2] o.e.ledger.web.PostingController : "
      "Posting failed\n"
      "java.lang.IllegalArgumentException: unknown currency: XTS\n"
      "\tat org.example.ledger.fx.Currencies.parse(Currencies.java:38)\n"
      "Caused by: java.lang.NumberFormatException: For input string: \"XTS\"\n"
      "\t... 48 common frames omitted\n"
      "2026-03-04T17:00:21.006+01:00  WARN 7301 --- [nio-8080-exec-3] o.e.ledger.fx.RateClient : slow\n";
  // Splits with the pipeline's own rule, so the joining is checked apart from the parsing. The
  // first entry is then run through the pipeline as one text.
  auto entries = log_parser::split_multiline(text, pipeline("Spring Boot").multiline_rule);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_THAT((*entries)[0], ::testing::EndsWith("... 48 common frames omitted"));
  out = run("Spring Boot", (*entries)[0]);
  ASSERT_TRUE(out.fields.has_value());
  EXPECT_EQ(out.fields->value("level", ""), "ERROR");
  EXPECT_EQ(out.fields->value("logger", ""), "o.e.ledger.web.PostingController");
}

TEST_F(BuiltinPipelineRun, TauriTriesTheWebviewFormatThenVite) {
  auto webview = run("Tauri", "[2024-01-15][10:30:00][app::commands][INFO] Window created");
  // The name of the processor that matched shows which format was taken. The Vite line below has
  // no bracketed date, so it has to fall through to the other processor.
  EXPECT_EQ(webview.parsed_by_name, "Tauri (Webview)");
  ASSERT_TRUE(webview.fields.has_value());
  EXPECT_EQ(webview.fields->value("level", ""), "INFO");
  EXPECT_EQ(webview.fields->value("message", ""), "Window created");

  auto vite = run("Tauri", "10:30:00 AM [vite] (client) hmr update /src/App.svelte");
  EXPECT_EQ(vite.parsed_by_name, "Vite HMR");
  ASSERT_TRUE(vite.fields.has_value());
  EXPECT_EQ(vite.fields->value("component", ""), "vite");
  EXPECT_EQ(vite.fields->value("client", ""), "client");
}

// The lines util-linux logger sends, in both of its syslog forms: the
// wrappers keep the "<PRI>" and the entry's level is its severity.
TEST_F(BuiltinPipelineRun, LoggerLinesTakeTheirLevelFromThePriority) {
  const auto list = builtin_processors(kInstant);
  struct Case {
    const char* priority;
    const char* level;
  };
  // All eight syslog severities, folded into five levels. The facility varies so that it cannot
  // decide the result: local3.warning is 19 * 8 + 4 = 156, and 156 modulo 8 is 4, a warning,
  // whatever the facility.
  const Case cases[] = {
      {"user.emerg", "fatal"},    {"daemon.alert", "fatal"}, {"local0.crit", "fatal"},
      {"daemon.err", "error"},    {"local3.warning", "warn"}, {"user.notice", "info"},
      {"mail.info", "info"},      {"local7.debug", "debug"},
  };
  const std::pair<const char*, std::string_view> forms[] = {
      {"--rfc3164", "Syslog Wrapper"}, {"--rfc5424", "RFC 5424 Syslog Wrapper"}};
  for (const auto& [form, processor] : forms) {
    records::LogPipeline p;
    p.name = "logger";
    records::LogPipelineStep step;
    // The id comes from a second call of builtin_processors, while processors_ was filled by the
    // fixture's call. The step is found only because the catalogue gives a processor the same id
    // each time.
    step.processor_id = processor_named(list, processor).id;
    p.steps = {step};
    for (const Case& c : cases) {
      // With --no-act and --stderr the line is printed and not sent, and 2>&1 brings it to the
      // pipe, which carries standard output only. Turning socket errors off keeps a host without a
      // log socket from adding its own message. The text names no level, so the level can only
      // come from the priority.
      const std::string command = std::string("logger --no-act --stderr --socket-errors=off ") +
                                  form + " -t app -p " + c.priority + " disk almost full 2>&1";
      SCOPED_TRACE(command);
      std::string line;
      FILE* out = popen(command.c_str(), "r");
      ASSERT_NE(out, nullptr);
      // The buffer does not limit the line: fgets returns longer output in pieces, which are
      // appended until the end.
      char buf[512];
      while (std::fgets(buf, sizeof buf, out) != nullptr) line += buf;
      // popen succeeds as soon as the shell starts, so a missing logger shows only here, as a
      // non-zero exit status. The output read so far is printed with the failure.
      ASSERT_EQ(pclose(out), 0) << line;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      ASSERT_EQ(line.front(), '<') << line;
      const auto outcome = pipeline::parse_with_pipeline(line, p, processors_);
      ASSERT_FALSE(outcome.no_match) << line;
      ASSERT_TRUE(outcome.fields.has_value());
      EXPECT_EQ(outcome.fields->value("level", ""), c.level) << line;
    }
  }
}

// ---------------------------------------------------------------------------
// Pack patterns

TEST(BuiltinParse, PackPatternsCompileWithTheirPackExceptThroughUriQuery) {
  // These reach URIQUERY, directly or through one another, and the packs do not define it. A name
  // listed here that no pack holds is simply not checked.
  const std::set<std::string> needs_uri_query = {"ELB_URIPATHQUERY", "ELB_URI", "ELB_REQUEST_LINE"};
  for (const auto& pack : builtin_grok_packs(kInstant)) {
    // A new engine for each pack, so a pattern cannot lean on another pack's definitions. The
    // whole pack is added before the first compile, so the order of patterns within it does not
    // matter.
    grok::Engine engine;
    for (const auto& np : pack.patterns) engine.add_pattern(np.name, np.pattern);
    for (const auto& np : pack.patterns) {
      SCOPED_TRACE(pack.name + ": " + np.name);
      auto compiled = engine.compile("%{" + np.name + "}", true);
      if (needs_uri_query.count(np.name)) {
        ASSERT_FALSE(compiled.ok());
        // The error has to name URIQUERY, so a listed pattern that breaks for another reason is
        // not excused.
        EXPECT_THAT(compiled.error(), ::testing::HasSubstr("URIQUERY"));
      } else {
        EXPECT_TRUE(compiled.ok()) << compiled.error();
      }
    }
  }
}

TEST(BuiltinParse, PackPatternsMatchTypicalLines) {
  struct Case {
    std::string_view name;
    std::string_view line;
    std::string_view field;
    std::string_view value;
  };
  // An empty field name means that only the match itself is checked, as for HAPROXYDATE.
  const Case cases[] = {
      {"JAVASTACKTRACEPART", "\tat com.example.App.main(App.java:42)", "class", "com.example.App"},
      {"HAPROXYDATE", "15/Jan/2024:10:30:00.123", "", ""},
      {"SYSLOG5424LINE", "<34>1 2024-01-15T10:30:00Z host app 42 ID7 - started", "message",
       "started"},
      {"GO_LOGRUS", R"(time="2024-01-15T10:30:00Z" level=info msg="ready")", "message", "ready"},
  };
  // The pointers refer to elements of packs below, which must stay unchanged while the map is
  // used. If two packs hold the same pattern name, the later one wins.
  std::map<std::string, const records::GrokPatternPack*> pack_of;
  const auto packs = builtin_grok_packs(kInstant);
  for (const auto& pack : packs)
    for (const auto& np : pack.patterns) pack_of[np.name] = &pack;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The whole pack goes along as extra definitions, because a pattern may refer to others in its
    // pack. A name found in no pack throws from at().
    auto result = log_parser::parse_grok_inline(c.line, "%{" + std::string(c.name) + "}",
                                                pack_of.at(std::string(c.name))->patterns);
    ASSERT_TRUE(result.ok()) << result.error().display();
    ASSERT_TRUE(result->matched);
    if (!c.field.empty()) {
      EXPECT_EQ(result->parsed->value(std::string(c.field), ""), c.value);
    }
  }

  const auto& cri = pack_of.at("KUBERNETES_CRI")->patterns;
  // The grok route needs only the pattern's name, but the plain regex route needs its text, so the
  // entry itself is looked up in the pack.
  auto it = std::find_if(cri.begin(), cri.end(),
                         [](const auto& np) { return np.name == "KUBERNETES_CRI"; });
  ASSERT_NE(it, cri.end());
  // Its groups are written (?P<name>...); grok reads them as named groups too.
  for (bool as_grok : {false, true}) {
    SCOPED_TRACE(as_grok ? "grok" : "regex");
    // The same line takes both routes, once by name through grok and once as a bare regular
    // expression, and must give the same fields. "P" is the flag, so content starts after it and
    // keeps its inner space.
    auto result =
        as_grok ? log_parser::parse_grok_inline("2024-01-15T10:30:00Z stderr P partial line",
                                                "%{KUBERNETES_CRI}", cri)
                : log_parser::parse_regex("2024-01-15T10:30:00Z stderr P partial line", it->pattern);
    ASSERT_TRUE(result.ok()) << result.error().display();
    ASSERT_TRUE(result->matched);
    EXPECT_EQ(result->parsed->value("stream", ""), "stderr");
    EXPECT_EQ(result->parsed->value("content", ""), "partial line");
  }
}

}  // namespace
}  // namespace brindlex::storage
