#pragma once
// Hashing of 16-byte UUID values for unordered containers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records/uuid.h"

namespace brindlex::storage {

struct UuidHash {
  std::size_t operator()(const records::Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

}  // namespace brindlex::storage
