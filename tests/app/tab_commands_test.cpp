// The tab and aggregation command bodies before set-up has built the tab
// manager, and the app-level fallbacks that need no tab.

#include "commands/tab_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "records/json.h"
#include "runtime/runtime.h"

namespace brindlex::commands {
namespace {

class NullEvents final : public tabs::EventEmitter {
 public:
  Status emit(std::string_view event, std::string payload) override {
    last = std::string(event) + " " + payload;
    return ok_status();
  }
  std::string last;
};

TEST(TabCommandsWithoutManager, ReportItOrFallBackToTheAppStore) {
  ServerState state(std::nullopt);
  NullEvents events;
  state.log_store->add(Json{{"Json", {{"raw", "{}"}, {"value", {{"svc", "api"}}}}}});

  EXPECT_EQ(list_tabs(state), Json::array());
  const std::string none = "TabManager not initialized";
  EXPECT_EQ(create_tab(state, "t", std::nullopt, std::nullopt).error(), none);
  EXPECT_EQ(close_tab(state, "t").error(), none);
  EXPECT_EQ(get_tab_logs(state, "t").error(), none);
  EXPECT_EQ(set_tab_log_limit(state, "t", 5).error(), none);
  const auto empty = std::filesystem::temp_directory_path() /
                     ("brindlex-empty-" + std::to_string(::getpid()) + ".log");
  { std::ofstream{empty}; }
  runtime::Runtime rt(2, 1);
  rt.start();
  auto import = [&](const std::string& path) {
    auto answer =
        rt.block_on([](ServerState& state, boost::asio::any_io_executor blocking,
                       std::string path) -> boost::asio::awaitable<std::optional<Result<Json>>> {
          co_return co_await import_file(state, std::move(blocking), "t", std::move(path),
                                         std::nullopt, std::nullopt);
        }(state, rt.blocking_pool().get_executor(), path));
    return std::move(*answer);
  };
  EXPECT_EQ(import(empty.string()).value(), 0);  // no line: no look-up
  // A compressed file is refused before anything is read as text.
  { std::ofstream(empty, std::ios::binary) << std::string("\x1f\x8b\x08\x00\x00\x00", 6); }
  EXPECT_EQ(import(empty.string()).error(),
            "Failed to read file '" + empty.string() +
                "': it is gzip-compressed; only plain-text files are read (decompress it first)");
  std::filesystem::remove(empty);
  EXPECT_EQ(add_tab_source(state, events, "t", sources::LogSourceType::tcp(1)).error(), none);
  EXPECT_EQ(set_hidden_fields(state, events, "t", {}).error(), "Tab manager not initialized");
  EXPECT_TRUE(events.last.empty());

  // The app-level store answers for a tab while there is no manager.
  auto window = query_logs_window(state, WindowRequest{std::string("t")});
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(records::parse_json(records::write_json(*window))->at("total"), 1);
  auto fields = aggregate_fields(state, std::string("t"), std::nullopt, "message", std::nullopt);
  EXPECT_EQ(fields["svc"][0]["value"], "api");
  // ... but that result is not cached as the app-level aggregation.
  EXPECT_EQ(get_aggregated_fields(state), Json::object());
  EXPECT_EQ(aggregate_fields(state, std::nullopt, std::nullopt, "message", std::nullopt), fields);
  EXPECT_EQ(get_aggregated_fields(state), fields);

  EXPECT_EQ(clear_logs(state, events), nullptr);
  EXPECT_EQ(events.last, R"(fields-aggregated {"tabId":null,"fields":{}})");
  EXPECT_EQ(get_aggregated_fields(state), Json::object());
}

// The query check answers null for a query read as written, and otherwise
// why it is not (the parser's error, or the note on a comparison) with the
// line and column of the text as typed in the box.
TEST(CheckQuery, NamesTheColumnOfTheTextAsTyped) {
  EXPECT_EQ(check_query("level = error"), Json(nullptr));
  EXPECT_EQ(check_query("   "), Json(nullptr));
  // Curly quotes read as straight ones.
  EXPECT_EQ(check_query("level = \u201cerror\u201d"), Json(nullptr));
  struct Case {
    const char* query;
    const char* first_line;
  };
  for (const Case& c : {
           Case{"a AND", "Parse error: line 1, column 6: expected a field or a value after AND"},
           Case{"   a AND", "Parse error: line 1, column 9: expected a field or a value after AND"},
           Case{"\n  (a  ", "Parse error: line 2, column 5: expected \")\" to close the \"(\" at column 3"},
           // Queries that parse but are not read as written say so too.
           Case{"  level =",
                "Not a comparison: line 1, column 10: expected a value after \"=\"; "
                "the words are searched as free text"},
           Case{"msg =~ ~\u201c(\u201d",
                "Regular expression error: line 1, column 11: missing "
                "closing parenthesis; the expression matches no value"},
           Case{"response >= abc ",
                "Not a number: line 1, column 13: expected a number after "
                "\">=\", found abc; the comparison matches no value"},
       }) {
    ServerState state(std::nullopt);
    // Without a tab, and with one (which also looks at its regex limits).
    for (const Json& got : {check_query(c.query), check_query(state, c.query, std::string("t"))}) {
      ASSERT_TRUE(got.is_string()) << c.query;
      const std::string text = got.get<std::string>();
      EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << c.query;
    }
  }
}

}  // namespace
}  // namespace brindlex::commands

namespace brindlex::commands {
namespace {

// A regular expression that stops at the engine's limit on some values makes
// the window say that matches may be missing; one that does not, says
// nothing.
TEST(QueryLogsWindow, SaysWhenARegexStoppedAtItsLimit) {
  ServerState state(std::nullopt);
  for (int k = 0; k < 3; ++k)
    state.log_store->add(Json{
        {"Json", {{"raw", "{}"}, {"value", {{"v", std::string(40, 'a') + "!"}, {"n", k}}}}}});
  struct Case {
    const char* query;
    std::uint64_t total;
    bool warned;
  };
  for (const Case& c : {Case{R"(v =~ ~"a+!$")", 3, false}, Case{R"(v =~ ~"(a+)+$")", 0, true},
                        Case{R"(n = 1)", 1, false}}) {
    SCOPED_TRACE(c.query);
    WindowRequest r;
    r.query = c.query;
    auto window = query_logs_window(state, r);
    ASSERT_TRUE(window.ok());
    auto value = records::parse_json(records::write_json(*window));
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->at("total"), c.total);
    EXPECT_EQ(value->contains("warning"), c.warned);
    if (c.warned) {
      EXPECT_EQ(value->at("warning"),
                "The regular expression reached the engine's limit on 3 values, which count as "
                "not matching: some matches may be missing");
    }
  }
}

}  // namespace
}  // namespace brindlex::commands
