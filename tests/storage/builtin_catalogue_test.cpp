// The built-in catalogue as data: counts, ids, the fields every built-in
// record carries, the values other parts of the program depend on, and that
// every grok reference in it resolves.

#include "storage/builtin_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_parser/grok.h"

namespace brindlex::storage {
namespace {

using records::LogProcessor;
using records::ProcessorConfig;
using records::Timestamp;
using records::Uuid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Uuid id(std::string_view text) {
  return Uuid::parse(text).value();
}

// Passed to the builders so that two separate builds can be compared as whole records, timestamps
// included.
const Timestamp kInstant{1'705'314'600, 123'000'000};

// Gives a reference into the caller's list, so the list has to be kept in a variable for as long
// as the result is used. A name that is not there throws with its text, which fails the test and
// says which processor was looked for.
const LogProcessor& processor_named(const std::vector<LogProcessor>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
  if (it == list.end()) throw std::runtime_error("no processor " + std::string(name));
  return *it;
}

// The names of the grok references (%{NAME}, %{NAME:field}, %{NAME=def}) in
// a pattern text, in order.
std::vector<std::string> grok_references(const std::string& pattern) {
  // Group 1 is the name alone; the optional tail runs from ':' or '=' to the next closing brace.
  // "%{INT} %{WORD:level}" gives INT and WORD. Static, so the expression is compiled once for all
  // the calls.
  static const std::regex kRef(R"(%\{([A-Za-z0-9_]+)(?:[:=][^}]*)?\})");
  std::vector<std::string> out;
  // The iterator keeps pointing into the pattern and the regex, which both outlive the loop; a
  // default-constructed one marks the end.
  for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), kRef);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// As a set it folds repeated names into one, so its size counts distinct names.
std::set<std::string> default_pattern_names() {
  std::set<std::string> names;
  for (const auto& [name, definition] : grok::default_patterns()) names.emplace(name);
  return names;
}

// ---------------------------------------------------------------------------
// Processors

TEST(BuiltinProcessors, IdsFollowTheGroupRuleInCatalogueOrder) {
  const auto list = builtin_processors(kInstant);
  ASSERT_EQ(list.size(), 74u);

  // Group (fourth id group) -> number of processors, in the order met.
  std::vector<std::pair<std::string, int>> groups;
  // Sets drop duplicates, so their sizes after the loop show whether any id or name came twice.
  std::set<Uuid> ids;
  std::set<std::string> names;
  for (const auto& p : list) {
    const std::string text = p.id.to_string();
    // The first three id groups with their dashes take 8+1+4+1+4+1 = 19 characters. The fourth
    // group then sits at 19 to 22, and the last one starts at 24 after its dash.
    ASSERT_EQ(text.substr(0, 19), "00000000-0000-0000-") << text;
    const std::string group = text.substr(19, 4);
    // Only the latest group is looked at. A group that came back after another had begun would get
    // a second entry and break the comparison below, so this also checks that the members of a
    // group stand together.
    if (groups.empty() || groups.back().first != group) groups.emplace_back(group, 0);
    ++groups.back().second;
    char expected_position[13];
    // The last id group is the processor's position within its group, counted from 1, in
    // hexadecimal and padded to twelve digits: the third of a group ends in 000000000003, a tenth
    // would end in 00000000000a. The thirteenth byte of the buffer is for the terminator.
    std::snprintf(expected_position, sizeof expected_position, "%012x", groups.back().second);
    EXPECT_EQ(text.substr(24), expected_position) << p.name;
    ids.insert(p.id);
    names.insert(p.name);
  }
  EXPECT_EQ(ids.size(), 74u);
  EXPECT_EQ(names.size(), 74u);
  // The group labels are hexadecimal too, so 000f is followed by 0010. The counts add up to the 74
  // processors; adding a processor to a group means raising its number here as well as the totals.
  const std::vector<std::pair<std::string, int>> expected = {
      {"0000", 5}, {"0001", 5}, {"0002", 7}, {"0003", 5}, {"0004", 4}, {"0005", 5},
      {"0006", 3}, {"0007", 2}, {"0008", 3}, {"0009", 2}, {"000a", 5}, {"000b", 5},
      {"000c", 3}, {"000d", 6}, {"000e", 4}, {"000f", 4}, {"0010", 2}, {"0020", 4}};
  EXPECT_EQ(groups, expected);
}

TEST(BuiltinProcessors, RecordsAreBuiltInWithOneInstantAndFixedKinds) {
  const auto list = builtin_processors(kInstant);
  std::map<ProcessorConfig::Type, int> kinds;
  for (const auto& p : list) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.is_built_in);
    EXPECT_EQ(p.created_at, kInstant);
    EXPECT_EQ(p.updated_at, kInstant);
    EXPECT_FALSE(p.last_used_at.has_value());
    ASSERT_TRUE(p.description.has_value());
    EXPECT_FALSE(p.description->empty());
    EXPECT_TRUE(p.config.additional_patterns.empty());
    // Compares two truth values: the pattern is empty exactly when the type is not Grok. It fails
    // both for a Grok record without a pattern and for a JSON or Logfmt record that carries one.
    EXPECT_EQ(p.config.pattern.empty(), p.config.type != ProcessorConfig::Type::Grok);
    ++kinds[p.config.type];
  }
  // 7 + 2 + 65 make up the 74 records. A type that was never met reads as 0, because the map
  // creates the missing entry on access.
  EXPECT_EQ(kinds[ProcessorConfig::Type::Json], 7);
  EXPECT_EQ(kinds[ProcessorConfig::Type::Logfmt], 2);
  EXPECT_EQ(kinds[ProcessorConfig::Type::Grok], 65);
  EXPECT_EQ(kinds[ProcessorConfig::Type::Regex], 0);
}

TEST(BuiltinProcessors, EachBuildIsNewAndDiffersOnlyInItsTimestamps) {
  auto first = builtin_processors();
  auto second = builtin_processors();
  // The braces copy both lists, so this loop leaves the originals alone for the steps below.
  for (const auto& list : {first, second}) {
    for (const auto& p : list) {
      EXPECT_EQ(p.created_at, list.front().created_at);
      // Held against created_at on purpose: one build uses a single instant for both fields of all
      // its records.
      EXPECT_EQ(p.updated_at, list.front().created_at);
    }
  }
  // The two builds may have read the clock at different moments. With the timestamps made equal,
  // whole records can be compared, and whatever still differs is a real difference in the data.
  for (auto& p : first) p.created_at = p.updated_at = kInstant;
  for (auto& p : second) p.created_at = p.updated_at = kInstant;
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, builtin_processors(kInstant));
}

TEST(BuiltinProcessors, SampleLinesAndUsageNotesComeInTheStatedNumbers) {
  const auto list = builtin_processors(kInstant);
  std::map<std::size_t, std::vector<std::string>> by_sample_count;
  std::vector<std::string> without_notes;
  for (const auto& p : list) {
    by_sample_count[p.sample_logs.size()].push_back(p.name);
    if (!p.usage_notes) without_notes.push_back(p.name);
    if (p.usage_notes) {
      EXPECT_FALSE(p.usage_notes->empty()) << p.name;
    }
    for (const auto& s : p.sample_logs) EXPECT_FALSE(s.empty()) << p.name;
  }
  // Names are collected in catalogue order, so moving a processor can fail this check even when
  // its samples are unchanged.
  EXPECT_THAT(by_sample_count[0],
              ElementsAre("JSON", "Logfmt", "Apache Combined Log", "Syslog", "Common Log Format",
                          "Docker JSON Log", "Syslog Wrapper", "Tauri (Webview)", "Vite HMR"));
  // 9 without samples, 28 with one, 36 with two and 1 with three account for all 74.
  EXPECT_EQ(by_sample_count[1].size(), 28u);
  EXPECT_EQ(by_sample_count[2].size(), 36u);
  EXPECT_THAT(by_sample_count[3], ElementsAre("PHP - Laravel/Monolog"));
  // The lookups above could have added only the keys 0 to 3, so a size of 4 means that no
  // processor has more than three samples.
  EXPECT_EQ(by_sample_count.size(), 4u);
  // Not the same list as the one without samples: Tauri (Webview) and Vite HMR have no samples but
  // do have notes.
  EXPECT_THAT(without_notes, ElementsAre("JSON", "Logfmt", "Apache Combined Log", "Syslog",
                                         "Common Log Format", "Docker JSON Log", "Syslog Wrapper"));
}

// The ids that the envelope presets, the pipelines and the front end use.
TEST(BuiltinProcessors, ReferencedIdsNameTheirProcessors) {
  const auto list = builtin_processors(kInstant);
  struct Case {
    std::string_view id;
    std::string_view name;
    ProcessorConfig::Type type;
  };
  // The first seven rows go through the named constants, the others spell the id out. A literal id
  // ends in its position within the group, so HAProxy has to stay fifth in 000a and CloudFront
  // fourth in 000d.
  const Case cases[] = {
      {builtin_ids::kJsonProcessor, "JSON", ProcessorConfig::Type::Json},
      {builtin_ids::kLogfmtProcessor, "Logfmt", ProcessorConfig::Type::Logfmt},
      {builtin_ids::kKubernetesCriProcessor, "Kubernetes CRI", ProcessorConfig::Type::Grok},
      {builtin_ids::kDockerJsonProcessor, "Docker JSON Log", ProcessorConfig::Type::Json},
      {builtin_ids::kSyslogWrapperProcessor, "Syslog Wrapper", ProcessorConfig::Type::Grok},
      {builtin_ids::kRfc5424WrapperProcessor, "RFC 5424 Syslog Wrapper",
       ProcessorConfig::Type::Grok},
      {builtin_ids::kTimestampPrefixProcessor, "Timestamp Prefix", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-0020-000000000001", "Tauri (Webview)", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-0020-000000000002", "Vite HMR", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-0020-000000000003", "Django (Multiline)", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-0020-000000000004", "Laravel (with JSON)", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-000a-000000000005", "HAProxy", ProcessorConfig::Type::Grok},
      {"00000000-0000-0000-000d-000000000004", "AWS - CloudFront", ProcessorConfig::Type::Grok},
  };
  for (const auto& c : cases) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == id(c.id); });
    // Has to stop the test here, since the lines after it read through the iterator.
    ASSERT_NE(it, list.end()) << c.id;
    EXPECT_EQ(it->name, c.name);
    EXPECT_EQ(it->config.type, c.type) << c.name;
  }
}

TEST(BuiltinProcessors, SharedPatternsAndTabSeparatedCloudFront) {
  const auto list = builtin_processors(kInstant);
  EXPECT_EQ(processor_named(list, "NGINX - Access").config.pattern,
            processor_named(list, "Apache Combined Log").config.pattern);
  EXPECT_EQ(processor_named(list, "PHP - Symfony").config.pattern,
            processor_named(list, "PHP - Laravel/Monolog").config.pattern);

  const auto& cloudfront = processor_named(list, "AWS - CloudFront").config.pattern;
  // Eleven fields joined by ten tabs. The adjacent literals form one string, so a separator at the
  // end of a row, as after bytes_sent, is easily lost when the rows are rearranged.
  EXPECT_EQ(cloudfront,
            "%{DATE:date}\t%{TIME:time}\t%{WORD:edge_location}\t%{NUMBER:bytes_sent}\t"
            "%{IP:client_ip}\t%{WORD:method}\t%{HOSTNAME:host}\t%{URIPATHPARAM:uri_stem}\t"
            "%{NUMBER:status}\t%{DATA:referrer}\t%{DATA:user_agent}");
  EXPECT_EQ(std::count(cloudfront.begin(), cloudfront.end(), ' '), 0);
  // Its sample keeps the tabs of the format.
  const auto& sample = processor_named(list, "AWS - CloudFront").sample_logs.at(0);
  // Ten tabs are the least that can separate the pattern's eleven fields. If an editor turned them
  // into spaces, the sample would no longer fit its own pattern.
  EXPECT_GE(std::count(sample.begin(), sample.end(), '\t'), 10);
  // The slow-query sample is one text of three lines.
  const auto& slow = processor_named(list, "MySQL - Slow Query").sample_logs;
  ASSERT_EQ(slow.size(), 1u);
  // Two line feeds separate three lines, so the text must not end in one.
  EXPECT_EQ(std::count(slow[0].begin(), slow[0].end(), '\n'), 2);
}

// ---------------------------------------------------------------------------
// Grok references across the catalogue

TEST(BuiltinCatalogue, DefaultPatternSetHasTheExpectedSize) {
  EXPECT_EQ(default_pattern_names().size(), 320u);
}

TEST(BuiltinCatalogue, ProcessorAndMultilineReferencesNameDefaultPatterns) {
  const auto defaults = default_pattern_names();
  for (const auto& p : builtin_processors(kInstant)) {
    // The other types have an empty pattern and so nothing to look up.
    if (p.config.type != ProcessorConfig::Type::Grok) continue;
    const auto refs = grok_references(p.config.pattern);
    // Without this a pattern with no reference at all would pass unnoticed, as the loop after it
    // would have nothing to check.
    EXPECT_FALSE(refs.empty()) << p.name;
    for (const auto& ref : refs) EXPECT_TRUE(defaults.count(ref)) << p.name << ": " << ref;
  }
  for (const auto& pipeline : builtin_pipelines(kInstant)) {
    if (!pipeline.multiline_rule) continue;
    // A rule written as a plain regular expression, such as Spring Boot's, has no references and
    // passes with an empty list. Django's gives TIMESTAMP_ISO8601, INT and WORD.
    for (const auto& ref : grok_references(pipeline.multiline_rule->start_pattern)) {
      EXPECT_TRUE(defaults.count(ref)) << pipeline.name << ": " << ref;
    }
  }
}

// A pack pattern names default patterns and patterns of its own pack only,
// with one exception kept on purpose: URIQUERY, which nothing defines.
TEST(BuiltinCatalogue, PackReferencesResolveWithinThePackExceptUriQuery) {
  const auto defaults = default_pattern_names();
  // Were URIQUERY a default pattern, the one exception expected below could not show up; this says
  // so first.
  ASSERT_FALSE(defaults.count("URIQUERY"));
  std::vector<std::string> unresolved;
  std::set<std::string> all_pack_names;
  for (const auto& pack : builtin_grok_packs(kInstant)) {
    // All names of the pack are gathered before any pattern is checked, so a pattern may refer to
    // one that comes later in the same pack. Names of other packs do not count.
    std::set<std::string> own;
    for (const auto& np : pack.patterns) own.insert(np.name);
    all_pack_names.insert(own.begin(), own.end());
    for (const auto& np : pack.patterns) {
      for (const auto& ref : grok_references(np.pattern)) {
        if (!defaults.count(ref) && !own.count(ref)) unresolved.push_back(np.name + " -> " + ref);
      }
    }
  }
  // Exactly one entry: a second pattern using URIQUERY, or a second use in this one, would fail
  // too.
  EXPECT_THAT(unresolved, ElementsAre("ELB_URIPATHQUERY -> URIQUERY"));
  // Looks across all packs, to show that the name is not merely defined in a different pack.
  EXPECT_FALSE(all_pack_names.count("URIQUERY"));
}

TEST(BuiltinCatalogue, TwentyThreePackNamesAreAlsoDefaultNames) {
  const auto defaults = default_pattern_names();
  int shared = 0;
  for (const auto& pack : builtin_grok_packs(kInstant)) {
    // Counts occurrences, which here equal distinct names because no pack pattern name is used
    // twice; the pack list test checks that. A name added to either the packs or the defaults can
    // change the sum.
    for (const auto& np : pack.patterns) shared += defaults.count(np.name) ? 1 : 0;
  }
  EXPECT_EQ(shared, 23);
}

// ---------------------------------------------------------------------------
// Pipelines

TEST(BuiltinPipelines, RecordsIdsAndTexts) {
  const auto list = builtin_pipelines(kInstant);
  // The loop below indexes the expected rows by position, so the lengths have to agree before it
  // starts.
  ASSERT_EQ(list.size(), 7u);
  struct Expected {
    std::string_view id;
    std::string_view name;
    bool notes;
    std::size_t samples;
    bool multiline;
  };
  // Unlike with the processors, the last number of an id is not its position: Tauri is third and
  // ends in 4. The rows follow the order in which the catalogue gives the pipelines.
  const Expected expected[] = {
      {"10000000-0000-0000-0000-000000000001", "JSON", false, 0, false},
      {"10000000-0000-0000-0000-000000000002", "Logfmt", false, 0, false},
      {"10000000-0000-0000-0000-000000000004", "Tauri", true, 0, false},
      {"10000000-0000-0000-0000-000000000005", "Docker", true, 1, false},
      {"10000000-0000-0000-0000-000000000006", "Django", true, 1, true},
      {"10000000-0000-0000-0000-000000000007", "Laravel", true, 1, false},
      {"10000000-0000-0000-0000-000000000008", "Spring Boot", true, 1, true},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& p = list[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.id, id(expected[i].id));
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_TRUE(p.description.has_value());
    EXPECT_EQ(p.usage_notes.has_value(), expected[i].notes);
    EXPECT_EQ(p.sample_logs.size(), expected[i].samples);
    EXPECT_EQ(p.multiline_rule.has_value(), expected[i].multiline);
    EXPECT_TRUE(p.is_built_in);
    EXPECT_FALSE(p.is_auto_detected);
    EXPECT_EQ(p.created_at, kInstant);
    EXPECT_EQ(p.updated_at, kInstant);
  }
  // Positions 4 and 6 are Django and Spring Boot, the two rows marked as multiline.
  const auto& rule = *list[4].multiline_rule;
  EXPECT_EQ(rule.start_pattern, "%{TIMESTAMP_ISO8601:timestamp},%{INT} %{WORD:level}");
  EXPECT_EQ(rule.pattern_type, records::MultilinePatternType::Grok);
  EXPECT_TRUE(rule.include_blank_lines);
  EXPECT_EQ(rule.timeout_ms, 100u);
  const auto& spring = *list[6].multiline_rule;
  // A raw string, so the backslashes reach the rule as they stand. It matches text that begins
  // with a date shaped like 2024-01-15.
  EXPECT_EQ(spring.start_pattern, R"(^\d{4}-\d{2}-\d{2})");
  EXPECT_EQ(spring.pattern_type, records::MultilinePatternType::Regex);
  EXPECT_FALSE(spring.include_blank_lines);
}

TEST(BuiltinPipelines, StepsChainBuiltInProcessors) {
  const auto processors = builtin_processors(kInstant);
  std::map<Uuid, std::string> names;
  for (const auto& p : processors) names[p.id] = p.name;

  // "name:stop[:input]" per step.
  std::map<std::string, std::vector<std::string>> steps;
  for (const auto& pipeline : builtin_pipelines(kInstant)) {
    for (const auto& s : pipeline.steps) {
      // Stops before the lookup by id further down, which would otherwise add an empty name for an
      // unknown processor.
      ASSERT_TRUE(names.count(s.processor_id)) << pipeline.name;
      EXPECT_FALSE(s.preview_limit_bytes.has_value());
      // The two input settings come as a pair, both set or both absent; where they are set, the
      // replace flag has to be true.
      EXPECT_EQ(s.input_from_field.has_value(), s.replace_input_field.has_value());
      if (s.replace_input_field) {
        EXPECT_TRUE(*s.replace_input_field);
      }
      // Puts a step into one short text so that a whole chain can be compared at once. Docker's
      // second step becomes "JSON:stop:content": processor JSON, stop on success, input from the
      // field content.
      std::string text = names[s.processor_id] + (s.stop_on_success ? ":stop" : ":go");
      if (s.input_from_field) text += ":" + *s.input_from_field;
      steps[pipeline.name].push_back(text);
    }
  }
  // A pipeline missing from the catalogue reads as an empty list here and fails the match.
  EXPECT_THAT(steps["JSON"], ElementsAre("JSON:stop"));
  EXPECT_THAT(steps["Logfmt"], ElementsAre("Logfmt:stop"));
  EXPECT_THAT(steps["Tauri"], ElementsAre("Tauri (Webview):stop", "Vite HMR:stop"));
  EXPECT_THAT(steps["Docker"], ElementsAre("Kubernetes CRI:go", "JSON:stop:content"));
  EXPECT_THAT(steps["Django"], ElementsAre("Django (Multiline):stop"));
  EXPECT_THAT(steps["Laravel"], ElementsAre("Laravel (with JSON):go", "JSON:stop:json_payload"));
  EXPECT_THAT(steps["Spring Boot"], ElementsAre("Java - Spring Boot:stop"));
}

TEST(BuiltinPipelines, BuildsDifferOnlyInTheirTimestamps) {
  auto first = builtin_pipelines();
  for (const auto& p : first) {
    EXPECT_EQ(p.created_at, first.front().created_at);
    EXPECT_EQ(p.updated_at, first.front().created_at);
  }
  // The default build carries its own instant; once that is replaced, it must equal the build made
  // for the fixed one.
  for (auto& p : first) p.created_at = p.updated_at = kInstant;
  EXPECT_EQ(first, builtin_pipelines(kInstant));
}

// ---------------------------------------------------------------------------
// Grok packs

TEST(BuiltinGrokPacks, PacksAndTheirPatternLists) {
  const auto list = builtin_grok_packs(kInstant);
  ASSERT_EQ(list.size(), 10u);
  // The last digits count the packs in hexadecimal, so the tenth ends in a.
  const char* const ids[] = {
      "30000000-0000-0000-0000-000000000001", "30000000-0000-0000-0000-000000000002",
      "30000000-0000-0000-0000-000000000003", "30000000-0000-0000-0000-000000000004",
      "30000000-0000-0000-0000-000000000005", "30000000-0000-0000-0000-000000000006",
      "30000000-0000-0000-0000-000000000007", "30000000-0000-0000-0000-000000000008",
      "30000000-0000-0000-0000-000000000009", "30000000-0000-0000-0000-00000000000a"};
  // Patterns per pack, in the same order as the ids; they add up to the 40 checked after the loop.
  const std::size_t counts[] = {2, 4, 6, 6, 4, 5, 3, 4, 3, 3};
  std::set<std::string> names;
  std::map<std::string, std::string> by_name;
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& pack = list[i];
    SCOPED_TRACE(pack.name);
    EXPECT_EQ(pack.id.to_string(), ids[i]);
    EXPECT_EQ(pack.patterns.size(), counts[i]);
    EXPECT_TRUE(pack.is_built_in);
    EXPECT_FALSE(pack.source_file.has_value());
    EXPECT_TRUE(pack.sample_logs.empty());
    // The first two packs have no usage notes; all from the third on do.
    EXPECT_EQ(pack.usage_notes.has_value(), i >= 2);
    EXPECT_TRUE(pack.description.has_value());
    EXPECT_FALSE(pack.category.empty());
    EXPECT_EQ(pack.created_at, kInstant);
    EXPECT_EQ(pack.updated_at, kInstant);
    for (const auto& np : pack.patterns) {
      names.insert(np.name);
      by_name[np.name] = np.pattern;
      EXPECT_FALSE(np.pattern.empty()) << np.name;
    }
    total += pack.patterns.size();
  }
  EXPECT_EQ(total, 40u);
  // Equal to the total above, so no pattern name appears twice, within a pack or across packs.
  // That also means that no entry of by_name was overwritten.
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(by_name["K8S_POD_NAME"], by_name["K8S_NAMESPACE"]);
  // Escapes stay two-character regular-expression escapes.
  EXPECT_EQ(by_name["GREEDYDATA_MULTILINE"], "(.|\\r|\\n)*");
  // Keeps the reference to URIQUERY in the text, which the test of pack references expects as its
  // single unresolved name.
  EXPECT_EQ(by_name["ELB_URIPATHQUERY"], "%{URIPATH:path}(?:\\?%{URIQUERY:query})?");
}

TEST(BuiltinGrokPacks, BuildsDifferOnlyInTheirTimestamps) {
  auto first = builtin_grok_packs();
  for (const auto& p : first) {
    // All packs of one build share the first pack's instant, in both timestamp fields.
    EXPECT_EQ(p.created_at, first.front().created_at);
    EXPECT_EQ(p.updated_at, first.front().created_at);
  }
  for (auto& p : first) p.created_at = p.updated_at = kInstant;
  EXPECT_EQ(first, builtin_grok_packs(kInstant));
}

}  // namespace
}  // namespace brindlex::storage
