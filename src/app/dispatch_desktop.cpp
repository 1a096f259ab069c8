// The command rows of the desktop services: windows and their geometry,
// dialogs, the credential store, the opener and the restart. Which window may
// call a plugin row is decided before, in Dispatcher::dispatch; window
// operations are handed to the window host and awaited without holding a
// worker; the credential store runs on the blocking pool.

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.h"
#include "app/blocking.h"
#include "commands/window_state.h"
#include "platform/keyring.h"
#include "platform/opener.h"
#include "records/descriptor.h"
#include "records/record.h"
#include "records/window.h"

namespace brindlex::app {

using commands::Args;
using platform::IpcRequest;
using records::Json;
using Reply = boost::asio::awaitable<Result<Json>>;

namespace {

using Text = records::StringK;
// Every argument that names a file or folder.
using Path = records::PathK;
using Bool = records::BoolK;
using Any = records::AnyK;
using Bytes = records::ListK<records::UIntK<std::uint8_t>>;

Result<Json> null_or(const Status& s) {
  if (!s.ok()) return Error{s.error()};
  return Json(nullptr);
}

// The dialog options: flat in the arguments, or under "options".
struct DialogArgs {
  Json holder;
  explicit DialogArgs(const Json& body) {
    if (body.is_object() && body.contains("options") && body["options"].is_object())
      holder = body["options"];
    else
      holder = body;
  }
};

platform::FileDialogRequest file_request(std::string_view command, const Json& body, bool save) {
  DialogArgs holder(body);
  Args a(command, holder.holder);
  platform::FileDialogRequest r;
  r.save = save;
  r.title = a.optional<Text>("title").value_or("");
  r.default_path = a.optional<Path>("defaultPath");
  if (auto filters = a.optional<Any>("filters")) {
    if (!filters->is_array())
      throw commands::ArgError{
          commands::invalid_arg_text(command, "filters", "invalid type, expected a sequence")};
    for (const auto& f : *filters) {
      auto filter = records::read_value<records::DialogFilter>(f);
      if (!filter.ok())
        throw commands::ArgError{commands::invalid_arg_text(command, "filters", filter.error())};
      r.filters.push_back({filter->name, filter->extensions});
    }
  }
  r.multiple = !save && a.optional<Bool>("multiple").value_or(false);
  return r;
}

// Plain functions that hand one task to the host; the rows await them.
Reply min_size_task(platform::WindowHost& host, std::string label, double w, double h) {
  return platform::on_host(
      host, [&host, label, w, h] { return null_or(host.set_min_size(label, w, h)); });
}

Reply close_task(platform::WindowHost& host, std::string label) {
  return platform::on_host(host, [&host, label]() -> Result<Json> {
    if (!host.exists(label)) return Json(nullptr);
    return null_or(host.close(label));
  });
}

Reply file_dialog_task(platform::WindowHost& host, std::string label,
                       platform::FileDialogRequest request) {
  return platform::on_host_async<Result<Json>>(
      host, [&host, label, request](std::function<void(Result<Json>)> done) {
        host.file_dialog(label, request, std::move(done));
      });
}

Reply ask_task(platform::WindowHost& host, std::string label, platform::AskRequest request) {
  return platform::on_host_async<Result<Json>>(
      host, [&host, label, request](std::function<void(Result<Json>)> done) {
        host.ask(label, request, [done](Result<bool> answer) {
          if (!answer.ok()) return done(Error{answer.error()});
          done(Json(*answer));
        });
      });
}

Reply keyring_get_task(runtime::Runtime& rt, std::string service, std::string user) {
  return on_pool(rt, [service, user]() -> Result<Json> {
    auto got = platform::keyring_get(service, user);
    if (!got.ok()) return Error{got.error()};
    if (!*got) return Json(nullptr);
    return Json(**got);
  });
}

Reply keyring_set_task(runtime::Runtime& rt, std::string service, std::string user,
                       std::string password) {
  return on_pool(rt, [service, user, password]() -> Result<Json> {
    return null_or(platform::keyring_set(service, user, password));
  });
}

// Secrets travel as arrays of byte values.
Json bytes_json(const std::string& bytes) {
  Json out = Json::array();
  for (unsigned char b : bytes) out.push_back(static_cast<unsigned>(b));
  return out;
}

Reply keyring_get_secret_task(runtime::Runtime& rt, std::string service, std::string user) {
  return on_pool(rt, [service, user]() -> Result<Json> {
    auto got = platform::keyring_get_secret(service, user);
    if (!got.ok()) return Error{got.error()};
    if (!*got) return Json(nullptr);
    return bytes_json(**got);
  });
}

Reply keyring_set_secret_task(runtime::Runtime& rt, std::string service, std::string user,
                              std::string bytes) {
  return on_pool(rt, [service, user, bytes]() -> Result<Json> {
    return null_or(platform::keyring_set_secret(service, user, bytes));
  });
}

Reply keyring_delete_task(runtime::Runtime& rt, std::string service, std::string user) {
  return on_pool(rt, [service, user]() -> Result<Json> {
    return null_or(platform::keyring_delete(service, user));
  });
}

}  // namespace

void add_desktop_commands(CommandTable& t) {
  // Secondary windows by label.
  t["open_child_window"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto label = a.required<Text>("label");
    auto url = a.required<Text>("url");
    auto title = a.required<Text>("title");
    double width = a.number("width");
    double height = a.number("height");
    co_return null_or(co_await c.windows.open(label, url, title, width, height));
  };
  t["close_child_window"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    co_return null_or(co_await c.windows.close(a.required<Text>("label")));
  };
  t["focus_child_window"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    co_return null_or(co_await c.windows.focus(a.required<Text>("label")));
  };

  // The calling window's geometry in window_state.json.
  t["save_window_state"] = [](AppContext& c, const IpcRequest& r, const Args&) -> Reply {
    co_return co_await commands::save_window_state(c.windows.host(), r.window_label);
  };
  t["load_window_state"] = [](AppContext&, const IpcRequest&, const Args&) -> Reply {
    auto loaded = commands::load_window_state();
    if (!loaded.ok()) co_return Error{loaded.error()};
    if (!*loaded) co_return Json(nullptr);
    co_return records::to_value(**loaded);
  };
  t["restore_window_state"] = [](AppContext& c, const IpcRequest& r, const Args&) -> Reply {
    co_return co_await commands::restore_window_state(c.windows.host(), r.window_label);
  };
  t["center_window"] = [](AppContext& c, const IpcRequest& r, const Args& a) -> Reply {
    double wr = a.number("widthRatio");
    double hr = a.number("heightRatio");
    co_return co_await commands::center_window(c.windows.host(), r.window_label, wr, hr);
  };

  // The calling window.
  t["plugin:window|set_min_size"] = [](AppContext& c, const IpcRequest& r, const Args& a) -> Reply {
    double w = a.number("width");
    double h = a.number("height");
    co_return co_await min_size_task(c.windows.host(), r.window_label, w, h);
  };
  t["plugin:window|close"] = [](AppContext& c, const IpcRequest& r, const Args&) -> Reply {
    co_return co_await close_task(c.windows.host(), r.window_label);
  };

  // Dialogs over the calling window.
  auto file_dialog = [](const char* key, bool save) {
    return [key, save](AppContext& c, const IpcRequest& r, const Args&) -> Reply {
      auto request = file_request(key, r.args, save);
      co_return co_await file_dialog_task(c.windows.host(), r.window_label, std::move(request));
    };
  };
  t["plugin:dialog|open"] = file_dialog("plugin:dialog|open", false);
  t["plugin:dialog|save"] = file_dialog("plugin:dialog|save", true);
  t["plugin:dialog|ask"] = [](AppContext& c, const IpcRequest& r, const Args& a) -> Reply {
    platform::AskRequest request;
    request.message = a.required<Text>("message");
    request.title = a.optional<Text>("title").value_or("");
    request.kind = a.optional<Text>("kind").value_or("info");
    request.yes_label = a.optional<Text>("yesLabel").value_or("Yes");
    request.no_label = a.optional<Text>("noLabel").value_or("No");
    co_return co_await ask_task(c.windows.host(), r.window_label, std::move(request));
  };

  // The credential store, on the blocking pool.
  t["plugin:keyring|get_password"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto service = a.required<Text>("service");
    auto user = a.required<Text>("user");
    co_return co_await keyring_get_task(c.rt, std::move(service), std::move(user));
  };
  t["plugin:keyring|set_password"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto service = a.required<Text>("service");
    auto user = a.required<Text>("user");
    auto password = a.required<Text>("password");
    co_return co_await keyring_set_task(c.rt, std::move(service), std::move(user),
                                        std::move(password));
  };
  const Handler keyring_delete = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto service = a.required<Text>("service");
    auto user = a.required<Text>("user");
    auto task = keyring_delete_task(c.rt, std::move(service), std::move(user));
    co_return co_await std::move(task);
  };
  t["plugin:keyring|delete_password"] = keyring_delete;
  // Secrets are the same entries as passwords, as bytes.
  t["plugin:keyring|get_secret"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto service = a.required<Text>("service");
    auto user = a.required<Text>("user");
    auto task = keyring_get_secret_task(c.rt, std::move(service), std::move(user));
    co_return co_await std::move(task);
  };
  t["plugin:keyring|set_secret"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    auto service = a.required<Text>("service");
    auto user = a.required<Text>("user");
    auto secret = a.required<Bytes>("secret");
    auto task = keyring_set_secret_task(c.rt, std::move(service), std::move(user),
                                        std::string(secret.begin(), secret.end()));
    co_return co_await std::move(task);
  };
  t["plugin:keyring|delete_secret"] = keyring_delete;

  // The opener and the restart.
  t["plugin:opener|open_url"] = [](AppContext& c, const IpcRequest&, const Args& a) -> Reply {
    co_return null_or(platform::open_url(a.required<Text>("url"), c.opener));
  };
  t["plugin:process|restart"] = [](AppContext& c, const IpcRequest&, const Args&) -> Reply {
    // The answer goes out first; the restart follows once it had time to
    // be written.
    if (!c.windows.restart) co_return Error{"Failed to restart: not available"};
    auto hook = c.windows.restart;
    boost::asio::co_spawn(
        c.rt.executor(),
        [hook]() -> boost::asio::awaitable<void> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                          std::chrono::milliseconds(200));
          co_await timer.async_wait(boost::asio::use_awaitable);
          hook();
        },
        boost::asio::detached);
    co_return Json(nullptr);
  };
}

}  // namespace brindlex::app
