// The parsing and stored-pattern commands driven through the bridge of the
// real program: the stored-pattern preview, the parse detail, the processor
// configuration test, the wrapper presets and the pattern library.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/e2e.h"
#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::HttpResponse;

namespace {

constexpr const char* kCri = "00000000-0000-0000-0001-000000000001";
constexpr const char* kDocker = "00000000-0000-0000-0001-000000000002";
constexpr const char* kSyslog = "00000000-0000-0000-0001-000000000003";
constexpr const char* kRfc5424 = "00000000-0000-0000-0001-000000000004";
constexpr const char* kTimestampPrefix = "00000000-0000-0000-0001-000000000005";
constexpr const char* kJsonProcessor = "00000000-0000-0000-0000-000000000001";
// An id that nothing saved in these tests carries, so a lookup by it takes the not-found path.
constexpr const char* kMissingId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// A body that does not parse comes back as a JSON string holding the text, so a later comparison
// fails with the reply visible in its message instead of hiding the cause.
Json body_of(const HttpResponse& res) {
  auto v = parse_json(res.body);
  return v.ok() ? *v : Json("<not json: " + res.body + ">");
}

// Read in binary so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One program instance serves the whole suite, so patterns and processors saved by one test are
// still there for the next. Tests that count rows or index into a list rely on the others deleting
// what they saved.
class ParseApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new App(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no command is sent to a program
  // that did not come up.
  void SetUp() override { ASSERT_TRUE(app_->ready()) << app_->stderr_text(); }

  // The check is EXPECT and not ASSERT because gtest's fatal assertions need a function returning
  // void. After a refused command the test therefore goes on, with the error body as the result.
  static Json ok(const std::string& command, const Json& args = Json::object()) {
    auto res = app_->ipc(command, args.dump());
    EXPECT_EQ(res.status, 200) << command << " " << args.dump() << ": " << res.body;
    return body_of(res);
  }
  // Returns the reply's text unparsed, for checks where key order or number form matters, such as
  // `0.0` as against `0`.
  static std::string raw(const std::string& command, const Json& args = Json::object()) {
    auto res = app_->ipc(command, args.dump());
    EXPECT_EQ(res.status, 200) << command << ": " << res.body;
    return res.body;
  }
  // Expects a refusal with status 400 and hands back its `error` text. A body without that member
  // yields a marker string holding the body, which makes the caller's comparison fail with the
  // reply in view.
  static std::string fails(const std::string& command, const Json& args) {
    auto res = app_->ipc(command, args.dump());
    EXPECT_EQ(res.status, 400) << command << " " << args.dump() << ": " << res.body;
    auto v = body_of(res);
    if (!v.is_object() || !v.contains("error")) return "<no error: " + res.body + ">";
    return v["error"].get<std::string>();
  }
  static fs::path patterns_dir() {
    return app_->home() / ".local/share/corvath/brindlex/data/patterns";
  }
  static Json save_pattern(const Json& request) {
    return ok("save_pattern", {{"request", request}});
  }
  // Fetches the list anew on each call, so the result is the program's present state. JSON null
  // means that no listed pattern has the id.
  static Json pattern_with(const std::string& id) {
    for (const auto& p : ok("list_patterns"))
      if (p["id"] == id) return p;
    return nullptr;
  }

  // Static because SetUpTestSuite creates the program before any fixture object exists;
  // TearDownTestSuite deletes it.
  static App* app_;
};
App* ParseApp::app_ = nullptr;

// `pattern` is the object built by inline_grok or stored_grok. With `stop` false the steps after
// this one still run on an entry it matched.
Json grok_step(const std::string& id, Json pattern, bool stop = true) {
  return {{"parser", "grok"}, {"id", id}, {"stop_on_success", stop}, {"pattern", pattern}};
}
Json json_step(const std::string& id, bool stop = true) {
  return {{"parser", "json"}, {"id", id}, {"stop_on_success", stop}};
}
Json inline_grok(const std::string& pattern) {
  return {{"source", {{"kind", "inline"}, {"pattern", pattern}}}};
}
Json stored_grok(const std::string& id) {
  return {{"source", {{"kind", "stored"}, {"pattern_id", id}}}};
}
// A null rule leaves `multilineRule` out of the pipeline altogether instead of sending it as null.
// Keys inside a preview step are in snake case, while the request and pipeline around them use
// camel case.
Json preview_args(const std::string& input, Json steps, Json rule = nullptr) {
  Json pipeline = {{"steps", std::move(steps)}};
  if (!rule.is_null()) pipeline["multilineRule"] = rule;
  return {{"request", {{"rawInput", input}, {"pipeline", pipeline}}}};
}
Json regex_rule(const std::string& start) {
  return {{"startPattern", start}, {"patternType", "regex"}};
}

// ---------------------------------------------------------------------------
// preview_parse

TEST_F(ParseApp, PreviewParseReadsItsRequestOrRefusesIt) {
  // Refusals about the content of `request` share this prefix. When `request` itself is absent,
  // the last case below, the message ends in "missing required key" instead.
  const char* prefix = "invalid args `request` for command `preview_parse`: ";
  EXPECT_EQ(fails("preview_parse", {{"request", {{"rawInput", "x"}, {"pipeline", nullptr}}}}),
            std::string(prefix) + "invalid type: null, expected struct PipelineConfig");
  // An empty array is refused for its length, not for being an array, so the message differs from
  // the one for a wrong type.
  EXPECT_EQ(fails("preview_parse", {{"request", Json::array()}}),
            std::string(prefix) +
                "invalid length 0, expected struct PreviewParseRequest with 2 elements");
  EXPECT_EQ(fails("preview_parse", {{"request", {{"pipeline", {{"steps", Json::array()}}}}}}),
            std::string(prefix) + "missing field `rawInput`");
  EXPECT_EQ(fails("preview_parse", Json::object()),
            "invalid args `request` for command `preview_parse`: missing required key");

  // `pipeline` left out: no steps, whatever the text.
  EXPECT_EQ(
      raw("preview_parse", {{"request", {{"rawInput", "a\nb"}}}}),
      R"({"entries":[],"metrics":{"totalDurationMs":0.0,"steps":[]},"errors":["Pipeline has no steps configured"]})");
  // No steps is a result even with a rule that does not compile.
  Json r = ok("preview_parse", preview_args("a", Json::array(), regex_rule("(")));
  // The unclosed "(" would fail the call if a step were present, as the next test checks; with no
  // steps the answer is still status 200 with the error in the result.
  EXPECT_EQ(r["errors"], Json::array({"Pipeline has no steps configured"}));
}

TEST_F(ParseApp, PreviewParseRunsEveryEntryThroughTheSteps) {
  Json r = ok("preview_parse", preview_args("{\"a\":1}\nnot json\n{\"b\":2}", {json_step("j")}));
  ASSERT_EQ(r["entries"].size(), 3u);
  // A plain mismatch is not an error: the trace has `matched` false and `error` null. The first
  // message comes from the json step, the second is added for the entry once no step has matched.
  EXPECT_EQ(r["entries"][1], *parse_json(R"({"raw":"not json","parsed":null,"matchedStepId":null,
              "messages":["No valid JSON found in input","No parser produced a match for this entry"],
              "stepTraces":[{"stepId":"j","parser":"json","matched":false,"error":null}]})"));
  // The entry after the failed one is still parsed, so a mismatch does not end the run.
  EXPECT_EQ(r["entries"][2]["parsed"], (Json{{"b", 2}}));
  const Json& m = r["metrics"]["steps"][0];
  EXPECT_EQ(m["successCount"], 2);
  EXPECT_EQ(m["failureCount"], 1);
  EXPECT_TRUE(r["metrics"]["totalDurationMs"].is_number_float());

  // The limit cuts on a character boundary; raw stays whole.
  Json cut = grok_step("g", inline_grok("^%{GREEDYDATA:all}$"));
  // In UTF-8 the h takes one byte, the é two and the l one, so four bytes end after "hél";
  // counting characters would have given "héll". The pattern captures its whole input, which makes
  // the cut visible in `all`.
  cut["preview_limit_bytes"] = 4;
  r = ok("preview_parse", preview_args("h\u00e9llo", {cut}));
  EXPECT_EQ(r["entries"][0]["raw"], "h\u00e9llo");
  EXPECT_EQ(r["entries"][0]["parsed"], (Json{{"all", "h\u00e9l"}}));
  EXPECT_EQ(r["metrics"]["steps"][0]["truncatedInputs"], 1);

  // Two steps sharing an id show the same merged row.
  r = ok("preview_parse", preview_args("{}\nword", {json_step("same", false),
                                                    grok_step("same", inline_grok("%{WORD:w}"))}));
  // The json step matches "{}" and fails on "word", the grok step does the reverse. One success
  // from each adds up to the 2 that both rows show.
  EXPECT_EQ(r["metrics"]["steps"][0], r["metrics"]["steps"][1]);
  EXPECT_EQ(r["metrics"]["steps"][0]["successCount"], 2);

  // A rule that does not compile fails the call when there are steps.
  EXPECT_EQ(fails("preview_parse", preview_args("a", {json_step("j")}, regex_rule("(")))
                .rfind("invalid multiline rule: regex: ", 0),
            0u);
}

TEST_F(ParseApp, PreviewParseStampsTheStoredPatternsItUsed) {
  // The main pattern refers to CODE, which is defined by the stored pattern's own additional
  // patterns, so the preview can match only if those are loaded along with it.
  Json stored =
      save_pattern({{"name", "Codes"},
                    {"pattern", "%{CODE:code}"},
                    {"additionalPatterns", {{{"name", "CODE"}, {"pattern", "[A-Z]+-\\d+"}}}}});
  const std::string id = stored["id"];
  // Saved second and used by no step until the end, it shows that a preview stamps the patterns
  // its steps refer to and not the whole library.
  Json untouched = save_pattern({{"name", "Untouched"}, {"pattern", "%{WORD:w}"}});
  // The bytes of the store file, kept to show that the failing previews below do not write a stamp
  // or anything else to it.
  const std::string file_before = read_file(patterns_dir() / "patterns.json");

  // A missing stored pattern fails its step only and changes nothing.
  Json r = ok("preview_parse",
              preview_args("{}", {grok_step("s", stored_grok(kMissingId), false), json_step("j")}));
  std::string missing = std::string("stored pattern not found: ") + kMissingId;
  // The same text appears as the step's trace error and as the entry's message; the json step
  // after it still matches the entry.
  EXPECT_EQ(r["entries"][0]["stepTraces"][0]["error"], missing);
  EXPECT_EQ(r["entries"][0]["messages"], Json::array({missing}));
  EXPECT_EQ(r["entries"][0]["matchedStepId"], "j");
  // A bad rule changes nothing either.
  fails("preview_parse", preview_args("x", {grok_step("s", stored_grok(id))}, regex_rule("(")));
  EXPECT_EQ(read_file(patterns_dir() / "patterns.json"), file_before);
  // The file comparison covers what is on disk, this one what the running program answers.
  EXPECT_EQ(pattern_with(id)["lastUsedAt"], nullptr);

  // The pattern is not anchored, so CODE, capitals then a hyphen then digits, finds ERR-42 in the
  // middle of the line.
  r = ok("preview_parse", preview_args("see ERR-42 here", {grok_step("s", stored_grok(id))}));
  EXPECT_EQ(r["entries"][0]["parsed"], (Json{{"code", "ERR-42"}}));
  Json summaries = ok("list_pattern_summaries");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_TRUE(summaries[0]["lastUsedAt"].is_string()) << summaries.dump();
  EXPECT_EQ(summaries[1]["lastUsedAt"], nullptr);
  auto file = parse_json(read_file(patterns_dir() / "patterns.json"));
  ASSERT_TRUE(file.ok());
  // The stamp is on disk as well as in the listing, and both hold the same time.
  EXPECT_EQ((*file)["patterns"][0]["lastUsedAt"], summaries[0]["lastUsedAt"]);
  // Being used is not an edit, so `updatedAt` stays as it was when the pattern was saved.
  EXPECT_EQ((*file)["patterns"][0]["updatedAt"], stored["updatedAt"]);

  // A stamp that cannot be saved is undone; the preview still answers.
  const Json stamped = pattern_with(untouched["id"]);
  // A folder under the temporary file's name keeps the store from creating that file, so the save
  // of the stamp fails.
  fs::create_directories(patterns_dir() / "patterns.tmp");
  r = ok("preview_parse", preview_args("word", {grok_step("s", stored_grok(untouched["id"]))}));
  EXPECT_EQ(r["entries"][0]["parsed"], (Json{{"w", "word"}}));
  // Compares the whole record with the one taken before the preview, so `lastUsedAt` has to be
  // null again in memory too.
  EXPECT_EQ(pattern_with(untouched["id"]), stamped);
  // The folder has to go before the deletes below, since they save the store and would fail on it
  // as well.
  fs::remove(patterns_dir() / "patterns.tmp");

  ok("delete_pattern", {{"id", id}});
  ok("delete_pattern", {{"id", untouched["id"]}});
}

// ---------------------------------------------------------------------------
// get_parse_detail

Json detail_args(const std::string& raw_log, Json steps, Json rule = nullptr) {
  // The steps travel in the request itself; the pipeline's id is a filler under which these tests
  // save nothing.
  Json pipeline = {{"id", kMissingId}, {"steps", std::move(steps)}};
  if (!rule.is_null()) pipeline["multilineRule"] = rule;
  return {{"request", {{"rawLog", raw_log}, {"pipeline", pipeline}}}};
}
// Unlike a preview step, a detail step names a processor by id and its options are in camel case.
// Entries in `more` are set last, so they override; options not given are left to the program's
// defaults.
Json step(const std::string& id, Json more = Json::object()) {
  Json s = {{"processorId", id}};
  for (auto& [k, v] : more.items()) s[k] = v;
  return s;
}

TEST_F(ParseApp, ParseDetailTracesBuiltInWrappersAndTheirContent) {
  // In this raw string the `\n` after "started" is a JSON escape of two characters. The Docker
  // step decodes it, which is why the second step's input below ends in a real line break.
  const std::string line =
      R"({"log":"2024-01-15T10:30:00Z worker started\n","stream":"stdout","time":"2024-01-15T10:30:00.5Z"})";
  // The first step has `stopOnSuccess` false so that the second one runs, and the second reads the
  // `log` field the first produced instead of the raw text.
  Json d = ok(
      "get_parse_detail",
      detail_args(line + "\nsecond line", {step(kDocker, {{"stopOnSuccess", false}}),
                                           step(kTimestampPrefix, {{"inputFromField", "log"}})}));
  EXPECT_EQ(d["raw"], line + "\nsecond line");
  ASSERT_EQ(d["stepTraces"].size(), 2u);
  EXPECT_EQ(d["stepTraces"][0]["processorName"], "Docker JSON Log");
  EXPECT_EQ(d["stepTraces"][0]["input"], line);  // the first line only
  const Json& ts = d["stepTraces"][1];
  EXPECT_EQ(ts["processorType"], "grok");
  EXPECT_EQ(ts["inputFromField"], "log");
  EXPECT_EQ(ts["input"], "2024-01-15T10:30:00Z worker started\n");
  // `parsed` combines both steps: `content` and `_timestamp` come from the second, `stream` from
  // the first. The line break at the end of the input is gone from `content`.
  EXPECT_EQ(d["parsed"]["content"], "worker started");
  EXPECT_EQ(d["parsed"]["_timestamp"], "2024-01-15T10:30:00Z");
  EXPECT_EQ(d["parsed"]["stream"], "stdout");
  // Both steps matched, and the later one is named as the match.
  EXPECT_EQ(d["matchedProcessorId"], kTimestampPrefix);
  EXPECT_EQ(d["matchedProcessorName"], "Timestamp Prefix");
  EXPECT_TRUE(d["totalDurationMs"].is_number_float());
}

TEST_F(ParseApp, ParseDetailReportsProblemsAsTraces) {
  // Saving does not compile the pattern: %{NOSUCH:x} is accepted here and shows up as a problem
  // only when a step uses the processor. The same goes for the regex below.
  Json bad_grok =
      ok("save_processor",
         {{"request", {{"name", "Bad grok"}, {"type", "grok"}, {"pattern", "%{NOSUCH:x}"}}}});
  Json bad_regex = ok("save_processor",
                      {{"request", {{"name", "Bad regex"}, {"type", "regex"}, {"pattern", "("}}}});
  // The first four steps each fail in a different way and do not stop the run, so the two json
  // steps at the end still get their turn. That makes six traces, in the order of the steps.
  Json d =
      ok("get_parse_detail",
         detail_args("{\"a\":1}{\"b\":2}",
                     {step(kMissingId), step(bad_grok["id"]), step(bad_regex["id"]),
                      step(kDocker, {{"inputFromField", "absent"}}),
                      step(kJsonProcessor, {{"previewLimitBytes", 7}, {"stopOnSuccess", false}}),
                      step(kJsonProcessor)}));
  const Json& t = d["stepTraces"];
  ASSERT_EQ(t.size(), 6u) << d.dump();
  EXPECT_EQ(t[0]["error"], std::string("Processor ") + kMissingId + " not found");
  EXPECT_EQ(t[0]["processorName"], "Unknown");
  // Both broken processors report with the grok wording, the one of type regex included;
  // test_processor_config words a bad regex differently.
  for (int i : {1, 2}) {
    EXPECT_EQ(t[i]["error"].get<std::string>().rfind("grok pattern compilation failed: ", 0), 0u)
        << t[i].dump();
    EXPECT_EQ(t[i]["matched"], false);
  }
  EXPECT_EQ(t[3]["error"], "Input field 'absent' not found in previous step output");
  // The step failed before it had any text to work on, so its input is null and its duration
  // exactly zero.
  EXPECT_EQ(t[3]["input"], nullptr);
  EXPECT_EQ(t[3]["durationMs"], 0.0);
  // The first object is seven bytes long, so a limit of 7 ends right after it and the second
  // object is out of this step's sight.
  EXPECT_EQ(t[4]["input"], "{\"a\":1}");  // cut to the step's limit
  EXPECT_EQ(t[4]["parsedFields"], (Json{{"a", 1}}));
  // Back-to-back objects: the array in the trace, the merged fields as parsed.
  EXPECT_EQ(t[5]["parsedFields"], Json::array({{{"a", 1}}, {{"b", 2}}}));
  // `b` appears in the last step's trace but not here; `a` is what the limited step before it had
  // merged.
  EXPECT_EQ(d["parsed"], (Json{{"a", 1}}));

  // An empty object here is distinct from null, which is what `parsed` holds when nothing matched,
  // as in the case without steps below.
  d = ok("get_parse_detail", detail_args("[1]{}", {step(kJsonProcessor)}));
  EXPECT_EQ(d["parsed"], Json::object());  // a match that merged nothing
  d = ok("get_parse_detail", detail_args("x", Json::array()));
  EXPECT_EQ(
      raw("get_parse_detail", detail_args("x", Json::array())),
      R"({"raw":"x","parsed":null,"matchedProcessorId":null,"matchedProcessorName":null,"stepTraces":[],"totalDurationMs":0.0})");

  // A processor that does not compile becomes a trace, but a multiline rule that does not compile
  // fails the whole call.
  EXPECT_EQ(fails("get_parse_detail", detail_args("x", {step(kJsonProcessor)}, regex_rule("(")))
                .rfind("invalid multiline rule: regex: ", 0),
            0u);
  EXPECT_EQ(fails("get_parse_detail", {{"request", {{"rawLog", "x"}}}}),
            "invalid args `request` for command `get_parse_detail`: missing field `pipeline`");
  // `rawLog` is missing here too, yet the null pipeline is what gets reported.
  EXPECT_EQ(fails("get_parse_detail", {{"request", {{"pipeline", nullptr}}}}),
            "invalid args `request` for command `get_parse_detail`: invalid type: null, expected "
            "struct LogPipeline");
  ok("delete_processor", {{"id", bad_grok["id"]}});
  ok("delete_processor", {{"id", bad_regex["id"]}});
}

// ---------------------------------------------------------------------------
// Processor editing

TEST_F(ParseApp, ProcessorConfigTestAnswersPerLine) {
  // A null `pattern` or `extra` leaves the key out. That differs from an empty pattern, which is
  // sent: for grok, the empty one gives an error per line, the absent one a refused call.
  auto test = [](const char* type, Json pattern, const std::string& input, Json extra = nullptr) {
    Json args = {{"processorType", type}, {"testInput", input}};
    if (!pattern.is_null()) args["pattern"] = pattern;
    if (!extra.is_null()) args["additionalPatterns"] = extra;
    return args;
  };
  // Lines are trimmed, the carriage return included. The blank middle line still gets a row of its
  // own, while the final line break does not start a fourth.
  EXPECT_EQ(raw("test_processor_config", test("json", nullptr, "{\"a\":1}\r\n   \n oops \n")),
            R"([{"line":"{\"a\":1}","matched":true,"parsed":{"a":1},"error":null},)"
            R"({"line":"","matched":false,"parsed":null,"error":"Invalid JSON"},)"
            R"({"line":"oops","matched":false,"parsed":null,"error":"Invalid JSON"}])");
  EXPECT_EQ(ok("test_processor_config", test("json", nullptr, "")), Json::array());
  // A bare word counts as a key with the value true, so "hello" matches; "=" has no key and does
  // not.
  EXPECT_EQ(ok("test_processor_config", test("logfmt", nullptr, "hello\n=")),
            *parse_json(R"([{"line":"hello","matched":true,"parsed":{"hello":true},"error":null},
              {"line":"=","matched":false,"parsed":null,"error":"No key=value pairs found"}])"));

  // The expression does match "42", but its group has no name, so there is no field to return and
  // the line is reported as an error.
  Json r = ok("test_processor_config", test("regex", "(\\d+)", "42\n x42 "));
  EXPECT_EQ(r[0]["error"], "No named groups captured");
  r = ok("test_processor_config", test("regex", "(?P<n>\\d+)", "x42\nnone"));
  EXPECT_EQ(r[0]["parsed"], (Json{{"n", "42"}}));
  EXPECT_EQ(r[1]["error"], "Pattern did not match");
  // A regex that does not compile leaves the call successful and puts the error on every input
  // line, hence two rows for two lines.
  r = ok("test_processor_config", test("regex", "(", "a\nb"));
  ASSERT_EQ(r.size(), 2u);
  for (const auto& line : r)
    EXPECT_EQ(line["error"].get<std::string>().rfind("Invalid regex: ", 0), 0u);

  r = ok("test_processor_config", test("grok", "", "a"));
  EXPECT_EQ(r[0]["error"].get<std::string>().rfind("grok pattern compilation failed: ", 0), 0u);
  // An additional pattern replaces the built-in one of the same name: with WORD redefined as
  // digits, "abc" is passed over and "123" captured.
  r = ok("test_processor_config",
         test("grok", "%{WORD:w}", "abc 123", {{{"name", "WORD"}, {"pattern", "\\d+"}}}));
  EXPECT_EQ(r[0]["parsed"], (Json{{"w", "123"}}));

  // Lines tried as given: the leading blanks an indented line starts with
  // stay, as a one-line pattern test keeps them (the line terminator goes).
  for (bool trimmed : {true, false}) {
    // The pattern demands blanks at the start. Trimming takes them away, so no line matches;
    // untrimmed, the first line (four spaces) and the third (a tab) match, and the second has none
    // in either case.
    Json args = test("grok", "^\\s+at %{GREEDYDATA:frame}", "    at a.B(C.java:1)\r\nat x\n\tat y");
    // In the trimmed round the key is left out instead of set to true, which checks that trimming
    // is the default.
    if (!trimmed) args["trimLines"] = false;
    r = ok("test_processor_config", args);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["matched"], !trimmed);
    EXPECT_EQ(r[0]["line"], trimmed ? "at a.B(C.java:1)" : "    at a.B(C.java:1)");
    EXPECT_EQ(r[1]["matched"], false);
    EXPECT_EQ(r[2]["matched"], !trimmed);
    if (!trimmed) {
      // The same line goes through the one-line command, so that the two ways of trying a pattern
      // are held to the same fields and verdict.
      Json one = ok("test_processor_pattern", {{"processorType", "grok"},
                                               {"pattern", "^\\s+at %{GREEDYDATA:frame}"},
                                               {"input", "    at a.B(C.java:1)"}});
      EXPECT_EQ(r[0]["parsed"], (Json{{"frame", "a.B(C.java:1)"}}));
      EXPECT_EQ(r[0]["parsed"], one["parsed"]);
      EXPECT_EQ(r[0]["matched"], one["matched"]);
    }
  }

  // Type names are matched by exact case, so "JSON" is unknown while "json" is accepted.
  EXPECT_EQ(fails("test_processor_config", test("JSON", nullptr, "x")),
            "Unknown processor type: JSON");
  EXPECT_EQ(fails("test_processor_config", test("grok", nullptr, "x")),
            "Grok parser requires a pattern");
  EXPECT_EQ(fails("test_processor_config", test("regex", nullptr, "x")),
            "Regex parser requires a pattern");
  EXPECT_EQ(fails("test_processor_config", {{"processorType", "json"}}),
            "invalid args `testInput` for command `test_processor_config`: missing required key");
}

TEST_F(ParseApp, WrapperPresetsAreTheFiveFixedRows) {
  // Compared as text, so the order of the rows, of the keys and of the envelope fields is fixed
  // along with the wording.
  const std::string expected =
      R"([{"id":"k8s-cri","name":"Kubernetes CRI","description":"Container Runtime Interface format: timestamp stream flag content","processorId":"00000000-0000-0000-0001-000000000001","contentField":"content","envelopeFields":["_timestamp","_stream","_flag"]},)"
      R"({"id":"docker-json","name":"Docker JSON","description":"Docker JSON log driver: {\"log\": \"...\", \"stream\": \"...\", \"time\": \"...\"}","processorId":"00000000-0000-0000-0001-000000000002","contentField":"log","envelopeFields":["stream","time"]},)"
      R"({"id":"syslog","name":"Syslog","description":"BSD syslog format: <priority>timestamp host program[pid]: message","processorId":"00000000-0000-0000-0001-000000000003","contentField":"content","envelopeFields":["_priority","_timestamp","_host","_program","_pid"]},)"
      R"({"id":"rfc5424","name":"RFC 5424 Syslog","description":"Structured syslog: <pri>version timestamp hostname app procid msgid structured-data msg","processorId":"00000000-0000-0000-0001-000000000004","contentField":"content","envelopeFields":["_priority","_version","_timestamp","_hostname","_app","_procid","_msgid"]},)"
      R"({"id":"timestamp-prefix","name":"Timestamp Prefix","description":"Generic ISO timestamp prefix: 2024-01-15T10:30:00Z message","processorId":"00000000-0000-0000-0001-000000000005","contentField":"content","envelopeFields":["_timestamp"]}])";
  EXPECT_EQ(raw("list_wrapper_presets"), expected);
  EXPECT_EQ(raw("list_wrapper_presets"), expected);

  // Each preset's processor yields its content field and envelope fields on
  // a typical line of its envelope.
  const std::map<std::string, std::string> typical = {
      {"k8s-cri", R"(2024-01-15T10:30:00.123456Z stdout F {"level":"info"})"},
      {"docker-json", R"({"log":"hello\n","stream":"stderr","time":"2024-01-15T10:30:00Z"})"},
      {"syslog", "<34>Oct 11 22:14:15 mymachine su[230]: 'su root' failed"},
      {"rfc5424", "<134>1 2024-01-15T10:30:00.123Z myhost myapp 1234 ID47 - Application started"},
      {"timestamp-prefix", "2024-01-15T10:30:00Z Application started on port 8080"},
  };
  // The loop works from the expected rows, which ties each preset's processor id and field names
  // to what that processor really yields.
  const Json presets = *parse_json(expected);
  for (const auto& preset : presets) {
    SCOPED_TRACE(preset["id"].get<std::string>());
    // `at` throws for a preset id that has no sample line, so a preset added to the expected text
    // needs an entry in `typical` as well.
    Json d = ok("get_parse_detail", detail_args(typical.at(preset["id"].get<std::string>()),
                                                {step(preset["processorId"])}));
    ASSERT_TRUE(d["parsed"].is_object()) << d.dump();
    // The content has to be a string, whereas an envelope field need only be present, whatever its
    // value.
    EXPECT_TRUE(d["parsed"][preset["contentField"].get<std::string>()].is_string()) << d.dump();
    for (const auto& field : preset["envelopeFields"])
      EXPECT_TRUE(d["parsed"].contains(field.get<std::string>())) << field << " " << d.dump();
  }
}

// ---------------------------------------------------------------------------
// Stored patterns

TEST_F(ParseApp, StoredPatternsAreSavedListedExportedAndDeleted) {
  // Both fields are blank here and the name is the one reported, so it is checked first. A name of
  // spaces counts as empty.
  EXPECT_EQ(fails("save_pattern", {{"request", {{"name", "   "}, {"pattern", ""}}}}),
            "Pattern name cannot be empty");
  EXPECT_EQ(fails("save_pattern", {{"request", {{"name", "n"}, {"pattern", "\t"}}}}),
            "Pattern content cannot be empty");
  // A request with an id is an update. An unknown id is refused; it does not create a pattern
  // under that id.
  EXPECT_EQ(
      fails("save_pattern", {{"request", {{"id", kMissingId}, {"name", "n"}, {"pattern", "p"}}}}),
      "Pattern not found");
  EXPECT_EQ(fails("save_pattern", {{"request", "x"}}),
            "invalid args `request` for command `save_pattern`: invalid type: string \"x\", "
            "expected struct SavePatternRequest");
  EXPECT_EQ(fails("delete_pattern", {{"id", kMissingId}}), "Pattern not found");
  EXPECT_EQ(fails("export_pattern", {{"id", kMissingId}}), "Pattern not found");

  Json a = save_pattern({{"name", " My App Log "},
                         {"pattern", "%{INT:n}"},
                         {"description", "d"},
                         {"shareable", true},
                         {"multilineRule", regex_rule("^\\d")}});
  EXPECT_EQ(a["name"], " My App Log ");
  EXPECT_EQ(a["createdAt"], a["updatedAt"]);
  EXPECT_EQ(a["lastUsedAt"], nullptr);
  EXPECT_EQ(a["lastExportFileName"], nullptr);
  Json b = save_pattern({{"name", "Second"}, {"pattern", "%{WORD:w}"}});

  Json exported = ok("export_pattern", {{"id", a["id"]}});
  // The name is lower-cased and its blanks become hyphens. " My App Log " keeps a hyphen for the
  // leading blank, but the trailing one does not add a second hyphen before "pattern".
  EXPECT_EQ(exported["fileName"], "-my-app-log-pattern.json");
  EXPECT_EQ(read_file(patterns_dir() / "exports/-my-app-log-pattern.json"), exported["data"]);
  Json after_export = pattern_with(a["id"]);
  // Exporting counts as a use: it sets the file name and `lastUsedAt`, and leaves `updatedAt`
  // alone.
  EXPECT_EQ(after_export["lastExportFileName"], "-my-app-log-pattern.json");
  EXPECT_TRUE(after_export["lastUsedAt"].is_string());
  EXPECT_EQ(after_export["updatedAt"], a["updatedAt"]);

  // An update without the optional fields clears them and keeps the stamps.
  Json updated = save_pattern({{"id", a["id"]}, {"name", "Renamed"}, {"pattern", "%{INT:m}"}});
  // A save replaces the editable fields as a whole, so a caller that wants to keep the description
  // or the rule must send it again.
  EXPECT_EQ(updated["description"], nullptr);
  EXPECT_EQ(updated["multilineRule"], nullptr);
  EXPECT_EQ(updated["shareable"], false);
  EXPECT_EQ(updated["createdAt"], a["createdAt"]);
  EXPECT_EQ(updated["lastUsedAt"], after_export["lastUsedAt"]);
  EXPECT_EQ(updated["lastExportFileName"], "-my-app-log-pattern.json");

  Json list = ok("list_patterns");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], updated);  // kept its place
  EXPECT_EQ(list[1], b);
  const std::string summaries = raw("list_pattern_summaries");
  // The comparison stops at the opening quote of `lastUsedAt`, since the time after it changes
  // from run to run.
  EXPECT_EQ(summaries.rfind(
                R"([{"id":")" + a["id"].get<std::string>() +
                    R"(","name":"Renamed","description":null,"shareable":false,"lastUsedAt":")",
                0),
            0u)
      << summaries;

  // A folder at the temporary name makes the store's saves fail.
  fs::create_directories(patterns_dir() / "patterns.tmp");
  const std::string tmp_error =
      "Failed to create temporary file at " + (patterns_dir() / "patterns.tmp").string();
  EXPECT_EQ(fails("save_pattern", {{"request", {{"name", "New"}, {"pattern", "p"}}}}), tmp_error);
  EXPECT_EQ(fails("delete_pattern", {{"id", b["id"]}}), tmp_error);
  EXPECT_EQ(fails("export_pattern", {{"id", b["id"]}}), tmp_error);
  // The export file is written before the store is saved, so it remains even though the command
  // reported a failure.
  EXPECT_TRUE(fs::exists(patterns_dir() / "exports/second-pattern.json"));
  // The whole list is as before: the new pattern is not in it, the deleted one is still there and
  // the export left no stamp.
  EXPECT_EQ(ok("list_patterns"), list);
  fs::remove(patterns_dir() / "patterns.tmp");

  ok("delete_pattern", {{"id", a["id"]}});
  // A successful delete answers with JSON null. After it the library is empty again, which the
  // tests that count or index patterns depend on.
  EXPECT_EQ(ok("delete_pattern", {{"id", b["id"]}}), nullptr);
  EXPECT_EQ(ok("list_patterns"), Json::array());
  EXPECT_EQ(ok("list_pattern_summaries"), Json::array());
}

}  // namespace
