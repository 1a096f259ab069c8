// The sample logs shipped with the front end: the index, the files it names
// and the three extra ones, each file through its entry's pipeline
// (multiline rule first, then the grok pattern or the JSON reader).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "log_parser/grok.h"
#include "log_parser/multiline.h"
#include "records/json.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using records::Json;

// The build has to define this macro as the path of the sample directory; without it the file does
// not compile.
const fs::path kDir = BRINDLEX_EXAMPLES_DIR;

// Binary mode keeps the bytes as they are on disk, so newline counts do not depend on the
// platform. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts newline characters, so a last line without one would be missed. The test below therefore
// also requires each file to end in a newline.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one. After a failure the empty array lets callers loop over nothing.
Json read_index() {
  auto index = records::parse_json(read_file(kDir / "index.json"));
  EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error());
  return index.ok() ? *index : Json::array();
}

TEST(SampleLogs, ShippedFilesHaveTheirLineCountsAndTheIndexItsEntries) {
  const std::map<std::string, std::size_t> shipped{
      {"apache_access.log", 2},   {"syslog.log", 3},        {"kubernetes_pod.log", 6},
      {"stacktrace_java.log", 9}, {"json.log", 10},         {"docker.log", 12},
      {"laravel.log", 12},        {"rust_tracing.log", 12}, {"postgresql.log", 15},
      {"rails.log", 15},          {"django.log", 18},       {"spring_boot.log", 18},
      {"cloudtrail.log", 30},     {"brindlex.log", 40},     {"pino_pretty.log", 50},
      {"java.log", 136}};
  // Comparing the two name sets catches both a missing sample and an extra .log file that nobody
  // added to the table.
  std::set<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(kDir))
    if (e.path().extension() == ".log") on_disk.insert(e.path().filename().string());
  std::set<std::string> expected_names;
  for (const auto& [name, lines] : shipped) {
    expected_names.insert(name);
    const std::string text = read_file(kDir / name);
    EXPECT_EQ(line_count(text), lines) << name;
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << name;
  }
  EXPECT_EQ(on_disk, expected_names);

  const Json index = read_index();
  ASSERT_TRUE(index.is_array());
  ASSERT_EQ(index.size(), 22u);
  // Ids go into a set, so a duplicate would make it smaller than 22. The other set collects the
  // files that the index names but the directory lacks: 9 of them, which with the 13 present make
  // up the 22 entries.
  std::set<std::string> ids, not_shipped;
  for (const auto& e : index) {
    ids.insert(e["id"].get<std::string>());
    for (const char* key : {"id", "name", "description", "file", "pipelineConfig"})
      EXPECT_TRUE(e.contains(key)) << e["id"] << " " << key;
    const auto& steps = e["pipelineConfig"]["steps"];
    ASSERT_EQ(steps.size(), 1u) << e["id"];
    EXPECT_EQ(steps[0]["stopOnSuccess"], true);
    if (steps[0]["parser"] == "grok") {
      // The index holds the grok pattern twice, in the step and as grokPattern on the entry. Both
      // copies have to be changed together.
      EXPECT_EQ(steps[0]["pattern"]["source"]["pattern"], e["grokPattern"]) << e["id"];
      // An entry may leave out additionalPatterns only if its step's list is empty, since the
      // default compared here is an empty array.
      EXPECT_EQ(steps[0]["pattern"]["additionalPatterns"],
                e.value("additionalPatterns", Json::array()))
          << e["id"];
    } else {
      EXPECT_FALSE(e.contains("grokPattern")) << e["id"];
    }
    if (!shipped.contains(e["file"].get<std::string>()))
      not_shipped.insert(e["file"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 22u);
  EXPECT_EQ(not_shipped,
            (std::set<std::string>{"nginx_error.log", "stacktrace_python.log", "json_events.log",
                                   "winston.log", "pino.log", "zap.log", "logrus.log",
                                   "serilog.log", "bunyan.log"}));
  // Two-space pretty printing, keys as written.
  const std::string raw = read_file(kDir / "index.json");
  // Compared as raw text because parsing would lose the indentation and key order that this line
  // pins.
  EXPECT_EQ(raw.rfind("[\n  {\n    \"id\": \"apache-access\",\n", 0), 0u);
}

// Entries of a file that its pipeline leaves unparsed, by file: the first
// line of each such entry.
std::map<std::string, std::vector<std::string>> unparsed_by_file() {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& e : read_index()) {
    const fs::path file = kDir / e["file"].get<std::string>();
    // Entries for files that are not in the directory are skipped; the first test pins their
    // names.
    if (!fs::exists(file)) continue;
    const std::string text = read_file(file);
    const auto& config = e["pipelineConfig"];
    const auto& step = config["steps"][0];
    // Indexing creates the list even if nothing is missed, so the size of the map counts the files
    // that were processed. This has to come before the continue statements below.
    auto& misses = out[e["file"].get<std::string>()];
    // Splitting this file by lines would leave fragments that are not JSON, so it is parsed in one
    // piece and yields at most one miss.
    if (step["parser"] == "json" && e["id"] == "cloudtrail") {
      // One pretty-printed event over the whole file.
      auto v = records::parse_json(text);
      if (!v.ok() || !v->is_object()) misses.push_back(text.substr(0, 40));
      continue;
    }
    std::optional<records::MultilineRule> rule;
    // A null rule leaves the optional empty, and the text is then split without a start pattern.
    // The type is set to Regex here, not read from the index.
    if (!config["multilineRule"].is_null()) {
      records::MultilineRule r;
      r.start_pattern = config["multilineRule"]["startPattern"].get<std::string>();
      r.pattern_type = records::MultilinePatternType::Regex;
      r.include_blank_lines = config["multilineRule"]["includeBlankLines"].get<bool>();
      rule = r;
    }
    auto entries = log_parser::split_multiline(text, rule);
    EXPECT_TRUE(entries.ok()) << e["id"];
    if (!entries.ok()) continue;
    EXPECT_FALSE(entries->empty()) << e["id"];
    if (step["parser"] == "json") {
      for (const auto& entry : *entries) {
        auto v = records::parse_json(entry);
        if (!v.ok() || !v->is_object()) misses.push_back(entry.substr(0, entry.find('\n')));
      }
      continue;
    }
    // A new engine per index entry keeps one entry's additional patterns from reaching the next.
    // They are added before the compile because the main pattern may refer to them by name.
    grok::Engine engine;
    for (const auto& p : step["pattern"]["additionalPatterns"])
      engine.add_pattern(p["name"].get<std::string>(), p["pattern"].get<std::string>());
    auto pattern = engine.compile(step["pattern"]["source"]["pattern"].get<std::string>(), true);
    EXPECT_TRUE(pattern.ok()) << e["id"] << ": " << (pattern.ok() ? "" : pattern.error());
    if (!pattern.ok()) continue;
    for (const auto& entry : *entries) {
      auto m = (*pattern)->search(entry);
      // A match that captures nothing counts as a miss too, since it would give no fields.
      if (!m || m->captures().empty()) misses.push_back(entry.substr(0, entry.find('\n')));
    }
  }
  return out;
}

TEST(SampleLogs, EachFileParsesThroughItsEntrysPipelineButForTheNamedLines) {
  auto misses = unparsed_by_file();
  EXPECT_EQ(misses.size(), 13u);  // the 13 shipped files the index names
  // The container runtime writes the stream where the pod pattern wants a
  // level: none of its lines match, as the file shows the runtime's format.
  // PostgreSQL writes LOG, DETAIL and STATEMENT, which are no grok levels.
  const std::map<std::string, std::size_t> expected_misses{{"kubernetes_pod.log", 6},
                                                           {"postgresql.log", 10}};
  for (const auto& [file, lines] : misses) {
    auto it = expected_misses.find(file);
    // A file that is not in the table must have no misses, so a newly failing sample shows up with
    // its lines listed in the message.
    const std::size_t want = it == expected_misses.end() ? 0 : it->second;
    std::string shown;
    for (const auto& l : lines) shown += "\n  " + l;
    EXPECT_EQ(lines.size(), want) << file << shown;
  }
  // The count alone would accept any ten lines; this also requires each missed line to carry one
  // of the three PostgreSQL levels.
  for (const auto& line : misses["postgresql.log"]) {
    const bool expected = line.find("] LOG:") != std::string::npos ||
                          line.find("] DETAIL:") != std::string::npos ||
                          line.find("] STATEMENT:") != std::string::npos;
    EXPECT_TRUE(expected) << line;
  }
}

TEST(SampleLogs, TheProgramsOwnLogGivesFiveFieldsOnEveryLine) {
  grok::Engine engine;
  auto pattern = engine.compile(
      R"(\[%{DATA:date}\]\[%{DATA:time}\]\[%{DATA:target}\]\[%{DATA:level}\] %{GREEDYDATA:message})",
      true);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  const std::string text = read_file(kDir / "brindlex.log");
  auto lines = log_parser::split_multiline(text, std::nullopt);
  ASSERT_TRUE(lines.ok());
  // The file has 40 newlines as well, so no line is dropped or joined.
  ASSERT_EQ(lines->size(), 40u);
  std::set<std::string> targets;
  for (const auto& line : *lines) {
    auto m = (*pattern)->search(line);
    ASSERT_TRUE(m) << line;
    std::map<std::string, std::string> f;
    // Captures are keyed by name, so five entries mean five different names were filled.
    for (const auto& c : m->captures()) f[std::string(c.name)] = std::string(c.value);
    ASSERT_EQ(f.size(), 5u) << line;
    // A date like 2024-01-01 has ten characters and a time like 12:30:45 has eight, so these sizes
    // show that the lazy DATA fields stopped at the right brackets.
    EXPECT_EQ(f["date"].size(), 10u) << line;
    EXPECT_EQ(f["time"].size(), 8u) << line;
    EXPECT_EQ(f["level"], "INFO") << line;
    EXPECT_FALSE(f["message"].empty()) << line;
    const std::string& t = f["target"];
    EXPECT_TRUE(t.starts_with("brindlex_lib::") || t == "webview" || t.starts_with("webview:"))
        << t;
    // What follows "webview:" may vary from line to line, so these targets are folded into one
    // name before the set is compared.
    targets.insert(t.starts_with("webview:") ? "webview:" : t);
  }
  EXPECT_EQ(targets,
            (std::set<std::string>{"brindlex_lib::source_manager", "brindlex_lib::tabs::manager",
                                   "brindlex_lib::tabs::context", "brindlex_lib::server::listeners",
                                   "brindlex_lib::server::file_source", "webview", "webview:"}));
}

TEST(SampleLogs, ExtraFilesShowTheirFormats) {
  // json.log: one object per line.
  auto json_lines = log_parser::split_multiline(read_file(kDir / "json.log"), std::nullopt);
  ASSERT_TRUE(json_lines.ok());
  for (const auto& l : *json_lines) {
    auto v = records::parse_json(l);
    ASSERT_TRUE(v.ok() && v->is_object()) << l;
    // The three keys must be present on each line; their values are not checked.
    for (const char* key : {"level", "msg", "time"}) EXPECT_TRUE(v->contains(key)) << l;
  }
  // java.log: 45 entries, each a bracketed time, DEBUG or INFO, " - ", the thread.
  records::MultilineRule rule;
  // Only lines that open with a bracketed date start an entry, so the 136 lines fold into 45
  // entries and the rest are continuation lines.
  rule.start_pattern = R"(^\[\d{4}-\d{2}-\d{2} )";
  rule.pattern_type = records::MultilinePatternType::Regex;
  auto entries = log_parser::split_multiline(read_file(kDir / "java.log"), rule);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 45u);
  grok::Engine engine;
  // The level group lists just DEBUG and INFO, so an entry with another level would fail the match
  // below.
  auto head = engine.compile(
      R"(^\[%{TIMESTAMP_ISO8601:timestamp}\] (?<level>DEBUG|INFO) - \[%{DATA:thread}\] %{GREEDYDATA:message})",
      true);
  ASSERT_TRUE(head.ok()) << head.error();
  for (const auto& e : *entries) EXPECT_TRUE((*head)->matches(e)) << e;
}

}  // namespace
}  // namespace brindlex
