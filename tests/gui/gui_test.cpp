// The real program with real windows on a virtual display (CTest runs these
// through tests/gui/with_display.sh under xvfb-run, with openbox; elsewhere
// they are skipped). The windows load a small fixture page that reports what
// it finds in its title. Screenshots are kept under <build>/Testing/gui/.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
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
  // Each pressed key, then Ctrl+K as a marker: the events in between are
  // exactly what the key emitted.
  auto emitted = [&](const std::string& window, const std::string& keys) {
    press(window, keys);
    press(window, "ctrl+k");
    std::vector<std::string> names;
    while (auto ev = events.next(std::chrono::seconds(30))) {
      if (ev->name == "menu-clear-logs") break;
      if (ev->name.rfind("menu-", 0) == 0) names.push_back(ev->name + " " + ev->data);
    }
    return names;
  };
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
// to probe-focus.txt beside the app data dir.
fs::path probed_frontend(const fs::path& dir) {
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
  new MutationObserver(() => {
    if (document.querySelector('dialog[open] h2')?.textContent === 'Keyboard Shortcuts') say('help open');
    const list = document.querySelector('[data-testid="log-viewer"]');
    const now = !!list && list.textContent.includes('No logs match your filter criteria');
    if (now && !noMatch) say('no match shown');
    noMatch = now;
  }).observe(document.documentElement, { subtree: true, childList: true });
}
</script>)";
  page.insert(page.find("<head>") + 6, probe);
  std::ofstream(dir / "index.html") << page;
  return dir;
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
  auto lines = [&] {
    std::ifstream in(report);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Waits (bounded) until the probe's last line is `want`.
  auto reaches = [&](const std::string& want) {
    return wait_for([&]() -> std::string {
             auto now = lines();
             return !now.empty() && now.back() == want ? want : "";
           }) == want;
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

}  // namespace
