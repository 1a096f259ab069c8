#pragma once
// 128-bit UUIDs: the text forms the program reads and the one it writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "records/result.h"

namespace brindlex::records {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  bool is_nil() const;

  // A random version-4 UUID from the operating system's random source.
  static Uuid v4();

  // 36-character lower-case hyphenated text (8-4-4-4-12).
  std::string to_string() const;

  // Reads 32 hex digits, the hyphenated form, the hyphenated form in braces,
  // or the hyphenated form after "urn:uuid:"; digits in either case. The
  // error text is the failure detail, for example
  //   "invalid length: expected length 32 for simple format, found 3";
  // readers put "UUID parsing failed: " before it.
  static Result<Uuid> parse(std::string_view text);
};

// Hashing of UUID values for unordered containers.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

}  // namespace brindlex::records
