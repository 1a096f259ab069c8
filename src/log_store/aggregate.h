#pragma once
// Field aggregation: for every field path of the parsed entries, how often
// each value occurs, most frequent first. Fields whose values are mostly
// distinct (more than min(⌈N / 2⌉, 100) distinct values over N entries) are
// left out.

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

// {"<path>": [{"count": n, "value": text}, …], …}
Json aggregated_to_value(const AggregatedFields& fields);

// A rough size of a cached aggregation, for memory figures.
std::size_t aggregated_bytes(const AggregatedFields& fields);

}  // namespace brindlex::log_store
