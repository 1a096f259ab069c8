/*
 * Finds a format for a tab's log lines: it scores the library's stored pipelines and processors on
 * samples, lets an LLM write a pattern when a requested detection finds no match, and parses the
 * tab again with the outcome. run_detection and detect_for_import share score_library and
 * apply_stored_match; a processor without a pipeline goes through create_pipeline_for_processor,
 * and each successful path passes apply_and_reparse and then finish_detection. The shared state is
 * the tab, reached through with_tabs in short locked sections between the waits, so a step after a
 * wait must look the tab up again.
 */
#include "commands/auto_detect.h"

#include "commands/tab_commands.h"
#include "llm/log.h"
#include "llm/matching.h"
#include "log_store/ansi.h"
#include "records/record.h"
#include "runtime/runtime.h"
#include "storage/library_types.h"
#include "text/unicode.h"

namespace brindlex::commands {

namespace {

using records::Json;
using tabs::AutoDetectStatus;
using tabs::AutoDetectStatusEvent;

// Both the default for get_unparsed_logs and the fixed number of samples run_detection asks for;
// changing it moves the two together.
constexpr std::size_t kSampleLimit = 20;
// Shared by run_detection without an LLM configuration and by detect_for_import, so the tab shows
// the same failure text either way.
constexpr const char* kNoMatchNoLlm =
    "No existing pipeline/processor matched. Configure LLM in Settings for AI detection.";

// Runs `f` on the manager with the tab-manager lock held.
template <class F>
auto with_tabs(ServerState& state, F&& f) -> decltype(f(std::declval<tabs::TabManager&>())) {
  std::lock_guard lock(state.tab_manager->mu);
  // An empty manager ends the call before `f` runs, so the return type of `f` must be
  // constructible from an Error, as Result and Status are.
  if (!state.tab_manager->value) return Error{kNoTabManager};
  return f(*state.tab_manager->value);
}

// A failed emit is ignored, so a lost event does not undo or fail the state change it reports. The
// commands call this inside with_tabs, which keeps other sections under the lock from changing the
// tab between the change and its event.
void emit_status(tabs::EventEmitter& events, const std::string& tab_id,
                 const AutoDetectStatus& status) {
  (void)events.emit("auto-detect-status-changed",
                    records::to_compact(AutoDetectStatusEvent{tab_id, status}));
}

void emit_ready_if_due(tabs::EventEmitter& events, const tabs::TabContext& tab,
                       const std::string& tab_id) {
  // The tab decides whether the trigger rule holds; without a count nothing is sent, so callers
  // may ask after any change that could meet the rule.
  if (auto count = tab.auto_detect_ready())
    (void)events.emit("auto-detect-ready",
                      records::to_compact(tabs::AutoDetectReadyEvent{tab_id, *count}));
}

// A body for the blocking pool, whose results must be default-constructible.
template <class F>
auto pooled(F f) {
  // An optional can be default-constructed even when the result of `f` cannot. Callers therefore
  // dereference what run_blocking gives them once more, as in `*count` or `*matched`.
  return [f = std::move(f)]() mutable { return std::optional(f()); };
}

}  // namespace

// --- the five commands ---------------------------------------------------------------

Result<Json> get_unparsed_logs(ServerState& state, const std::string& tab_id,
                               std::optional<std::uint64_t> limit) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    Json out = Json::array();
    // Only a missing limit becomes 20; an explicit 0 or 500 is passed to the tab as given. The
    // strings are moved into the array, not copied.
    for (auto& s : tab->unparsed_samples(static_cast<std::size_t>(limit.value_or(kSampleLimit))))
      out.push_back(std::move(s));
    return out;
  });
}

Result<Json> get_auto_detect_status(ServerState& state, const std::string& tab_id) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    // The status is written by the same record serializer that emit_status uses for its event,
    // then handed over as raw JSON.
    return records::raw_json(records::to_compact(tab->auto_detect_status()));
  });
}

Result<Json> set_auto_detect_enabled(ServerState& state, tabs::EventEmitter& events,
                                     const std::string& tab_id, bool enabled) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    // The switch comes before both events: the status sent next is read back from the tab, and the
    // ready check must see detection already enabled.
    tab->set_auto_detect_enabled(enabled);
    emit_status(events, tab_id, tab->auto_detect_status());
    if (enabled) emit_ready_if_due(events, *tab, tab_id);
    return Json(nullptr);
  });
}

Result<Json> cancel_auto_detect(ServerState& state, tabs::EventEmitter& events,
                                const std::string& tab_id) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    tab->reset_auto_detect_samples();
    // Sends a fixed idle status instead of reading it back from the tab as the neighbouring
    // commands do.
    emit_status(events, tab_id, AutoDetectStatus::idle());
    return Json(nullptr);
  });
}

Result<Json> clear_auto_detect_history(ServerState& state, tabs::EventEmitter& events,
                                       const std::string& tab_id) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Result<Json> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    // Clearing comes first because the status and the ready check below both depend on the
    // history; samples already held may meet the rule once it is gone.
    tab->clear_auto_detect_history();
    emit_status(events, tab_id, tab->auto_detect_status());
    emit_ready_if_due(events, *tab, tab_id);
    return Json(nullptr);
  });
}

Status set_status_and_emit(tabs::EventEmitter& events, ServerState& state,
                           const std::string& tab_id, const std::string& error, bool can_retry,
                           const std::vector<std::string>& answered) {
  return with_tabs(state, [&](tabs::TabManager& m) -> Status {
    // Recording comes before sending, and a refusal returns early, so listeners do not hear of a
    // failure the tab does not hold. `answered` is empty for a requested detection, whose samples
    // came from the tab itself.
    auto recorded = m.auto_detect_failed(tab_id, error, can_retry, answered);
    if (!recorded.ok()) return recorded;
    emit_status(events, tab_id, AutoDetectStatus::failed(error, can_retry));
    return ok_status();
  });
}

// --- the engine ----------------------------------------------------------------------

namespace {

std::string join_samples(const std::vector<std::string>& samples) {
  std::string out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The separator goes before each sample but the first: "a" and "b" give "a\nb" without a
    // trailing newline, and an empty list gives an empty string.
    if (i) out += '\n';
    out += samples[i];
  }
  return out;
}

// Only Regex and Grok carry a pattern; for Json and Logfmt the config's pattern keeps its default.
// The switch has no default branch, so a type added to the parser enum needs its own case here, or
// the config would keep its default type.
records::ProcessorConfig config_of(const llm::ParserType& parser) {
  records::ProcessorConfig c;
  switch (parser.type) {
    case llm::ParserType::Type::Json:
      c.type = records::ProcessorConfig::Type::Json;
      break;
    case llm::ParserType::Type::Logfmt:
      c.type = records::ProcessorConfig::Type::Logfmt;
      break;
    case llm::ParserType::Type::Regex:
      c.type = records::ProcessorConfig::Type::Regex;
      c.pattern = parser.pattern;
      break;
    case llm::ParserType::Type::Grok:
      c.type = records::ProcessorConfig::Type::Grok;
      c.pattern = parser.pattern;
      break;
  }
  return c;
}

// Applies `pipeline` to the tab under the lock, then re-parses the tab on the
// blocking pool holding only its handle; the number of entries re-parsed.
boost::asio::awaitable<Result<std::size_t>> apply_and_reparse(DetectionContext& ctx,
                                                              const std::string& tab_id,
                                                              records::LogPipeline pipeline,
                                                              pipeline::ProcessorMap processors) {
  // Setting the pipeline and fetching the handle share one locked section, so no other section can
  // replace or close the tab between the two. Both arguments are moved from inside the lambda,
  // which works because with_tabs calls it at most once.
  auto tab = with_tabs(ctx.server, [&](tabs::TabManager& m) -> Result<tabs::TabContext> {
    auto set = m.set_pipeline(tab_id, std::move(pipeline), std::move(processors));
    if (!set.ok()) return Error{set.error()};
    return m.get_tab(tab_id);
  });
  if (!tab) co_return Error{tab.error()};
  // A tab that holds nothing yet (a detection on its first import) has
  // nothing to parse again.
  if (tab->log_store().len() == 0) co_return std::size_t{0};
  // Named before the wait: temporaries with destructors inside an awaited
  // expression are not safe with this compiler.
  auto reparse = pooled([handle = *tab]() mutable { return handle.reparse_logs(); });
  // The closure owns a copy of the handle and the lock is already released, so a long re-parse
  // does not block commands on other tabs.
  auto count = co_await runtime::run_blocking(ctx.blocking, std::move(reparse));
  // The dereference unwraps the optional added by pooled; the count itself is a plain number.
  co_return *count;
}

}  // namespace

// The reference parameters are not copied into the coroutine frame, so the caller must keep them
// alive until the await ends. The callers here do so by awaiting at once with objects from their
// own frames.
boost::asio::awaitable<Result<records::Uuid>> create_pipeline_for_processor(
    DetectionContext& ctx, const records::Uuid& processor_id, const std::string& processor_name,
    const std::string& tab_id, const std::vector<std::string>& samples, PipelineShape shape) {
  storage::SavePipelineRequest request;
  records::LogPipelineStep step;
  step.processor_id = processor_id;
  // Success of the processor ends the pipeline. The header step below needs the opposite setting,
  // or a line whose header parses would never reach the processor.
  step.stop_on_success = true;
  std::vector<records::Uuid> ids;
  if (shape.behind) {
    // The header first, then the processor on the rest it leaves.
    request.name = processor_name + " (" + shape.behind->processor_name + ") Pipeline";
    request.description = "Auto-generated pipeline for " + processor_name + " behind " +
                          shape.behind->processor_name;
    records::LogPipelineStep header;
    header.processor_id = shape.behind->processor_id;
    header.stop_on_success = false;
    // The processor reads the field where the header step leaves the remainder, not the whole
    // line, so the header has to stand first in the steps.
    step.input_from_field = shape.behind->rest_field;
    step.replace_input_field = false;
    request.steps = {header, step};
    ids.push_back(shape.behind->processor_id);
  } else {
    request.name = processor_name + " Pipeline";
    request.description = "Auto-generated pipeline for " + processor_name;
    request.steps = {step};
  }
  // Added after the header's id, if there is one, so the list follows the order of the steps:
  // header, then processor, or the processor alone.
  ids.push_back(processor_id);
  request.multiline_rule = shape.multiline_rule;
  request.is_auto_detected = true;
  request.sample_logs = samples;
  // The save comes before the tab is touched: a store error leaves the tab's current pipeline in
  // place, and the stored record supplies the id that the applied pipeline carries.
  auto saved = co_await ctx.parser.pipeline_store->upsert(std::move(request));
  if (!saved.ok()) co_return Error{"Failed to save pipeline: " + saved.error()};
  const records::PipelineTemplate& stored = *saved;

  auto processors = co_await ctx.parser.processor_store->processors_by_id(std::move(ids));
  // Built from the stored record because the request was moved into the store. `stored` refers
  // into `saved`, which lives in this coroutine's frame and so outlasts the waits.
  records::LogPipeline applied{stored.id, stored.name, stored.steps, stored.multiline_rule};
  auto count = co_await apply_and_reparse(ctx, tab_id, std::move(applied), std::move(processors));
  // When this step fails the pipeline is already saved and remains in the library; the caller gets
  // the error of the tab step.
  if (!count.ok()) co_return Error{count.error()};
  llm::logs::auto_detect().info(
      "[AutoDetect] Reparsed {} logs for tab {} after applying processor, saved pipeline {}",
      *count, tab_id, stored.id.to_string());
  co_return stored.id;
}

namespace {

// The completed record before applying, and again after: the pipeline
// change resets the tab's state to idle.
Status record_completed(DetectionContext& ctx, const std::string& tab_id, const records::Uuid& id,
                        const std::string& name) {
  // `id` is the pipeline's for a stored pipeline and the processor's in the other two outcomes.
  // Callers must pass the same id before and after applying, so that both records agree.
  return with_tabs(ctx.server, [&](tabs::TabManager& m) -> Status {
    return m.auto_detect_completed(tab_id, id, name);
  });
}

// The end of a detection that settled on `id`: recorded on the tab, then
// "auto-detect-completed" and the tab's status are sent.
Result<tabs::AutoDetectResult> finish_detection(DetectionContext& ctx, const std::string& tab_id,
                                                tabs::AutoDetectResult result,
                                                const records::Uuid& id) {
  // Dereferences the name, so a caller must fill in result.processor_name first. This second
  // record restores the completed state that setting the pipeline cleared.
  auto again = record_completed(ctx, tab_id, id, *result.processor_name);
  if (!again.ok()) return Error{again.error()};
  // The status is read back after the second record, so the event carries what the tab really
  // holds. It is copied out here and both events are sent once the lock is released.
  auto status = with_tabs(ctx.server, [&](tabs::TabManager& m) -> Result<AutoDetectStatus> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    return tab->auto_detect_status();
  });
  if (!status) return Error{status.error()};
  (void)ctx.events.emit("auto-detect-completed",
                        records::to_compact(tabs::AutoDetectCompletedEvent{tab_id, result}));
  emit_status(ctx.events, tab_id, *status);
  return result;
}

// Applies what the library scoring found (a stored pipeline unchanged, or a
// stored processor wrapped in a new pipeline) to the tab and re-parses what
// it holds; the result, or the error of the step that failed. `scores`
// names one of the two.
boost::asio::awaitable<Result<tabs::AutoDetectResult>> apply_stored_match(
    DetectionContext& ctx, const std::string& tab_id, const std::vector<std::string>& samples,
    const llm::StoredMatch& scores) {
  auto& log = llm::logs::auto_detect();
  // A pipeline takes precedence if both are present. With neither, the dereference of
  // scores.processor further down would be undefined, so callers check for a match before calling.
  if (scores.pipeline) {
    // Outcome A: a stored pipeline, applied unchanged.
    const llm::PipelineMatch& match = *scores.pipeline;
    auto done = record_completed(ctx, tab_id, match.pipeline_id, match.processor_name);
    if (!done.ok()) co_return Error{done.error()};
    tabs::AutoDetectResult result;
    result.success = true;
    result.processor_name = match.processor_name;
    result.pipeline_id = match.pipeline_id;
    result.match_source = "existing_pipeline";
    result.match_rate = match.match_rate;
    // Fetched again by id because scoring worked on an earlier snapshot: a pipeline deleted in the
    // meantime ends in the "not found" error. The completed state recorded above is then replaced
    // when the caller records the failure.
    auto stored = co_await ctx.parser.pipeline_store->get(match.pipeline_id);
    if (!stored) co_return Error{"Pipeline " + match.pipeline_id.to_string() + " not found"};
    records::LogPipeline applied{stored->id, stored->name, stored->steps, stored->multiline_rule};
    std::vector<records::Uuid> ids;
    // Collected in step order from the freshly fetched pipeline, so the processors loaded belong
    // to the steps that are applied; a processor used by two steps is listed twice.
    for (const auto& step : stored->steps) ids.push_back(step.processor_id);
    auto map = co_await ctx.parser.processor_store->processors_by_id(std::move(ids));
    auto count = co_await apply_and_reparse(ctx, tab_id, std::move(applied), std::move(map));
    if (!count.ok()) co_return Error{count.error()};
    log.info("[AutoDetect] Reparsed {} logs for tab {} after applying pipeline", *count, tab_id);
    co_return finish_detection(ctx, tab_id, std::move(result), match.pipeline_id);
  }
  // Outcome B: a stored processor, wrapped in a new pipeline.
  const llm::ProcessorMatch& match = *scores.processor;
  auto done = record_completed(ctx, tab_id, match.processor_id, match.processor_name);
  if (!done.ok()) co_return Error{done.error()};
  PipelineShape shape{match.behind, match.multiline_rule};  // named before the wait
  auto pipeline_id = co_await create_pipeline_for_processor(
      ctx, match.processor_id, match.processor_name, tab_id, samples, std::move(shape));
  if (!pipeline_id.ok()) co_return Error{pipeline_id.error()};
  // Unlike a stored pipeline's result, this one names the processor too, and its pipeline id is
  // that of the newly saved pipeline.
  tabs::AutoDetectResult result;
  result.success = true;
  result.processor_id = match.processor_id;
  result.processor_name = match.processor_name;
  result.pipeline_id = *pipeline_id;
  result.match_source = "existing";
  result.match_rate = match.match_rate;
  co_return finish_detection(ctx, tab_id, std::move(result), match.processor_id);
}

// The library's snapshots scored against the samples, on the blocking pool.
boost::asio::awaitable<llm::StoredMatch> score_library(DetectionContext& ctx,
                                                       const std::vector<std::string>& samples) {
  // Both lists are fetched before the pool job starts, so the scoring itself does no store access
  // and works on fixed copies.
  const auto pipelines = co_await ctx.parser.pipeline_store->list();
  const auto processors = co_await ctx.parser.processor_store->list();
  llm::logs::auto_detect().info("[AutoDetect] Scoring {} samples against {} pipelines and {} processors",
                                samples.size(), pipelines.size(), processors.size());
  // Captures by reference: the two lists live in this coroutine's frame and `samples` in the
  // caller's, and both frames stay suspended until the pool returns the result.
  auto score = pooled([&] { return llm::best_stored_match(samples, pipelines, processors); });
  auto scores = co_await runtime::run_blocking(ctx.blocking, std::move(score));
  // The value sits inside an optional, so it needs an explicit move; a plain return of `*scores`
  // would copy it.
  co_return std::move(*scores);
}

}  // namespace

// The tab id, parser type and LLM parameters are taken by value, so they live in the coroutine
// frame across the waits; `ctx` is a reference and must outlive the run.
boost::asio::awaitable<Result<tabs::AutoDetectResult>> run_detection(
    DetectionContext& ctx, std::string tab_id, std::optional<std::string> parser_type,
    std::optional<llm::LlmProviderParams> llm_config) {
  auto& log = llm::logs::auto_detect();

  // 1-2. The samples.
  auto taken = with_tabs(ctx.server, [&](tabs::TabManager& m) -> Result<std::vector<std::string>> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    // This list stays the basis of the whole run, from scoring to the samples saved in the
    // library; lines arriving later are not considered.
    return tab->unparsed_samples(kSampleLimit);
  });
  if (!taken) co_return Error{taken.error()};
  const std::vector<std::string> samples = std::move(*taken);
  // Errors up to the start of the run are returned without going through `fail`, so asking for a
  // detection with no samples leaves the tab's status unchanged.
  if (samples.empty()) co_return Error{"No unparsed log samples available"};

  // 3. The run begins.
  auto begun = with_tabs(
      ctx.server, [&](tabs::TabManager& m) -> Status { return m.begin_auto_detect(tab_id); });
  // A refused start is returned as it is. Recording it as a failure would overwrite the state that
  // caused the refusal.
  if (!begun) co_return Error{begun.error()};
  emit_status(ctx.events, tab_id, AutoDetectStatus::analyzing());

  // Every failure from here on is recorded on the tab (failed, can retry).
  auto fail = [&](const std::string& message) -> Result<tabs::AutoDetectResult> {
    // If the failure cannot be recorded, for example because the tab was closed during a wait, the
    // caller gets that error instead of the original message.
    auto recorded = set_status_and_emit(ctx.events, ctx.server, tab_id, message, true);
    if (!recorded.ok()) return Error{recorded.error()};
    return Error{message};
  };

  // 4-7. Scoring of the library's snapshots, off the runtime's workers: the
  // stored pipelines and processors together, a processor winning only by
  // parsing the samples further than every pipeline.
  log.info("[AutoDetect] Starting detection for tab {}", tab_id);
  const llm::StoredMatch scores = co_await score_library(ctx, samples);
  if (scores.pipeline || scores.processor) {
    auto applied = co_await apply_stored_match(ctx, tab_id, samples, scores);
    // A match that cannot be applied ends the run as a failure; it does not go on to the LLM.
    if (!applied.ok()) co_return fail(applied.error());
    co_return applied;
  }

  // 8. Outcome C: the LLM.
  log.info("[AutoDetect] No existing pipeline/processor matched, falling back to AI detection");
  // Checked only after the library has been tried, so a stored match needs no LLM configuration.
  if (!llm_config) co_return fail(kNoMatchNoLlm);
  // "Regex" and "REGEX" both select Regex. A missing type, text that is not valid UTF-8 or any
  // other word, such as "json", selects Grok. The UTF-8 check stands before to_lower so that
  // invalid text is not passed to it.
  const bool regex =
      parser_type && text::is_valid_utf8(*parser_type) && text::to_lower(*parser_type) == "regex";
  const llm::PatternKind kind = regex ? llm::PatternKind::Regex : llm::PatternKind::Grok;
  auto client = llm::LlmClient::from_params(*llm_config, ctx.llm);
  if (!client.ok()) co_return fail(client.error());
  // Colour codes are stripped only from the text sent to the LLM; `samples` keeps the raw lines
  // for the trial and for saving.
  std::string samples_text = log_store::strip_ansi(join_samples(samples));
  auto schema = co_await client->detect_format(std::move(samples_text), std::nullopt, kind);
  if (!schema.ok()) co_return fail("AI detection failed: " + schema.error().display());

  // The written pattern is tried on the samples before anything is saved.
  const records::ProcessorConfig config = config_of(schema->parser_type);
  // Checked before the trial, so a broken pattern is reported with its own error and not as one
  // that matches no sample.
  if (auto error = llm::pattern_error(config))
    co_return fail("AI detection failed: generated pattern does not compile: " + *error);
  auto try_samples = pooled([&] {
    for (const auto& s : samples) {
      // One matching sample is enough. The LLM saw stripped text, so a pattern anchored at the
      // start, such as ^INFO, can miss a raw line that opens with a colour code and still match
      // its stripped form; hence both are tried.
      if (llm::processor_matches(s, config) ||
          llm::processor_matches(log_store::strip_ansi(s), config))
        return true;
    }
    return false;
  });
  auto matched = co_await runtime::run_blocking(ctx.blocking, std::move(try_samples));
  if (!*matched)
    co_return fail("AI detection failed: generated pattern matches none of the samples");

  storage::SaveProcessorRequest request;
  request.name = schema->name;
  request.description = schema->description;
  request.config = config;
  request.sample_logs = samples;
  // The processor is saved first because the pipeline step refers to it by the id the store
  // returns.
  auto saved = co_await ctx.parser.processor_store->upsert(std::move(request));
  if (!saved.ok()) co_return fail("Failed to save processor: " + saved.error());
  const records::LogProcessor processor = *saved;

  auto done = record_completed(ctx, tab_id, processor.id, processor.name);
  if (!done.ok()) co_return fail(done.error());
  // No header is looked for here, so the pipeline gets a single step and the plain "{name}
  // Pipeline" name. The multiline rule is worked out from the samples and the accepted config.
  PipelineShape shape{std::nullopt, llm::record_rule(samples, processor.config)};
  auto pipeline_id = co_await create_pipeline_for_processor(ctx, processor.id, processor.name,
                                                            tab_id, samples, std::move(shape));
  if (!pipeline_id.ok()) co_return fail(pipeline_id.error());
  // match_rate keeps its default: the trial above stops at the first match and so has no rate to
  // report.
  tabs::AutoDetectResult result;
  result.success = true;
  result.processor_id = processor.id;
  result.processor_name = processor.name;
  result.pipeline_id = *pipeline_id;
  result.match_source = "ai_generated";
  auto finished = finish_detection(ctx, tab_id, std::move(result), processor.id);
  // The pipeline is already applied at this point; an error here comes from recording or reading
  // the tab, and is still reported through `fail`.
  if (!finished.ok()) co_return fail(finished.error());
  co_return finished;
}

boost::asio::awaitable<bool> detect_for_import(DetectionContext& ctx, std::string tab_id,
                                              std::vector<std::string> samples) {
  auto& log = llm::logs::auto_detect();
  // With no lines there is nothing to score, and the tab's status is left alone.
  if (samples.empty()) co_return false;
  const llm::StoredMatch scores = co_await score_library(ctx, samples);
  // Nothing took the tab meanwhile: a pipeline set, or a detection asked for.
  auto free = with_tabs(ctx.server, [&](tabs::TabManager& m) -> Result<bool> {
    auto tab = m.get_tab(tab_id);
    if (!tab) return Error{tab.error()};
    const auto pipeline = tab->pipeline();
    // A pipeline without steps counts as none. The check runs after scoring because the tab can
    // change during that wait; made earlier, it could let an import overwrite a pipeline the user
    // had just set.
    return (!pipeline || pipeline->steps.empty()) &&
           tab->auto_detect_status().kind != AutoDetectStatus::Kind::Analyzing;
  });
  // A closed tab or a missing manager is treated like a tab already taken: false, with nothing
  // recorded.
  if (!free.ok() || !*free) co_return false;
  if (!scores.pipeline && !scores.processor) {
    // Answered as a detection run without an LLM answers: the failure is the
    // tab's status, and it answers for these lines, so they do not ask for
    // a run of their own once the tab samples them (a new distinct line
    // still does). The page may still ask the LLM.
    log.info("[AutoDetect] No stored pipeline or processor parses the first lines imported into tab {}",
             tab_id);
    (void)set_status_and_emit(ctx.events, ctx.server, tab_id, kNoMatchNoLlm, true, samples);
    co_return false;
  }
  // Runs without begin_auto_detect, so no analyzing status is announced for an import; the
  // completed events are sent as for a requested detection.
  auto applied = co_await apply_stored_match(ctx, tab_id, samples, scores);
  if (!applied.ok()) {
    log.warn("[AutoDetect] Detection on import for tab {} failed: {}", tab_id, applied.error());
    (void)set_status_and_emit(ctx.events, ctx.server, tab_id, applied.error(), true);
    // The failure above is recorded without `answered`, since a stored format did match these
    // lines and only applying it failed.
    co_return false;
  }
  // The name is present for both kinds of match: apply_stored_match sets it before finishing, and
  // finish_detection has already dereferenced it.
  log.info("[AutoDetect] Tab {} parses its import with {}", tab_id, *applied->processor_name);
  co_return true;
}

}  // namespace brindlex::commands
