#pragma once
// The packed form of a received entry (entry_form.cpp), private to the store.
//
// A received entry of a common shape is kept as its parts instead of its
// text: the received line once, the parsed fields that are slices of the
// line as offsets into it, the arrival time as a number, and everything that
// is the same for many entries of a tab (the processor that parsed them, its
// format, the field names, the source) in a shared layout. Its text is
// written from these parts whenever it is read, byte for byte the text the
// store would otherwise keep:
//
//   Strings     {"Structured":{"fields":{"a":"…",…},"format":F,"raw":R}, + arrival
//               (every field a string: a slice of the line, or the one value
//               the entry keeps itself, the "timestamp" made from "date" and
//               "time")
//   JsonValue   {"Json":{"raw":R,"value":V}, + arrival
//   JsonMembers the same, V an object whose members (as written) are kept
//               as slices of the line where the line holds them byte for
//               byte, the others as bytes of the entry's own
//   JsonFields  {"Structured":{"fields":V,"format":F,"raw":R}, + arrival
//   Plain       {"Plain":R, + arrival
//
// where the arrival keys are "_received_at":T[,"_source":S],"id":I
// [,"parsed_by":P][,"parsed_by_name":N]}. V is kept as written text.
//
// Layouts are interned process-wide and never freed, so an entry can refer to
// its layout by a plain pointer for as long as it lives, whatever store it
// left. Their number is capped; past the cap entries are kept as text.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::log_store::detail {

enum class Form : std::uint8_t { Strings, JsonValue, JsonFields, Plain, JsonMembers };

struct Layout {
  Form form = Form::Plain;
  // Written texts, quotes and escapes included.
  std::string format;  // the format's string (Strings, JsonFields)
  std::string source;  // ,"_source":"…" or empty
  std::string parsed;  // ,"parsed_by":"…",… or empty
  // Strings: the field names (ascending, each once) and the text written
  // before each value: "name": (with the comma before every one but the first).
  std::vector<std::string> names;
  std::vector<std::string> keys;
  int own = -1;  // Strings: the field whose value the entry keeps itself, or -1
  std::uint16_t index = 0;  // its place among the interned layouts
  // Strings: the order in the line of the fields kept as places (every field
  // but the own one, by their place among those), learned from the first
  // entry that had them one after the other, and set once: order[r] is the
  // r-th in the line, rank[s] the rank of place s. Null until then.
  struct Order {
    std::vector<std::uint8_t> order;
    std::vector<std::uint8_t> rank;
  };
  mutable std::atomic<const Order*> line_order{nullptr};
  // The received time of the first entry packed with the layout, set once:
  // entries received within kNearReceived of it keep their time as the
  // difference in six bytes. kNoReceivedBase until then.
  static constexpr std::int64_t kNoReceivedBase = std::numeric_limits<std::int64_t>::min();
  mutable std::atomic<std::int64_t> received_base{kNoReceivedBase};
};

// Layouts are few (a cap of kMaxLayouts) and never freed, so an entry names
// its layout by its place in this table (two bytes instead of a pointer).
// A place is set once, before any entry names it.
inline constexpr std::size_t kMaxLayouts = 4096;
extern std::atomic<const Layout*> g_layouts[kMaxLayouts];
inline const Layout* layout_at(std::uint16_t index) {
  return g_layouts[index].load(std::memory_order_acquire);
}

// The layout with these parts (interned), or null when there are too many.
const Layout* intern_layout(Form form, std::string_view format, std::string_view source,
                            std::string_view parsed, std::span<const std::string_view> names,
                            int own);

// The packed parts, as they follow the entry in its block:
//   header: flags (u8: the widths of what follows, see below), the layout's
//   place (u8, or u16 with kWideLayout), the id's size as text (u8; with
//   kShortId a byte of the id's numbers instead), the received time
//   (nanoseconds since the epoch: i64, or with kNearReceived the difference
//   to the layout's received_base in six bytes, signed), the raw size and the
//   own size (one byte each with kNarrowSizes, four with kWideSizes, else
//   two; no own size with kNoOwn, the own bytes then empty);
//   Strings: for each field but the own one, its offset and length in the
//   line (1, 2 or 4 bytes each, by the line's size), or with kOrderedPlaces
//   the size of the places (u8) and the places in the order of the line
//   (Layout::line_order): each field's start after the end of the one
//   before it (the gap) and its length, as one byte gap << 5 | length while
//   the gap is below 7 and the length below 32, else the byte 0xE0 and the
//   two as LEB128 numbers; empty places after the last that is not are left
//   out;
//   JsonMembers: the number of members (1 byte), then each member's offset
//   and length in the line followed by the own bytes (1, 2 or 4 bytes each,
//   by their joint size);
//   then the line, the own bytes (Strings: the own field's value; JsonValue,
//   JsonFields: V; JsonMembers: the members the line does not hold), the id
//   (its text, or with kComputedId its numbers, see ComputedId).
inline constexpr std::size_t kFlagsAt = 0;
inline constexpr unsigned char kWideSizes = 1;
inline constexpr unsigned char kComputedId = 2;
inline constexpr unsigned char kNarrowSizes = 4;
inline constexpr unsigned char kShortId = 8;
inline constexpr unsigned char kOrderedPlaces = 16;
inline constexpr unsigned char kWideLayout = 32;
inline constexpr unsigned char kNearReceived = 64;
inline constexpr unsigned char kNoOwn = 128;
// The place of the id's byte in the header.
inline std::size_t id_byte_at(const char* packed) {
  return (static_cast<unsigned char>(packed[kFlagsAt]) & kWideLayout) ? 3 : 2;
}
// How far from the layout's received_base a time is kept in six bytes.
inline constexpr std::int64_t kNearReceived6 = (std::int64_t{1} << 47) - 1;
// The most fields kept as ordered places.
inline constexpr std::size_t kMaxOrderedPlaces = 32;
inline bool wide_sizes(std::size_t raw_size, std::size_t own_size) {
  return raw_size > 0xFFFF || own_size > 0xFFFF;
}
inline bool narrow_sizes(std::size_t raw_size, std::size_t own_size) {
  return raw_size <= 0xFF && own_size <= 0xFF;
}

// The store's ids, "log-{ms}-{n}": the store's clock in milliseconds when the
// entry was stored and its insertion number.
struct StoreId {
  std::int64_t ms = 0;
  std::uint64_t n = 0;
};
// The most an id's text takes ("log-", 20 digits, "-", 20 digits).
inline constexpr std::size_t kMaxIdText = 45;
// Writes the id's text into `out` (kMaxIdText bytes); returns its size.
std::size_t write_store_id(char* out, const StoreId& id);
// The numbers of an id written exactly as write_store_id writes them; none
// for any other text.
std::optional<StoreId> parse_store_id(std::string_view id);

// A store id kept in a packed entry as its numbers, little-endian: in five
// bytes (kShortId) the insertion number in the low 24 bits and the
// milliseconds past the received time's in the high 16 (signed), where they
// fit, the lowest byte of the milliseconds in the header's place of the id's
// size and the other four after the parts; else in eight bytes after the
// parts, the insertion number in the low 40 bits and the milliseconds in the
// high 24 (signed). Ids outside that range keep their text. The size of a
// computed id's text is that of the text written from its numbers.
inline constexpr std::size_t kComputedIdBytes = 8;
inline constexpr std::size_t kShortIdBytes = 4;  // after the parts
inline constexpr std::uint64_t kComputedIdMaxN = (std::uint64_t{1} << 40) - 1;
inline constexpr std::int64_t kComputedIdMaxDelta = (std::int64_t{1} << 23) - 1;
inline constexpr std::uint64_t kShortIdMaxN = (std::uint64_t{1} << 24) - 1;
inline constexpr std::int64_t kShortIdMaxDelta = (std::int64_t{1} << 15) - 1;
inline std::int64_t received_ms(std::int64_t received_nanos) {
  const std::int64_t q = received_nanos / 1'000'000;
  return received_nanos % 1'000'000 < 0 ? q - 1 : q;
}
struct ComputedId {
  std::uint64_t bits = 0;  // the short form's five bytes or the long form's eight
  bool short_form = false;
  // The bytes after the parts, and the header's byte (the short form's
  // lowest byte of the milliseconds).
  std::size_t bytes() const { return short_form ? kShortIdBytes : kComputedIdBytes; }
  std::uint64_t after() const {
    return short_form ? (bits & 0xFFFFFF) | (bits >> 32 & 0xFF) << 24 : bits;
  }
  char head() const { return short_form ? static_cast<char>(bits >> 24 & 0xFF) : '\0'; }
};
// The bytes of `id` for an entry received at `received_nanos`, or none when
// it does not fit.
std::optional<ComputedId> encode_computed_id(std::int64_t received_nanos, const StoreId& id);
StoreId decode_computed_id(std::int64_t received_nanos, std::uint64_t bits, bool short_form);

// The bytes that keep `id` in the packed parts written by pack() when it is
// a store id that fits, else none (the id is kept as its text).
std::optional<ComputedId> computed_id_of(const char* packed, std::string_view id);
// The same for the id with these numbers.
std::optional<ComputedId> computed_id_of(const char* packed, const StoreId& id);
// Sets the id in packed parts written by pack(), `bits` from computed_id_of:
// at `at`, right after them, go its bytes, or else the id's text.
void set_packed_id(char* packed, char* at, std::string_view id, std::optional<ComputedId> bits);

inline std::size_t offset_width(std::size_t raw_size) {
  return raw_size < 0x100 ? 1 : raw_size < 0x10000 ? 2 : 4;
}

// A packed entry, read.
class Packed {
 public:
  explicit Packed(const char* p) : p_(p) {
    flags_ = static_cast<unsigned char>(p[kFlagsAt]);
    std::size_t at = 1;
    std::uint16_t index = static_cast<unsigned char>(p[at++]);
    if (flags_ & kWideLayout) index = static_cast<std::uint16_t>(index | static_cast<unsigned char>(p[at++]) << 8);
    layout_ = layout_at(index);
    id_byte_at_ = static_cast<std::uint8_t>(at);
    id_size_ = static_cast<unsigned char>(p[at++]);
    at += (flags_ & kNearReceived) ? 6 : 8;  // the received time, read by received()
    const bool own = !(flags_ & kNoOwn);
    if (flags_ & kNarrowSizes) {
      raw_size_ = static_cast<unsigned char>(p[at++]);
      if (own) own_size_ = static_cast<unsigned char>(p[at++]);
    } else if (flags_ & kWideSizes) {
      std::memcpy(&raw_size_, p + at, 4);
      at += 4;
      if (own) {
        std::memcpy(&own_size_, p + at, 4);
        at += 4;
      }
    } else {
      std::uint16_t v = 0;
      std::memcpy(&v, p + at, 2);
      raw_size_ = v;
      at += 2;
      if (own) {
        std::memcpy(&v, p + at, 2);
        own_size_ = v;
        at += 2;
      }
    }
    offsets_ = at;
    if (layout_->form == Form::JsonMembers) {
      width_ = offset_width(std::size_t{raw_size_} + own_size_);
      members_ = static_cast<unsigned char>(p[offsets_]);
      ++offsets_;
      raw_at_ = offsets_ + 2 * width_ * members_;
      return;
    }
    if (flags_ & kOrderedPlaces) {
      const std::size_t places = static_cast<unsigned char>(p[offsets_]);
      ++offsets_;
      raw_at_ = offsets_ + places;
      return;
    }
    width_ = offset_width(raw_size_);
    const std::size_t sliced =
        layout_->form == Form::Strings ? layout_->names.size() - (layout_->own >= 0 ? 1 : 0) : 0;
    raw_at_ = offsets_ + 2 * width_ * sliced;
  }

  const Layout& layout() const { return *layout_; }
  Form form() const { return layout_->form; }
  std::int64_t received() const {
    const char* at = p_ + id_byte_at_ + 1;
    if (flags_ & kNearReceived) {
      std::uint64_t d = 0;
      std::memcpy(&d, at, 6);
      // Sign-extended from 48 bits.
      return layout_->received_base.load(std::memory_order_relaxed) +
             (static_cast<std::int64_t>(d << 16) >> 16);
    }
    std::int64_t v = 0;
    std::memcpy(&v, at, 8);
    return v;
  }
  std::string_view raw() const { return {p_ + raw_at_, raw_size_}; }
  std::string_view own() const { return {p_ + raw_at_ + raw_size_, own_size_}; }
  // The id: kept as its numbers, or as text.
  bool computed_id() const { return (flags_ & kComputedId) != 0; }
  std::size_t id_size() const {
    if (!computed_id()) return id_size_;
    char id[kMaxIdText];
    return write_store_id(id, store_id());
  }
  // The id's text as kept (not a computed id).
  std::string_view kept_id() const { return {p_ + id_at(), id_size_}; }
  // A computed id's numbers.
  StoreId store_id() const {
    std::uint64_t bits = 0;
    const bool short_form = (flags_ & kShortId) != 0;
    std::memcpy(&bits, p_ + id_at(), short_form ? kShortIdBytes : kComputedIdBytes);
    if (short_form)
      bits = (bits & 0xFFFFFF) | std::uint64_t{static_cast<unsigned char>(p_[id_byte_at_])} << 24 |
             (bits >> 24 & 0xFF) << 32;
    return decode_computed_id(received(), bits, short_form);
  }
  // Writes the id's text into `out` (kMaxIdText bytes, or id_size() for a
  // kept id); returns its size.
  std::size_t write_id(char* out) const {
    if (computed_id()) return write_store_id(out, store_id());
    std::memcpy(out, p_ + id_at(), id_size_);
    return id_size_;
  }
  void append_id(std::string& out) const {
    if (!computed_id()) {
      out += kept_id();
      return;
    }
    char id[kMaxIdText];
    out.append(id, write_id(id));
  }
  std::size_t field_count() const { return layout_->names.size(); }
  // The value of field k (Strings).
  std::string_view field(std::size_t k) const {
    const int kept = layout_->own;
    if (static_cast<int>(k) == kept) return own();
    const std::size_t slot = kept >= 0 && static_cast<int>(k) > kept ? k - 1 : k;
    if (flags_ & kOrderedPlaces) return ordered_field(slot);
    const std::size_t at = read(offsets_ + 2 * width_ * slot);
    const std::size_t size = read(offsets_ + 2 * width_ * slot + width_);
    return {p_ + raw_at_ + at, size};
  }
  // JsonMembers: the written text of member k of V.
  std::size_t member_count() const { return members_; }
  std::string_view member(std::size_t k) const {
    const std::size_t at = read(offsets_ + 2 * width_ * k);
    const std::size_t size = read(offsets_ + 2 * width_ * k + width_);
    return {p_ + raw_at_ + at, size};
  }
  // The Json forms' V as written: in place, or (JsonMembers) put together
  // in `scratch`.
  std::string_view json_text(std::string& scratch) const {
    if (form() != Form::JsonMembers) return own();
    scratch.clear();
    append_json_text(scratch);
    return scratch;
  }
  void append_json_text(std::string& out) const {
    if (form() != Form::JsonMembers) {
      out += own();
      return;
    }
    out += '{';
    for (std::size_t k = 0; k < members_; ++k) {
      if (k) out += ',';
      out += member(k);
    }
    out += '}';
  }
  // The size of everything up to the id's end.
  std::size_t size() const {
    return id_at() + (!computed_id()            ? id_size_
                      : (flags_ & kShortId) != 0 ? kShortIdBytes
                                                 : kComputedIdBytes);
  }

 private:
  std::size_t id_at() const { return raw_at_ + raw_size_ + own_size_; }
  std::size_t read(std::size_t at) const {
    std::uint32_t v = 0;
    std::memcpy(&v, p_ + at, width_);  // little-endian
    return v;
  }
  // Place `slot` of ordered places: the places before it in the line are
  // summed (each byte gap << 5 | length while no escape comes first).
  std::string_view ordered_field(std::size_t slot) const {
    const std::size_t rank =
        layout_->line_order.load(std::memory_order_acquire)->rank[slot];
    const auto* b = reinterpret_cast<const unsigned char*>(p_ + offsets_);
    const std::size_t size = raw_at_ - offsets_;
    std::uint32_t end = 0;
    for (std::size_t r = 0; r < rank; ++r) {
      if (r == size) return {p_ + raw_at_, 0};  // an empty place left out
      if (b[r] >= 0xE0) return escaped_field(rank);
      end += (b[r] >> 5) + (b[r] & 31);
    }
    if (rank >= size) return {p_ + raw_at_, 0};
    if (b[rank] >= 0xE0) return escaped_field(rank);
    return {p_ + raw_at_ + end + (b[rank] >> 5), static_cast<std::size_t>(b[rank] & 31)};
  }
  // The same, read place by place (some place before it is escaped).
  std::string_view escaped_field(std::size_t rank) const;

  const char* p_;
  const Layout* layout_ = nullptr;
  std::uint32_t raw_size_ = 0;
  std::uint32_t own_size_ = 0;
  std::size_t id_size_ = 0;
  unsigned flags_ = 0;
  std::size_t width_ = 1;
  std::size_t members_ = 0;
  std::uint8_t id_byte_at_ = 0;
  std::size_t offsets_ = 0;
  std::size_t raw_at_ = 0;
};

// Packs the parts (everything but the id, whose size byte is left 0; see
// set_packed_id) into
// `out` and returns the size of the entry's text without its id; none when
// the parts do not fit the packed form (a field that is not a slice of the
// line, sizes too large). For Strings, `values[k]` is field k's value.
struct PackInput {
  const Layout* layout = nullptr;
  std::int64_t received = 0;
  std::string_view received_text;  // as written
  std::string_view raw;
  std::string_view own;  // Strings: the own field's value; Json forms: V (JsonMembers: an object's)
  std::span<const std::string_view> values;
};
std::optional<std::size_t> pack(const PackInput& in, std::string& out);

// Writes Strings places (offset, length, the fields but the own one in
// their order) as ordered places into `out`, learning the layout's order of
// the line from them when it has none; false when they do not follow that
// order or do not fit.
bool write_ordered_places(const Layout& l,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& places,
                          std::string& out);

// Appends the entry's text.
void append_packed_text(std::string& out, const Packed& p);

// The received time of an arrival text written as the tab writes it
// ("2024-01-15T10:30:00.120+00:00"), as nanoseconds since the epoch; none
// for any other text or a time outside 1970-2262.
std::optional<std::int64_t> received_time(std::string_view text);
// Writes a received time as the tab writes it.
void append_received_time(std::string& out, std::int64_t nanos);

}  // namespace brindlex::log_store::detail
