#include "storage/export_import.h"

#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "runtime/rwlock.h"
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

bool has_additional_patterns(const LogProcessor& p) {
  return p.config.type == ProcessorConfig::Type::Grok && !p.config.additional_patterns.empty();
}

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

  std::unordered_map<Uuid, std::uint64_t, UuidHash> position;
  std::unordered_set<Uuid, UuidHash> packs_taken;
  ExportDependencies deps;
  for (const LogPipelineStep& step : pipeline->steps) {
    if (position.count(step.processor_id)) continue;
    auto processor = co_await processors.get(step.processor_id);
    if (!processor) continue;
    position.emplace(step.processor_id, deps.processors.size());
    deps.processors.push_back(ExportedProcessor::from_processor(*processor));
    if (!has_additional_patterns(*processor)) continue;
    for (const GrokPatternPack& pack : co_await packs.list()) {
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
  if (a.type != b.type) return false;
  switch (a.type) {
    case ProcessorConfig::Type::Json:
    case ProcessorConfig::Type::Logfmt:
      return true;
    case ProcessorConfig::Type::Regex:
      return a.pattern == b.pattern;
    case ProcessorConfig::Type::Grok:
      return a.pattern == b.pattern && a.additional_patterns == b.additional_patterns;
  }
  return false;
}

namespace {

struct NumberKind {
  enum { kWhole, kNegative, kFloat } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

NumberKind number_kind(const Json& v) {
  if (v.is_number_unsigned()) return {NumberKind::kWhole, v.get<std::uint64_t>()};
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return {NumberKind::kWhole, static_cast<std::uint64_t>(i)};
    return {NumberKind::kNegative, 0, i};
  }
  return {NumberKind::kFloat, 0, 0, v.get<double>()};
}

}  // namespace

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
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json_value(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::string unique_name(std::string_view name, const std::vector<std::string>& taken) {
  const std::set<std::string, std::less<>> used(taken.begin(), taken.end());
  const std::string base(name);
  if (!used.count(base)) return base;
  if (std::string c = base + " (imported)"; !used.count(c)) return c;
  for (int k = 1; k <= 99; ++k) {
    if (std::string c = base + " (" + std::to_string(k) + ")"; !used.count(c)) return c;
  }
  return base + " (" + Uuid::v4().to_string().substr(0, 8) + ")";
}

namespace {

template <class Item>
ImportAction by_name(const std::string& name, const std::vector<Item>& library) {
  std::vector<std::string> names;
  names.reserve(library.size());
  bool taken = false;
  for (const Item& item : library) {
    names.push_back(item.name);
    if (item.name == name) taken = true;
  }
  if (!taken) return ImportAction::create();
  return ImportAction::rename(unique_name(name, names));
}

const LogProcessor* find_processor(const std::vector<LogProcessor>& list, const Uuid& id) {
  for (const LogProcessor& p : list) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool same_rule(const std::optional<MultilineRule>& stored, const std::optional<Json>& imported) {
  const bool imported_has = imported && !imported->is_null();
  if (!stored || !imported_has) return !stored && !imported_has;
  return same_json_value(records::to_value(*stored), *imported);
}

bool same_steps(const PipelineTemplate& candidate, const std::vector<LogProcessor>& processors,
                const ExportedPipelineContent& content,
                const std::vector<ExportedProcessor>& dependencies) {
  for (std::size_t i = 0; i < content.steps.size(); ++i) {
    const LogPipelineStep& have = candidate.steps[i];
    const ExportedPipelineStep& want = content.steps[i];
    if (have.stop_on_success != want.stop_on_success ||
        have.input_from_field != want.input_from_field ||
        have.replace_input_field != want.replace_input_field ||
        want.processor_ref >= dependencies.size()) {
      return false;
    }
    const LogProcessor* processor = find_processor(processors, have.processor_id);
    if (!processor ||
        !same_processor_config(processor->config, dependencies[want.processor_ref].config)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ImportAction plan_pack_import(const std::vector<GrokPatternPack>& library,
                              const ExportedPatternPack& pack) {
  for (const GrokPatternPack& candidate : library) {
    if (candidate.patterns == pack.patterns) return ImportAction::use_existing(candidate.id);
  }
  return by_name(pack.name, library);
}

ImportAction plan_processor_import(const std::vector<LogProcessor>& library,
                                   const ExportedProcessor& processor) {
  for (const LogProcessor& candidate : library) {
    if (same_processor_config(candidate.config, processor.config)) {
      return ImportAction::use_existing(candidate.id);
    }
  }
  return by_name(processor.name, library);
}

ImportAction plan_pipeline_import(const std::vector<PipelineTemplate>& library,
                                  const std::vector<LogProcessor>& processors,
                                  const ExportedPipelineContent& content,
                                  const std::vector<ExportedProcessor>& dependencies) {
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
      in.content = std::move(*r);
      break;
    }
  }
  return in;
}

std::string dropped_rule_text(const std::string& pipeline, const std::string& why) {
  return "Dropped the multiline rule of pipeline '" + pipeline + "': " + why;
}

bool holds_processor(const std::vector<LogProcessor>& list, const Uuid& id) {
  return find_processor(list, id) != nullptr;
}

// A dependency processor that stands for a built-in one the library holds:
// its steps keep the id, nothing is decided.
bool kept_builtin(const ExportedProcessor& p, const std::vector<LogProcessor>& library) {
  return p.is_built_in && holds_processor(library, p.original_id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Analysis

boost::asio::awaitable<Result<ImportPreview>> analyze_import(ImportStores stores,
                                                             std::string text) {
  auto read = read_import(text);
  if (!read) co_return Error{read.error()};
  const ImportInput& in = *read;
  const ExportFile& file = in.file;

  ImportPreview preview;
  preview.file_type = file.export_type;
  if (file.version > records::kExportVersion) {
    preview.warnings.push_back("Export file version " + std::to_string(file.version) +
                               " is newer than supported version " +
                               std::to_string(records::kExportVersion));
  }
  auto item = [&](const char* type, const std::string& name, ImportAction action) {
    preview.items.push_back({type, name, std::move(action)});
  };
  auto pack_items = [&](const std::vector<GrokPatternPack>& packs) {
    for (const ExportedPatternPack& p : file.dependencies.pattern_packs) {
      item("pattern_pack", p.name, plan_pack_import(packs, p));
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
      if (!in.bad_reference.empty()) preview.warnings.push_back(in.bad_reference);
      auto processors = co_await stores.processors->list();
      for (const ExportedProcessor& p : file.dependencies.processors) {
        if (kept_builtin(p, processors)) continue;
        item("processor", p.name, plan_processor_import(processors, p));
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

// Where an import reads the library from and saves what it creates: the
// stores themselves, or a dry run over copies of their lists.
class ImportTarget {
 public:
  virtual ~ImportTarget() = default;
  virtual boost::asio::awaitable<std::vector<GrokPatternPack>> packs() = 0;
  virtual boost::asio::awaitable<std::vector<LogProcessor>> processors() = 0;
  virtual boost::asio::awaitable<std::vector<PipelineTemplate>> pipelines() = 0;
  // Each returns the new item's id or the save's error.
  virtual boost::asio::awaitable<StoreResult<Uuid>> save(SaveGrokPatternPackRequest r) = 0;
  virtual boost::asio::awaitable<StoreResult<Uuid>> save(SaveProcessorRequest r) = 0;
  virtual boost::asio::awaitable<StoreResult<Uuid>> save(SavePipelineRequest r) = 0;
};

template <class T>
StoreResult<Uuid> id_of(StoreResult<T> saved) {
  if (!saved) return saved.store_error();
  return saved->id;
}

class StoreTarget final : public ImportTarget {
 public:
  explicit StoreTarget(ImportStores stores) : s_(std::move(stores)) {}
  boost::asio::awaitable<std::vector<GrokPatternPack>> packs() override {
    co_return co_await s_.packs->list();
  }
  boost::asio::awaitable<std::vector<LogProcessor>> processors() override {
    co_return co_await s_.processors->list();
  }
  boost::asio::awaitable<std::vector<PipelineTemplate>> pipelines() override {
    co_return co_await s_.pipelines->list();
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SaveGrokPatternPackRequest r) override {
    co_return id_of(co_await s_.packs->upsert(std::move(r)));
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SaveProcessorRequest r) override {
    co_return id_of(co_await s_.processors->upsert(std::move(r)));
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SavePipelineRequest r) override {
    co_return id_of(co_await s_.pipelines->upsert(std::move(r)));
  }

 private:
  ImportStores s_;
};

// Copies of the store lists; a save checks the store's save rule and adds
// the item to the copy, so later decisions see it as the real run will.
class DryRunTarget final : public ImportTarget {
 public:
  static boost::asio::awaitable<std::unique_ptr<DryRunTarget>> snapshot(const ImportStores& s) {
    auto t = std::make_unique<DryRunTarget>();
    t->packs_ = co_await s.packs->list();
    t->processors_ = co_await s.processors->list();
    t->pipelines_ = co_await s.pipelines->list();
    co_return t;
  }
  boost::asio::awaitable<std::vector<GrokPatternPack>> packs() override { co_return packs_; }
  boost::asio::awaitable<std::vector<LogProcessor>> processors() override { co_return processors_; }
  boost::asio::awaitable<std::vector<PipelineTemplate>> pipelines() override {
    co_return pipelines_;
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SaveGrokPatternPackRequest r) override {
    if (auto e = GrokLibraryStore::validate(r)) co_return std::move(*e);
    GrokPatternPack& p = packs_.emplace_back();
    p.id = Uuid::v4();
    p.name = r.name;
    p.patterns = r.patterns;
    co_return p.id;
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SaveProcessorRequest r) override {
    if (auto e = ProcessorStore::validate(r)) co_return std::move(*e);
    LogProcessor& p = processors_.emplace_back();
    p.id = Uuid::v4();
    p.name = r.name;
    p.config = r.config;
    co_return p.id;
  }
  boost::asio::awaitable<StoreResult<Uuid>> save(SavePipelineRequest r) override {
    if (auto e = PipelineStore::validate(r)) co_return std::move(*e);
    PipelineTemplate& p = pipelines_.emplace_back();
    p.id = Uuid::v4();
    p.name = r.name;
    p.steps = r.steps;
    p.multiline_rule = r.multiline_rule;
    co_return p.id;
  }

 private:
  std::vector<GrokPatternPack> packs_;
  std::vector<LogProcessor> processors_;
  std::vector<PipelineTemplate> pipelines_;
};

// The running state of one execution.
struct Tally {
  ImportResult result;
  void reused(const char* kind, const std::string& name) {
    ++result.reused_count;
    result.messages.push_back("Reused " + std::string(kind) + " '" + name + "'");
  }
  void created(const char* kind, const std::string& name) {
    ++result.created_count;
    result.messages.push_back("Created " + std::string(kind) + " '" + name + "'");
  }
};

const std::string& saved_name(const ImportAction& action, const std::string& name) {
  return action.kind == ImportAction::Kind::CreateWithRename ? action.new_name : name;
}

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

// Runs one import against `target`. The input was checked by read_import and
// carries no bad processor reference.
boost::asio::awaitable<StoreResult<ImportResult>> run_import(ImportTarget& target,
                                                             const ImportInput& in) {
  const ExportFile& file = in.file;
  Tally tally;
  tally.result.sample_logs = file.examples.sample_logs;

  // Decides and saves one pack; the id of a dependency pack is kept nowhere
  // (grok processors use pack patterns by name).
  auto import_pack = [&](const ExportedPatternPack& p, std::vector<std::string> samples,
                         std::optional<std::string> notes,
                         bool main) -> boost::asio::awaitable<StoreStatus> {
    ImportAction action = plan_pack_import(co_await target.packs(), p);
    if (action.kind == ImportAction::Kind::UseExisting) {
      if (main) tally.result.item_ids.push_back(action.existing_id);
      tally.reused("pattern pack", p.name);
      co_return store_ok();
    }
    std::string name = saved_name(action, p.name);
    auto id = co_await target.save(pack_request(p, name, std::move(samples), std::move(notes)));
    if (!id) co_return id.store_error();
    if (main) tally.result.item_ids.push_back(*id);
    tally.created("pattern pack", name);
    co_return store_ok();
  };

  for (const ExportedPatternPack& p : file.dependencies.pattern_packs) {
    auto s = co_await import_pack(p, p.sample_logs, p.usage_notes, false);
    if (!s) co_return s.store_error();
  }

  std::unordered_map<Uuid, Uuid, UuidHash> ids;  // originalId -> id in the library
  for (const ExportedProcessor& p : file.dependencies.processors) {
    auto library = co_await target.processors();
    if (kept_builtin(p, library)) {
      ids.insert_or_assign(p.original_id, p.original_id);
      continue;
    }
    ImportAction action = plan_processor_import(library, p);
    if (action.kind == ImportAction::Kind::UseExisting) {
      ids.insert_or_assign(p.original_id, action.existing_id);
      tally.reused("processor", p.name);
      continue;
    }
    std::string name = saved_name(action, p.name);
    auto id = co_await target.save(processor_request(p, name, p.sample_logs, p.usage_notes));
    if (!id) co_return id.store_error();
    ids.insert_or_assign(p.original_id, *id);
    tally.result.item_ids.push_back(*id);
    tally.created("processor", name);
  }

  const auto& samples = file.examples.sample_logs;
  const auto& notes = file.examples.usage_notes;
  switch (file.export_type) {
    case ExportType::Processor: {
      const auto& main = std::get<ExportedProcessor>(in.content);
      ImportAction action = plan_processor_import(co_await target.processors(), main);
      if (action.kind == ImportAction::Kind::UseExisting) {
        tally.result.item_ids.push_back(action.existing_id);
        tally.reused("processor", main.name);
        break;
      }
      std::string name = saved_name(action, main.name);
      auto id = co_await target.save(processor_request(main, name, samples, notes));
      if (!id) co_return id.store_error();
      tally.result.item_ids.push_back(*id);
      tally.created("processor", name);
      break;
    }
    case ExportType::PatternPack: {
      auto s =
          co_await import_pack(std::get<ExportedPatternPack>(in.content), samples, notes, true);
      if (!s) co_return s.store_error();
      break;
    }
    case ExportType::Pipeline: {
      const auto& main = std::get<ExportedPipelineContent>(in.content);
      auto pipelines = co_await target.pipelines();
      auto processors = co_await target.processors();
      ImportAction action =
          plan_pipeline_import(pipelines, processors, main, file.dependencies.processors);
      if (action.kind == ImportAction::Kind::UseExisting) {
        tally.result.item_ids.push_back(action.existing_id);
        tally.reused("pipeline", main.name);
        break;
      }
      SavePipelineRequest r;
      r.name = saved_name(action, main.name);
      r.description = main.description;
      for (const ExportedPipelineStep& step : main.steps) {
        const Uuid& original = file.dependencies.processors[step.processor_ref].original_id;
        auto mapped = ids.find(original);
        LogPipelineStep s;
        s.processor_id = mapped == ids.end() ? original : mapped->second;
        s.stop_on_success = step.stop_on_success;
        s.input_from_field = step.input_from_field;
        s.replace_input_field = step.replace_input_field;
        r.steps.push_back(std::move(s));
      }
      r.multiline_rule = in.rule;
      r.is_auto_detected = false;
      r.sample_logs = samples;
      r.usage_notes = notes;
      const std::string name = r.name;
      auto id = co_await target.save(std::move(r));
      if (!id) co_return id.store_error();
      tally.result.item_ids.push_back(*id);
      tally.created("pipeline", name);
      if (!in.rule_error.empty()) {
        tally.result.messages.push_back(dropped_rule_text(name, in.rule_error));
      }
      break;
    }
  }
  co_return std::move(tally.result);
}

// One import at a time, so that no two imports decide against the same
// library state and both create an item.
runtime::RwLock& import_lock() {
  static runtime::RwLock lock;
  return lock;
}

}  // namespace

boost::asio::awaitable<Result<ImportResult>> execute_import(ImportStores stores, std::string text) {
  auto read = read_import(text);
  if (!read) co_return Error{read.error()};
  const ImportInput& in = *read;
  if (!in.bad_reference.empty()) co_return Error{in.bad_reference};

  auto serialised = co_await import_lock().lock();
  {
    auto dry = co_await DryRunTarget::snapshot(stores);
    auto checked = co_await run_import(*dry, in);
    if (!checked) co_return Error{checked.error()};
  }
  StoreTarget target(stores);
  auto done = co_await run_import(target, in);
  if (!done) co_return Error{done.error()};
  co_return std::move(*done);
}

}  // namespace brindlex::storage::export_import
