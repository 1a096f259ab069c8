#pragma once
// The part of a stored pattern that a grok step reads when it names a stored
// pattern by id. Callers build the map from the pattern store.

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/library.h"
#include "records/uuid.h"

namespace brindlex::log_parser {

// Hash of a UUID for the hash maps keyed by id (stored patterns, processors).
struct UuidHash {
  std::size_t operator()(const records::Uuid& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

struct StoredPatternRef {
  records::Uuid id;
  std::string pattern;
  std::vector<records::NamedPattern> additional_patterns;  // in order
};

using StoredPatternMap = std::unordered_map<records::Uuid, StoredPatternRef, UuidHash>;

}  // namespace brindlex::log_parser
