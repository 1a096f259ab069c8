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
//   header: the layout's place (u16), the width of the two sizes (u8: 0 for
//   two bytes each, 1 for four), the id's size (u8), the received time
//   (nanoseconds since the epoch, i64), the raw size and the own size (u16
//   each while both fit, else u32 each);
//   Strings: for each field but the own one, its offset and length in the
//   line (1, 2 or 4 bytes each, by the line's size); JsonMembers: the number
//   of members (1 byte), then each member's offset and length in the line
//   followed by the own bytes (1, 2 or 4 bytes each, by their joint size);
//   then the line, the own bytes (Strings: the own field's value; JsonValue,
//   JsonFields: V; JsonMembers: the members the line does not hold), the id.
inline constexpr std::size_t kIdSizeAt = 3;
inline constexpr std::size_t kReceivedAt = 4;
inline constexpr std::size_t kSizesAt = 12;
inline std::size_t header_size(bool wide_sizes) { return kSizesAt + (wide_sizes ? 8 : 4); }
inline bool wide_sizes(std::size_t raw_size, std::size_t own_size) {
  return raw_size > 0xFFFF || own_size > 0xFFFF;
}
// Sets the id's size in packed parts written by pack().
inline void set_packed_id_size(char* packed, std::size_t size) {
  packed[kIdSizeAt] = static_cast<char>(size);
}

inline std::size_t offset_width(std::size_t raw_size) {
  return raw_size < 0x100 ? 1 : raw_size < 0x10000 ? 2 : 4;
}

// A packed entry, read.
class Packed {
 public:
  explicit Packed(const char* p) : p_(p) {
    std::uint16_t index = 0;
    std::memcpy(&index, p, sizeof index);
    layout_ = layout_at(index);
    std::memcpy(&received_, p + kReceivedAt, 8);
    if (p[2]) {
      std::memcpy(&raw_size_, p + kSizesAt, 4);
      std::memcpy(&own_size_, p + kSizesAt + 4, 4);
      offsets_ = kSizesAt + 8;
    } else {
      std::uint16_t raw = 0, own = 0;
      std::memcpy(&raw, p + kSizesAt, 2);
      std::memcpy(&own, p + kSizesAt + 2, 2);
      raw_size_ = raw;
      own_size_ = own;
      offsets_ = kSizesAt + 4;
    }
    id_size_ = static_cast<unsigned char>(p[kIdSizeAt]);
    if (layout_->form == Form::JsonMembers) {
      width_ = offset_width(std::size_t{raw_size_} + own_size_);
      members_ = static_cast<unsigned char>(p[offsets_]);
      ++offsets_;
      raw_at_ = offsets_ + 2 * width_ * members_;
      return;
    }
    width_ = offset_width(raw_size_);
    const std::size_t sliced =
        layout_->form == Form::Strings ? layout_->names.size() - (layout_->own >= 0 ? 1 : 0) : 0;
    raw_at_ = offsets_ + 2 * width_ * sliced;
  }

  const Layout& layout() const { return *layout_; }
  Form form() const { return layout_->form; }
  std::int64_t received() const { return received_; }
  std::string_view raw() const { return {p_ + raw_at_, raw_size_}; }
  std::string_view own() const { return {p_ + raw_at_ + raw_size_, own_size_}; }
  std::string_view id() const { return {p_ + raw_at_ + raw_size_ + own_size_, id_size_}; }
  std::size_t field_count() const { return layout_->names.size(); }
  // The value of field k (Strings).
  std::string_view field(std::size_t k) const {
    const int kept = layout_->own;
    if (static_cast<int>(k) == kept) return own();
    const std::size_t slot = kept >= 0 && static_cast<int>(k) > kept ? k - 1 : k;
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
  std::size_t size() const { return raw_at_ + raw_size_ + own_size_ + id_size_; }

 private:
  std::size_t read(std::size_t at) const {
    std::uint32_t v = 0;
    std::memcpy(&v, p_ + at, width_);  // little-endian
    return v;
  }

  const char* p_;
  const Layout* layout_ = nullptr;
  std::int64_t received_ = 0;
  std::uint32_t raw_size_ = 0;
  std::uint32_t own_size_ = 0;
  std::size_t id_size_ = 0;
  std::size_t width_ = 1;
  std::size_t members_ = 0;
  std::size_t offsets_ = 0;
  std::size_t raw_at_ = 0;
};

// Packs the parts (everything but the id, whose size byte is left 0) into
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

// Appends the entry's text.
void append_packed_text(std::string& out, const Packed& p);

// The received time of an arrival text written as the tab writes it
// ("2024-01-15T10:30:00.120+00:00"), as nanoseconds since the epoch; none
// for any other text or a time outside 1970-2262.
std::optional<std::int64_t> received_time(std::string_view text);
// Writes a received time as the tab writes it.
void append_received_time(std::string& out, std::int64_t nanos);

}  // namespace brindlex::log_store::detail
