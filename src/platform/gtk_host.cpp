/*
 * Shows the program's windows with GTK 3 and WebKitGTK, each a menu bar above one web view.
 * make_gtk_host() starts GTK and registers the application; GtkHost then keeps one Window record
 * per label in windows_ and hands its address to the signal handlers. Geometry setters note what
 * was asked in the pending fields, readers answer from them, and events from the window system or
 * a timeout clear them. GTK must be used from the main loop's thread, and post() brings work there
 * from other threads.
 */
#include "platform/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "platform/directories.h"
#include "platform/gl_probe.h"
#include "platform/log.h"

namespace brindlex::platform {

namespace {

// An accelerator of the menu model ("CmdOrCtrl+Shift+]") as a key and modifiers.
struct Accel {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// An accelerator's name of a key, as GDK names it.
guint key_named(const std::string& key) {
  static const std::map<std::string, std::string> kGdkNames = {
      {"Space", "space"},    {"Enter", "Return"},       {"Backspace", "BackSpace"},
      {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
  };
  // One character, whatever its byte length, is taken as itself and lowered, because
  // on_key_press() lowers the pressed key before comparing: "P" becomes the key value of p, "]"
  // that of bracketright. The UTF-8 check comes first since the two calls after it expect valid
  // text.
  if (g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) &&
      g_utf8_strlen(key.c_str(), -1) == 1)
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(key.c_str())));
  auto named = kGdkNames.find(key);
  const guint keyval =
      gdk_keyval_from_name(named == kGdkNames.end() ? key.c_str() : named->second.c_str());
  return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

// Splits the text at each '+': the last part is the key, the ones before it are modifiers.
// "CmdOrCtrl+Shift+]" sets the Control and Shift bits and leaves "]" for key_named(). An unknown
// modifier is passed over silently, names are matched in their exact case, and an empty text or
// one such as "Ctrl+" gives key 0, which means no accelerator.
Accel parse_accelerator(const std::string& text) {
  Accel a;
  std::size_t start = 0;
  std::string key;
  while (true) {
    // For "CmdOrCtrl++" the first round finds the '+' at 9, and the second, starting at 10, finds
    // one at 10 that is also the last character. Treating that one as not found makes the
    // remaining "+" the key.
    std::size_t plus = text.find('+', start);
    // The "+" key itself: "CmdOrCtrl++".
    if (plus == start && plus + 1 == text.size()) plus = std::string::npos;
    std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
      a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
    else if (part == "Shift")
      a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
    else if (part == "Alt")
      a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
    start = plus + 1;
  }
  a.key = key.empty() ? 0 : key_named(key);
  return a;
}

// The accelerator text GTK shows beside a menu item; "" for none.
std::string gtk_accel_label(const Accel& a) {
  if (!a.key) return {};
  gchar* name = gtk_accelerator_name(a.key, a.mods);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The modifiers that count when a key press is compared with an accelerator. Masking with them
// drops state bits such as Caps Lock and Num Lock, which would otherwise make the exact comparison
// in on_key_press() fail.
constexpr GdkModifierType kMods =
    GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);

class GtkHost;

// How long a geometry request the window system has not reported back is
// answered in its place.
constexpr guint kPendingLimitMs = 2000;

// One open window and what its signal handlers need. The handlers and the timeout hold its raw
// address, so it lives behind a unique_ptr in windows_ and must not be copied or moved while they
// are connected.
struct Window {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  // Geometry asked for and not yet reported back by the window system, so a
  // read right after a change answers what was asked (physical pixels). Each
  // is dropped once the window system reports that value, or, for a request
  // it carries out differently or not at all (a minimum size, a maximized
  // window, a window manager's own rule), when no such report came within
  // kPendingLimitMs: from then on reads answer what it reports.
  std::optional<Point> pending_position;
  std::optional<Size> pending_outer;
  std::optional<bool> pending_maximized;
  std::optional<bool> pending_fullscreen;
  // An outer size asked for before the window manager had told the frame's
  // extents (a window restored as it is first shown): the content size is
  // set again for it when the extents arrive, so the frame is not added on
  // top of the saved size. Dropped with the pending requests.
  std::optional<Size> wanted_outer;
  guint forget_pending = 0;  // the GLib timeout that drops them
  bool maximized = false;
  bool fullscreen = false;
  bool iconified = false;
};

// The GTK implementation of WindowHost. It holds references to the registry and the bridge, so
// both must outlive it, and it takes over the caller's reference to the application, which the
// destructor gives back.
class GtkHost final : public WindowHost {
 public:
  GtkHost(WindowRegistry& registry, Bridge& bridge, GtkApplication* app, Compositing compositing)
      : registry_(registry), bridge_(bridge), app_(app), compositing_(compositing) {
    install_actions();
  }
  // The handlers are disconnected from the window widget before it is destroyed: on_destroy()
  // would otherwise erase the entry from windows_ while this loop walks it, and would report a
  // closed window from a host that is going away. The timeouts are stopped because they point at
  // the records that clear() frees.
  ~GtkHost() override {
    for (auto& [label, w] : windows_) {
      stop_forgetting(*w);
      if (w->window) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(w->window);
      }
    }
    windows_.clear();
    if (context_) g_object_unref(context_);
    if (menu_model_) g_object_unref(menu_model_);
    g_object_unref(app_);
  }

  bool headless() const override { return false; }

  // The task is moved to the heap because it may outlive this call, and the last argument frees it
  // once it has run. Called on the thread that runs the main loop, GLib runs the task at once,
  // inside this call; from another thread it is queued for the loop. G_SOURCE_REMOVE makes it run
  // a single time.
  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void run() override {
    // A quit() that came before the loop started is honoured here, as there was no loop for it to
    // stop. The flag is not cleared again, so a later run() returns at once too.
    if (quit_requested_) return;
    // The hold keeps the loop going with no window open. Without it GApplication would leave the
    // loop when the last window closes, or at once if none had been created. Nothing here releases
    // it, so it is quit() that ends the loop.
    g_application_hold(G_APPLICATION(app_));
    running_ = true;
    g_application_run(G_APPLICATION(app_), 0, nullptr);
    running_ = false;
  }

  void quit() override {
    quit_requested_ = true;
    post([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  // Builds a new menu model and the accelerator list together, then swaps the model in and
  // rebuilds the bar of each open window; a window created later picks the model up in create().
  // Custom entries share the action app.menu and are told apart by the id they carry as its
  // target. The model is what GTK shows, while accels_ is what on_key_press() searches.
  void set_menu(MenuBar menu) override {
    WindowHost::set_menu(std::move(menu));
    accels_.clear();
    GMenu* bar = g_menu_new();
    for (const auto& sub : menu_) {
      GMenu* submenu = g_menu_new();
      GMenu* section = g_menu_new();
      // Ends the running section. An empty one is dropped, so separators at the start, at the end
      // or in a row leave no empty group: A, separator, separator, B gives the sections A and B.
      // Appending takes its own reference, so the local one is released either way. A fresh
      // section is left behind, which is why one more unref follows the final flush.
      auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
          g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
      };
      for (const auto& e : sub.entries) {
        if (e.kind == MenuEntry::kSeparator) {
          flush();
          continue;
        }
        GMenuItem* item = nullptr;
        switch (e.kind) {
          case MenuEntry::kCustom: {
            item = g_menu_item_new(e.label.c_str(), nullptr);
            // A disabled item names an action that is never enabled.
            g_menu_item_set_action_and_target_value(item, e.enabled ? "app.menu" : "app.disabled",
                                                    g_variant_new_string(e.id.c_str()));
            const Accel accel = parse_accelerator(e.accelerator);
            if (const std::string label = gtk_accel_label(accel); !label.empty())
              g_menu_item_set_attribute(item, "accel", "s", label.c_str());
            if (e.enabled && accel.key) accels_.push_back({accel, e.id});
            break;
          }
          case MenuEntry::kAbout:
            item = g_menu_item_new(e.label.empty() ? "About" : e.label.c_str(), "app.about");
            break;
          case MenuEntry::kQuit:
            item = g_menu_item_new("Quit", "app.quit");
            g_menu_item_set_attribute(item, "accel", "s", "<Primary>q");
            // Acts like the other accelerators: on a key the page leaves.
            accels_.push_back({parse_accelerator("CmdOrCtrl+Q"), {}, true});
            break;
          default: {
            // The editing commands: their accelerators act on a key the
            // page leaves, on the view of the window it was pressed in
            // (WebKit itself takes only some of these keys in a field).
            static const std::map<MenuEntry::Kind, std::pair<const char*, const char*>> edits = {
                {MenuEntry::kUndo, {"Undo", "Undo"}},
                {MenuEntry::kRedo, {"Redo", "Redo"}},
                {MenuEntry::kCut, {"Cut", "Cut"}},
                {MenuEntry::kCopy, {"Copy", "Copy"}},
                {MenuEntry::kPaste, {"Paste", "Paste"}},
                {MenuEntry::kSelectAll, {"Select All", "SelectAll"}},
            };
            auto it = edits.find(e.kind);
            if (it == edits.end()) continue;
            item = g_menu_item_new(it->second.first, nullptr);
            g_menu_item_set_action_and_target_value(item, "app.edit",
                                                    g_variant_new_string(it->second.second));
            const Accel accel = parse_accelerator(e.accelerator);
            if (const std::string label = gtk_accel_label(accel); !label.empty())
              g_menu_item_set_attribute(item, "accel", "s", label.c_str());
            if (accel.key) accels_.push_back({accel, {}, false, it->second.second});
          }
        }
        g_menu_append_item(section, item);
        g_object_unref(item);
      }
      flush();
      g_object_unref(section);
      g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(submenu));
      g_object_unref(submenu);
    }
    if (menu_model_) g_object_unref(menu_model_);
    menu_model_ = G_MENU_MODEL(bar);
    for (auto& [label, w] : windows_) install_menu_bar(*w);
  }

  // GTK's own dark preference, and for a light choice under a theme that
  // is dark by name ("Adwaita-dark") that theme's light one; none gives the
  // desktop's values back. (A theme forced by GTK_THEME stays as it is.)
  void follow_theme(std::optional<bool> dark) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // Reset before reading: an earlier light choice may have replaced the theme name, and the
    // value read below must be the desktop's. With "Adwaita-dark" there, a light choice cuts five
    // characters and sets "Adwaita"; a dark choice changes the preference and leaves the name.
    gtk_settings_reset_property(settings, "gtk-theme-name");
    if (!dark) {
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
      return;
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    constexpr std::string_view kDark = "-dark";
    if (!*dark && theme.size() > kDark.size() &&
        g_ascii_strcasecmp(theme.c_str() + theme.size() - kDark.size(), kDark.data()) == 0)
      g_object_set(settings, "gtk-theme-name", theme.substr(0, theme.size() - kDark.size()).c_str(),
                   nullptr);
  }

  // Works in this order: checks, then the registry, which supplies the address to load, then
  // widgets and handlers, then loading and showing. An error returns before a widget exists. The
  // record enters windows_ last; the handlers already hold its address, which moving the
  // unique_ptr does not change.
  Result<std::string> create(const WindowSpec& spec) override {
    if (windows_.count(spec.label))
      return Error{"a window labelled " + spec.label + " already exists"};
    // The finite test is needed besides the sign test: a NaN compares false with 0 and would pass
    // it, and converting a NaN or an infinity to int below is undefined.
    if (!std::isfinite(spec.width) || !std::isfinite(spec.height) || spec.width <= 0 ||
        spec.height <= 0)
      return Error{"the window size must be positive"};
    Result<std::string> url = spec.label == "main"
                                  ? registry_.announce_main(spec.route)
                                  : registry_.open_window(spec.label, "/" + spec.route, spec.title);
    if (!url.ok()) return url;

    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = spec.label;
    w->window = gtk_application_window_new(app_);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->window), FALSE);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(spec.width),
                                static_cast<int>(spec.height));
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context()));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (compositing_ == Compositing::kOff)
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(on_create_view), w.get());
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end while the menu bar is packed from the start, so a bar made later still
    // lands above the view.
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    install_menu_bar(*w);

    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w.get());
    // Without this mask the widget does not ask for property-notify-event, which on_property()
    // needs to learn of the frame's extents.
    gtk_widget_add_events(w->window, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(w->window, "property-notify-event", G_CALLBACK(on_property), w.get());

    webkit_web_view_load_uri(w->view, url->c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    windows_[spec.label] = std::move(w);
    return url;
  }

  bool exists(const std::string& label) const override {
    return windows_.count(label) > 0;
  }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  Status close(const std::string& label) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    // Asks as the window's close button would: on_delete() tells the application, GTK's default
    // handling destroys the window, and on_destroy() removes the record. The label may still be in
    // windows_ when this returns.
    gtk_window_close(GTK_WINDOW(w->window));
    return ok_status();
  }

  Status focus(const std::string& label) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    gtk_window_present(GTK_WINDOW(w->window));
    return ok_status();
  }

  Result<Point> outer_position(const std::string& label) const override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    // Clears a request that has been carried out even if no event has been handled for it yet.
    // find() hands a const method a mutable Window, which lets a read do this.
    drop_reported(*w);
    if (w->pending_position) return *w->pending_position;
    GdkRectangle r = frame(*w);
    const int s = scale(*w);
    return Point{r.x * s, r.y * s};
  }

  Result<Size> outer_size(const std::string& label) const override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    drop_reported(*w);
    if (w->pending_outer) return *w->pending_outer;
    GdkRectangle r = frame(*w);
    const int s = scale(*w);
    return Size{static_cast<std::uint32_t>(std::max(0, r.width * s)),
                static_cast<std::uint32_t>(std::max(0, r.height * s))};
  }

  Result<Size> inner_size(const std::string& label) const override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    drop_reported(*w);
    if (w->pending_outer) {
      auto [dw, dh] = frame_extra(*w);
      const int s = scale(*w);
      return Size{
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, w->pending_outer->width - dw * s)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, w->pending_outer->height - dh * s))};
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    const int s = scale(*w);
    return Size{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  }

  Result<bool> is_maximized(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    return w->pending_maximized.value_or(w->maximized);
  }
  Result<bool> is_fullscreen(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    return w->pending_fullscreen.value_or(w->fullscreen);
  }
  Result<bool> is_visible(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    // GTK still counts a minimized window as visible, so the iconified state is tested as well.
    return gtk_widget_get_visible(w->window) && !w->iconified;
  }
  Result<bool> is_decorated(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(w->window)));
  }
  Result<double> scale_factor(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    return static_cast<double>(scale(*w));
  }

  // Tries the monitor the window is on, then the primary one, then the first. A window not yet
  // realized has no GdkWindow and starts at the second step; a display without a primary monitor
  // goes on to the third. With no monitor at all the result is an empty optional and not an error,
  // which is kept for an unknown label.
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const override {
    const Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(m));
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // The primary monitor comes first and is skipped in the loop, so it is not listed twice: with
    // A and B, B being primary, the order is B, A. Without a primary one the null matches no
    // monitor and the display's order stays.
    if (primary) out.push_back(to_monitor(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != primary) out.push_back(to_monitor(m));
    }
    return out;
  }

  Status set_position(const std::string& label, Point outer) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    const int s = scale(*w);
    // The division truncates. A request for x = 101 at scale 2 moves the frame to logical 50;
    // reads answer 101 until drop_reported() sees 50, then 100.
    gtk_window_move(GTK_WINDOW(w->window), outer.x / s, outer.y / s);
    w->pending_position = outer;
    forget_pending_later(*w);
    return ok_status();
  }

  // Takes a physical size with the frame, but gtk_window_resize() wants the logical size without
  // it: 801x600 at scale 2 with a 10x30 frame becomes 390x270. The pending size is computed back
  // from those numbers, here 800x600, so it names a size the window system can report. At least
  // one pixel is kept in each direction, as GTK refuses a size of zero or less.
  Status set_outer_size(const std::string& label, Size outer) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    const int s = scale(*w);
    auto [dw, dh] = frame_extra(*w);
    // The signed 64-bit cast keeps the subtraction from wrapping around: a frame larger than the
    // request gives a negative number, which max() lifts to 1.
    const int width = std::max<std::int64_t>(1, static_cast<std::int64_t>(outer.width) / s - dw);
    const int height = std::max<std::int64_t>(1, static_cast<std::int64_t>(outer.height) / s - dh);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    w->pending_outer = Size{static_cast<std::uint32_t>((width + dw) * s),
                            static_cast<std::uint32_t>((height + dh) * s)};
    // No frame known yet on a decorated window: the size is asked again
    // once the window manager tells its extents.
    if (dw == 0 && dh == 0 && gtk_window_get_decorated(GTK_WINDOW(w->window)))
      w->wanted_outer = outer;
    else
      w->wanted_outer.reset();
    forget_pending_later(*w);
    return ok_status();
  }

  Status set_inner_size(const std::string& label, Size inner) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    const int s = scale(*w);
    auto [dw, dh] = frame_extra(*w);
    return set_outer_size(label, Size{static_cast<std::uint32_t>(inner.width + dw * s),
                                      static_cast<std::uint32_t>(inner.height + dh * s)});
  }

  Status set_maximized(const std::string& label, bool on) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    if (on)
      gtk_window_maximize(GTK_WINDOW(w->window));
    else
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    if (on != w->maximized) {
      w->pending_maximized = on;
      forget_pending_later(*w);
    }
    return ok_status();
  }

  Status set_fullscreen(const std::string& label, bool on) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(w->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(w->window));
    if (on != w->fullscreen) {
      w->pending_fullscreen = on;
      forget_pending_later(*w);
    }
    return ok_status();
  }

  Status set_decorated(const std::string& label, bool on) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    gtk_window_set_decorated(GTK_WINDOW(w->window), on);
    return ok_status();
  }

  Status show(const std::string& label) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return ok_status();
  }

  Status set_min_size(const std::string& label, double width, double height) override {
    Window* w = find(label);
    if (!w) return Error{no_window_text(label)};
    GdkGeometry g{};
    g.min_width = static_cast<int>(ratio_size(width, 1));
    g.min_height = static_cast<int>(ratio_size(height, 1));
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &g, GDK_HINT_MIN_SIZE);
    int cw = 0, ch = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &cw, &ch);
    // A window already smaller than the new minimum is grown in the short direction and keeps the
    // other: 700x900 under a minimum of 800x600 becomes 800x900.
    if (cw < g.min_width || ch < g.min_height)
      gtk_window_resize(GTK_WINDOW(w->window), std::max(cw, g.min_width),
                        std::max(ch, g.min_height));
    return ok_status();
  }

  // Opens the dialog and returns; the answer comes through `done` from the response signal. It is
  // null after a cancel, an array of paths with `multiple`, and otherwise the one path as a
  // string. An unknown label calls `done` with an error before this returns.
  void file_dialog(const std::string& label, const FileDialogRequest& request,
                   std::function<void(Result<records::Json>)> done) override {
    Window* w = find(label);
    if (!w) return done(Error{no_window_text(label)});
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), GTK_WINDOW(w->window),
        request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(fc, request.multiple);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (request.default_path && !request.default_path->empty()) {
      const std::string& p = *request.default_path;
      // A folder is opened as such. Otherwise saving splits the path, as the file need not exist:
      // "/home/u/a.txt" opens "/home/u" with "a.txt" filled in, and a bare "a.txt" fills in the
      // name and leaves the folder to GTK. Opening selects the file itself.
      if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else if (request.save) {
        gchar* dir = g_path_get_dirname(p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        if (g_path_is_absolute(p.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(fc, p.c_str());
      }
    }
    struct Pending {
      std::function<void(Result<records::Json>)> done;
      bool multiple;
    };
    // Freed by the response handler, which also drops the reference to the chooser; until then
    // that reference keeps the dialog alive.
    auto* pending = new Pending{std::move(done), request.multiple};
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* p = static_cast<Pending*>(data);
                       records::Json answer(nullptr);
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         records::Json list = records::Json::array();
                         for (GSList* f = files; f; f = f->next) {
                           list.push_back(std::string(static_cast<char*>(f->data)));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         if (p->multiple)
                           answer = list;
                         else if (!list.empty())
                           answer = list[0];
                       }
                       // The callback is taken out and everything else released before it runs, so
                       // it may open another dialog without meeting this one's leftovers.
                       auto done = std::move(p->done);
                       delete p;
                       g_object_unref(dialog);
                       done(std::move(answer));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Shows a modal question and answers through `done` from the response signal. Yes gives true;
  // No, Escape and closing the dialog give false, since any other response counts as no. A `kind`
  // other than "warning" or "error" is shown as information.
  void ask(const std::string& label, const AskRequest& request,
           std::function<void(Result<bool>)> done) override {
    Window* w = find(label);
    if (!w) return done(Error{no_window_text(label)});
    GtkMessageType type = request.kind == "warning" ? GTK_MESSAGE_WARNING
                          : request.kind == "error" ? GTK_MESSAGE_ERROR
                                                    : GTK_MESSAGE_INFO;
    // The message is passed as an argument to "%s", so a percent sign in it is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.no_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.yes_label.c_str(), GTK_RESPONSE_YES);
    auto* pending = new std::function<void(Result<bool>)>(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* p = static_cast<std::function<void(Result<bool>)>*>(data);
                       auto done = std::move(*p);
                       delete p;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       done(response == GTK_RESPONSE_YES);
                     }),
                     pending);
    gtk_widget_show_all(dialog);
  }

 private:
  // What one accelerator does. on_key_press() tests `quit` first, then `editing`, and sends `id`
  // as a menu event when neither is set.
  struct AccelItem {
    Accel accel;
    std::string id;       // the menu event
    bool quit = false;    // the Quit item instead
    std::string editing;  // or an editing command on the window's view
  };

  // Every window shows the one menu model above its web view.
  void install_menu_bar(Window& w) {
    if (w.menu_bar) gtk_widget_destroy(w.menu_bar);
    w.menu_bar = nullptr;
    if (!menu_model_) return;
    w.menu_bar = gtk_menu_bar_new_from_model(menu_model_);
    gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menu_bar);
  }

  Window* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  static int scale(const Window& w) {
    return std::max(1, gtk_widget_get_scale_factor(w.window));
  }

  // The frame in logical pixels (the window itself when no window manager frames it).
  static GdkRectangle frame(const Window& w) {
    GdkRectangle r{0, 0, 0, 0};
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk) {
      gdk_window_get_frame_extents(gdk, &r);
    } else {
      gtk_window_get_position(GTK_WINDOW(w.window), &r.x, &r.y);
      gtk_window_get_size(GTK_WINDOW(w.window), &r.width, &r.height);
    }
    return r;
  }

  // What the frame adds to the window's size, logical pixels.
  static std::pair<int, int> frame_extra(const Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    // Zero for both also stands for a frame that is not known yet; set_outer_size() and
    // on_property() read it so.
    if (!gdk) return {0, 0};
    GdkRectangle r = frame(w);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return {std::max(0, r.width - width), std::max(0, r.height - height)};
  }

  // GDK gives the geometry in logical pixels: 1920x1080 at scale 2 is returned as 3840x2160, and
  // the position is scaled alike.
  static Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    return Monitor{
        {r.x * s, r.y * s},
        {static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)},
        static_cast<double>(s)};
  }

  // Made on first use and shared by the views, so the windows have one store for cookies and local
  // storage, kept on disk under the app data folder. When that folder cannot be found, WebKit's
  // default places are used. The context holds its own reference to the manager, so the local one
  // is dropped.
  WebKitWebContext* web_context() {
    if (context_) return context_;
    std::string dir;
    if (auto data = app_data_dir(); data.ok()) dir = (*data / "webview").string();
    WebKitWebsiteDataManager* manager =
        dir.empty() ? webkit_website_data_manager_new(nullptr)
                    : webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                      "base-cache-directory",
                                                      (dir + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context_;
  }

  // Only the bridge's own pages load in a window; nothing opens new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const std::string uri = webkit_uri_request_get_uri(request);
      const std::string origin = w->host->bridge_.origin();
      // A bare prefix test is too weak: an origin ending in port 4000 is also the start of one
      // with port 40001. So the address must end there or go on with a character that closes the
      // port: '/', '?' or '#'.
      const bool own =
          uri.rfind(origin, 0) == 0 && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                        uri[origin.size()] == '?' || uri[origin.size()] == '#');
      if (!own) {
        logger(kAppTarget)
            .warn("Refused to load a page outside the program in window {}", w->label);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
  }

  // Keys go to the page first; an accelerator acts only on a key the page
  // left unhandled. The web view takes every key it is handed and answers
  // later: a key the page leaves comes back to the window as the same event,
  // which the view, handed it again, lets through without sending it to the
  // page. So that key ends here, taken by an accelerator, a mnemonic or the
  // menu bar's F10, or by nothing: GTK's own handling of the window would
  // hand it to the view once more, and the view would send it to the page
  // again, which leaves it again, for as long as the window is open.
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // TRUE here means that the focused widget took the key, as the web view does on the first
    // pass; accelerators are looked at when the key comes back.
    if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) return TRUE;
    const bool from_page = WEBKIT_IS_WEB_VIEW(gtk_window_get_focus(GTK_WINDOW(widget)));
    const auto mods = GdkModifierType(event->state & kMods);
    // The value this hardware key gives without modifiers. On a US keyboard Shift and ] arrive as
    // }, which does not match the "]" of "CmdOrCtrl+Shift+]", but the unshifted value does. Both
    // are tried, so an accelerator written with the shifted character matches as well.
    guint unshifted = 0;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                        event->hardware_keycode, GdkModifierType(0), event->group,
                                        &unshifted, nullptr, nullptr, nullptr);
    const guint key = gdk_keyval_to_lower(event->keyval);
    for (const auto& item : w->host->accels_) {
      // The modifiers must be equal, not merely contained: Ctrl+Shift+Z does not set off an
      // accelerator for Ctrl+Z. The first match in menu order ends the search.
      if (item.accel.mods != mods) continue;
      if (item.accel.key == key || item.accel.key == gdk_keyval_to_lower(unshifted)) {
        if (item.quit)
          w->host->quit();
        else if (!item.editing.empty())
          webkit_web_view_execute_editing_command(w->view, item.editing.c_str());
        else if (w->host->events_.menu)
          w->host->events_.menu(item.id);
        return TRUE;
      }
    }
    // The window's own handling (mnemonics, the menu bar's F10).
    const bool taken = gtk_window_activate_key(GTK_WINDOW(widget), event);
    // Without the view in focus GTK's handling goes on (its focus keys).
    return taken || from_page;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->host->events_.close_requested) w->host->events_.close_requested(w->label);
    return FALSE;  // the window closes
  }

  // Takes a closed window out of the host. The record leaves windows_ before the registry and the
  // listener are told, so exists() already answers false for the label by then. `keep` holds the
  // Window, which is the data of this very handler, until the function returns, and its timeout is
  // stopped because it would fire on freed memory.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkHost* host = w->host;
    const std::string label = w->label;
    auto it = host->windows_.find(label);
    if (it == host->windows_.end() || it->second.get() != w) return;
    auto keep = std::move(it->second);
    stop_forgetting(*keep);
    host->windows_.erase(it);
    host->registry_.close_window(label);
    if (host->events_.closed) host->events_.closed(label);
  }

  // The window manager told the frame's extents: an outer size asked for
  // before that is asked again with the frame taken off.
  static gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->wanted_outer || event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
      return FALSE;
    auto [dw, dh] = frame_extra(*w);
    if (dw == 0 && dh == 0) return FALSE;
    // At scale 1 a saved 800x600 was first set as the content size; with a 10x40 frame now known
    // the content becomes 790x560 and the outer size 800x600. The wish is cleared here, so it is
    // applied a single time.
    const Size outer = *w->wanted_outer;
    w->wanted_outer.reset();
    const int s = scale(*w);
    const int width = std::max<std::int64_t>(1, static_cast<std::int64_t>(outer.width) / s - dw);
    const int height = std::max<std::int64_t>(1, static_cast<std::int64_t>(outer.height) / s - dh);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    w->pending_outer = Size{static_cast<std::uint32_t>((width + dw) * s),
                            static_cast<std::uint32_t>((height + dh) * s)};
    forget_pending_later(*w);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    drop_reported(*static_cast<Window*>(data));
    return FALSE;
  }

  // Drops the requested position and size the window system now reports.
  // One request can bring several configure events (the frame, then the
  // content; a move and a resize apart), and events of an earlier request
  // can come after a later one was made: only the geometry itself tells
  // that a request was carried out. Compared in logical pixels, the unit
  // of the requests; a size within a pixel at a scale above 1, where the
  // frame's extents are rounded to logical pixels.
  static void drop_reported(Window& w) {
    if (!w.pending_position && !w.pending_outer) return;
    const int s = scale(w);
    const GdkRectangle r = frame(w);
    if (w.pending_position && r.x == w.pending_position->x / s &&
        r.y == w.pending_position->y / s)
      w.pending_position.reset();
    // At scale 2 a pending width of 800 is compared as 400, and a reported 399, 400 or 401 clears
    // it; at scale 1 the sizes must be equal.
    const int slack = s > 1 ? 1 : 0;
    if (w.pending_outer &&
        std::abs(r.width - static_cast<int>(w.pending_outer->width / s)) <= slack &&
        std::abs(r.height - static_cast<int>(w.pending_outer->height / s)) <= slack)
      w.pending_outer.reset();
  }

  // (Re)starts the limit after which requests not reported back are dropped.
  static void forget_pending_later(Window& w) {
    // One timeout serves all pending fields of a window, so a new request gives the older ones
    // another full period as well.
    if (w.forget_pending) g_source_remove(w.forget_pending);
    w.forget_pending = g_timeout_add(
        kPendingLimitMs,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Window*>(data);
          // GLib removes the source after this returns; the id is cleared so that it is not
          // removed a second time.
          w->forget_pending = 0;
          w->pending_position.reset();
          w->pending_outer.reset();
          w->wanted_outer.reset();
          w->pending_maximized.reset();
          w->pending_fullscreen.reset();
          return G_SOURCE_REMOVE;
        },
        &w);
  }

  static void stop_forgetting(Window& w) {
    if (w.forget_pending) g_source_remove(w.forget_pending);
    w.forget_pending = 0;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (w->pending_maximized == w->maximized) w->pending_maximized.reset();
    if (w->pending_fullscreen == w->fullscreen) w->pending_fullscreen.reset();
    return FALSE;
  }

  // Registers the application-wide actions that menu items name with the prefix "app.". `menu` and
  // `edit` take a string target, the event id or the WebKit editing command; its type must match
  // the one given here, or GTK greys the item out. The action map keeps its own references, so the
  // local ones are dropped.
  void install_actions() {
    GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
    g_signal_connect(menu, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* p, gpointer d) {
                       auto* host = static_cast<GtkHost*>(d);
                       if (host->events_.menu) host->events_.menu(g_variant_get_string(p, nullptr));
                     }),
                     this);
    GSimpleAction* edit = g_simple_action_new("edit", G_VARIANT_TYPE_STRING);
    g_signal_connect(edit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* p, gpointer d) {
                       auto* host = static_cast<GtkHost*>(d);
                       // A menu click names no window, so the active one is looked up; an
                       // accelerator goes to the window the key was pressed in.
                       GtkWindow* active = gtk_application_get_active_window(host->app_);
                       for (auto& [label, w] : host->windows_) {
                         if (GTK_WINDOW(w->window) == active)
                           webkit_web_view_execute_editing_command(
                               w->view, g_variant_get_string(p, nullptr));
                       }
                     }),
                     this);
    GSimpleAction* about = g_simple_action_new("about", nullptr);
    g_signal_connect(about, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                       auto* host = static_cast<GtkHost*>(d);
                       gtk_show_about_dialog(gtk_application_get_active_window(host->app_),
                                             "program-name", "Brindlex", nullptr);
                     }),
                     this);
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                       static_cast<GtkHost*>(d)->quit();
                     }),
                     this);
    // What a disabled item names: never enabled, so GTK shows it greyed.
    GSimpleAction* disabled = g_simple_action_new("disabled", G_VARIANT_TYPE_STRING);
    g_simple_action_set_enabled(disabled, FALSE);
    for (GSimpleAction* a : {menu, edit, about, quit, disabled}) {
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
      g_object_unref(a);
    }
  }

  WindowRegistry& registry_;
  Bridge& bridge_;
  GtkApplication* app_;
  WebKitWebContext* context_ = nullptr;
  GMenuModel* menu_model_ = nullptr;
  const Compositing compositing_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::vector<AccelItem> accels_;
  std::atomic<bool> quit_requested_{false};
  bool running_ = false;
};

}  // namespace

namespace {

// Every window's icon, from the PNG bytes; a picture that does not load
// leaves the windows without one.
void set_default_icon(std::string_view png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  if (loaded) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_default_icon(pixbuf);
  } else {
    // A failed call has set `error` and closed the loader. With no error it is closed here, since
    // a loader must be closed before its last reference goes.
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    logger(kAppTarget).warn("The window icon did not load: {}",
                            error ? error->message : "unknown error");
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
}

}  // namespace

// The order matters: the backend is chosen before GTK starts, and the application is registered
// before a window is made, because GtkApplication takes windows only after its startup, and
// create() may come before run(). On success the host owns the application reference; on failure
// it is dropped here.
Result<std::unique_ptr<WindowHost>> make_gtk_host(WindowRegistry& registry, Bridge& bridge,
                                                  std::string_view icon_png) {
  // The X11 backend: client positioning works there (XWayland on a Wayland desktop).
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init(), this returns when no display can be opened, so the caller gets an error and
  // the process goes on.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  set_default_icon(icon_png);
  GtkApplication* app = gtk_application_new("co.corvath.brindlex", G_APPLICATION_NON_UNIQUE);
  // g_application_run() activates the application, and GApplication warns when nothing handles
  // that. Windows are made through create(), so the handler is empty.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(app);
    return Error{"cannot start the application: " + reason};
  }
  return std::unique_ptr<WindowHost>(
      std::make_unique<GtkHost>(registry, bridge, app, choose_compositing()));
}

}  // namespace brindlex::platform
