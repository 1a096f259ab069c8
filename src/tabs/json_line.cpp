#include "tabs/json_line.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "lines/log_entry.h"
#include "records/json.h"
#include "text/unicode.h"

namespace brindlex::tabs {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxDigits = 18;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over a JSON text, writing each value in the stored (compact,
// sorted) form. Every function returns the position after what it read, or
// kNone when the text leaves the simple form (or is not JSON at all).
class Writer {
 public:
  // `now_stamp`: an object without any time gets the time the line was
  // received (`received`, else the current time: from_line's rule); without
  // it only "date" and "time" make one (normalize_timestamp's).
  Writer(std::string_view text, bool now_stamp,
         const std::optional<records::Timestamp>& received = std::nullopt)
      : s_(text), now_stamp_(now_stamp), received_(received) {}

  std::size_t skip_ws(std::size_t i) const {
    while (i < s_.size() && is_ws(s_[i])) ++i;
    return i;
  }

  // A string without escapes or control characters: the content between the
  // quotes at i (s_[i] == '"').
  std::size_t string(std::size_t i, std::string_view& content) const {
    const std::size_t start = i + 1;
    for (std::size_t k = start; k < s_.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(s_[k]);
      if (c == '"') {
        content = s_.substr(start, k - start);
        return k + 1;
      }
      if (c == '\\' || c < 0x20) return kNone;
    }
    return kNone;
  }

  std::size_t value(std::size_t i, int depth, std::string& out) {
    if (i >= s_.size()) return kNone;
    const char c = s_[i];
    if (c == '"') {
      std::string_view content;
      const std::size_t end = string(i, content);
      if (end == kNone) return kNone;
      out.append(s_.data() + i, end - i);  // nothing in it needs escaping
      return end;
    }
    if (c == '{') return object(i, depth + 1, out, nullptr);
    if (c == '[') return array(i, depth + 1, out);
    if (c == '-' || (c >= '0' && c <= '9')) return integer(i, out);
    for (std::string_view word : {std::string_view("true"), std::string_view("false"),
                                  std::string_view("null")}) {
      if (s_.substr(i, word.size()) == word) {
        out += word;
        return i + word.size();
      }
    }
    return kNone;
  }

  // An integer as the reader keeps it (a 64-bit value) and the writer writes
  // it: its own digits, without a sign for zero.
  std::size_t integer(std::size_t i, std::string& out) const {
    const std::size_t start = i;
    if (s_[i] == '-') ++i;
    const std::size_t digits_at = i;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    const std::size_t digits = i - digits_at;
    if (digits == 0 || digits > kMaxDigits) return kNone;
    if (s_[digits_at] == '0' && (digits > 1 || digits_at != start)) return kNone;  // 01, -0
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return kNone;
    out.append(s_.data() + start, i - start);
    return i;
  }

  std::size_t array(std::size_t i, int depth, std::string& out) {
    if (depth > kMaxDepth) return kNone;
    out += '[';
    i = skip_ws(i + 1);
    if (i < s_.size() && s_[i] == ']') {
      out += ']';
      return i + 1;
    }
    for (bool first = true;; first = false) {
      if (!first) out += ',';
      i = value(skip_ws(i), depth, out);
      if (i == kNone) return kNone;
      i = skip_ws(i);
      if (i >= s_.size()) return kNone;
      if (s_[i] == ']') {
        out += ']';
        return i + 1;
      }
      if (s_[i] != ',') return kNone;
      ++i;
    }
  }

  struct Member {
    std::string_view key;
    std::size_t at = 0;  // the written value in the object's scratch text
    std::size_t size = 0;
  };

  // What the top-level object tells from_line's timestamp rule.
  struct TopKeys {
    bool stamped = false;  // has "timestamp", "ts" or "@timestamp"
    bool has_time = false;
    std::optional<std::string_view> date;  // string values
    std::optional<std::string_view> time;
    bool leveled = false;      // has a field rows read a level from
    bool prioritised = false;  // has a syslog priority field
  };

  // The members are written into a scratch text of this object, then copied
  // out in key order.
  std::size_t object(std::size_t i, int depth, std::string& out, TopKeys* top) {
    if (depth > kMaxDepth) return kNone;
    std::vector<Member> members;
    std::string scratch;
    i = skip_ws(i + 1);
    if (i < s_.size() && s_[i] == '}') {
      ++i;
    } else {
      for (;;) {
        i = skip_ws(i);
        if (i >= s_.size() || s_[i] != '"') return kNone;
        Member m;
        i = string(i, m.key);
        if (i == kNone) return kNone;
        i = skip_ws(i);
        if (i >= s_.size() || s_[i] != ':') return kNone;
        i = skip_ws(i + 1);
        m.at = scratch.size();
        const std::size_t value_at = i;
        i = value(i, depth, scratch);
        if (i == kNone) return kNone;
        m.size = scratch.size() - m.at;
        if (top) {
          if (m.key == "timestamp" || m.key == "ts" || m.key == "@timestamp") top->stamped = true;
          const bool is_string = s_[value_at] == '"';
          if (m.key == "time") {
            top->has_time = true;
            if (is_string) top->time = s_.substr(value_at + 1, i - value_at - 2);
          }
          if (m.key == "date" && is_string) top->date = s_.substr(value_at + 1, i - value_at - 2);
          if (pipeline::is_level_name(m.key)) top->leveled = true;
          if (pipeline::is_priority_name(m.key)) top->prioritised = true;
        }
        members.push_back(m);
        i = skip_ws(i);
        if (i >= s_.size()) return kNone;
        if (s_[i] == '}') {
          ++i;
          break;
        }
        if (s_[i] != ',') return kNone;
        ++i;
      }
    }
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    for (std::size_t k = 1; k < members.size(); ++k)
      if (members[k].key == members[k - 1].key) return kNone;  // the reader keeps the last

    std::string stamp;
    bool add_stamp = false;
    if (top && !top->stamped) {
      if (top->date && top->time) {
        stamp.assign(text::trim(*top->date));
        stamp += 'T';
        stamp += text::trim(*top->time);
        add_stamp = true;
      } else if (now_stamp_ && !top->has_time) {
        stamp = received_ ? lines::utc_rfc3339(received_->seconds, received_->nanos)
                          : lines::utc_now_rfc3339();
        add_stamp = true;
      }
    }
    if (members.empty() && !add_stamp) {
      out += "{}";
      return i;
    }
    out += '{';
    bool first = true;
    auto put = [&](std::string_view key) {
      if (!first) out += ',';
      first = false;
      out += '"';
      out += key;
      out += "\":";
    };
    for (const Member& m : members) {
      if (add_stamp && m.key > std::string_view("timestamp")) {
        put("timestamp");
        records::append_json_string(out, stamp);
        add_stamp = false;
      }
      put(m.key);
      out.append(scratch, m.at, m.size);
    }
    if (add_stamp) {
      put("timestamp");
      records::append_json_string(out, stamp);
    }
    out += '}';
    return i;
  }

 private:
  std::string_view s_;
  bool now_stamp_;
  std::optional<records::Timestamp> received_;
};

}  // namespace

bool append_json_line_member(std::string_view line, std::string& out,
                             const std::optional<records::Timestamp>& received) {
  const std::string_view text = text::trim_end(line);
  if (text.empty() || text.front() != '{') return false;
  if (!text::is_valid_utf8(text)) return false;
  const std::size_t mark = out.size();
  out += "\"Json\":{\"raw\":";
  records::append_json_string(out, text);
  out += ",\"value\":";
  Writer w(text, true, received);
  Writer::TopKeys top;
  const std::size_t end = w.object(0, 1, out, &top);
  if (end != text.size()) {  // not the simple form, or something after the object
    out.resize(mark);
    return false;
  }
  out += '}';
  return true;
}

bool append_json_step_member(std::string_view text, const pipeline::DirectJson& direct,
                             std::string& out) {
  std::optional<std::string> joined;
  const std::string_view input = pipeline::direct_json_input(text, direct, joined);
  if (!text::is_valid_utf8(input)) return false;
  const std::string_view object = text::trim(input);
  if (object.empty() || object.front() != '{') return false;
  const std::size_t mark = out.size();
  out += "\"Structured\":{\"fields\":";
  Writer w(object, false);
  Writer::TopKeys top;
  // Fields whose level comes from a syslog priority are left to the
  // pipeline, which adds it (normalize_level).
  if (w.object(0, 1, out, &top) != object.size() || (top.prioritised && !top.leveled)) {
    out.resize(mark);
    return false;
  }
  out += ",\"format\":";
  records::append_json_string(out, pipeline::processor_type_name(direct.processor->config.type));
  out += ",\"raw\":";
  records::append_json_string(out, text);
  out += '}';
  return true;
}

}  // namespace brindlex::tabs
