// The command rows of one family: export and import of library items. The
// export and import bodies wait only for store locks and run on the runtime;
// reading a picked file runs on the blocking pool.

#include "app/app.h"
#include "app/blocking.h"
#include "commands/export_commands.h"
#include "records/descriptor.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;

}  // namespace

void add_export_commands(CommandTable& t) {
  namespace cmd = commands;

  t["cmd_export_processor"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    co_return co_await cmd::export_processor(c.parser, std::move(id));
  };
  t["cmd_export_pipeline"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    co_return co_await cmd::export_pipeline(c.parser, std::move(id));
  };
  t["cmd_export_pattern_pack"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    co_return co_await cmd::export_pattern_pack(c.parser, std::move(id));
  };
  t["cmd_export_processor_to_file"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    auto path = a.required<Path>("filePath");
    if (auto refused = refused_path(c, path, "Cannot export over")) co_return Error{*refused};
    co_return co_await cmd::export_processor_to_file(c.parser, std::move(id), std::move(path));
  };
  t["cmd_export_pipeline_to_file"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    auto path = a.required<Path>("filePath");
    if (auto refused = refused_path(c, path, "Cannot export over")) co_return Error{*refused};
    co_return co_await cmd::export_pipeline_to_file(c.parser, std::move(id), std::move(path));
  };
  t["cmd_export_pattern_pack_to_file"] = [](AppContext& c, const IpcRequest&,
                                            const Args& a) -> Reply {
    auto id = a.required<Text>("id");
    auto path = a.required<Path>("filePath");
    if (auto refused = refused_path(c, path, "Cannot export over")) co_return Error{*refused};
    co_return co_await cmd::export_pattern_pack_to_file(c.parser, std::move(id), std::move(path));
  };
  t["cmd_read_import_file"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto path = a.required<Path>("filePath");
    auto task = on_pool(c.rt, [&] { return cmd::read_import_file(path); });
    co_return co_await std::move(task);
  };
  t["cmd_analyze_import"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto content = a.required<Text>("content");
    co_return co_await cmd::analyze_import(c.parser, std::move(content));
  };
  t["cmd_execute_import"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto content = a.required<Text>("content");
    co_return co_await cmd::execute_import(c.parser, std::move(content));
  };
}

}  // namespace brindlex::app
