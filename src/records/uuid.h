#pragma once
// 128-bit UUIDs: the text forms the program reads and the one it writes.

#include <array>
#include <cstdint>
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

}  // namespace brindlex::records
