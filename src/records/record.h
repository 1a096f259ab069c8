#pragma once
// Reading and writing records. Every record type R that the record layer
// knows has a descriptor; these entry points work for all of them.
//
//   Result<R> read_text<R>(text)      JSON text, errors with " at line L column C"
//   Result<R> read_value<R>(json)     an in-memory JSON value, errors without position
//   std::string to_compact(r)         compact text, keys in declaration order
//   std::string to_pretty(r)          two-space indent, keys in declaration order
//   Json to_value(r)                  JSON value (keys then sort by byte order)
//   std::string to_diagnostic(r)      log-line form, secrets redacted
//
// The definitions live in records/record_impl.h and the per-record tables;
// records/registry.h lists every record by name for tools.

#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/result.h"

namespace brindlex::records {

// How a record stands in JSON. A type declares a non-plain form with
// `static constexpr RecordForm kRecordForm = ...;`.
enum class RecordForm {
  kPlain,      // an object of its keys (or the array of their values)
  kTagged,     // an internally tagged enum with an object of its own
  kFlattened,  // an internally tagged enum whose keys stand in another record
};

template <class R>
Result<R> read_text(std::string_view text);
template <class R>
Result<R> read_value(const Json& value);
template <class R>
std::string to_compact(const R& record);
template <class R>
std::string to_pretty(const R& record);
template <class R>
Json to_value(const R& record);
template <class R>
std::string to_diagnostic(const R& record);

// A command result: the record's compact text, carried as a JSON value that
// the writers copy unchanged (records/json.h, raw_json).
template <class R>
Json to_result_json(const R& record) {
  return raw_json(to_compact(record));
}
// The same for a list of records: a JSON array of their compact texts.
template <class R>
Json to_result_json(const std::vector<R>& records) {
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) text += ',';
    text += to_compact(records[i]);
  }
  text += ']';
  return raw_json(std::move(text));
}

}  // namespace brindlex::records
