/*
 * Builds the wire text of an event and checks the strings around it; event_text writes its parts
 * in unchecked, so a line break must be caught beforehand with has_line_break.
 */
#include "events/event_streams.h"

namespace brindlex::events {

std::shared_ptr<const std::string> event_text(std::string_view event, std::string_view data) {
  std::string text;
  text.reserve(event.size() + data.size() + 16);
  text += "event: ";
  text += event;
  text += "\ndata: ";
  text += data;
  text += "\n\n";
  return std::make_shared<const std::string>(std::move(text));
}

bool has_flag(std::string_view query, std::string_view flag) {
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Whole parts are compared, so "deltas=1" does not match "deltas=10".
    if (query.substr(0, amp) == flag) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace brindlex::events
