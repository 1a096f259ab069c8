#pragma once
// Field columns (columns.cpp), private to the store: a cache, beside the
// stored entries, of the values of the fields that queries and field filters
// name.
//
// A column belongs to one field name. It holds a small code per stored entry,
// in store order, and a dictionary of the distinct values the field takes:
// the code of an entry is its value's place in the dictionary, or says that
// its fields lack the member, or that the column cannot tell (the entry is
// kept as text, or its text is in a form the reader does not expect). A
// comparison is then decided once per distinct value, and per entry by
// looking its code up; what a column cannot tell is decided from the entry
// itself, as before. So the answers are those of the per-entry decision,
// every time.
//
// Columns are built when a field is first named, catch up with the entries
// stored since at every use, follow evictions, and are dropped when the
// store's entries are replaced (a clear, a re-parse), when they have not been
// used for a while, when a field turns out to have too many distinct values
// to be worth a dictionary, and, least recently used first, when the columns
// would take more memory than the store allows them.
//
// Thread rules: the changes (evicted, inserted, reset) are made under the
// store's write lock; decide runs under its read lock and serialises itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/query.h"

namespace brindlex::log_store {
struct StoredLog;
}

namespace brindlex::log_store::detail {

// The stored entries, in store order, as the columns read them.
class EntryList {
 public:
  virtual std::size_t size() const = 0;
  virtual const StoredLog& at(std::size_t k) const = 0;

 protected:
  ~EntryList() = default;
};

struct CountedPath;  // aggregate.h

// A decision for one entry: no, yes, or one the columns cannot make.
enum Decision : std::uint8_t { kNo = 0, kYes = 1, kAsk = 2 };

class FieldColumns {
 public:
  FieldColumns();
  ~FieldColumns();
  FieldColumns(const FieldColumns&) = delete;
  FieldColumns& operator=(const FieldColumns&) = delete;

  // Eviction walked the oldest `walked` entries and put back the ones at
  // `kept` (ascending positions below `walked`) in front, in their order.
  void evicted(std::span<const std::size_t> kept, std::size_t walked);
  // An entry went in at `pos`, before entries already stored.
  void inserted(std::size_t pos);
  // The entries at `positions` (ascending) were replaced by new ones (a
  // re-parse): their codes are made again from `entries`, so the columns
  // stay usable while a re-parse goes through the store.
  void replaced(const EntryList& entries, std::span<const std::size_t> positions);
  // Every entry was replaced or removed.
  void reset();

  // Whether the columns can decide anything for this query tree (null: no
  // query) and these filters (null or empty: none): some field comparison
  // or filter names a field.
  static bool useful(const query::QueryNode* tree, const query::FieldFilterMap* filters);

  // out[k - from] for the entries [from, to) of `entries`: whether the entry
  // passes the query and the filters, or kAsk. The columns the call needs
  // are built or brought up to date first, within `budget` bytes for all
  // columns together (a column that does not fit is not built; its
  // comparisons are asked).
  void decide(const EntryList& entries, const query::QueryNode* tree,
              const query::FieldFilterMap* filters, std::size_t from, std::size_t to,
              std::size_t budget, std::vector<std::uint8_t>& out);

  // The counts of the field aggregation (aggregate.h) over the entries at
  // `positions` (ascending; every entry when null), from the columns of
  // every field those entries have: each distinct value's leaves counted
  // once, times the entries that hold it. Fields without a usable column are
  // read per entry (a column the count alone builds gives up past a few
  // hundred values, more than a count lists). False (nothing counted) when
  // the columns do not cover the entries: one is kept as text or its fields
  // are in a form the reader does not expect, or they have too many
  // different sets of field names. While it builds its columns it lets a
  // decide waiting for them go first, every so many entries.
  bool count_fields(const EntryList& entries, const std::vector<std::size_t>* positions,
                    const std::set<std::string, std::less<>>& hidden,
                    std::string_view message_field, std::size_t budget,
                    std::vector<CountedPath>& out);

  // The bytes the columns take now (codes and dictionaries).
  std::size_t bytes() const;
  // The fields that have a usable column now, in the order they were built.
  std::vector<std::string> names() const;
  // How many decisions for an entry (kNo or kYes) decide has made so far.
  std::uint64_t decided() const;
  // How many aggregations count_fields has counted so far.
  std::uint64_t aggregations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlex::log_store::detail
