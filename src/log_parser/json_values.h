#pragma once
// Reads JSON values one after another from the start of a text, for texts
// that hold more than one value (or one value followed by other text). The
// value rules are the record layer's: strict syntax, nesting of at most
// `kMaxJsonDepth` arrays and objects, the last of two equal keys kept,
// non-negative integers up to 2^64-1 unsigned, negative ones down to -2^63
// signed, every other number (fraction, exponent, larger integers, "-0") a
// double, and a number too large for a double refused.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace brindlex::log_parser {

// Arrays and objects may nest this deep; one level more fails.
inline constexpr int kMaxJsonDepth = 127;

// Appends the values read from the start of `text` to `out` and returns how
// many were read. Values may be separated by JSON whitespace; a number, true,
// false or null must be followed by whitespace, a delimiter or the end.
// Reading stops at the end of the text or at the first value that does not
// parse (that failure is dropped).
std::size_t read_json_values(std::string_view text, std::vector<nlohmann::json>& out);

// Reads exactly one value that fills the whole of `text` (JSON whitespace
// around it allowed). Returns false when the text is not one such value.
bool read_single_json_value(std::string_view text, nlohmann::json& out);

}  // namespace brindlex::log_parser
