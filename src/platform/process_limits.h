#pragma once
// Limits of the process that the program sets for itself.

#include <cstdint>

#include "records/result.h"

namespace brindlex::platform {

// Raises the soft limit of open descriptors to the hard limit (or, when the
// hard limit is unlimited, to the most the kernel allows), so that many
// connections, tailed files and sources do not run out early. Returns the
// limit now in force; the error is the system's text.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace brindlex::platform
