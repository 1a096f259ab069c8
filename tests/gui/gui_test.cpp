// The real program with real windows on a virtual display (CTest runs these
// through tests/gui/with_display.sh under xvfb-run, with openbox; elsewhere
// they are skipped). The windows load a small fixture page that reports what
// it finds in its title. Screenshots are kept under <build>/Testing/gui/.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/e2e.h"
#include "records/json.h"

// (last: the X headers define macros such as None and Success)
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using brindlex::testing::App;
using brindlex::testing::AppOptions;

namespace {

bool gui_session() {
  return std::getenv("BRINDLEX_GUI_SESSION") && std::getenv("DISPLAY");
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Polls `probe` (bounded, generous) until it gives a non-empty answer.
template <class F>
std::string wait_for(F probe, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string v = probe();
    if (!v.empty()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// The X window whose title starts with `prefix` (its id), once it exists.
std::string window_titled(const std::string& prefix) {
  return wait_for([&] {
    std::string ids = shell("xdotool search --onlyvisible --name '^" + prefix + "'");
    return ids.substr(0, ids.find('\n'));
  });
}

// Where the fixture page writes its report `name`: beside the app data dir,
// since the program refuses to write into its own folders.
fs::path probe_file(const App& app, const std::string& name) {
  const fs::path dir = app.app_data_dir();
  return dir.parent_path() / (dir.filename().string() + ".probe-" + name + ".txt");
}

// What the fixture page of `who` ("main", "child") reported, once it did.
std::string page_facts(const App& app, const std::string& who) {
  const fs::path file = probe_file(app, who);
  return wait_for([&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  });
}

// Saves the screen as a PNG; the number of distinct colours in the area.
std::size_t screenshot(const fs::path& file, GdkRectangle area) {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return 0;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) return 0;
  fs::create_directories(file.parent_path());
  gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  std::set<std::uint32_t> colours;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = std::max(0, area.y); y < std::min(gdk_pixbuf_get_height(shot), area.y + area.height);
       y += 3)
    for (int x = std::max(0, area.x); x < std::min(gdk_pixbuf_get_width(shot), area.x + area.width);
         x += 3) {
      const guchar* p = px + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  g_object_unref(shot);
  return colours.size();
}

fs::path artefacts() {
  return fs::path(BRINDLEX_BINARY_DIR) / "Testing" / "gui";
}

std::string answer_of(const brindlex::testing::HttpResponse& res) {
  if (res.status == 200) return res.body;
  auto v = parse_json(res.body);
  if (!v.ok() || !v->is_object() || !v->contains("error"))
    return "status " + std::to_string(res.status);
  return "error: " + (*v)["error"].get<std::string>();
}

AppOptions windowed(const fs::path& home = {}) {
  AppOptions o;
  o.home = home;
  o.env["DISPLAY"] = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  o.env["BRINDLEX_HEADLESS"] = "0";
  o.env["BRINDLEX_FRONTEND_DIR"] = std::string(BRINDLEX_SOURCE_DIR) + "/tests/gui/fixture";
  return o;
}

std::string child_token(const App& app, const std::string& label) {
  const std::string out = app.stdout_text();
  auto at = out.rfind("Brindlex window " + label + ": ");
  if (at == std::string::npos) return {};
  std::string line = out.substr(at, out.find('\n', at) - at);
  return line.substr(line.find("#token=") + 7);
}

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gui_session()) GTEST_SKIP() << "needs the virtual display session";
  }
};

TEST_F(Gui, MainShowsTheServedPageAndItsStorageSurvivesARestart) {
  char tmpl[] = "/tmp/brindlex-gui-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  App app(windowed(home));
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  EXPECT_EQ(page_facts(app, "main"), "function,object,fresh") << app.stderr_text();
  std::string id = window_titled("Brindlex$");
  ASSERT_FALSE(id.empty());
  // The program's logo is the window's icon.
  EXPECT_NE(shell("xprop -id " + id + " _NET_WM_ICON").find("(CARDINAL) ="), std::string::npos)
      << "the window has no icon";
  // The page shows: the window area holds more than one colour.
  std::string geometry = shell("xdotool getwindowgeometry --shell " + id);
  auto field = [&](const std::string& k) {
    auto at = geometry.find(k + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + k.size() + 1);
  };
  GdkRectangle area{field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
  EXPECT_GT(screenshot(artefacts() / "main.png", area), 2u);

  fs::remove(probe_file(app, "main"));
  EXPECT_EQ(answer_of(app.ipc("plugin:process|restart")), "null");
  ASSERT_TRUE(app.wait_ready_again(std::chrono::seconds(60))) << app.stderr_text();
  EXPECT_EQ(page_facts(app, "main"), "function,object,yes")
      << "local storage lost across the restart";
  app.stop();
  fs::remove_all(home);
}

// Reads the geometry the program reports for the calling window.
Json saved_geometry(const App& app) {
  EXPECT_EQ(answer_of(app.ipc("save_window_state")), "null");
  std::ifstream in(app.app_data_dir() / "window_state.json");
  auto v = parse_json(std::string((std::istreambuf_iterator<char>(in)), {}));
  return v.ok() ? *v : Json();
}

// The outer rectangle (x, y, width, height) the window system has for the X
// window `id`: its client area and the frame the window manager put round it.
std::optional<std::array<long, 4>> x_outer(const std::string& id) {
  const std::string info = shell("xwininfo -id " + id);
  auto field = [&](const std::string& k) -> std::optional<long> {
    auto at = info.find(k + ":");
    if (at == std::string::npos) return std::nullopt;
    return std::atol(info.c_str() + at + k.size() + 1);
  };
  long left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = shell("xprop -id " + id + " _NET_FRAME_EXTENTS");
  if (auto eq = extents.find('='); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 1, " %ld, %ld, %ld, %ld", &left, &right, &top, &bottom);
  auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
  auto w = field("Width"), h = field("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  return std::array<long, 4>{*x - left, *y - top, *w + left + right, *h + top + bottom};
}

// Waits (bounded) until the geometry the program reports for `main` is what
// the window system has for the window `id` (within a pixel, for scaled
// frames): every move and resize asked for has been carried out and
// reported back.
bool wait_settled(const App& app, const std::string& id) {
  return !wait_for([&]() -> std::string {
            Json g = saved_geometry(app);
            auto x = x_outer(id);
            if (!x || !g.is_object() || !g.contains("x")) return {};
            const long saved[4] = {g["x"].get<long>(), g["y"].get<long>(), g["width"].get<long>(),
                                   g["height"].get<long>()};
            for (int i = 0; i < 4; ++i)
              if (std::labs(saved[i] - (*x)[i]) > 1) return {};
            return "settled";
          }).empty();
}

TEST_F(Gui, GeometryOfARealWindow) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  struct Case {
    double wr, hr;
    int x, y;
    unsigned min_width, min_height;
  };
  for (const Case& c : {Case{0.8, 0.6, 192, 216, 1536, 648}, Case{1.5, 1.5, 0, 0, 2880, 1620},
                        Case{0.5, 0.5, 480, 270, 960, 540}}) {
    ASSERT_EQ(answer_of(app.ipc("center_window",
                                Json{{"widthRatio", c.wr}, {"heightRatio", c.hr}}.dump())),
              "null");
    // The window manager carries the request out in its own time (and may
    // show a step in between): wait, bounded, for the geometry asked for.
    Json g;
    wait_for([&]() -> std::string {
      g = saved_geometry(app);
      if (!g.is_object() || !g.contains("x")) return {};
      const bool there = g["x"] == c.x && g["y"] == c.y &&
                         g["width"].get<unsigned>() >= c.min_width &&
                         g["height"].get<unsigned>() >= c.min_height;
      return there ? "there" : "";
    });
    EXPECT_EQ(g["x"], c.x) << c.wr;
    EXPECT_EQ(g["y"], c.y) << c.wr;
    // The outer size holds the content area and the frame.
    EXPECT_GE(g["width"].get<unsigned>(), c.min_width) << c.wr;
    EXPECT_GE(g["height"].get<unsigned>(), c.min_height) << c.wr;
  }
  // Once the window system has settled, a restore of a saved record gives it back.
  std::string id = window_titled("Brindlex$");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_settled(app, id)) << saved_geometry(app).dump() << " vs "
                                     << Json(x_outer(id).value_or(std::array<long, 4>{})).dump();
  Json settled = saved_geometry(app);
  EXPECT_EQ(answer_of(app.ipc("restore_window_state")), "true");
  EXPECT_EQ(saved_geometry(app), settled);
  app.stop();
}

// Runs `act` (key presses in `window`), then presses Ctrl+K there as a
// marker (a key the fixture page leaves; its item emits "menu-clear-logs"):
// the menu events read in between are exactly what `act` emitted.
template <class Act>
std::vector<std::string> menu_events_of(brindlex::testing::SseReader& events,
                                        const std::string& window, Act act) {
  act();
  shell("xdotool windowactivate --sync " + window);
  shell("xdotool key --clearmodifiers ctrl+k");
  std::vector<std::string> names;
  while (auto ev = events.next(std::chrono::seconds(30))) {
    if (ev->name == "menu-clear-logs") break;
    if (ev->name.rfind("menu-", 0) == 0) names.push_back(ev->name + " " + ev->data);
  }
  return names;
}

TEST_F(Gui, MenuAcceleratorsActOnlyOnKeysThePageLeaves) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  std::string main_id = window_titled("Brindlex$");
  ASSERT_FALSE(main_id.empty());
  auto events = app.events();
  ASSERT_EQ(events.status(), 200);

  auto press = [&](const std::string& window, const std::string& keys) {
    shell("xdotool windowactivate --sync " + window);
    shell("xdotool key --clearmodifiers " + keys);
  };
  // The events each pressed key emitted.
  auto emitted = [&](const std::string& window, const std::string& keys) {
    return menu_events_of(events, window, [&] { press(window, keys); });
  };
  // Keys of no item emit nothing, and each accelerator after them acts once.
  EXPECT_EQ(emitted(main_id, "shift F9 a"), std::vector<std::string>{});
  EXPECT_EQ(emitted(main_id, "ctrl+shift+s"),
            (std::vector<std::string>{"menu-toggle-autoscroll null"}));
  EXPECT_EQ(emitted(main_id, "ctrl+shift+bracketright"),
            (std::vector<std::string>{"menu-next-tab null"}));
  EXPECT_EQ(emitted(main_id, "ctrl+4"), (std::vector<std::string>{"menu-switch-tab 4"}));

  ASSERT_EQ(answer_of(app.ipc("open_child_window",
                              R"({"label":"pipeline-config","url":"/?prevent=1",
                                  "title":"probe-child","width":600,"height":400})")),
            "null");
  ASSERT_FALSE(page_facts(app, "child").empty());
  std::string child_id = window_titled("probe-child$");
  ASSERT_FALSE(child_id.empty());
  EXPECT_EQ(emitted(child_id, "ctrl+shift+s"), std::vector<std::string>{});
  app.stop();
}

TEST_F(Gui, ChooserOverItsWindowAnswersNullOnEscape) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  auto answer = std::async(std::launch::async, [&] {
    return answer_of(
        app.ipc("plugin:dialog|open", R"({"title":"Pick a log file"})", std::chrono::seconds(120)));
  });
  std::string dialog = window_titled("Pick a log file");
  ASSERT_FALSE(dialog.empty());
  EXPECT_GT(screenshot(artefacts() / "chooser.png", GdkRectangle{0, 0, 1920, 1080}), 2u);
  shell("xdotool windowactivate --sync " + dialog);
  shell("xdotool key Escape");
  EXPECT_EQ(answer.get(), "null");
  app.stop();
}

// The menus open on the display: viewable windows the window system knows as
// drop-down or pop-up menus (a menu bar's menus are those).
std::set<Window> open_menus() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  Display* x = gdk_x11_display_get_xdisplay(gdk);
  const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
  const Atom kinds[] = {XInternAtom(x, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                        XInternAtom(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False)};
  std::set<Window> menus;
  // (a window may go away while it is looked at: its errors are ignored)
  gdk_x11_display_error_trap_push(gdk);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(x, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      Atom actual = 0;
      int format = 0;
      unsigned long count = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, children[i], type, 0, 16, False, XA_ATOM, &actual, &format, &count,
                             &left, &data) == Success &&
          data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < count; ++k)
          if (atoms[k] == kinds[0] || atoms[k] == kinds[1]) menus.insert(children[i]);
        XFree(data);
      }
    }
    if (children) XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return menus;
}

// Waits (bounded) until the menus open on the display satisfy `done`; false
// when they did not within the limit.
template <class F>
bool menus_become(F done) {
  return !wait_for([&] { return done(open_menus()) ? std::string("yes") : std::string(); })
              .empty();
}

// Opens the menu bar of `window` from the keyboard and activates item `index`
// (separators do not count) of the submenu `menu` (0 = Brindlex, 1 = Edit).
// The page sees every key first and hands back the ones it leaves, so a key
// sent before the menu it moves in is up can end in the page: each key that
// opens a menu is waited for, until that menu shows.
::testing::AssertionResult menu_item(const std::string& window, int menu, int index) {
  // (the menu of an earlier call may still be closing)
  if (!menus_become([](const std::set<Window>& open) { return open.empty(); }))
    return ::testing::AssertionFailure() << "a menu stays open";
  shell("xdotool windowactivate --sync " + window);
  shell("xdotool key --clearmodifiers F10");
  std::set<Window> shown;
  if (!menus_become([&](const std::set<Window>& open) {
        shown = open;
        return !open.empty();
      }))
    return ::testing::AssertionFailure() << "F10 opened no menu";
  for (int i = 0; i < menu; ++i) {
    shell("xdotool key --clearmodifiers Right");
    const std::set<Window> before = shown;
    if (!menus_become([&](const std::set<Window>& open) {
          shown = open;
          return !open.empty() && open != before;
        }))
      return ::testing::AssertionFailure() << "Right opened no next menu (menu " << i + 1 << ")";
  }
  // The submenu opens with nothing selected: the first Down selects item 0.
  // The open menu holds the keyboard now, so the rest goes to it in order.
  std::string keys;
  for (int i = 0; i <= index; ++i) keys += " Down";
  shell("xdotool key --clearmodifiers" + keys + " Return");
  return ::testing::AssertionSuccess();
}

// The clipboard's text as another program on the display sees it.
std::string clipboard_text() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return {};
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST_F(Gui, EditItemsRunOnTheFocusedView) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  ASSERT_EQ(answer_of(app.ipc("open_child_window",
                              R"({"label":"pipeline-config","url":"/?edit=1",
                                  "title":"probe-edit","width":600,"height":400})")),
            "null");
  ASSERT_FALSE(page_facts(app, "edit").empty());
  std::string editor = window_titled("probe-edit$");
  ASSERT_FALSE(editor.empty());
  // The field's reported text, once it is `want`.
  auto field_becomes = [&](const std::string& want) {
    const fs::path file = probe_file(app, "field");
    return wait_for([&]() -> std::string {
             std::ifstream in(file);
             std::string v((std::istreambuf_iterator<char>(in)), {});
             return v == "[" + want + "]" ? v : std::string();
           }).size() > 0;
  };
  auto field = [&] {
    std::ifstream in(probe_file(app, "field"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  enum { kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll };
  const std::string text = "copied by the menu";

  // Select All, then Copy: the whole field reaches the clipboard.
  ASSERT_TRUE(menu_item(editor, 1, kSelectAll));
  ASSERT_TRUE(menu_item(editor, 1, kCopy));
  EXPECT_EQ(wait_for([&] {
              auto t = clipboard_text();
              return t == text ? t : std::string();
            }),
            text);
  // Cut empties the field, Paste brings the text back, Undo and Redo step
  // through the paste.
  ASSERT_TRUE(menu_item(editor, 1, kSelectAll));
  ASSERT_TRUE(menu_item(editor, 1, kCut));
  EXPECT_TRUE(field_becomes("")) << field();
  ASSERT_TRUE(menu_item(editor, 1, kPaste));
  EXPECT_TRUE(field_becomes(text)) << field();
  ASSERT_TRUE(menu_item(editor, 1, kUndo));
  EXPECT_TRUE(field_becomes("")) << field();
  ASSERT_TRUE(menu_item(editor, 1, kRedo));
  EXPECT_TRUE(field_becomes(text)) << field();
  // The keys the menu shows do the same in the field (WebKit takes only
  // some of them itself).
  shell("xdotool windowactivate --sync " + editor);
  shell("xdotool key --clearmodifiers ctrl+z");
  EXPECT_TRUE(field_becomes("")) << field();
  shell("xdotool key --clearmodifiers ctrl+shift+z");
  EXPECT_TRUE(field_becomes(text)) << field();
  shell("xdotool key --clearmodifiers ctrl+a ctrl+x");
  EXPECT_TRUE(field_becomes("")) << field();
  shell("xdotool key --clearmodifiers ctrl+v");
  EXPECT_TRUE(field_becomes(text)) << field();
  app.stop();
}

// Waits (bounded) until no visible window's title starts with `prefix`.
bool window_gone(const std::string& prefix) {
  return !wait_for([&] {
            return shell("xdotool search --onlyvisible --name '^" + prefix + "'").empty()
                       ? std::string("gone")
                       : std::string();
          }).empty();
}

TEST_F(Gui, AboutShowsADialogAndQuitEndsTheProgramSavingItsWindows) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  std::string main_id = window_titled("Brindlex$");
  ASSERT_FALSE(main_id.empty());
  ASSERT_TRUE(menu_item(main_id, 0, 0));  // About
  std::string about = window_titled("About Brindlex");
  ASSERT_FALSE(about.empty());
  shell("xdotool windowactivate --sync " + about);
  shell("xdotool key Escape");
  EXPECT_TRUE(window_gone("About Brindlex"));
  EXPECT_EQ(app.ipc("list_tabs").status, 200);

  const fs::path saved = app.app_data_dir() / ".window-state.json";
  fs::remove(saved);
  ASSERT_TRUE(menu_item(main_id, 0, 2));  // Quit
  auto status = app.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "Quit did not end the program";
  EXPECT_EQ(*status, 0);
  std::ifstream in(saved);
  auto state = parse_json(std::string((std::istreambuf_iterator<char>(in)), {}));
  ASSERT_TRUE(state.ok()) << "no window state saved at the end";
  EXPECT_TRUE(state->contains("main")) << state->dump();
}

// Seven restarts give the main window back its saved geometry to the pixel,
// and each one ends by Ctrl+Q pressed while the page has the focus (the page
// leaves the key, so the Quit item's accelerator acts and the windows are
// saved on the way out).
TEST_F(Gui, SevenRestartsKeepTheGeometryAndCtrlQQuitsFromThePage) {
  char tmpl[] = "/tmp/brindlex-gui-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  const fs::path dir = home / ".local" / "share" / "co.corvath.brindlex";
  fs::create_directories(dir);
  const fs::path state = dir / ".window-state.json";
  std::ofstream(state) << R"({"main":{"x":120,"y":90,"width":1200,"height":800,"maximized":false,)"
                          R"("visible":true,"decorated":true,"fullscreen":false}})";
  auto saved_main = [&] {
    std::ifstream in(state);
    auto v = parse_json(std::string((std::istreambuf_iterator<char>(in)), {}));
    return v.ok() && v->contains("main") ? (*v)["main"] : Json();
  };
  for (int run = 1; run <= 7; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    App app(windowed(home));
    ASSERT_TRUE(app.ready()) << app.stderr_text();
    ASSERT_FALSE(page_facts(app, "main").empty());
    std::string id = window_titled("Brindlex$");
    ASSERT_FALSE(id.empty());
    // What the window system shows, once the window manager framed it.
    std::array<long, 4> want{120, 90, 1200, 800};
    std::array<long, 4> got{};
    wait_for([&]() -> std::string {
      auto x = x_outer(id);
      if (!x) return {};
      got = *x;
      return got == want ? "there" : "";
    });
    EXPECT_EQ(Json(got).dump(), Json(want).dump());
    fs::remove(probe_file(app, "main"));
    // The page has the focus: a click into it, then Ctrl+Q.
    shell("xdotool windowactivate --sync " + id);
    shell("xdotool mousemove --window " + id + " 300 300 click 1");
    shell("xdotool key --clearmodifiers ctrl+q");
    auto status = app.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "Ctrl+Q did not end the program";
    EXPECT_EQ(*status, 0);
    const Json saved = saved_main();
    EXPECT_EQ(saved.value("width", 0), 1200) << saved.dump();
    EXPECT_EQ(saved.value("height", 0), 800) << saved.dump();
    EXPECT_EQ(saved.value("x", 0), 120) << saved.dump();
    EXPECT_EQ(saved.value("y", 0), 90) << saved.dump();
  }
  fs::remove_all(home);
}

TEST_F(Gui, TheProgramEndsWhenItsLastWindowCloses) {
  App app(windowed());
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  ASSERT_EQ(answer_of(app.ipc("open_child_window",
                              R"({"label":"pipeline-config","url":"/?prevent=1",
                                  "title":"probe-child","width":600,"height":400})")),
            "null");
  ASSERT_FALSE(page_facts(app, "child").empty());
  std::string main_id = window_titled("Brindlex$");
  std::string child_id = window_titled("probe-child$");
  ASSERT_FALSE(main_id.empty());
  ASSERT_FALSE(child_id.empty());
  const std::string child = child_token(app, "pipeline-config");
  ASSERT_FALSE(child.empty());

  // The window manager's close: main goes, the program stays for the child.
  auto close_through_the_window_manager = [](const std::string& id) {
    shell("xdotool windowactivate --sync " + id);
    shell("xdotool key --clearmodifiers alt+F4");
  };
  close_through_the_window_manager(main_id);
  ASSERT_TRUE(window_gone("Brindlex$"));
  auto still =
      app.request("POST", "/ipc/list_tabs", "{}", {{"Authorization", "Bearer " + child}}, false);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
  EXPECT_FALSE(app.wait_exit(std::chrono::milliseconds(0)));

  close_through_the_window_manager(child_id);
  auto status = app.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the program outlived its last window";
  EXPECT_EQ(*status, 0);
}

// ---- the program's own page ------------------------------------------------------

// The built front end with a probe put first into its page: every place the
// keyboard focus goes (and the web view losing it) is written, one a line,
// to probe-focus.txt beside the app data dir; with `closed_dialogs` also
// "no dialog" each time the last open dialog closed.
fs::path probed_frontend(const fs::path& dir, bool closed_dialogs = false) {
  const fs::path built = fs::path(BRINDLEX_SOURCE_DIR) / "frontend" / "build";
  fs::copy(built, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::ifstream in(dir / "index.html");
  std::string page((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::string probe = R"(<script>
{
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  const call = (cmd, args) => fetch('/ipc/' + cmd, {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  }).then((r) => r.json());
  const seen = [];
  let sent = Promise.resolve();
  const say = (what) => {
    seen.push(what);
    const content = seen.join('\n') + '\n';
    sent = sent.then(() => call('get_settings_file_path', {})).then((p) =>
      call('export_profile', { path: p.replace(/\/settings\.json$/, '.probe-focus.txt'), content }));
  };
  const named = (el) => {
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') || el.getAttribute('placeholder') || (el.textContent || '').trim().slice(0, 30);
    return (el.closest('dialog[open]') ? 'dialog ' : 'page ') + el.tagName.toLowerCase() + ' ' + name;
  };
  document.addEventListener('focusin', () => say(named(document.activeElement)), true);
  window.addEventListener('blur', () => say('left the page'));
  // The keyboard help is a dialog of its own; the list that finds nothing
  // says so.
  let noMatch = false;
  let dialogs = false;
  const closedDialogs = CLOSED_DIALOGS;
  new MutationObserver(() => {
    const open = !!document.querySelector('dialog[open]');
    if (closedDialogs && dialogs && !open) say('no dialog');
    dialogs = open;
    if (document.querySelector('dialog[open] h2')?.textContent === 'Keyboard Shortcuts') say('help open');
    const list = document.querySelector('[data-testid="log-viewer"]');
    const now = !!list && list.textContent.includes('No logs match your filter criteria');
    if (now && !noMatch) say('no match shown');
    noMatch = now;
  }).observe(document.documentElement, closedDialogs
    ? { subtree: true, childList: true, attributes: true, attributeFilter: ['open'] }
    : { subtree: true, childList: true });
}
</script>)";
  const std::string flag = "CLOSED_DIALOGS";
  std::string script = probe;
  script.replace(script.find(flag), flag.size(), closed_dialogs ? "true" : "false");
  page.insert(page.find("<head>") + 6, script);
  std::ofstream(dir / "index.html") << page;
  return dir;
}

// The lines the probe of probed_frontend wrote so far.
std::vector<std::string> probe_lines(const fs::path& report) {
  std::ifstream in(report);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits (bounded) until the probe's last line satisfies `done`.
template <class F>
bool probe_reaches(const fs::path& report, F done) {
  return !wait_for([&]() -> std::string {
            auto now = probe_lines(report);
            return !now.empty() && done(now.back()) ? "yes" : "";
          }).empty();
}

TEST_F(Gui, TheKeyboardFocusStaysInTheNewTabDialogOfTheRealPage) {
  if (!fs::exists(fs::path(BRINDLEX_SOURCE_DIR) / "frontend" / "build" / "index.html"))
    GTEST_SKIP() << "needs the built front end";
  char tmpl[] = "/tmp/brindlex-gui-page-XXXXXX";
  const fs::path work = mkdtemp(tmpl);
  AppOptions options = windowed(work / "home");
  options.env["BRINDLEX_FRONTEND_DIR"] = probed_frontend(work / "page").string();
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const std::string id = window_titled("Brindlex$");
  ASSERT_FALSE(id.empty());
  const fs::path report = probe_file(app, "focus");
  auto lines = [&] { return probe_lines(report); };
  // Waits (bounded) until the probe's last line is `want`.
  auto reaches = [&](const std::string& want) {
    return probe_reaches(report, [&](const std::string& last) { return last == want; });
  };
  // Presses `keys` and waits until the probe wrote `moves` places more
  // (bounded); the places written since.
  auto press = [&](const std::string& keys, std::size_t moves = 1) {
    const std::size_t before = lines().size();
    shell("xdotool key --clearmodifiers --delay 80 " + keys);
    wait_for(
        [&]() -> std::string { return lines().size() >= before + moves ? "moved" : ""; },
        std::chrono::seconds(10));
    // (and no further moves of its own)
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto now = lines();
    return std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before), now.end());
  };
  // Every place in `seen` is a control of the open dialog.
  auto inside = [](const std::vector<std::string>& seen) {
    if (seen.empty()) return ::testing::AssertionFailure() << "the focus did not move";
    for (const auto& at : seen)
      if (at.rfind("dialog ", 0) != 0 || at.rfind("dialog dialog", 0) == 0)
        return ::testing::AssertionFailure() << "the focus went to: " << at;
    return ::testing::AssertionSuccess();
  };
  // Tab (or Shift+Tab) until the focus is on `want` (at most 20 steps).
  auto tab_to = [&](const std::string& want, const std::string& key = "Tab") {
    for (int i = 0; i < 20; ++i) {
      auto seen = press(key);
      if (!seen.empty() && seen.back() == want) return true;
    }
    return false;
  };

  // The first start opens the new-tab dialog with the focus in its name.
  ASSERT_TRUE(reaches("dialog input New Tab")) << Json(lines()).dump(1);
  shell("xdotool windowactivate --sync " + id);
  press("Escape", 0);
  // Ctrl+T opens it again; Shift+Tab and Tab go round it, never out.
  press("ctrl+t", 0);
  EXPECT_TRUE(reaches("dialog input New Tab")) << Json(lines()).dump(1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(inside(press("shift+Tab"))) << "Shift+Tab " << i + 1;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(inside(press("Tab"))) << "Tab " << i + 1;

  // The TCP button gives the keyboard to the new row's port; Enter
  // confirms the row and the focus stays in the dialog.
  ASSERT_TRUE(tab_to("dialog button TCP")) << Json(lines()).dump(1);
  EXPECT_EQ(press("space"), std::vector<std::string>{"dialog input Port"});
  EXPECT_TRUE(inside(press("Return")));
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(inside(press("shift+Tab"))) << "Shift+Tab " << i + 1 << " after the confirm";

  // The tab, made and holding entries, with a query that matches none of
  // them: Shift+? over its empty list opens the help.
  ASSERT_TRUE(tab_to("dialog button Create Tab")) << Json(lines()).dump(1);
  press("Return", 0);
  const std::string port = wait_for([&]() -> std::string {
    auto tabs = parse_json(app.ipc("get_all_tab_sources").body);
    if (!tabs || !tabs->is_array() || tabs->empty() || (*tabs)[0]["sources"].empty()) return "";
    return std::to_string((*tabs)[0]["sources"][0]["port"].get<int>());
  });
  ASSERT_FALSE(port.empty());
  {
    brindlex::testing::TcpClient client(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_TRUE(client.send("first line\nsecond line\nthird line\n"));
  }
  ASSERT_EQ(wait_for([&]() -> std::string {
              auto tabs = parse_json(app.ipc("get_all_tab_sources").body);
              return tabs && (*tabs)[0]["stats"]["log_count"] == 3 ? "stored" : "";
            }),
            "stored");
  press("slash");
  shell("xdotool type --delay 40 'no such words'");
  press("Return", 0);
  EXPECT_TRUE(reaches("no match shown")) << Json(lines()).dump(1);
  shell("xdotool mousemove --window " + id + " 700 500 click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  press("shift+question", 0);
  EXPECT_TRUE(reaches("help open")) << Json(lines()).dump(1);
  app.stop();
  fs::remove_all(work);
}

// ---- what the window costs, and its menus -------------------------------------

// A loopback TCP port nothing listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The CPU time a process used so far (seconds) and its resident memory (kB).
struct ProcUse {
  double cpu = 0;
  long rss_kb = 0;
};
ProcUse proc_use(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return {};
  // The fields after the name, from the third: utime is the 14th, stime the
  // 15th, rss (pages) the 24th.
  std::istringstream rest(text.substr(name_end + 2));
  std::vector<std::string> f;
  for (std::string v; rest >> v;) f.push_back(v);
  if (f.size() < 22) return {};
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcUse{(std::stod(f[11]) + std::stod(f[12])) / tick,
                 std::stol(f[21]) * (::sysconf(_SC_PAGESIZE) / 1024)};
}

// The program's web processes: its WebKitWebProcess children.
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(program) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("WebKitWebProces", 0) == 0) out.push_back(child);
    }
  }
  return out;
}

// What the program and its web processes used over `span` from now: CPU
// seconds of each, and how much the program's resident memory grew (kB).
struct Cost {
  double program = 0;
  double web = 0;
  long rss_growth_kb = 0;
};
Cost cost_over(pid_t program, std::chrono::seconds span) {
  const auto webs = web_processes(program);
  auto web_cpu = [&] {
    double sum = 0;
    for (pid_t p : webs) sum += proc_use(p).cpu;
    return sum;
  };
  const ProcUse before = proc_use(program);
  const double web_before = web_cpu();
  std::this_thread::sleep_for(span);
  const ProcUse after = proc_use(program);
  return Cost{after.cpu - before.cpu, web_cpu() - web_before, after.rss_kb - before.rss_kb};
}

std::ostream& operator<<(std::ostream& out, const Cost& c) {
  return out << "program " << c.program << " s, web process " << c.web << " s, resident memory +"
             << c.rss_growth_kb << " kB";
}

// A tab record as the page keeps it, fed by a TCP source on `port`.
Json tab_record(const std::string& id, const std::string& name, std::uint16_t port) {
  return Json::array(
      {id,
       Json{
           {"id", id},
           {"name", name},
           {"createdAt", "2026-01-01T00:00:00Z"},
           {"sources",
            Json::array({Json{{"type", "tcp"}, {"enabled", true}, {"tcp", Json{{"port", port}}}}})},
           {"maxLogs", 10000},
           {"stats",
            Json{{"logCount", 0}, {"memoryUsage", 0}, {"lastActivity", "2026-01-01T00:00:00Z"}}}}});
}

// Writes the page's store file of a home before the program starts.
void seed_store(const fs::path& home, const Json& values) {
  const fs::path dir = home / ".local" / "share" / "co.corvath.brindlex";
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << values.dump(2);
}

// The entries each tab of the program holds, by tab id.
std::map<std::string, long> tab_counts(const App& app) {
  std::map<std::string, long> out;
  auto tabs = parse_json(app.ipc("get_all_tab_sources").body);
  if (!tabs.ok() || !tabs->is_array()) return out;
  for (const auto& t : *tabs) {
    if (!t.is_object() || !t.contains("id")) continue;
    out[t["id"].get<std::string>()] = t.contains("stats") ? t["stats"].value("log_count", 0L) : 0L;
  }
  return out;
}

// A key the page leaves comes back to the window once, and an idle window
// costs next to nothing whatever was pressed before; where the GL is
// software (this display), a key in a full tab costs the web process well
// under a second. CPU and memory are read from /proc over 10 s of idle (the
// resident memory's bound is 5 MB over 30 s, in proportion); the ceilings
// are generous for a loaded machine: a key handed back to the page for ever
// costs a third of a core, and compositing through the software GL many
// CPU-seconds per key.
TEST_F(Gui, AnIdleWindowCostsNothingAfterKeysThePageLeaves) {
  if (!fs::exists(fs::path(BRINDLEX_SOURCE_DIR) / "frontend" / "build" / "index.html"))
    GTEST_SKIP() << "needs the built front end";
  char tmpl[] = "/tmp/brindlex-gui-idle-XXXXXX";
  const fs::path work = mkdtemp(tmpl);
  const std::uint16_t idle_port = free_port(), samples_port = free_port(), big_port = free_port();
  seed_store(work / "home",
             Json{{"brindlex_tabs_state",
                   Json{{"tabs", Json::array({tab_record("idle", "Idle", idle_port),
                                              tab_record("samples", "Samples", samples_port),
                                              tab_record("big", "Big", big_port)})},
                        {"activeTabId", "idle"}}}});
  AppOptions options = windowed(work / "home");
  options.env["BRINDLEX_FRONTEND_DIR"] = probed_frontend(work / "page", true).string();
  App app(options);
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  const std::string id = window_titled("Brindlex$");
  ASSERT_FALSE(id.empty());
  const fs::path report = probe_file(app, "focus");
  auto reaches = [&](auto done) { return probe_reaches(report, done); };
  auto starts = [](std::string prefix) {
    return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
  };
  // The page restored the three tabs.
  ASSERT_FALSE(wait_for([&]() -> std::string {
                 return tab_counts(app).size() == 3 ? "restored" : "";
               }).empty());
  const double ceiling_program = 0.3, ceiling_web = 1.0;  // of 10 s: 3 % and 10 % of a core
  const long ceiling_rss_kb = 5 * 1024 / 3;               // 5 MB over 30 s

  // Keys the page leaves: a lone Shift, a letter and F9 on the log area;
  // Ctrl+A in the query box; the new-tab dialog by keys, cancelled.
  shell("xdotool windowactivate --sync " + id);
  shell("xdotool mousemove --window " + id + " 700 500 click 1");
  shell("xdotool key --clearmodifiers --delay 100 shift a F9 slash");
  ASSERT_TRUE(reaches(starts("page textarea"))) << Json(probe_lines(report)).dump(1);
  shell("xdotool type --delay 60 'level'");
  shell("xdotool key --clearmodifiers --delay 100 ctrl+a Escape ctrl+t");
  ASSERT_TRUE(reaches(starts("dialog input New Tab"))) << Json(probe_lines(report)).dump(1);
  shell("xdotool key --clearmodifiers --delay 100 Tab Tab Escape");
  ASSERT_TRUE(reaches(starts("no dialog"))) << Json(probe_lines(report)).dump(1);
  // (what the keys themselves cost is over in a moment)
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Cost after_keys = cost_over(app.pid(), std::chrono::seconds(10));
  std::printf("10 s idle after the keys: %s\n", (std::ostringstream() << after_keys).str().c_str());
  EXPECT_LT(after_keys.program, ceiling_program) << after_keys;
  EXPECT_LT(after_keys.web, ceiling_web) << after_keys;
  EXPECT_LT(after_keys.rss_growth_kb, ceiling_rss_kb) << after_keys;

  // A tab that collects samples for ever: two lines of no known format
  // (detection waits for a third).
  {
    brindlex::testing::TcpClient client(samples_port);
    ASSERT_TRUE(client.send("first line of no known format\nsecond line of no known format\n"));
  }
  ASSERT_FALSE(wait_for([&]() -> std::string {
                 auto s =
                     parse_json(app.ipc("get_auto_detect_status", R"({"tabId":"samples"})").body);
                 return s.ok() && s->is_object() && s->value("type", "") == "collecting" &&
                                s->value("sampleCount", 0) == 2
                            ? "collecting"
                            : "";
               }).empty());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Cost collecting = cost_over(app.pid(), std::chrono::seconds(10));
  std::printf("10 s idle with a tab collecting: %s\n",
              (std::ostringstream() << collecting).str().c_str());
  EXPECT_LT(collecting.program, ceiling_program) << collecting;
  EXPECT_LT(collecting.web, ceiling_web) << collecting;
  EXPECT_LT(collecting.rss_growth_kb, ceiling_rss_kb) << collecting;

  // The page's own Ctrl+T still opens the dialog.
  shell("xdotool key --clearmodifiers ctrl+t");
  EXPECT_TRUE(reaches(starts("dialog input New Tab"))) << Json(probe_lines(report)).dump(1);
  shell("xdotool key --clearmodifiers Escape");
  ASSERT_TRUE(reaches(starts("no dialog"))) << Json(probe_lines(report)).dump(1);

  // A letter in the query box of a tab of 10,000 entries.
  shell("xdotool key --clearmodifiers ctrl+3");
  {
    std::string lines;
    for (int i = 0; i < 10000; ++i)
      lines += R"({"level":"info","msg":"request )" + std::to_string(i) +
               R"( served"})"
               "\n";
    brindlex::testing::TcpClient client(big_port);
    ASSERT_TRUE(client.send(lines));
  }
  ASSERT_FALSE(wait_for([&]() -> std::string {
                 return tab_counts(app)["big"] == 10000 ? "stored" : "";
               }).empty());
  shell("xdotool mousemove --window " + id + " 700 500 click 1");
  shell("xdotool key --clearmodifiers slash");
  ASSERT_TRUE(reaches(starts("page textarea"))) << Json(probe_lines(report)).dump(1);
  const auto webs = web_processes(app.pid());
  ASSERT_FALSE(webs.empty());
  // The page has shown the entries when its web process is quiet again
  // (under a tenth of a core over a second).
  ASSERT_FALSE(wait_for(
                   [&]() -> std::string {
                     const double b = proc_use(webs[0]).cpu;
                     std::this_thread::sleep_for(std::chrono::seconds(1));
                     return proc_use(webs[0]).cpu - b < 0.1 ? "quiet" : "";
                   },
                   std::chrono::seconds(60))
                   .empty())
      << "the web process stays busy after 10,000 entries came in";
  const double before = proc_use(webs[0]).cpu;
  shell("xdotool type x");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double letter = proc_use(webs[0]).cpu - before;
  std::printf("a letter in a tab of 10,000: web process %.2f CPU-seconds over 5 s\n", letter);
  EXPECT_LT(letter, 1.5) << "a letter in the query box of 10,000 entries cost the web process "
                         << letter << " CPU-seconds";
  EXPECT_GT(screenshot(artefacts() / "big-tab.png", GdkRectangle{0, 0, 1920, 1080}), 2u);
  app.stop();
  fs::remove_all(work);
}

// The mean brightness (0 to 255) of the menu bar of the window `id`: a
// strip of its background to the right of the titles.
double menu_bar_brightness(const std::string& id) {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return -1;
  const auto outer = x_outer(id);
  const std::string info = shell("xwininfo -id " + id);
  auto field = [&](const std::string& k) {
    auto at = info.find(k + ":");
    return at == std::string::npos ? 0L : std::atol(info.c_str() + at + k.size() + 1);
  };
  const long x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"),
             width = field("Width");
  if (!outer || width < 400) return -1;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(
      root, static_cast<int>(x + 320), static_cast<int>(y + 4), static_cast<int>(width - 340), 14);
  if (!shot) return -1;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  double sum = 0;
  long n = 0;
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col, ++n) {
      const guchar* p = px + row * stride + col * channels;
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
  g_object_unref(shot);
  return n ? sum / static_cast<double>(n) : -1;
}

// The menus follow what the user chose in the page, as its store says: the
// keys of its shortcuts (the item's label and accelerator alike), Close Tab
// only with a second tab, and the chosen theme over the desktop's (a dark
// GTK theme here): light when the choice is Light, dark when it is Dark,
// the desktop's for System.
TEST_F(Gui, TheMenusFollowThePagesKeysTabsAndTheme) {
  char tmpl[] = "/tmp/brindlex-gui-menus-XXXXXX";
  const fs::path work = mkdtemp(tmpl);
  const fs::path home = work / "home";
  fs::create_directories(home / ".config" / "gtk-3.0");
  std::ofstream(home / ".config" / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  const Json one_tab = Json{{"tabs", Json::array({tab_record("a", "A", 1)})}};
  const Json two_tabs =
      Json{{"tabs", Json::array({tab_record("a", "A", 1), tab_record("b", "B", 2)})}};
  auto theme = [](const char* preference) {
    return Json{{"preference", preference},
                {"lightTheme", "corporate"},
                {"darkTheme", "dark"},
                {"customThemes", Json::array()}};
  };
  seed_store(
      home, Json{{"shortcuts.customizations.v1",
                  Json{{"tabs.new",
                        Json{{"key", "N"}, {"modifiers", Json{{"meta", true}, {"shift", true}}}}}}},
                 {"brindlex_tabs_state", one_tab},
                 {"themeSettings", theme("light")}});
  App app(windowed(home));
  ASSERT_TRUE(app.ready()) << app.stderr_text();
  ASSERT_FALSE(page_facts(app, "main").empty());
  const std::string id = window_titled("Brindlex$");
  ASSERT_FALSE(id.empty());
  auto events = app.events();
  ASSERT_EQ(events.status(), 200);
  auto keys = [&](const std::string& k) {
    return menu_events_of(events, id, [&] {
      shell("xdotool windowactivate --sync " + id);
      shell("xdotool key --clearmodifiers " + k);
    });
  };
  using Names = std::vector<std::string>;
  auto store_set = [&](const std::string& key, const Json& value) {
    return answer_of(
        app.ipc("plugin:store|set",
                Json{{"path", "settings.json"}, {"key", key}, {"value", value}}.dump()));
  };

  // New Tab is the page's Ctrl+Shift+N: the menu takes it, Ctrl+T is no key.
  EXPECT_EQ(keys("ctrl+shift+n"), Names{"menu-new-tab null"});
  EXPECT_EQ(keys("ctrl+t"), Names{});
  // One tab: Close Tab is disabled (the keyboard passes over it in the menu).
  EXPECT_EQ(keys("ctrl+w"), Names{});
  bool chosen = false;
  const Names second_item = menu_events_of(events, id, [&] {
    chosen = menu_item(id, 3, 1) &&
             menus_become([](const std::set<Window>& open) { return open.empty(); });
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(second_item, Names{"menu-next-tab null"});
  // A second tab: it acts.
  ASSERT_EQ(store_set("brindlex_tabs_state", two_tabs), "null");
  EXPECT_FALSE(wait_for([&]() -> std::string {
                 return keys("ctrl+w") == Names{"menu-close-tab null"} ? "acts" : "";
               }).empty());

  // The theme: Light over the dark desktop, then System (the desktop's
  // dark), then Dark, then Light again.
  struct Step {
    const char* preference;
    bool dark;
  };
  for (const Step& step :
       {Step{"light", false}, Step{"system", true}, Step{"dark", true}, Step{"light", false}}) {
    SCOPED_TRACE(step.preference);
    ASSERT_EQ(store_set("themeSettings", theme(step.preference)), "null");
    double brightness = -1;
    EXPECT_FALSE(wait_for([&]() -> std::string {
                   brightness = menu_bar_brightness(id);
                   return brightness >= 0 && (brightness < 128) == step.dark ? "there" : "";
                 }).empty())
        << "menu bar brightness " << brightness;
  }
  // Screens of the Tab menu open, light and dark (Testing/gui/).
  for (const char* preference : {"dark", "light"}) {
    ASSERT_EQ(store_set("themeSettings", theme(preference)), "null");
    wait_for([&]() -> std::string {
      const double b = menu_bar_brightness(id);
      return b >= 0 && (b < 128) == (std::string(preference) == "dark") ? "there" : "";
    });
    shell("xdotool windowactivate --sync " + id);
    shell("xdotool key --clearmodifiers F10");
    ASSERT_TRUE(menus_become([](const std::set<Window>& open) { return !open.empty(); }));
    shell("xdotool key --clearmodifiers Right Right Right");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshot(artefacts() / (std::string("tab-menu-") + preference + ".png"),
               GdkRectangle{0, 0, 1920, 1080});
    shell("xdotool key --clearmodifiers Escape Escape Escape");
    ASSERT_TRUE(menus_become([](const std::set<Window>& open) { return open.empty(); }));
  }
  app.stop();
  fs::remove_all(work);
}

}  // namespace
