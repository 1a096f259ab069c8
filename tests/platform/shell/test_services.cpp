/*
 * Runs the platform services against real files, threads, child processes and environment
 * variables; only the font rules and the opener program are faked. Tests that write files do so
 * inside a TempDir, and tests that change the process-wide environment do it through an EnvGuard,
 * so both are undone on every way out of a test. Order of declaration matters: locals die in
 * reverse, so a folder, counter or flag stands before the object whose files or threads use it.
 * Results that arrive from another thread or process are polled for with an upper limit, so a
 * missing one fails an expectation.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/bridge.h"
#include "platform/directories.h"
#include "platform/fonts.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "platform/store.h"
#include "platform/windows.h"

namespace brindlex::platform {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it with its contents at the end of the scope.
// Declare it before objects that work in it, so that they are destroyed first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer; a named string provides one.
    std::string t = (fs::temp_directory_path() / "brindlex-shell-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing, since an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a caller
// sees a failed comparison and no error of its own.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // A null value unsets the variable, while "" sets it to an empty text; the headless test relies
  // on the difference.
  void set(const std::string& name, const char* value) {
    // Only the first change of a name records the old value. On a second call the current value is
    // the test's own, such as "/data", and saving it would lose the one to restore.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // empty optional means the variable did not exist, so the destructor unsets it.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Directories, FollowXdgDataHome) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(app_data_dir().value(), fs::path("/data/co.corvath.brindlex"));
  EXPECT_EQ(app_log_file().value(), fs::path("/data/co.corvath.brindlex/logs/brindlex.log"));
  // The XDG base directory rules accept absolute paths only, so a relative value counts as unset
  // and the HOME default applies.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(app_data_dir().value(), fs::path("/home/u/.local/share/co.corvath.brindlex"));
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(app_log_dir().value(), fs::path("/home/u/.local/share/co.corvath.brindlex/logs"));
  // XDG_DATA_HOME is still unset from the step above, so no base folder is left and the call must
  // fail.
  env.set("HOME", nullptr);
  EXPECT_FALSE(app_data_dir().ok());
}

TEST(KeyValueStore, SavesWholeAndReloads) {
  TempDir dir;
  // The folder "sub" does not exist yet, so save() has to create it.
  const auto file = dir.path() / "sub" / "settings.json";
  KeyValueStore store(file);
  ASSERT_TRUE(store.load().ok());  // missing file: empty
  EXPECT_TRUE(store.keys().empty());
  store.set("theme", "dark");
  store.set("fontSize", 14);
  store.set("gone", true);
  EXPECT_TRUE(store.erase("gone"));
  EXPECT_FALSE(store.erase("gone"));
  ASSERT_TRUE(store.save().ok());
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  // A second store on the same path can only know the values from disk. Its keys come back sorted,
  // although "theme" was set before "fontSize".
  KeyValueStore again(file);
  ASSERT_TRUE(again.load().ok());
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"fontSize", "theme"}));
  EXPECT_EQ(again.get("theme").value(), "dark");
  EXPECT_EQ(again.get("fontSize").value(), 14);
  EXPECT_FALSE(again.get("gone"));
}

// Links planted in the folder (at the old fixed temporary name, symbolic or
// hard) are never written through, and the saved file is a file of its own.
TEST(KeyValueStore, SavesNeverWriteThroughPlantedLinks) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  const auto victim = dir.path() / "victim.txt";
  // The second pass also saves over the settings.json left by the first, so replacing an existing
  // file is covered too.
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    std::ofstream(victim, std::ios::trunc) << "precious";
    // Removes the link itself and leaves the victim alone. It must come first, because creating a
    // link fails when the name is taken; in the first pass there is nothing to remove.
    fs::remove(file.string() + ".tmp");
    if (hard)
      fs::create_hard_link(victim, file.string() + ".tmp");
    else
      fs::create_symlink(victim, file.string() + ".tmp");
    KeyValueStore store(file);
    // The value differs per pass, so the reload below cannot be satisfied by the file saved in the
    // pass before.
    store.set("theme", hard ? "light" : "dark");
    ASSERT_TRUE(store.save().ok());
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    // symlink_status does not follow links. Plain status would report a regular file even if
    // settings.json were a symbolic link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    KeyValueStore again(file);
    ASSERT_TRUE(again.load().ok());
    EXPECT_EQ(again.get("theme").value(), hard ? "light" : "dark");
  }
  // Nothing of the save is left beside the file.
  std::vector<std::string> names;
  // Iteration order is unspecified, hence the sort. The ".tmp" entry expected below is the hard
  // link planted by this test in the last pass.
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.tmp", "victim.txt"}));
}

TEST(KeyValueStore, UnreadableFileKeepsTheValues) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  // Cut-off JSON, valid JSON that is no object, and an empty file: each is an error, unlike a
  // missing file, which loads as empty.
  for (const char* text : {"{\"a\": ", "[1, 2]", ""}) {
    SCOPED_TRACE(text);
    KeyValueStore store(file);
    // Set before loading, so that a load which cleared the values before parsing would be caught.
    store.set("kept", 1);
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(store.load().ok());
    EXPECT_EQ(store.get("kept").value(), 1);
  }
}

TEST(LogSink, LineFormatLevelsAndReset) {
  TempDir dir;
  const auto file = dir.path() / "logs" / "brindlex.log";
  struct Case {
    std::size_t existing;
    bool kept;
  };
  // The file is begun anew only when it is larger than the limit.
  for (const Case c : {Case{40'001, false}, Case{40'000, true}, Case{0, true}}) {
    SCOPED_TRACE(c.existing);
    fs::create_directories(file.parent_path());
    // The filler has no line break, so when it is kept the first log line follows directly after
    // the last 'x'.
    std::ofstream(file, std::ios::trunc) << std::string(c.existing, 'x');
    ASSERT_TRUE(init_log_sink({file, spdlog::level::warn, false}).ok());
    // Lies below the warn threshold; the failing third getline further down proves it was dropped.
    logger("brindlex_lib::tabs::manager").info("not written");
    logger("brindlex_lib::tabs::manager").warn("written {}", 1);
    spdlog::error("from the root");
    std::string text = slurp(file);
    // The size test runs first, so a shorter file counts as not kept. With 0 existing bytes both
    // sides are empty, which counts as kept.
    EXPECT_EQ(
        text.size() >= c.existing && text.substr(0, c.existing) == std::string(c.existing, 'x'),
        c.kept);
    // Cuts off the kept filler, leaving only what this pass logged.
    text = text.substr(c.kept ? c.existing : 0);
    std::istringstream lines(text);
    std::string first, second, extra;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    EXPECT_FALSE(std::getline(lines, extra)) << extra;
    // Captures logger name, level and message. Date and time are checked by shape only, since they
    // change from run to run.
    const std::regex shape(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]+)\]\[([A-Z]+)\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, shape)) << first;
    EXPECT_EQ(m[1], "brindlex_lib::tabs::manager");
    EXPECT_EQ(m[2], "WARN");
    EXPECT_EQ(m[3], "written 1");
    ASSERT_TRUE(std::regex_match(second, m, shape)) << second;
    // spdlog's default logger must appear under the root name, not with an empty one.
    EXPECT_EQ(m[1], "brindlex_lib");
    EXPECT_EQ(m[2], "ERROR");
  }
  // A second set-up on the same file replaces the threshold. The file is far below the limit and
  // keeps its earlier lines, so the check searches for the new line.
  ASSERT_TRUE(init_log_sink({file, spdlog::level::trace, false}).ok());
  logger("brindlex_lib::tabs::manager").trace("deep");
  EXPECT_NE(slurp(file).find("][TRACE] deep"), std::string::npos);
  // An empty path must be accepted as well. This runs while the folder still exists.
  ASSERT_TRUE(init_log_sink({{}, spdlog::level::warn, false}).ok());
}

// Names match exactly: lower case only, and "warning" is no substitute for "warn".
TEST(LogSink, LevelNames) {
  EXPECT_EQ(level_from_name("warn"), spdlog::level::warn);
  EXPECT_EQ(level_from_name("error"), spdlog::level::err);
  EXPECT_EQ(level_from_name("trace"), spdlog::level::trace);
  EXPECT_FALSE(level_from_name("WARN"));
  EXPECT_FALSE(level_from_name("warning"));
}

TEST(Memory, CountersFromStatus) {
  // Follows the layout of /proc/self/status, with tabs and padding. VmPeak and RssFile are there
  // to be ignored.
  const std::string status =
      "Name:\tbrindlex\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nRssAnon:\t    1000 kB\n"
      "RssFile:\t  1048 kB\nVmSwap:\t      24 kB\n";
  auto c = parse_proc_status(status);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->working_set_bytes, 2048u * 1024);
  // Anonymous memory plus swap: (1000 + 24) kB times 1024 gives 1,048,576 bytes. The next case
  // shows that a missing VmSwap counts as zero, while VmRSS and RssAnon are required.
  EXPECT_EQ(c->pagefile_bytes, (1000u + 24u) * 1024);
  auto no_swap = parse_proc_status("VmRSS: 10 kB\nRssAnon: 4 kB\n");
  ASSERT_TRUE(no_swap.ok());
  EXPECT_EQ(no_swap->pagefile_bytes, 4u * 1024);
  EXPECT_FALSE(parse_proc_status("VmRSS: 10 kB\n").ok());
  EXPECT_FALSE(parse_proc_status("VmRSS: lots kB\nRssAnon: 4 kB\n").ok());
  // "VmRSSx" is not "VmRSS".
  EXPECT_FALSE(parse_proc_status("VmRSSx: 10 kB\nRssAnon: 4 kB\n").ok());

  // Reads the running process, whose size varies, so only a positive value can be expected.
  auto self = read_memory_counters();
  ASSERT_TRUE(self.ok()) << self.error();
  EXPECT_GT(self->working_set_bytes, 0u);
}

// Builds a font system whose two functions hold their own copies of the tables, so it may outlive
// the arguments. A family without an entry in advances acts as a font that cannot be loaded.
FontSystem fake_fonts(std::vector<std::string> families,
                      std::map<std::string, std::optional<std::vector<double>>> advances) {
  return FontSystem{[families] { return std::optional(families); },
                    [advances](const std::string& f) -> std::optional<std::vector<double>> {
                      auto it = advances.find(f);
                      return it == advances.end() ? std::nullopt : it->second;
                    }};
}

std::vector<std::string> family_names(const std::vector<FontInfo>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.family);
  return out;
}

TEST(Fonts, MonospaceRules) {
  const double nan = std::nan("");
  // A family is kept when it has at least two advances and they agree closely: a spread of 0.005
  // passes ("Close"), 0.01 does not ("Apart"). A single advance, a NaN or a font that does not
  // load drops it. The repeated "Cascadia Mono" is listed once, but names differing in case are
  // separate families.
  auto list = select_monospace_fonts(
      fake_fonts({"Courier New", "consolas", "Cascadia Mono", "Two Glyphs", "One Glyph", "Close",
                  "Apart", "Not A Number", "Unloadable", "Cascadia Mono", "CONSOLAS"},
                 {{"Courier New", std::vector<double>{600, 600, 600, 600, 600}},
                  {"consolas", std::vector<double>{550, 550, 550}},
                  {"CONSOLAS", std::vector<double>{550, 550}},
                  {"Cascadia Mono", std::vector<double>{1200, 1200, 1200, 1200, 1200}},
                  {"Two Glyphs", std::vector<double>{500, 500}},
                  {"One Glyph", std::vector<double>{500}},
                  {"Close", std::vector<double>{600, 600, 600.005}},
                  {"Apart", std::vector<double>{600, 600.01}},
                  {"Not A Number", std::vector<double>{600, nan}}}));
  ASSERT_TRUE(list);
  // Lower-case order; "consolas" and "CONSOLAS" keep the system's order.
  EXPECT_EQ(family_names(*list),
            (std::vector<std::string>{"Cascadia Mono", "Close", "consolas", "CONSOLAS",
                                      "Courier New", "Two Glyphs"}));
  // The name is a ready CSS font-family value: the quoted family with the generic one as fallback.
  EXPECT_EQ(list->front().name, "'Cascadia Mono', monospace");

  // Having no family list at all is a failure and gives no result, not an empty list.
  FontSystem broken{[] { return std::optional<std::vector<std::string>>(); },
                    [](const std::string&) { return std::optional<std::vector<double>>(); }};
  EXPECT_FALSE(select_monospace_fonts(broken));
}

TEST(Fonts, SystemEnumerationRuns) {
  // The machine's fonts vary; the list must at least be sorted and free of repeats.
  auto list = enumerate_monospace_fonts();
  ASSERT_TRUE(list);
  std::set<std::string> seen;
  for (const auto& f : *list) {
    // insert reports false in second when the family was already there.
    EXPECT_TRUE(seen.insert(f.family).second) << f.family;
    EXPECT_EQ(f.name, "'" + f.family + "', monospace");
  }
}

TEST(SingleInstance, SecondLaunchWakesTheFirst) {
  TempDir dir;
  // Atomic because the callback runs on the first instance's thread while this one reads the
  // counter.
  std::atomic<int> woken{0};
  SingleInstance first(dir.path());
  ASSERT_EQ(first.acquire([&] { ++woken; }).value(), InstanceRole::primary);
  {
    // The first answers from a thread of its own: on a loaded machine that
    // thread may wait longer for its turn than the program's 2 s.
    SingleInstance second(dir.path(), std::chrono::seconds(30));
    ASSERT_EQ(second.acquire().value(), InstanceRole::secondary);
  }
  // The callback may run after acquire() has returned in the second launch, so wait up to 500
  // times 10 ms, or 5 s.
  for (int i = 0; i < 500 && woken.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(woken.load(), 1);
  // Gives up the role while the object still lives, so the third launch finds the place free.
  first.release();
  SingleInstance third(dir.path());
  EXPECT_EQ(third.acquire().value(), InstanceRole::primary);
}

TEST(SingleInstance, ALaunchThatGetsNoAnswerNamesTheHolder) {
  TempDir dir;
  // The first instance takes the connection but its answer never comes (as
  // when it is stopped or hung).
  std::atomic<bool> let_go{false};
  SingleInstance first(dir.path());
  // The callback loops until let_go is set, which holds back the answer for as long as the test
  // needs.
  ASSERT_EQ(first
                .acquire([&] {
                  while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                })
                .value(),
            InstanceRole::primary);
  SingleInstance second(dir.path(), std::chrono::milliseconds(300));
  EXPECT_EQ(second.acquire().value(), InstanceRole::unresponsive);
  // Both instances live in this process, so the holder is the test itself.
  EXPECT_EQ(second.holder_pid(), static_cast<long>(::getpid()));
  // Nothing else ends the callback's loop, so this must be set before the instances are destroyed.
  let_go = true;
}

TEST(SingleInstance, AnEndingInstanceHandsOverInsteadOfAnswering) {
  TempDir dir;
  // Held by pointer so that another thread can destroy it at a chosen moment.
  auto first = std::make_unique<SingleInstance>(dir.path());
  ASSERT_EQ(first->acquire().value(), InstanceRole::primary);
  first->stop_listening();
  {
    // Still holding the lock but no longer listening: no answer in time.
    SingleInstance early(dir.path(), std::chrono::milliseconds(200));
    EXPECT_EQ(early.acquire().value(), InstanceRole::unresponsive);
    EXPECT_EQ(early.holder_pid(), static_cast<long>(::getpid()));
  }
  // It lets go while a launch waits: that launch becomes the instance.
  std::thread ending([&] {
    // Gives the launch below time to begin waiting while the lock is still held. Its 20 s limit
    // leaves ample room for this delay on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.reset();
  });
  SingleInstance next(dir.path(), std::chrono::seconds(20));
  // EXPECT and not ASSERT: an early return would skip the join, and destroying a joinable thread
  // terminates the program.
  EXPECT_EQ(next.acquire().value(), InstanceRole::primary);
  ending.join();
}

TEST(Opener, FolderToOpen) {
  TempDir dir;
  fs::create_directories(dir.path() / "a b");
  std::ofstream(dir.path() / "a b" / "f.txt") << "x";
  // The temporary folder may itself be reached through a link, so expected paths are built from
  // its resolved form.
  const auto canon = fs::canonical(dir.path());
  EXPECT_EQ(folder_to_open(dir.path() / "a b").value(), canon / "a b");
  // A file leads to the folder that holds it, with ".." resolved.
  EXPECT_EQ(folder_to_open(dir.path() / "a b" / ".." / "a b" / "f.txt").value(), canon / "a b");
  EXPECT_FALSE(folder_to_open(dir.path() / "missing").ok());
}

TEST(Opener, PassesTheFolderAsOneArgument) {
  TempDir dir;
  // Quote, command substitution, semicolon and spaces: a shell that saw this name unquoted would
  // split or change it.
  const auto folder = dir.path() / "it's $(here) ; a";
  fs::create_directories(folder);
  const auto record = dir.path() / "args";
  const auto program = dir.path() / "fake-open";
  // The fake opener writes its argument count and each argument, every one followed by "|". It
  // writes to a temporary name and then renames, so the record never appears half written.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record.string()
                         << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string()
                         << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(open_folder(folder, program.string()).ok());
  // The script may still be running when open_folder returns, so wait up to 5 s for its record.
  for (int i = 0; i < 500 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(record), "1|" + fs::canonical(folder).string() + "|");
  EXPECT_FALSE(open_folder(dir.path() / "missing", program.string()).ok());
  EXPECT_FALSE(open_folder(folder, (dir.path() / "no-such-program").string()).ok());
}

TEST(Windows, Routes) {
  struct Case {
    std::string url;
    std::optional<std::string> route;
  };
  // One leading slash is optional and removed. A colon is fine after a slash, as in "a/b:c", but
  // not where it would form a scheme. Two slashes, or backslashes that browsers read as slashes,
  // would name another host, and a line break is refused.
  const std::vector<Case> cases = {
      {"/pipeline-config?tab=1", "pipeline-config?tab=1"},
      {"settings", "settings"},
      {"/", ""},
      {"/a/b:c", "a/b:c"},
      {"https://example.com/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"//example.com/x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"/\\\\host", std::nullopt},
      {"/a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = window_route(c.url);
    EXPECT_EQ(r.ok(), c.route.has_value());
    if (r.ok() && c.route) EXPECT_EQ(*r, *c.route);
  }
}

TEST(Windows, HeadlessAnnouncements) {
  TempDir dir;
  EnvGuard env;
  env.set("BRINDLEX_READY_FILE", (dir.path() / "ready").c_str());
  Bridge bridge;  // not started: urls still carry the tokens
  std::vector<std::string> lines;
  // Collects the announcements, so their number and wording can be checked at the end.
  WindowRegistry windows(bridge, [&](const std::string& l) { lines.push_back(l); });
  auto main_url = windows.announce_main();
  ASSERT_TRUE(main_url.ok());
  // The ready file holds the bare url and a line break, without the "Brindlex ready:" prefix of
  // the printed line.
  EXPECT_EQ(slurp(dir.path() / "ready"), *main_url + "\n");
  EXPECT_NE(main_url->find("#token=" + bridge.token_for("main").value()), std::string::npos);

  auto child = windows.open_window("pipeline-config", "/pipeline-config?x=1", "Pipelines");
  ASSERT_TRUE(child.ok());
  // The token must follow the query: anything after '#' belongs to the fragment, so "?x=1" would
  // be lost there.
  EXPECT_NE(
      child->find("/pipeline-config?x=1#token=" + bridge.token_for("pipeline-config").value()),
      std::string::npos);
  auto again = windows.open_window("pipeline-config", "/pipeline-config?x=1");
  EXPECT_EQ(again.value(), *child);  // an open window is not opened twice
  EXPECT_FALSE(windows.open_window("evil", "https://example.com").ok());
  EXPECT_FALSE(windows.has_window("evil"));
  // A label is printed in the announcement: one that could end the line (and
  // start a forged "Brindlex ready:" one) or is no plain name is refused.
  for (const std::string label :
       {std::string("x\nBrindlex ready: http://127.0.0.1:1/#token=forged"), std::string(""),
        std::string(65, 'a'), std::string("a b"), std::string("a/b"), std::string("a\rb"),
        std::string("caf\xc3\xa9")}) {
    // The route is a valid one, so only the label can be the reason for refusal. The 65 characters
    // are one more than the 64 accepted below.
    auto refused = windows.open_window(label, "/pipeline-config");
    ASSERT_FALSE(refused.ok()) << label;
    EXPECT_EQ(refused.error(), "Invalid window label");
    EXPECT_FALSE(windows.has_window(label));
  }
  for (const std::string label : {std::string(64, 'a'), std::string("Tab_2-x")})
    EXPECT_TRUE(valid_window_label(label)) << label;
  // Just the main window and one child were announced; the repeated and refused openings added no
  // line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Brindlex ready: " + *main_url);
  EXPECT_EQ(lines[1], "Brindlex window pipeline-config: " + *child);

  EXPECT_TRUE(windows.close_window("pipeline-config"));
  // Closing a window also withdraws its token, and a second close finds nothing to do.
  EXPECT_FALSE(bridge.token_for("pipeline-config"));
  EXPECT_FALSE(windows.close_window("pipeline-config"));
}

TEST(Windows, HeadlessDetection) {
  EnvGuard env;
  struct Case {
    const char* forced;
    const char* display;
    const char* wayland;
    bool headless;
  };
  // A forced "1" wins over an existing display. Without a forced value, either display variable is
  // enough for windows, and an empty one counts as unset.
  for (const Case c : {Case{nullptr, nullptr, nullptr, true}, Case{nullptr, ":0", nullptr, false},
                       Case{nullptr, nullptr, "wayland-0", false}, Case{nullptr, "", "", true},
                       Case{"1", ":0", nullptr, true}, Case{"0", ":0", nullptr, false}}) {
    // All three are set in each pass, because values from the case before would otherwise remain.
    env.set("BRINDLEX_HEADLESS", c.forced);
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(is_headless(), c.headless)
        << (c.forced ? c.forced : "-") << " " << (c.display ? c.display : "-");
  }
}

}  // namespace
}  // namespace brindlex::platform
