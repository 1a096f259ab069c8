// The compiled-in configuration: identity and version, the grants as the
// dispatcher admits them, the page policy, the updater's key rule.

#include "app/config.h"

#include <gtest/gtest.h>

#include <set>

#include "app/cli.h"

using namespace brindlex;

namespace {

// The identity and the --version output are each compared with a literal, so a new version number
// has to be entered here in two places.
TEST(AppConfig, OneVersionForTheCommandLineAndTheApp) {
  EXPECT_EQ(app::identity().name, "Brindlex");
  EXPECT_EQ(app::identity().version, "1.0.3");
  EXPECT_EQ(app::identity().identifier, "co.corvath.brindlex");
  ::testing::internal::CaptureStdout();
  std::vector<const char*> argv{"brindlex", "--version"};
  auto r = app::parse_cli(static_cast<int>(argv.size()), argv.data());
  // Capture ends before the first assertion on the result, so a failure message goes to the real
  // output and not into the captured text.
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Parsing can also yield another alternative, for which std::get would throw, so the type is
  // asserted first and the test stops there.
  ASSERT_TRUE(std::holds_alternative<app::CliExit>(r));
  EXPECT_EQ(std::get<app::CliExit>(r).status, 0);
  EXPECT_EQ(out, "Brindlex 1.0.3\n");

  const auto& w = app::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Brindlex");
  EXPECT_EQ(w.width, 1024);
  EXPECT_EQ(w.height, 768);
}

TEST(AppConfig, GrantsCoverTheFourPageLabelsWithOneHundredThirtyOneCommands) {
  const auto keys = app::permissions().keys();
  EXPECT_EQ(keys.size(), 131u);
  std::set<std::string> plugins;
  for (const auto& k : keys) {
    // A key has the form plugin:store|get. Cutting it at the bar leaves plugin:store, so the set
    // ends up with one entry per plugin however many commands each has.
    plugins.insert(k.substr(0, k.find('|')));
    for (const auto& label : app::page_labels())
      EXPECT_TRUE(app::permissions().granted(k, label)) << k << " " << label;
    // Labels are matched exactly: no other window, case or near name.
    for (const char* label : {"other", "", "Main", "cfg", "main ", "pipeline-config2"})
      EXPECT_FALSE(app::permissions().granted(k, label)) << k << " " << label;
  }
  EXPECT_EQ(plugins.size(), 18u);

  // A grant depends on the whole key together with the label: window|close is admitted while
  // window|set_title is not, although both belong to the same plugin.
  struct Case {
    const char* key;
    const char* label;
    bool granted;
  };
  // What the front end calls, from the windows that call it; and what no
  // window may call.
  const Case cases[] = {
      {"plugin:store|get", "pipeline-config", true},
      {"plugin:store|set", "main", true},
      {"plugin:keyring|get_password", "main", true},
      {"plugin:dialog|ask", "main", true},
      {"plugin:event|listen", "processor-editor", true},
      {"plugin:opener|open_url", "main", true},
      {"plugin:process|restart", "main", true},
      {"plugin:updater|install", "main", true},
      {"plugin:window|set_min_size", "main", true},
      {"plugin:window|close", "pipeline-editor", true},
      {"plugin:resources|close", "main", true},
      {"plugin:app|version", "main", true},
      {"plugin:store|get", "other", false},
      {"plugin:window|set_title", "main", false},
      {"plugin:window|maximize", "main", false},
      {"plugin:shell|execute", "main", false},
      {"plugin:fs|read_file", "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::permissions().granted(c.key, c.label), c.granted) << c.key << " " << c.label;
}

TEST(AppConfig, PolicyCarriesFileHashesThenPageHashesInScriptSrc) {
  // With both lists empty, script-src ends right after 'unsafe-inline', with no stray space before
  // the semicolon.
  EXPECT_EQ(app::content_security_policy({}, {}),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src "
            "'self' https: ipc:");
  // Each hash is appended after one space, in the order given. The other directives must stay as
  // they are without hashes.
  EXPECT_EQ(app::content_security_policy({"'sha256-A='", "'sha256-B='"}, {"'sha256-P='"}),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A=' 'sha256-B=' "
            "'sha256-P='; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' https: ipc:");
}

TEST(AppConfig, EnvironmentNamesTheUpdateKeyOnlyInABuildWithoutOne) {
  using S = app::UpdateSettings;
  // Compares the three fields together. The callers wrap it in EXPECT_TRUE, so a failure does not
  // show which field differed.
  auto eq = [](const S& a, const S& b) {
    return a.endpoint == b.endpoint && a.pubkey == b.pubkey && a.ca_file == b.ca_file;
  };
  // No key built in: the environment names both.
  EXPECT_TRUE(eq(app::update_settings_from("", "", "https://t/x.json", "K", "/ca.pem"),
                 S{"https://t/x.json", "K", "/ca.pem"}));
  // Absent variables become empty strings; having neither a built-in key nor one from the
  // environment is not an error at this point.
  EXPECT_TRUE(eq(app::update_settings_from("", "", std::nullopt, std::nullopt, std::nullopt),
                 S{"", "", ""}));
  // A released build keeps its own endpoint and key whatever the environment says.
  EXPECT_TRUE(eq(app::update_settings_from("https://r/l.json", "R", "https://evil/x", "E", "/c"),
                 S{"https://r/l.json", "R", "/c"}));
  // An empty key in the environment does not blank the built-in R. The CA file follows the
  // environment even with a key built in: /c in the case before, empty here because the variable
  // is absent.
  EXPECT_TRUE(eq(app::update_settings_from("https://r/l.json", "R", std::nullopt, "", std::nullopt),
                 S{"https://r/l.json", "R", ""}));
}

}  // namespace
