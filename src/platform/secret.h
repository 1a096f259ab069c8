#pragma once
// Secrets of the shell: random tokens and their comparison.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::platform {

// `bytes` bytes from the operating system's random source, as lowercase
// hexadecimal (two digits a byte). Throws std::runtime_error when the source
// fails.
std::string random_hex(std::size_t bytes);

// Whether two secrets are equal, in a time that does not depend on where they
// first differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace brindlex::platform
