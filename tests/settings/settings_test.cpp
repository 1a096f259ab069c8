/*
 * Checks how settings are read from JSON and how their file is located, created and loaded. The
 * first two tests pass parsed text to read_settings_value and look at the typed fields or the
 * error text. The others work on real files in a directory of their own, where
 * ensure_settings_file creates the file and load_settings reads the record under its
 * app.settings.v1 key. keep_window_geometry then turns that record, or its absence, into a yes or
 * no.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/json.h"

namespace fs = std::filesystem;
using brindlex::records::Json;
using brindlex::records::parse_json;
using namespace brindlex::settings;

namespace {

// The text must be valid JSON, since the parse result is dereferenced without a check.
Json json(const char* text) {
  return *parse_json(text);
}

TEST(SettingsRecord, ReadsValidForms) {
  auto empty = read_settings_value(json("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->save_window_size);
  EXPECT_TRUE(read_settings_value(json("[]")).ok());

  // The numbers sit at the top of their types, 65535 for u16 and 4294967295 for u32. Unknown keys
  // are skipped, and names are case-sensitive, so MaxLogLimit does not touch the limit. A saved
  // query may be an object or a name and query pair.
  auto r = read_settings_value(json(R"({
    "saveWindowSize": false, "tcpPort": 65535, "maxLogLimit": 4294967295,
    "syncFrequency": {"any": [1]}, "MaxLogLimit": "ignored",
    "fieldColors": [["level", "red"]],
    "fieldAliases": {"severity": ["level", "lvl"]},
    "fieldFilters": [["level", ["info", "warn"]]],
    "savedQueries": [{"name": "n", "query": "q", "extra": 1}, ["n2", "q2"]]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->save_window_size, false);
  EXPECT_EQ(r->tcp_port, 65535);
  EXPECT_EQ(r->max_log_limit, 4294967295u);
  EXPECT_EQ(r->field_colors->at(0).second, "red");
  EXPECT_EQ(r->field_aliases->at("severity").size(), 2u);
  EXPECT_EQ(r->field_filters->at(0).second.size(), 2u);
  ASSERT_EQ(r->saved_queries->size(), 2u);
  EXPECT_EQ(r->saved_queries->at(1).query, "q2");

  // In array form values go by position, and the first one is maxLogLimit.
  auto arr = read_settings_value(json("[5000]"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->max_log_limit, 5000u);

  // Only an explicit false turns this off; a missing record and a missing field both count as
  // true.
  EXPECT_FALSE(keep_window_geometry(*r));
  EXPECT_TRUE(keep_window_geometry(std::nullopt));
  EXPECT_TRUE(keep_window_geometry(*empty));
}

TEST(SettingsRecord, OneBadValueVoidsTheRecord) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // The first case pairs a bad fontSize with a valid saveWindowSize to show that the whole read
  // fails, not just one field. Ports fail from 65536, one above the u16 maximum, and the last case
  // has 24 elements for a record of 23 fields.
  const Case cases[] = {
      {R"({"fontSize": 12.5, "saveWindowSize": false})", "expected u32"},
      {R"({"fontSize": 12.0})", "expected u32"},
      {R"({"tcpPort": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"tcpPort": -1})", "expected u16"},
      {R"({"maxLogLimit": 4294967296})", "expected u32"},
      {R"({"fieldColors": {"level": "red"}})", "expected a sequence"},
      {R"({"fieldColors": [["level"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"fieldColors": [["a", "b", "c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"fieldAliases": {"severity": "level"}})", "expected a sequence"},
      {R"({"fieldAliases": {"severity": null}})", "expected a sequence"},
      {R"({"fieldFilters": [["level", "info"]]})", "expected a sequence"},
      {R"({"savedQueries": [{"name": "n"}]})", "missing field `query`"},
      {R"({"savedQueries": [{}]})", "missing field `name`"},
      {R"({"savedQueries": [{"name": null, "query": "q"}]})", "expected a string"},
      {R"("text")", "expected struct AppSettings"},
      {R"(null)", "expected struct AppSettings"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
       "null,null,null,null,null,null]",
       "invalid length 24, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_settings_value(json(c.text));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << " → " << r.error();
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("brindlex-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces any earlier content. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next call reads it; the parent folder must already exist.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path dir_;
};

TEST_F(SettingsFile, DefaultPathIsNeverCreatedHere) {
  // With no custom path the file falls under the given directory, and ensure_settings_file reports
  // success without creating anything.
  SettingsLocation where{std::nullopt, dir_ / "app"};
  EXPECT_TRUE(ensure_settings_file(where).ok());
  EXPECT_FALSE(fs::exists(dir_ / "app"));
  EXPECT_EQ(*settings_file_path(where), (dir_ / "app" / "settings.json").string());
  // A custom path is returned as given, not joined to the directory.
  SettingsLocation custom{"relative/s.json", dir_};
  EXPECT_EQ(*settings_file_path(custom), "relative/s.json");
}

TEST_F(SettingsFile, CustomPathIsCreatedOnceWithEveryKeyNull) {
  // Neither a nor b exists yet, so the parent folders have to be created too.
  fs::path p = dir_ / "a" / "b" / "s.json";
  SettingsLocation where{p.string(), dir_};
  ASSERT_TRUE(ensure_settings_file(where).ok());
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = parse_json(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["app.settings.v1"].size(), 23u);
  // Declaration order in the file: the first key comes before the last.
  EXPECT_LT(text.find("maxLogLimit"), text.find("saveWindowSize"));
  auto loaded = load_settings(where);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->save_window_size);

  // An existing file (or folder) is left alone.
  write(p, R"({"app.settings.v1": {"saveWindowSize": false}, "ui": 1})");
  ASSERT_TRUE(ensure_settings_file(where).ok());
  // Had the file been written afresh, this field would be unset, as it was in the load above.
  EXPECT_EQ(load_settings(where)->save_window_size, false);
  SettingsLocation folder{dir_.string(), dir_};
  EXPECT_TRUE(ensure_settings_file(folder).ok());
}

TEST_F(SettingsFile, UnreadableRecordsLoadAsNothing) {
  fs::path p = dir_ / "s.json";
  SettingsLocation where{p.string(), dir_};
  EXPECT_FALSE(load_settings(where));  // no file
  for (const char* text :
       {R"({"other": 1})", R"({"app.settings.v1": null})",
        R"({"app.settings.v1": {"fontSize": 12.5, "saveWindowSize": false}})", "not json"}) {
    write(p, text);
    EXPECT_FALSE(load_settings(where)) << text;
    // The third text does say saveWindowSize false, but its fontSize voids the record, so the
    // answer is still true.
    EXPECT_TRUE(keep_window_geometry(load_settings(where)));
  }
}

TEST_F(SettingsFile, ParentThatIsAFileFailsWithTheStepsText) {
  // A regular file stands where the parent folder should be, so the settings file cannot be
  // created.
  write(dir_ / "file", "x");
  SettingsLocation where{(dir_ / "file" / "s.json").string(), dir_};
  auto r = ensure_settings_file(where);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.error().rfind("Failed to ", 0), 0u) << r.error();
}

}  // namespace
