// Window pushes to a page that holds a range of the window: whatever a tab
// goes through and wherever the page moves its range, the range it rebuilds
// from each event is exactly the slice [offset, offset + count) of the full
// event's window, with the full event's counts, pins and markers; a range
// that follows holds the newest entries, one that does not keeps its rows.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <algorithm>
#include <set>

#include "records/library.h"
#include "tab_fixture.h"
#include "tabs/window_range.h"

namespace brindlex::tabs::testing {
namespace {

using records::Json;

// One ranged stream as the bridge keeps it (SentRanges) and as the page
// keeps it (per tab: its range, where it lies, and the event count).
struct RangedStream {
  // A paced stream holds the tab's pushes back while its last event is in
  // flight (not acked).
  bool paced = false;
  // Paced: entries one event brings at most.
  std::size_t budget = kPacedEventEntries;
  SentRanges sent;
  // Entries the last event brought (prepended and appended).
  std::size_t brought = 0;
  std::size_t held_back = 0;
  struct Held {
    std::optional<std::uint64_t> version;
    Json logs = Json::array();
    std::size_t offset = 0;
    std::uint64_t range_id = 0;
  };
  std::map<std::string, Held> held;
  bool open = false;
  std::size_t deltas = 0;
  std::size_t wholes = 0;
  // What the page asked for last, and whether that ask was answered (the
  // push after an ask may move the range anywhere).
  bool following = true;
  std::size_t cap = 2 * kDefaultRangeSide;
  bool kept_check = true;
  std::vector<std::string> track;

  void reconnect() {
    sent = SentRanges(paced, budget);
    held.clear();
    open = true;
    following = true;
    cap = 2 * kDefaultRangeSide;
    track.clear();
  }

  void ask(const RangeAsk& a) {
    sent.ask("t1", a);
    track = a.track;
    if (a.at == RangeAsk::At::Keep) return;
    following = a.follow;
    cap = a.before + a.after;
    kept_check = false;
  }

  // Applies one event; returns the event as received, with the range
  // rebuilt into "logs".
  Json receive(const WindowPush& push) {
    bool whole = false;
    auto text = sent.next(push, &whole);
    auto parsed = records::parse_json(text);
    EXPECT_TRUE(parsed.ok()) << text;
    Json d = *parsed;
    const std::string tab = d["update"]["tabId"].get<std::string>();
    Held& h = held[tab];
    Json logs = Json::array();
    for (const auto& e : d["prepend"]) logs.push_back(e);
    if (d["base"].is_null()) {
      EXPECT_TRUE(whole);
      EXPECT_TRUE(d["removed"].empty());
      ++wholes;
    } else {
      EXPECT_FALSE(whole);
      EXPECT_TRUE(h.version.has_value()) << "a delta without a base";
      if (h.version) {
        EXPECT_EQ(d["base"].get<std::uint64_t>(), *h.version);
      }
      ++deltas;
      std::size_t at = 0;
      const Json& old = h.logs;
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
    }
    for (const auto& e : d["append"]) logs.push_back(e);
    EXPECT_EQ(logs.size(), d["count"].get<std::size_t>());
    brought = d["prepend"].size() + d["append"].size();
    if (paced) EXPECT_LE(brought, budget) << "a paced event brings at most its budget";
    h.version = d["base"].is_null() ? 0 : d["base"].get<std::uint64_t>() + 1;
    h.logs = logs;
    h.offset = d["offset"].get<std::size_t>();
    h.range_id = d["range"].get<std::uint64_t>();
    d["logs"] = logs;
    return d;
  }
};

class RangeEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override { return ok_status(); }
  Status emit_window(const WindowPush& push) override {
    const Json full = *records::parse_json(push.whole_text());
    ++pushes;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].open) continue;
      if (streams[i].sent.hold(push)) {
        ++streams[i].held_back;
        continue;
      }
      auto before = streams[i].held[push.update.tab_id];
      Json got = streams[i].receive(push);
      if (!check(i, before, got, full)) ++mismatches;
      streams[i].kept_check = true;
    }
    return ok_status();
  }

  bool check(std::size_t i, const RangedStream::Held& before, const Json& got,
             const Json& full) {
    const Json& window = full["window"]["logs"];
    const auto offset = got["offset"].get<std::size_t>();
    const Json& logs = got["logs"];
    const auto where = [&] { return "stream " + std::to_string(i) + ", step " + std::to_string(step); };
    bool ok = true;
    auto expect = [&](bool cond, const std::string& what) {
      EXPECT_TRUE(cond) << what << " (" << where() << ")";
      ok = ok && cond;
    };
    expect(offset + logs.size() <= window.size(), "the range lies in the window");
    if (!ok) return false;
    Json slice = Json::array();
    for (std::size_t k = 0; k < logs.size(); ++k) slice.push_back(window[offset + k]);
    expect(logs == slice, "the range is the window's slice");
    expect(got["first"] == (logs.empty() ? Json(nullptr) : logs.front()["id"]), "first id");
    expect(got["last"] == (logs.empty() ? Json(nullptr) : logs.back()["id"]), "last id");
    Json rest = full;
    rest["window"]["logs"] = Json::array();
    expect(got["update"] == rest, "counts, pins and markers as the full event");
    // Markers: the window position of the entry each was placed after; for
    // an entry not in the window -(p + 2), p the entries older than it.
    const Json& markers = full["markers"];
    for (std::size_t m = 0; m < markers.size(); ++m) {
      std::int64_t want = -1;
      const Json& after = markers[m]["insertedAfterLogId"];
      if (after.is_string()) {
        const auto seq = log_store::id_sequence(after.get<std::string>());
        std::int64_t older = 0;
        for (std::size_t k = 0; k < window.size(); ++k) {
          if (window[k]["id"] == after) want = static_cast<std::int64_t>(k);
          if (seq && log_store::id_sequence(window[k]["id"].get<std::string>()) < seq) ++older;
        }
        if (want == -1 && seq) want = -older - 2;
      }
      expect(got["anchors"][m].get<std::int64_t>() == want, "marker anchor");
    }
    // What the range is.
    const std::size_t n = window.size();
    expect(got["size"].get<std::size_t>() == n, "the window's size");
    // The tracked entries that are in the window, where they are.
    std::set<std::string> tracked;
    for (const auto& t : got["tracked"]) {
      const auto p = t[0].get<std::size_t>();
      expect(p < n && window[p]["id"] == t[1], "a tracked position");
      tracked.insert(t[1].get<std::string>());
    }
    // The same for the pinned entries.
    std::set<std::string> pinned;
    for (const auto& t : got["pinned"]) {
      const auto p = t[0].get<std::size_t>();
      expect(p < n && window[p]["id"] == t[1], "a pinned position");
      pinned.insert(t[1].get<std::string>());
    }
    const Json& pins = full["pinnedIds"];
    for (const auto& e : window) {
      const auto id = e["id"].get<std::string>();
      if (std::find(streams[i].track.begin(), streams[i].track.end(), id) != streams[i].track.end())
        expect(tracked.count(id) == 1, "tracked " + id);
      if (std::find(pins.begin(), pins.end(), e["id"]) != pins.end())
        expect(pinned.count(id) == 1, "pinned " + id);
    }
    const RangedStream& st = streams[i];
    if (st.following) {
      // Paced, a range cut at the budget holds fewer until it has grown.
      const std::size_t size = std::min(n, st.cap);
      const bool cut = st.paced && logs.size() < size && st.brought == st.budget;
      expect(offset + logs.size() == n && (logs.size() == size || cut), "a followed range holds the newest");
    } else if (st.kept_check && before.version && !got["base"].is_null()) {
      // A range that does not follow keeps every row of it still in the window.
      std::set<std::string> now;
      for (const auto& e : logs) now.insert(e["id"].get<std::string>());
      std::set<std::string> in_window;
      for (const auto& e : window) in_window.insert(e["id"].get<std::string>());
      for (const auto& e : before.logs) {
        const auto id = e["id"].get<std::string>();
        if (in_window.count(id)) expect(now.count(id) == 1, "row " + id + " kept");
      }
    }
    return ok;
  }

  bool has_listeners() const override { return true; }
  std::vector<RangedStream> streams = std::vector<RangedStream>(4);
  std::size_t pushes = 0;
  std::size_t mismatches = 0;
  int step = 0;
};

class WindowRange : public TabFixture {
 protected:
  std::shared_ptr<RangeEmitter> streams_ = std::make_shared<RangeEmitter>();

  void open_tab(std::size_t max_logs) {
    TabEnvironment e = env();
    e.emitter = streams_;
    tab_.emplace(TabContext::create("t1", std::nullopt, e, max_logs, interval_));
    settle();
  }

  void ask_all(const RangeAsk& ask) {
    for (auto& s : streams_->streams)
      if (s.open) s.ask(ask);
  }
};

TEST_F(WindowRange, EveryRangeIsTheWindowsSliceThroughRandomChangesAndMoves) {
  auto& s = streams_->streams;
  s[0].open = true;  // from the start
  s[2].open = true;  // reconnects now and then
  // Paced: its page takes an event now and then, so most pushes are held
  // back and folded in; each one it is sent must still be the window's slice.
  // Its small budget cuts most ranges short, which then grow.
  s[3].paced = true;
  s[3].budget = 7;
  s[3].reconnect();
  open_tab(60);
  std::mt19937 rng(37);
  std::uint64_t range_id = 0;
  for (int i = 0; i < 2000; ++i) {
    streams_->step = i;
    if (i == 400) s[1].reconnect();  // joins midway
    const int op = static_cast<int>(rng() % 20);
    auto all = tab_->log_store().snapshot();
    auto some_id = [&] { return std::string(all[rng() % all.size()]->id); };
    if (op < 7) {
      send_random_lines(rng, 15);
    } else if (op < 7 + kWindowChanges) {
      window_change(op - 7, rng);
    } else if (op == 16 && rng() % 3 == 0) {
      s[2].reconnect();
    } else if (op >= 17) {
      // The page moves its range: to the tail, to a position, or around an
      // entry it holds (which may leave before the ask is answered).
      RangeAsk ask;
      ask.range_id = ++range_id;
      ask.before = 1 + rng() % 12;
      ask.after = 1 + rng() % 12;
      const int kind = static_cast<int>(rng() % 4);
      for (int k = 0; k < 3 && !all.empty(); ++k) ask.track.push_back(some_id());
      if (kind == 0) {
        ask.at = RangeAsk::At::Tail;
        ask.follow = true;
      } else if (kind == 1) {
        ask.at = RangeAsk::At::Position;
        ask.position = rng() % 80;
        ask.follow = false;
      } else if (kind == 3) {
        ask.at = RangeAsk::At::Keep;
      } else if (!all.empty()) {
        ask.at = RangeAsk::At::Anchor;
        ask.anchor_seq = *id_sequence(some_id());
        ask.offset = static_cast<std::int64_t>(rng() % 21) - 10;
        ask.follow = false;
      }
      ask_all(ask);
      if (s[2].open && rng() % 2 == 0) {
        // Lines arrive between the ask and its answer.
        send_random_lines(rng, 5);
      }
    }
    settle();
    tab_->emit_window();
    // The paced page takes its last event; what was held back is then due.
    if (rng() % 4 == 0 && s[3].sent.acked("t1")) tab_->emit_window();
    if (streams_->mismatches > 0) break;
  }
  EXPECT_EQ(streams_->mismatches, 0u);
  // The paced stream was sent a fraction of the pushes, still mostly as
  // deltas over what its page held.
  EXPECT_GT(s[3].held_back, streams_->pushes / 2);
  EXPECT_GT(s[3].deltas, 2 * s[3].wholes);
  // Most events were deltas, and the ranges asked for were answered.
  EXPECT_GT(s[0].deltas, streams_->pushes / 2);
  EXPECT_GT(s[1].deltas, 0u);
  EXPECT_EQ(s[0].held["t1"].range_id, range_id);
}

// A range asked around an entry keeps that entry's place when entries
// before it leave between the ask and the answer; a range that reaches the
// end takes new entries up to its size; a followed range slides.
TEST_F(WindowRange, RangesKeepTheirRowsAcrossEvictionsAndTakeArrivalsAtTheEnd) {
  auto& st = streams_->streams[0];
  st.open = true;
  open_tab(100);
  for (int k = 0; k < 100; ++k) send("level=info message=a" + std::to_string(k));
  settle();
  tab_->emit_window();
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& e : st.held["t1"].logs) out.push_back(e["id"].get<std::string>());
    return out;
  };
  const auto all = tab_->log_store().snapshot();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(ids().size(), 100u) << "a new stream follows the tail with room for the whole";

  // Around entry 50, five each side; 10 older entries leave before the
  // answer: the range is still entries 45..54, now at positions 35..44.
  RangeAsk ask;
  ask.at = RangeAsk::At::Anchor;
  ask.anchor_seq = *all[50]->id.sequence();
  ask.before = 5;
  ask.after = 5;
  ask.follow = false;
  ask.range_id = 1;
  st.ask(ask);
  for (int k = 0; k < 10; ++k) send("level=info message=b" + std::to_string(k));
  settle();
  tab_->emit_window();
  std::vector<std::string> want;
  for (int k = 45; k < 55; ++k) want.push_back(std::string(all[k]->id));
  EXPECT_EQ(ids(), want);
  EXPECT_EQ(st.held["t1"].offset, 35u);

  // More arrivals and evictions before it: the rows stay, the offset moves.
  for (int k = 0; k < 20; ++k) send("level=info message=c" + std::to_string(k));
  settle();
  tab_->emit_window();
  EXPECT_EQ(ids(), want);
  EXPECT_EQ(st.held["t1"].offset, 15u);

  // The last 6 positions, 10 wide: it reaches the end and takes arrivals
  // until it holds 10.
  ask = RangeAsk{};
  ask.at = RangeAsk::At::Position;
  ask.position = 97;
  ask.before = 3;
  ask.after = 7;
  ask.follow = false;
  st.ask(ask);
  tab_->emit_window();
  EXPECT_EQ(ids().size(), 10u) << "at the end the other side takes the rest";
  ask.position = 100;
  ask.before = 4;
  ask.after = 6;
  st.ask(ask);
  tab_->emit_window();
  EXPECT_EQ(ids().size(), 10u);
  EXPECT_EQ(st.held["t1"].offset, 90u);
  const std::string last = tab_->log_store().snapshot().back()->id;
  EXPECT_EQ(ids().back(), std::string(last));
  for (int k = 0; k < 3; ++k) send("level=info message=d" + std::to_string(k));
  settle();
  tab_->emit_window();
  EXPECT_EQ(ids().size(), 10u) << "a full range takes no more";
  EXPECT_NE(ids().back(), std::string(tab_->log_store().snapshot().back()->id));

  // Following: the newest 10, sliding.
  ask = RangeAsk{};
  ask.before = 10;
  ask.after = 0;
  st.ask(ask);
  tab_->emit_window();
  for (int k = 0; k < 4; ++k) send("level=info message=e" + std::to_string(k));
  settle();
  tab_->emit_window();
  EXPECT_EQ(ids().back(), std::string(tab_->log_store().snapshot().back()->id));
  EXPECT_EQ(streams_->mismatches, 0u);
}

// A page that takes its events slowly: while its last event is in flight,
// no other is queued for it, however many pushes the tab makes; once it takes
// it, one event brings the tab as it is by then (the newest rows, the pins
// and markers made meanwhile, the counts), cut against the rows it holds.
TEST_F(WindowRange, APacedPageGetsOneEventInFlightAndTheNewestStateAfterEach) {
  auto& slow = streams_->streams[3];
  slow.paced = true;
  slow.reconnect();
  auto& quick = streams_->streams[0];
  quick.open = true;
  open_tab(500);
  ASSERT_EQ(slow.wholes, 1u) << "the first push is sent";
  const std::size_t first_pushes = streams_->pushes;
  // Many pushes, none taken: nothing more is sent to the slow page.
  for (int k = 0; k < 40; ++k) {
    for (int j = 0; j < 25; ++j) send("level=info message=burst" + std::to_string(k * 25 + j));
    settle();
    tab_->emit_window();
  }
  EXPECT_EQ(slow.wholes + slow.deltas, 1u);
  EXPECT_EQ(slow.held_back, streams_->pushes - first_pushes);
  EXPECT_EQ(quick.wholes + quick.deltas, streams_->pushes) << "another stream is not held";
  // Pins and a marker while held back, then the page takes its event.
  const auto all = tab_->log_store().snapshot();
  ASSERT_EQ(all.size(), 500u);
  const std::string pinned(all[250]->id);
  ASSERT_TRUE(tab_->log_store().pin(pinned));
  tab_->add_marker("held", std::string(all[499]->id), std::nullopt);
  EXPECT_EQ(slow.wholes + slow.deltas, 1u);
  ASSERT_TRUE(slow.sent.acked("t1")) << "pushes were held back";
  tab_->emit_window();
  EXPECT_EQ(slow.wholes, 1u);
  EXPECT_EQ(slow.deltas, 1u) << "cut against the rows the page holds";
  const auto& held = slow.held["t1"].logs;
  ASSERT_EQ(held.size(), 500u);
  EXPECT_EQ(held.back()["id"], std::string(tab_->log_store().snapshot().back()->id));
  EXPECT_EQ(held.front()["id"], std::string(tab_->log_store().snapshot().front()->id));
  EXPECT_EQ(streams_->mismatches, 0u) << "the range, pins, markers and counts of the push";
  // Taken with nothing held back since: nothing is due, and the next push
  // goes at once.
  EXPECT_FALSE(slow.sent.acked("t1"));
  tab_->emit_window();
  EXPECT_EQ(slow.deltas, 2u);
}

// A paced page's events bring at most a budget of entries, so no event costs
// it more than a frame's work: a range that needs more gets the entries
// nearest what the page shows first (the newest, when it follows) and grows
// to what it asked by a budget with each event the page takes after.
TEST_F(WindowRange, APacedPagesRangeComesInPartsOfItsBudgetAndGrowsToWhatItAsked) {
  auto& slow = streams_->streams[3];
  slow.paced = true;
  slow.budget = 50;
  slow.reconnect();
  auto& quick = streams_->streams[0];
  quick.open = true;
  open_tab(500);
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& e : slow.held["t1"].logs) out.push_back(e["id"].get<std::string>());
    return out;
  };
  auto store_ids = [&](std::size_t from, std::size_t to) {
    const auto all = tab_->log_store().snapshot();
    std::vector<std::string> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(std::string(all[k]->id));
    return out;
  };
  // The page takes its event; the tab's next push goes to it.
  auto next_event = [&] {
    (void)slow.sent.acked("t1");
    tab_->emit_window();
  };
  // Takes events until nothing is due; returns how many it took.
  auto take_all = [&] {
    std::size_t events = 0;
    while (slow.sent.acked("t1") && events < 100) {
      tab_->emit_window();
      ++events;
    }
    EXPECT_LT(events, 100u) << "the range stops growing";
    return events;
  };
  // A burst while the empty tab's event is in flight.
  for (int k = 0; k < 500; ++k) send("level=info message=a" + std::to_string(k));
  settle();
  next_event();
  EXPECT_EQ(quick.held["t1"].logs.size(), 500u) << "a stream that is not paced gets it whole";
  EXPECT_EQ(ids(), store_ids(450, 500)) << "the newest first";
  EXPECT_EQ(take_all(), 9u);
  EXPECT_EQ(ids(), store_ids(0, 500)) << "grown to the whole window";

  // Asked far from what it holds: the entries around the place first.
  const auto all = tab_->log_store().snapshot();
  RangeAsk ask;
  ask.at = RangeAsk::At::Anchor;
  ask.anchor_seq = *all[300]->id.sequence();
  ask.before = 10;
  ask.after = 10;
  ask.follow = false;
  slow.ask(ask);
  next_event();
  EXPECT_EQ(ids(), store_ids(290, 310)) << "rows it holds are cut, not sent";
  ask.anchor_seq = *all[100]->id.sequence();
  ask.before = 100;
  ask.after = 100;
  ask.range_id = 7;
  slow.ask(ask);
  next_event();
  EXPECT_EQ(ids(), store_ids(75, 125)) << "around the place asked for";
  EXPECT_EQ(slow.held["t1"].range_id, 7u);
  // Entries arrive (and old ones leave) while it grows: it grows to what
  // is left of the entries it asked for.
  for (int k = 0; k < 20; ++k) send("level=info message=b" + std::to_string(k));
  settle();
  take_all();
  EXPECT_EQ(ids(), store_ids(0, 180)) << "the 20 oldest of the 200 asked for left";

  // Following again; then a burst of more new entries than the budget: the
  // newest 50 replace the range, which then grows back to its size.
  ask = RangeAsk{};
  ask.before = 300;
  ask.after = 0;
  slow.ask(ask);
  next_event();
  take_all();
  EXPECT_EQ(ids(), store_ids(200, 500));
  next_event();  // in flight during the burst
  for (int k = 0; k < 120; ++k) send("level=info message=c" + std::to_string(k));
  settle();
  next_event();
  EXPECT_EQ(ids(), store_ids(450, 500));
  EXPECT_EQ(take_all(), 5u);
  EXPECT_EQ(ids(), store_ids(200, 500));
  // Fewer new entries than the budget join the range it holds.
  next_event();
  for (int k = 0; k < 30; ++k) send("level=info message=d" + std::to_string(k));
  settle();
  next_event();
  EXPECT_EQ(ids(), store_ids(200, 500));
  EXPECT_EQ(slow.brought, 30u);
  EXPECT_EQ(take_all(), 0u) << "nothing is due";
  EXPECT_EQ(streams_->mismatches, 0u) << "every event is the window's slice with its counts";
}

}  // namespace
}  // namespace brindlex::tabs::testing
