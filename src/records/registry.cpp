/*
 * Collects the record entries of all the modules declared below into one table, built on first use
 * and shared read-only afterwards, and looks entries up by name.
 */
#include "records/registry.h"

namespace brindlex::records {

// Each module with records provides one of these.
void register_library_records(RecordRegistry& registry);
void register_window_records(RecordRegistry& registry);
void register_export_records(RecordRegistry& registry);
void register_llm_params_records(RecordRegistry& registry);
void register_mcp_records(RecordRegistry& registry);
void register_update_records(RecordRegistry& registry);

// Returns null for an unknown name, so callers must check. The pointer refers into the map and
// stays valid as long as the registry and that entry do.
const RecordEntry* RecordRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const RecordRegistry& all_records() {
  static const RecordRegistry registry = [] {
    RecordRegistry r;
    register_library_records(r);
    register_window_records(r);
    register_export_records(r);
    register_llm_params_records(r);
    register_mcp_records(r);
    register_update_records(r);
    return r;
  }();
  return registry;
}

}  // namespace brindlex::records
