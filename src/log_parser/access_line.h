#pragma once
// A matcher of our own for the web-server access lines of the built-in
// patterns (%{COMMONAPACHELOG} and %{COMBINEDAPACHELOG} and the HTTPD_ names
// they stand for), about ten times faster than the expanded regular
// expression. It reads only the plain shape of such a line (an IPv4 client,
// user names of name characters, the usual time stamp, a request of a word,
// a path without quotes and an optional version, numbers or "-", quoted
// referrer and agent) and there gives exactly the captures the expression's
// search gives; for anything else it declines and the expression decides.

#include <string_view>
#include <vector>

#include "log_parser/grok.h"
#include "records/library.h"

namespace brindlex::log_parser {

enum class AccessLayout { None, Common, Combined };

// The layout a grok processor's pattern is, when it is one of the built-in
// access-line patterns as it stands (no pattern of the processor's own can
// change what the names mean); None otherwise.
AccessLayout access_layout(std::string_view pattern,
                           const std::vector<records::NamedPattern>& additional_patterns);

// The captures of the expression's search on `text`, in ascending name
// order, written into `out`, when `text` has the plain shape; false (and `out`
// unspecified) when this matcher cannot tell.
bool match_access_line(std::string_view text, AccessLayout layout, std::vector<grok::Capture>& out);

}  // namespace brindlex::log_parser
