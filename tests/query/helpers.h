#pragma once
// Test helpers: JSON literals written in the test sources.

#include <string_view>

#include "query/query.h"

namespace brindlex::query::testing {

// Builds a value from a JSON literal of the test itself (trusted text, not
// outside input).
inline Json json(std::string_view literal) {
  return Json::parse(literal);
}

}  // namespace brindlex::query::testing
