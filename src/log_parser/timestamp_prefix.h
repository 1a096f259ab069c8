#pragma once
// A matcher of our own for the "time stamp, a space, the rest" form of the
// built-in patterns (^%{TIMESTAMP_ISO8601:a} %{GREEDYDATA:b}, whatever the
// two field names), several times faster than the expanded regular
// expression. It is used only for a compiled pattern whose expansion is that
// expression character for character, and there gives exactly what the
// expression's search gives: whether the text matches and both captures.
// Where the answer depends on a Unicode digit (the year's \d accepts those)
// it declines and the expression decides.

#include <optional>
#include <string_view>
#include <vector>

#include "log_parser/grok.h"

namespace brindlex::log_parser {

// The field names of the two captures of the form.
struct TimestampPrefixForm {
  std::string_view stamp;  // the time stamp
  std::string_view rest;   // what follows its space, to the line's end
};

// The form `pattern` is, when it is one (the names point into `pattern`);
// none otherwise.
std::optional<TimestampPrefixForm> timestamp_prefix_form(const grok::Pattern& pattern);

enum class PrefixAnswer { Match, NoMatch, Unknown };

// The expression's search on `text`: Match with its captures in ascending
// name order written into `out`, NoMatch, or Unknown when this matcher
// cannot tell (`out` is then unspecified).
PrefixAnswer match_timestamp_prefix(std::string_view text, const TimestampPrefixForm& form,
                                    std::vector<grok::Capture>& out);

}  // namespace brindlex::log_parser
