#include "log_store/entry_form.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "lines/utc_time.h"
#include "records/datetime.h"
#include "records/json.h"
#include "records/json_size.h"

namespace brindlex::log_store::detail {

std::atomic<const Layout*> g_layouts[kMaxLayouts];

namespace {

// Enough for every processor, source and field set a user meets; a stream of
// lines that keeps making new ones (each a new set of names) is kept as text
// past it.
constexpr std::size_t kMaxLayoutKey = 16 * 1024;

struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, const Layout*> by_key;
  std::deque<Layout> layouts;  // never freed: entries point at them
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every entry, also at exit
  return *r;
}

void append_part(std::string& key, std::string_view part) {
  const auto n = static_cast<std::uint32_t>(part.size());
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(part);
}

constexpr std::string_view kStructuredFields = "{\"Structured\":{\"fields\":";
constexpr std::string_view kFormat = ",\"format\":";
constexpr std::string_view kRaw = ",\"raw\":";
constexpr std::string_view kJsonRaw = "{\"Json\":{\"raw\":";
constexpr std::string_view kValue = ",\"value\":";
constexpr std::string_view kPlain = "{\"Plain\":";
constexpr std::string_view kReceived = ",\"_received_at\":\"";
constexpr std::string_view kId = ",\"id\":\"";

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

const Layout* intern_layout(Form form, std::string_view format, std::string_view source,
                            std::string_view parsed, std::span<const std::string_view> names,
                            int own) {
  // Each thread keeps the few layouts it used last (an entry that may take
  // one of two forms asks for both in turn), compared part by part with
  // what is asked: the same parts make the same key.
  thread_local const Layout* recent[4] = {};
  thread_local std::size_t next_recent = 0;
  auto is = [&](const Layout& l) {
    return l.form == form && l.own == own && l.format == format && l.source == source &&
           l.parsed == parsed &&
           std::equal(l.names.begin(), l.names.end(), names.begin(), names.end());
  };
  for (const Layout* r : recent)
    if (r && is(*r)) return r;
  thread_local std::string key;
  key.clear();
  key += static_cast<char>(form);
  put(key, own);
  append_part(key, format);
  append_part(key, source);
  append_part(key, parsed);
  for (std::string_view n : names) append_part(key, n);
  if (key.size() > kMaxLayoutKey) return nullptr;

  Registry& r = registry();
  std::lock_guard lk(r.mu);
  auto it = r.by_key.find(key);
  if (it == r.by_key.end()) {
    if (r.layouts.size() >= kMaxLayouts) return nullptr;
    Layout& l = r.layouts.emplace_back();
    l.form = form;
    l.format = format;
    l.source = source;
    l.parsed = parsed;
    l.own = own;
    l.index = static_cast<std::uint16_t>(r.layouts.size() - 1);
    for (std::size_t k = 0; k < names.size(); ++k) {
      l.names.emplace_back(names[k]);
      std::string written = k ? "," : "";
      records::append_json_string(written, names[k]);
      written += ':';
      l.keys.push_back(std::move(written));
    }
    g_layouts[l.index].store(&l, std::memory_order_release);
    it = r.by_key.emplace(key, &l).first;
  }
  const Layout*& slot = recent[next_recent++ % std::size(recent)];
  slot = it->second;
  return slot;
}

namespace {

// Where the members of an object's text are kept: each at its place in the
// line when the line holds its text byte for byte, else among the kept
// bytes (placed after the line).
struct PlacedMembers {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;  // offset, length
  std::string kept;
};
thread_local PlacedMembers t_placed;

// Splits the compact text of an object (as this program writes it) into
// its members' texts and places them; false when the text is not an object
// with 1 to 255 members or when the places would cost more than they save.
bool place_members(std::string_view raw, std::string_view object) {
  PlacedMembers& out = t_placed;
  out.places.clear();
  out.kept.clear();
  if (object.size() < 2 || object.front() != '{' || object.back() != '}' || object == "{}")
    return false;
  std::size_t found = 0;
  auto place = [&](std::string_view member) {
    const void* at = member.empty() ? nullptr
                                    : ::memmem(raw.data(), raw.size(), member.data(), member.size());
    std::size_t offset;
    if (at) {
      offset = static_cast<std::size_t>(static_cast<const char*>(at) - raw.data());
      found += member.size();
    } else {
      offset = raw.size() + out.kept.size();
      out.kept += member;
    }
    out.places.emplace_back(static_cast<std::uint32_t>(offset),
                            static_cast<std::uint32_t>(member.size()));
  };
  int depth = 0;
  bool quoted = false;
  std::size_t start = 1;
  for (std::size_t k = 1; k + 1 < object.size(); ++k) {
    const char c = object[k];
    if (quoted) {
      if (c == '\\')
        ++k;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      place(object.substr(start, k - start));
      start = k + 1;
    }
  }
  place(object.substr(start, object.size() - 1 - start));
  if (out.places.size() > 0xFF) return false;
  const std::size_t width = offset_width(raw.size() + out.kept.size());
  return found > 1 + 2 * width * out.places.size();
}

}  // namespace

namespace {

void put_leb128(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

std::uint32_t get_leb128(const char*& p) {
  std::uint32_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

// The order in the line of non-empty places that follow one another without
// overlapping (the empty ones last), or none.
std::optional<Layout::Order> order_of(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& places) {
  const std::size_t n = places.size();
  Layout::Order o;
  o.order.resize(n);
  for (std::size_t s = 0; s < n; ++s) o.order[s] = static_cast<std::uint8_t>(s);
  std::stable_sort(o.order.begin(), o.order.end(), [&](std::uint8_t a, std::uint8_t b) {
    const bool ea = places[a].second == 0, eb = places[b].second == 0;
    if (ea != eb) return eb;
    return !ea && places[a].first < places[b].first;
  });
  std::uint64_t end = 0;
  for (std::uint8_t s : o.order) {
    if (places[s].second == 0) break;
    if (places[s].first < end) return std::nullopt;
    end = std::uint64_t{places[s].first} + places[s].second;
  }
  o.rank.resize(n);
  for (std::size_t r = 0; r < n; ++r) o.rank[o.order[r]] = static_cast<std::uint8_t>(r);
  return o;
}

}  // namespace

bool write_ordered_places(const Layout& l,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& places,
                          std::string& out) {
  out.clear();
  if (places.empty() || places.size() > kMaxOrderedPlaces) return false;
  const Layout::Order* order = l.line_order.load(std::memory_order_acquire);
  if (!order) {
    // Learned from the first entry, set once and never freed (like the
    // layout); a thread that lost the race uses the one that won. When the
    // first entry's places overlap, the order is empty: the layout's
    // entries keep offsets and lengths.
    auto learned = order_of(places);
    auto* mine = new Layout::Order(learned ? std::move(*learned) : Layout::Order{});
    const Layout::Order* expected = nullptr;
    if (l.line_order.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
      order = mine;
    } else {
      delete mine;
      order = expected;
    }
  }
  if (order->order.size() != places.size()) return false;
  std::uint64_t end = 0;
  // The size of the places up to the last that is not empty: the empty ones
  // after it are left out (read as empty).
  std::size_t kept = 0;
  for (std::uint8_t s : order->order) {
    const auto [offset, length] = places[s];
    // An empty place is read as empty wherever it is: it stays at the end
    // of the one before.
    const std::uint64_t start = length == 0 ? end : offset;
    if (start < end) return false;
    const std::uint64_t gap = start - end;
    if (gap < 7 && length < 32) {
      out += static_cast<char>(gap << 5 | length);
    } else {
      out += static_cast<char>(0xE0);
      put_leb128(out, static_cast<std::uint32_t>(gap));
      put_leb128(out, length);
    }
    if (length != 0) kept = out.size();
    end = start + length;
    if (out.size() > 0xFF) return false;
  }
  out.resize(kept);
  return true;
}

std::string_view Packed::escaped_field(std::size_t rank) const {
  const char* at = p_ + offsets_;
  const char* const last = p_ + raw_at_;
  std::uint32_t end = 0;
  for (std::size_t r = 0;; ++r) {
    if (at == last) return {p_ + raw_at_, 0};  // an empty place left out
    const auto b = static_cast<unsigned char>(*at++);
    std::uint32_t gap, length;
    if (b < 0xE0) {
      gap = b >> 5;
      length = b & 31;
    } else {
      gap = get_leb128(at);
      length = get_leb128(at);
    }
    if (r == rank) return {p_ + raw_at_ + end + gap, length};
    end += gap + length;
  }
}

std::optional<std::size_t> pack(const PackInput& in, std::string& out) {
  const Layout& l = *in.layout;
  if (in.raw.size() > std::numeric_limits<std::uint32_t>::max() / 2 ||
      in.own.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    return std::nullopt;
  const std::size_t raw_text = records::json_string_size(in.raw);
  std::size_t size = 0;
  switch (l.form) {
    case Form::Strings: {
      if (in.values.size() != l.names.size()) return std::nullopt;
      size = kStructuredFields.size() + 1;
      // A line with nothing to escape has nothing to escape in its slices
      // either: those are sized without being read again.
      const bool plain_raw = raw_text == in.raw.size() + 2;
      const auto raw_at = reinterpret_cast<std::uintptr_t>(in.raw.data());
      for (std::size_t k = 0; k < in.values.size(); ++k) {
        const std::string_view v = in.values[k];
        const auto at = reinterpret_cast<std::uintptr_t>(v.data());
        const bool slice = at >= raw_at && at + v.size() <= raw_at + in.raw.size();
        size += l.keys[k].size() + (plain_raw && slice ? v.size() + 2 : records::json_string_size(v));
      }
      size += 1 + kFormat.size() + l.format.size() + kRaw.size() + raw_text + 1;
      break;
    }
    case Form::JsonValue:
    case Form::JsonMembers:
      size = kJsonRaw.size() + raw_text + kValue.size() + in.own.size() + 1;
      break;
    case Form::JsonFields:
      size = kStructuredFields.size() + in.own.size() + kFormat.size() + l.format.size() +
             kRaw.size() + raw_text + 1;
      break;
    case Form::Plain:
      size = kPlain.size() + raw_text;
      break;
  }
  size += kReceived.size() + in.received_text.size() + 1 + l.source.size() + kId.size() + 1 +
          l.parsed.size() + 1;

  std::string_view own = in.own;
  if (l.form == Form::JsonMembers) {
    if (!place_members(in.raw, in.own)) return std::nullopt;
    own = t_placed.kept;
  }

  out.clear();
  const std::size_t width = offset_width(in.raw.size());
  const bool wide = wide_sizes(in.raw.size(), own.size());
  const bool narrow = !wide && narrow_sizes(in.raw.size(), own.size());
  out.reserve(24 + 2 * width * in.values.size() + in.raw.size() + in.own.size() + 64);
  // The layout's received_base is the first time packed with it.
  std::int64_t base = l.received_base.load(std::memory_order_relaxed);
  if (base == Layout::kNoReceivedBase) {
    // Set once; an entry that set it first leaves its time in `base`.
    if (l.received_base.compare_exchange_strong(base, in.received, std::memory_order_relaxed))
      base = in.received;
  }
  std::int64_t delta = 0;
  const bool near = !__builtin_sub_overflow(in.received, base, &delta) &&
                    delta <= kNearReceived6 && delta >= -kNearReceived6 - 1;
  unsigned char flags = wide ? kWideSizes : narrow ? kNarrowSizes : 0;
  if (l.index > 0xFF) flags |= kWideLayout;
  if (near) flags |= kNearReceived;
  if (own.empty()) flags |= kNoOwn;
  out += static_cast<char>(flags);
  out += static_cast<char>(l.index & 0xFF);
  if (l.index > 0xFF) out += static_cast<char>(l.index >> 8);
  out += '\0';  // the id's size, set when the id is known
  if (near)
    out.append(reinterpret_cast<const char*>(&delta), 6);  // little-endian
  else
    put(out, in.received);
  const std::size_t size_width = wide ? 4 : narrow ? 1 : 2;
  const auto raw_size = static_cast<std::uint32_t>(in.raw.size());
  const auto own_size = static_cast<std::uint32_t>(own.size());
  out.append(reinterpret_cast<const char*>(&raw_size), size_width);
  if (!own.empty()) out.append(reinterpret_cast<const char*>(&own_size), size_width);
  if (l.form == Form::JsonMembers) {
    const std::size_t w = offset_width(in.raw.size() + own.size());
    out += static_cast<char>(t_placed.places.size());
    for (const auto& [at, length] : t_placed.places) {
      out.append(reinterpret_cast<const char*>(&at), w);
      out.append(reinterpret_cast<const char*>(&length), w);
    }
  }
  if (l.form == Form::Strings) {
    const auto base = reinterpret_cast<std::uintptr_t>(in.raw.data());
    // The places of the fields but the own one, in their order.
    thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    places.clear();
    for (std::size_t k = 0; k < in.values.size(); ++k) {
      if (static_cast<int>(k) == l.own) continue;
      const std::string_view v = in.values[k];
      const auto at = reinterpret_cast<std::uintptr_t>(v.data());
      // Only a slice of the line is kept as its place (an empty value may
      // point anywhere: it is kept as an empty slice at the start).
      std::uint32_t offset = 0;
      if (!v.empty()) {
        if (at < base || at + v.size() > base + in.raw.size()) return std::nullopt;
        offset = static_cast<std::uint32_t>(at - base);
      }
      places.emplace_back(offset, static_cast<std::uint32_t>(v.size()));
    }
    thread_local std::string ordered;
    if (write_ordered_places(l, places, ordered) &&
        ordered.size() + 1 < 2 * width * places.size()) {
      out[kFlagsAt] = static_cast<char>(out[kFlagsAt] | static_cast<char>(kOrderedPlaces));
      out += static_cast<char>(ordered.size());
      out += ordered;
    } else {
      for (const auto& [offset, length] : places) {
        out.append(reinterpret_cast<const char*>(&offset), width);
        out.append(reinterpret_cast<const char*>(&length), width);
      }
    }
  }
  out += in.raw;
  out += own;
  return size;
}

namespace {

// ,"format":F,"raw":R} closing a Structured member.
void append_format_and_raw(std::string& out, const Layout& l, const Packed& p) {
  out += kFormat;
  out += l.format;
  out += kRaw;
  records::append_json_string(out, p.raw());
  out += '}';
}

}  // namespace

void append_packed_text(std::string& out, const Packed& p) {
  const Layout& l = p.layout();
  switch (l.form) {
    case Form::Strings: {
      out += kStructuredFields;
      out += '{';
      for (std::size_t k = 0; k < l.names.size(); ++k) {
        out += l.keys[k];
        records::append_json_string(out, p.field(k));
      }
      out += '}';
      append_format_and_raw(out, l, p);
      break;
    }
    case Form::JsonValue:
    case Form::JsonMembers:
      out += kJsonRaw;
      records::append_json_string(out, p.raw());
      out += kValue;
      p.append_json_text(out);
      out += '}';
      break;
    case Form::JsonFields:
      out += kStructuredFields;
      out += p.own();
      append_format_and_raw(out, l, p);
      break;
    case Form::Plain:
      out += kPlain;
      records::append_json_string(out, p.raw());
      break;
  }
  out += kReceived;
  append_received_time(out, p.received());
  out += '"';
  out += l.source;
  out += kId;
  p.append_id(out);
  out += '"';
  out += l.parsed;
  out += '}';
}

namespace {

constexpr std::int64_t kNanos = 1'000'000'000;
// 2262-04-11, the last day whose nanoseconds fit a signed 64-bit count.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanos;

bool digits(std::string_view s, std::size_t at, std::size_t n, std::int64_t& value) {
  value = 0;
  if (at + n > s.size()) return false;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    value = value * 10 + (s[k] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> received_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00
  std::int64_t y, mo, d, h, mi, s;
  if (text.size() < 25 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return std::nullopt;
  std::int64_t fraction = 0;
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t n = text.size() - 6 - (at + 1);
    if (n != 3 && n != 6 && n != 9) return std::nullopt;
    if (!digits(text, at + 1, n, fraction)) return std::nullopt;
    for (std::size_t k = n; k < 9; ++k) fraction *= 10;
    at += 1 + n;
  }
  if (text.substr(at) != "+00:00") return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  if (seconds < 0 || seconds >= kMaxSeconds) return std::nullopt;
  const std::int64_t nanos = seconds * kNanos + fraction;
  // Only the one spelling the tab writes (no day past the month's end, the
  // fewest fraction digits) is kept as a number.
  thread_local std::string check;
  check.clear();
  append_received_time(check, nanos);
  if (check != text) return std::nullopt;
  return nanos;
}

std::size_t write_store_id(char* out, const StoreId& id) {
  std::memcpy(out, "log-", 4);
  char* end = std::to_chars(out + 4, out + 24, id.ms).ptr;  // 20 characters at most
  *end++ = '-';
  end = std::to_chars(end, out + kMaxIdText, id.n).ptr;
  return static_cast<std::size_t>(end - out);
}

std::optional<StoreId> parse_store_id(std::string_view id) {
  if (!id.starts_with("log-") || id.size() > kMaxIdText) return std::nullopt;
  // The milliseconds may be negative ("log--5-1"), so the number is the part
  // after the last dash.
  const std::size_t dash = id.rfind('-');
  if (dash <= 4) return std::nullopt;
  StoreId out;
  const char* const end = id.data() + id.size();
  auto ms = std::from_chars(id.data() + 4, id.data() + dash, out.ms);
  auto n = std::from_chars(id.data() + dash + 1, end, out.n);
  if (ms.ec != std::errc() || ms.ptr != id.data() + dash || n.ec != std::errc() || n.ptr != end)
    return std::nullopt;
  // Only the one spelling write_store_id gives (no sign, zeros or "-0").
  char check[kMaxIdText];
  if (std::string_view(check, write_store_id(check, out)) != id) return std::nullopt;
  return out;
}

std::optional<ComputedId> encode_computed_id(std::int64_t received_nanos, const StoreId& id) {
  if (id.n > kComputedIdMaxN) return std::nullopt;
  std::int64_t delta = 0;
  if (__builtin_sub_overflow(id.ms, received_ms(received_nanos), &delta) ||
      delta > kComputedIdMaxDelta || delta < -kComputedIdMaxDelta - 1)
    return std::nullopt;
  if (id.n <= kShortIdMaxN && delta <= kShortIdMaxDelta && delta >= -kShortIdMaxDelta - 1)
    return ComputedId{id.n | (static_cast<std::uint64_t>(static_cast<std::uint16_t>(delta)) << 24),
                      true};
  return ComputedId{id.n | (static_cast<std::uint64_t>(delta) << 40), false};
}

StoreId decode_computed_id(std::int64_t received_nanos, std::uint64_t bits, bool short_form) {
  if (short_form) {
    const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits >> 24));
    return {received_ms(received_nanos) + delta, bits & kShortIdMaxN};
  }
  // The high 24 bits, sign-extended.
  const auto delta = static_cast<std::int64_t>(bits) >> 40;
  return {received_ms(received_nanos) + delta, bits & kComputedIdMaxN};
}

std::optional<ComputedId> computed_id_of(const char* packed, std::string_view id) {
  const auto parsed = parse_store_id(id);
  if (!parsed) return std::nullopt;
  return computed_id_of(packed, *parsed);
}

std::optional<ComputedId> computed_id_of(const char* packed, const StoreId& id) {
  return encode_computed_id(Packed(packed).received(), id);
}

void set_packed_id(char* packed, char* at, std::string_view id, std::optional<ComputedId> bits) {
  if (id.size() > 0xFF) std::abort();
  auto flags = static_cast<unsigned char>(static_cast<unsigned char>(packed[kFlagsAt]) &
                                          ~(kComputedId | kShortId));
  const std::size_t id_at = id_byte_at(packed);
  if (bits) {
    flags = static_cast<unsigned char>(flags | kComputedId | (bits->short_form ? kShortId : 0));
    packed[kFlagsAt] = static_cast<char>(flags);
    packed[id_at] = bits->head();
    const std::uint64_t after = bits->after();
    std::memcpy(at, &after, bits->bytes());  // little-endian
    return;
  }
  packed[id_at] = static_cast<char>(id.size());
  packed[kFlagsAt] = static_cast<char>(flags);
  if (!id.empty()) std::memcpy(at, id.data(), id.size());
}

void append_received_time(std::string& out, std::int64_t nanos) {
  lines::append_utc_rfc3339(out, records::Timestamp{nanos / kNanos, static_cast<std::uint32_t>(nanos % kNanos)});
}

}  // namespace brindlex::log_store::detail
