// The command rows of one family: processors, pipelines, grok packs and their
// files. Each reads its arguments in the order of the command's table (an
// `id` through the UUID reader, so a text that is no UUID is refused before
// any store is read) and awaits one body.

#include "app/app.h"
#include "commands/library_commands.h"
#include "records/descriptor.h"
#include "storage/library_types.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using Reply = boost::asio::awaitable<Result<records::Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;
using Id = records::UuidK;
template <class R>
using Request = records::RecK<R>;

// A row whose body takes the library state and nothing else.
template <Reply (*Body)(commands::ParserState&)>
Handler no_args() {
  return [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return co_await Body(c.parser);
  };
}

// A row whose body takes the library state and the `id` argument.
template <Reply (*Body)(commands::ParserState&, records::Uuid)>
Handler by_id() {
  return [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Id>("id");
    co_return co_await Body(c.parser, id);
  };
}

// A row whose body takes the library state and the `request` argument.
template <class R, Reply (*Body)(commands::ParserState&, R)>
Handler by_request() {
  return [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto request = a.required<Request<R>>("request");
    co_return co_await Body(c.parser, std::move(request));
  };
}

}  // namespace

void add_library_commands(CommandTable& t) {
  namespace cmd = commands;

  // Processors.
  t["list_processors"] = no_args<cmd::list_processors>();
  t["list_processor_summaries"] = no_args<cmd::list_processor_summaries>();
  t["get_processor"] = by_id<cmd::get_processor>();
  t["save_processor"] = by_request<storage::SaveProcessorRequest, cmd::save_processor>();
  t["delete_processor"] = by_id<cmd::delete_processor>();
  t["duplicate_processor"] = by_id<cmd::duplicate_processor>();
  t["get_processor_dependents"] = by_id<cmd::get_processor_dependents>();

  // Pipelines.
  t["list_pipelines"] = no_args<cmd::list_pipelines>();
  t["list_pipeline_summaries"] = no_args<cmd::list_pipeline_summaries>();
  t["get_pipeline"] = by_id<cmd::get_pipeline>();
  t["save_pipeline_template"] =
      by_request<storage::SavePipelineRequest, cmd::save_pipeline_template>();
  t["delete_pipeline"] = by_id<cmd::delete_pipeline>();
  t["duplicate_pipeline"] = by_id<cmd::duplicate_pipeline>();
  t["get_pipeline_dependents"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Id>("id");
    co_return cmd::get_pipeline_dependents(c.server, id);
  };

  // Grok packs.
  t["list_grok_pattern_packs"] = no_args<cmd::list_grok_pattern_packs>();
  t["list_grok_pattern_pack_summaries"] = no_args<cmd::list_grok_pattern_pack_summaries>();
  t["get_grok_pattern_pack"] = by_id<cmd::get_grok_pattern_pack>();
  t["save_grok_pattern_pack"] =
      by_request<storage::SaveGrokPatternPackRequest, cmd::save_grok_pattern_pack>();
  t["delete_grok_pattern_pack"] = by_id<cmd::delete_grok_pattern_pack>();
  t["get_grok_pack_dependents"] = by_id<cmd::get_grok_pack_dependents>();
  t["list_all_library_patterns"] = no_args<cmd::list_all_library_patterns>();

  // ".grok" files.
  t["import_grok_file"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto path = a.required<Path>("filePath");
    co_return co_await cmd::import_grok_file(c.parser, c.rt, std::move(path));
  };
  t["export_grok_pack"] = by_id<cmd::export_grok_pack>();
  t["export_grok_pack_to_file"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Id>("id");
    auto path = a.required<Path>("filePath");
    if (auto refused = refused_path(c, path, "Cannot export over")) co_return Error{*refused};
    co_return co_await cmd::export_grok_pack_to_file(c.parser, c.rt, id, std::move(path));
  };

  // Trying a pattern and a pipeline as edited.
  t["test_processor_pattern"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto type = a.required<Text>("processorType");
    auto pattern = a.required<Text>("pattern");
    auto additional =
        a.optional<records::ListK<Request<records::NamedPattern>>>("additionalPatterns");
    auto input = a.required<Text>("input");
    co_return co_await cmd::test_processor_pattern(
        c.rt, std::move(type), std::move(pattern),
        std::move(additional).value_or(std::vector<records::NamedPattern>{}), std::move(input));
  };
  t["preview_pipeline"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto request = a.required<Request<pipeline::PipelinePreviewRequest>>("request");
    co_return co_await cmd::preview_pipeline(c.parser, c.rt, std::move(request));
  };
}

}  // namespace brindlex::app
