// The REST API: routes, query-string records and the nine endpoints.
#include "mcp/rest.h"

#include <initializer_list>
#include <limits>

#include "log_store/window_records.h"
#include "mcp/tools.h"
#include "platform/http_server.h"
#include "records/mcp.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace brindlex::mcp {

namespace {

using log_store::StoredPtr;

// Answers HTTP requests about tabs, log entries, pins and markers. handle_rest splits the path,
// decodes its parameters and hands over to one endpoint function. Endpoints that take a query
// parse it with read_query and choose the tab with select_tab before they read any data; those
// that take a body check content type and body before the tab. Nothing is kept here between calls,
// as the lasting state belongs to the TabManager and its stores. answers_with_entries recognises
// the two log routes by itself, so a change to those paths must be made there and in handle_rest.
constexpr const char* kPlain = "text/plain; charset=utf-8";

// Used for refusals that an endpoint decides on its own. Unknown routes, wrong methods and
// unreadable queries or bodies go out through plain_reply as plain text instead.
Reply api_error(int status, std::string message, const char* code) {
  return Reply{status, "application/json",
               records::to_compact(records::ApiErrorBody{std::move(message), code}), ""};
}
Reply not_found(std::string message) {
  return api_error(404, std::move(message), "NOT_FOUND");
}
Reply internal(std::string message) {
  return api_error(500, std::move(message), "INTERNAL_ERROR");
}
// A large answer given up because the program is ending.
Reply ending() {
  return api_error(503, kEndingText, "UNAVAILABLE");
}

template <class R>
Reply json_reply(const R& record, int status = 200) {
  return Reply{status, "application/json", records::to_compact(record), ""};
}

// ---------------------------------------------------------------------------
// Query strings

// One key of a query record: a text or an unsigned member.
template <class R>
struct QueryKey {
  const char* key;
  // A table entry sets exactly one of the two member pointers. read_query takes the number branch
  // whenever text is null, so an entry with neither would be dereferenced as a null member
  // pointer.
  std::optional<std::string> R::*text = nullptr;
  std::optional<std::uint64_t> R::*number = nullptr;
};

// An empty optional means the key was absent. "tabName=" stores an empty text instead, and
// select_tab still prefers that to the path's id.
struct TabQuery {
  std::optional<std::uint64_t> tab_index;
  std::optional<std::string> tab_name;
};
struct GetLogsQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> from_id;
  std::optional<std::string> to_id;
  std::optional<std::uint64_t> tab_index;
  std::optional<std::string> tab_name;
};
struct SearchLogsQuery {
  std::optional<std::string> q;
  std::optional<std::string> filters;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> tab_index;
  std::optional<std::string> tab_name;
};

// In these tables the position of an entry is also its index in read_query's list of keys already
// seen. A new query key needs a member in the record and a line here.
const std::initializer_list<QueryKey<TabQuery>> kTabQuery = {
    {"tabIndex", nullptr, &TabQuery::tab_index},
    {"tabName", &TabQuery::tab_name, nullptr},
};
const std::initializer_list<QueryKey<GetLogsQuery>> kGetLogsQuery = {
    {"limit", nullptr, &GetLogsQuery::limit},      {"fromId", &GetLogsQuery::from_id, nullptr},
    {"toId", &GetLogsQuery::to_id, nullptr},       {"tabIndex", nullptr, &GetLogsQuery::tab_index},
    {"tabName", &GetLogsQuery::tab_name, nullptr},
};
const std::initializer_list<QueryKey<SearchLogsQuery>> kSearchLogsQuery = {
    {"q", &SearchLogsQuery::q, nullptr},
    {"filters", &SearchLogsQuery::filters, nullptr},
    {"limit", nullptr, &SearchLogsQuery::limit},
    {"tabIndex", nullptr, &SearchLogsQuery::tab_index},
    {"tabName", &SearchLogsQuery::tab_name, nullptr},
};

// An optional '+' and one or more ASCII digits that fit 64 bits.
Result<std::uint64_t> parse_unsigned(std::string_view v) {
  if (v.empty()) return Error{"cannot parse integer from empty string"};
  // form_pairs turns a raw '+' into a space, so in a query the sign gets here only as %2B:
  // "limit=%2B5" gives 5, while "limit=+5" arrives as " 5" and is refused.
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return Error{"invalid digit found in string"};
  std::uint64_t n = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The loop runs on after an overflow, so a bad character further along is still reported as an
  // invalid digit rather than as a number too large.
  bool overflow = false;
  for (char c : v) {
    if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests n * 10 + d against the maximum without computing it. The maximum is
    // 18446744073709551615: with n = 1844674407370955161 a next digit 5 gives a bound equal to n
    // and passes, while 6 lowers the bound to 1844674407370955160 and counts as overflow.
    if (n > (max - d) / 10) overflow = true;
    if (!overflow) n = n * 10 + d;
  }
  if (overflow) return Error{"number too large to fit in target type"};
  return n;
}

template <class R>
Result<R> read_query(std::string_view query, std::initializer_list<QueryKey<R>> keys) {
  R record{};
  std::vector<bool> seen(keys.size(), false);
  for (auto& [name, value] : form_pairs(query)) {
    std::size_t i = 0;
    for (const auto& k : keys) {
      if (name == k.key) break;
      ++i;
    }
    // Unknown keys are skipped, even when repeated; only keys of the table can cause a refusal.
    if (i == keys.size()) continue;
    const QueryKey<R>& k = *(keys.begin() + i);
    // Comes before the value is parsed, so "limit=5&limit=x" is refused as a duplicate and not as
    // a bad number.
    if (seen[i]) return Error{"duplicate field `" + std::string(k.key) + "`"};
    seen[i] = true;
    if (k.text) {
      record.*(k.text) = std::move(value);
    } else {
      auto n = parse_unsigned(value);
      if (!n) return Error{n.error()};
      record.*(k.number) = *n;
    }
  }
  return record;
}

Reply query_refusal(const std::string& reason) {
  return plain_reply(400, "Failed to deserialize query string: " + reason);
}

// ---------------------------------------------------------------------------
// Tab selection

// tabIndex wins over tabName, both over the path's id; then the open-tab test.
Result<std::string> select_tab(const std::string& path_id, std::optional<std::uint64_t> index,
                               const std::optional<std::string>& name, const tabs::TabManager& tabs,
                               Reply& refusal) {
  // Only the winning selector is put in, so resolve_tab_id gets nothing to fall back on: a wrong
  // tabIndex is refused even when the path names an open tab.
  Json selector = Json::object();
  if (index) {
    selector["tabIndex"] = *index;
  } else if (name) {
    selector["tabName"] = *name;
  } else {
    selector["tabId"] = path_id;
  }
  auto id = resolve_tab_id(selector, tabs);
  if (!id) {
    // The reply to send travels through the out parameter. Callers test the result only for
    // failure and return the refusal, so it must be filled on every failing path.
    refusal = not_found(id.error());
    return Error{id.error()};
  }
  if (!tabs.has_tab(*id)) {
    refusal = not_found("Tab not found: " + *id);
    return Error{refusal.body};
  }
  return *id;
}

PinnedSet pinned_of(const log_store::LogStore& store) {
  // Callers read the pins before the entries, so a pin added between the two steps may be missing
  // from that answer.
  auto ids = store.pinned_ids();
  return PinnedSet(ids.begin(), ids.end());
}

// ---------------------------------------------------------------------------
// Endpoints

Reply list_tabs(const tabs::TabManager& tabs) {
  records::TabsResponse r;
  r.tabs = tab_infos_to_json(tabs.tab_infos());
  r.count = r.tabs.size();
  return json_reply(r);
}

Reply get_logs(const std::string& path_id, std::string_view query, const tabs::TabManager& tabs) {
  // Query mistakes are refused before the tab is looked up, so a bad limit on an unknown tab gives
  // 400 and not 404.
  auto q = read_query(query, kGetLogsQuery);
  if (!q) return query_refusal(q.error());
  Reply refusal;
  auto id = select_tab(path_id, q->tab_index, q->tab_name, tabs, refusal);
  if (!id) return refusal;
  auto tab = tabs.get_tab(*id);
  if (!tab) return internal(tab.error());
  auto store = tab->log_store();
  PinnedSet pinned = pinned_of(store);
  auto all = store.snapshot();
  auto range = select_range(all, q->from_id, q->to_id);
  records::LogsResponse r;
  r.tab_id = *id;
  // Counts the whole store, not the chosen range, and has to be read before the snapshot is let go
  // below.
  r.total_count = all.size();
  // Keeps the first entries of the range and sets has_more only when something was cut: 250
  // entries with limit 100 return 100 and set it, exactly 100 entries do not. The limit is below
  // range.size() here, so the cast cannot lose bits.
  if (q->limit && range.size() > *q->limit) {
    range.resize(static_cast<std::size_t>(*q->limit));
    r.has_more = true;
  }
  // The range stands on its own from here on, so the request need not hold the rest of the
  // snapshot while the JSON is built.
  all = {};
  // Measured after the limit is applied, so a smaller limit can turn the refusal into an answer,
  // and before the conversion, so the large text is not built first.
  if (auto refused = log_store::answer_too_large(
          log_store::entries_text_size(range),
          "ask for fewer entries with limit, and for the next ones with fromId."))
    return api_error(400, std::move(*refused), "BAD_REQUEST");
  // The callback lets a long conversion give up when the program is stopping; no result then means
  // 503 rather than a partial list.
  auto logs = log_entries_to_json(range, pinned, [&tabs] { return tabs.stop_requested(); });
  if (!logs) return ending();
  r.logs = std::move(*logs);
  r.returned_count = r.logs.size();
  return json_reply(r);
}

Reply search_logs(const std::string& path_id, std::string_view query,
                  const tabs::TabManager& tabs) {
  auto q = read_query(query, kSearchLogsQuery);
  if (!q) return query_refusal(q.error());
  Reply refusal;
  auto id = select_tab(path_id, q->tab_index, q->tab_name, tabs, refusal);
  if (!id) return refusal;
  std::string text(text::trim(q->q.value_or("")));
  std::optional<query::FieldFilterMap> filters;
  if (q->filters) {
    // A filters text that is not an array is a mistake of the caller, not a
    // request to search everything.
    auto parsed = records::parse_json(*q->filters);
    if (!parsed || !parsed->is_array())
      return api_error(400, "Invalid filters: expected a JSON array of {field, values} objects",
                       "BAD_REQUEST");
    filters = filters_from_json(*parsed);
  }
  // Unlike get_logs, which returns the whole range without a limit, a search is cut at 100 entries
  // by default.
  const std::uint64_t limit = q->limit.value_or(100);
  auto tab = tabs.get_tab(*id);
  if (!tab) return internal(tab.error());
  auto store = tab->log_store();
  PinnedSet pinned = pinned_of(store);
  // Has to exist before the search runs, because its hits are read afterwards for the warning.
  const text::RegexLimitWatch watch;
  // Both the matching and the warning use this form, while the answer repeats the trimmed text as
  // its query.
  const std::string searched = search_form(text);
  auto found = store.matching(searched, "message", filters ? &*filters : nullptr);
  auto entries = std::move(found.entries);
  records::SearchResponse r;
  r.tab_id = *id;
  r.query = text;
  r.total_count = found.stored;
  // Taken before the cut below. With 250 matches and no limit given, matched_count is 250 and
  // returned_count 100, which is how a caller notices that entries were left out.
  r.matched_count = entries.size();
  r.warning = search_warning(searched, watch.hits());
  if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
  if (auto refused = log_store::answer_too_large(log_store::entries_text_size(entries),
                                                 "ask for fewer matches with limit."))
    return api_error(400, std::move(*refused), "BAD_REQUEST");
  auto logs = log_entries_to_json(entries, pinned, [&tabs] { return tabs.stop_requested(); });
  if (!logs) return ending();
  r.logs = std::move(*logs);
  r.returned_count = r.logs.size();
  return json_reply(r);
}

Reply get_pins(const std::string& path_id, std::string_view query, const tabs::TabManager& tabs) {
  auto q = read_query(query, kTabQuery);
  if (!q) return query_refusal(q.error());
  Reply refusal;
  auto id = select_tab(path_id, q->tab_index, q->tab_name, tabs, refusal);
  if (!id) return refusal;
  auto ids = tabs.pinned_ids(*id);
  if (!ids) return internal(ids.error());
  // The id list is moved into the record, so the count starts as 0 and is then taken from the
  // record, not from the emptied source.
  records::PinsResponse r{*id, std::move(*ids), 0};
  r.count = r.pinned_ids.size();
  return json_reply(r);
}

Reply get_markers(const std::string& path_id, std::string_view query,
                  const tabs::TabManager& tabs) {
  auto q = read_query(query, kTabQuery);
  if (!q) return query_refusal(q.error());
  Reply refusal;
  auto id = select_tab(path_id, q->tab_index, q->tab_name, tabs, refusal);
  if (!id) return refusal;
  auto tab = tabs.get_tab(*id);
  if (!tab) return internal(tab.error());
  records::MarkersResponse r;
  r.tab_id = *id;
  // Each marker is serialised by itself and embedded as raw JSON text, so the fields in the answer
  // are those its own record writer produces.
  for (const auto& m : tab->list_markers())
    r.markers.push_back(records::raw_json(records::to_compact(m)));
  r.count = r.markers.size();
  return json_reply(r);
}

// The plain-text refusals of a JSON body that cannot be read.
template <class R>
std::optional<Reply> body_refusal(const records::BodyRead<R>& read) {
  if (read.ok()) return std::nullopt;
  // The data flag separates JSON of the wrong shape (422) from text that could not be parsed as
  // JSON (400).
  if (read.error.data)
    return plain_reply(
        422, "Failed to deserialize the JSON body into the target type: " + read.error.text);
  return plain_reply(400, "Failed to parse the request body as JSON: " + read.error.text);
}

std::optional<Reply> content_type_refusal(const RestRequest& req) {
  if (is_json_content_type(req.content_type)) return std::nullopt;
  return plain_reply(415, "Expected request with `Content-Type: application/json`");
}

Reply add_pin(const RestRequest& req, const std::string& tab_id, const tabs::TabManager& tabs) {
  // Checks run in a fixed order that decides the status: content type (415), body (400 or 422),
  // then the tab (404). An unreadable body is thus refused as such even when the tab does not
  // exist.
  if (auto r = content_type_refusal(req)) return *r;
  auto body = records::read_add_pin_body(req.body);
  if (auto r = body_refusal(body)) return *r;
  if (!tabs.has_tab(tab_id)) return not_found("Tab not found: " + tab_id);
  auto tab = tabs.get_tab(tab_id);
  if (!tab) return internal(tab.error());
  // A refusal by the store is answered with 400 as the caller's to resolve, not as an internal
  // error.
  if (auto added = tab->log_store().pin_bounded(body.value->log_id); !added)
    return api_error(400, added.error(), "BAD_REQUEST");
  return json_reply(records::PinResponse{body.value->log_id, true}, 201);
}

Reply remove_pin(const std::string& tab_id, const std::string& log_id,
                 const tabs::TabManager& tabs) {
  if (!tabs.has_tab(tab_id)) return not_found("Tab not found: " + tab_id);
  auto tab = tabs.get_tab(tab_id);
  if (!tab) return internal(tab.error());
  // The outcome is not examined, so the answer is a success whether or not the entry was pinned,
  // and repeating the request gives the same reply.
  tab->log_store().unpin(log_id);
  return json_reply(records::SuccessResponse{true});
}

Reply add_marker(const RestRequest& req, const std::string& tab_id, tabs::TabManager& tabs) {
  if (auto r = content_type_refusal(req)) return *r;
  auto body = records::read_add_marker_body(req.body);
  if (auto r = body_refusal(body)) return *r;
  const records::AddMarkerBody& b = *body.value;
  if (!tabs.has_tab(tab_id)) return not_found("Tab not found: " + tab_id);
  // The checks that need only the request, and the one for marker room, come before the walk
  // through the entries below.
  if (b.position != "above" && b.position != "below")
    return api_error(400, "Position must be 'above' or 'below'", "BAD_REQUEST");
  if (auto st = tabs::check_marker_texts(b.label, b.color, b.log_id); !st.ok())
    return api_error(400, st.error(), "BAD_REQUEST");
  auto tab = tabs.get_tab(tab_id);
  if (!tab) return internal(tab.error());
  if (auto room = tab->check_marker_room(); !room.ok())
    return api_error(400, room.error(), "BAD_REQUEST");
  // A marker is stored as standing after an entry, so "above" has to become the id of the entry
  // before. With entries a, b, c: above b gives a, below b gives b, and above a leaves this empty
  // because nothing precedes it.
  std::optional<std::string> after;
  bool found = false;
  for (const auto& e : tab->log_store().snapshot()) {
    if (e->id == b.log_id) {
      found = true;
      break;
    }
    // Runs only for entries before the match, so when the loop breaks this holds the direct
    // predecessor.
    after = e->id;
  }
  // A marker next to an entry the tab does not hold would stand nowhere.
  if (!found) return not_found("Log not found: " + b.log_id);
  if (b.position == "below") after = b.log_id;
  auto marker = tabs.add_marker(tab_id, b.label.value_or("Marker"), after, b.color);
  if (!marker) return internal(marker.error());
  return json_reply(records::MarkerCreatedResponse{marker->id, tab_id}, 201);
}

Reply remove_marker(const std::string& tab_id, const std::string& marker_id,
                    const tabs::TabManager& tabs) {
  if (!tabs.has_tab(tab_id)) return not_found("Tab not found: " + tab_id);
  auto tab = tabs.get_tab(tab_id);
  if (!tab) return internal(tab.error());
  // Unlike remove_pin, the result counts here: a marker that cannot be removed gives 500 with the
  // tab's message.
  if (auto removed = tab->remove_marker(marker_id); !removed) return internal(removed.error());
  return json_reply(records::SuccessResponse{true});
}

// The list must name the methods the route accepts. HEAD stands beside GET in it because
// handle_rest treats the two alike.
Reply method_not_allowed(const char* allow) {
  Reply r = plain_reply(405, "");
  r.allow = allow;
  return r;
}

// Gives the sequence length from the lead byte, or 0 when no sequence can start with it:
// continuation bytes 80 to BF, C0 and C1, which could only begin overlong forms, and F5 to FF,
// which lie beyond Unicode.
int utf8_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const int n = utf8_length(c);
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // inside the view.
  if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) return 0;
  for (int k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((d & 0xC0) != 0x80) return 0;
    // Four lead bytes narrow the range of the second byte. E0 9F BF would spell U+07FF, which fits
    // two bytes; ED A0 80 would be the surrogate U+D800; F4 90 80 80 would be U+110000.
    if (k == 1) {
      if (c == 0xE0 && d < 0xA0) return 0;  // overlong
      if (c == 0xED && d > 0x9F) return 0;  // surrogate
      if (c == 0xF0 && d < 0x90) return 0;  // overlong
      if (c == 0xF4 && d > 0x8F) return 0;  // beyond U+10FFFF
    }
  }
  return static_cast<std::size_t>(n);
}

}  // namespace

Reply plain_reply(int status, std::string text) {
  return Reply{status, kPlain, std::move(text), ""};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence(s, i);
    // A length of 0 must end the loop, since adding it to the index would never advance.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so each bad byte gets its own U+FFFD: a text ending in the cut
      // sequence E2 82 yields two. The output can therefore grow beyond the reserved size.
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Pairs keep their order and repeated names are kept too, which read_query relies on to refuse
// duplicates. Splitting happens before decoding, so %26 and %3D stay part of a name or value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  auto decode = [](std::string_view in) {
    std::string bytes;
    bytes.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      char c = in[i];
      if (c == '+') {
        bytes += ' ';
      } else if (c == '%' && i + 2 < in.size()) {
        // Exactly one escape is passed on, so a malformed one affects only its own '%'. "%zz" and
        // a cut "%4" both come out unchanged.
        auto hex = platform::percent_decode(in.substr(i, 3));
        if (hex) {
          bytes += *hex;
          i += 2;
        } else {
          bytes += c;  // not an escape: the '%' stands for itself
        }
      } else {
        bytes += c;
      }
    }
    // The UTF-8 check waits until all bytes are decoded, because a character can span several
    // escapes: %C3%A9 is one letter.
    return utf8_lossy(bytes);
  };
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // With start equal to the size, one last empty piece is looked at and skipped; that covers an
  // empty query and a trailing '&'. The next start is then past the size and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first '=' separates, so "a=b=c" gives the value "b=c". Without one, the whole
      // piece is the name and the value is empty.
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return out;
}

bool is_json_content_type(std::string_view header) {
  // Cuts off parameters, so "application/json; charset=utf-8" is judged by its media type alone.
  std::string_view media = header.substr(0, header.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  std::string lower;
  for (char c : media) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "application/json") return true;
  constexpr std::string_view app = "application/";
  constexpr std::string_view suffix = "+json";
  // The strict size comparison demands something between prefix and suffix:
  // "application/problem+json" passes, while "application/+json" has just the 17 characters of the
  // two and fails.
  return lower.size() > app.size() + suffix.size() && lower.compare(0, app.size(), app) == 0 &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool answers_with_entries(const RestRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // "/tabs/{tab_id}/logs" or "/tabs/{tab_id}/logs/search": a tab id holds no
  // raw '/' (the route splits before it decodes).
  std::string_view path = req.path;
  constexpr std::string_view tabs = "/tabs/";
  if (path.substr(0, tabs.size()) != tabs) return false;
  path.remove_prefix(tabs.size());
  const std::size_t slash = path.find('/');
  // An empty tab id is refused here as in handle_rest, so "/tabs//logs" counts as no log route in
  // either place.
  if (slash == 0 || slash == std::string_view::npos) return false;
  path.remove_prefix(slash);
  return path == "/logs" || path == "/logs/search";
}

Reply handle_rest(const RestRequest& req, tabs::TabManager& tabs) {
  // Split, then decode each segment: an encoded '/' stays inside its parameter.
  std::vector<std::string> segs;
  std::string_view path = req.path;
  if (path.empty() || path.front() != '/') return plain_reply(404, "");
  path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    // With no further '/', the count is npos and substr takes the rest. A trailing '/' leaves an
    // empty last segment, which the routes below do not match.
    std::string_view seg = path.substr(start, end == std::string_view::npos ? end : end - start);
    segs.emplace_back(seg);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // HEAD runs the GET endpoint, and the reply still carries the full body; it is not removed here.
  const std::string m = req.method == "HEAD" ? "GET" : req.method;
  const std::size_t n = segs.size();
  if (n == 0 || segs[0] != "tabs") return plain_reply(404, "");

  // The route's parameters, decoded.
  std::string params[2];
  auto decode = [&](std::size_t seg, int slot, const char* name) -> std::optional<Reply> {
    auto decoded = platform::percent_decode(segs[seg]);
    // A segment that cannot be percent-decoded is used as it stands. Bytes that are not UTF-8 are
    // refused here, whereas form_pairs replaces them in query values.
    std::string value = decoded ? *decoded : segs[seg];
    if (!valid_utf8(value))
      return plain_reply(400, std::string("Invalid URL: Invalid UTF-8 in `") + name + "`");
    params[slot] = std::move(value);
    return std::nullopt;
  };

  if (n == 1) {
    if (m != "GET") return method_not_allowed("GET,HEAD");
    return list_tabs(tabs);
  }
  if (n == 2 || segs[1].empty()) return plain_reply(404, "");
  if (n == 3 && segs[2] == "logs") {
    // The method is checked before the id is decoded, so a wrong method gives 405 even when the id
    // is malformed. The other routes keep the same order.
    if (m != "GET") return method_not_allowed("GET,HEAD");
    if (auto r = decode(1, 0, "tab_id")) return *r;
    return get_logs(params[0], req.query, tabs);
  }
  if (n == 4 && segs[2] == "logs" && segs[3] == "search") {
    if (m != "GET") return method_not_allowed("GET,HEAD");
    if (auto r = decode(1, 0, "tab_id")) return *r;
    return search_logs(params[0], req.query, tabs);
  }
  // Pins and markers share their path shapes and methods, so the two branches differ only in the
  // endpoint called.
  if (n == 3 && (segs[2] == "pins" || segs[2] == "markers")) {
    const bool pins = segs[2] == "pins";
    if (m != "GET" && m != "POST") return method_not_allowed("GET,HEAD,POST");
    if (auto r = decode(1, 0, "tab_id")) return *r;
    if (m == "GET")
      return pins ? get_pins(params[0], req.query, tabs) : get_markers(params[0], req.query, tabs);
    return pins ? add_pin(req, params[0], tabs) : add_marker(req, params[0], tabs);
  }
  if (n == 4 && (segs[2] == "pins" || segs[2] == "markers") && !segs[3].empty()) {
    const bool pins = segs[2] == "pins";
    if (m != "DELETE") return method_not_allowed("DELETE");
    if (auto r = decode(1, 0, "tab_id")) return *r;
    // The second parameter goes to slot 1, and its name serves only the error text for invalid
    // UTF-8.
    if (auto r = decode(3, 1, pins ? "log_id" : "marker_id")) return *r;
    return pins ? remove_pin(params[0], params[1], tabs)
                : remove_marker(params[0], params[1], tabs);
  }
  // Paths with a known start but extra, empty or unknown segments also end here, whatever the
  // method.
  return plain_reply(404, "");
}

}  // namespace brindlex::mcp
