#include "app/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/config.h"
#include "app/menu.h"
#include "platform/assets.h"
#include "platform/gtk_host.h"
#include "platform/log.h"
#include "settings/settings.h"

namespace brindlex::app {

namespace {

spdlog::logger& log() {
  return platform::logger(platform::kAppTarget);
}

// saveWindowSize as the settings file says now (unreadable: true).
bool keep_geometry(const commands::SettingsConfig& config) {
  return settings::keep_window_geometry(settings::load_settings(settings_location(config)));
}

// Stop signals reach a handler that writes to this pipe, whichever thread
// takes them (see catch_stop_signals).
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<platform::WindowHost>> make_window_host(platform::WindowRegistry& registry,
                                                               platform::Bridge& bridge) {
  if (!platform::is_headless()) {
    // The windows' icon is the front end's own logo.
    std::string icon;
    if (const auto* logo = platform::find_asset(platform::embedded_frontend(), "/logo.png"))
      icon = platform::decompress(*logo).value_or(std::string{});
    auto gtk = platform::make_gtk_host(registry, bridge, icon);
    if (gtk.ok()) return std::move(*gtk);
    log().warn("No windows can be shown ({}); running headless", gtk.error());
  }
  auto monitor = platform::HeadlessHost::monitor_from_environment();
  if (!monitor.ok()) return Error{monitor.error()};
  return std::unique_ptr<platform::WindowHost>(
      std::make_unique<platform::HeadlessHost>(registry, *monitor));
}

void catch_stop_signals(const sigset_t& stop_signals) {
  if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    log().error("Failed to watch for stop signals: {}", std::strerror(errno));
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&stop_signals, sig) == 1) ::sigaction(sig, &action, nullptr);
  }
}

bool run_desktop(AppContext& ctx, platform::WindowHost& host, platform::WindowStateService& state,
                 const sigset_t& stop_signals, ShutdownDeadline& deadline) {
  std::atomic<bool> restart{false};
  std::atomic<bool> main_handler{false};
  ctx.windows.restart = [&] {
    restart = true;
    host.quit();
  };

  platform::HostEvents events;
  events.close_requested = [&](const std::string& label) {
    if (label != "main" || !main_handler) return;
    if (!keep_geometry(ctx.settings)) return;
    if (auto saved = state.save_all(host); !saved.ok())
      log().error("Failed to save window state: {}", saved.error());
  };
  events.closed = [&](const std::string&) {
    if (host.labels().empty()) host.quit();
  };
  events.menu = [&](const std::string& id) {
    if (id == "quit") {
      host.quit();
      return;
    }
    handle_menu_event(ctx.bridge, host, id);
  };
  host.set_events(std::move(events));

  // The menus follow the page's store: the keys of its shortcuts, its tab
  // count and the chosen theme. Read on the host's thread when it runs the
  // task (so the last task reads the last values, whichever write posted
  // it); applied when they changed. (The store lives as long as the program.)
  auto shown = std::make_shared<std::optional<PageChoices>>();
  auto follow = [&host, shown](const PageChoices& choices) {
    if (*shown == choices) return;
    const bool theme = !*shown || (*shown)->dark != choices.dark;
    *shown = choices;
    host.set_menu(build_menu(choices));
    if (theme) host.follow_theme(choices.dark);
  };
  ctx.windows.store_changed = [&host, follow](const platform::KeyValueStore& values) {
    host.post([follow, &values] { follow(read_page_choices(values)); });
  };

  host.post([&] {
    const auto& entry = main_window();
    platform::WindowSpec spec{std::string(entry.label), "", std::string(entry.title), entry.width,
                              entry.height};
    // (first: the window opens with the menus and theme of the page)
    if (auto store = page_store(ctx); store.ok())
      follow(read_page_choices((*store)->values()));
    else
      follow(PageChoices{});
    auto created = host.create(spec);
    if (!created.ok()) {
      std::fprintf(stderr, "failed to open the main window: %s\n", created.error().c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
    if (keep_geometry(ctx.settings)) {
      if (auto r = state.restore(host, "main"); !r.ok())
        log().warn("Failed to restore window state: {}", r.error());
    }
    main_handler = host.exists("main");
  });

  // Stop signals are taken by one thread through the handler's pipe (a stop
  // that came during set-up is waiting there already); it ends with the loop.
  std::atomic<bool> ending{false};
  catch_stop_signals(stop_signals);
  std::thread signals([&] {
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(stop_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (ending) return;
    // The clock starts with the signal: a main loop that does not return is
    // bounded too.
    deadline.begin();
    host.quit();
  });

  host.run();
  deadline.begin();  // the quit item, the last window, a restart

  ending = true;
  const char wake = 0;
  (void)!::write(stop_pipe[1], &wake, 1);
  signals.join();

  // The program's end saves the windows still open, whatever the setting.
  deadline.step("saving the window state");
  if (!host.labels().empty()) {
    if (auto saved = state.save_all(host); !saved.ok())
      log().error("Failed to save window state: {}", saved.error());
  }
  return restart;
}

}  // namespace brindlex::app
