// The command rows of the application facts (from the compiled-in
// configuration) and of the handle-free rows: no listener or resource handle
// is kept here, since every window's event stream carries every event.

#include <atomic>

#include "app/app.h"
#include "app/config.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

Handler fixed(std::string_view value) {
  return [value](AppContext&, const IpcRequest&, const Args&) -> Reply {
    co_return Json(std::string(value));
  };
}

Handler null_row() {
  return [](AppContext&, const IpcRequest&, const Args&) -> Reply { co_return Json(nullptr); };
}

}  // namespace

void add_app_commands(CommandTable& t) {
  t["plugin:app|version"] = fixed(identity().version);
  t["plugin:app|name"] = fixed(identity().name);
  t["plugin:app|identifier"] = fixed(identity().identifier);

  // A listener id for the page to hand back to unlisten; nothing is registered.
  t["plugin:event|listen"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    static std::atomic<std::uint64_t> next{0};
    co_return Json(++next);
  };
  t["plugin:event|unlisten"] = null_row();
  t["plugin:resources|close"] = null_row();

  // What the start-up has to tell the user, taken once by the page.
  t["take_startup_notices"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    Json out = Json::array();
    for (auto& text : c.startup_notices.take()) out.push_back(std::move(text));
    co_return out;
  };
}

}  // namespace brindlex::app
