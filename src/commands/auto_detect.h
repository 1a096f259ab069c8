#pragma once
// Per-tab format auto-detection: the five commands that read and steer a
// tab's auto-detect state, the failure recorder of the engine, and the engine
// itself (trigger_auto_detect): stored pipelines first, then stored
// processors, then an LLM service; what it settles on is saved in the library,
// applied to the tab and the tab re-parsed.
//
// Lock rules: the tab-manager lock is taken for short sections only, never
// across a wait, a store lock or an LLM request; the engine emits its events
// after releasing it. Scoring and the re-parse run on the blocking pool; the
// re-parse holds only the tab's handle.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/state.h"
#include "llm/client.h"
#include "llm/matching.h"
#include "llm/records.h"
#include "records/json.h"
#include "records/result.h"
#include "tabs/auto_detect.h"
#include "tabs/emitter.h"

namespace brindlex::commands {

// --- the five commands (synchronous) ------------------------------------------------
// `limit` none: 20.
Result<records::Json> get_unparsed_logs(ServerState& state, const std::string& tab_id,
                                        std::optional<std::uint64_t> limit);
Result<records::Json> get_auto_detect_status(ServerState& state, const std::string& tab_id);
// Switching on also announces "auto-detect-ready" when the held samples meet
// the trigger rule (a full collector takes no new line that could do it).
Result<records::Json> set_auto_detect_enabled(ServerState& state, tabs::EventEmitter& events,
                                              const std::string& tab_id, bool enabled);
Result<records::Json> cancel_auto_detect(ServerState& state, tabs::EventEmitter& events,
                                         const std::string& tab_id);
// As set_auto_detect_enabled, announces "auto-detect-ready" when the rule holds.
Result<records::Json> clear_auto_detect_history(ServerState& state, tabs::EventEmitter& events,
                                                const std::string& tab_id);

// The engine's failure recorder: the tab's status becomes failed {error,
// canRetry} and "auto-detect-status-changed" is sent. Errors: "TabManager
// not initialized", "Tab {id} not found" (nothing is sent then).
// `answered`: lines a detection on the way in looked at before the tab
// sampled them (see TabContext::auto_detect_failed).
Status set_status_and_emit(tabs::EventEmitter& events, ServerState& state,
                           const std::string& tab_id, const std::string& error, bool can_retry,
                           const std::vector<std::string>& answered = {});

// --- the engine ----------------------------------------------------------------------
struct DetectionContext {
  tabs::EventEmitter& events;
  ServerState& server;
  ParserState& parser;
  llm::LlmSettings llm;
  boost::asio::any_io_executor blocking;  // where scoring and the re-parse run
};

// trigger_auto_detect: the result, or the error text.
boost::asio::awaitable<Result<tabs::AutoDetectResult>> run_detection(
    DetectionContext& ctx, std::string tab_id, std::optional<std::string> parser_type,
    std::optional<llm::LlmProviderParams> llm_config);

// What a pipeline made for a processor holds beside it: the syslog header
// the processor reads the rest of (a first step, the processor then reading
// the header's rest field), and the rule that joins the lines continuing an
// entry to it.
struct PipelineShape {
  std::optional<llm::ProcessorMatch::Header> behind;
  std::optional<records::MultilineRule> multiline_rule;
};

// Saves "{name} Pipeline" with the processor as its one step (auto-detected;
// behind a header "{name} ({header}) Pipeline" with the header's step
// first), makes it the tab's pipeline and re-parses the tab (grouping what
// it holds by the rule); the new pipeline's id. Errors: "Failed to save
// pipeline: {error}", "TabManager not initialized", "Tab {id} not found".
boost::asio::awaitable<Result<records::Uuid>> create_pipeline_for_processor(
    DetectionContext& ctx, const records::Uuid& processor_id, const std::string& processor_name,
    const std::string& tab_id, const std::vector<std::string>& samples, PipelineShape shape = {});

// A tab without a pipeline that receives a block import (a file's existing
// content, the import button) asks this with the first lines of the block
// before they are parsed: the library's stored pipelines and processors are
// scored against them as trigger_auto_detect scores its samples, and the
// best one is applied to the tab as there (a processor wrapped in a new
// pipeline; what the tab already holds re-parsed), so the block is parsed
// once, with it. True when a pipeline was applied; false when none parses
// the lines (recorded on the tab as a detection run without an LLM records
// it, the lines taken in as the samples it answered for: the tab then
// samples the block as usual, and a detection may still ask the LLM), when
// the tab got a pipeline or a detection run meanwhile, or when applying
// failed (recorded on the tab as a failed detection).
boost::asio::awaitable<bool> detect_for_import(DetectionContext& ctx, std::string tab_id,
                                              std::vector<std::string> samples);

}  // namespace brindlex::commands
