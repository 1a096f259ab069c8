// The command rows of the updater: whether it has an update source, check,
// download (with "updater-download" events to the calling window), install,
// and both at once. One updater serves the process; its endpoint and key come
// from the configuration, the file it replaces is the program file the
// process started from.

#include <mutex>

#include "app/app.h"
#include "app/config.h"
#include "platform/restart.h"
#include "platform/updater.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

platform::Updater& updater() {
  static platform::Updater* one = [] {
    UpdateSettings s = update_settings();
    platform::UpdaterConfig c;
    c.endpoint = s.endpoint;
    c.pubkey = s.pubkey;
    c.ca_file = s.ca_file;
    c.current_version = std::string(identity().version);
    c.program_file = platform::started_program_file();
    return new platform::Updater(std::move(c), http::HttpClient::shared());
  }();
  return *one;
}

Json info_json(const platform::UpdateInfo& info) {
  Json out = Json::object();
  out["version"] = info.version;
  out["body"] = info.body;
  out["date"] = info.date ? Json(*info.date) : Json(nullptr);
  return out;
}

// The download's events, as compact JSON texts, to one window.
std::function<void(const platform::DownloadEvent&)> events_to(platform::Bridge& bridge,
                                                              std::string label) {
  return [&bridge, label = std::move(label)](const platform::DownloadEvent& e) {
    using Kind = platform::DownloadEvent::Kind;
    Json payload = Json::object();
    switch (e.kind) {
      case Kind::Started:
        payload["event"] = "Started";
        payload["data"] = {
            {"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}};
        break;
      case Kind::Progress:
        payload["event"] = "Progress";
        payload["data"] = {{"chunkLength", e.chunk_length}};
        break;
      case Kind::Finished:
        payload["event"] = "Finished";
        break;
    }
    (void)bridge.emit_to(label, "updater-download", payload.dump());
  };
}

Reply install_task(runtime::Runtime& rt) {
  auto pending = rt.run_blocking([]() -> std::optional<Status> { return updater().install(); });
  auto done = co_await std::move(pending);
  if (!done->ok()) co_return Error{done->error()};
  co_return Json(nullptr);
}

Reply download_task(platform::Bridge& bridge, std::string label) {
  auto on_event = events_to(bridge, std::move(label));
  auto got = co_await updater().download(std::move(on_event));
  if (!got.ok()) co_return Error{got.error()};
  co_return Json(nullptr);
}

}  // namespace

void add_updater_commands(CommandTable& t) {
  // Whether this build has an update source: a page asks before its start-up
  // check, which such a build would only refuse.
  t["is_updater_configured"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    co_return Json(updater().configured());
  };
  t["plugin:updater|check"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    auto found = co_await updater().check();
    if (!found.ok()) co_return Error{found.error()};
    if (!*found) co_return Json(nullptr);
    co_return info_json(**found);
  };
  t["plugin:updater|download"] = [](AppContext& c, const IpcRequest& r, const Args&) -> Reply {
    co_return co_await download_task(c.bridge, r.window_label);
  };
  t["plugin:updater|install"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    co_return co_await install_task(c.rt);
  };
  t["plugin:updater|download_and_install"] = [](AppContext& c, const IpcRequest& r,
                                                const Args&) -> Reply {
    auto got = co_await download_task(c.bridge, r.window_label);
    if (!got.ok()) co_return got;
    co_return co_await install_task(c.rt);
  };
}

}  // namespace brindlex::app
