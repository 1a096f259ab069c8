#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-",
// optional build metadata after "+"), compared by precedence: 1.0.10 is above
// 1.0.9, a pre-release is below its release, build metadata does not count.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace brindlex::platform {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;             // kept for display, ignored by comparisons
};

// Reads a version; a leading "v" is allowed. Numbers have no leading zeros,
// identifiers are non-empty [0-9A-Za-z-]. Error: "invalid version \"<text>\"".
Result<SemVer> parse_semver(std::string_view text);

// Precedence order: numbers first, then the pre-release (none is highest;
// numeric identifiers are below alphanumeric ones and compare as numbers; a
// shorter list that is a prefix of a longer one is lower).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace brindlex::platform
