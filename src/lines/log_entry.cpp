// The stored JSON form of log entries and the reading of a received line.
//
// The record layer's descriptors cover records and internally tagged enums;
// this externally tagged enum with data variants is converted by hand here,
// through nlohmann values (keys in ascending byte order) and the record
// layer's text writer.

#include "lines/log_entry.h"

#include <cmath>

#include "lines/utc_time.h"
#include "records/datetime.h"
#include "text/unicode.h"

namespace brindlex::lines {

namespace {

// Depth of the deepest array or object in a JSON text (strings skipped).
// Only meaningful for text that parses.
int nesting_depth(std::string_view text) {
  // Brackets count only outside strings, as a log message may hold them: {"m":"[["} has depth 1.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash takes the next byte with it, so an escaped quote does not end the string and
      // brackets after it are still read as text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The bracket being opened is counted before the comparison: "[]" gives 1, "[[1]]" gives 2
      // and a bare number 0.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Whether `text` can be a JSON document at all, judged by its first and last
// bytes past JSON's whitespace: an object ends in '}', an array in ']', a
// string in '"', a number in a digit, and a literal is the whole text. Most
// log lines fail this at once; the parser would refuse them too, but only
// after building an error for each.
bool may_be_json(std::string_view text) {
  const auto json_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && json_space(text[begin])) ++begin;
  while (end > begin && json_space(text[end - 1])) --end;
  // Blank text leaves here, because front() and back() below are undefined on an empty view.
  if (begin == end) return false;
  const std::string_view body = text.substr(begin, end - begin);
  const char last = body.back();
  switch (body.front()) {
    case '{':
      return last == '}';
    case '[':
      return last == ']';
    case '"':
      // The size test refuses a lone quote, whose first and last byte are the same one.
      return body.size() >= 2 && last == '"';
    case 't':
      return body == "true";
    case 'f':
      return body == "false";
    case 'n':
      return body == "null";
    default:
      // A number holds nothing but digits, signs, a point and exponents: a
      // line that starts with a date and ends with a version number is no
      // number, and is told at its first space.
      return (body.front() == '-' || (body.front() >= '0' && body.front() <= '9')) && last >= '0' &&
             last <= '9' && body.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
  }
}

// One JSON document with at most 127 levels of nesting.
std::optional<Json> parse_document(std::string_view text) {
  // The order matters: the cheap test goes first, and the depth is counted last because
  // nesting_depth needs text that parsed. A document 127 levels deep is kept; one of 128 gives
  // none, so from_line stores such a line as Plain.
  if (!may_be_json(text)) return std::nullopt;
  Result<Json> parsed = records::parse_json(text);
  if (!parsed.ok()) return std::nullopt;
  if (nesting_depth(text) > 127) return std::nullopt;
  return std::move(parsed).value();
}

// Works in place and has three outcomes for an object without a time key: string "date" and "time"
// are joined, a missing "time" brings in the arrival time, and any other "time" (alone, or with a
// "date" where one of the two is no string) leaves the object as it is. The keys are tested for
// presence only, so even "ts": null keeps a timestamp from being added.
void add_timestamp(Json& value, const std::optional<records::Timestamp>& received) {
  if (!value.is_object()) return;
  if (value.contains("timestamp") || value.contains("ts") || value.contains("@timestamp")) return;
  auto date = value.find("date");
  auto time = value.find("time");
  // {"date": "2024-01-15", "time": "10:30:00"} gains "2024-01-15T10:30:00". No zone is added and
  // the joined text is not checked to be a time.
  if (date != value.end() && time != value.end() && date->is_string() && time->is_string()) {
    std::string stamp(text::trim(date->get_ref<const std::string&>()));
    stamp += 'T';
    stamp += text::trim(time->get_ref<const std::string&>());
    value["timestamp"] = std::move(stamp);
  } else if (time == value.end()) {
    // A "date" without a "time" ends here too: the date stays in its field, and the timestamp is
    // the arrival time, not that day.
    value["timestamp"] =
        received ? utc_rfc3339(received->seconds, received->nanos) : utc_now_rfc3339();
  }
}

Error bad(std::string what) {
  return Error{"invalid log entry: " + std::move(what)};
}

// Null stands for a missing member as well as for one that is not a string, so callers give one
// error for both. The pointer leads into `object` and must not outlive it.
const std::string* string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Only a final "Z" is exchanged, so "10:00:00Z" becomes "10:00:00+00:00"; a text with another
// ending is returned unchanged.
std::string utc_rfc3339(std::int64_t seconds, std::uint32_t nanos) {
  std::string text = records::Timestamp{seconds, nanos}.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

void append_utc_rfc3339(std::string& out, const records::Timestamp& t) {
  // The last second written by this thread. Being thread_local it needs no lock, and `set` tells
  // an unused cache from one that holds second 0, the start of 1970.
  struct Second {
    bool set = false;
    std::int64_t seconds = 0;
    std::string text;  // "YYYY-MM-DDTHH:MM:SS" (or a signed year)
  };
  thread_local Second last;
  if (!last.set || last.seconds != t.seconds) {
    records::Timestamp whole = t;
    // The cached text has to serve every time within the second, so it is made without the
    // fraction; that also leaves the 'Z' right behind the seconds for pop_back.
    whole.nanos = 0;
    last.text = whole.to_rfc3339();
    last.text.pop_back();  // the 'Z'
    last.seconds = t.seconds;
    last.set = true;
  }
  out += last.text;
  if (t.nanos != 0) {
    // 3, 6 or 9 digits, as few as hold the fraction exactly.
    std::uint32_t value = t.nanos;
    int digits = 9;
    // Examples: 107'000'000 becomes 107 in 3 digits (".107"); 120'000 is no whole number of
    // milliseconds and becomes 120 in 6 digits (".000120"); 5 stays as it is in 9 digits
    // (".000000005").
    if (value % 1'000'000 == 0) {
      value /= 1'000'000;
      digits = 3;
    } else if (value % 1'000 == 0) {
      value /= 1'000;
      digits = 6;
    }
    char buf[10];
    // Filled from the right, so leading zeros are kept: 7 in 3 digits gives "007". Exactly
    // `digits` digits are written, which is why nanos must be below 10^9.
    for (int i = digits - 1; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += '.';
    out.append(buf, static_cast<std::size_t>(digits));
  }
  out += "+00:00";
}

std::string utc_now_rfc3339() {
  const records::Timestamp now = records::Timestamp::now();
  return utc_rfc3339(now.seconds, now.nanos);
}

// The shape built here is written a second time by append_member and read by from_value, so a
// changed key has to change in all three. The switch relies on kind() being the variant's index:
// the order of Kind must stay that of the variant's alternatives.
Json LogEntry::to_value() const {
  Json out = Json::object();
  switch (kind()) {
    case Kind::Raw:
      out["Raw"] = std::get<RawEntry>(v).text;
      break;
    case Kind::Plain:
      out["Plain"] = std::get<PlainEntry>(v).text;
      break;
    case Kind::Json: {
      const auto& e = std::get<JsonEntry>(v);
      out["Json"] = Json{{"raw", e.raw}, {"value", e.value}};
      break;
    }
    case Kind::Structured: {
      const auto& e = std::get<StructuredEntry>(v);
      Json body{{"raw", e.raw},
                {"format", e.format},
                {"fields", e.fields.is_object() ? e.fields : Json::object()}};
      if (e.confidence) {
        const double c = static_cast<double>(*e.confidence);
        // JSON has no number for NaN or infinity. from_value reads the null back as NaN, so an
        // infinite confidence returns as NaN.
        body["confidence"] = std::isfinite(c) ? Json(c) : Json(nullptr);
      }
      out["Structured"] = std::move(body);
      break;
    }
    case Kind::Multiline: {
      const auto& e = std::get<MultilineEntry>(v);
      Json body{{"lines", e.lines}};
      // An absent format leaves the key out; from_value takes a missing key and a null alike.
      if (e.format) body["format"] = *e.format;
      out["Multiline"] = std::move(body);
      break;
    }
  }
  return out;
}

std::string LogEntry::to_compact() const {
  return records::write_json(to_value());
}

// Writes the member without the object's braces or a comma, which the caller has to supply. Since
// the keys are put down by hand, a new one must go in at its sorted place, or the text will differ
// from that of to_compact.
void LogEntry::append_member(std::string& out) const {
  // Keys in ascending byte order, as the value writer puts them.
  switch (kind()) {
    case Kind::Raw:
      out += "\"Raw\":";
      records::append_json_string(out, std::get<RawEntry>(v).text);
      break;
    case Kind::Plain:
      out += "\"Plain\":";
      records::append_json_string(out, std::get<PlainEntry>(v).text);
      break;
    case Kind::Json: {
      const auto& e = std::get<JsonEntry>(v);
      out += "\"Json\":{\"raw\":";
      records::append_json_string(out, e.raw);
      out += ",\"value\":";
      records::append_json(out, e.value);
      out += '}';
      break;
    }
    case Kind::Structured: {
      const auto& e = std::get<StructuredEntry>(v);
      out += "\"Structured\":{";
      // "confidence" sorts first and is optional, so it brings its own comma; "fields" follows in
      // either case.
      if (e.confidence) {
        const double c = static_cast<double>(*e.confidence);
        out += "\"confidence\":";
        // The float is widened to double as in to_value, so that both forms are written from the
        // same number.
        records::append_json(out, std::isfinite(c) ? Json(c) : Json(nullptr));
        out += ',';
      }
      out += "\"fields\":";
      if (e.fields.is_object())
        records::append_json(out, e.fields);
      else
        out += "{}";
      out += ",\"format\":";
      records::append_json_string(out, e.format);
      out += ",\"raw\":";
      records::append_json_string(out, e.raw);
      out += '}';
      break;
    }
    case Kind::Multiline: {
      const auto& e = std::get<MultilineEntry>(v);
      out += "\"Multiline\":{";
      if (e.format) {
        out += "\"format\":";
        records::append_json_string(out, *e.format);
        out += ',';
      }
      out += "\"lines\":[";
      for (std::size_t i = 0; i < e.lines.size(); ++i) {
        if (i) out += ',';
        records::append_json_string(out, e.lines[i]);
      }
      out += "]}";
      break;
    }
  }
}

Result<LogEntry> LogEntry::from_value(const Json& value) {
  if (!value.is_object() || value.size() != 1)
    return bad("expected an object with one of the keys Raw, Plain, Json, Structured, Multiline");
  // With the size known to be one, the first member is the only one. Both names refer into
  // `value`, so the texts are copied out of it below.
  const auto& [tag, body] = *value.get_ref<const Json::object_t&>().begin();
  if (tag == "Raw" || tag == "Plain") {
    if (!body.is_string()) return bad(tag + " holds no string");
    std::string text = body.get<std::string>();
    return tag == "Raw" ? raw(std::move(text)) : plain(std::move(text));
  }
  if (!body.is_object()) return bad(tag + " holds no object");
  if (tag == "Json") {
    const std::string* r = string_member(body, "raw");
    auto val = body.find("value");
    if (!r || val == body.end()) return bad("Json needs raw and value");
    return json(*r, *val);
  }
  if (tag == "Structured") {
    const std::string* r = string_member(body, "raw");
    const std::string* f = string_member(body, "format");
    auto fields = body.find("fields");
    if (!r || !f || fields == body.end() || !fields->is_object())
      return bad("Structured needs raw, format and fields");
    std::optional<float> confidence;
    // A missing key means no confidence, while null means one that was not finite and becomes NaN.
    // As NaN equals nothing, not even itself, entries holding it do not compare equal.
    if (auto c = body.find("confidence"); c != body.end()) {
      if (c->is_number())
        confidence = static_cast<float>(c->get<double>());
      else if (c->is_null())
        confidence = std::nanf("");
      else
        return bad("Structured confidence is not a number");
    }
    return structured(*r, *f, *fields, confidence);
  }
  if (tag == "Multiline") {
    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array()) return bad("Multiline needs lines");
    std::vector<std::string> out;
    for (const Json& l : *lines) {
      if (!l.is_string()) return bad("Multiline lines must be strings");
      out.push_back(l.get<std::string>());
    }
    std::optional<std::string> format;
    if (auto f = body.find("format"); f != body.end() && !f->is_null()) {
      if (!f->is_string()) return bad("Multiline format is not a string");
      format = f->get<std::string>();
    }
    return multiline(std::move(out), std::move(format));
  }
  return bad("unknown kind " + tag);
}

// The view points into the entry and is good only while the entry lives and is not changed.
std::string_view LogEntry::line_text() const {
  switch (kind()) {
    case Kind::Raw:
      return std::get<RawEntry>(v).text;
    case Kind::Plain:
      return std::get<PlainEntry>(v).text;
    case Kind::Json:
      return std::get<JsonEntry>(v).raw;
    case Kind::Structured:
      return std::get<StructuredEntry>(v).raw;
    case Kind::Multiline: {
      const auto& lines = std::get<MultilineEntry>(v).lines;
      return lines.empty() ? std::string_view() : std::string_view(lines.front());
    }
  }
  return {};
}

// The break goes between lines, not after the last: "a" and "b" give "a\nb", and an entry without
// lines gives "".
std::string LogEntry::full_text() const {
  if (const auto* m = as<MultilineEntry>()) {
    std::string out;
    for (std::size_t i = 0; i < m->lines.size(); ++i) {
      if (i) out += '\n';
      out += m->lines[i];
    }
    return out;
  }
  return std::string(line_text());
}

// An estimate from the texts alone: the parsed value of a Json entry and the fields of a
// Structured one are not counted, only their raw text. Each line of a Multiline entry adds its
// string object to its bytes.
std::size_t queued_size(const LogEntry& entry) {
  std::size_t n = sizeof(LogEntry);
  if (const auto* m = entry.as<MultilineEntry>()) {
    for (const auto& line : m->lines) n += line.size() + sizeof(std::string);
  } else {
    n += entry.line_text().size();
  }
  return n;
}

std::size_t queued_size(const TabLogMessage& message) {
  std::size_t n = sizeof(TabLogMessage) + (message.source ? message.source->size() : 0);
  if (!message.block) return n + queued_size(message.entry);
  // A block counts the bytes of its lines and the views on them. The buffer behind `read` is not
  // measured itself, though the block keeps it alive.
  for (std::string_view line : message.block->lines) n += line.size() + sizeof(line);
  return n;
}

LogEntry LogEntry::from_line(std::string_view line,
                             const std::optional<records::Timestamp>& received) {
  // The trimmed text is what gets stored, as the text of Plain or the raw of Json; blanks at the
  // start stay in it.
  const std::string_view text = text::trim_end(line);
  std::optional<Json> value = parse_document(text);
  if (!value) return plain(std::string(text));
  if (value->is_string()) {
    // The inner document is complete before `value`, which holds the text it is parsed from, is
    // replaced. When the string holds no document, the value stays that string.
    if (std::optional<Json> inner = parse_document(value->get_ref<const std::string&>()))
      value = std::move(inner);
  }
  // Comes after the unwrapping, so an object that arrived inside a string is stamped as well. The
  // raw text stays as received: for {"a":1} only the value gains "timestamp". A Plain entry has no
  // place for `received`, which is dropped.
  add_timestamp(*value, received);
  return json(std::string(text), std::move(*value));
}

}  // namespace brindlex::lines
