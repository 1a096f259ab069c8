// The command rows of one family: LLM services, format detection, per-tab
// auto-detect and the platform's on-device model. The LLM calls and the
// engine run as tasks and await the service; the five auto-detect commands
// answer at once.

#include "app/app.h"
#include "commands/auto_detect.h"
#include "commands/llm_commands.h"
#include "records/descriptor.h"
#include "tabs/auto_detect.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
using Bool = records::BoolK;
using U64 = records::UIntK<std::uint64_t>;
using Texts = records::ListK<records::StringK>;
using LlmConfig = records::RecK<llm::LlmProviderParams>;
using RefineParams = records::RecK<llm::PatternRefineParams>;

// The service hosts and time-outs, read once (end-to-end tests point the
// hosts at a fake service on loopback).
const llm::LlmSettings& llm_settings() {
  static const llm::LlmSettings s = llm::LlmSettings::from_environment();
  return s;
}

}  // namespace

void add_llm_commands(CommandTable& t) {
  namespace cmd = commands;

  // LLM services.
  t["detect_log_format"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    auto raw = a.required<Text>("rawInput");
    auto parser_type = a.required<Text>("parserType");
    auto config = a.required<LlmConfig>("llmConfig");
    co_return co_await cmd::detect_log_format(llm_settings(), std::move(raw),
                                              std::move(parser_type), std::move(config));
  };
  t["refine_pattern"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    auto refine = a.required<RefineParams>("refineParams");
    auto config = a.required<LlmConfig>("llmConfig");
    co_return co_await cmd::refine_pattern(llm_settings(), std::move(refine), std::move(config));
  };
  t["verify_llm_connection"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    auto config = a.required<LlmConfig>("llmConfig");
    co_return co_await cmd::verify_llm_connection(llm_settings(), std::move(config));
  };

  // Auto-detect.
  t["trigger_auto_detect"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto parser_type = a.optional<Text>("parserType");
    auto config = a.optional<LlmConfig>("llmConfig");
    cmd::DetectionContext ctx{c.pages, c.server, c.parser, llm_settings(),
                              c.rt.blocking_pool().get_executor()};
    auto result = co_await cmd::run_detection(ctx, std::move(tab_id), std::move(parser_type),
                                              std::move(config));
    if (!result.ok()) co_return Error{result.error()};
    co_return records::raw_json(records::to_compact(*result));
  };
  t["get_unparsed_logs"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto limit = a.optional<U64>("limit");
    co_return cmd::get_unparsed_logs(c.server, tab_id, limit);
  };
  t["get_auto_detect_status"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::get_auto_detect_status(c.server, tab_id);
  };
  t["set_auto_detect_enabled"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    auto enabled = a.required<Bool>("enabled");
    co_return cmd::set_auto_detect_enabled(c.server, c.pages, tab_id, enabled);
  };
  t["cancel_auto_detect"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::cancel_auto_detect(c.server, c.pages, tab_id);
  };
  t["clear_auto_detect_history"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto tab_id = a.required<Text>("tabId");
    co_return cmd::clear_auto_detect_history(c.server, c.pages, tab_id);
  };

  // The platform's on-device model (not available on this platform).
  t["check_apple_intelligence_available"] = [](AppContext&, const IpcRequest&,
                                               const Args&) -> Reply {
    co_return cmd::check_apple_intelligence_available();
  };
  t["suggest_field_names_ai"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    (void)a.required<Texts>("logSamples");
    (void)a.optional<Text>("partialPattern");
    co_return cmd::apple_intelligence_disabled();
  };
  t["infer_grok_pattern_ai"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    (void)a.required<Texts>("logSamples");
    (void)a.optional<Text>("context");
    co_return cmd::apple_intelligence_disabled();
  };
  t["detect_log_format_ai"] = [](AppContext&, const IpcRequest&, const Args& a) -> Reply {
    (void)a.required<Texts>("logSamples");
    co_return cmd::apple_intelligence_disabled();
  };
}

}  // namespace brindlex::app
