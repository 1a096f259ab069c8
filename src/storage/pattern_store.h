#pragma once
// The pattern store: the user's stored grok patterns in
// patterns/patterns.json, with patterns/exports for single-pattern exports.
// It has no operations of its own beyond opening and saving: the stored-
// pattern commands work on its file record through read()/update() (or the
// lock and save_to_disk). A missing file starts it empty.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/library.h"
#include "storage/store_base.h"

namespace brindlex::storage {

// The single-pattern export document: only the keys the pattern has are
// written (no nulls), in this order; nothing else of the pattern is exported.
struct PatternExport {
  std::string name;
  std::optional<std::string> description;
  std::string pattern;
  std::optional<std::vector<records::NamedPattern>> additional_patterns;  // only when not empty
  std::optional<records::MultilineRule> multiline_rule;
  std::optional<records::PipelineConfig> pipeline_template;
  std::optional<std::uint64_t> preview_limit_bytes;

  static PatternExport from_pattern(const records::StoredPattern& p);
  // Pretty JSON, two-space indent, like the store files.
  std::string to_pretty_json() const;
  friend bool operator==(const PatternExport&, const PatternExport&) = default;
};

namespace pattern_store {

// The slug of a pattern's name; "pattern" when nothing is left.
std::string slugify(std::string_view name);

// "{slug}-pattern.json".
std::string export_file_name(std::string_view pattern_name);

}  // namespace pattern_store

struct PatternStoreTraits {
  using File = records::PatternFile;
  using Record = records::StoredPattern;
  static std::vector<Record>& items(File& f) { return f.patterns; }
  static const std::vector<Record>& items(const File& f) { return f.patterns; }
  static constexpr detail::StoreLayout kLayout{"patterns",
                                               "patterns.json",
                                               true,
                                               "Failed to create pattern directory at ",
                                               "Failed to read pattern store at ",
                                               "Failed to parse pattern store file"};
};

class PatternStore : public BasicStore<PatternStoreTraits> {
 public:
  // Opens the store in the data folder of the environment.
  static StoreResult<std::shared_ptr<PatternStore>> open();
  static StoreResult<std::shared_ptr<PatternStore>> open(const std::filesystem::path& data_folder);

  PatternStore(detail::StoreFiles files, records::PatternFile file)
      : BasicStore(std::move(files.file), std::move(file)), exports_(std::move(files.exports)) {}

  // The folder that receives single-pattern exports.
  const std::filesystem::path& exports_folder() const { return exports_; }

 private:
  std::filesystem::path exports_;
};

}  // namespace brindlex::storage
