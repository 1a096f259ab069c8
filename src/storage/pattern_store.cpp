#include "storage/pattern_store.h"

#include "storage/slug.h"

namespace brindlex::storage {

PatternExport PatternExport::from_pattern(const records::StoredPattern& p) {
  PatternExport e;
  e.name = p.name;
  e.description = p.description;
  e.pattern = p.pattern;
  if (!p.additional_patterns.empty()) e.additional_patterns = p.additional_patterns;
  e.multiline_rule = p.multiline_rule;
  e.pipeline_template = p.pipeline_template;
  e.preview_limit_bytes = p.preview_limit_bytes;
  return e;
}

std::string PatternExport::to_pretty_json() const {
  return records::to_pretty(*this);
}

namespace pattern_store {

std::string slugify(std::string_view name) {
  return storage::slugify(name, "pattern");
}

std::string export_file_name(std::string_view pattern_name) {
  return slugify(pattern_name) + "-pattern.json";
}

}  // namespace pattern_store

StoreResult<std::shared_ptr<PatternStore>> PatternStore::open(
    const std::filesystem::path& data_folder) {
  return open_store<PatternStore>(data_folder,
                                  [] { return std::vector<records::StoredPattern>{}; });
}

StoreResult<std::shared_ptr<PatternStore>> PatternStore::open() {
  auto folder = data_folder();
  if (!folder) return folder.store_error();
  return open(*folder);
}

}  // namespace brindlex::storage
