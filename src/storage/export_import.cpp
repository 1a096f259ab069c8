/*
 * Turns stored processors, pipelines and pattern packs into a portable export file, and turns such
 * a file's text back into library records. Both directions of import begin with read_import, which
 * parses and checks the text. analyze_import then reports a decision per item without writing,
 * while execute_import takes the three store locks, lets plan_import build the new records in
 * memory, and appends them. The decisions rest on content: equal content is reused whatever its
 * name, and other items are created, under a free name when theirs is taken. Content keys held in
 * LibraryIndex stand in for pairwise comparison of packs and processors.
 */
#include "storage/export_import.h"

#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "storage/uuid_hash.h"

namespace brindlex::storage::export_import {

using records::ExportDependencies;
using records::ExportedPatternPack;
using records::ExportedPipelineContent;
using records::ExportedPipelineStep;
using records::ExportedProcessor;
using records::ExportFile;
using records::ExportType;
using records::GrokPatternPack;
using records::ImportAction;
using records::ImportPreview;
using records::ImportPreviewItem;
using records::ImportResult;
using records::Json;
using records::LogPipelineStep;
using records::LogProcessor;
using records::MultilineRule;
using records::PipelineTemplate;
using records::ProcessorConfig;
using records::Timestamp;
using records::Uuid;

// ---------------------------------------------------------------------------
// Export building

namespace {

// The type is tested as well as the list, so patterns left in the config of a processor that is
// not Grok do not pull packs into the export.
bool has_additional_patterns(const LogProcessor& p) {
  return p.config.type == ProcessorConfig::Type::Grok && !p.config.additional_patterns.empty();
}

// Shared last step of the three exports. Samples and notes of the exported item go into
// f.examples, and plan_import reads them back from there for the main item, so the two sides must
// stay in step.
ExportFile finish_export(ExportType type, Json content, const std::vector<std::string>& samples,
                         const std::optional<std::string>& notes, ExportDependencies deps) {
  ExportFile f;
  f.version = records::kExportVersion;
  f.export_type = type;
  f.content = std::move(content);
  f.examples = {samples, notes};
  f.dependencies = std::move(deps);
  // Taken once per build, after the content was made.
  f.exported_at = Timestamp::now();
  return f;
}

}  // namespace

boost::asio::awaitable<Result<ExportFile>> export_processor(ProcessorStore& processors,
                                                            GrokLibraryStore& packs, Uuid id) {
  auto processor = co_await processors.get(id);
  if (!processor) co_return Error{"Processor not found"};
  ExportDependencies deps;
  // A grok processor with patterns of its own brings along the packs that are not built in. The
  // packs are not matched against the patterns it uses, so the file carries the whole set of them.
  if (has_additional_patterns(*processor)) {
    for (const GrokPatternPack& pack : co_await packs.list()) {
      if (!pack.is_built_in) deps.pattern_packs.push_back(ExportedPatternPack::from_pack(pack));
    }
  }
  Json content = records::to_value(ExportedProcessor::from_processor(*processor));
  co_return finish_export(ExportType::Processor, std::move(content), processor->sample_logs,
                          processor->usage_notes, std::move(deps));
}

boost::asio::awaitable<Result<ExportFile>> export_pipeline(PipelineStore& pipelines,
                                                           ProcessorStore& processors,
                                                           GrokLibraryStore& packs, Uuid id) {
  auto pipeline = co_await pipelines.get(id);
  if (!pipeline) co_return Error{"Pipeline not found"};

  // Maps a processor id to its index in deps.processors, which is what a step in the file stores
  // in place of the id. For steps A, B, A the map holds A=0 and B=1, and the steps are written
  // with references 0, 1, 0.
  std::unordered_map<Uuid, std::uint64_t, UuidHash> position;
  std::unordered_set<Uuid, UuidHash> packs_taken;
  ExportDependencies deps;
  for (const LogPipelineStep& step : pipeline->steps) {
    // A processor used by several steps is exported once; later steps share its index. A processor
    // that is no longer stored gets no entry, and the second loop uses that absence to leave its
    // steps out.
    if (position.count(step.processor_id)) continue;
    auto processor = co_await processors.get(step.processor_id);
    if (!processor) continue;
    // The size is read before the push_back below, so it equals the index the processor is about
    // to get. Swapping the two lines would shift the references by one.
    position.emplace(step.processor_id, deps.processors.size());
    deps.processors.push_back(ExportedProcessor::from_processor(*processor));
    if (!has_additional_patterns(*processor)) continue;
    for (const GrokPatternPack& pack : co_await packs.list()) {
      // insert reports false for an id already taken, so a pack is written once even when several
      // grok processors in the pipeline lead here.
      if (pack.is_built_in || !packs_taken.insert(pack.id).second) continue;
      deps.pattern_packs.push_back(ExportedPatternPack::from_pack(pack));
    }
  }

  ExportedPipelineContent content;
  content.name = pipeline->name;
  content.description = pipeline->description;
  for (const LogPipelineStep& step : pipeline->steps) {
    auto at = position.find(step.processor_id);
    if (at == position.end()) continue;  // its processor is gone: no step to carry
    content.steps.push_back(
        {at->second, step.stop_on_success, step.input_from_field, step.replace_input_field});
  }
  if (pipeline->multiline_rule)
    content.multiline_rule = records::to_value(*pipeline->multiline_rule);

  co_return finish_export(ExportType::Pipeline, records::to_value(content), pipeline->sample_logs,
                          pipeline->usage_notes, std::move(deps));
}

boost::asio::awaitable<Result<ExportFile>> export_pattern_pack(GrokLibraryStore& packs, Uuid id) {
  auto pack = co_await packs.get(id);
  if (!pack) co_return Error{"Pattern pack not found"};
  Json content = records::to_value(ExportedPatternPack::from_pack(*pack));
  co_return finish_export(ExportType::PatternPack, std::move(content), pack->sample_logs,
                          pack->usage_notes, {});
}

// ---------------------------------------------------------------------------
// Decision rules

bool same_processor_config(const ProcessorConfig& a, const ProcessorConfig& b) {
  // Decides whether an imported processor can be replaced by a stored one. Just the fields that
  // matter for the type are compared, and config_key must follow the same choice of fields or the
  // index and this function would disagree.
  if (a.type != b.type) return false;
  switch (a.type) {
    case ProcessorConfig::Type::Json:
    case ProcessorConfig::Type::Logfmt:
      return true;
    case ProcessorConfig::Type::Regex:
      return a.pattern == b.pattern;
    case ProcessorConfig::Type::Grok:
      // The additional patterns are compared as a list, so the same patterns in another order
      // count as a different config.
      return a.pattern == b.pattern && a.additional_patterns == b.additional_patterns;
  }
  return false;
}

namespace {

// A JSON number sorted into one of three classes, with its value in the matching member: u for
// kWhole, i for kNegative, f for kFloat. The other two members stay zero.
struct NumberKind {
  enum { kWhole, kNegative, kFloat } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

NumberKind number_kind(const Json& v) {
  // This test has to come first, because is_number_integer is also true for unsigned values, and
  // reading a very large one as int64_t would lose its value.
  if (v.is_number_unsigned()) return {NumberKind::kWhole, v.get<std::uint64_t>()};
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // A non-negative signed integer joins the unsigned ones, so that 5 built from a signed C++
    // value and 5 parsed from text compare equal. A signed 5 gives kWhole with u = 5, and -5 gives
    // kNegative with i = -5.
    if (i >= 0) return {NumberKind::kWhole, static_cast<std::uint64_t>(i)};
    return {NumberKind::kNegative, 0, i};
  }
  return {NumberKind::kFloat, 0, 0, v.get<double>()};
}

}  // namespace

// Structural equality that ignores how an integer is stored but keeps integers and floats apart:
// signed 1 equals unsigned 1, while 1 and 1.0 differ. Numbers are handled before the type check,
// since that check would reject the signed and unsigned pair.
bool same_json_value(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    const NumberKind x = number_kind(a);
    const NumberKind y = number_kind(b);
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case NumberKind::kWhole:
        return x.u == y.u;
      case NumberKind::kNegative:
        return x.i == y.i;
      case NumberKind::kFloat:
        return x.f == y.f;
    }
    return false;
  }
  // From here on at least one side is not a number, so differing types mean differing values.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json_value(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each key of a in b proves that the key sets match, so no second
      // pass from b to a is needed. Key order plays no part.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json_value(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      // Reached by strings, booleans, null and the other types without children, for which the
      // library's own comparison is enough.
      return a == b;
  }
}

namespace {

// The free-name rule over any set of taken names.
template <class Taken>
std::string free_name(std::string_view name, const Taken& taken) {
  // Tries the name itself, then "web (imported)", then "web (1)" up to "web (99)". With "web" and
  // "web (imported)" taken, the answer is "web (1)". After those 101 candidates it ends the search
  // with the first eight characters of a random UUID.
  const std::string base(name);
  if (!taken(base)) return base;
  if (std::string c = base + " (imported)"; !taken(c)) return c;
  for (int k = 1; k <= 99; ++k) {
    if (std::string c = base + " (" + std::to_string(k) + ")"; !taken(c)) return c;
  }
  return base + " (" + Uuid::v4().to_string().substr(0, 8) + ")";
}

// Appends `text` so that no two different lists of texts give one key.
void add_key_part(std::string& key, std::string_view text) {
  // The length prefix marks where a text ends, whatever characters it holds. The texts "ab" and
  // "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; plain joining would give "abc" for
  // both.
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

// Content key of a pack: names and patterns in list order. Description, category and the pack's
// own name stay out, so packs that differ only in those count as the same content.
std::string patterns_key(const std::vector<records::NamedPattern>& patterns) {
  std::string key;
  for (const records::NamedPattern& p : patterns) {
    add_key_part(key, p.name);
    add_key_part(key, p.pattern);
  }
  return key;
}

// Equal exactly when same_processor_config holds.
std::string config_key(const ProcessorConfig& c) {
  // The type leads the key as one character, so a Regex and a Grok config with the same pattern
  // text get different keys.
  std::string key(1, static_cast<char>('0' + static_cast<int>(c.type)));
  switch (c.type) {
    case ProcessorConfig::Type::Json:
    case ProcessorConfig::Type::Logfmt:
      break;
    case ProcessorConfig::Type::Regex:
      add_key_part(key, c.pattern);
      break;
    case ProcessorConfig::Type::Grok:
      add_key_part(key, c.pattern);
      // Needs no separator, because the pattern before it carries its own length. An empty list
      // adds nothing.
      key += patterns_key(c.additional_patterns);
      break;
  }
  return key;
}

// A library of packs or processors as the decision rules see it: the first
// item (stored order) per content key, and the names taken. An import adds
// what it creates, so that later decisions see it; the rules then cost a
// lookup per item instead of a pass over the library.
class LibraryIndex {
 public:
  void add(const Uuid& id, const std::string& name, std::string key) {
    // emplace leaves an existing entry alone, so among items with equal content the one added
    // first keeps the key. Callers add in stored order, which makes the reuse choice stable.
    first_.emplace(std::move(key), id);
    names_.insert(name);
  }
  // Reuse the first item with the same content; else create, under a free
  // name when the name is taken.
  ImportAction decide(const std::string& name, const std::string& key) const {
    // Content is looked up before the name. An item whose content is present is reused even if its
    // name is new or belongs to something else, so a second import of the same file finds what the
    // first one created.
    if (auto it = first_.find(key); it != first_.end())
      return ImportAction::use_existing(it->second);
    if (!names_.count(name)) return ImportAction::create();
    return ImportAction::rename(
        free_name(name, [&](const std::string& n) { return names_.count(n) > 0; }));
  }

 private:
  std::unordered_map<std::string, Uuid> first_;
  std::unordered_set<std::string> names_;
};

// Builds its keys with patterns_key, as decide_pack does for the imported side. Both must use the
// same key function, or equal packs would not meet in the index; processor_index and
// decide_processor are tied together by config_key in the same way.
LibraryIndex pack_index(const std::vector<GrokPatternPack>& library) {
  LibraryIndex index;
  for (const GrokPatternPack& p : library) index.add(p.id, p.name, patterns_key(p.patterns));
  return index;
}

LibraryIndex processor_index(const std::vector<LogProcessor>& library) {
  LibraryIndex index;
  for (const LogProcessor& p : library) index.add(p.id, p.name, config_key(p.config));
  return index;
}

ImportAction decide_pack(const LibraryIndex& index, const ExportedPatternPack& pack) {
  return index.decide(pack.name, patterns_key(pack.patterns));
}

ImportAction decide_processor(const LibraryIndex& index, const ExportedProcessor& processor) {
  return index.decide(processor.name, config_key(processor.config));
}

// The name half of the decision, for pipelines: their content cannot be looked up by key here, so
// the caller has already compared it and found no match.
template <class Item>
ImportAction by_name(const std::string& name, const std::vector<Item>& library) {
  std::unordered_set<std::string> names;
  for (const Item& item : library) names.insert(item.name);
  if (!names.count(name)) return ImportAction::create();
  return ImportAction::rename(
      free_name(name, [&](const std::string& n) { return names.count(n) > 0; }));
}

}  // namespace

// Copies the names into a set first, because free_name may ask about as many as 101 candidates and
// a scan of the vector for each would be slower.
std::string unique_name(std::string_view name, const std::vector<std::string>& taken) {
  const std::set<std::string, std::less<>> used(taken.begin(), taken.end());
  return free_name(name, [&](const std::string& n) { return used.count(n) > 0; });
}

namespace {

// Returns a pointer into the given list, valid while that list is left unchanged, or null when the
// id is absent.
const LogProcessor* find_processor(const std::vector<LogProcessor>& list, const Uuid& id) {
  for (const LogProcessor& p : list) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool same_rule(const std::optional<MultilineRule>& stored, const std::optional<Json>& imported) {
  // A JSON null in the file counts as no rule, the same as a missing field. Two absent rules are
  // equal, and a rule on one side alone is a difference.
  const bool imported_has = imported && !imported->is_null();
  if (!stored || !imported_has) return !stored && !imported_has;
  // Compares in JSON form because the imported rule is still raw JSON at this point and may not
  // even read as a MultilineRule.
  return same_json_value(records::to_value(*stored), *imported);
}

// Compares steps in order, and their processors by config instead of by id, since ids in the file
// come from the exporting library. The caller must already have checked that both step lists have
// the same length, as candidate.steps is indexed without a check.
bool same_steps(const PipelineTemplate& candidate, const std::vector<LogProcessor>& processors,
                const ExportedPipelineContent& content,
                const std::vector<ExportedProcessor>& dependencies) {
  for (std::size_t i = 0; i < content.steps.size(); ++i) {
    const LogPipelineStep& have = candidate.steps[i];
    const ExportedPipelineStep& want = content.steps[i];
    // The range check on processor_ref must stand before the indexing below. analyze_import gets
    // here even when the file holds a bad reference, and such a pipeline then simply matches
    // nothing.
    if (have.stop_on_success != want.stop_on_success ||
        have.input_from_field != want.input_from_field ||
        have.replace_input_field != want.replace_input_field ||
        want.processor_ref >= dependencies.size()) {
      return false;
    }
    const LogProcessor* processor = find_processor(processors, have.processor_id);
    // A stored step whose processor is gone cannot be shown to be equal, so its pipeline is not
    // offered for reuse.
    if (!processor ||
        !same_processor_config(processor->config, dependencies[want.processor_ref].config)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Builds an index for a single decision. Code that decides many packs, such as pack_items and
// plan_import, builds the index once and calls decide_pack directly.
ImportAction plan_pack_import(const std::vector<GrokPatternPack>& library,
                              const ExportedPatternPack& pack) {
  return decide_pack(pack_index(library), pack);
}

ImportAction plan_processor_import(const std::vector<LogProcessor>& library,
                                   const ExportedProcessor& processor) {
  return decide_processor(processor_index(library), processor);
}

ImportAction plan_pipeline_import(const std::vector<PipelineTemplate>& library,
                                  const std::vector<LogProcessor>& processors,
                                  const ExportedPipelineContent& content,
                                  const std::vector<ExportedProcessor>& dependencies) {
  // The cheap tests on step count and rule run before the step comparison, which scans the
  // processor list. The first match in stored order wins, and the pipeline's name and description
  // are not compared.
  for (const PipelineTemplate& candidate : library) {
    if (candidate.steps.size() != content.steps.size()) continue;
    if (!same_rule(candidate.multiline_rule, content.multiline_rule)) continue;
    if (same_steps(candidate, processors, content, dependencies)) {
      return ImportAction::use_existing(candidate.id);
    }
  }
  return by_name(content.name, library);
}

// ---------------------------------------------------------------------------
// Import: reading and checking the file

std::string invalid_export_file(std::string_view e) {
  return "Invalid export file: " + std::string(e);
}

namespace {

// An export file read whole: the file and its content as the declared record.
struct ImportInput {
  // The alternative held in content follows file.export_type. read_import sets the two together,
  // and later code picks the alternative with std::get, which throws if they disagree.
  ExportFile file;
  std::variant<ExportedProcessor, ExportedPipelineContent, ExportedPatternPack> content;
  // A pipeline's multiline rule as read; `rule_error` says why a rule that
  // the file holds does not read (the pipeline is then created without one).
  std::optional<MultilineRule> rule;
  std::string rule_error;
  // The first step whose processor reference names no dependency, as text.
  std::string bad_reference;
};

template <class R>
Result<R> read_content(const Json& content) {
  return records::read_value<R>(content);
}

// Shared by analysis and execution, so both see the same input. Unreadable text or content fails
// here, while a bad processor reference or an unreadable multiline rule is recorded and left for
// the caller to judge.
Result<ImportInput> read_import(std::string_view text) {
  auto file = records::read_text<ExportFile>(text);
  if (!file) return Error{invalid_export_file(file.error())};
  ImportInput in;
  in.file = std::move(*file);
  const Json& content = in.file.content;
  switch (in.file.export_type) {
    case ExportType::Processor: {
      auto r = read_content<ExportedProcessor>(content);
      if (!r) return Error{r.error()};
      in.content = std::move(*r);
      break;
    }
    case ExportType::PatternPack: {
      auto r = read_content<ExportedPatternPack>(content);
      if (!r) return Error{r.error()};
      in.content = std::move(*r);
      break;
    }
    case ExportType::Pipeline: {
      auto r = read_content<ExportedPipelineContent>(content);
      if (!r) return Error{r.error()};
      const std::size_t count = in.file.dependencies.processors.size();
      for (std::size_t i = 0; i < r->steps.size(); ++i) {
        // References count from 0 and must be below count, while the message numbers steps from 1.
        // If the first step holds reference 2 and the file carries 2 processors, the text says
        // that step 1 refers to processor 2 but the file carries 2.
        if (r->steps[i].processor_ref < count) continue;
        in.bad_reference =
            invalid_export_file("step " + std::to_string(i + 1) + " refers to processor " +
                                std::to_string(r->steps[i].processor_ref) +
                                ", but the file carries " + std::to_string(count));
        break;
      }
      if (r->multiline_rule) {
        auto rule = records::read_value<MultilineRule>(*r->multiline_rule);
        if (rule) {
          in.rule = std::move(*rule);
        } else {
          in.rule_error = rule.error();
        }
      }
      // Moves the record out of r, so the checks on steps and rule above have to come first.
      in.content = std::move(*r);
      break;
    }
  }
  return in;
}

std::string dropped_rule_text(const std::string& pipeline, const std::string& why) {
  return "Dropped the multiline rule of pipeline '" + pipeline + "': " + why;
}

}  // namespace

// ---------------------------------------------------------------------------
// Analysis

boost::asio::awaitable<Result<ImportPreview>> analyze_import(ImportStores stores,
                                                             std::string text) {
  // The text is taken by value, so the coroutine owns it. The parsed input lives in read, and the
  // references in and file point into it across the waits below.
  auto read = read_import(text);
  if (!read) co_return Error{read.error()};
  const ImportInput& in = *read;
  const ExportFile& file = in.file;

  ImportPreview preview;
  preview.file_type = file.export_type;
  // A newer version adds a warning and the analysis goes on with what could be read.
  if (file.version > records::kExportVersion) {
    preview.warnings.push_back("Export file version " + std::to_string(file.version) +
                               " is newer than supported version " +
                               std::to_string(records::kExportVersion));
  }
  auto item = [&](const char* type, const std::string& name, ImportAction action) {
    preview.items.push_back({type, name, std::move(action)});
  };
  auto pack_items = [&](const std::vector<GrokPatternPack>& packs) {
    // Decides against the stored packs as they stand. plan_import differs in that it also adds the
    // packs it creates to its index as it goes.
    const LibraryIndex index = pack_index(packs);
    for (const ExportedPatternPack& p : file.dependencies.pattern_packs) {
      item("pattern_pack", p.name, decide_pack(index, p));
    }
  };

  switch (file.export_type) {
    case ExportType::Processor: {
      const auto& main = std::get<ExportedProcessor>(in.content);
      auto processors = co_await stores.processors->list();
      item("processor", main.name, plan_processor_import(processors, main));
      pack_items(co_await stores.packs->list());
      break;
    }
    case ExportType::PatternPack: {
      const auto& main = std::get<ExportedPatternPack>(in.content);
      item("pattern_pack", main.name, plan_pack_import(co_await stores.packs->list(), main));
      break;
    }
    case ExportType::Pipeline: {
      const auto& main = std::get<ExportedPipelineContent>(in.content);
      if (!in.rule_error.empty())
        preview.warnings.push_back(dropped_rule_text(main.name, in.rule_error));
      // A warning here, but execute_import refuses the same file with this text.
      if (!in.bad_reference.empty()) preview.warnings.push_back(in.bad_reference);
      auto processors = co_await stores.processors->list();
      const LibraryIndex index = processor_index(processors);
      std::unordered_set<Uuid, UuidHash> held;
      for (const LogProcessor& p : processors) held.insert(p.id);
      for (const ExportedProcessor& p : file.dependencies.processors) {
        // A built-in that the library holds under the same id needs no decision and is left out of
        // the preview; plan_import skips it by the same test.
        if (p.is_built_in && held.count(p.original_id)) continue;
        item("processor", p.name, decide_processor(index, p));
      }
      pack_items(co_await stores.packs->list());
      auto pipelines = co_await stores.pipelines->list();
      item("pipeline", main.name,
           plan_pipeline_import(pipelines, processors, main, file.dependencies.processors));
      break;
    }
  }
  co_return preview;
}

// ---------------------------------------------------------------------------
// Execution

namespace {

// The running state of one execution: the records it creates, per store, in
// the order it creates them, and what it answers.
struct ImportPlan {
  std::vector<GrokPatternPack> packs;
  std::vector<LogProcessor> processors;
  std::vector<PipelineTemplate> pipelines;
  ImportResult result;

  // Keeps count and messages in step. Callers pass the name from the file here, which can differ
  // from that of the reused record, whereas created gets the name actually saved.
  void reused(const char* kind, const std::string& name) {
    ++result.reused_count;
    result.messages.push_back("Reused " + std::string(kind) + " '" + name + "'");
  }
  void created(const char* kind, const std::string& name) {
    ++result.created_count;
    result.messages.push_back("Created " + std::string(kind) + " '" + name + "'");
  }
};

// Returns a reference to one of its arguments, so both the action and the name must outlive the
// result. Callers keep the action in a local variable for that reason.
const std::string& saved_name(const ImportAction& action, const std::string& name) {
  return action.kind == ImportAction::Kind::CreateWithRename ? action.new_name : name;
}

// Samples and notes come in separately because their source depends on the role: a dependency
// brings its own, the main item uses the file's examples.
SaveGrokPatternPackRequest pack_request(const ExportedPatternPack& p, std::string name,
                                        std::vector<std::string> samples,
                                        std::optional<std::string> notes) {
  SaveGrokPatternPackRequest r;
  r.name = std::move(name);
  r.description = p.description;
  r.category = p.category;
  r.patterns = p.patterns;
  r.sample_logs = std::move(samples);
  r.usage_notes = std::move(notes);
  return r;
}

SaveProcessorRequest processor_request(const ExportedProcessor& p, std::string name,
                                       std::vector<std::string> samples,
                                       std::optional<std::string> notes) {
  SaveProcessorRequest r;
  r.name = std::move(name);
  r.description = p.description;
  r.config = p.config;
  r.sample_logs = std::move(samples);
  r.usage_notes = std::move(notes);
  return r;
}

// Decides every item of `in` against the library (the stores' records, read
// under their locks) and builds what the stores' saves would append, item by
// item, so that each decision sees the items created before it. Writes
// nothing; fails with the first save rule an item breaks. The input was
// checked by read_import and carries no bad processor reference.
StoreResult<ImportPlan> plan_import(const ImportInput& in,
                                    const std::vector<GrokPatternPack>& packs,
                                    const std::vector<LogProcessor>& processors,
                                    const std::vector<PipelineTemplate>& pipelines) {
  const ExportFile& file = in.file;
  // One time for the whole import, so the records it creates share it.
  const Timestamp now = Timestamp::now();
  ImportPlan plan;
  plan.result.sample_logs = file.examples.sample_logs;

  // The id of a dependency pack is kept nowhere (grok processors use pack
  // patterns by name).
  LibraryIndex pack_library = pack_index(packs);
  auto import_pack = [&](const ExportedPatternPack& p, std::vector<std::string> samples,
                         std::optional<std::string> notes, bool main) -> StoreStatus {
    ImportAction action = decide_pack(pack_library, p);
    if (action.kind == ImportAction::Kind::UseExisting) {
      // A dependency pack does not appear in item_ids, whether reused or created; the id is
      // reported when the pack is the main item.
      if (main) plan.result.item_ids.push_back(action.existing_id);
      plan.reused("pattern pack", p.name);
      return store_ok();
    }
    const std::string& name = saved_name(action, p.name);
    auto request = pack_request(p, name, std::move(samples), std::move(notes));
    if (auto e = GrokLibraryStore::validate(request)) return std::move(*e);
    GrokPatternPack& created = plan.packs.emplace_back(GrokLibraryStore::make_new(request, now));
    // Makes this pack visible to later decisions: a second pack with the same patterns in the file
    // is reused, and one with the same name but other patterns is renamed. The reference created
    // stays valid only until the next emplace_back on plan.packs.
    pack_library.add(created.id, created.name, patterns_key(created.patterns));
    if (main) plan.result.item_ids.push_back(created.id);
    plan.created("pattern pack", name);
    return store_ok();
  };

  LibraryIndex processor_library = processor_index(processors);
  std::unordered_set<Uuid, UuidHash> held;  // every processor id the library holds
  for (const LogProcessor& p : processors) held.insert(p.id);
  auto create_processor = [&](const SaveProcessorRequest& request) -> StoreResult<Uuid> {
    if (auto e = ProcessorStore::validate(request)) return std::move(*e);
    LogProcessor& created = plan.processors.emplace_back(ProcessorStore::make_new(request, now));
    processor_library.add(created.id, created.name, config_key(created.config));
    held.insert(created.id);
    return created.id;
  };

  // Dependencies are planned before the main item, so the main item's decision already sees them
  // and a pipeline's steps can be given their new ids.
  for (const ExportedPatternPack& p : file.dependencies.pattern_packs) {
    if (auto s = import_pack(p, p.sample_logs, p.usage_notes, false); !s) return s.store_error();
  }

  std::unordered_map<Uuid, Uuid, UuidHash> ids;  // originalId -> id in the library
  for (const ExportedProcessor& p : file.dependencies.processors) {
    // A built-in the library holds: steps keep its id, nothing is decided.
    if (p.is_built_in && held.count(p.original_id)) {
      // Mapping the id to itself lets the step code below treat built-ins like any other
      // dependency.
      ids.insert_or_assign(p.original_id, p.original_id);
      continue;
    }
    ImportAction action = decide_processor(processor_library, p);
    if (action.kind == ImportAction::Kind::UseExisting) {
      ids.insert_or_assign(p.original_id, action.existing_id);
      plan.reused("processor", p.name);
      continue;
    }
    const std::string& name = saved_name(action, p.name);
    auto id = create_processor(processor_request(p, name, p.sample_logs, p.usage_notes));
    if (!id) return id.store_error();
    ids.insert_or_assign(p.original_id, *id);
    // A dependency processor is listed in item_ids when it is created, but not when it is reused.
    plan.result.item_ids.push_back(*id);
    plan.created("processor", name);
  }

  // The main item takes its samples and notes from the file's examples, where finish_export put
  // them, and not from its own content.
  const auto& samples = file.examples.sample_logs;
  const auto& notes = file.examples.usage_notes;
  switch (file.export_type) {
    case ExportType::Processor: {
      const auto& main = std::get<ExportedProcessor>(in.content);
      ImportAction action = decide_processor(processor_library, main);
      if (action.kind == ImportAction::Kind::UseExisting) {
        plan.result.item_ids.push_back(action.existing_id);
        plan.reused("processor", main.name);
        break;
      }
      const std::string& name = saved_name(action, main.name);
      auto id = create_processor(processor_request(main, name, samples, notes));
      if (!id) return id.store_error();
      plan.result.item_ids.push_back(*id);
      plan.created("processor", name);
      break;
    }
    case ExportType::PatternPack: {
      auto s = import_pack(std::get<ExportedPatternPack>(in.content), samples, notes, true);
      if (!s) return s.store_error();
      break;
    }
    case ExportType::Pipeline: {
      const auto& main = std::get<ExportedPipelineContent>(in.content);
      // The candidates' steps are looked up among the library's processors
      // and the ones this import creates.
      std::vector<LogProcessor> all_processors;
      all_processors.reserve(processors.size() + plan.processors.size());
      all_processors.insert(all_processors.end(), processors.begin(), processors.end());
      all_processors.insert(all_processors.end(), plan.processors.begin(), plan.processors.end());
      ImportAction action =
          plan_pipeline_import(pipelines, all_processors, main, file.dependencies.processors);
      if (action.kind == ImportAction::Kind::UseExisting) {
        plan.result.item_ids.push_back(action.existing_id);
        plan.reused("pipeline", main.name);
        break;
      }
      SavePipelineRequest r;
      r.name = saved_name(action, main.name);
      r.description = main.description;
      for (const ExportedPipelineStep& step : main.steps) {
        // Follows a step back to a library id in two hops: processor_ref picks the dependency, and
        // that dependency's original_id picks the id in ids. With reference 1 and processors[1]
        // reused as X, the new step gets X. The index is unchecked, so execute_import must have
        // refused bad references beforehand.
        const Uuid& original = file.dependencies.processors[step.processor_ref].original_id;
        auto mapped = ids.find(original);
        LogPipelineStep s;
        s.processor_id = mapped == ids.end() ? original : mapped->second;
        s.stop_on_success = step.stop_on_success;
        s.input_from_field = step.input_from_field;
        s.replace_input_field = step.replace_input_field;
        r.steps.push_back(std::move(s));
      }
      // Empty when the file has no rule or when its rule did not read; in the second case the
      // message added below tells the user.
      r.multiline_rule = in.rule;
      r.is_auto_detected = false;
      r.sample_logs = samples;
      r.usage_notes = notes;
      if (auto e = PipelineStore::validate(r)) return std::move(*e);
      const PipelineTemplate& created =
          plan.pipelines.emplace_back(PipelineStore::make_new(r, now));
      plan.result.item_ids.push_back(created.id);
      plan.created("pipeline", created.name);
      if (!in.rule_error.empty()) {
        plan.result.messages.push_back(dropped_rule_text(created.name, in.rule_error));
      }
      break;
    }
  }
  return plan;
}

// Counts the main item as well: 2 packs and 3 processors give 6.
std::size_t item_count(const ImportInput& in) {
  return in.file.dependencies.pattern_packs.size() + in.file.dependencies.processors.size() + 1;
}

}  // namespace

boost::asio::awaitable<Result<ImportResult>> execute_import(ImportStores stores, std::string text) {
  auto read = read_import(text);
  if (!read) co_return Error{read.error()};
  const ImportInput& in = *read;
  // Stops before any lock is taken, and plan_import depends on this refusal.
  if (!in.bad_reference.empty()) co_return Error{in.bad_reference};

  StoreWriteGate& gate = stores.gate ? *stores.gate : StoreWriteGate::process();
  // Registered before the waits for the locks, so an import that is still queued is already known
  // to the gate.
  auto change = gate.track("the import of " + std::to_string(item_count(in)) + " items");
  // The three write locks, always in this order, from the first decision to
  // the last write: no other import or library edit falls between them, so
  // the decisions hold when the files are written.
  auto packs_lock = co_await stores.packs->lock().lock();
  // A fixed order keeps two imports from each holding one lock while waiting for the other's. The
  // lock objects must live until the coroutine ends, as the calls below work on the records
  // without locking.
  auto processors_lock = co_await stores.processors->lock().lock();
  auto pipelines_lock = co_await stores.pipelines->lock().lock();
  auto plan =
      plan_import(in, stores.packs->records_unlocked(), stores.processors->records_unlocked(),
                  stores.pipelines->records_unlocked());
  // A broken save rule ends the import here, with nothing written, because the plan exists in
  // memory alone.
  if (!plan) co_return Error{plan.error()};

  // From here to the end nothing waits: each store file is written once.
  if (!change.begin_writing()) co_return Error{kImportStoppedByShutdown};
  // Packs and processors go before pipelines, so if an earlier write fails, no pipeline is saved
  // whose steps name processors that were not. An empty list skips its store, leaving that file
  // untouched.
  if (!plan->packs.empty()) {
    auto s = stores.packs->append_records_locked(std::move(plan->packs));
    if (!s) co_return Error{s.error()};
  }
  if (!plan->processors.empty()) {
    auto s = stores.processors->append_records_locked(std::move(plan->processors));
    if (!s) co_return Error{s.error()};
  }
  if (!plan->pipelines.empty()) {
    auto s = stores.pipelines->append_records_locked(std::move(plan->pipelines));
    if (!s) co_return Error{s.error()};
  }
  co_return std::move(plan->result);
}

}  // namespace brindlex::storage::export_import
