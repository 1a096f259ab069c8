// Pushes with a query reuse the matches of the previous push; whatever the
// store went through in between, the pushed window must be the one a fresh
// filter of the whole store gives.

#include <gtest/gtest.h>

#include <random>

#include "log_store/window_records.h"
#include "tab_fixture.h"

namespace brindlex::tabs::testing {
namespace {

class QueryPush : public TabFixture {
 protected:
  // The window a push must carry: every entry filtered afresh; the last
  // `max_logs` of them, or all of them while the store is paused.
  records::Json expected_window(const std::string& query) {
    auto store = tab_->log_store();
    auto entries = store.snapshot();
    log_store::filter_stored(entries, query, "message", nullptr);
    // The limit counts the pinned entries kept beside it.
    const auto pins = store.pinned_ids();
    std::size_t pinned = 0;
    for (const auto& e : store.find({pins.begin(), pins.end()})) pinned += e ? 1 : 0;
    const std::size_t limit =
        store.paused() ? std::max<std::size_t>(entries.size(), 1) : store.max_logs() + pinned;
    auto w = log_store::window_over_stored(entries, std::nullopt,
                                           log_store::WindowDirection::Latest, limit);
    return *records::parse_json(log_store::window_text(w));
  }
};

TEST_F(QueryPush, ReusedMatchesGiveTheFreshWindowThroughEveryChange) {
  open("t1", 30);
  // Lines are logfmt: plain text until a logfmt pipeline parses them, so a
  // re-parse changes which of the entries already seen match.
  std::mt19937 rng(7);
  const char* queries[] = {"level:error", "level:warn OR level:error", "m1"};
  std::string query = queries[0];
  tab_->set_query(query, std::nullopt);
  settle();
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 10);
    auto store = tab_->log_store();
    auto all = store.snapshot();
    if (op < 5) {
      send_random_lines(rng, 12);
      settle();
    } else if (op == 5 && !all.empty()) {
      store.toggle_pin(all[rng() % all.size()]->id);
    } else if (op == 6 && !all.empty()) {
      tab_->set_viewport_guard({all[rng() % all.size()]->id}, rng() % 4 == 0);
    } else if (op == 7) {
      store.set_max_logs(10 + rng() % 30);
    } else if (op == 8) {
      if (rng() % 3 == 0) {
        tab_->clear_logs(rng() % 2 == 0);
      } else {
        toggle_logfmt_parsing();
      }
    } else {
      query = queries[rng() % 3];
      tab_->set_query(query, std::nullopt);
    }
    settle();
    emitter_->clear();
    tab_->emit_window();
    ASSERT_EQ(last_window(), expected_window(query)) << "step " << step << " op " << op;
  }
}

}  // namespace
}  // namespace brindlex::tabs::testing
