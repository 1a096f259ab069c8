#pragma once
// Command answers made of records: written once in their declared key order
// and carried to the bridge as ready JSON text.

#include <string>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/record.h"

namespace brindlex::commands {

template <class R>
records::Json record_value(const R& r) {
  return records::raw_json(records::to_compact(r));
}

// A list of records, each in its declared key order.
template <class R>
records::Json records_array(const std::vector<R>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += records::to_compact(items[i]);
  }
  text += ']';
  return records::raw_json(std::move(text));
}

}  // namespace brindlex::commands
