#pragma once
// The default set of named grok patterns, as one table of project data.

#include <span>
#include <string_view>
#include <utility>

namespace brindlex::grok::detail {

// (name, definition) rows, ascending by name.
std::span<const std::pair<std::string_view, std::string_view>> default_pattern_table();

}  // namespace brindlex::grok::detail
