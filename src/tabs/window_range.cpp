#include "tabs/window_range.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "log_store/window_records.h"
#include "records/json.h"

namespace brindlex::tabs {

namespace {

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

// The window of a push: the entries numbered held[first, held.size()), by
// position.
struct Window {
  const WindowPush* push = nullptr;
  std::size_t size() const { return push->size(); }
  std::uint64_t seq(std::size_t pos) const { return (*push->held)[push->first + pos]; }
  const log_store::StoredLog& entry(std::size_t pos) const {
    return push->held_entry(push->first + pos);
  }
  // The first position whose entry's number is not below `seq`.
  std::size_t lower(std::uint64_t seq) const {
    if (!push->held) return 0;
    return push->held->lower(seq, push->first) - push->first;
  }
  // The first position whose entry's number is above `seq`.
  std::size_t upper(std::uint64_t seq) const {
    if (!push->held) return 0;
    return push->held->upper(seq, push->first) - push->first;
  }
};

// Positions of the runs before `x` (runs ascending, in the same positions).
std::size_t removed_before(const Runs& runs, std::size_t x) {
  std::size_t n = 0;
  for (const auto& [from, count] : runs) {
    if (from >= x) break;
    n += std::min(from + count, x) - from;
  }
  return n;
}

void add_run(Runs& runs, std::size_t from, std::size_t count) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().first + runs.back().second == from)
    runs.back().second += count;
  else
    runs.emplace_back(from, count);
}

// Adds [from, to) to ascending, disjoint runs, merging what it touches.
void add_span(Runs& runs, std::size_t from, std::size_t to) {
  if (from >= to) return;
  auto it = std::lower_bound(runs.begin(), runs.end(), from, [](const auto& r, std::size_t x) {
    return r.first + r.second < x;
  });
  auto last = it;
  while (last != runs.end() && last->first <= to) {
    from = std::min(from, last->first);
    to = std::max(to, last->first + last->second);
    ++last;
  }
  it = runs.erase(it, last);
  runs.insert(it, {from, to - from});
}

// The position (in a list of `length` with the runs removed) of survivor
// number `index`; `length` when there is none.
std::size_t survivor_position(const Runs& runs, std::size_t index, std::size_t length) {
  std::size_t at = index;
  for (const auto& [from, count] : runs) {
    if (from > at) break;
    at += count;
  }
  return std::min(at, length);
}

void append_entries(std::string& out, const Window& w, std::size_t from, std::size_t to) {
  out += '[';
  bool first = true;
  w.push->for_each_held(w.push->first + from, w.push->first + to,
                        [&](const log_store::StoredLog& e) {
                          if (!first) out += ',';
                          first = false;
                          e.text.append_to(out);
                        });
  out += ']';
}

void append_id(std::string& out, const Window& w, std::size_t pos, bool has) {
  if (!has) {
    out += "null";
    return;
  }
  const log_store::IdText id = w.entry(pos).id.text();
  records::append_json_string(out, id);
}

struct Cut {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t at = 0;  // the position asked around
};

// [begin, end) of a range request over a window of `n` entries.
Cut cut_ask(const RangeAsk& ask, const Window& w) {
  const std::size_t n = w.size();
  std::size_t t = n;
  if (ask.at == RangeAsk::At::Position) {
    t = std::min(ask.position, n);
  } else if (ask.at == RangeAsk::At::Anchor) {
    const auto base = static_cast<std::int64_t>(w.lower(ask.anchor_seq));
    const std::int64_t moved = base + ask.offset;
    t = moved < 0 ? 0 : std::min(static_cast<std::size_t>(moved), n);
  }
  const std::size_t cap = ask.before + ask.after;
  std::size_t b = t > ask.before ? t - ask.before : 0;
  std::size_t e = n - t > ask.after ? t + ask.after : n;
  // At an end of the window the other side takes the rest.
  if (e - b < cap) {
    if (b == 0)
      e = std::min(n, cap);
    else if (e == n)
      b = n > cap ? n - cap : 0;
  }
  return {b, e, t};
}

// The part of the range [b, e) an event of at most `budget` entries brings
// when the page holds [kb, ke) of it (kb == ke: nothing): the held part and
// the entries next to it, the newer ones first for a range that follows and
// half on each side for one that does not; with nothing held (or the rows
// new at the end of a followed range too many to join it) the newest entries
// or those around `at`. Unchanged when it fits.
std::pair<std::size_t, std::size_t> cut_budget(std::size_t b, std::size_t e, std::size_t kb,
                                               std::size_t ke, bool follow, std::size_t at,
                                               std::size_t budget) {
  if (budget == 0) return {b, e};
  const bool joined = kb < ke && !(follow && e - ke > budget);
  if (joined) {
    const std::size_t before = kb - b;
    const std::size_t after = e - ke;
    if (before + after <= budget) return {b, e};
    // The side that needs less leaves the rest to the other.
    std::size_t take_after = std::min(after, budget);
    if (!follow) take_after = std::min(take_after, std::max(budget / 2, budget - std::min(before, budget)));
    const std::size_t take_before = std::min(before, budget - take_after);
    take_after = std::min(after, budget - take_before);
    return {kb - take_before, ke + take_after};
  }
  if (e - b <= budget) return {b, e};
  if (follow) return {e - budget, e};
  const std::size_t half = budget / 2;
  const std::size_t from = std::clamp(at > half ? at - half : 0, b, e - budget);
  return {from, from + budget};
}

}  // namespace

// `[[P,ID],...]`: the window positions of those of `ids` that are in it.
void append_positions(std::string& out, const Window& w, const std::vector<std::string>& ids) {
  out += '[';
  bool any = false;
  for (const auto& id : ids) {
    auto seq = id_sequence(id);
    if (!seq) continue;
    const std::size_t p = w.lower(*seq);
    if (p >= w.size() || w.seq(p) != *seq || w.entry(p).id != id) continue;
    if (any) out += ',';
    any = true;
    out += '[';
    out += std::to_string(p);
    out += ',';
    records::append_json_string(out, id);
    out += ']';
  }
  out += ']';
}

const std::string& WindowPush::range_tail() const {
  if (range_tail_) return *range_tail_;
  const Window w{this};
  std::string text = "\"pinned\":";
  append_positions(text, w, update.pinned_ids);
  // Per marker the window position of its entry; for an entry that is not
  // in the window (evicted, or hidden by the query) -(p + 2), p being the
  // number of window entries older than it, so the marker keeps its place
  // between entries; -1 for a marker without an entry.
  text += ",\"anchors\":[";
  for (std::size_t i = 0; i < update.markers.size(); ++i) {
    if (i) text += ',';
    std::int64_t pos = -1;
    if (const auto& after = update.markers[i].inserted_after_log_id) {
      if (auto seq = id_sequence(*after)) {
        const std::size_t p = w.lower(*seq);
        if (p < w.size() && w.seq(p) == *seq && w.entry(p).id == *after)
          pos = static_cast<std::int64_t>(p);
        else
          pos = -static_cast<std::int64_t>(p) - 2;
      }
    }
    text += std::to_string(pos);
  }
  text += "],\"update\":";
  text += log_store::tab_window_update_text(update, 0, [](std::string&) {});
  text += '}';
  range_tail_ = std::move(text);
  return *range_tail_;
}

void SentRanges::ask(const std::string& tab_id, const RangeAsk& ask) {
  auto& pending = sent_[tab_id].ask;
  // A request that keeps the range does not undo one not answered yet (a
  // paced stream may take several before its next event): that one's range
  // stands, with the newer number and tracked entries.
  if (ask.at == RangeAsk::At::Keep && pending && pending->at != RangeAsk::At::Keep) {
    pending->range_id = ask.range_id;
    pending->track = ask.track;
    return;
  }
  pending = ask;
}

void SentRanges::forget(const std::string& tab_id) {
  auto it = sent_.find(tab_id);
  if (it != sent_.end()) it->second.push_id = 0;
}

void SentRanges::fold(Sent& s, const WindowPush& push) {
  if (s.push_id == 0 || push.delta_from == 0 || push.delta_from != s.push_id) {
    s.push_id = 0;
    return;
  }
  // Highest first: a run's survivors map to range positions through the
  // runs gone before this push, which a higher run's span does not move.
  for (auto it = push.removed.rbegin(); it != push.removed.rend(); ++it) {
    const auto [from, count] = *it;
    const std::size_t a = std::max(from, s.begin);
    const std::size_t b = std::min(from + count, s.end);
    if (a >= b) continue;
    const std::size_t p = survivor_position(s.gone, a - s.begin, s.held);
    const std::size_t q = survivor_position(s.gone, b - 1 - s.begin, s.held) + 1;
    add_span(s.gone, p, q);
  }
  s.begin -= removed_before(push.removed, s.begin);
  s.end -= removed_before(push.removed, s.end);
  s.push_id = push.id;
}

bool SentRanges::hold(const WindowPush& push) {
  if (!paced_) return false;
  auto it = sent_.find(push.update.tab_id);
  if (it == sent_.end() || !it->second.in_flight) return false;
  fold(it->second, push);
  it->second.waiting = true;
  return true;
}

bool SentRanges::acked(const std::string& tab_id) {
  auto it = sent_.find(tab_id);
  if (it == sent_.end()) return false;
  it->second.in_flight = false;
  return std::exchange(it->second.waiting, false);
}

std::string SentRanges::next(const WindowPush& push, bool* whole) {
  const Window w{&push};
  const std::size_t n = w.size();
  Sent& s = sent_[push.update.tab_id];
  fold(s, push);
  const bool chained = s.push_id != 0 && s.push_id == push.id;

  // What is left of the page's range: [kb, ke) of this push's window, with
  // the runs of it that left.
  const Runs& gone = s.gone;
  const std::size_t kb = chained ? s.begin : 0;
  const std::size_t ke = chained ? s.end : 0;
  const bool at_end = chained && s.at_end;
  const std::size_t held_before = s.held;

  // The range this push gives the page.
  std::size_t b1 = 0;
  std::size_t e1 = 0;
  if (s.ask) {
    s.range_id = s.ask->range_id;
    s.track = s.ask->track;
  }
  // The position the range is asked around (none: its middle).
  std::size_t at = std::numeric_limits<std::size_t>::max();
  if (s.ask && s.ask->at != RangeAsk::At::Keep) {
    const Cut cut = cut_ask(*s.ask, w);
    b1 = cut.begin;
    e1 = cut.end;
    at = cut.at;
    s.cap = s.ask->before + s.ask->after;
    s.follow = s.ask->follow;
  } else if (s.follow) {
    e1 = n;
    b1 = n > s.cap ? n - s.cap : 0;
  } else if (s.growing) {
    // The rest of the range asked for (what is left of it in this window),
    // grown from the part the page holds.
    const std::size_t hb = chained ? kb : std::min(w.lower(s.lo_seq), n);
    const std::size_t he = chained ? ke : std::max(hb, w.upper(s.hi_seq));
    b1 = std::min(w.lower(s.want_lo), hb);
    e1 = std::max(w.upper(s.want_hi), he);
    at = (hb + he) / 2;
  } else if (chained) {
    b1 = kb;
    e1 = ke;
    // A range that reached the end takes the entries that arrived, up to
    // its size.
    if (at_end) e1 = std::max(ke, std::min(n, kb + std::max(s.cap, ke - kb)));
  } else if (s.lo_seq <= s.hi_seq) {
    b1 = w.lower(s.lo_seq);
    e1 = std::max(b1, w.upper(s.hi_seq));
  } else {
    b1 = e1 = std::min(w.lower(s.lo_seq), n);
  }
  s.ask.reset();
  // What the page asked for, and what this event brings of it.
  const std::size_t want_b = b1;
  const std::size_t want_e = e1;
  if (at == std::numeric_limits<std::size_t>::max()) at = (b1 + e1) / 2;
  std::tie(b1, e1) = cut_budget(b1, e1, std::max(kb, b1), std::min(ke, e1), s.follow, at, budget_);
  s.growing = b1 > want_b || e1 < want_e;
  if (s.growing && want_e > want_b) {
    s.want_lo = w.seq(want_b);
    s.want_hi = w.seq(want_e - 1);
  }

  std::string out = "{\"base\":";
  Runs removed;
  std::size_t pre_to = b1;   // prepend: [b1, pre_to)
  std::size_t app_from = b1;  // append: [app_from, e1)
  if (chained) {
    out += std::to_string(s.version);
    const std::size_t kept_b = std::max(kb, b1);
    const std::size_t kept_e = std::min(ke, e1);
    if (kept_b >= kept_e) {
      add_run(removed, 0, held_before);
    } else {
      // Survivors [kb, ke) keep [kept_b, kept_e): the head and tail trims
      // as positions of the page's range, with the runs that left between.
      const std::size_t from = survivor_position(gone, kept_b - kb, held_before);
      const std::size_t to = ke > kept_e ? survivor_position(gone, kept_e - kb, held_before)
                                         : held_before;
      add_run(removed, 0, from);
      for (const auto& [f, c] : gone)
        if (f >= from && f + c <= to) add_run(removed, f, c);
      add_run(removed, to, held_before - to);
      pre_to = kept_b;
      app_from = kept_e;
    }
    s.version += 1;
  } else {
    out += "null";
    s.version = 0;
  }
  if (whole) *whole = !chained;
  out += ",\"range\":";
  out += std::to_string(s.range_id);
  out += ",\"removed\":[";
  for (std::size_t r = 0; r < removed.size(); ++r) {
    if (r) out += ',';
    out += '[';
    out += std::to_string(removed[r].first);
    out += ',';
    out += std::to_string(removed[r].second);
    out += ']';
  }
  out += "],\"prepend\":";
  append_entries(out, w, b1, pre_to);
  out += ",\"append\":";
  append_entries(out, w, app_from, e1);
  out += ",\"offset\":";
  out += std::to_string(b1);
  out += ",\"count\":";
  out += std::to_string(e1 - b1);
  out += ",\"first\":";
  append_id(out, w, b1, e1 > b1);
  out += ",\"last\":";
  append_id(out, w, e1 - 1, e1 > b1);
  out += ",\"size\":";
  out += std::to_string(n);
  out += ",\"tracked\":";
  append_positions(out, w, s.track);
  out += ',';
  out += push.range_tail();

  s.push_id = push.id;
  s.begin = b1;
  s.end = e1;
  s.held = e1 - b1;
  s.gone.clear();
  s.at_end = e1 == n;
  if (paced_) {
    s.in_flight = true;
    // Cut short: the rest is due once the page took this.
    if (s.growing) s.waiting = true;
  }
  if (e1 > b1) {
    s.lo_seq = w.seq(b1);
    s.hi_seq = w.seq(e1 - 1);
  } else {
    // Empty: remembered by where it stood.
    s.lo_seq = b1 < n ? w.seq(b1) : std::numeric_limits<std::uint64_t>::max();
    s.hi_seq = 0;
  }
  return out;
}

}  // namespace brindlex::tabs
