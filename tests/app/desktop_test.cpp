// The desktop layer over the headless window host: geometry commands, the
// own geometry file, the window-state service, child windows, scripted
// dialogs, the menu and its events, plugin admission.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "app/menu.h"
#include "commands/window.h"
#include "commands/window_state.h"
#include "e2e/http_client.h"
#include "platform/bridge.h"
#include "platform/window_host.h"
#include "platform/window_state.h"
#include "records/record.h"
#include "runtime/runtime.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessHost;
using platform::Monitor;
using platform::Point;
using platform::Size;
using records::Json;

// A temporary HOME with XDG_DATA_HOME inside it, restored afterwards.
class TempHome {
 public:
  // Moves both variables to a new directory, so file paths derived from them stay out of the
  // user's real data.
  TempHome() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/brindlex-desktop-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_DATA_HOME"}) {
      const char* old = getenv(v);
      // The old value is copied before setenv replaces it. An empty optional records that the
      // variable was unset, which differs from being set to an empty string.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  ~TempHome() {
    for (auto& [k, v] : saved_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is ignored.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Follows XDG_DATA_HOME as set in the constructor. The directory is not created here, so a test
  // that writes into it has to create it first.
  fs::path app_dir() const { return dir_ / "data" / "co.corvath.brindlex"; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Joins a started runtime, a bridge and a headless host with one window, "main". Tests call the
// commands directly through run() and then read the host to see what changed. The host can be
// replaced during a test with make_host(), while the runtime, the bridge and the registry stay the
// same.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    // The runtime has to be running first because the bridge works on its executor. Port 0 lets
    // the system pick a free port, which tests read back with bridge_.port(). The handler answers
    // every request with null, since no test here depends on a command sent over IPC.
    auto started = bridge_.start(rt_.executor(), 0,
                                 [](platform::IpcRequest) -> boost::asio::awaitable<Result<Json>> {
                                   co_return Json(nullptr);
                                 });
    ASSERT_TRUE(started.ok()) << started.error();
    make_host(Monitor{{0, 0}, {1920, 1080}, 1});
  }
  // Stops things in the reverse of the order they were started: the host goes while the bridge and
  // the registry still exist, and the runtime stops last because the bridge runs on it.
  void TearDown() override {
    host_.reset();
    bridge_.stop();
    rt_.stop();
  }

  // The new host is constructed before the assignment destroys the old one, and "main" is created
  // only after that, so the two hosts never both open it through the shared registry. A failed
  // ASSERT leaves this function only, not the test that called it.
  void make_host(Monitor m) {
    host_ = std::make_unique<HeadlessHost>(registry_, m);
    ASSERT_TRUE(host_->create({"main", "", "Brindlex", 1024, 768}).ok());
  }

  // Awaits `a` from this (non-worker) thread.
  template <class T>
  static boost::asio::awaitable<std::optional<T>> held(boost::asio::awaitable<T> a) {
    // An optional can be default constructed even when T cannot, so a type such as a Result can
    // pass through block_on; run() unwraps it again.
    co_return co_await std::move(a);
  }
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    // Blocks the calling thread until the coroutine is done. Called on a runtime worker, it would
    // hold up a thread that the coroutine may need.
    return std::move(*rt_.block_on(held(std::move(a))));
  }

  // Runs `f` on the host (as the commands do).
  template <class F>
  auto on_host(F f) {
    return run(platform::on_host(*host_, std::move(f)));
  }

  // A snapshot that compares as a whole, so a test can show in one check that a command changed
  // nothing, or that it put everything back.
  struct Geometry {
    Point position;
    Size size;
    bool maximized;
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };
  // Dereferences each result unchecked, so the window named by the label must exist.
  Geometry geometry(const std::string& label = "main") {
    return Geometry{*host_->outer_position(label), *host_->outer_size(label),
                    *host_->is_maximized(label)};
  }
  Result<Json> call(boost::asio::awaitable<Result<Json>> a) { return run(std::move(a)); }
  // Turns either outcome into one string, so a single comparison covers success, value and error
  // text. A restore that found no file gives "ok: false", while a failed one gives its bare
  // message.
  std::string error_of(const Result<Json>& r) { return r.ok() ? "ok: " + r->dump() : r.error(); }
  void write_state_file(const std::string& text) {
    fs::create_directories(home_.app_dir());
    // The stream is a temporary, closed at the end of the statement, so the full text is on disk
    // before a command reads it.
    std::ofstream(home_.app_dir() / "window_state.json") << text;
  }

  // Declared first, so the environment is redirected before the other members are constructed and
  // put back only after they are destroyed.
  TempHome home_;
  runtime::Runtime rt_{2, 1};
  platform::Bridge bridge_;
  // Must be declared before registry_, whose callback appends to it: members are destroyed in
  // reverse order, so the vector outlives the callback.
  std::vector<std::string> lines_;
  platform::WindowRegistry registry_{bridge_,
                                     [this](const std::string& l) { lines_.push_back(l); }};
  std::unique_ptr<HeadlessHost> host_;
};

// One row for center_window: the ratios are fractions of the monitor's size, and size and position
// are what the window must have afterwards.
struct CenterCase {
  const char* name;
  Monitor monitor;
  double width_ratio, height_ratio;
  Size size;
  Point position;
};

class CenterWindow : public Desktop, public ::testing::WithParamInterface<CenterCase> {};

TEST_P(CenterWindow, SizesAndCentresOnTheMonitor) {
  const auto& c = GetParam();
  // Replaces the host from SetUp, whose monitor is fixed, with one on this row's monitor.
  make_host(c.monitor);
  auto r = call(commands::center_window(*host_, "main", c.width_ratio, c.height_ratio));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(*host_->inner_size("main"), c.size);
  EXPECT_EQ(*host_->outer_position("main"), c.position);
}

// Every comparison with NaN is false, so a plain range check could let it through to an integer
// conversion, which is undefined for NaN. The row using it expects width 0.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// The largest width a 32-bit size can hold. The row with ratio 1e12 asks for far more and must
// stop here instead of wrapping round.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Size is monitor times ratio, cut to a whole number; position is the monitor's origin plus half
// of what is left. For "usual", 1920 * 0.8 = 1536 and (1920 - 1536) / 2 = 192. For
// "odd_remainder", 960.5 becomes 960, and half of 961 becomes 480. A negative ratio gives size 0,
// which puts the window at the middle, 960. An axis larger than the monitor starts at the
// monitor's origin, 100 in "larger_on_one_axis", while the other is still centred: 50 + 270 = 320.
INSTANTIATE_TEST_SUITE_P(
    Cases, CenterWindow,
    ::testing::Values(
        CenterCase{"usual", {{0, 0}, {1920, 1080}}, 0.8, 0.6, {1536, 648}, {192, 216}},
        CenterCase{"odd_remainder", {{0, 0}, {1921, 1081}}, 0.5, 0.5, {960, 540}, {480, 270}},
        CenterCase{"negative_ratio", {{0, 0}, {1920, 1080}}, -0.5, 0.5, {0, 540}, {960, 270}},
        CenterCase{"not_a_number", {{0, 0}, {1920, 1080}}, kNan, 1, {0, 1080}, {960, 0}},
        CenterCase{"larger_goes_to_origin", {{0, 0}, {1920, 1080}}, 1.5, 1.5, {2880, 1620}, {0, 0}},
        CenterCase{
            "larger_on_one_axis", {{100, 50}, {1920, 1080}}, 1.5, 0.5, {2880, 540}, {100, 320}},
        CenterCase{"huge_saturates", {{0, 0}, {1920, 1080}}, 1e12, 0.1, {kMax, 108}, {0, 486}},
        CenterCase{"monitor_left_of_origin",
                   {{-1920, -200}, {1920, 1080}},
                   0.8,
                   0.6,
                   {1536, 648},
                   {-1728, 16}},
        CenterCase{"far_monitor",
                   {{2147481000, 0}, {2000, 1000}},
                   0.5,
                   0.5,
                   {1000, 500},
                   {2147481500, 250}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, SaveThenRestoreGivesTheGeometryBack) {
  // A negative coordinate is valid, for instance for a window that reaches past the left edge, and
  // must survive the trip through the file.
  ASSERT_TRUE(host_->set_position("main", {-8, 40}).ok());
  ASSERT_TRUE(host_->set_outer_size("main", {1300, 900}).ok());
  const Geometry saved = geometry();
  ASSERT_EQ(error_of(call(commands::save_window_state(*host_, "main"))), "ok: null");
  std::ifstream in(home_.app_dir() / "window_state.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The exact bytes are part of the check: key order, two-space indent and no newline at the end.
  EXPECT_EQ(text,
            "{\n  \"x\": -8,\n  \"y\": 40,\n  \"width\": 1300,\n  \"height\": 900,\n  "
            "\"maximized\": false\n}");
  // No temporary sibling may be left behind once the save has reported success.
  EXPECT_FALSE(fs::exists(home_.app_dir() / "window_state.json.tmp"));
  auto loaded = commands::load_window_state();
  // Two layers are checked: the Result says whether reading worked, the optional inside it whether
  // there was a file at all. Hence the double dereference below.
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ(records::to_compact(**loaded),
            R"({"x":-8,"y":40,"width":1300,"height":900,"maximized":false})");

  ASSERT_TRUE(host_->set_position("main", {5, 5}).ok());
  ASSERT_TRUE(host_->set_outer_size("main", {300, 200}).ok());
  // Position, size and the maximized flag now all differ from the record, so the restore has to
  // clear the flag as well as move and resize.
  ASSERT_TRUE(host_->set_maximized("main", true).ok());
  EXPECT_EQ(error_of(call(commands::restore_window_state(*host_, "main"))), "ok: true");
  EXPECT_EQ(geometry(), saved);
}

// The size in a maximized record is not applied: 10 by 20 is ignored and the window keeps the size
// it had, while position and flag come from the record.
TEST_F(Desktop, RestoringAMaximizedRecordMovesAndMaximizesButKeepsTheSize) {
  write_state_file(R"({"x":-8,"y":-8,"width":10,"height":20,"maximized":true})");
  const Size before = *host_->outer_size("main");
  EXPECT_EQ(error_of(call(commands::restore_window_state(*host_, "main"))), "ok: true");
  EXPECT_EQ(geometry(), (Geometry{{-8, -8}, before, true}));
}

TEST_F(Desktop, MissingAndBrokenFiles) {
  const Geometry before = geometry();
  // A missing file is no error: loading gives an empty optional and restoring answers false,
  // meaning that nothing was applied.
  EXPECT_FALSE(commands::load_window_state()->has_value());
  EXPECT_EQ(error_of(call(commands::restore_window_state(*host_, "main"))), "ok: false");
  EXPECT_EQ(geometry(), before);

  struct Case {
    std::string text, error;
  };
  // The columns count characters from 1. The first text is 50 long, and the missing field is
  // reported at its closing brace. The second has a complete object of 56 characters, so the extra
  // brace is at column 57. The third fails as text, before any JSON is parsed.
  for (const Case& c : {
           Case{R"({"y":0,"width":800,"height":600,"maximized":false})",
                "Failed to parse window state: missing field `x` at line 1 column 50"},
           Case{R"({"x":0,"y":0,"width":800,"height":600,"maximized":false}{})",
                "Failed to parse window state: trailing characters at line 1 column 57"},
           Case{"\xff\xfe", "Failed to read window state: stream did not contain valid UTF-8"},
       }) {
    write_state_file(c.text);
    EXPECT_EQ(commands::load_window_state().error(), c.error);
    EXPECT_EQ(error_of(call(commands::restore_window_state(*host_, "main"))), c.error);
    // A file that cannot be used must be refused before the window is touched, so no half-applied
    // geometry is left.
    EXPECT_EQ(geometry(), before);
  }
}

// Each command passes on the failure of its first window call, with a prefix naming that step.
TEST_F(Desktop, CommandsOnAWindowThatIsGoneFail) {
  EXPECT_EQ(error_of(call(commands::save_window_state(*host_, "gone"))),
            "Failed to get window position: window not found: gone");
  EXPECT_EQ(error_of(call(commands::center_window(*host_, "gone", 0.5, 0.5))),
            "Failed to get current monitor: window not found: gone");
  // A valid record is needed here, so that the error comes from the missing window and not from
  // the file.
  write_state_file(R"({"x":0,"y":0,"width":800,"height":600,"maximized":false})");
  EXPECT_EQ(error_of(call(commands::restore_window_state(*host_, "gone"))),
            "Failed to set window position: window not found: gone");
}

// The window exists, but (5000, 5000) lies outside the 1920 by 1080 monitor. That has its own
// message, distinct from the one for a window that is gone.
TEST_F(Desktop, AWindowOffEveryMonitorHasNoMonitorToCentreOn) {
  ASSERT_TRUE(host_->set_position("main", {5000, 5000}).ok());
  EXPECT_EQ(error_of(call(commands::center_window(*host_, "main", 0.5, 0.5))), "No monitor found");
}

TEST_F(Desktop, ChildWindowsFindOrCreateInOneStep) {
  commands::ChildWindows windows(*host_);
  // Many callers at once: one window, every call answered with success.
  std::vector<std::thread> callers;
  // Atomic because eight threads may increment it at once.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    // Each thread blocks in its own run() while the runtime carries the calls, so the lookups and
    // creations can overlap. If finding and creating were separate steps, two callers could both
    // see no window, and the second creation would clash.
    callers.emplace_back([&] {
      auto st =
          run(windows.open("pipeline-config", "/pipeline-config?id=1", "Pipeline", 1400, 900));
      if (st.ok()) ++ok;
    });
  }
  // All callers must have finished before the count and the window list are read.
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(host_->labels(), (std::vector<std::string>{"main", "pipeline-config"}));
  EXPECT_EQ(*host_->inner_size("pipeline-config"), (Size{1400, 900}));
  // The registry callback writes a line with this prefix when the window is made; rfind with
  // position 0 tests for a prefix. Exactly one line shows that the other seven calls found the
  // window and did not make it again.
  EXPECT_EQ(std::count_if(
                lines_.begin(), lines_.end(),
                [](const auto& l) { return l.rfind("Brindlex window pipeline-config: ", 0) == 0; }),
            1);

  // An existing label is focused, whatever else the call says.
  ASSERT_TRUE(host_->focus("main").ok());
  // The address would be refused for a new window, as the loop further down shows. For a label
  // that is already open it makes no difference, and the call succeeds.
  EXPECT_TRUE(run(windows.open("pipeline-config", "https://x", "other", -1, 0)).ok());
  EXPECT_EQ(host_->focused(), "pipeline-config");

  // An absolute address, one that names only a host, and a script address are all refused, where a
  // path such as /pipeline-config is accepted. A refusal must leave no window behind under the
  // label.
  for (const char* url : {"https://x", "//host/x", "javascript:alert(1)"}) {
    auto st = run(windows.open("w", url, "t", 10, 10));
    ASSERT_FALSE(st.ok()) << url;
    EXPECT_EQ(st.error().rfind("Failed to create window: ", 0), 0u);
    EXPECT_FALSE(host_->exists("w"));
  }
  // Closing or focusing a label that is not open counts as success, so callers need not ask first
  // whether the window exists.
  EXPECT_TRUE(run(windows.close("none")).ok());
  EXPECT_TRUE(run(windows.focus("none")).ok());
  EXPECT_TRUE(run(windows.close("pipeline-config")).ok());
  EXPECT_FALSE(host_->exists("pipeline-config"));
  // Closing also withdraws the window's bridge token, so the label can no longer be used to
  // authorize a request.
  EXPECT_FALSE(bridge_.token_for("pipeline-config"));
}

TEST_F(Desktop, WindowStateServiceKeepsSixAspectsPerLabel) {
  const fs::path file = home_.dir() / ".window-state.json";
  // One service object is used with both hosts in this test, so what is saved from the first can
  // be applied to the second.
  platform::WindowStateService service(file);
  // Leaves "main" out of the restore that happens when a window is created; an explicit restore()
  // still works for it, as shown further down.
  service.skip_auto_restore("main");
  // Handing the service to ChildWindows is what makes open() apply a saved state. Nothing is saved
  // yet, so this first window keeps the size it was opened with.
  commands::ChildWindows windows(*host_, &service);
  ASSERT_TRUE(run(windows.open("pipeline-config", "/pipeline-config", "P", 1400, 900)).ok());
  ASSERT_TRUE(host_->set_position("pipeline-config", {100, 120}).ok());
  ASSERT_TRUE(host_->set_fullscreen("pipeline-config", true).ok());
  ASSERT_TRUE(host_->set_position("main", {10, 20}).ok());
  ASSERT_TRUE(host_->set_maximized("main", true).ok());
  ASSERT_TRUE(host_->set_decorated("main", false).ok());
  ASSERT_TRUE(service.save_all(*host_).ok());
  auto saved = service.saved();
  // Asserted before the lookups because operator[] would silently add an empty record for a
  // missing label.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(
      records::to_compact(saved["main"]),
      R"({"x":10,"y":20,"width":1024,"height":768,"maximized":true,"visible":true,"decorated":false,"fullscreen":false})");
  EXPECT_TRUE(saved["pipeline-config"].fullscreen);

  // A new start: the child is restored on creation, main only when asked.
  make_host(Monitor{{0, 0}, {1920, 1080}, 1});
  commands::ChildWindows again(*host_, &service);
  // (1920 - 1024) / 2 = 448 and (1080 - 768) / 2 = 156. Had the saved state been applied, this
  // would read 10, 20.
  EXPECT_EQ(*host_->outer_position("main"), (Point{448, 156}));  // centred, not restored
  // Asks for 800 by 600, but the saved 1400 by 900 wins over the size in the call.
  ASSERT_TRUE(run(again.open("pipeline-config", "/pipeline-config", "P", 800, 600)).ok());
  EXPECT_EQ(*host_->outer_position("pipeline-config"), (Point{100, 120}));
  EXPECT_EQ(*host_->outer_size("pipeline-config"), (Size{1400, 900}));
  EXPECT_TRUE(*host_->is_fullscreen("pipeline-config"));
  EXPECT_EQ(*service.restore(*host_, "main"), true);
  EXPECT_EQ(geometry("main"), (Geometry{{10, 20}, {1024, 768}, true}));
  EXPECT_FALSE(*host_->is_decorated("main"));
  // False means that there was no record for the label; it is not an error.
  EXPECT_EQ(*service.restore(*host_, "never-saved"), false);

  // Saving again keeps labels that are not open now.
  ASSERT_TRUE(run(again.close("pipeline-config")).ok());
  ASSERT_TRUE(service.save_all(*host_).ok());
  // The child was closed before the second save, so its record can only come from the earlier one:
  // saving merges into what is known and does not start afresh.
  EXPECT_EQ(service.saved().count("pipeline-config"), 1u);
}

// The record is off the monitor, hidden, maximized and fullscreen at once. Its size is kept and
// its position replaced by the centre: (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. The
// maximized and fullscreen flags are dropped, and the window is shown in spite of "visible":
// false.
TEST_F(Desktop, ARestoredWindowIsNeverOffScreenOrHidden) {
  const fs::path file = home_.dir() / ".window-state.json";
  std::ofstream(file) << R"({"main": {"x": 5000, "y": -4000, "width": 800, "height": 600,
                        "maximized": true, "visible": false, "decorated": true, "fullscreen": true},
                        "other": "not a record"})";
  platform::WindowStateService service(file);
  // A known on-screen start, different from the expected centre, so the final position can only
  // come from the restore.
  ASSERT_TRUE(host_->set_position("main", {1, 1}).ok());
  EXPECT_EQ(*service.restore(*host_, "main"), true);
  EXPECT_EQ(geometry(), (Geometry{{560, 240}, {800, 600}, false}));
  EXPECT_FALSE(*host_->is_fullscreen("main"));
  EXPECT_TRUE(*host_->is_visible("main"));
  EXPECT_EQ(service.saved().count("other"), 0u);  // an unreadable entry is skipped
}

TEST(HeadlessMonitor, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::string expected;  // "x,y,w,h" or the error
  };
  // Unset and empty both give the default monitor. A position may be negative, but a size of zero
  // is refused, as are a missing field, a trailing comma, text that is no number, and 99999999999,
  // which does not fit in 32 bits (at most 4294967295).
  for (const Case& c :
       {Case{nullptr, "0,0,1920,1080"}, Case{"", "0,0,1920,1080"},
        Case{"-1280,0,1280,1024", "-1280,0,1280,1024"},
        Case{"0,0,0,10", "BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"},
        Case{"0,0,10", "BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"},
        Case{"0,0,10,10,", "BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"},
        Case{"a,0,10,10", "BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"},
        Case{"0,0,10,99999999999", "BRINDLEX_HEADLESS_MONITOR must be X,Y,WIDTH,HEIGHT"}}) {
    if (c.value)
      setenv("BRINDLEX_HEADLESS_MONITOR", c.value, 1);
    else
      unsetenv("BRINDLEX_HEADLESS_MONITOR");
    auto m = HeadlessHost::monitor_from_environment();
    std::string got = m.ok() ? std::to_string(m->position.x) + "," + std::to_string(m->position.y) +
                                   "," + std::to_string(m->size.width) + "," +
                                   std::to_string(m->size.height)
                             : m.error();
    EXPECT_EQ(got, c.expected) << (c.value ? c.value : "unset");
  }
  // The environment belongs to the whole process, so the last bad value must not stay for tests
  // that run later.
  unsetenv("BRINDLEX_HEADLESS_MONITOR");
}

// Scripted dialog answers: one fresh host per script.
TEST_F(Desktop, DialogAnswersAreTakenInOrderAndCheckedForTheirKind) {
  // kind selects which host call is made, and expected is its outcome in the form error_of gives.
  struct Step {
    enum { kOpen, kOpenMany, kSave, kAsk } kind;
    std::string expected;
  };
  struct Case {
    const char* script;  // nullptr: unset
    std::vector<Step> steps;
  };
  const std::string wrong_path =
      "The dialog answer in BRINDLEX_DIALOG_ANSWERS is not a path or null";
  // Each request takes the next answer, and one of the wrong kind is used up too: in the last
  // script ask fails on "/p", and the next request gets [1], not "/p" again. The long script has
  // eight answers and nine steps, so the ninth finds none left. Null is a valid answer to a file
  // dialog, and a single path given to an open-many request comes back as a list of one.
  const std::vector<Case> cases = {
      {nullptr, {{Step::kOpen, "No dialog can be shown: BRINDLEX_DIALOG_ANSWERS is not set"}}},
      {"[\"/a\"",
       {{Step::kAsk,
         "BRINDLEX_DIALOG_ANSWERS is not valid JSON: EOF while parsing a list at line 1 column "
         "5"}}},
      {"{}", {{Step::kSave, "BRINDLEX_DIALOG_ANSWERS must be a JSON list of answers"}}},
      {R"(["/tmp/a.log", null, true, "/tmp/b.json", ["/x", "/y"], "/z", 3, false])",
       {{Step::kOpen, "ok: \"/tmp/a.log\""},
        {Step::kSave, "ok: null"},
        {Step::kAsk, "ok: true"},
        {Step::kSave, "ok: \"/tmp/b.json\""},
        {Step::kOpenMany, "ok: [\"/x\",\"/y\"]"},
        {Step::kOpenMany, "ok: [\"/z\"]"},
        {Step::kOpen, wrong_path},
        {Step::kOpen, "The dialog answer in BRINDLEX_DIALOG_ANSWERS is not a path or null"},
        {Step::kAsk, "No dialog answer left in BRINDLEX_DIALOG_ANSWERS"}}},
      {R"(["/p", [1]])",
       {{Step::kAsk, "The dialog answer in BRINDLEX_DIALOG_ANSWERS is not a boolean"},
        {Step::kOpenMany,
         "The dialog answer in BRINDLEX_DIALOG_ANSWERS is not a path, a list of paths or null"}}},
  };
  for (const auto& c : cases) {
    if (c.script)
      setenv("BRINDLEX_DIALOG_ANSWERS", c.script, 1);
    else
      unsetenv("BRINDLEX_DIALOG_ANSWERS");
    // Made after the variable is set, so the script starts again at its first answer and nothing
    // is carried over from the script before.
    make_host(Monitor{{0, 0}, {1920, 1080}, 1});
    for (const auto& step : c.steps) {
      // Filled by the callback through a reference and read straight after the call, so the
      // headless host has to answer before it returns. If it did not, this placeholder would
      // appear in the failure.
      Result<Json> got = Error{"no answer"};
      if (step.kind == Step::kAsk) {
        host_->ask("main", {}, [&](Result<bool> r) {
          // Rewraps the boolean as JSON so that error_of can print both kinds of dialog in the
          // same form.
          got = r.ok() ? Result<Json>(Json(*r)) : Result<Json>(Error{r.error()});
        });
      } else {
        platform::FileDialogRequest req;
        req.save = step.kind == Step::kSave;
        req.multiple = step.kind == Step::kOpenMany;
        host_->file_dialog("main", req, [&](Result<Json> r) { got = std::move(r); });
      }
      EXPECT_EQ(error_of(got), step.expected) << (c.script ? c.script : "unset");
    }
  }
  unsetenv("BRINDLEX_DIALOG_ANSWERS");
}

TEST(Menu, TheFourSubmenusWithTheirItems) {
  const auto bar = app::build_menu();
  std::vector<std::string> lines;
  // Flattens each submenu into one line, so order, labels, keys and separators are compared
  // together and a mismatch prints the whole menu.
  for (const auto& sub : bar) {
    std::string line = sub.title + ":";
    for (const auto& e : sub.entries) {
      switch (e.kind) {
        case platform::MenuEntry::kCustom:
          line += " " + e.id + "[" + e.label + "|" + e.accelerator + "]";
          break;
        case platform::MenuEntry::kSeparator:
          line += " -";
          break;
        case platform::MenuEntry::kAbout:
          line += " about[" + e.label + "]";
          break;
        default:
          // Prints the numeric value of the enum, so inserting or reordering MenuEntry kinds
          // changes the expected text below even if the menu stays the same.
          line += " predefined" + std::to_string(e.kind);
      }
    }
    lines.push_back(line);
  }
  std::string tabs;
  for (int i = 1; i <= 9; ++i) {
    auto d = std::to_string(i);
    // Every entry starts with a space, as in the loop above, so the string can be joined directly
    // to the "-" that ends the fixed part of the Tab line.
    tabs += " switch_tab_" + d + "[Tab " + d + "|CmdOrCtrl+" + d + "]";
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Brindlex: about[Brindlex] - settings[Settings|CmdOrCtrl+,] - predefined9",
                "Edit: predefined3 predefined4 - predefined5 predefined6 predefined7 "
                "predefined8 - clear_logs[Clear Logs|CmdOrCtrl+K]",
                "View: toggle_fullscreen[Toggle Fullscreen|F11] - "
                "toggle_autoscroll[Toggle Auto Scroll|CmdOrCtrl+Shift+S] "
                "toggle_view_mode[Switch List/Table View|CmdOrCtrl+Shift+L]",
                "Tab: new_tab[New Tab|CmdOrCtrl+T] close_tab[Close Tab|CmdOrCtrl+W] - "
                "next_tab[Next Tab|CmdOrCtrl+Shift+]] prev_tab[Previous Tab|CmdOrCtrl+Shift+[] - "
                "tab_settings[Tab Settings...|CmdOrCtrl+.] -" +
                    tabs,
            }));
}

TEST(Menu, AKeyAsThePageKeepsItIsNamedAsAnAccelerator) {
  struct Case {
    const char* keys;
    const char* accelerator;
  };
  // Meta and ctrl both become CmdOrCtrl, and a single letter is put in upper case. The order is
  // fixed: CmdOrCtrl before Alt or Shift, and the key last. Some keys are renamed, such as the
  // space character to Space and ArrowDown to Down; others pass unchanged, so a plus key gives
  // "CmdOrCtrl++". Without a usable key the result is empty, even when modifiers are set.
  for (const Case& c : {
           Case{R"({"key":"N","modifiers":{"meta":true,"shift":true}})", "CmdOrCtrl+Shift+N"},
           Case{R"({"key":"n","modifiers":{"ctrl":true,"alt":true}})", "CmdOrCtrl+Alt+N"},
           Case{R"({"key":" ","modifiers":{"meta":true}})", "CmdOrCtrl+Space"},
           Case{R"({"key":"ArrowDown","modifiers":{"alt":true}})", "Alt+Down"},
           Case{R"({"key":"F5"})", "F5"},
           Case{R"({"key":"?","modifiers":{"shift":true}})", "Shift+?"},
           Case{R"({"key":"+","modifiers":{"meta":true}})", "CmdOrCtrl++"},
           Case{R"({"key":"ä","modifiers":{"meta":true}})", "CmdOrCtrl+ä"},
           // (a flag that is not true counts as absent)
           Case{R"({"key":"k","modifiers":{"meta":"yes","shift":false}})", "K"},
           Case{R"({"key":"Unidentified","modifiers":{"meta":true}})", ""},
           Case{R"({"key":"","modifiers":{"meta":true}})", ""},
           Case{R"({"modifiers":{"meta":true}})", ""},
       }) {
    auto keys = records::parse_json(c.keys);
    ASSERT_TRUE(keys.ok()) << c.keys;
    EXPECT_EQ(app::accelerator_of(*keys), c.accelerator) << c.keys;
  }
}

// The menus follow the page's store: its changed shortcut keys (an item
// whose keys another changed shortcut took names none), its tab count and
// the chosen theme.
TEST(Menu, ItemsFollowThePagesKeysTabsAndTheme) {
  // The process id keeps test processes that run at the same time out of each other's store.
  const fs::path dir = fs::temp_directory_path() / ("brindlex-menu-" + std::to_string(::getpid()));
  platform::KeyValueStore store(dir / "settings.json");
  // Shows an item's keys and enabled state as one string. "missing" tells an item that is not in
  // the menu from one that has no keys, which gives an empty string.
  auto accelerator = [](const platform::MenuBar& bar, const std::string& id) {
    for (const auto& sub : bar)
      for (const auto& e : sub.entries)
        if (e.id == id) return e.accelerator + (e.enabled ? "" : " (disabled)");
    return std::string("missing");
  };

  // Nothing stored: the items' own keys, no tab open, the system's theme.
  app::PageChoices none = app::read_page_choices(store);
  // An empty dark means that no choice was made, which is different from false, the light theme.
  EXPECT_TRUE(none.accelerators.empty());
  EXPECT_FALSE(none.dark);
  EXPECT_EQ(accelerator(app::build_menu(none), "close_tab"), "CmdOrCtrl+W (disabled)");

  // Covers four situations: an item gets new keys (tabs.new, tabs.switch3); a shortcut takes keys
  // that an item had (view.sidebar, actions.openHistory); a fixed shortcut is given a change that
  // must be ignored (system.settings); and view.sidebar2 asks for the comma, which Settings
  // nevertheless keeps.
  store.set("shortcuts.customizations.v1", *records::parse_json(R"({
    "tabs.new": {"key": "N", "modifiers": {"meta": true, "shift": true}},
    "tabs.switch3": {"key": "F3", "modifiers": {}},
    "view.sidebar": {"key": "k", "modifiers": {"meta": true}},
    "actions.openHistory": {"key": "z", "modifiers": {"meta": true}},
    "system.settings": {"key": "F2", "modifiers": {}},
    "view.sidebar2": {"key": ",", "modifiers": {"meta": true}}
  })"));
  store.set("brindlex_tabs_state", *records::parse_json(R"({"tabs": [["a", {}], ["b", {}]]})"));
  store.set("themeSettings", *records::parse_json(R"({"preference": "dark"})"));
  const app::PageChoices chosen = app::read_page_choices(store);
  const auto bar = app::build_menu(chosen);
  EXPECT_EQ(accelerator(bar, "new_tab"), "CmdOrCtrl+Shift+N");
  EXPECT_EQ(accelerator(bar, "switch_tab_3"), "F3");
  EXPECT_EQ(accelerator(bar, "switch_tab_4"), "CmdOrCtrl+4");
  EXPECT_EQ(accelerator(bar, "clear_logs"), "");  // Ctrl+K toggles the sidebar now
  EXPECT_EQ(accelerator(bar, "undo"), "");        // Ctrl+Z opens the history
  // Only the exact combination is taken: the history uses Z without Shift, so redo keeps its keys
  // while undo loses them.
  EXPECT_EQ(accelerator(bar, "redo"), "CmdOrCtrl+Shift+Z");
  // (a fixed shortcut keeps its keys, whatever the store says)
  EXPECT_EQ(accelerator(bar, "settings"), "CmdOrCtrl+,");
  // No "(disabled)" suffix now, because the store lists two tabs; with nothing stored the same
  // item was disabled.
  EXPECT_EQ(accelerator(bar, "close_tab"), "CmdOrCtrl+W");
  EXPECT_EQ(chosen.dark, std::optional<bool>(true));

  store.set("themeSettings", *records::parse_json(R"({"preference": "light"})"));
  EXPECT_EQ(app::read_page_choices(store).dark, std::optional<bool>(false));
  store.set("themeSettings", *records::parse_json(R"({"preference": "system"})"));
  // "system" leads back to the empty value, the same as when nothing is stored.
  EXPECT_FALSE(app::read_page_choices(store).dark);
  store.set("brindlex_tabs_state", *records::parse_json(R"({"tabs": [["a", {}]]})"));
  // One open tab does not count as several; the two stored earlier did, which is what enabled the
  // close item.
  EXPECT_FALSE(app::read_page_choices(store).several_tabs);
}

TEST_F(Desktop, MenuEventsReachEveryWindowAndFullscreenActsOnMain) {
  ASSERT_TRUE(host_->create({"pipeline-config", "pipeline-config", "P", 800, 600}).ok());
  testing::SseReader main_events, child_events;
  // Each window has its own token, looked up by label. The result is dereferenced, so the window
  // must have been created before.
  auto auth = [&](const std::string& label) {
    return testing::Headers{{"Authorization", "Bearer " + *bridge_.token_for(label)}};
  };
  // Both streams are opened before any menu event is handled, so neither can miss the first one.
  ASSERT_EQ(main_events.open(bridge_.port(), auth("main")), 200);
  ASSERT_EQ(child_events.open(bridge_.port(), auth("pipeline-config")), 200);

  struct Case {
    std::string id, event, payload;
  };
  // The ids, in sending order, with the event and payload each must produce. For the tab items the
  // digit at the end of the id becomes the payload, so switch_tab_4 sends 4; the others send null.
  const std::vector<Case> cases = {
      {"settings", "menu-settings", "null"},
      {"clear_logs", "menu-clear-logs", "null"},
      {"toggle_autoscroll", "menu-toggle-autoscroll", "null"},
      {"toggle_view_mode", "menu-toggle-view-mode", "null"},
      {"new_tab", "menu-new-tab", "null"},
      {"close_tab", "menu-close-tab", "null"},
      {"next_tab", "menu-next-tab", "null"},
      {"prev_tab", "menu-prev-tab", "null"},
      {"tab_settings", "menu-tab-settings", "null"},
      {"switch_tab_1", "menu-switch-tab", "1"},
      {"switch_tab_4", "menu-switch-tab", "4"},
      {"switch_tab_9", "menu-switch-tab", "9"},
  };
  // Ids that emit nothing: predefined items, the fullscreen toggle, near misses.
  for (const char* quiet : {"undo", "copy", "quit", "about", "toggle_fullscreen",
                            "toggle_fullscreen", "switch_tab_0", "switch_tab_10", "Settings", ""})
    app::handle_menu_event(bridge_, *host_, quiet);
  // An even number of toggles ends where it began; the single toggle at the end of the test shows
  // that each one does act.
  EXPECT_FALSE(*host_->is_fullscreen("main"));  // toggled twice
  for (const auto& c : cases) app::handle_menu_event(bridge_, *host_, c.id);
  for (auto* stream : {&main_events, &child_events}) {
    // Events must arrive in the order sent. The quiet ids were handled first, so if one of them
    // had emitted anything, it would be read here in place of menu-settings and the comparison
    // would fail.
    for (const auto& c : cases) {
      auto ev = stream->next();
      ASSERT_TRUE(ev) << c.id;
      EXPECT_EQ(ev->name + " " + ev->data, c.event + " " + c.payload);
    }
  }

  app::handle_menu_event(bridge_, *host_, "toggle_fullscreen");
  EXPECT_TRUE(*host_->is_fullscreen("main"));
  EXPECT_FALSE(*host_->is_fullscreen("pipeline-config"));
  // With "main" closed, the toggle must not fall back to another open window.
  ASSERT_TRUE(host_->close("main").ok());
  app::handle_menu_event(bridge_, *host_, "toggle_fullscreen");  // no main: nothing
  EXPECT_FALSE(*host_->is_fullscreen("pipeline-config"));
}

}  // namespace
}  // namespace brindlex
