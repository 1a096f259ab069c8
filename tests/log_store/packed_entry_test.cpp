// Received entries of the common shapes are kept packed (the line once, the
// fields as slices of it, the arrival time as a number) and their text is
// written when read: it must be byte for byte the text of the entry built the
// long way, and entries that do not fit the packed form are kept as text.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "log_store/aggregate.h"
#include "log_store/entry_form.h"
#include "lines/log_entry.h"
#include "log_store/log_store.h"
#include "records/json.h"

namespace brindlex::log_store {

using lines::LogEntry;
namespace {

std::int64_t fixed_clock() {
  return 1'700'000'000'123;
}
// 3 ms after 2024-01-15T10:00:00.120: ids the packed parts keep as numbers.
std::int64_t near_clock() {
  return 1'705'312'800'123;
}

LogStore::Arrival arrival(std::string at, std::optional<std::string> source = std::nullopt,
                          std::optional<std::string> parsed_by = std::nullopt) {
  LogStore::Arrival a;
  a.received_at = std::move(at);
  a.source = std::move(source);
  if (parsed_by) {
    a.parsed_by = *parsed_by;
    a.parsed_by_name = "name of " + *parsed_by;
  }
  return a;
}

// The stored text of `data` with the store's id, the long way.
std::string long_way(Json data, const LogStore::Arrival& a, const std::string& id) {
  data["_received_at"] = a.received_at;
  if (a.source) data["_source"] = *a.source;
  if (a.parsed_by) data["parsed_by"] = *a.parsed_by;
  if (a.parsed_by_name) data["parsed_by_name"] = *a.parsed_by_name;
  data["id"] = id;
  return records::write_json(data);
}

void expect_text(const StoredPtr& e, const std::string& want, bool packed) {
  EXPECT_EQ(e->text.packed() != nullptr, packed) << want;
  EXPECT_EQ(e->text.str(), want);
  EXPECT_EQ(e->text.size(), want.size());
  EXPECT_EQ(std::string(std::string_view(e->text)), want);
  EXPECT_EQ(e->text, want);
  EXPECT_EQ(records::write_json(e->with_id()), want);
}

TEST(PackedEntry, ReceivedTimesAreKeptAsNumbersOnlyInTheTabsOwnSpelling) {
  struct Case {
    const char* text;
    bool packed;
  };
  const Case cases[] = {
      {"2026-12-15T10:00:00+00:00", true},
      {"1970-01-01T00:00:00+00:00", true},
      {"2024-02-29T23:59:59.999+00:00", true},
      {"2024-01-15T10:30:00.120+00:00", true},
      {"2024-01-15T10:30:00.000120+00:00", true},
      {"2024-01-15T10:30:00.000000120+00:00", true},
      {"2262-04-11T23:47:15.999999999+00:00", true},
      {"2262-04-11T23:47:16+00:00", false},  // near the end of a signed 64-bit count of nanoseconds
      {"1969-12-31T23:59:59+00:00", false},
      {"2024-01-15T10:30:00.120000+00:00", false},  // not the fewest digits
      {"2024-01-15T10:30:00.1+00:00", false},
      {"2024-01-15T10:30:00.000+00:00", false},
      {"2023-02-29T10:30:00+00:00", false},  // no such day
      {"2024-01-15T10:30:00Z", false},
      {"2024-01-15T10:30:00+01:00", false},
      {"2024-01-15 10:30:00+00:00", false},
      {"2024-01-15T10:30:60+00:00", false},
      {"", false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::int64_t> t = detail::received_time(c.text);
    EXPECT_EQ(t.has_value(), c.packed);
    if (t) {
      std::string back;
      detail::append_received_time(back, *t);
      EXPECT_EQ(back, c.text);
    }
    // Either way the entry's text holds the time as it was given.
    LogStore store(10, &fixed_clock, LogStore::own_id_counter());
    const LogStore::Arrival a = arrival(c.text);
    const StoredPtr e = store.add_prepared(LogStore::prepare_received(LogEntry::plain("x"), a));
    expect_text(e, long_way(LogEntry::plain("x").to_value(), a, std::string(e->id)), c.packed);
  }
}

TEST(PackedEntry, EveryKindIsWrittenAsTheLongWayWritesIt) {
  const std::string line =
      "10.0.0.1 - - [15/Jan/2024:10:00:00 +0000] \"GET /a?q=\\\"x\\\" HTTP/1.1\" 500 12 \"-\" "
      "\"caf\u00e9\t\x01\"";
  const std::string_view v(line);
  // Fields of a grok match: slices of the line, and one value of its own.
  const std::string stamp = "2024-01-15T10:00:00";
  const std::vector<LogStore::StringField> fields = {
      {"agent", v.substr(v.rfind('"', v.size() - 2) + 1, 8)},
      {"clientip", v.substr(0, 8)},
      {"empty", v.substr(0, 0)},
      {"response", v.substr(v.find("500"), 3)},
      {"timestamp", stamp},
      {"\u00e9\"name", v.substr(9, 1)},
  };
  Json fields_value = Json::object();
  for (const auto& f : fields) fields_value[std::string(f.name)] = std::string(f.value);

  for (const auto& a :
       {arrival("2024-01-15T10:00:00.5+00:00"), arrival("2024-01-15T10:00:00.500+00:00"),
        arrival("2024-01-15T10:00:01.500+00:00", "tcp:\"9000\"", "uuid-1"),
        arrival("2024-01-15T10:00:01+00:00", std::nullopt, "uuid-2")}) {
    SCOPED_TRACE(a.received_at);
    const bool packable = detail::received_time(a.received_at).has_value();
    LogStore store(100, &fixed_clock, LogStore::own_id_counter());
    auto add = [&](LogStore::Prepared p) { return store.add_prepared(std::move(p)); };

    StoredPtr e = add(LogStore::prepare_received_strings(line, fields, "grok", a));
    expect_text(e, long_way(LogEntry::structured(line, "grok", fields_value).to_value(), a,
                            std::string(e->id)),
                packable);

    // Written as the program writes values (no escape where none is needed).
    const std::string value = "{\"a\":[1,{\"b\":null}],\"msg\":\"caf\u00e9 \\\"q\\\"\"}";
    e = add(LogStore::prepare_received_json(line, value, a));
    expect_text(e,
                long_way(LogEntry::json(line, *records::parse_json(value)).to_value(), a,
                         std::string(e->id)),
                packable);
    e = add(LogStore::prepare_received_json_fields(line, value, "json", a));
    expect_text(e,
                long_way(LogEntry::structured(line, "json", *records::parse_json(value)).to_value(),
                         a, std::string(e->id)),
                packable);

    // Entries built as values: plain, JSON and parsed ones are packed;
    // parsed ones with a confidence, raw and multi-line ones stay text.
    const std::vector<std::pair<LogEntry, bool>> entries = {
        {LogEntry::plain(line), packable},
        {LogEntry::plain(""), packable},
        {LogEntry::json(line, Json::array({1, "x"})), packable},
        {LogEntry::structured(line, "regex", fields_value), packable},
        {LogEntry::structured(line, "regex", Json(5)), packable},
        {LogEntry::structured(line, "regex", fields_value, 0.5f), false},
        {LogEntry::raw(line), false},
        {LogEntry::multiline({"a", "b"}, "grok"), false},
    };
    for (const auto& [entry, packed] : entries) {
      e = add(LogStore::prepare_received(entry, a));
      expect_text(e, long_way(entry.to_value(), a, std::string(e->id)), packed);
    }

    // A line with nothing to escape, and a value of the entry's own that
    // has: the slices and that value are each sized as they are written.
    const std::string plain_line = "2024-01-15 10:00:00 status installed libc6:amd64 2.36-9";
    const std::string_view p(plain_line);
    const std::string own = "10:00\t\"00\"\n";
    const std::vector<LogStore::StringField> plain_fields = {
        {"content", p.substr(20)}, {"stamp", own}, {"when", p.substr(0, 19)}};
    Json plain_value = Json::object();
    for (const auto& f : plain_fields) plain_value[std::string(f.name)] = std::string(f.value);
    e = add(LogStore::prepare_received_strings(plain_line, plain_fields, "grok", a));
    expect_text(e, long_way(LogEntry::structured(plain_line, "grok", plain_value).to_value(), a,
                            std::string(e->id)),
                packable);
  }
}

// A grok match names only the groups that took part, so one processor's
// entries, packed one after another, differ in their field names alone (or
// in which field is kept whole): each is written with its own names.
TEST(PackedEntry, EntriesThatDifferOnlyInTheirFieldNamesKeepTheirOwn) {
  const std::string line = "GET /a HTTP/1.1 200";
  const std::string_view v(line);
  const std::string whole = "made";
  using Fields = std::vector<LogStore::StringField>;
  const std::vector<Fields> sets = {
      {{"path", v.substr(4, 2)}, {"verb", v.substr(0, 3)}},
      {{"path", v.substr(4, 2)}, {"version", v.substr(12, 3)}},
      {{"path", v.substr(4, 2)}},
      {{"path", v.substr(4, 2)}, {"verb", whole}},
      {{"path", whole}, {"verb", v.substr(0, 3)}},
      {{"path", v.substr(4, 2)}, {"verb", v.substr(0, 3)}},
  };
  LogStore store(100, &fixed_clock, LogStore::own_id_counter());
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00+00:00", "tcp:9000", "uuid-1");
  for (int round = 0; round < 2; ++round)
    for (const Fields& fields : sets) {
      Json value = Json::object();
      for (const auto& f : fields) value[std::string(f.name)] = std::string(f.value);
      SCOPED_TRACE(value.dump());
      const StoredPtr e =
          store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", a));
      expect_text(e, long_way(LogEntry::structured(line, "grok", value).to_value(), a,
                              std::string(e->id)),
                  true);
    }
}

TEST(PackedEntry, FieldsThatAreNotSlicesOfTheLineKeepTheEntryAsText) {
  const std::string line = "GET 500";
  const std::string other = "elsewhere";
  const std::string more = "more";
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00+00:00");
  LogStore store(10, &fixed_clock, LogStore::own_id_counter());
  // One value outside the line is the entry's own; two cannot be.
  const std::vector<std::pair<std::vector<LogStore::StringField>, bool>> cases = {
      {{{"a", other}, {"b", std::string_view(line).substr(4)}}, true},
      {{{"a", other}, {"b", more}}, false},
      {{}, true},
  };
  for (const auto& [fields, packed] : cases) {
    Json value = Json::object();
    for (const auto& f : fields) value[std::string(f.name)] = std::string(f.value);
    const StoredPtr e =
        store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", a));
    expect_text(e, long_way(LogEntry::structured(line, "grok", value).to_value(), a,
                            std::string(e->id)),
                packed);
  }
}

// A JSON line's object keeps its members as slices of the line wherever the
// line holds them as they are written; the text stays that of the long way,
// and queries and aggregation read the same object.
TEST(PackedEntry, JsonMembersAreSlicesOfTheLineWhereTheLineHoldsThem) {
  struct Case {
    const char* line;
    bool sliced;
  };
  const Case cases[] = {
      {R"({"ts":"2024-01-15T10:00:00Z","level":"info","msg":"a, b","seq":5})", true},
      {R"({"user":{"id":1,"tags":["x","y"]},"level":"warn","time":"10:00"})", true},
      // "timestamp" is added: the entry keeps it itself.
      {R"({"level":"info","msg":"a message long enough to be worth slicing"})", true},
      // The same member text inside a string serves as well as the member.
      {R"({"x":"\"b\":1 and more text here","b":1})", true},
      {R"({"a":1,"a":2,"level":"debug","msg":"last one counts"})", true},
      // Written differently from the line: nothing to slice.
      {R"({"a": 1, "b": "x", "ts": 0})", false},
      {R"({"msg":"caf\u00e9"})", false},
      {R"({})", false},
      {R"([1,2,3])", false},
  };
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00.250+00:00");
  LogStore store(100, &fixed_clock, LogStore::own_id_counter());
  std::vector<StoredPtr> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LogEntry entry = LogEntry::from_line(c.line);
    ASSERT_EQ(entry.kind(), LogEntry::Kind::Json);
    const StoredPtr e = store.add_prepared(LogStore::prepare_received(entry, a));
    expect_text(e, long_way(entry.to_value(), a, std::string(e->id)), true);
    EXPECT_EQ(detail::Packed(e->text.packed()).form() == detail::Form::JsonMembers, c.sliced);
    stored.push_back(e);
  }
  // A query and the aggregation read the members.
  std::vector<StoredPtr> kept = stored;
  filter_stored(kept, "level = \"info\"", "message", nullptr);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], stored[0]);
  EXPECT_EQ(kept[1], stored[2]);
  const AggregatedFields counts = aggregate_entries(stored, HiddenFields{}, "message");
  ASSERT_TRUE(counts.contains("level"));
  std::map<std::string, std::uint64_t> levels;
  for (const auto& bucket : counts.at("level")) levels[bucket.value] = bucket.count;
  EXPECT_EQ(levels, (std::map<std::string, std::uint64_t>{{"debug", 1}, {"info", 2}, {"warn", 1}}));
}

// The packed parts of an entry, byte by byte: the flags (the sizes' width, a
// computed id and its width, ordered places, the layout place's width, a
// received time near the layout's first, no own bytes), a one-byte layout
// place, the id's size, the received time as its difference to the layout's
// first in six bytes, the line's size (one byte while it fits; no own
// bytes, so no size of theirs), the fields' places in the order of the line
// (each its gap after the one before and its length in one byte), the line,
// the own bytes and the id as its numbers (the insertion number in 24 bits,
// the milliseconds past the received time in 16, their low byte in the
// header). Around them the entry's
// block holds only its record of 8 bytes (its count of holders and its
// text's size).
TEST(PackedEntry, PackedPartsAreTheLineAndAFewBytesAroundIt) {
  auto le = [](std::uint64_t v, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += static_cast<char>(v >> (8 * k) & 0xFF);
    return out;
  };
  // The line holds b before a: the places follow the line's order.
  const std::string line = "GET 500";
  const std::string_view v(line);
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00.120+00:00");
  const std::int64_t nanos = *detail::received_time(a.received_at);
  LogStore store(10, &near_clock, LogStore::own_id_counter());
  const std::vector<LogStore::StringField> fields = {{"a", v.substr(4, 3)}, {"b", v.substr(0, 3)}};
  const StoredPtr e =
      store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok-ab", a));
  ASSERT_NE(e->text.packed(), nullptr);
  const detail::Packed p(e->text.packed());
  const std::string id(e->id);
  EXPECT_EQ(id, "log-1705312800123-1");
  const char flags = static_cast<char>(detail::kNarrowSizes | detail::kComputedId |
                                      detail::kShortId | detail::kOrderedPlaces |
                                      detail::kNearReceived | detail::kNoOwn);
  ASSERT_LT(p.layout().index, 0x100);
  ASSERT_EQ(p.layout().received_base.load(), nanos);  // the layout's first entry
  // The id's milliseconds past the received time (3) take the place of its
  // size; its insertion number and the milliseconds' high byte follow.
  const std::string want = flags + le(p.layout().index, 1) + '\x03' + le(0, 6) + le(7, 1) +
                           std::string("\x02\x03\x23", 3) + line + le(1, 4);
  ASSERT_EQ(p.size(), want.size());
  EXPECT_EQ(std::string(e->text.packed(), want.size()), want);
  EXPECT_EQ(detail::layout_at(p.layout().index), &p.layout());
  EXPECT_EQ(p.layout().names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e->id.size(), id.size());
  EXPECT_EQ(e->id.sequence(), 1u);
  EXPECT_NE(e->text.str().find(",\"id\":\"" + id + "\""), std::string::npos);
  EXPECT_EQ(p.field(0), "500");
  EXPECT_EQ(p.field(1), "GET");

  // Each byte read back: a changed byte changes what is read.
  std::string bytes = want;
  bytes[9] = 6;  // the line one byte shorter
  EXPECT_EQ(detail::Packed(bytes.data()).raw(), "GET 50");
  bytes = want;
  bytes[12] = 0x22;  // the second field in the line (a) two bytes long
  EXPECT_EQ(detail::Packed(bytes.data()).field(0), "50");
  bytes = want;
  bytes[12] = 0x43;  // two bytes after the first one
  EXPECT_EQ(detail::Packed(bytes.data()).field(0), std::string_view("00\x01", 3));  // into the id
  bytes = want;
  bytes[12] = 0x22;
  bytes[11] = 0x02;  // the first field in the line (b) two bytes long
  EXPECT_EQ(detail::Packed(bytes.data()).field(1), "GE");
  EXPECT_EQ(detail::Packed(bytes.data()).field(0), " 5");
  bytes = want;
  bytes[3] = 1;
  EXPECT_EQ(detail::Packed(bytes.data()).received(), nanos + 1);
  bytes = want;
  bytes[8] = static_cast<char>(0xFF);  // the difference's sign
  EXPECT_EQ(detail::Packed(bytes.data()).received(), nanos - (std::int64_t{1} << 40));
  // The id's numbers: the insertion number's low byte, the milliseconds'
  // low byte, the sign of the milliseconds, a received time a second later.
  auto id_of = [](const std::string& b) {
    std::string out;
    detail::Packed(b.data()).append_id(out);
    return out;
  };
  EXPECT_EQ(id_of(want), id);
  const std::size_t at = want.size() - 4;
  bytes = want;
  bytes[at] = 7;
  EXPECT_EQ(id_of(bytes), "log-1705312800123-7");
  bytes = want;
  bytes[at + 2] = 1;
  EXPECT_EQ(id_of(bytes), "log-1705312800123-65537");
  bytes = want;
  bytes[2] = 4;
  EXPECT_EQ(id_of(bytes), "log-1705312800124-1");
  bytes = want;
  bytes[at + 3] = 1;  // 256 ms more
  EXPECT_EQ(id_of(bytes), "log-1705312800379-1");
  bytes = want;
  bytes[2] = static_cast<char>(0xFD);
  bytes[at + 3] = static_cast<char>(0xFF);  // -3
  EXPECT_EQ(id_of(bytes), "log-1705312800117-1");
  EXPECT_EQ(detail::Packed(bytes.data()).id_size(), id.size());
  bytes = want;
  const std::int64_t later = 1'000'000'000;
  std::memcpy(bytes.data() + 3, &later, 6);
  ASSERT_EQ(detail::Packed(bytes.data()).received(), nanos + 1'000'000'000);
  EXPECT_EQ(id_of(bytes), "log-1705312801123-1");

  // Two entries cut one after the other: the first one's block is its
  // record and its packed parts, rounded to 4 bytes.
  const StoredPtr next =
      store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok-ab", a));
  const auto block = reinterpret_cast<const char*>(next.get()) - reinterpret_cast<const char*>(e.get());
  EXPECT_EQ(sizeof(StoredLog), 8u);
  EXPECT_GE(block, static_cast<std::ptrdiff_t>(want.size() + sizeof(StoredLog)));
  EXPECT_LE(block, static_cast<std::ptrdiff_t>(want.size() + sizeof(StoredLog) + 3));
}

// The other forms of the same parts, byte by byte: places as offsets and
// lengths where they overlap (a field inside another), two-byte sizes for a
// line past 255 bytes, places whose gap or length does not fit a byte, and
// an id in eight bytes (the insertion number in 40 bits, the milliseconds in
// 24) once the numbers do not fit five.
TEST(PackedEntry, WiderPartsAreReadBackByteForByte) {
  auto le = [](std::uint64_t v, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += static_cast<char>(v >> (8 * k) & 0xFF);
    return out;
  };
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00.120+00:00");
  const std::int64_t nanos = *detail::received_time(a.received_at);

  // Overlapping fields: offsets and lengths, one byte each.
  {
    const std::string line = "GET 500";
    const std::string_view v(line);
    LogStore store(10, &near_clock, LogStore::own_id_counter());
    const std::vector<LogStore::StringField> fields = {{"all", v}, {"code", v.substr(4, 3)}};
    const StoredPtr e =
        store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok-nest", a));
    const detail::Packed p(e->text.packed());
    const char flags = static_cast<char>(detail::kNarrowSizes | detail::kComputedId |
                                        detail::kShortId | detail::kNearReceived | detail::kNoOwn);
    const std::string want = flags + le(p.layout().index, 1) + '\x03' + le(0, 6) + le(7, 1) +
                             std::string("\x00\x07\x04\x03", 4) + line + le(1, 4);
    EXPECT_EQ(std::string(e->text.packed(), p.size()), want);
    std::string bytes = want;
    bytes[12] = 0;
    EXPECT_EQ(detail::Packed(bytes.data()).field(1), "GET");
    EXPECT_EQ(p.field(0), line);
  }
  // A line of 300 bytes: two-byte sizes; a gap of 7 and a length of 290 take
  // the escape byte and two LEB128 numbers each.
  {
    const std::string line = "abcdefghij" + std::string(290, 'x');
    const std::string_view v(line);
    LogStore store(10, &near_clock, LogStore::own_id_counter());
    const std::vector<LogStore::StringField> fields = {{"head", v.substr(0, 3)},
                                                       {"tail", v.substr(10)}};
    const StoredPtr e =
        store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok-long", a));
    const detail::Packed p(e->text.packed());
    const char flags = static_cast<char>(detail::kComputedId | detail::kShortId |
                                        detail::kOrderedPlaces | detail::kNearReceived |
                                        detail::kNoOwn);
    const std::string places = std::string("\x03\xE0\x07", 3) + le(0xA2, 1) + le(0x02, 1);
    const std::string want = flags + le(p.layout().index, 1) + '\x03' + le(0, 6) + le(300, 2) +
                             le(places.size(), 1) + places + line + le(1, 4);
    EXPECT_EQ(std::string(e->text.packed(), p.size()), want);
    EXPECT_EQ(p.field(1), v.substr(10));
    std::string bytes = want;
    bytes[14] = 6;  // a gap of 6
    EXPECT_EQ(detail::Packed(bytes.data()).field(1), v.substr(9, 290));
    bytes = want;
    bytes[15] = static_cast<char>(0xA1);  // a length of 289
    EXPECT_EQ(detail::Packed(bytes.data()).field(1), v.substr(10, 289));
  }
  // Empty places after the last one that is not are left out; one before it
  // stays (a byte 0: no gap, no length).
  {
    const std::string line = "GET 500";
    const std::string_view v(line);
    LogStore store(10, &near_clock, LogStore::own_id_counter());
    // The layout learns the order a, b, c, d from its first entry (the
    // empty ones last).
    const std::vector<LogStore::StringField> first = {
        {"a", v.substr(0, 3)}, {"b", v.substr(4, 3)}, {"c", ""}, {"d", ""}};
    const StoredPtr e0 =
        store.add_prepared(LogStore::prepare_received_strings(line, first, "grok-empty", a));
    EXPECT_EQ(detail::Packed(e0->text.packed()).layout().line_order.load()->order,
              (std::vector<std::uint8_t>{0, 1, 2, 3}));
    struct Case {
      std::vector<LogStore::StringField> fields;
      std::string places;
    };
    const Case cases[] = {
        {first, std::string("\x02\x03\x23", 3)},
        {{{"a", ""}, {"b", v.substr(4, 3)}, {"c", ""}, {"d", ""}}, std::string("\x02\x00\x83", 3)},
        {{{"a", v.substr(0, 3)}, {"b", ""}, {"c", ""}, {"d", v.substr(6, 1)}},
         std::string("\x04\x03\x00\x00\x61", 5)},
        {{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, std::string("\x00", 1)},
    };
    for (const Case& c : cases) {
      const StoredPtr e =
          store.add_prepared(LogStore::prepare_received_strings(line, c.fields, "grok-empty", a));
      const detail::Packed p(e->text.packed());
      ASSERT_NE(p.layout().received_base.load(), detail::Layout::kNoReceivedBase);
      EXPECT_EQ(std::string(e->text.packed() + 10, c.places.size()), c.places);
      EXPECT_EQ(p.raw().data() - e->text.packed(), static_cast<std::ptrdiff_t>(10 + c.places.size()));
      Json value = Json::object();
      for (std::size_t k = 0; k < c.fields.size(); ++k) {
        EXPECT_EQ(p.field(k), c.fields[k].value) << k;
        value[std::string(c.fields[k].name)] = std::string(c.fields[k].value);
      }
      expect_text(e, long_way(LogEntry::structured(line, "grok-empty", value).to_value(), a, std::string(e->id)), true);
    }
    // A changed size of the places reads a left-out place back as empty
    // (and the line one byte earlier).
    std::string bytes(e0->text.packed(), detail::Packed(e0->text.packed()).size());
    bytes[10] = 1;
    EXPECT_EQ(detail::Packed(bytes.data()).field(1), "");
    EXPECT_EQ(detail::Packed(bytes.data()).field(0), "\x23GE");
  }
  // Insertion numbers past 24 bits and milliseconds past 16 take eight bytes.
  {
    detail::StoreId id{1'705'312'800'123, (std::uint64_t{1} << 24) + 5};
    auto c = detail::encode_computed_id(nanos, id);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->short_form);
    EXPECT_EQ(c->bits, id.n | std::uint64_t{3} << 40);
    EXPECT_EQ(detail::decode_computed_id(nanos, c->bits, false).n, id.n);
    id = {1'705'312'800'120 + 40'000, 9};
    c = detail::encode_computed_id(nanos, id);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->short_form);
    EXPECT_EQ(detail::decode_computed_id(nanos, c->bits, false).ms, id.ms);
    id = {1'705'312'800'120 - 32'768, 9};
    c = detail::encode_computed_id(nanos, id);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->short_form);
    EXPECT_EQ(c->bits, 9 | std::uint64_t{0x8000} << 24);
    EXPECT_EQ(c->head(), '\0');
    EXPECT_EQ(c->after(), 9 | std::uint64_t{0x80} << 24);
    EXPECT_EQ(detail::decode_computed_id(nanos, c->bits, true).ms, id.ms);
    EXPECT_EQ(detail::decode_computed_id(nanos, c->bits, true).n, 9u);
  }
}

// The header's other widths, each read back as the long way writes the
// entry: a received time far from the layout's first (eight bytes), a layout
// place past 255 (two bytes), own bytes (their size after the line's).
TEST(PackedEntry, HeaderFormsReadBackAsTheLongWayWritesThem) {
  LogStore store(1000, &near_clock, LogStore::own_id_counter());
  const std::string line = "GET 500";
  const std::string_view v(line);
  const std::vector<LogStore::StringField> fields = {{"a", v.substr(0, 3)}, {"b", v.substr(4)}};
  const Json value = {{"a", "GET"}, {"b", "500"}};
  struct Case {
    const char* received;
    const char* format;
    bool near;
  };
  const Case cases[] = {
      {"2024-01-15T10:00:00.120+00:00", "grok-far", true},
      {"2024-01-15T10:00:00.121+00:00", "grok-far", true},
      {"2024-01-15T09:00:00.120+00:00", "grok-far", true},  // an hour before the first
      {"2030-01-15T10:00:00.120+00:00", "grok-far", false},  // years after it
      {"1971-01-15T10:00:00.120+00:00", "grok-far", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    const LogStore::Arrival a = arrival(c.received);
    const StoredPtr e = store.add_prepared(LogStore::prepare_received_strings(line, fields, c.format, a));
    ASSERT_NE(e->text.packed(), nullptr);
    const detail::Packed p(e->text.packed());
    EXPECT_EQ((e->text.packed()[detail::kFlagsAt] & detail::kNearReceived) != 0, c.near);
    EXPECT_EQ(p.received(), *detail::received_time(c.received));
    expect_text(e, long_way(LogEntry::structured(line, c.format, value).to_value(), a, std::string(e->id)), true);
  }
  // Layouts past the 256th take two bytes for their place.
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00.120+00:00");
  bool wide = false;
  for (int k = 0; k < 300; ++k) {
    const std::string format = "grok-many-" + std::to_string(k);
    const StoredPtr e = store.add_prepared(LogStore::prepare_received_strings(line, fields, format, a));
    ASSERT_NE(e->text.packed(), nullptr);
    const detail::Packed p(e->text.packed());
    EXPECT_EQ((e->text.packed()[detail::kFlagsAt] & detail::kWideLayout) != 0, p.layout().index > 0xFF);
    wide = wide || p.layout().index > 0xFF;
    EXPECT_EQ(p.field(0), "GET");
    EXPECT_EQ(p.field(1), "500");
    expect_text(e, long_way(LogEntry::structured(line, format, value).to_value(), a, std::string(e->id)), true);
  }
  EXPECT_TRUE(wide);
  // Own bytes: their size follows the line's.
  const std::string fields_text = R"({"n":5,"s":"x"})";
  const StoredPtr e = store.add_prepared(LogStore::prepare_received_json_fields(line, fields_text, "json", a));
  ASSERT_NE(e->text.packed(), nullptr);
  const char* packed = e->text.packed();
  EXPECT_EQ(packed[detail::kFlagsAt] & detail::kNoOwn, 0);
  EXPECT_EQ(detail::Packed(packed).own(), fields_text);
  expect_text(e, long_way(LogEntry::structured(line, "json", *records::parse_json(fields_text)).to_value(), a, std::string(e->id)), true);
}

// Lines or own bytes past 64 KiB take four-byte sizes, and read back the same.
TEST(PackedEntry, LongLinesAndValuesTakeWideSizes) {
  const LogStore::Arrival a = arrival("2024-01-15T10:00:00+00:00");
  LogStore store(10, &fixed_clock, LogStore::own_id_counter());
  const std::string short_line = "x";
  for (const std::size_t size : {std::size_t{0xFFFF}, std::size_t{0x10000}, std::size_t{70'000}}) {
    SCOPED_TRACE(size);
    const std::string line(size, 'l');
    StoredPtr e = store.add_prepared(LogStore::prepare_received(LogEntry::plain(line), a));
    expect_text(e, long_way(LogEntry::plain(line).to_value(), a, std::string(e->id)), true);
    EXPECT_EQ(e->text.packed()[detail::kFlagsAt] & detail::kWideSizes, size > 0xFFFF ? 1 : 0);
    EXPECT_EQ(detail::Packed(e->text.packed()).raw(), line);
    // Fields far into the line take four-byte places and lengths.
    const std::string_view v(line);
    const std::vector<LogStore::StringField> fields = {{"head", v.substr(0, 2)},
                                                       {"tail", v.substr(size - 300)}};
    Json fields_value = {{"head", std::string(v.substr(0, 2))},
                         {"tail", std::string(v.substr(size - 300))}};
    e = store.add_prepared(LogStore::prepare_received_strings(line, fields, "grok", a));
    expect_text(e,
                long_way(LogEntry::structured(line, "grok", fields_value).to_value(), a,
                         std::string(e->id)),
                true);
    EXPECT_EQ(detail::Packed(e->text.packed()).field(1), v.substr(size - 300));
    // A value of its own that long, beside a short line.
    const std::string value = "{\"v\":\"" + std::string(size - 8, 'v') + "\"}";
    e = store.add_prepared(LogStore::prepare_received_json_fields(short_line, value, "json", a));
    expect_text(e,
                long_way(LogEntry::structured(short_line, "json", *records::parse_json(value))
                             .to_value(),
                         a, std::string(e->id)),
                true);
    EXPECT_EQ(e->text.packed()[detail::kFlagsAt] & detail::kWideSizes, value.size() > 0xFFFF ? 1 : 0);
    EXPECT_EQ(detail::Packed(e->text.packed()).own(), value);
  }
}

// An id is found from its place in the entry: inside the text, after it
// (an id the text holds escaped) or after the packed parts.
TEST(PackedEntry, IdsAreReadFromTheirPlaceInTheEntry) {
  for (const std::string& id :
       std::vector<std::string>{"log-1-1", "with \"quotes\"", "", std::string(300, 'i')}) {
    SCOPED_TRACE(id);
    const StoredPtr e = StoredLog::make(id, Json{{"a", 1}});
    EXPECT_EQ(e->id, id);
    EXPECT_EQ(e->id.size(), id.size());
    EXPECT_EQ(std::string(e->id), id);
    EXPECT_EQ(e->with_id().at("id"), id);
    const char* const block = reinterpret_cast<const char*>(e.get());
    const IdText text = e->id.text();
    EXPECT_GE(text.view().data(), block + sizeof(StoredLog));
  }
  LogStore store(10, &fixed_clock, LogStore::own_id_counter());
  const StoredPtr a = store.add_stored(Json{{"a", 1}});
  const StoredPtr b = store.add_prepared(
      LogStore::prepare_received(LogEntry::plain("p"), arrival("2024-01-15T10:00:00+00:00")));
  EXPECT_EQ(a->id, "log-1700000000123-1");
  EXPECT_EQ(b->id, "log-1700000000123-2");
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->id + "!", "log-1700000000123-1!");
}

// A view of a packed entry's text stays valid while the thread reads up to
// eight more packed texts that way.
TEST(PackedEntry, ViewsOfWrittenTextsOutliveTheNextReads) {
  LogStore store(100, &fixed_clock, LogStore::own_id_counter());
  std::vector<StoredPtr> entries;
  for (int k = 0; k < 9; ++k)
    entries.push_back(store.add_prepared(LogStore::prepare_received(
        LogEntry::plain("line " + std::to_string(k)), arrival("2024-01-15T10:00:00+00:00"))));
  std::vector<std::string_view> views;
  for (const auto& e : entries) views.push_back(e->text);
  for (std::size_t k = 1; k < views.size(); ++k) EXPECT_EQ(views[k], entries[k]->text.str());
}

}  // namespace
}  // namespace brindlex::log_store
