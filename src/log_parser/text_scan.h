#pragma once
// Small text helpers shared by the parsers and the multiline splitter.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::log_parser {

// Byte length of the Unicode White_Space character that starts at `pos` of
// UTF-8 `text`, or 0 when the character there is not white space.
std::size_t white_space_length(std::string_view text, std::size_t pos);

// The lines of `text`: split at each line feed, a carriage return right
// before a line feed belonging to the terminator; the last line needs no
// terminator and a terminator at the very end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// The first line of `text` (as split_lines cuts them) that is not blank
// after trimming Unicode White_Space; nothing when every line is blank.
std::optional<std::string_view> first_non_blank_line(std::string_view text);

}  // namespace brindlex::log_parser
