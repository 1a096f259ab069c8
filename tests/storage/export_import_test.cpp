// Export building, the import decision rules, and import analysis and
// execution against real stores: what reaches the file, which items are
// reused, created or renamed, how steps are remapped, and that a file that
// fails its checks changes nothing.

#include "storage/export_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "records/record.h"
#include "runtime/runtime.h"
#include "storage_fixture.h"

namespace brindlex::storage {
namespace {

namespace ei = export_import;
namespace fs = std::filesystem;
using records::ExportedPatternPack;
using records::ExportedPipelineContent;
using records::ExportedProcessor;
using records::ExportFile;
using records::ExportType;
using records::GrokPatternPack;
using records::ImportAction;
using records::Json;
using records::LogPipelineStep;
using records::LogProcessor;
using records::MultilineRule;
using records::NamedPattern;
using records::PipelineTemplate;
using records::ProcessorConfig;
using records::Uuid;
using testing::uuid;
using Type = ProcessorConfig::Type;
using ::testing::ElementsAre;

// The first block of each id tells the kinds apart: zeros for built-in items, a for processors, b
// for user packs, c for pipelines. A wrong id in a failed expectation can thus be placed at once.
constexpr const char* kBuiltinJson = "00000000-0000-4000-8000-000000000001";
constexpr const char* kBuiltinPack = "00000000-0000-4000-8000-000000000002";
constexpr const char* kGrokId = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kRegexId = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kPlainGrokId = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* kPackA = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kPackB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kPipelineId = "cccccccc-0000-4000-8000-000000000001";
// No test stores an item under this id, so a step that carries it refers to a processor the
// library does not hold.
constexpr const char* kGone = "dddddddd-0000-4000-8000-000000000001";

// The fixture's helper fills the record and only the configuration is replaced, so two processors
// made here with equal configurations are the same to the import rules even when id and name
// differ.
LogProcessor processor(const char* id, std::string name, ProcessorConfig config,
                       bool built_in = false) {
  LogProcessor p = testing::processor(id, std::move(name), built_in);
  p.config = std::move(config);
  return p;
}

// Only the patterns are replaced after the fixture's helper ran. The category "Test" that the pack
// export expects further down therefore comes from that helper, and changing it there breaks the
// expected text here.
GrokPatternPack pack(const char* id, std::string name, std::vector<NamedPattern> patterns,
                     bool built_in = false) {
  GrokPatternPack p = testing::pack(id, std::move(name), built_in);
  p.patterns = std::move(patterns);
  return p;
}

// Leaves the input field, the replace flag and the preview limit alone. Steps made this way export
// the first two as null, which the expected pipeline text relies on.
LogPipelineStep step(const char* processor_id, bool stop = true) {
  LogPipelineStep s;
  s.processor_id = uuid(processor_id);
  s.stop_on_success = stop;
  return s;
}

// Three stores of one installation under their own data folder.
struct Library {
  std::shared_ptr<ProcessorStore> processors;
  std::shared_ptr<PipelineStore> pipelines;
  std::shared_ptr<GrokLibraryStore> packs;
  fs::path folder;

  // Names the three stores and no gate, so imports through this value run without one. The
  // shutdown test sets the gate on its own copy.
  ei::ImportStores stores() const { return {processors, pipelines, packs}; }

  // The bytes of the three store files (or "-" for a missing one).
  std::string files() const {
    // The result is compared as a whole, before and after a call, to show that nothing was
    // written. A library that has never saved anything gives "-\n-\n-\n".
    std::string out;
    for (const char* f :
         {"processors/processors.json", "pipelines/pipelines.json", "grok-library/packs.json"}) {
      fs::path p = folder / f;
      std::ifstream in(p, std::ios::binary);
      // A stream that could not be opened tests false. The dash keeps a missing file distinct from
      // an empty one, which would add nothing before the line break.
      out += in ? std::string(std::istreambuf_iterator<char>(in), {}) : "-";
      out += '\n';
    }
    return out;
  }
};

// Gives plain test bodies a running runtime, so they can call the coroutine interface and wait for
// its results. The runtime starts after the base fixture is set up and stops before the base
// fixture is torn down, so it never runs outside the base fixture's own span.
class ExportImportTest : public testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    rt_.start();
  }
  void TearDown() override {
    rt_.stop();
    StorageTest::TearDown();
  }

  // Opens a library in a subfolder of the test's root, so libraries with different names do not
  // share files. The given lists are the starting contents and are not saved by opening: a library
  // opened with built-in items still has no store files until something is written.
  Library open(const std::string& name, std::vector<LogProcessor> processors,
               std::vector<PipelineTemplate> pipelines, std::vector<GrokPatternPack> packs) {
    Library lib;
    lib.folder = root() / name;
    // The callback captures by copy, so it holds its own list and does not depend on this call's
    // parameters.
    lib.processors = ProcessorStore::open(lib.folder, [=] { return processors; }).value();
    lib.pipelines = PipelineStore::open(lib.folder, [=] { return pipelines; }).value();
    lib.packs = GrokLibraryStore::open(lib.folder, [=] { return packs; }).value();
    return lib;
  }

  // The exporting installation: a built-in json processor and pack, a grok
  // processor with additional patterns, a regex processor, a grok processor
  // without additional patterns, two user packs, and a pipeline over them.
  Library source() {
    PipelineTemplate p = testing::pipeline(kPipelineId, "Web pipeline");
    p.description = "web";
    // The grok processor is used twice, to show that the export carries it once and that both
    // steps refer to the same entry. The last step's processor does not exist, so of four steps
    // three are exported.
    p.steps = {step(kGrokId, false), step(kRegexId), step(kGrokId), step(kGone)};
    p.steps[0].input_from_field = "message";
    p.steps[0].replace_input_field = true;
    // Set only so the tests can show that the limit is lost on the way: it must not appear in the
    // export, nor on the step after an import.
    p.steps[1].preview_limit_bytes = 512;
    // The empty braces take the default pattern type, which the export writes as "grok". The 100
    // is the time-out in milliseconds, written as timeoutMs.
    p.multiline_rule = MultilineRule{"^%{TIMESTAMP_ISO8601}", {}, false, 100};
    p.sample_logs = {"2024-01-01 GET /"};
    p.usage_notes = "notes";
    return open("a",
                {processor(kBuiltinJson, "JSON", {Type::Json}, true),
                 processor(kGrokId, "Web grok", {Type::Grok, "%{WEB}", {{"WEB", "%{WORD:w}"}}}),
                 processor(kRegexId, "Status", {Type::Regex, "(?<code>\\d+)"}),
                 processor(kPlainGrokId, "Plain", {Type::Grok, "%{WORD}"})},
                {p},
                {pack(kBuiltinPack, "Core", {{"CORE", "c"}}, true),
                 pack(kPackA, "Web", {{"WEB", "%{WORD:w}"}}), pack(kPackB, "More", {{"M", "m"}})});
  }

  // Results have no empty state, which a spawned task needs until it ends.
  template <class T>
  static boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> a) {
    // Returning the value through an optional gives the task a result type that can be empty
    // before it has finished. The concurrent test passes its spawned imports through here for the
    // same reason.
    co_return co_await std::move(a);
  }
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    // The inner optional is filled whenever the coroutine returns normally, so it is dereferenced
    // without a check. The value is moved into the returned object while the optional it came from
    // is still alive.
    return std::move(*rt_.block_on(wrapped(std::move(a))));
  }
  // Takes the value straight away, so it is meant for exports that must succeed. Tests that expect
  // an error call the library function through run and look at the result.
  ExportFile export_pipeline(const Library& l, const char* id = kPipelineId) {
    return run(ei::export_pipeline(*l.pipelines, *l.processors, *l.packs, uuid(id))).value();
  }
  // Hands back the whole result, not just its value, because many tests need the error text or
  // must see the import fail.
  Result<records::ImportResult> import(const Library& l, const std::string& text) {
    return run(ei::execute_import(l.stores(), text));
  }
  Result<records::ImportPreview> analyze(const Library& l, const std::string& text) {
    return run(ei::analyze_import(l.stores(), text));
  }

  runtime::Runtime rt_{2, 1};
};

// ---------------------------------------------------------------------------
// Decision rules

TEST(ImportRules, SameProcessorConfig) {
  // The additional patterns are a list, not a set: the same two entries in another order make
  // another configuration. Text is compared exactly, so one trailing space in the pattern or in an
  // entry is enough to differ.
  const ProcessorConfig grok{Type::Grok, "%{A}", {{"A", "a"}, {"B", "b"}}};
  struct Case {
    ProcessorConfig a, b;
    bool same;
  } cases[] = {
      {{Type::Json}, {Type::Json}, true},
      {{Type::Logfmt}, {Type::Logfmt}, true},
      {{Type::Json}, {Type::Logfmt}, false},
      {{Type::Regex, "x"}, {Type::Regex, "x"}, true},
      {{Type::Regex, "x"}, {Type::Regex, "X"}, false},
      {{Type::Regex, "x"}, {Type::Grok, "x"}, false},
      {grok, grok, true},
      {grok, {Type::Grok, "%{A}", {{"B", "b"}, {"A", "a"}}}, false},
      {grok, {Type::Grok, "%{A}", {{"A", "a"}}}, false},
      {grok, {Type::Grok, "%{A}", {{"A", "a"}, {"B", "b "}}}, false},
      {grok, {Type::Grok, "%{A} ", grok.additional_patterns}, false},
  };
  for (const auto& c : cases) {
    // Each pair is checked in both directions, since the answer must not depend on which side is
    // the stored processor and which the exported one.
    EXPECT_EQ(ei::same_processor_config(c.a, c.b), c.same) << records::to_compact(c.a);
    EXPECT_EQ(ei::same_processor_config(c.b, c.a), c.same) << records::to_compact(c.b);
  }
}

// Numbers match only within their kind, so 100 and 100.0 differ although their values are equal,
// while 100 stored as signed or unsigned is the same. Key order in an object does not count, order
// in an array does, and a key holding null is not the same as a missing key.
TEST(ImportRules, JsonValuesCompareByKind) {
  struct Case {
    Json a, b;
    bool same;
  } cases[] = {
      {Json(100u), Json(100.0), false},
      {Json(100u), Json(std::int64_t{100}), true},  // a whole number >= 0 however stored
      {Json(std::int64_t{-1}), Json(-1.0), false},
      {Json(std::int64_t{-1}), Json(std::int64_t{-1}), true},
      {Json(0.5), Json(0.5), true},
      {Json("a"), Json("a"), true},
      {Json(true), Json(1u), false},
      {Json(nullptr), Json(nullptr), true},
      {Json::parse(R"({"a":1,"b":[1,2]})"), Json::parse(R"({"b":[1,2],"a":1})"), true},
      {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1.0})"), false},
      {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})"), false},
      {Json::parse("[1,2]"), Json::parse("[2,1]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ei::same_json_value(c.a, c.b), c.same) << c.a.dump() << " " << c.b.dump();
  }
}

TEST(ImportRules, UniqueNameUpToTheFallback) {
  std::vector<std::string> taken = {"Web", "web"};
  EXPECT_EQ(ei::unique_name("Other", taken), "Other");
  // A free name comes back unchanged. For a taken one the suffixes are tried in order: first
  // "(imported)", then the numbers from 1 up to 99, and after those a suffix of hex digits.
  EXPECT_EQ(ei::unique_name("Web", taken), "Web (imported)");
  taken.push_back("Web (imported)");
  EXPECT_EQ(ei::unique_name("Web", taken), "Web (1)");
  // Fills the numbers 1 to 98 and leaves 99 as the last free one, so the next call tests the upper
  // end of the range.
  for (int k = 1; k <= 98; ++k) taken.push_back("Web (" + std::to_string(k) + ")");
  EXPECT_EQ(ei::unique_name("Web", taken), "Web (99)");
  taken.push_back("Web (99)");
  // With "(imported)" and all 99 numbers taken, the name ends in eight lowercase hex digits. Only
  // the form is checked, not a particular value.
  const std::string last = ei::unique_name("Web", taken);
  EXPECT_TRUE(std::regex_match(last, std::regex(R"(Web \([0-9a-f]{8}\))"))) << last;
  // Suffixes go on the unchanged name.
  EXPECT_EQ(ei::unique_name("A (imported)", {"A (imported)"}), "A (imported) (imported)");
}

TEST(ImportRules, PacksAndProcessors) {
  // The first two packs hold the same patterns under different names, and the built-in one
  // occupies "Web (imported)". This sets up both a choice between equal contents and a clash on
  // the first suffix.
  const std::vector<GrokPatternPack> packs = {
      pack(kPackA, "Web", {{"A", "a"}}), pack(kPackB, "Twin", {{"A", "a"}}),
      pack(kBuiltinPack, "Web (imported)", {{"Z", "z"}}, true)};
  auto exported = [](std::string name, std::vector<NamedPattern> patterns) {
    ExportedPatternPack p;
    p.name = std::move(name);
    p.patterns = std::move(patterns);
    return p;
  };
  // Contents decide before names do. "Else" is not a stored name, yet the pack is reused because
  // its patterns match, and of the two equal packs the first in the list is taken.
  EXPECT_EQ(ei::plan_pack_import(packs, exported("Else", {{"A", "a"}})),
            ImportAction::use_existing(uuid(kPackA)));
  // Same name, other contents: "Web" is taken and so is "Web (imported)", which leaves "Web (1)".
  // Names of built-in packs count as taken like those of user packs.
  EXPECT_EQ(ei::plan_pack_import(packs, exported("Web", {{"A", "b"}})),
            ImportAction::rename("Web (1)"));
  // Names are compared with case, so "web" does not clash with "Web" and needs no suffix.
  EXPECT_EQ(ei::plan_pack_import(packs, exported("web", {{"A", "b"}})), ImportAction::create());
  // Patterns must match as a whole list. A pack that holds a stored pack's pattern plus one more
  // is a new pack.
  EXPECT_EQ(ei::plan_pack_import(packs, exported("New", {{"A", "a"}, {"B", "b"}})),
            ImportAction::create());

  const std::vector<LogProcessor> processors = {
      processor(kGrokId, "G", {Type::Grok, "%{A}", {{"A", "a"}, {"B", "b"}}}),
      processor(kBuiltinJson, "JSON", {Type::Json}, true),
      processor(kRegexId, "My JSON", {Type::Json})};
  auto exported_processor = [](std::string name, ProcessorConfig c) {
    ExportedProcessor p;
    p.name = std::move(name);
    p.config = std::move(c);
    return p;
  };
  // Two stored processors have this configuration. The expected one stands earlier in the list,
  // although the later one has the very name the file asks for.
  EXPECT_EQ(ei::plan_processor_import(processors, exported_processor("My JSON", {Type::Json})),
            ImportAction::use_existing(uuid(kBuiltinJson)));
  // The entries are the same but in another order, so the configuration counts as different. The
  // name "G" is then taken, and the processor is created under a new one.
  EXPECT_EQ(
      ei::plan_processor_import(
          processors, exported_processor("G", {Type::Grok, "%{A}", {{"B", "b"}, {"A", "a"}}})),
      ImportAction::rename("G (imported)"));
  EXPECT_EQ(ei::plan_processor_import(processors, exported_processor("L", {Type::Logfmt})),
            ImportAction::create());
}

// The pipeline rule's tests in their order, each rejecting one candidate that
// passes the tests before it; the last candidate passes them all.
TEST(ImportRules, PipelineCandidatesInOrder) {
  const std::vector<LogProcessor> processors = {processor(kGrokId, "G", {Type::Grok, "%{A}"}),
                                                processor(kRegexId, "R", {Type::Regex, "x"})};
  ExportedProcessor dep;
  // Matches the first library processor by configuration alone. The dependency has no name or id
  // set, which shows that a step is tied to a stored processor through what the processor does.
  dep.config = {Type::Grok, "%{A}"};
  const std::vector<ExportedProcessor> deps = {dep};

  ExportedPipelineContent content;
  content.name = "P";
  // In order: the index into the dependencies, the stop flag, the input field, and the replace
  // flag, which is left absent.
  content.steps = {{0, true, "msg", std::nullopt}};
  // The exported rule is kept as raw JSON and writes out every field, including those at their
  // defaults. It must equal the JSON form of the stored rule, which has all four fields as well.
  content.multiline_rule = Json::parse(
      R"({"startPattern":"^x","patternType":"grok","includeBlankLines":false,"timeoutMs":100})");

  auto candidate = [](const char* id, std::vector<LogPipelineStep> steps,
                      std::optional<MultilineRule> rule) {
    PipelineTemplate p = testing::pipeline(id, "P");
    p.steps = std::move(steps);
    p.multiline_rule = std::move(rule);
    return p;
  };
  // Only the start pattern is given. The defaults fill in the rest, and they have to agree with
  // the JSON above, otherwise the last candidate would not match.
  const MultilineRule rule{"^x"};
  LogPipelineStep good = step(kGrokId);
  good.input_from_field = "msg";
  // The exported step has no place for this limit, so a difference in it must not stop a pipeline
  // from being reused.
  good.preview_limit_bytes = 99;  // never compared
  LogPipelineStep other_flag = good;
  other_flag.stop_on_success = false;
  LogPipelineStep other_field = good;
  other_field.input_from_field.reset();
  LogPipelineStep other_replace = good;
  // The exported step leaves this flag absent, and absent is not the same as false. That
  // difference alone rejects the candidate.
  other_replace.replace_input_field = false;
  LogPipelineStep missing = good;
  missing.processor_id = uuid(kGone);
  LogPipelineStep other_config = good;
  // The step points at a processor that exists, but a regex one, while the exported step refers to
  // a grok configuration.
  other_config.processor_id = uuid(kRegexId);

  const char* ids[] = {
      "cccccccc-0000-4000-8000-000000000001", "cccccccc-0000-4000-8000-000000000002",
      "cccccccc-0000-4000-8000-000000000003", "cccccccc-0000-4000-8000-000000000004",
      "cccccccc-0000-4000-8000-000000000005", "cccccccc-0000-4000-8000-000000000006",
      "cccccccc-0000-4000-8000-000000000007", "cccccccc-0000-4000-8000-000000000008",
      "cccccccc-0000-4000-8000-000000000009"};
  // The first eight entries differ from the exported content in one respect each, so if any one
  // test were skipped, an earlier pipeline would be returned instead of the last. The order of
  // entries follows the order of the tests.
  std::vector<PipelineTemplate> library = {
      candidate(ids[0], {good, good}, rule),           // step count
      candidate(ids[1], {good}, std::nullopt),         // rule on one side only
      candidate(ids[2], {good}, MultilineRule{"^y"}),  // different rule
      candidate(ids[3], {other_flag}, rule),           // stopOnSuccess
      candidate(ids[4], {other_field}, rule),          // inputFromField
      candidate(ids[5], {other_replace}, rule),        // replaceInputField
      candidate(ids[6], {missing}, rule),              // processor gone
      candidate(ids[7], {other_config}, rule),         // other configuration
      candidate(ids[8], {good}, rule),                 // equal
  };
  EXPECT_EQ(ei::plan_pipeline_import(library, processors, content, deps),
            ImportAction::use_existing(uuid(ids[8])));

  // A reference past the dependencies matches nothing; a rule that leaves
  // out a default, or writes the time-out as 100.0, is another rule.
  ExportedPipelineContent bad_ref = content;
  // There is one dependency, so 0 is the only valid index and 1 is just past the end. The planner
  // must treat this as no match and not read beyond the list.
  bad_ref.steps[0].processor_ref = 1;
  // With no match the name decides. The candidates are all called "P", so the new pipeline becomes
  // "P (imported)".
  EXPECT_EQ(ei::plan_pipeline_import(library, processors, bad_ref, deps),
            ImportAction::rename("P (imported)"));
  for (
      const char* text :
      {R"({"startPattern":"^x","patternType":"grok","timeoutMs":100})",
       R"({"startPattern":"^x","patternType":"grok","includeBlankLines":false,"timeoutMs":100.0})"}) {
    ExportedPipelineContent other = content;
    // The text is compared as JSON and is not first read into a rule, so a missing default or a
    // time-out written as a decimal number makes a difference although both describe the same
    // behaviour.
    other.multiline_rule = Json::parse(text);
    EXPECT_EQ(ei::plan_pipeline_import(library, processors, other, deps).kind,
              ImportAction::Kind::CreateWithRename)
        << text;
  }
  // No steps and no rule (absent or null) match the first such pipeline.
  library.push_back(candidate("cccccccc-0000-4000-8000-00000000000a", {}, std::nullopt));
  ExportedPipelineContent empty;
  // The stored pipeline is named "P" and this one "E", yet it is still reused, so names play no
  // part in the match. The dependency list may be empty as well, since there is no step to look
  // up.
  empty.name = "E";
  empty.multiline_rule = Json(nullptr);
  EXPECT_EQ(ei::plan_pipeline_import(library, processors, empty, {}),
            ImportAction::use_existing(uuid("cccccccc-0000-4000-8000-00000000000a")));
}

// ---------------------------------------------------------------------------
// Export building

TEST_F(ExportImportTest, PipelineExportCarriesEachProcessorOnceAndOnlyUserPacks) {
  Library a = source();
  ExportFile f = export_pipeline(a);
  EXPECT_EQ(f.version, 1u);
  EXPECT_EQ(f.export_type, ExportType::Pipeline);
  EXPECT_EQ(f.examples.sample_logs, std::vector<std::string>{"2024-01-01 GET /"});
  EXPECT_EQ(f.examples.usage_notes, "notes");
  std::vector<std::string> names;
  for (const auto& p : f.dependencies.processors) names.push_back(p.name);
  // The order is that of first use in the steps. It matters because each step's processorRef is an
  // index into this list.
  EXPECT_THAT(names, ElementsAre("Web grok", "Status"));
  names.clear();
  for (const auto& p : f.dependencies.pattern_packs) names.push_back(p.name);
  // Both user packs travel, although the grok pattern names only WEB. The built-in pack "Core" is
  // left out.
  EXPECT_THAT(names, ElementsAre("Web", "More"));
  // Steps A, B, A, then one whose processor is gone (left out).
  EXPECT_EQ(
      records::write_json(f.content),
      R"({"description":"web","multilineRule":{"includeBlankLines":false,"patternType":"grok",)"
      R"("startPattern":"^%{TIMESTAMP_ISO8601}","timeoutMs":100},"name":"Web pipeline",)"
      R"("steps":[{"inputFromField":"message","processorRef":0,"replaceInputField":true,)"
      R"("stopOnSuccess":false},{"inputFromField":null,"processorRef":1,)"
      R"("replaceInputField":null,"stopOnSuccess":true},{"inputFromField":null,)"
      R"("processorRef":0,"replaceInputField":null,"stopOnSuccess":true}]})");
  // The second step of the source has a limit of 512, so this would fail if the field were written
  // anywhere in the file.
  EXPECT_EQ(records::to_compact(f).find("previewLimitBytes"), std::string::npos);

  // Two exports of an unchanged library differ only in exportedAt.
  ExportFile again = export_pipeline(a);
  // The time of export is the one field that may change between two calls. Copying it lets the
  // comparison cover the rest of the file, including the order of the dependencies.
  again.exported_at = f.exported_at;
  EXPECT_EQ(again, f);

  // The id belongs to a processor, not a pipeline, so the lookup in the pipeline store finds
  // nothing and the export reports it as an error.
  EXPECT_EQ(run(ei::export_pipeline(*a.pipelines, *a.processors, *a.packs, uuid(kGrokId))).error(),
            "Pipeline not found");
}

TEST_F(ExportImportTest, ProcessorAndPackExports) {
  Library a = source();
  // Returns the result itself, so the same helper serves the successful exports and the one with
  // an unknown id.
  auto export_processor = [&](const char* id) {
    return run(ei::export_processor(*a.processors, *a.packs, uuid(id)));
  };
  // Grok with additional patterns: every user pack; without: none, even
  // when its pattern names a pack's pattern; other kinds: none.
  struct Case {
    const char* id;
    std::size_t packs;
  } cases[] = {{kGrokId, 2}, {kPlainGrokId, 0}, {kRegexId, 0}, {kBuiltinJson, 0}};
  for (const auto& c : cases) {
    auto f = export_processor(c.id);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->dependencies.pattern_packs.size(), c.packs) << c.id;
    EXPECT_TRUE(f->dependencies.processors.empty());
    EXPECT_EQ(f->content["originalId"], c.id);
  }
  EXPECT_EQ(export_processor(kBuiltinJson)->content["isBuiltIn"], true);
  EXPECT_EQ(export_processor(kPipelineId).error(), "Processor not found");

  auto p = run(ei::export_pattern_pack(*a.packs, uuid(kBuiltinPack)));
  ASSERT_TRUE(p.ok());
  const std::string compact = records::to_compact(*p);
  // The text is compared from exportType on, because the part before it holds the export time. The
  // user-visible absence of values is written out as null or as an empty list, so fields are not
  // simply dropped.
  EXPECT_EQ(
      compact.substr(compact.find("\"exportType\"")),
      std::string(R"("exportType":"pattern_pack","content":{"category":"Test",)") +
          R"("description":null,"isBuiltIn":true,"name":"Core","originalId":")" + kBuiltinPack +
          R"(","patterns":[{"name":"CORE","pattern":"c"}],"sampleLogs":[],"usageNotes":null},)"
          R"("examples":{"sampleLogs":[],"usageNotes":null},)"
          R"("dependencies":{"processors":[],"patternPacks":[]}})");
  EXPECT_EQ(run(ei::export_pattern_pack(*a.packs, uuid(kGrokId))).error(),
            "Pattern pack not found");
}

// ---------------------------------------------------------------------------
// Import

TEST_F(ExportImportTest, PipelineTravelsToAnotherLibraryAndIsReusedTheSecondTime) {
  Library a = source();
  const std::string text = records::to_pretty(export_pipeline(a));
  // The target has the built-in items but none of the user's, so the five user items in the file,
  // two processors, two packs and the pipeline, must be created.
  Library b = open("b", {processor(kBuiltinJson, "JSON", {Type::Json}, true)}, {},
                   {pack(kBuiltinPack, "Core", {{"CORE", "c"}}, true)});

  auto preview = analyze(b, text);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(b.files(), "-\n-\n-\n");  // the preview wrote nothing
  // The preview lists processors, then packs, then the pipeline. This is not the order of work:
  // the import's messages below start with the packs.
  EXPECT_EQ(records::to_compact(*preview),
            R"({"fileType":"pipeline","items":[)"
            R"({"itemType":"processor","name":"Web grok","action":{"type":"create"}},)"
            R"({"itemType":"processor","name":"Status","action":{"type":"create"}},)"
            R"({"itemType":"pattern_pack","name":"Web","action":{"type":"create"}},)"
            R"({"itemType":"pattern_pack","name":"More","action":{"type":"create"}},)"
            R"({"itemType":"pipeline","name":"Web pipeline","action":{"type":"create"}}],)"
            R"("warnings":[]})");

  auto first = import(b, text);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->created_count, 5u);
  EXPECT_EQ(first->reused_count, 0u);
  // Dependencies come before what needs them: the pipeline is last because its steps need the ids
  // of the processors saved before it.
  EXPECT_THAT(first->messages,
              ElementsAre("Created pattern pack 'Web'", "Created pattern pack 'More'",
                          "Created processor 'Web grok'", "Created processor 'Status'",
                          "Created pipeline 'Web pipeline'"));
  EXPECT_EQ(first->sample_logs, std::vector<std::string>{"2024-01-01 GET /"});

  auto processors = b.processors->list_blocking();
  ASSERT_EQ(processors.size(), 3u);
  // The built-in processor keeps index 0 and the new ones follow in file order. Their ids are read
  // from the store because the import gives them out.
  const Uuid grok = processors[1].id, regex = processors[2].id;
  EXPECT_EQ(processors[1].config, (ProcessorConfig{Type::Grok, "%{WEB}", {{"WEB", "%{WORD:w}"}}}));
  EXPECT_FALSE(processors[1].is_built_in);
  auto pipelines = b.pipelines->list_blocking();
  ASSERT_EQ(pipelines.size(), 1u);
  const PipelineTemplate& p = pipelines[0];
  // The processors created come first and the pipeline last. The two packs were created too, but
  // their ids are not in this list.
  EXPECT_THAT(first->item_ids, ElementsAre(grok, regex, p.id));
  ASSERT_EQ(p.steps.size(), 3u);
  // The indexes 0, 1, 0 from the file have become the ids of the new processors, so both uses of
  // the grok processor lead to one stored item.
  EXPECT_EQ(p.steps[0].processor_id, grok);
  EXPECT_EQ(p.steps[1].processor_id, regex);
  EXPECT_EQ(p.steps[2].processor_id, grok);
  EXPECT_EQ(p.steps[0].input_from_field, "message");
  EXPECT_EQ(p.steps[0].replace_input_field, true);
  EXPECT_FALSE(p.steps[0].stop_on_success);
  EXPECT_FALSE(p.steps[1].preview_limit_bytes.has_value());
  // Written with defaults only, this equals the source's rule that spelled them out, so the rule
  // came through the JSON form unchanged.
  EXPECT_EQ(p.multiline_rule, (MultilineRule{"^%{TIMESTAMP_ISO8601}"}));
  EXPECT_EQ(p.usage_notes, "notes");
  EXPECT_EQ(b.packs->list_blocking().size(), 3u);

  // Again: the preview and the import reuse everything; the preview leaves
  // the files byte-identical.
  const std::string files = b.files();
  preview = analyze(b, text);
  ASSERT_TRUE(preview.ok());
  for (const auto& item : preview->items) {
    EXPECT_EQ(item.action.kind, ImportAction::Kind::UseExisting) << item.name;
  }
  EXPECT_EQ(preview->items.back().action.existing_id, p.id);
  EXPECT_EQ(b.files(), files);
  auto second = import(b, text);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->created_count, 0u);
  EXPECT_EQ(second->reused_count, 5u);
  // When everything is reused, the list holds just the pipeline. Reused dependencies are counted
  // and named in the messages but add no id.
  EXPECT_THAT(second->item_ids, ElementsAre(p.id));
  EXPECT_EQ(second->messages.back(), "Reused pipeline 'Web pipeline'");
  // An import that reuses all its items must leave the stored bytes alone, not merely write back
  // equal lists.
  EXPECT_EQ(b.files(), files);
}

TEST_F(ExportImportTest, DecisionsSeeWhatTheSameImportCreated) {
  // The library already has a pack called "Web" with other patterns, so both packs of that name in
  // the file need a new one.
  Library b = open("b", {}, {}, {pack(kPackA, "Web", {{"X", "x"}})});
  // Two packs with one pattern list, and two with one name.
  const std::string id = kPackB;
  // The packs all get the same original id. They are still told apart, since the decisions here
  // rest on patterns and names.
  auto pack_json = [&](const char* name, const char* pattern) {
    return std::string(R"({"originalId":")") + id + R"(","isBuiltIn":false,"name":")" + name +
           R"(","category":"C","patterns":[{"name":"P","pattern":")" + pattern + R"("}]})";
  };
  const std::string text =
      R"({"version":1,"exportedAt":"2024-01-15T10:30:00Z","exportType":"processor",)"
      R"("content":{"originalId":")" +
      id +
      R"(","isBuiltIn":false,"name":"J","type":"json"},)"
      R"("examples":{"sampleLogs":["s"],"usageNotes":"u"},"dependencies":{"patternPacks":[)" +
      pack_json("Twin", "t") + "," + pack_json("Twin copy", "t") + "," + pack_json("Web", "1") +
      "," + pack_json("Web", "2") + "]}}";

  auto preview = analyze(b, text);
  ASSERT_TRUE(preview.ok()) << preview.error();
  std::vector<std::string> planned;
  for (const auto& i : preview->items)
    planned.push_back(i.item_type + ":" + records::to_compact(i.action));
  // The preview judges each item against the library as it stands, not against the items before
  // it. That is why the copy of "Twin" is shown as created and both "Web" packs get the same new
  // name.
  EXPECT_THAT(
      planned,
      ElementsAre(R"(processor:{"type":"create"})", R"(pattern_pack:{"type":"create"})",
                  R"(pattern_pack:{"type":"create"})",
                  R"x(pattern_pack:{"type":"create_with_rename","new_name":"Web (imported)"})x",
                  R"x(pattern_pack:{"type":"create_with_rename","new_name":"Web (imported)"})x"));

  auto r = import(b, text);
  ASSERT_TRUE(r.ok()) << r.error();
  // The import decides again as it goes. "Twin copy" now finds the "Twin" just created and is
  // reused, and the second "Web" finds "Web (imported)" taken and becomes "Web (1)".
  EXPECT_THAT(r->messages,
              ElementsAre("Created pattern pack 'Twin'", "Reused pattern pack 'Twin copy'",
                          "Created pattern pack 'Web (imported)'", "Created pattern pack 'Web (1)'",
                          "Created processor 'J'"));
  // Three packs and one processor were created, and the one pack reused makes up the five items of
  // the file.
  EXPECT_EQ(r->created_count, 4u);
  EXPECT_EQ(r->reused_count, 1u);
  auto processors = b.processors->list_blocking();
  ASSERT_EQ(processors.size(), 1u);
  EXPECT_THAT(r->item_ids, ElementsAre(processors[0].id));
  EXPECT_EQ(processors[0].sample_logs, std::vector<std::string>{"s"});  // the file's examples
  EXPECT_EQ(processors[0].usage_notes, "u");

  // The same file again creates nothing; the processor id is the same.
  auto again = import(b, text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->created_count, 0u);
  // The processor is what the file was exported for, so its id is reported even when it was
  // reused. This lets the caller lead the user to it either way.
  EXPECT_THAT(again->item_ids, ElementsAre(processors[0].id));
  EXPECT_EQ(again->messages.back(), "Reused processor 'J'");
}

TEST_F(ExportImportTest, BuiltInDependenciesKeepTheirIdOnlyWhereTheLibraryHoldsThem) {
  Library a = open("a",
                   {processor(kBuiltinJson, "JSON", {Type::Json}, true),
                    processor(kRegexId, "Builtin regex", {Type::Regex, "r"}, true)},
                   {[] {
                     PipelineTemplate p = testing::pipeline(kPipelineId, "P");
                     p.steps = {step(kBuiltinJson), step(kRegexId)};
                     return p;
                   }()},
                   {});
  const std::string text = records::to_compact(export_pipeline(a));
  // The other library has the built-in json processor but not the regex one.
  Library b = open("b", {processor(kBuiltinJson, "JSON", {Type::Json}, true)}, {}, {});
  // The preview shows two items, not three. The built-in json processor is already in the library
  // under its own id, so it needs no decision and is not listed.
  auto preview = analyze(b, text);
  ASSERT_TRUE(preview.ok());
  ASSERT_EQ(preview->items.size(), 2u);
  EXPECT_EQ(preview->items[0].name, "Builtin regex");
  auto r = import(b, text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_THAT(r->messages,
              ElementsAre("Created processor 'Builtin regex'", "Created pipeline 'P'"));
  auto processors = b.processors->list_blocking();
  ASSERT_EQ(processors.size(), 2u);
  // A built-in processor that the library does not hold arrives as an ordinary user processor. The
  // built-in mark in the file does not carry over.
  EXPECT_FALSE(processors[1].is_built_in);
  auto steps = b.pipelines->list_blocking()[0].steps;
  // The first step keeps the built-in id from the file, while the second is pointed at the id the
  // new processor received.
  EXPECT_EQ(steps[0].processor_id, uuid(kBuiltinJson));
  EXPECT_EQ(steps[1].processor_id, processors[1].id);
  EXPECT_THAT(r->item_ids, ElementsAre(processors[1].id, b.pipelines->list_blocking()[0].id));
}

// A file that fails a check before the first write leaves every store file
// as it was, whatever it carries before the fault.
TEST_F(ExportImportTest, FilesThatFailTheirChecksChangeNothing) {
  Library a = source();
  Library b = open("b", {processor(kBuiltinJson, "JSON", {Type::Json}, true)}, {}, {});
  // Saves one processor first, so that a real file exists and the comparison covers existing
  // contents as well as files that must not appear.
  ASSERT_TRUE(
      b.processors->upsert_blocking({std::nullopt, "Mine", std::nullopt, {Type::Logfmt}, {}, {}})
          .ok());
  const std::string files = b.files();

  Json good = records::to_value(export_pipeline(a));
  // Starts from a fresh copy of the valid file and applies one change, so each case has a single
  // fault and the cases do not affect one another.
  auto variant = [&](auto change) {
    Json f = good;
    change(f);
    return records::write_json(f);
  };
  // The file carries two processors, so 0 and 1 are the valid indexes. The message counts steps
  // from 1 but gives the reference as written: index 1 of the steps is "step 2", and the reference
  // is "processor 2".
  const std::string ref_past =
      variant([](Json& f) { f["content"]["steps"][1]["processorRef"] = 2; });
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"not json", "Invalid export file: expected ident at line 1 column 2"},
      {variant([](Json& f) { f["content"] = "text"; }),
       "invalid type: string \"text\", expected struct ExportedPipelineContent"},
      {variant([](Json& f) {
         // The export type selects how the content is read. After this change the error names the
         // processor type and no longer the pipeline type.
         f["exportType"] = "processor";
         f["content"] = Json::array();
       }),
       "invalid type: sequence, expected struct ExportedProcessor"},
      {ref_past, "Invalid export file: step 2 refers to processor 2, but the file carries 2"},
      // The last item breaks a save rule: the packs and processors before it
      // are not written either.
      {variant([](Json& f) { f["content"]["name"] = " "; }), "Pipeline name cannot be empty"},
      {variant([](Json& f) { f["dependencies"]["patternPacks"][1]["patterns"] = Json::array(); }),
       "Pack must contain at least one pattern"},
      {variant([](Json& f) { f["dependencies"]["processors"][1]["pattern"] = "  "; }),
       "Regex pattern cannot be empty"},
  };
  for (const auto& c : cases) {
    auto r = import(b, c.text);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // Checked after each case, so a write caused by one faulty file is reported with that case's
    // error text.
    EXPECT_EQ(b.files(), files) << c.error;
  }
  // The preview names the reference fault, and still lists the items.
  auto preview = analyze(b, ref_past);
  // A reference fault is a warning in the preview but an error in the import, so the user can
  // still see what the file contains.
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_THAT(
      preview->warnings,
      ElementsAre("Invalid export file: step 2 refers to processor 2, but the file carries 2"));
  EXPECT_EQ(preview->items.size(), 5u);
}

TEST_F(ExportImportTest, UnreadableMultilineRuleIsDroppedWithAMessage) {
  Library a = source();
  Json f = records::to_value(export_pipeline(a));
  // A newer version number by itself does not stop the file. It adds a warning to the preview, and
  // the import below still succeeds.
  f["version"] = 2;
  // A rule cannot be read without its start pattern. The rest of the pipeline is intact, so only
  // the rule is given up.
  f["content"]["multilineRule"].erase("startPattern");
  const std::string text = records::write_json(f);
  Library b = open("b", {}, {}, {});

  auto preview = analyze(b, text);
  ASSERT_TRUE(preview.ok());
  EXPECT_THAT(preview->warnings,
              ElementsAre("Export file version 2 is newer than supported version 1",
                          "Dropped the multiline rule of pipeline 'Web pipeline': missing field "
                          "`startPattern`"));
  auto r = import(b, text);
  ASSERT_TRUE(r.ok()) << r.error();
  // Looks at the last two messages only, since the ones before them concern the dependencies. The
  // note about the dropped rule follows the message that the pipeline was created.
  EXPECT_THAT(std::vector<std::string>(r->messages.end() - 2, r->messages.end()),
              ElementsAre("Created pipeline 'Web pipeline'",
                          "Dropped the multiline rule of pipeline 'Web pipeline': missing field "
                          "`startPattern`"));
  EXPECT_FALSE(b.pipelines->list_blocking()[0].multiline_rule.has_value());
}

// A failing store write is the one fault that stops an import halfway: what
// was saved before stays, and the store that failed keeps its old list.
TEST_F(ExportImportTest, FailedStoreWriteStopsHalfway) {
  Library a = source();
  const std::string text = records::to_compact(export_pipeline(a));
  Library b = open("b", {}, {}, {});
  // A directory at the path of the temporary file makes creating that file fail. Unlike removed
  // write permission, this also works when the tests run as root.
  fs::create_directories(b.folder / "pipelines/pipelines.tmp");
  auto r = import(b, text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create temporary file at " +
                           (b.folder / "pipelines/pipelines.tmp").string());
  // Packs and processors are saved before pipelines, so both are complete when the pipeline store
  // fails. They are not rolled back.
  EXPECT_EQ(b.packs->list_blocking().size(), 2u);
  EXPECT_EQ(b.processors->list_blocking().size(), 2u);
  // The list in memory is checked here. A store that took over the new list before its file was
  // written would show the pipeline although it was never saved.
  EXPECT_TRUE(b.pipelines->list_blocking().empty());
}

TEST_F(ExportImportTest, ConcurrentImportsOfOneFileCreateEachItemOnce) {
  Library a = source();
  const std::string text = records::to_compact(export_pipeline(a));
  Library b = open("b", {}, {}, {});
  std::vector<runtime::TaskHandle<std::optional<Result<records::ImportResult>>>> tasks;
  for (int i = 0; i < 4; ++i) {
    // The tasks share the same three stores and the same text, so each one may reach its decisions
    // while another is writing.
    tasks.push_back(rt_.spawn(wrapped(ei::execute_import(b.stores(), text))));
  }
  std::uint64_t created = 0, reused = 0;
  for (auto& t : tasks) {
    ASSERT_EQ(t.wait_blocking(), runtime::TaskEnd::completed);
    // The first dereference reaches the optional added by the wrapper, the second the import
    // result within it. The task is known to have completed by then, so both hold a value.
    auto r = std::move(**t.take_result());
    ASSERT_TRUE(r.ok()) << r.error();
    created += r->created_count;
    reused += r->reused_count;
  }
  // Four imports of five items make 20 decisions. One of them creates each item and the other
  // three reuse it, hence 5 and 15. If deciding and saving were not done as one unit, two imports
  // could both find an item missing and create it twice.
  EXPECT_EQ(created, 5u);
  EXPECT_EQ(reused, 15u);
  EXPECT_EQ(b.processors->list_blocking().size(), 2u);
  EXPECT_EQ(b.pipelines->list_blocking().size(), 1u);
  EXPECT_EQ(b.packs->list_blocking().size(), 2u);
}

// A large import writes each store file once, not once per item: what it
// writes stays within a small multiple of the files it leaves (per-item
// rewrites would write the growing file hundreds of times).
TEST_F(ExportImportTest, ALargeImportWritesEachStoreFileOnce) {
  constexpr std::size_t kProcessors = 300;
  ExportFile f;
  f.export_type = ExportType::Pipeline;
  ExportedPipelineContent content;
  content.name = "Many steps";
  for (std::size_t i = 0; i < kProcessors; ++i) {
    ExportedProcessor p;
    p.original_id = Uuid::v4();
    p.name = "Processor " + std::to_string(i);
    // The number at the end makes each configuration unique. Equal ones would be reused within the
    // same import and the count below would be too low.
    p.config = {Type::Regex, "(?<n>\\d+) item-" + std::to_string(i)};
    p.sample_logs = {"12 item-" + std::to_string(i)};
    f.dependencies.processors.push_back(p);
    // Step i refers to processor i, so a shift in the order of processors would show up in the
    // steps as well.
    content.steps.push_back({i, false, std::nullopt, std::nullopt});
  }
  for (std::size_t i = 0; i < 30; ++i) {
    ExportedPatternPack p;
    p.original_id = Uuid::v4();
    p.name = "Pack " + std::to_string(i);
    p.patterns = {{"P" + std::to_string(i), "p-" + std::to_string(i)}};
    f.dependencies.pattern_packs.push_back(p);
  }
  f.content = records::to_value(content);
  const std::string text = records::to_compact(f);
  Library b = open("b", {}, {}, {});

  // Reads the Linux counter of bytes this process has passed to write calls. The file consists of
  // pairs of a name and a number, and the result is 0 when the file or the entry is missing.
  auto written = [] {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
      if (key == "wchar:") return value;
    }
    return std::uint64_t{0};
  };
  // The two readings enclose nothing but the import. The counter covers the whole process, so any
  // other writing in between would be added to the figure.
  const std::uint64_t before = written();
  auto r = import(b, text);
  const std::uint64_t wrote = written() - before;
  ASSERT_TRUE(r.ok()) << r.error();
  // 300 processors, 30 packs and one pipeline give 331 items, all new because the library starts
  // empty.
  EXPECT_EQ(r->created_count, kProcessors + 30 + 1);
  ASSERT_EQ(b.processors->list_blocking().size(), kProcessors);
  // The same order of ids and names as one save per item would give.
  EXPECT_EQ(b.processors->list_blocking()[7].name, "Processor 7");
  // Processor ids come first in the list and packs add none, so index 7 is the eighth processor
  // both in the store and in the result, and the pipeline's id is at the end.
  EXPECT_EQ(b.processors->list_blocking()[7].id, r->item_ids[7]);
  EXPECT_EQ(b.pipelines->list_blocking()[0].steps[7].processor_id, r->item_ids[7]);
  EXPECT_EQ(b.pipelines->list_blocking()[0].id, r->item_ids.back());
  EXPECT_EQ(b.packs->list_blocking()[29].name, "Pack 29");

  const std::uint64_t final_size = b.files().size();
  // One write per file comes to about the final size, and the factor of 3 leaves room for other
  // output. Saving after each of the 300 processors would write that file about 150 times over,
  // since it is half full on average.
  EXPECT_LT(wrote, 3 * final_size) << "wrote " << wrote << " bytes for " << final_size;
}

// The program's end closes the gate: an import that finds it closed before
// its writes answers so and leaves the library as it was.
TEST_F(ExportImportTest, AnImportCaughtByTheProgramsEndWritesNothing) {
  Library a = source();
  const std::string text = records::to_compact(export_pipeline(a));
  Library b = open("b", {}, {}, {});
  // Gives the library a file and one item of its own, so the test can show that existing data is
  // kept and not only that no new files appear.
  ASSERT_TRUE(b.processors->upsert_blocking({std::nullopt, "Existing", {}, {Type::Json}, {}, {}}));
  const std::string files = b.files();

  StoreWriteGate gate;
  auto report = gate.close();
  // No write is under way when the gate closes, so there is nothing to wait for and the report is
  // empty.
  EXPECT_TRUE(report.waited_for.empty());
  ei::ImportStores stores = b.stores();
  // The stores hold a plain pointer to the gate, which must therefore live until the import has
  // ended. It does here, because run waits for the import.
  stores.gate = &gate;
  auto r = run(ei::execute_import(stores, text));
  ASSERT_FALSE(r.ok());
  // Compared with the library's own constant, so callers can tell a stop at shutdown from a fault
  // in the file.
  EXPECT_EQ(r.error(), ei::kImportStoppedByShutdown);
  EXPECT_EQ(b.files(), files);
  EXPECT_EQ(b.processors->list_blocking().size(), 1u);
  EXPECT_TRUE(b.pipelines->list_blocking().empty());

  // The stores stay usable: the gate only held the import back.
  auto again = import(b, text);
  // This import takes a new stores value without the gate. The same text now succeeds, which shows
  // that the refused attempt left no lock or half-made item behind.
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(b.pipelines->list_blocking().size(), 1u);
}

}  // namespace
}  // namespace brindlex::storage
