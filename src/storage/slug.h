#pragma once
// File-name slugs of library items: lower-case ASCII letters, ASCII digits
// and "-" only. Letters are lower-cased, digits kept; a run of white space,
// "-" and "_" gives one "-" (other characters are dropped and do not end the
// run); trailing "-" are removed; an empty slug becomes `fallback`.

#include <string>
#include <string_view>

namespace brindlex::storage {

std::string slugify(std::string_view name, std::string_view fallback);

}  // namespace brindlex::storage
