// Window pushes sent as deltas: whatever a tab goes through, a stream that
// rebuilds each push from its delta and its last window must hold exactly the
// full event, for a stream that was there from the start, one that joins
// midway and one that reconnects now and then.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "records/library.h"
#include "tab_fixture.h"
#include "tabs/window_push.h"

namespace brindlex::tabs::testing {
namespace {

using records::Json;

// One event stream as the bridge keeps it (SentWindows) and as the page
// keeps it (the last window per tab, rebuilt from each delta).
struct Stream {
  SentWindows sent;
  struct Held {
    std::uint64_t version = 0;
    Json logs = Json::array();
  };
  std::map<std::string, Held> held;
  bool open = false;
  std::size_t deltas = 0;
  std::vector<bool> whole;  // per push received: sent whole

  void reconnect() {
    sent = SentWindows{};
    held.clear();
    open = true;
  }

  // The object the page's listeners get for this push.
  Json receive(const WindowPush& push) {
    auto delta = sent.next(push);
    whole.push_back(!delta);
    if (!delta) {
      Json whole = *records::parse_json(push.whole_text());
      held[push.update.tab_id] = Held{0, whole["window"]["logs"]};
      return whole;
    }
    ++deltas;
    auto parsed = records::parse_json(*delta);
    EXPECT_TRUE(parsed.ok()) << *delta;
    Json d = *parsed;
    Json update = d["update"];
    const std::string tab = update["tabId"].get<std::string>();
    auto it = held.find(tab);
    EXPECT_NE(it, held.end()) << "a delta without a base";
    if (it == held.end()) return Json();
    EXPECT_EQ(d["base"].get<std::uint64_t>(), it->second.version);
    const Json& old = it->second.logs;
    Json logs = Json::array();
    std::size_t at = 0;
    for (const auto& run : d["removed"]) {
      const auto from = run[0].get<std::size_t>();
      const auto count = run[1].get<std::size_t>();
      EXPECT_GE(from, at);
      EXPECT_GT(count, 0u);
      EXPECT_LE(from + count, old.size());
      for (; at < from && at < old.size(); ++at) logs.push_back(old[at]);
      at = from + count;
    }
    for (; at < old.size(); ++at) logs.push_back(old[at]);
    for (const auto& e : update["window"]["logs"]) logs.push_back(e);
    EXPECT_EQ(logs.size(), d["count"].get<std::size_t>());
    update["window"]["logs"] = logs;
    it->second = Held{it->second.version + 1, logs};
    return update;
  }
};

class StreamsEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
  Status emit_window(const WindowPush& push) override {
    const Json expected = *records::parse_json(push.whole_text());
    ++pushes;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].open) continue;
      Json got = streams[i].receive(push);
      EXPECT_EQ(got, expected) << "stream " << i << ", push " << pushes << ", step " << step;
      if (got != expected) ++mismatches;
    }
    return ok_status();
  }
  // Whether anybody would receive a throttled push (the listener skips
  // those while nobody does).
  bool has_listeners() const override { return listening; }
  std::vector<Stream> streams = std::vector<Stream>(3);
  bool listening = true;
  std::size_t pushes = 0;
  std::size_t mismatches = 0;
  int step = 0;
};

class WindowDelta : public TabFixture {
 protected:
  std::shared_ptr<StreamsEmitter> streams_ = std::make_shared<StreamsEmitter>();

  void open_tab(std::size_t max_logs) {
    TabEnvironment e = env();
    e.emitter = streams_;
    tab_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    settle();
  }
};

TEST_F(WindowDelta, EveryRebuiltPushEqualsTheFullEventThroughRandomChanges) {
  auto& s = streams_->streams;
  s[0].open = true;  // from the start
  s[2].open = true;  // reconnects now and then
  open_tab(40);
  std::mt19937 rng(19);
  for (int i = 0; i < 1500; ++i) {
    streams_->step = i;
    if (i == 300) s[1].reconnect();  // joins midway
    const int op = static_cast<int>(rng() % 16);
    if (op < 6)
      send_random_lines(rng, 15);
    else if (op < 6 + kWindowChanges)
      window_change(op - 6, rng);
    else if (rng() % 3 == 0)
      s[2].reconnect();
    settle();
    tab_->emit_window();
    if (streams_->mismatches > 0) break;
  }
  EXPECT_EQ(streams_->mismatches, 0u);
  // The comparison meant something: most pushes went as deltas.
  EXPECT_GT(s[0].deltas, streams_->pushes / 2);
  EXPECT_GT(s[1].deltas, 0u);
}

// The kinds of push that must go whole on a stream that has a base.
TEST_F(WindowDelta, PushesOfAnotherShapeGoWhole) {
  open_tab(20);
  auto& st = streams_->streams[0];
  st.open = true;
  struct Case {
    const char* what;
    std::function<void()> change;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"lines added", [&] { send("level=info message=a"); }, false},
      {"a pin", [&] { tab_->log_store().pin(tab_->log_store().snapshot()[0]->id); }, false},
      {"a new query", [&] { tab_->set_query("message=a", std::nullopt); }, true},
      {"the query removed", [&] { tab_->set_query(std::nullopt, std::nullopt); }, true},
      {"a clear keeping pins", [&] { tab_->clear_logs(true); }, true},
      {"a re-parse", [&] { (void)tab_->reparse_logs(); }, true},
      // While paused the window is everything held, whatever the limit.
      {"a lower limit while the store is paused",
       [&] {
         tab_->log_store().set_paused(true);
         for (int i = 0; i < 30; ++i) send("level=info message=b");
         settle();
         tab_->log_store().set_max_logs(10);
       },
       false},
      {"leaving the pause", [&] { tab_->log_store().set_paused(false); }, false},
      {"a lower limit under more pinned entries",
       [&] {
         auto store = tab_->log_store();
         for (const auto& e : store.snapshot()) store.pin(std::string(e->id));
         store.set_max_logs(5);
       },
       false},
      // The pinned entries are kept beside the limit, and in the window.
      {"a higher limit, the pinned entries already shown",
       [&] { tab_->log_store().set_max_logs(30); }, false},
  };
  send("level=info message=first");
  settle();
  tab_->emit_window();
  ASSERT_EQ(st.whole.size(), 1u);
  EXPECT_TRUE(st.whole[0]) << "the stream's first push";
  for (const auto& c : cases) {
    const std::size_t first = st.whole.size();
    c.change();
    settle();
    tab_->emit_window();
    ASSERT_GT(st.whole.size(), first) << c.what;
    EXPECT_EQ(st.whole[first], c.whole) << c.what;
  }
  EXPECT_EQ(streams_->mismatches, 0u);
}

// While nobody listens the tab lets go of the entries it holds for its
// pushes, so those the store evicts meanwhile are freed; the pushes after
// that, from the listener's throttle or from commands, still rebuild the
// full event on a stream that kept its base.
TEST_F(WindowDelta, NobodyListeningLetsTheHeldEntriesGoAndLaterPushesStillRebuild) {
  auto& st = streams_->streams[0];
  st.open = true;
  open_tab(10);
  for (int k = 0; k < 10; ++k) send("level=info message=a" + std::to_string(k));
  advance(std::chrono::milliseconds(50));
  tab_->emit_window();
  // Held here only: once evicted, nothing else may hold it.
  const log_store::StoredPtr oldest = tab_->log_store().snapshot().front();
  streams_->listening = false;
  for (int k = 0; k < 10; ++k) send("level=info message=b" + std::to_string(k));
  advance(std::chrono::milliseconds(50));
  EXPECT_EQ(oldest.use_count(), 1u) << "an evicted entry is still held for the pushes";
  streams_->listening = true;
  tab_->emit_window();
  ASSERT_FALSE(st.whole.empty());
  EXPECT_TRUE(st.whole.back()) << "the held entries were let go: the next push is whole";

  // The same through random changes, listening on and off.
  std::mt19937 rng(23);
  const char* levels[] = {"info", "error"};
  const char* queries[] = {"", "level:error"};
  int line = 0;
  for (int i = 0; i < 600; ++i) {
    streams_->step = i;
    const int op = static_cast<int>(rng() % 8);
    auto store = tab_->log_store();
    if (op < 4) {
      const int n = static_cast<int>(rng() % 12) + 1;
      for (int k = 0; k < n; ++k, ++line)
        send(std::string("level=") + levels[rng() % 2] + " message=m" + std::to_string(line));
    } else if (op == 4 && store.len() > 0) {
      auto all = store.snapshot();
      store.toggle_pin(all[rng() % all.size()]->id);
    } else if (op == 5) {
      store.set_max_logs(10 + rng() % 30);
    } else if (op == 6 && rng() % 3 == 0) {
      const std::string q = queries[rng() % 2];
      tab_->set_query(q.empty() ? std::nullopt : std::optional(q), std::nullopt);
    } else if (op == 7) {
      streams_->listening = !streams_->listening;
    }
    advance(std::chrono::milliseconds(50));  // the throttled push falls due
    if (rng() % 2 == 0) tab_->emit_window();
    if (streams_->mismatches > 0) break;
  }
  EXPECT_EQ(streams_->mismatches, 0u);
  EXPECT_GT(st.deltas, streams_->pushes / 3);
}

}  // namespace
}  // namespace brindlex::tabs::testing
