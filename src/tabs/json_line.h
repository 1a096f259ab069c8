#pragma once
// The stored member of a received line that is a plain JSON object, written
// straight from the line's text.
//
// A line no pipeline parsed is stored as LogEntry::from_line makes it; for a
// JSON object that is its "Json" member: the line as "raw" and the object as
// "value", written compactly with the keys of every object in ascending byte
// order and "timestamp" added by from_line's rule. For the common lines (an
// object whose strings hold no escapes, whose numbers are integers of at most
// 18 digits, without repeated keys, at most 32 levels deep) that text is
// written here in one pass over the line, without building the value tree
// and writing it back; other lines are left to from_line. The same writer
// serves a pipeline whose one step is a JSON processor.

#include <optional>
#include <string>
#include <string_view>

#include "log_parser/direct_json.h"
#include "records/datetime.h"

namespace brindlex::tabs {

// Appends exactly what LogEntry::from_line(line).append_member(out) appends,
// and returns true, when `line` is such a JSON object; otherwise appends
// nothing and returns false. (For a line without "timestamp", "ts",
// "@timestamp" and "time", the added time is `received`, as
// from_line(line, received) adds it.)
bool append_json_line_member(std::string_view line, std::string& out,
                             const std::optional<records::Timestamp>& received = std::nullopt);

// Appends exactly what
//   LogEntry::structured(text, "json", fields).append_member(out)
// appends for the fields parse_with_pipeline finds for `text` with the
// pipeline of `direct` (its fields, or {} when it has none), and returns
// true, when the text the step reads is such a JSON object (after white
// space is trimmed, as the JSON parser trims it); otherwise appends nothing
// and returns false. The fields get "timestamp" only by normalize_timestamp's
// rule (from "date" and "time"), never the current time.
bool append_json_step_member(std::string_view text, const pipeline::DirectJson& direct,
                             std::string& out);

}  // namespace brindlex::tabs
