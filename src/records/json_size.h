#pragma once
// Sizes of JSON text before it is written (sink.cpp).

#include <cstddef>
#include <string_view>

namespace brindlex::records {

// The number of bytes append_json_string appends for `text` (quotes included).
std::size_t json_string_size(std::string_view text);

}  // namespace brindlex::records
