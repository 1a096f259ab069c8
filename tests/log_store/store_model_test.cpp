// The store against a plain model of its rules, over long random runs of
// adds (through every entry path: values, prepared texts, received entries of
// every kind, members a grok step wrote from its match), evictions, pins,
// guards, pauses, limit changes, clears, re-parses (with and without a
// pipeline), windows, queries, field counts and the changes a reader
// following the store is told: every entry's id and text, the pins, the
// evicted ids, the eviction count, the insertion numbers and every page must
// be what the model says.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "log_parser/pipeline.h"
#include "log_store/aggregate.h"
#include "log_store/entry_form.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "log_store/window_records.h"
#include "query/query.h"
#include "records/json.h"

namespace brindlex::log_store {

using lines::LogEntry;
namespace {

std::int64_t g_now = 1'700'000'000'000;
std::int64_t test_clock() {
  return g_now;
}

// The store's clock and counter for one seed's run. Packed entries keep a
// store id as its numbers where the milliseconds lie near the arrival time
// and the counter fits 40 bits, else as text: the runs take turns at a clock
// far from the received times below (2026-12-15T10:00), one near them, and
// one whose counter crosses 2^40 on the way.
template <class Store, class Model>
void start_clock(unsigned seed, Store& store, Model& model) {
  g_now = seed % 3 == 0 ? 1'700'000'000'000 : 1'797'328'800'000;
  // Insertion numbers that cross the bounds of an id kept as numbers: five
  // bytes below 2^24, eight below 2^40, text from there.
  if (seed % 3 != 0) {
    const std::uint64_t skip = (std::uint64_t{1} << (seed % 3 == 2 ? 40 : 24)) - 1 - seed * 7;
    store.reserve_ids(skip);
    model.counter += skip;
  }
}

// The straightforward form of the store's rules.
struct Model {
  struct Entry {
    std::string id;
    Json data;  // as added
    Json value;  // as it leaves the store
  };
  std::vector<Entry> entries;
  std::set<std::string> pinned;
  std::unordered_set<std::string> guards;
  std::size_t max_logs = 0;
  bool paused = false;
  std::uint64_t counter = 0;
  std::uint64_t evictions = 0;

  static Json leaving(const std::string& id, const Json& data) {
    if (!data.is_object()) return Json{{"id", id}, {"value", data}};
    Json v = data;
    v["id"] = id;
    return v;
  }

  // Pinned entries do not count against the limit; guarded ones do, and
  // neither is taken.
  std::vector<std::string> evict_to(std::size_t limit) {
    std::vector<std::string> gone;
    auto is_pinned = [&](const Entry& e) { return pinned.contains(e.id); };
    auto is_protected = [&](const Entry& e) { return is_pinned(e) || guards.contains(e.id); };
    const std::size_t counted =
        entries.size() - static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), is_pinned));
    if (counted <= limit) return gone;
    const std::size_t p = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), is_protected));
    std::size_t remove = std::min(entries.size() - p, counted - limit);
    std::vector<Entry> kept;
    for (Entry& e : entries) {
      if (remove > 0 && !is_protected(e)) {
        gone.push_back(e.id);
        --remove;
      } else {
        kept.push_back(std::move(e));
      }
    }
    entries = std::move(kept);
    ++evictions;
    return gone;
  }
  std::vector<std::string> enforce() {
    // A paused store resumes by itself past ten times its limit.
    if (paused && entries.size() <= max_logs * LogStore::kPausedGrowthFactor) return {};
    // The guard ends with a pause that overflows.
    if (paused) guards.clear();
    paused = false;
    return evict_to(max_logs);
  }

  std::pair<std::string, std::vector<std::string>> add(const Json& data) {
    const std::string id = "log-" + std::to_string(g_now) + "-" + std::to_string(++counter);
    entries.push_back({id, data, leaving(id, data)});
    return {id, enforce()};
  }

  std::vector<Json> values() const {
    std::vector<Json> out;
    for (const Entry& e : entries) out.push_back(e.value);
    return out;
  }
};

// Random data of every shape the store is given.
struct Shapes {
  std::mt19937& rng;
  std::size_t pick(std::size_t n) { return rng() % n; }

  std::string word() {
    static const char* kWords[] = {"alpha", "error", "warn", "ünïcode ✓", "q\"uote", "back\\slash",
                                   "tab\there", "", "line\nbreak", "info"};
    return kWords[pick(std::size(kWords))];
  }
  // Lines the line reader reads the same at any time (no JSON object without
  // a timestamp, which would gain the current time).
  std::string line() {
    switch (pick(5)) {
      case 4:
        return typed_line();
      case 0:
        return "plain " + word();
      case 1:
        return "{\"ts\":" + std::to_string(pick(1000)) + ",\"level\":\"" +
               (pick(2) ? "error" : "info") + "\"}";
      case 2:
        return "[1,2," + std::to_string(pick(9)) + "]";
      default:
        return word();
    }
  }
  // A JSON line whose fields take values of every kind under the same
  // names: strings in several cases, numbers written several ways, booleans,
  // null, objects and arrays, and some fields missing.
  std::string typed_line() {
    static const char* kLevels[] = {"\"error\"", "\"ERROR\"", "\"Error\"", "\"warn\"",
                                    "\"érror\"", "3", "null", "true", "{\"x\":1}",
                                    "[\"error\"]", "\"err\\u0000\""};
    static const char* kStatus[] = {"200", "\"200\"", "200.0", "500", "\"500\"", "5e2",
                                    "-1", "false", "null", "\"5xx\"", "0.30000000000000004",
                                    "\"-1.5\"", "\"007\"", "\"5e2\"", "\" 500\"", "\"500.\""};
    std::string s = "{";
    if (pick(4)) s += std::string("\"level\":") + kLevels[pick(std::size(kLevels))] + ",";
    s += "\"n\":" + std::to_string(pick(9)) + ",\"ts\":1";
    if (pick(3)) s += std::string(",\"status\":") + kStatus[pick(std::size(kStatus))];
    if (pick(2)) s += ",\"tags\":[\"a\"," + records::write_json(Json(word())) + "]";
    if (pick(2)) s += ",\"user\":{\"id\":" + std::to_string(pick(5)) + ",\"name\":\"alpha\"}";
    if (pick(3) == 0) s += ",\"msg\":" + records::write_json(Json(word()));
    return s + "}";
  }
  // A received entry of every kind, as the line reader and the pipelines
  // build them.
  LogEntry entry() {
    switch (pick(6)) {
      case 0:
        return LogEntry::raw(line());
      case 1:
        return LogEntry::plain(word());
      case 2: {
        const std::string raw = line();
        auto parsed = Json::parse(raw, nullptr, false);
        return LogEntry::json(raw, parsed.is_discarded() ? Json(raw) : parsed);
      }
      case 3:
        return LogEntry::structured(access_line(), "grok",
                                    Json{{"response", pick(2) ? "500" : "200"}, {"verb", word()}},
                                    pick(2) ? std::optional<float>(0.5f) : std::nullopt);
      case 4:
        return LogEntry::multiline({word(), word()},
                                   pick(2) ? std::optional<std::string>("grok") : std::nullopt);
      default:
        return LogEntry::structured(line(), "json", Json{{"n", pick(9)}, {"a", {1, word()}}});
    }
  }
  // Apache access lines, some the pattern does not match, a few long
  // enough that their fields' places and sizes take two or four bytes.
  std::string access_line() {
    static const char* kAgents[] = {"curl/7.88.1", "Mozilla \\\"x\\\"", "\u00e9 agent",
                                    "-"};
    const std::size_t pads[] = {0, 0, 0, 0, 0, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0, 70'000};
    const std::string path = "/a/" + word() + std::string(pads[pick(std::size(pads))], 'p');
    std::string line = "10.0.0." + std::to_string(pick(4)) + " - " + (pick(2) ? "-" : "bob") +
                       " [15/Jan/2024:10:00:0" + std::to_string(pick(10)) + " +0000] \"" +
                       (pick(4) ? "GET " + path + " HTTP/1.1" : std::string("-")) + "\" " +
                       (pick(2) ? "500" : "200") + " " + (pick(3) ? std::to_string(pick(999)) : "-") +
                       " \"-\" \"" + kAgents[pick(std::size(kAgents))] + "\"";
    return pick(6) ? line : "no access line " + word();
  }
  Json data() {
    Json d;
    switch (pick(9)) {
      case 0:
        d = Json{{"Plain", line()}};
        break;
      case 1:
        d = Json{{"Raw", line()}};
        break;
      case 2: {
        const std::string raw = line();
        auto parsed = Json::parse(raw, nullptr, false);
        d = Json{{"Json", {{"raw", raw}, {"value", parsed.is_discarded() ? Json(raw) : parsed}}}};
        break;
      }
      case 3:
        d = Json{{"Structured",
                  {{"raw", line()},
                   {"format", "grok"},
                   {"fields", {{"level", pick(2) ? "error" : "warn"}, {"n", pick(50)}}}}},
                 {"parsed_by", "p-" + std::to_string(pick(3))}};
        break;
      case 4:
        d = Json{{"Multiline", {{"lines", {word(), word()}}}}};
        break;
      case 5:
        d = Json(pick(100));  // not an object: wrapped
        break;
      case 6:
        d = Json::array({word(), nullptr, true});
        break;
      case 7:
        d = Json{{"id", "producer's own"}, {"level", "error"}, {"msg", word()}};
        break;
      default:
        d = Json{{"Plain", word()}, {"_received_at", "2026-12-15T10:00:00+00:00"}};
        break;
    }
    if (d.is_object() && pick(3) == 0) d["_source"] = "tcp:" + std::to_string(pick(3));
    return d;
  }
};

// The id of a stored entry, now and then one no entry has.
std::string any_id(const Model& model, Shapes& shapes) {
  if (model.entries.empty() || shapes.pick(5) == 0) return "log-0-" + std::to_string(shapes.rng() % 50);
  return model.entries[shapes.pick(model.entries.size())].id;
}

std::vector<std::string> ids_of(const std::vector<WindowItem>& items) {
  std::vector<std::string> out;
  for (const WindowItem& i : items) out.push_back(i.id() ? i.id()->str() : "?");
  return out;
}

// Packed entries met whose id was kept as its numbers, and as text.
std::uint64_t g_computed_ids = 0;
std::uint64_t g_text_ids = 0;

void expect_same(const LogStore& store, const Model& model) {
  const LogStore::Sequenced snap = store.sequenced_snapshot();
  ASSERT_EQ(snap.entries.size(), model.entries.size());
  ASSERT_EQ(store.len(), model.entries.size());
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    const StoredLog& e = *snap.entries[k];
    const Model::Entry& m = model.entries[k];
    ASSERT_EQ(e.id, m.id);
    ASSERT_EQ(e.id.str(), m.id);
    ASSERT_EQ(e.id.size(), m.id.size());
    ASSERT_EQ(e.id.sequence(), snap.seqs[k]);
    if (const char* packed = e.text.packed())
      ++(detail::Packed(packed).computed_id() ? g_computed_ids : g_text_ids);
    ASSERT_EQ(e.text, records::write_json(m.value)) << m.data.dump();
    ASSERT_EQ(e.wrapped(), !m.data.is_object());
    ASSERT_EQ(e.with_id(), m.value);
    ASSERT_EQ(e.data(), m.data.is_object() ? [&] {
      Json d = m.data;
      d.erase("id");
      return d;
    }()
                                           : m.data);
    ASSERT_EQ(snap.seqs[k], std::stoull(m.id.substr(m.id.rfind('-') + 1)));
  }
  EXPECT_EQ(store.pinned_ids(), model.pinned);
  EXPECT_EQ(store.eviction_count(), model.evictions);
  EXPECT_EQ(store.all_entries(), model.values());
}

void expect_same_pages(const LogStore& store, const Model& model, Shapes& shapes) {
  const std::vector<Json> values = model.values();
  const WindowDirection directions[] = {WindowDirection::Latest, WindowDirection::Before,
                                        WindowDirection::After};
  for (int round = 0; round < 3; ++round) {
    std::optional<std::string> anchor;
    if (!model.entries.empty() && shapes.pick(4) != 0)
      anchor = model.entries[shapes.pick(model.entries.size())].id;
    else if (shapes.pick(2))
      anchor = "log-1-999999";
    const WindowDirection d = directions[shapes.pick(3)];
    const std::size_t limit = shapes.pick(8);
    const LogWindow got = store.window(anchor, d, limit);
    const LogWindow want = window_over_values(values, anchor, d, limit);
    EXPECT_EQ(window_text(got), window_text(want));
    EXPECT_EQ(got.first_id, want.first_id);
    // The same rule over a list of the shared entries and over their items
    // (each anchor found among them by its id).
    const std::vector<StoredPtr> all = store.snapshot();
    const LogWindow over_stored = window_over_stored(all, anchor, d, limit);
    EXPECT_EQ(window_text(over_stored), window_text(want));
    EXPECT_EQ(over_stored.last_id, want.last_id);
    const LogWindow over_items =
        window_over_items(std::vector<WindowItem>(all.begin(), all.end()), anchor, d, limit);
    EXPECT_EQ(window_text(over_items), window_text(want));

    // A filtered page of the newest matches (the whole store fits in the
    // scan here, so they are the model's newest matches).
    static const char* kQueries[] = {"level:error", "error", "", "p-1", "n:>20"};
    const std::string q = kQueries[shapes.pick(std::size(kQueries))];
    const std::size_t l = 4 + shapes.pick(8);
    std::vector<Json> matches = values;
    query::filter_logs(matches, q, "msg", nullptr);
    const WindowDirection fd = shapes.pick(2) ? WindowDirection::Latest : WindowDirection::Before;
    const LogWindow fgot = store.filtered_window(q, "msg", nullptr, std::nullopt, fd, l);
    const LogWindow fwant = window_over_values(matches, std::nullopt, WindowDirection::Latest, l);
    EXPECT_EQ(ids_of(fgot.logs), ids_of(fwant.logs)) << q;

    std::vector<StoredPtr> shared = store.snapshot();
    filter_stored(shared, q, "msg", nullptr);
    std::vector<std::string> shared_ids;
    for (const auto& e : shared) shared_ids.emplace_back(e->id);
    std::vector<std::string> want_ids;
    for (const Json& m : matches) want_ids.push_back(m["id"].get<std::string>());
    EXPECT_EQ(shared_ids, want_ids) << q;
    EXPECT_EQ(entries_text(shared), [&] {
      std::string t = "[";
      for (std::size_t i = 0; i < matches.size(); ++i)
        t += (i ? "," : "") + records::write_json(matches[i]);
      return t + "]";
    }());
    EXPECT_EQ(entries_text_size(shared), entries_text(shared).size());

    // The matches of a range of positions, as insertion numbers, read
    // under the store's lock.
    {
      const LogStore::Reader reader(store);
      ASSERT_EQ(reader.size(), model.entries.size());
      const std::size_t n = model.entries.size();
      const std::size_t from = shapes.pick(n + 1);
      const std::size_t to = from + shapes.pick(n - from + 2);  // now and then past the end
      std::vector<std::uint64_t> got{7};  // appended after what is there
      reader.match(StoredFilter(q, "msg", nullptr), from, to, got);
      std::vector<std::uint64_t> want{7};
      std::vector<Json> range(values.begin() + static_cast<std::ptrdiff_t>(from),
                              values.begin() + static_cast<std::ptrdiff_t>(std::min(to, n)));
      query::filter_logs(range, q, "msg", nullptr);
      for (const Json& m : range) {
        const std::string id = m["id"].get<std::string>();
        want.push_back(std::stoull(id.substr(id.rfind('-') + 1)));
      }
      EXPECT_EQ(got, want) << q << " [" << from << ", " << to << ")";
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t seq = reader.seq(k);
        ASSERT_EQ(reader.at(k).id, model.entries[k].id);
        EXPECT_EQ(reader.lower(seq), k);
        EXPECT_EQ(reader.upper(seq), k + 1);
        EXPECT_EQ(reader.lower(seq + 1), k + 1);
        EXPECT_EQ(reader.find(model.entries[k].id), std::optional<std::size_t>(k));
      }
      EXPECT_EQ(reader.find("log-1-999999"), std::nullopt);
    }

    // Field comparisons of every kind and field filters, which the store
    // decides from its field columns where it can: the same entries as the
    // plain filter keeps, in a page and in the whole store.
    for (int pass = 0; pass < 2; ++pass) {
      static const char* kFieldQueries[] = {
          "response = \"500\"", "response = 500", "response != \"200\"", "response = 5*",
          "response: \"0\"", "response =~ ~\"^5\"", "response = [\"500\" TO \"599\"]",
          "response > 499", "status = 200", "status = \"200\"", "status != 200",
          "status >= 200 AND status < 300", "status = 0.3", "status = false", "status = null",
          "status = 5*", "level = error OR level = warn", "level = ERROR", "level = err*",
          "level = \"err\\\"\"", "level =~ ~\"(?i)^err\"", "level =~ ~\"bad(regex\"",
          "NOT level = error", "NOT missing = x", "missing != x", "level != error",
          "user.id > 3", "user.name = alpha", "user = alpha", "tags[*] = a", "tags[1] = alpha",
          "level[0] = error", "level.x = 1", "level[*] = 1", "n = 3", "n:>20", "a[*] = 1",
          "verb = GET AND response = \"500\"", "error AND level = error",
          "(level = error OR n > 4) AND NOT response = \"200\"", "level: \"rr\"",
          "NOT NOT status = 500", "level = \u00e9rror OR error",
          // Numbers and numeric text compared either way.
          "response >= 500", "response < 300", "response = [400 TO 599]", "status > 0",
          "status <= -1", "status = [0 TO 200]", "status != [0 TO 200]", "status : 0",
          "status : \"5\"", "status = 2*", "status != 5*", "n = 3*", "n : 3", "user.id >= 2"};
      static const std::vector<query::FieldFilterParam> kFilters[] = {
          {{"level", {"error"}}},
          {{"response", {"500", "200"}}},
          {{"status", {"200", "null", "false"}}, {"n", {"1", "2", "3"}}},
          {{"user.id", {"1", "2"}}},
          {{"tags[*]", {"a"}}},
          {{"level", {}}},
          {{"a[0]", {"x"}}, {"level", {"{\"x\":1}", "[\"error\"]", "3", "true"}}}};
      const std::string fq = shapes.pick(6) ? kFieldQueries[shapes.pick(std::size(kFieldQueries))]
                                            : std::string();
      std::optional<query::FieldFilterMap> map;
      if (fq.empty() || shapes.pick(3) == 0)
        map = query::build_field_filters(kFilters[shapes.pick(std::size(kFilters))]);
      const query::FieldFilterMap* filters = map ? &*map : nullptr;
      std::vector<Json> fmatches = values;
      query::filter_logs(fmatches, fq, "msg", filters);
      std::vector<std::string> fwant_ids;
      for (const Json& m : fmatches) fwant_ids.push_back(m["id"].get<std::string>());
      const LogStore::Sequenced got = store.matching(fq, "msg", filters);
      std::vector<std::string> got_ids;
      for (const auto& e : got.entries) got_ids.emplace_back(e->id);
      EXPECT_EQ(got_ids, fwant_ids) << fq;
      ASSERT_EQ(got.seqs.size(), got.entries.size());
      for (std::size_t k = 0; k < got.seqs.size(); ++k)
        EXPECT_EQ(got.seqs[k], got.entries[k]->id.sequence());
      const std::size_t fl = 1 + shapes.pick(6);
      const LogWindow fpage =
          store.filtered_window(fq, "msg", filters, std::nullopt, WindowDirection::Latest, fl);
      EXPECT_EQ(ids_of(fpage.logs),
                ids_of(window_over_values(fmatches, std::nullopt, WindowDirection::Latest, fl).logs))
          << fq;
      const HiddenFields hide = shapes.pick(2) ? HiddenFields{} : HiddenFields{"user", "tags[*]"};
      EXPECT_EQ(store.aggregate(hide, "msg", fq, filters), aggregate_entries(fmatches, hide, "msg"))
          << fq;
      // The same decisions through a read of the store, as the tab asks them.
      {
        const LogStore::Reader reader(store);
        std::vector<std::uint64_t> seqs;
        reader.match(StoredFilter(fq, "msg", filters), 0, reader.size(), seqs);
        std::vector<std::uint64_t> want_seqs;
        for (const std::string& id : fwant_ids) want_seqs.push_back(*id_sequence(id));
        EXPECT_EQ(seqs, want_seqs) << fq;
      }
    }

    // The field counts of the whole store and of the matches.
    const HiddenFields hidden = shapes.pick(2) ? HiddenFields{} : HiddenFields{"level", "fields"};
    EXPECT_EQ(aggregate_entries(store.snapshot(), hidden, "msg"),
              aggregate_entries(values, hidden, "msg"));
    EXPECT_EQ(store.aggregate(hidden, "msg"), aggregate_entries(values, hidden, "msg"));
    EXPECT_EQ(aggregate_entries(shared, hidden, "msg"), aggregate_entries(matches, hidden, "msg"));
  }

  // What a reader following the store is told: the runs of insertion
  // numbers and the entries after a number.
  std::vector<std::uint64_t> seqs;
  for (const Model::Entry& e : model.entries) seqs.push_back(std::stoull(e.id.substr(e.id.rfind('-') + 1)));
  const std::uint64_t generation = store.sequenced_snapshot().generation;
  const std::uint64_t after = seqs.empty() || shapes.pick(4) == 0 ? shapes.pick(3)
                                                                  : seqs[shapes.pick(seqs.size())];
  const bool stale = shapes.pick(4) == 0;
  const LogStore::Changes changes = store.changes_since(stale ? generation + 1 : generation, after);
  EXPECT_EQ(changes.generation, generation);
  EXPECT_EQ(changes.size, seqs.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint64_t q : seqs) {
    if (!runs.empty() && runs.back().first + runs.back().second == q)
      ++runs.back().second;
    else
      runs.emplace_back(q, 1);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got_runs;
  for (const auto& r : changes.runs) got_runs.emplace_back(r.first, r.count);
  EXPECT_EQ(got_runs, runs);
  {
    const LogStore::Reader reader(store);
    EXPECT_EQ(reader.generation(), generation);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reader_runs;
    for (const auto& r : reader.runs()) reader_runs.emplace_back(r.first, r.count);
    EXPECT_EQ(reader_runs, runs);
  }
  std::vector<std::string> fresh;
  std::vector<std::uint64_t> fresh_seqs;
  for (std::size_t k = 0; k < seqs.size(); ++k) {
    if (!stale && seqs[k] <= after) continue;
    fresh.push_back(model.entries[k].id);
    fresh_seqs.push_back(seqs[k]);
  }
  std::vector<std::string> got_fresh;
  for (const auto& e : changes.entries) got_fresh.emplace_back(e->id);
  EXPECT_EQ(got_fresh, fresh);
  EXPECT_EQ(changes.seqs, fresh_seqs);
}

// Entries built outside a store keep any id as given, also one the text
// holds escaped.
TEST(StoreModel, EntriesBuiltDirectlyKeepTheirIdAsGiven) {
  const std::string ids[] = {"e0", "", "a\"b", "back\\slash", "tab\t", "ünï ✓",
                             std::string("nul\0in", 6), "bad \xC3\x28 utf-8"};
  for (const std::string& id : ids) {
    for (const Json& data : {Json{{"Plain", "x"}}, Json(7), Json{{"id", "other"}, {"z", 1}}}) {
      const StoredPtr e = StoredLog::make(id, data);
      EXPECT_EQ(std::string(e->id), id);
      EXPECT_EQ(e->text, records::write_json(Model::leaving(id, data))) << data.dump();
      EXPECT_EQ(e->wrapped(), !data.is_object());
    }
  }
}

TEST(StoreModel, RandomRunsAgreeWithThePlainRules) {
  // The built-in access-log processor, as one grok step.
  records::LogProcessor apache;
  apache.id = records::Uuid::v4();
  apache.name = "Apache Combined Log";
  apache.config.type = records::ProcessorConfig::Type::Grok;
  apache.config.pattern = "%{COMBINEDAPACHELOG}";
  const pipeline::ProcessorMap processors = {{apache.id, apache}};
  records::LogPipeline grok_pipeline;
  grok_pipeline.id = records::Uuid::v4();
  grok_pipeline.steps.emplace_back().processor_id = apache.id;
  const std::optional<pipeline::DirectGrok> direct = pipeline::direct_grok(grok_pipeline, processors);
  ASSERT_TRUE(direct);
  auto grok_fields = [&](const std::string& line) {
    return pipeline::parse_with_pipeline(line, grok_pipeline, processors)
        .fields.value_or(Json::object());
  };

  std::uint64_t columns_decided = 0;
  std::uint64_t columns_counted = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shapes shapes{rng};
    const std::size_t limit = 1 + shapes.pick(12);
    LogStore store(limit, &test_clock, LogStore::own_id_counter());
    Model model;
    model.max_logs = limit;
    start_clock(seed, store, model);
    std::uint64_t generation = store.sequenced_snapshot().generation;

    auto some_id = [&] { return any_id(model, shapes); };

    for (int step = 0; step < 400; ++step) {
      if (shapes.pick(4) == 0) ++g_now;
      const std::size_t op = shapes.pick(40);
      bool replaced = false;
      if (op < 22) {
        const std::size_t path = shapes.pick(5);
        Json data = shapes.data();
        // A received line with its arrival keys is written without building
        // its value; the model gets the value built the long way.
        LogEntry entry = shapes.entry();
        std::string member;
        LogStore::Arrival arrival;
        if (path == 4) {
          // A line the grok step writes straight from its match.
          const std::string line = shapes.access_line();
          if (pipeline::append_direct_grok_member(line, *direct, member)) {
            entry = LogEntry::structured(line, "grok", grok_fields(line));
            arrival.parsed_by = apache.id.to_string();
            arrival.parsed_by_name = apache.name;
          } else {
            entry = LogEntry::from_line(line);
            entry.append_member(member);
          }
        }
        if (path >= 3) {
          arrival.received_at = "2026-12-15T10:00:0" + std::to_string(shapes.pick(10)) + "+00:00";
          if (shapes.pick(2)) arrival.source = "tcp:" + std::to_string(shapes.pick(3));
          if (path == 3 && shapes.pick(2)) arrival.parsed_by = "p-" + std::to_string(shapes.pick(3));
          if (path == 3 && shapes.pick(2)) arrival.parsed_by_name = "name " + shapes.word();
          data = entry.to_value();
          data["_received_at"] = arrival.received_at;
          if (arrival.source) data["_source"] = *arrival.source;
          if (arrival.parsed_by) data["parsed_by"] = *arrival.parsed_by;
          if (arrival.parsed_by_name) data["parsed_by_name"] = *arrival.parsed_by_name;
        }
        auto [id, gone] = model.add(data);
        switch (path) {
          case 0: {
            AddResult r = store.add(data);
            EXPECT_EQ(r.id, id);
            EXPECT_EQ(r.eviction.evicted_ids, gone);
            break;
          }
          case 1: {
            EvictionResult ev;
            StoredPtr e = store.add_stored(data, &ev);
            EXPECT_EQ(e->id, id);
            EXPECT_EQ(e->text, records::write_json(Model::leaving(id, data)));
            EXPECT_EQ(ev.evicted_ids, gone);
            break;
          }
          case 2:
            EXPECT_EQ(store.add_prepared(LogStore::prepare(data))->id, id);
            break;
          case 3:
            EXPECT_EQ(store.add_prepared(LogStore::prepare_received(entry, arrival))->id, id);
            break;
          default:
            EXPECT_EQ(store.add_prepared(LogStore::prepare_received_member(member, arrival))->id, id);
            break;
        }
      } else if (op < 25) {
        const std::string id = some_id();
        const bool was = model.pinned.contains(id);
        if (shapes.pick(2)) {
          EXPECT_EQ(store.toggle_pin(id), !was);
          was ? (void)model.pinned.erase(id) : (void)model.pinned.insert(id);
        } else if (shapes.pick(2)) {
          EXPECT_EQ(store.pin(id), !was);
          model.pinned.insert(id);
        } else {
          EXPECT_EQ(store.unpin(id), was);
          model.pinned.erase(id);
        }
        EXPECT_EQ(store.is_pinned(id), model.pinned.contains(id));
      } else if (op < 27) {
        std::unordered_set<std::string> guards;
        for (std::size_t k = shapes.pick(4); k > 0; --k) guards.insert(some_id());
        store.set_guard_ids(guards);
        model.guards = std::move(guards);
      } else if (op < 29) {
        const bool paused = shapes.pick(2) != 0;
        const bool was = model.paused;
        store.set_paused(paused);
        model.paused = paused;
        if (was && !paused) model.enforce();
      } else if (op < 31) {
        const std::size_t max = 1 + shapes.pick(14);
        model.max_logs = max;
        EXPECT_EQ(store.set_max_logs(max), model.enforce());
      } else if (op < 32) {
        EXPECT_EQ(store.enforce_capacity().evicted_ids, model.enforce());
      } else if (op < 34) {
        const bool keep = shapes.pick(2) != 0;
        std::vector<std::string> removed;
        std::vector<Model::Entry> kept;
        for (auto& e : model.entries)
          (keep && model.pinned.contains(e.id) ? (kept.push_back(e), void()) : removed.push_back(e.id));
        model.entries = std::move(kept);
        EXPECT_EQ(store.clear(keep), removed);
        replaced = true;
      } else if (op < 35) {
        store.clear_pins();
        model.pinned.clear();
      } else if (op < 37) {
        // Without a pipeline, or with the grok step (its lines parsed the
        // long way).
        const bool with_pipeline = shapes.pick(2) != 0;
        std::size_t count = 0;
        for (auto& e : model.entries) {
          auto raw = LogStore::raw_text(e.data);
          if (!raw) continue;
          Json value;
          pipeline::PipelineOutcome outcome;
          if (with_pipeline) outcome = pipeline::parse_with_pipeline(*raw, grok_pipeline, processors);
          if (with_pipeline && !outcome.no_match && outcome.parsed_by) {
            value = Json{{"Structured",
                          {{"raw", *raw},
                           {"format", *outcome.format},
                           {"fields", outcome.fields.value_or(Json::object())}}},
                         {"parsed_by", outcome.parsed_by->to_string()},
                         {"parsed_by_name", *outcome.parsed_by_name}};
          } else {
            value = LogEntry::from_line(*raw).to_value();
          }
          if (e.data.is_object()) {
            if (auto it = e.data.find("_received_at"); it != e.data.end()) value["_received_at"] = *it;
            if (auto it = e.data.find("_source"); it != e.data.end()) value["_source"] = *it;
          }
          e.data = value;
          e.value = Model::leaving(e.id, value);
          ++count;
        }
        EXPECT_EQ(with_pipeline ? store.reparse(&grok_pipeline, &processors)
                                : store.reparse(nullptr, nullptr),
                  count);
        replaced = true;
      } else {
        expect_same_pages(store, model, shapes);
      }
      const std::uint64_t g = store.sequenced_snapshot().generation;
      EXPECT_EQ(g != generation, replaced);
      generation = g;
      ASSERT_NO_FATAL_FAILURE(expect_same(store, model)) << "step " << step << " op " << op;
      columns_decided = std::max(columns_decided, store.column_figures().decided);
      columns_counted = std::max(columns_counted, store.column_figures().aggregations);
    }
  }
  // The comparisons and counts above came from the columns, not only from
  // the entries one by one.
  EXPECT_GT(columns_decided, 0u);
  EXPECT_GT(columns_counted, 0u);
  // Packed entries kept their ids both ways.
  EXPECT_GT(g_computed_ids, 0u);
  EXPECT_GT(g_text_ids, 0u);
}

// Entries built ahead with reserved ids and stored a batch at a time leave
// the store as the same entries added one at a time: the same entries, ids,
// evictions and eviction count, with pins, guards, pauses and limit changes
// between the batches (and the occasional entry added the usual way after
// ids were reserved).
TEST(StoreModel, BatchesOfBuiltEntriesAgreeWithOneAtATime) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shapes shapes{rng};
    const std::size_t limit = 1 + shapes.pick(30);
    LogStore store(limit, &test_clock, LogStore::own_id_counter());
    Model model;
    model.max_logs = limit;
    start_clock(seed, store, model);
    auto some_id = [&] { return any_id(model, shapes); };
    for (int step = 0; step < 150; ++step) {
      const std::size_t op = shapes.pick(10);
      if (op < 6) {
        const std::size_t k = 1 + shapes.pick(40);
        std::vector<Json> data;
        std::vector<LogStore::Prepared> prepared;
        for (std::size_t i = 0; i < k; ++i) {
          if (shapes.pick(2)) {
            data.push_back(shapes.data());
            prepared.push_back(LogStore::prepare(data.back()));
            continue;
          }
          // A received line, packed where its shape allows.
          const LogEntry entry = shapes.entry();
          LogStore::Arrival arrival;
          arrival.received_at = "2026-12-15T10:00:0" + std::to_string(shapes.pick(10)) + "+00:00";
          Json d = entry.to_value();
          d["_received_at"] = arrival.received_at;
          data.push_back(std::move(d));
          prepared.push_back(LogStore::prepare_received(entry, arrival));
        }
        const std::uint64_t first = store.reserve_ids(k);
        std::vector<StoredPtr> built;
        for (std::size_t i = 0; i < k; ++i) {
          built.push_back(store.build(prepared[i], first + i));
          // A pin of an entry not stored yet protects it once it is.
          if (shapes.pick(20) == 0) {
            const std::string id(built.back()->id);
            store.pin(id);
            model.pinned.insert(id);
          }
        }
        if (shapes.pick(8) == 0) {
          // Stored the usual way after the ids above were reserved: the
          // batch still goes in the order of the ids.
          const Json d = shapes.data();
          const std::string id = store.add(d).id;
          ASSERT_EQ(std::stoull(id.substr(id.rfind('-') + 1)), first + k);
          for (std::size_t i = 0; i < k; ++i) model.add(data[i]);
          model.add(d);
          store.add_built(built);
          // One at a time, the entry added first met a store without the
          // batch: the entries are compared, the passes are taken as counted.
          model.evictions = store.eviction_count();
        } else {
          for (std::size_t i = 0; i < k; ++i) model.add(data[i]);
          store.add_built(built);
        }
      } else if (op < 7) {
        const std::string id = some_id();
        if (model.pinned.contains(id)) {
          store.unpin(id);
          model.pinned.erase(id);
        } else {
          store.pin(id);
          model.pinned.insert(id);
        }
      } else if (op < 8) {
        std::unordered_set<std::string> guards;
        for (std::size_t k = shapes.pick(4); k > 0; --k) guards.insert(some_id());
        store.set_guard_ids(guards);
        model.guards = std::move(guards);
      } else if (op < 9) {
        const bool paused = shapes.pick(3) == 0;
        const bool was = model.paused;
        store.set_paused(paused);
        model.paused = paused;
        if (was && !paused) model.enforce();
      } else {
        const std::size_t max = 1 + shapes.pick(30);
        model.max_logs = max;
        EXPECT_EQ(store.set_max_logs(max), model.enforce());
      }
      ASSERT_NO_FATAL_FAILURE(expect_same(store, model)) << "step " << step << " op " << op;
    }
  }
}

}  // namespace
}  // namespace brindlex::log_store
