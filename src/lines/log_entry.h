#pragma once
// The content of one received log line on its way from a source to a tab,
// and its stored JSON form: an object with exactly one key, the kind's name:
//
//   {"Raw": text}   {"Plain": text}   {"Json": {"raw": text, "value": any}}
//   {"Structured": {"confidence"?: number, "fields": {…}, "format": text, "raw": text}}
//   {"Multiline": {"format"?: text, "lines": [text, …]}}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/datetime.h"
#include "records/json.h"
#include "records/result.h"

namespace brindlex::lines {

using Json = nlohmann::json;

struct RawEntry {
  std::string text;
  friend bool operator==(const RawEntry&, const RawEntry&) = default;
};
struct PlainEntry {
  std::string text;
  friend bool operator==(const PlainEntry&, const PlainEntry&) = default;
};
struct JsonEntry {
  std::string raw;
  Json value;
  friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
};
struct StructuredEntry {
  std::string raw;
  std::string format;
  Json fields = Json::object();  // always an object
  std::optional<float> confidence;
  friend bool operator==(const StructuredEntry&, const StructuredEntry&) = default;
};
struct MultilineEntry {
  std::vector<std::string> lines;
  std::optional<std::string> format;
  friend bool operator==(const MultilineEntry&, const MultilineEntry&) = default;
};

struct LogEntry {
  enum class Kind : std::uint8_t { Raw, Plain, Json, Structured, Multiline };
  std::variant<RawEntry, PlainEntry, JsonEntry, StructuredEntry, MultilineEntry> v;

  static LogEntry raw(std::string text) { return {RawEntry{std::move(text)}}; }
  static LogEntry plain(std::string text) { return {PlainEntry{std::move(text)}}; }
  static LogEntry json(std::string raw, Json value) {
    return {JsonEntry{std::move(raw), std::move(value)}};
  }
  static LogEntry structured(std::string raw, std::string format, Json fields,
                             std::optional<float> confidence = std::nullopt) {
    return {StructuredEntry{std::move(raw), std::move(format), std::move(fields), confidence}};
  }
  static LogEntry multiline(std::vector<std::string> lines,
                            std::optional<std::string> format = std::nullopt) {
    return {MultilineEntry{std::move(lines), std::move(format)}};
  }

  Kind kind() const { return static_cast<Kind>(v.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }

  // The stored JSON form (always an object). Structured fields that are not
  // an object are written as an empty object; a confidence that is not
  // finite is written as null.
  Json to_value() const;
  // The same as compact text.
  std::string to_compact() const;
  // Appends the one member of the stored form, "Kind":body, exactly as the
  // compact text of to_value() holds it (without building the value).
  void append_member(std::string& out) const;
  // Reads the stored form back; errors name what was expected.
  static Result<LogEntry> from_value(const Json& value);

  // The text the tab task traces and parses: the text of Raw and Plain, the
  // raw of Json and Structured, the first line of Multiline ("" when none).
  std::string_view line_text() const;
  // Every line of a Multiline entry joined with "\n"; line_text otherwise.
  std::string full_text() const;

  // A line no pipeline parsed: Json when (after trailing white space is
  // removed) it is one JSON document, else Plain. A JSON string holding a JSON
  // document is replaced by that document once; an object without
  // "timestamp", "ts" or "@timestamp" gains "timestamp" (from string "date"
  // and "time", or when it has no "time" the time the line was received:
  // `received`, or the current time when that is not known).
  static LogEntry from_line(std::string_view line,
                            const std::optional<records::Timestamp>& received = std::nullopt);

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Lines read together (part of a block of a file being imported), each a
// Raw entry without a source. They travel as one item of a tab's channel,
// their texts left in the block they were read into until they are parsed.
struct LineBlock {
  std::shared_ptr<const std::string> read;  // the bytes read, which most lines are slices of
  std::string own;  // the lines that are not (joined across two reads, or repaired)
  std::vector<std::string_view> lines;  // in order, none empty
};

// One item of a tab's channel.
struct TabLogMessage {
  std::optional<std::string> source;  // the source key; none for lines pushed directly
  LogEntry entry;
  // When set, the item stands for these lines (and `entry` is not used).
  std::shared_ptr<const LineBlock> block;
};

// The queues between a reader and a tab (a source's own queue and each
// subscribed tab's) are paced: a reader that can wait (TCP, HTTP, a file)
// reads no more while one holds kQueueEntries items or kQueueBytes bytes by
// queued_size (less when many queues share what all of them hold:
// sources/source_manager.h), and the source's multiplexer hands a batch on
// only once each tab's queue is under it again. UDP cannot be held back: its datagrams wait
// in the socket's receive buffer, and those the system drops are counted.
inline constexpr std::size_t kQueueEntries = 65536;
inline constexpr std::size_t kQueueBytes = 8 * 1024 * 1024;
// What an item takes in such a queue: its texts and the item itself.
std::size_t queued_size(const LogEntry& entry);
std::size_t queued_size(const TabLogMessage& message);

// RFC 3339 in UTC with the offset written "+00:00"; a fraction only when the
// sub-second part is not zero, with 3, 6 or 9 digits.
std::string utc_now_rfc3339();
std::string utc_rfc3339(std::int64_t seconds, std::uint32_t nanos);

}  // namespace brindlex::lines
