// The command rows of one family: shell services of the page: key-value store, events between
// windows, page log.

#include "app/app.h"
#include "commands/shell_services.h"
#include "platform/log.h"
#include "records/descriptor.h"
#include "settings/settings.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;
using Any = records::AnyK;

// One set of store files per process: every window sees the same values.
commands::ShellStores& shell_stores() {
  static commands::ShellStores stores;
  return stores;
}

using StoreBody =
    std::function<Result<Json>(commands::SharedStore&, const Args&, const IpcRequest&)>;

// A store row: opens the named store file, then runs the body on it. (Which
// window may call it is decided before, in Dispatcher::dispatch.) A row that
// `changes` the values tells the program afterwards, which follows some of
// them in the windows' menus.
Handler store_row(StoreBody body, bool changes = false) {
  return [body = std::move(body), changes](AppContext& c, const IpcRequest& r,
                                           const Args& a) -> Reply {
    auto name = a.required<Path>("path");
    auto file = settings::settings_file_path(settings_location(c.settings));
    if (!file.ok()) co_return Error{file.error()};
    auto store = shell_stores().open(name, *file);
    if (!store.ok()) co_return Error{store.error()};
    Result<Json> answer = body(**store, a, r);
    if (changes && answer.ok() && c.windows.store_changed)
      c.windows.store_changed((**store).values());
    co_return answer;
  };
}

Result<Json> null_or(Status s) {
  if (!s.ok()) return Error{s.error()};
  return Json(nullptr);
}

// A compact JSON text of a value from the page (one line: our writer escapes
// every control character inside strings).
std::string payload_text(const IpcRequest& r) {
  auto it = r.args.find("payload");
  return records::write_json(it == r.args.end() ? Json(nullptr) : *it);
}

const Json& arg_value(const IpcRequest& r, const char* key) {
  static const Json null_value(nullptr);
  auto it = r.args.find(key);
  return it == r.args.end() ? null_value : *it;
}

spdlog::level::level_enum page_level(std::uint64_t level) {
  switch (level) {
    case 1:
      return spdlog::level::trace;
    case 2:
      return spdlog::level::debug;
    case 3:
      return spdlog::level::info;
    case 4:
      return spdlog::level::warn;
    default:
      return spdlog::level::err;
  }
}

// Writes one page line; the error names a level outside 1 to 5.
Status write_page_line(const Json& line) {
  if (!line.is_object()) return Error{"a log line must be an object"};
  auto level = line.find("level");
  auto message = line.find("message");
  if (level == line.end() || !level->is_number_unsigned())
    return Error{"a log line needs a level from 1 to 5"};
  const auto n = level->get<std::uint64_t>();
  if (n < 1 || n > 5) return Error{"invalid log level " + std::to_string(n) + ": use 1 to 5"};
  if (message == line.end() || !message->is_string()) return Error{"a log line needs a message"};
  std::string location;
  if (auto loc = line.find("location"); loc != line.end() && loc->is_string())
    location = loc->get<std::string>();
  platform::logger(commands::webview_log_target(location))
      .log(page_level(n), "{}", commands::one_log_line(message->get_ref<const std::string&>()));
  return ok_status();
}

}  // namespace

Result<std::shared_ptr<commands::SharedStore>> page_store(AppContext& c) {
  auto file = settings::settings_file_path(settings_location(c.settings));
  if (!file.ok()) return Error{file.error()};
  return shell_stores().open("settings.json", *file);
}

void add_shell_commands(CommandTable& t) {
  // The key-value store file.
  t["plugin:store|load"] = store_row([](commands::SharedStore& s, const Args&, const IpcRequest&) {
    return Result<Json>(Json{{"path", s.file().string()}});
  });
  t["plugin:store|get"] = store_row([](commands::SharedStore& s, const Args& a, const IpcRequest&) {
    auto value = s.values().get(a.required<Text>("key"));
    return Result<Json>(value ? std::move(*value) : Json(nullptr));
  });
  t["plugin:store|set"] = store_row(
      [](commands::SharedStore& s, const Args& a, const IpcRequest& r) {
        auto key = a.required<Text>("key");
        auto value = a.required<Any>("value");
        (void)r;
        s.values().set(key, std::move(value));
        return Result<Json>(Json(nullptr));
      },
      true);
  t["plugin:store|delete"] = store_row(
      [](commands::SharedStore& s, const Args& a, const IpcRequest&) {
        return Result<Json>(Json(s.values().erase(a.required<Text>("key"))));
      },
      true);
  t["plugin:store|has"] = store_row([](commands::SharedStore& s, const Args& a, const IpcRequest&) {
    return Result<Json>(Json(s.values().has(a.required<Text>("key"))));
  });
  t["plugin:store|keys"] = store_row([](commands::SharedStore& s, const Args&, const IpcRequest&) {
    Json out = Json::array();
    for (auto& k : s.values().keys()) out.push_back(std::move(k));
    return Result<Json>(std::move(out));
  });
  t["plugin:store|entries"] =
      store_row([](commands::SharedStore& s, const Args&, const IpcRequest&) {
        Json out = Json::array();
        const Json all = s.values().entries();
        for (const auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
        return Result<Json>(std::move(out));
      });
  t["plugin:store|save"] = store_row(
      [](commands::SharedStore& s, const Args&, const IpcRequest&) { return null_or(s.save()); });
  t["plugin:store|reload"] = store_row(
      [](commands::SharedStore& s, const Args&, const IpcRequest&) -> Result<Json> {
        auto reread = s.reload();
        if (!reread.ok()) return Error{reread.error()};
        return Json(*reread);
      },
      true);
  t["plugin:store|clear"] = store_row(
      [](commands::SharedStore& s, const Args&, const IpcRequest&) {
        s.values().clear();
        return Result<Json>(Json(nullptr));
      },
      true);

  // Events between windows: every window hears them, the sender too.
  t["plugin:event|emit"] = [](AppContext& c, const IpcRequest& r, const Args& a) -> Reply {
    auto event = a.required<Text>("event");
    co_return null_or(c.pages.emit(event, payload_text(r)));
  };
  t["plugin:event|emit_to"] = [](AppContext& c, const IpcRequest& r, const Args& a) -> Reply {
    auto target = a.required<Text>("target");
    auto event = a.required<Text>("event");
    co_return null_or(c.pages.emit_to(target, event, payload_text(r)));
  };

  // The page's log lines: one, or a batch in order.
  t["plugin:log|log"] = [](AppContext&, const IpcRequest& r, const Args&) -> Reply {
    const Json& entries = arg_value(r, "entries");
    if (entries.is_array()) {
      for (const auto& line : entries)
        if (auto s = write_page_line(line); !s.ok()) co_return Error{s.error()};
      co_return Json(nullptr);
    }
    co_return null_or(write_page_line(r.args));
  };
}

}  // namespace brindlex::app
