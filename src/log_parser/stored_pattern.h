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
using UuidHash = records::UuidHash;

struct StoredPatternRef {
  records::Uuid id;
  std::string pattern;
  std::vector<records::NamedPattern> additional_patterns;  // in order
};

using StoredPatternMap = std::unordered_map<records::Uuid, StoredPatternRef, UuidHash>;

}  // namespace brindlex::log_parser
