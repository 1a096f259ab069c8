#include "records/registry.h"

#include <vector>

namespace brindlex::records {

// Each module with records provides one of these.
void register_library_records(RecordRegistry& registry);

const RecordEntry* RecordRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {
std::vector<void (*)(RecordRegistry&)>& modules() {
  static std::vector<void (*)(RecordRegistry&)> list;
  return list;
}
}  // namespace

void add_record_module(void (*registrar)(RecordRegistry&)) {
  modules().push_back(registrar);
}

const RecordRegistry& all_records() {
  static const RecordRegistry registry = [] {
    RecordRegistry r;
    register_library_records(r);
    for (auto* add : modules()) add(r);
    return r;
  }();
  return registry;
}

}  // namespace brindlex::records
