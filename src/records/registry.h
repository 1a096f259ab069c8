#pragma once
// Every record the layer knows, by its type name, for tools that read and
// write records generically (brindlex-probe).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "records/record.h"

namespace brindlex::records {

struct RecordEntry {
  // Read, then write the compact form; or the read error.
  std::function<Result<std::string>(std::string_view)> text_to_compact;
  std::function<Result<std::string>(const Json&)> value_to_compact;
};

class RecordRegistry {
 public:
  template <class R>
  void add(const std::string& name) {
    entries_[name] = RecordEntry{
        [](std::string_view text) -> Result<std::string> {
          auto r = read_text<R>(text);
          if (!r.ok()) return Error{r.error()};
          return to_compact(*r);
        },
        [](const Json& value) -> Result<std::string> {
          auto r = read_value<R>(value);
          if (!r.ok()) return Error{r.error()};
          return to_compact(*r);
        }};
  }
  // A record whose reading differs from read_text/read_value (request bodies).
  void add_entry(const std::string& name, RecordEntry entry) { entries_[name] = std::move(entry); }
  const RecordEntry* find(std::string_view name) const;
  const std::map<std::string, RecordEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, RecordEntry, std::less<>> entries_;
};

// The registry with every record of this module. Modules above add theirs
// through their own register_*_records functions (brindlex-probe gathers
// them all).
const RecordRegistry& all_records();

}  // namespace brindlex::records
