// The tab manager: unique ids and name keys, renaming, the display order,
// closing a tab that shares sources, subscriptions, pushes, pipeline lookup,
// log limits and the "not found" answers of every per-tab operation.
//
// Tabs run their listeners on the fixture's hand-polled io_context; the
// sources run on a real runtime, so waits poll with a bounded deadline.

#include "tabs/tab_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../sources/support.h"
#include "runtime/runtime.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

using namespace std::chrono_literals;
using sources::testing::Client;
using sources::testing::free_port;

constexpr std::size_t kManagerDefaultLimit = 3;

template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string() : r.error();
}

// True when a TCP socket can bind 127.0.0.1:port right now.
bool tcp_port_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class TabManagerTest : public TabFixture {
 protected:
  TabManagerTest() : rt_(2) {
    rt_.start();
    sources_ = std::make_shared<sources::SourceManager>(rt_.executor());
    manager_.emplace(env(), sources_, kManagerDefaultLimit, interval_);
  }
  ~TabManagerTest() override {
    manager_.reset();
    sources_.reset();
    rt_.stop();
    settle();  // lets the released tabs' listeners end
  }

  TabManager& tabs() { return *manager_; }

  void create(const std::string& id, std::optional<std::string> name = std::nullopt,
              std::optional<std::size_t> max_logs = 10'000) {
    auto s = tabs().create_tab(id, std::move(name), max_logs);
    ASSERT_TRUE(s.ok()) << s.error();
  }

  // Polls `cond`, running the tabs' listeners between tries, for at most `limit`.
  bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      settle();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // The received lines stored in a tab, oldest first.
  std::vector<std::string> lines(const std::string& id) {
    std::vector<std::string> out;
    auto entries = tabs().tab_entries(id);
    if (!entries.ok()) return out;
    for (const auto& e : *entries) out.push_back(log_store::LogStore::raw_text(e).value_or("?"));
    return out;
  }

  std::string name_of(const std::string& id) {
    auto tab = tabs().get_tab(id);
    return tab.ok() ? tab->name() : "<" + tab.error() + ">";
  }

  runtime::Runtime rt_;
  std::shared_ptr<sources::SourceManager> sources_;
  std::optional<TabManager> manager_;
};

// A temporary file removed with the test.
struct TempFile {
  explicit TempFile(const std::string& stem) {
    path = (std::filesystem::temp_directory_path() /
            (stem + "_" + std::to_string(::getpid()) + ".log"))
               .string();
    std::ofstream(path) << "";
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

TEST_F(TabManagerTest, CreateKeepsIdsAndNameKeysUnique) {
  struct Step {
    std::string id;
    std::optional<std::string> name;
    std::string error;  // empty: succeeds
  };
  const std::vector<Step> steps = {
      {"a", "build", ""},
      // A taken id fails whatever the name, even a free one or none.
      {"a", "fresh", "Tab a already exists"},
      {"a", std::nullopt, "Tab a already exists"},
      // Keys are trimmed of Unicode white space and lower-cased; the error
      // quotes the name as given.
      {"b", " Build ", "Tab name ' Build ' already exists"},
      {"b", "BUILD", "Tab name 'BUILD' already exists"},
      {"b", "\u3000build\u00A0\t", "Tab name '\u3000build\u00A0\t' already exists"},
      {"b", "Build2", ""},
      {"c", "bu ild", ""},       // inner blanks are kept in the key
      {"d", "\u200Bbuild", ""},  // a zero-width space is not white space
      {"e", "\u00C9CLAIR", ""},  // ÉCLAIR
      {"f", "\u00E9clair", "Tab name '\u00E9clair' already exists"},
      // Unnamed tabs never clash with each other ...
      {"u1", std::nullopt, ""},
      {"u2", std::nullopt, ""},
      // ... but their default name takes part in later checks.
      {"g", "untitled tab", "Tab name 'untitled tab' already exists"},
      {"g", " Untitled Tab2", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id + " / " + s.name.value_or("<none>"));
    const bool existed = tabs().has_tab(s.id);
    const auto before = existed ? name_of(s.id) : "";
    EXPECT_EQ(error_of(tabs().create_tab(s.id, s.name, std::nullopt)), s.error);
    if (s.error.empty()) {
      EXPECT_EQ(name_of(s.id), s.name.value_or(kUntitledTab));
    } else {
      // A failed create leaves the registry as it was.
      EXPECT_EQ(tabs().has_tab(s.id), existed);
      if (existed) {
        EXPECT_EQ(name_of(s.id), before);
      }
    }
  }
  EXPECT_EQ(tabs().tab_order(),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "u1", "u2", "g"}));
  EXPECT_FALSE(tabs().has_tab("f"));

  // The entry limit: the manager's default unless one is given.
  ASSERT_TRUE(tabs().create_tab("dflt", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(tabs().create_tab("seven", std::nullopt, 7).ok());
  EXPECT_EQ(tabs().get_tab("dflt")->log_store().max_logs(), kManagerDefaultLimit);
  EXPECT_EQ(tabs().get_tab("seven")->log_store().max_logs(), 7u);
}

TEST_F(TabManagerTest, RenameChecksOtherTabsOnlyAndStoresTheTextAsGiven) {
  create("a", "build");
  create("b", "deploy");
  create("u");
  struct Step {
    std::string id;
    std::string name;
    std::string error;
    std::string name_a, name_b;  // the names afterwards
  };
  const std::vector<Step> steps = {
      // Its own key again: allowed, the new text is kept exactly.
      {"a", " BUILD\u00A0", "", " BUILD\u00A0", "deploy"},
      {"a", "Deploy ", "Tab name 'Deploy ' already exists", " BUILD\u00A0", "deploy"},
      {"b", "build", "Tab name 'build' already exists", " BUILD\u00A0", "deploy"},
      {"a", "untitled TAB", "Tab name 'untitled TAB' already exists", " BUILD\u00A0", "deploy"},
      // An unknown id is reported before any name check.
      {"zz", "deploy", "Tab zz not found", " BUILD\u00A0", "deploy"},
      {"zz", "fresh", "Tab zz not found", " BUILD\u00A0", "deploy"},
      {"b", "release", "", " BUILD\u00A0", "release"},
      // The key "b" gave up is free now.
      {"a", "deploy", "", "deploy", "release"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id + " -> '" + s.name + "'");
    EXPECT_EQ(error_of(tabs().rename_tab(s.id, s.name)), s.error);
    EXPECT_EQ(name_of("a"), s.name_a);
    EXPECT_EQ(name_of("b"), s.name_b);
  }
  EXPECT_FALSE(tabs().has_tab("zz"));

  // Lookup by name is exact.
  const std::vector<std::pair<std::string, std::optional<std::string>>> lookups = {
      {"deploy", "a"},
      {"release", "b"},
      {"Deploy", std::nullopt},
      {" deploy", std::nullopt},
      {"release ", std::nullopt},
      {"build", std::nullopt},
      {"Untitled Tab", "u"},
      {"untitled tab", std::nullopt},
  };
  for (const auto& [name, id] : lookups)
    EXPECT_EQ(tabs().find_tab_by_name(name), id) << "'" << name << "'";
}

TEST_F(TabManagerTest, SetOrderKeepsOpenTabsOnceAndHidesTheOthers) {
  for (const char* id : {"a", "b", "c", "d"}) create(id, std::string("tab ") + id);
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {{"d", "c", "b", "a"}, {"d", "c", "b", "a"}},
      {{"c", "x", "a", "c", "b", "a"}, {"c", "a", "b"}},  // unknown dropped, repeats keep first
      {{"b", "b", "b"}, {"b"}},
      {{"nope"}, {}},
      {{}, {}},
      {{"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    tabs().set_order(c.given);
    EXPECT_EQ(tabs().tab_order(), c.order);
    std::vector<std::string> info_ids, memory_ids;
    for (const auto& info : tabs().tab_infos()) info_ids.push_back(info.id);
    for (const auto& m : tabs().memory_stats()) memory_ids.push_back(m.tab_id);
    EXPECT_EQ(info_ids, c.order);
    EXPECT_EQ(memory_ids, c.order);
    // A tab left out of the order is still open.
    for (const char* id : {"a", "b", "c", "d"}) {
      EXPECT_TRUE(tabs().has_tab(id)) << id;
      EXPECT_TRUE(tabs().get_tab(id).ok()) << id;
    }
  }

  // Left out, then closed: gone everywhere; the id may be reused.
  tabs().set_order({"a", "b"});
  ASSERT_TRUE(tabs().close_tab("c").ok());
  EXPECT_FALSE(tabs().has_tab("c"));
  EXPECT_EQ(error_of(tabs().create_tab("d", std::nullopt, std::nullopt)), "Tab d already exists");
  ASSERT_TRUE(tabs().create_tab("c", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(tabs().tab_order(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TabManagerTest, CloseStopsUnsharedSourcesAndKeepsSharedOnesDelivering) {
  create("a");
  create("b");
  create("c");
  const auto own_port = free_port();
  auto shared_port = free_port();
  while (shared_port == own_port) shared_port = free_port();
  const auto own = LogSourceType::tcp(own_port);
  const auto shared = LogSourceType::tcp(shared_port);
  auto a_own = tabs().subscribe("a", own);
  ASSERT_TRUE(a_own.ok()) << a_own.error();
  ASSERT_TRUE(tabs().subscribe("a", shared).ok());
  auto b_shared = tabs().subscribe("b", shared);
  ASSERT_TRUE(b_shared.ok()) << b_shared.error();
  EXPECT_EQ(b_shared->subscriber_count, 2u);
  EXPECT_EQ(tabs().tab_stats("a")->source_count, 2u);
  EXPECT_FALSE(tcp_port_free(own_port));

  Client client(SOCK_STREAM, shared_port);
  ASSERT_TRUE(client.connected());
  client.send("before\n");
  ASSERT_TRUE(eventually([&] { return lines("a").size() == 1 && lines("b").size() == 1; }))
      << ::testing::PrintToString(lines("a")) << ::testing::PrintToString(lines("b"));

  ASSERT_TRUE(tabs().close_tab("a").ok());
  EXPECT_FALSE(tabs().has_tab("a"));
  EXPECT_EQ(tabs().tab_order(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(error_of(tabs().tab_stats("a")), "Tab a not found");
  // The unshared listener is gone and its port free again.
  EXPECT_TRUE(sources_->list_sources("a").empty());
  EXPECT_FALSE(sources_->bound_port(own).has_value());
  EXPECT_TRUE(eventually([&] { return tcp_port_free(own_port); }));
  // The shared one keeps feeding the other tab.
  auto b_sources = tabs().tab_sources("b");
  ASSERT_TRUE(b_sources.ok());
  ASSERT_EQ(b_sources->size(), 1u);
  EXPECT_EQ((*b_sources)[0].source_type, shared);
  EXPECT_EQ((*b_sources)[0].subscriber_count, 1u);
  client.send("after\n");
  EXPECT_TRUE(eventually([&] { return lines("b").size() == 2; }))
      << ::testing::PrintToString(lines("b"));
  EXPECT_EQ(lines("b"), (std::vector<std::string>{"before", "after"}));

  EXPECT_EQ(error_of(tabs().close_tab("a")), "Tab a not found");
  EXPECT_EQ(error_of(tabs().close_tab("nope")), "Tab nope not found");
  EXPECT_EQ(tabs().tab_order(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(TabManagerTest, SubscribeJoinsOnceAndFailuresChangeNothing) {
  create("t1");
  create("t2");
  TempFile file("tab_manager_subscribe");
  const auto src = LogSourceType::file(file.path);

  auto first = tabs().subscribe("t1", src);
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = tabs().subscribe("t1", src);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->subscriber_count, 1u);
  EXPECT_EQ(tabs().tab_stats("t1")->source_count, 1u);
  EXPECT_EQ(tabs().get_tab("t1")->sources(), std::vector<LogSourceType>{src});
  EXPECT_EQ(tabs().tab_sources("t1")->size(), 1u);

  // An unknown tab: nothing is started.
  const auto port = free_port();
  EXPECT_EQ(error_of(tabs().subscribe("ghost", LogSourceType::tcp(port))), "Tab ghost not found");
  EXPECT_FALSE(sources_->bound_port(LogSourceType::tcp(port)).has_value());
  EXPECT_TRUE(sources_->list_sources("ghost").empty());
  EXPECT_TRUE(tcp_port_free(port));

  // A source that fails to start leaves the tab as it was.
  const auto busy = free_port();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in held{};
  held.sin_family = AF_INET;
  held.sin_port = htons(busy);
  held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const std::string in_use = "TCP port " + std::to_string(busy) + " is already in use";
  EXPECT_EQ(error_of(tabs().subscribe("t2", LogSourceType::tcp(busy))), in_use);
  EXPECT_TRUE(tabs().get_tab("t2")->sources().empty());
  EXPECT_EQ(tabs().tab_stats("t2")->source_count, 0u);
  EXPECT_TRUE(tabs().tab_sources("t2")->empty());
  EXPECT_EQ(error_of(tabs().subscribe("t1", LogSourceType::tcp(busy))), in_use);
  EXPECT_EQ(tabs().get_tab("t1")->sources(), std::vector<LogSourceType>{src});
  ::close(holder);

  // Unsubscribing drops it from the tab and, as the last subscriber, stops it.
  ASSERT_TRUE(tabs().unsubscribe("t1", src).ok());
  EXPECT_TRUE(tabs().get_tab("t1")->sources().empty());
  EXPECT_TRUE(sources_->list_sources("t1").empty());
}

TEST_F(TabManagerTest, PushedLogsAreStoredAndTheLimitEvictsOldestUnpinned) {
  create("t1");
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(tabs().push_log("t1", lines::LogEntry::raw("l" + std::to_string(i))).ok());
  ASSERT_TRUE(eventually([&] { return lines("t1").size() == 5; }))
      << ::testing::PrintToString(lines("t1"));
  EXPECT_EQ(lines("t1"), (std::vector<std::string>{"l0", "l1", "l2", "l3", "l4"}));
  EXPECT_EQ(error_of(tabs().push_log("nope", lines::LogEntry::raw("x"))), "Tab nope not found");

  std::vector<std::string> ids;
  const auto entries = tabs().tab_entries("t1");
  ASSERT_TRUE(entries.ok());
  for (const auto& e : *entries) ids.push_back(e["id"].get<std::string>());
  tabs().get_tab("t1")->log_store().toggle_pin(ids[1]);
  EXPECT_EQ(*tabs().pinned_ids("t1"), std::vector<std::string>{ids[1]});

  // The pinned entry is kept beside the limit's two.
  auto evicted = tabs().set_log_limit("t1", 2);
  ASSERT_TRUE(evicted.ok()) << evicted.error();
  EXPECT_EQ(*evicted, (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(lines("t1"), (std::vector<std::string>{"l1", "l3", "l4"}));
  EXPECT_EQ(*tabs().pinned_ids("t1"), std::vector<std::string>{ids[1]});
  EXPECT_EQ(tabs().tab_stats("t1")->log_count, 3u);
  // Raising the limit evicts nothing.
  EXPECT_TRUE(tabs().set_log_limit("t1", 100)->empty());
}

TEST_F(TabManagerTest, TabsUsingAPipelineFollowTheTabOrder) {
  for (const char* id : {"a", "b", "c", "d", "e"}) create(id, std::string("tab ") + id);
  records::LogPipeline wanted;
  wanted.id = records::Uuid::v4();
  records::LogPipeline other;
  other.id = records::Uuid::v4();
  for (const char* id : {"a", "c", "d"}) ASSERT_TRUE(tabs().set_pipeline(id, wanted, {}).ok());
  ASSERT_TRUE(tabs().set_pipeline("b", other, {}).ok());
  // "e" has none; "d" is left out of the order.
  tabs().set_order({"c", "e", "b", "a"});

  auto names = [&](const records::Uuid& id) {
    std::vector<std::string> out;
    for (const auto& t : tabs().tabs_using_pipeline(id)) out.push_back(t.id + "=" + t.name);
    return out;
  };
  EXPECT_EQ(names(wanted.id), (std::vector<std::string>{"c=tab c", "a=tab a"}));
  EXPECT_EQ(names(other.id), std::vector<std::string>{"b=tab b"});
  EXPECT_TRUE(names(records::Uuid::v4()).empty());

  // Clearing a pipeline drops the tab from the answer.
  ASSERT_TRUE(tabs().set_pipeline("c", std::nullopt, {}).ok());
  EXPECT_EQ(names(wanted.id), std::vector<std::string>{"a=tab a"});
}

TEST_F(TabManagerTest, EveryPerTabOperationReportsAnUnknownId) {
  create("t1", "known");
  const std::string id = "missing";
  const std::vector<std::pair<const char*, std::function<std::string()>>> ops = {
      {"close_tab", [&] { return error_of(tabs().close_tab(id)); }},
      {"rename_tab", [&] { return error_of(tabs().rename_tab(id, "known")); }},
      {"get_tab", [&] { return error_of(tabs().get_tab(id)); }},
      {"tab_stats", [&] { return error_of(tabs().tab_stats(id)); }},
      {"tab_sources", [&] { return error_of(tabs().tab_sources(id)); }},
      // The id is checked before the source is looked at.
      {"subscribe",
       [&] { return error_of(tabs().subscribe(id, LogSourceType::file("/nonexistent/x.log"))); }},
      {"unsubscribe", [&] { return error_of(tabs().unsubscribe(id, LogSourceType::tcp(1))); }},
      {"push_log", [&] { return error_of(tabs().push_log(id, lines::LogEntry::raw("x"))); }},
      {"pinned_ids", [&] { return error_of(tabs().pinned_ids(id)); }},
      {"tab_entries", [&] { return error_of(tabs().tab_entries(id)); }},
      {"add_marker",
       [&] { return error_of(tabs().add_marker(id, "m", std::nullopt, std::nullopt)); }},
      {"update_marker",
       [&] { return error_of(tabs().update_marker(id, "marker-1", "x", std::nullopt)); }},
      {"set_query", [&] { return error_of(tabs().set_query(id, "text", std::nullopt)); }},
      {"set_pipeline", [&] { return error_of(tabs().set_pipeline(id, std::nullopt, {})); }},
      {"set_log_limit", [&] { return error_of(tabs().set_log_limit(id, 1)); }},
      {"set_log_piping", [&] { return error_of(tabs().set_log_piping(id, false, std::nullopt)); }},
      {"set_viewport_guard", [&] { return error_of(tabs().set_viewport_guard(id, {}, true)); }},
      {"set_hidden_fields", [&] { return error_of(tabs().set_hidden_fields(id, {"a"})); }},
      {"set_aggregation_cache", [&] { return error_of(tabs().set_aggregation_cache(id, {})); }},
      {"reparse_tab", [&] { return error_of(tabs().reparse_tab(id)); }},
      {"begin_auto_detect", [&] { return error_of(tabs().begin_auto_detect(id)); }},
      {"auto_detect_failed", [&] { return error_of(tabs().auto_detect_failed(id, "boom", true)); }},
      {"auto_detect_completed",
       [&] { return error_of(tabs().auto_detect_completed(id, records::Uuid::v4(), "p")); }},
  };
  for (const auto& [name, op] : ops) EXPECT_EQ(op(), "Tab missing not found") << name;
  // None of them created the tab or touched the one that exists.
  EXPECT_FALSE(tabs().has_tab(id));
  EXPECT_EQ(tabs().tab_order(), std::vector<std::string>{"t1"});
  EXPECT_EQ(name_of("t1"), "known");
}

// Markers are bounded: labels of 4 KiB, short colours and entry ids, and
// 1,000 markers a tab.
TEST_F(TabManagerTest, MarkerTextsAndCountAreBounded) {
  create("m", "markers");
  const std::string label(kMaxMarkerLabelBytes, 'l');
  const std::string color(kMaxMarkerColorBytes, 'c');
  const std::string after(log_store::LogStore::kMaxPinIdBytes, 'i');
  ASSERT_TRUE(tabs().add_marker("m", label, after, color).ok());
  struct Case {
    std::string label;
    std::optional<std::string> after, color;
    std::string error;
  };
  const std::vector<Case> cases = {
      {label + "l", std::nullopt, std::nullopt, "Marker label too long (at most 4096 bytes)"},
      {"m", std::nullopt, color + "c", "Invalid marker color"},
      {"m", after + "i", std::nullopt, "Invalid log id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(tabs().add_marker("m", c.label, c.after, c.color)), c.error) << c.error;
    if (!c.after) {
      EXPECT_EQ(error_of(tabs().update_marker("m", "marker-m-1", c.label, c.color)), c.error);
    }
  }
  for (std::size_t i = 1; i < kMaxMarkers; ++i) {
    ASSERT_TRUE(tabs().add_marker("m", "m", std::nullopt, std::nullopt).ok()) << i;
    if (i % 64 == 0) emitter_->clear();  // every push carries every marker
  }
  EXPECT_EQ(error_of(tabs().add_marker("m", "m", std::nullopt, std::nullopt)),
            "Too many markers (at most 1000 in a tab)");
  auto tab = tabs().get_tab("m");
  ASSERT_TRUE(tab.ok());
  EXPECT_EQ(tab->list_markers().size(), kMaxMarkers);
  EXPECT_EQ(tab->list_markers().front().label, label);
}

// A tab that takes no lines (its listener does not run here) holds back the
// source it shares: both tabs' rows name it, by its name.
TEST_F(TabManagerTest, ASourceHeldBackByATabNamesItInEveryTabsRow) {
  create("a", "Alpha");
  create("b", "Beta");
  const auto src = LogSourceType::tcp(free_port());
  ASSERT_TRUE(tabs().subscribe("a", src).ok());
  ASSERT_TRUE(tabs().subscribe("b", src).ok());
  auto held = [&](const std::string& id) -> std::optional<std::string> {
    auto rows = tabs().tab_sources(id);
    if (!rows.ok() || rows->size() != 1) return "<no row>";
    return (*rows)[0].held_back_by;
  };
  EXPECT_EQ(held("a"), std::nullopt);
  // More than a tab's queue holds, with neither listener running.
  Client client(SOCK_STREAM, src.port);
  ASSERT_TRUE(client.connected());
  const std::string line(1024 * 1024 - 1, 'x');
  std::thread writer([&] {
    for (int i = 0; i < 12; ++i)
      if (!client.send(line + "\n")) return;
  });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (held("b") != "Alpha" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held("b"), "Alpha");
  EXPECT_EQ(held("a"), "Alpha");
  for (const TabInfo& info : tabs().tab_infos()) {
    ASSERT_EQ(info.sources.size(), 1u);
    EXPECT_EQ(info.sources[0].held_back_by, "Alpha") << info.id;
  }
  // Closing the tabs stops the source and its connection: the writer ends.
  ASSERT_TRUE(tabs().close_tab("a").ok());
  ASSERT_TRUE(tabs().close_tab("b").ok());
  writer.join();
}

// A re-parse ends at once with a text that says why when the program is
// ending or its tab was closed.
TEST_F(TabManagerTest, AReparseStopsForTheProgramsEndAndForAClosedTab) {
  for (const bool closing : {true, false}) {
    SCOPED_TRACE(closing ? "closed" : "ending");
    const std::string id = closing ? "closed" : "ending";
    create(id);
    ASSERT_TRUE(tabs().push_log(id, lines::LogEntry::raw("a line")).ok());
    ASSERT_TRUE(eventually([&] { return lines(id).size() == 1; }));
    EXPECT_EQ(tabs().reparse_tab(id).value(), 1u);
    auto tab = tabs().get_tab(id);
    ASSERT_TRUE(tab.ok());
    if (closing)
      ASSERT_TRUE(tabs().close_tab(id).ok());
    else
      tabs().request_stop();
    EXPECT_EQ(error_of(tab->reparse_logs()),
              closing ? "The re-parse was stopped: the tab was closed"
                      : "The re-parse was stopped: the program is ending");
  }
}

}  // namespace
}  // namespace brindlex::tabs::testing
