#include "log_store/entry_form.h"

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
  // one of two forms asks for both in turn).
  struct Recent {
    std::string key;
    const Layout* layout = nullptr;
  };
  thread_local Recent recent[4];
  thread_local std::size_t next_recent = 0;
  thread_local std::string key;
  key.clear();
  key += static_cast<char>(form);
  put(key, own);
  append_part(key, format);
  append_part(key, source);
  append_part(key, parsed);
  for (std::string_view n : names) append_part(key, n);
  for (const Recent& r : recent)
    if (r.layout && r.key == key) return r.layout;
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
  Recent& slot = recent[next_recent++ % std::size(recent)];
  slot.key = key;
  slot.layout = it->second;
  return slot.layout;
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
      for (std::size_t k = 0; k < in.values.size(); ++k)
        size += l.keys[k].size() + records::json_string_size(in.values[k]);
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
  out.reserve(header_size(wide) + 2 * width * in.values.size() + in.raw.size() + in.own.size() +
              64);
  put(out, l.index);
  out += wide ? kWideSizes : '\0';
  out += '\0';  // the id's size, set when the id is known
  put(out, in.received);
  if (wide) {
    put(out, static_cast<std::uint32_t>(in.raw.size()));
    put(out, static_cast<std::uint32_t>(own.size()));
  } else {
    put(out, static_cast<std::uint16_t>(in.raw.size()));
    put(out, static_cast<std::uint16_t>(own.size()));
  }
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
      const auto length = static_cast<std::uint32_t>(v.size());
      out.append(reinterpret_cast<const char*>(&offset), width);
      out.append(reinterpret_cast<const char*>(&length), width);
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

std::optional<std::uint64_t> encode_computed_id(std::int64_t received_nanos, const StoreId& id) {
  if (id.n > kComputedIdMaxN) return std::nullopt;
  std::int64_t delta = 0;
  if (__builtin_sub_overflow(id.ms, received_ms(received_nanos), &delta) ||
      delta > kComputedIdMaxDelta || delta < -kComputedIdMaxDelta - 1)
    return std::nullopt;
  return id.n | (static_cast<std::uint64_t>(delta) << 40);
}

StoreId decode_computed_id(std::int64_t received_nanos, std::uint64_t bits) {
  // The high 24 bits, sign-extended.
  const auto delta = static_cast<std::int64_t>(bits) >> 40;
  return {received_ms(received_nanos) + delta, bits & kComputedIdMaxN};
}

std::optional<std::uint64_t> computed_id_of(const char* packed, std::string_view id) {
  const auto parsed = parse_store_id(id);
  if (!parsed) return std::nullopt;
  return computed_id_of(packed, *parsed);
}

std::optional<std::uint64_t> computed_id_of(const char* packed, const StoreId& id) {
  std::int64_t received = 0;
  std::memcpy(&received, packed + kReceivedAt, sizeof received);
  return encode_computed_id(received, id);
}

void set_packed_id(char* packed, char* at, std::string_view id, std::optional<std::uint64_t> bits) {
  if (id.size() > 0xFF) std::abort();
  packed[kIdSizeAt] = static_cast<char>(id.size());
  if (bits) {
    packed[kFlagsAt] = static_cast<char>(packed[kFlagsAt] | kComputedId);
    std::memcpy(at, &*bits, sizeof *bits);
    return;
  }
  packed[kFlagsAt] = static_cast<char>(packed[kFlagsAt] & ~kComputedId);
  if (!id.empty()) std::memcpy(at, id.data(), id.size());
}

void append_received_time(std::string& out, std::int64_t nanos) {
  lines::append_utc_rfc3339(out, records::Timestamp{nanos / kNanos, static_cast<std::uint32_t>(nanos % kNanos)});
}

}  // namespace brindlex::log_store::detail
