#pragma once
// The window host: every window operation of the program goes through this
// one interface, which has two kinds. The headless kind keeps a geometry per
// window on one virtual monitor (1920 x 1080 at (0, 0) unless
// BRINDLEX_HEADLESS_MONITOR=X,Y,WIDTH,HEIGHT) with no frame; the GTK kind
// (gtk_host.h) shows real windows with a web view each.
//
//   auto size = co_await on_host(host, [&] { return host.outer_size("main"); });
//   auto path = co_await on_host_async<Result<Json>>(host, [&](auto done) {
//     host.file_dialog("main", request, std::move(done));
//   });
//
// Thread rules: the window operations run on the host's own thread (the GTK
// main loop; the headless kind allows any thread and locks inside). Callers on
// other threads hand them over with post() or with on_host(), which awaits the
// answer without holding a runtime worker. run() is called once, on the
// thread that created the host; quit() may be called from any thread.

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "records/json.h"
#include "records/result.h"
#include "runtime/channel.h"

namespace brindlex::platform {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A monitor's full bounds (not its work area), physical pixels.
struct Monitor {
  Point position;
  Size size;
  double scale = 1;
  // True when `p` lies on this monitor.
  bool contains(Point p) const;
};

// A window to create. The size is the content area in logical pixels; the
// window is centred on its monitor.
struct WindowSpec {
  std::string label;
  std::string route;  // a path inside the front end (window_route)
  std::string title;
  double width = 800;
  double height = 600;
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
  bool multiple = false;
};

struct AskRequest {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning" or "error"
  std::string yes_label = "Yes";
  std::string no_label = "No";
};

// One item of the application menu as the host shows it.
struct MenuEntry {
  enum Kind { kCustom, kSeparator, kAbout, kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll, kQuit };
  Kind kind = kCustom;
  std::string id;           // custom items
  std::string label;        // custom items and the about item
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; custom items; "" for none
  bool enabled = true;      // custom items
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
  friend bool operator==(const Submenu&, const Submenu&) = default;
};
using MenuBar = std::vector<Submenu>;

// What the host tells the program. Each runs on the host's thread.
struct HostEvents {
  // A window is asked to close (its close button, plugin:window|close, the
  // quit item); the window closes afterwards whatever the callback does.
  std::function<void(const std::string& label)> close_requested;
  // A window is gone (its token is already revoked).
  std::function<void(const std::string& label)> closed;
  // A custom menu item was chosen (by the menu or its accelerator).
  std::function<void(const std::string& id)> menu;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool headless() const = 0;
  // Runs `task` on the host's thread, after the current one.
  virtual void post(std::function<void()> task) = 0;
  // Runs the host until quit(); returns then. Main thread.
  virtual void run() = 0;
  virtual void quit() = 0;
  void set_events(HostEvents events) { events_ = std::move(events); }
  virtual void set_menu(MenuBar menu) { menu_ = std::move(menu); }
  const MenuBar& menu() const { return menu_; }
  // The theme of the host's own parts (menus, dialogs): dark or light as the
  // user chose in the page, or (none) the system's.
  virtual void follow_theme(std::optional<bool> /*dark*/) {}

  // --- The calls below run on the host's thread. ---

  // Creates a window (the label must be new), registers its token on the
  // bridge and announces it. Returns its URL.
  virtual Result<std::string> create(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  // The open windows' labels, sorted.
  virtual std::vector<std::string> labels() const = 0;
  // Asks the window to close, as its close button would.
  virtual Status close(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;

  virtual Result<Point> outer_position(const std::string& label) const = 0;
  virtual Result<Size> outer_size(const std::string& label) const = 0;
  virtual Result<Size> inner_size(const std::string& label) const = 0;
  virtual Result<bool> is_maximized(const std::string& label) const = 0;
  virtual Result<bool> is_fullscreen(const std::string& label) const = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<bool> is_decorated(const std::string& label) const = 0;
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  // The monitor the window is on; nullopt when it is on none.
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) const = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  virtual Status set_position(const std::string& label, Point outer) = 0;
  // The outer size, frame included.
  virtual Status set_outer_size(const std::string& label, Size outer) = 0;
  // The content area.
  virtual Status set_inner_size(const std::string& label, Size inner) = 0;
  virtual Status set_maximized(const std::string& label, bool on) = 0;
  virtual Status set_fullscreen(const std::string& label, bool on) = 0;
  virtual Status set_decorated(const std::string& label, bool on) = 0;
  virtual Status show(const std::string& label) = 0;
  // Logical pixels.
  virtual Status set_min_size(const std::string& label, double width, double height) = 0;

  // A native chooser over the window: the answer is a path (a list of paths
  // with `multiple`) or null when cancelled; or an error.
  virtual void file_dialog(const std::string& label, const FileDialogRequest& request,
                           std::function<void(Result<records::Json>)> done) = 0;
  virtual void ask(const std::string& label, const AskRequest& request,
                   std::function<void(Result<bool>)> done) = 0;

 protected:
  HostEvents events_;
  MenuBar menu_;
};

// The text of a call to a window that does not exist.
std::string no_window_text(const std::string& label);
// The answer of a call whose host stopped before answering.
inline constexpr const char* kHostStopped = "the window system has stopped";

namespace detail {

template <class R>
using HostStart = std::function<void(std::function<void(R)>)>;

// Hands `start` to the host with a completion that sends on `tx`. A plain
// function: the coroutine below keeps only the receiver.
template <class R>
void start_on_host(WindowHost& host, HostStart<R> start,
                   typename runtime::UnboundedChannel<R>::Sender tx) {
  host.post([tx, start]() {
    start(std::function<void(R)>([tx](R r) { (void)tx.try_send(std::move(r)); }));
  });
}

template <class R>
boost::asio::awaitable<R> await_host(typename runtime::UnboundedChannel<R>::Receiver rx) {
  auto answer = co_await rx.recv();
  if (!answer) co_return R(Error{kHostStopped});
  co_return std::move(*answer);
}

}  // namespace detail

// Awaits `start(done)`, run on the host's thread; `done(R)` may be called
// later from the host's thread (a dialog stays open for minutes) without any
// runtime worker waiting for it. R is a Result.
template <class R, class Start>
boost::asio::awaitable<R> on_host_async(WindowHost& host, Start start) {
  auto channel = runtime::UnboundedChannel<R>::create();
  detail::start_on_host<R>(host, detail::HostStart<R>(std::move(start)), std::move(channel.first));
  return detail::await_host<R>(std::move(channel.second));
}

// Awaits `f()` run on the host's thread. `f` returns a Result.
template <class F>
auto on_host(WindowHost& host, F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return on_host_async<R>(host, [f](std::function<void(R)> done) mutable { done(f()); });
}

// The headless kind: no windows on screen; each window is announced on
// standard output by the registry and keeps a geometry of its own.
class HeadlessHost final : public WindowHost {
 public:
  // The virtual monitor: BRINDLEX_HEADLESS_MONITOR or 1920 x 1080 at (0, 0).
  static Result<Monitor> monitor_from_environment();

  HeadlessHost(WindowRegistry& registry, Monitor monitor);

  bool headless() const override { return true; }
  void post(std::function<void()> task) override;
  void run() override;
  void quit() override;

  Result<std::string> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  Status close(const std::string& label) override;
  Status focus(const std::string& label) override;

  Result<Point> outer_position(const std::string& label) const override;
  Result<Size> outer_size(const std::string& label) const override;
  Result<Size> inner_size(const std::string& label) const override;
  Result<bool> is_maximized(const std::string& label) const override;
  Result<bool> is_fullscreen(const std::string& label) const override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<bool> is_decorated(const std::string& label) const override;
  Result<double> scale_factor(const std::string& label) const override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const override;
  std::vector<Monitor> monitors() const override;

  Status set_position(const std::string& label, Point outer) override;
  Status set_outer_size(const std::string& label, Size outer) override;
  Status set_inner_size(const std::string& label, Size inner) override;
  Status set_maximized(const std::string& label, bool on) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Status set_decorated(const std::string& label, bool on) override;
  Status show(const std::string& label) override;
  Status set_min_size(const std::string& label, double width, double height) override;

  void file_dialog(const std::string& label, const FileDialogRequest& request,
                   std::function<void(Result<records::Json>)> done) override;
  void ask(const std::string& label, const AskRequest& request,
           std::function<void(Result<bool>)> done) override;

  // The label that has the focus ("" when none); for tests.
  std::string focused() const;

 private:
  struct Window {
    Point position;
    Size size;  // no frame: outer = inner
    Size min_size;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool decorated = true;
  };
  // The next scripted dialog answer (BRINDLEX_DIALOG_ANSWERS), or an error.
  Result<records::Json> next_answer();

  WindowRegistry& registry_;
  Monitor monitor_;
  mutable std::recursive_mutex mu_;
  std::map<std::string, Window> windows_;
  std::string focused_;
  bool answers_loaded_ = false;
  std::optional<std::string> answers_error_;
  std::vector<records::Json> answers_;
  std::size_t next_answer_ = 0;
  std::mutex quit_mu_;
  std::condition_variable quit_cv_;
  bool quit_ = false;
};

// The size a window gets from a ratio of a monitor side: truncated toward
// zero, negative and not-a-number give 0, above 4294967295 gives 4294967295.
std::uint32_t ratio_size(double ratio, std::uint32_t side);
// The origin that centres `size` on `monitor` (signed 64-bit arithmetic); on
// an axis where the window is larger than the monitor, the monitor's origin.
Point centred_position(const Monitor& monitor, Size size);

}  // namespace brindlex::platform
