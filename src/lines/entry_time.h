#pragma once
// An entry's own time, read from its fields as the main window reads the
// time of a row (frontend/src/lib/viewer/entry.ts and time.ts), so that
// agents are given the time the window shows.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::lines {

// Whether a text is a time in one of the log forms the window reads: ISO
// 8601 / RFC 3339 (a blank for "T", a "," fraction, any number of fraction
// digits, no zone, UTC written as a word), the access-log form
// ("15/Jan/2024:10:00:00 +0000"), the syslog form ("Dec 16 15:22:11"), a
// time of day alone ("10:30:00.123") and epoch seconds or milliseconds
// written as 10 or 13 digits. Blanks around it are allowed.
bool reads_as_time(std::string_view text);

// The time of parsed fields (an object): the first of the time fields
// ("timestamp", "time", "ts", "@timestamp", "date", "datetime",
// "TIMESTAMP", then the names the built-in patterns give a time:
// "_timestamp", "timestamp8601", "syslog_timestamp") that holds a time,
// else a "date" and a "time" text that together read as one. A text is
// given as written (the joined date and time as "{date}T{time}", or with a
// blank between them); a number is epoch seconds below 10^11, else epoch
// milliseconds, given as RFC 3339 in UTC ("2023-11-14T22:13:20.000+00:00"
// form, a fraction only when there is one). Where none of these holds a
// time, a text under "timestamp", else under "time", is given as written
// (the window reads some further texts with the web engine's own parser).
std::optional<std::string> fields_time(const nlohmann::json& fields);

}  // namespace brindlex::lines
