#pragma once
// Field aggregation: for every field path of the parsed entries, how often
// each value occurs, most frequent first. Fields whose values are mostly
// distinct (more than min(⌈N / 2⌉, 100) distinct values over N entries) and
// the top-level message fields (the one named, and "msg") are not counted:
// they are listed with no values, unless hidden.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log_store/log_store.h"
#include "records/json.h"

namespace brindlex::log_store {

struct ValueCount {
  std::uint64_t count = 0;
  std::string value;
  friend bool operator==(const ValueCount&, const ValueCount&) = default;
};

using AggregatedFields = std::unordered_map<std::string, std::vector<ValueCount>>;
using HiddenFields = std::set<std::string, std::less<>>;

// Entries are stored entries' JSON (the tagged form plus added keys).
AggregatedFields aggregate_entries(const std::vector<Json>& entries, const HiddenFields& hidden,
                                   std::string_view message_field);
// The same over the stored entries' texts, each read in place where the
// text reader can (see query/text_reader.h) and parsed where it cannot.
AggregatedFields aggregate_entries(const std::vector<StoredPtr>& entries,
                                   const HiddenFields& hidden, std::string_view message_field);
// The same over every entry of a store, read in place under its lock.
AggregatedFields aggregate_store(const LogStore::Reader& store, const HiddenFields& hidden,
                                 std::string_view message_field);
// The same over entries' compact JSON texts (a text that does not parse
// counts as an entry with no fields); `read_in_place`, when given, is set to
// the number of texts counted without parsing them.
AggregatedFields aggregate_entry_texts(const std::vector<std::string_view>& texts,
                                       const HiddenFields& hidden, std::string_view message_field,
                                       std::size_t* read_in_place = nullptr);

namespace detail {

// Counts gathered whole rather than entry by entry: a path, whether it has
// more distinct values than a result over the entries allows, and its values
// with their counts. Paths, and the values of each, come in the order one
// pass over the entries would first meet them.
struct CountedPath {
  std::string path;
  bool over = false;
  std::vector<std::pair<std::string, std::uint64_t>> values;
};
// The result those counts make over n entries: the same as the pass gives.
AggregatedFields aggregate_counted(const std::vector<CountedPath>& paths, std::size_t n);

// The (path, value text) leaves one top-level member counts, in the order
// the pass counts them: none for the message field, "msg" or a hidden name;
// a scalar's value under its name; the leaves of an object or array below it.
void member_leaves(const std::string& name, const Json& value, const HiddenFields& hidden,
                   std::string_view message_field,
                   std::vector<std::pair<std::string, std::string>>& out);

// The most distinct values a path of a result over n entries may have.
std::size_t value_limit(std::size_t n);

}  // namespace detail

// {"<path>": [{"count": n, "value": text}, …], …}
Json aggregated_to_value(const AggregatedFields& fields);

// A rough size of a cached aggregation, for memory figures.
std::size_t aggregated_bytes(const AggregatedFields& fields);

}  // namespace brindlex::log_store
