#pragma once
// The pattern store: the user's stored grok patterns in
// patterns/patterns.json, with patterns/exports for single-pattern exports.
// A missing file starts it empty. Its records stay in insertion order; a
// hand-edited file may hold an id twice: every lookup takes the first record
// with the id, a delete removes them all.
//
// Every change follows the store contract: under the write lock, change,
// save the whole file, and put the previous state back when the save fails.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/library.h"
#include "storage/library_types.h"
#include "storage/store_base.h"
#include "storage/uuid_hash.h"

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
  static constexpr const char* kNotFound = "Pattern not found";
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

  // One summary per record, in stored order (list() gives the records).
  boost::asio::awaitable<std::vector<PatternSummary>> list_summaries();
  std::vector<PatternSummary> list_summaries_blocking();

  // Checks that the name and then the pattern are not blank (before any
  // lock: "Pattern name cannot be empty", "Pattern content cannot be
  // empty"), then updates the first record with the request's id ("Pattern
  // not found" when there is none) or appends a new one, and saves. Names
  // and patterns are stored as sent. Returns the record as stored.
  boost::asio::awaitable<StoreResult<records::StoredPattern>> upsert(SavePatternRequest request);
  StoreResult<records::StoredPattern> upsert_blocking(const SavePatternRequest& request);

  // Removes every record with the id and saves; "Pattern not found" when
  // none has it.
  boost::asio::awaitable<StoreStatus> remove(records::Uuid id);
  StoreStatus remove_blocking(const records::Uuid& id);

  // Writes the first record with the id as "{slug}-pattern.json" into the
  // exports folder (replacing an earlier export of that name), then records
  // the export's file name and time in `lastExportFileName` and
  // `lastUsedAt` (`updatedAt` stays) and saves. When that save fails the
  // file stays written and the record stays as it was.
  boost::asio::awaitable<StoreResult<ExportedFile>> export_pattern(records::Uuid id);
  StoreResult<ExportedFile> export_pattern_blocking(const records::Uuid& id);

  // Copies of the first record of each id among `ids`; unknown ids are
  // absent.
  using PatternMap = std::unordered_map<records::Uuid, records::StoredPattern, UuidHash>;
  boost::asio::awaitable<PatternMap> patterns_by_id(std::vector<records::Uuid> ids);
  PatternMap patterns_by_id_blocking(const std::vector<records::Uuid>& ids);

  // Sets `lastUsedAt` of the first record with the id to now and saves.
  // Without such a record nothing changes and nothing is written (ok); a
  // failed save puts the previous time stamp back and is returned.
  boost::asio::awaitable<StoreStatus> mark_used(records::Uuid id);
  StoreStatus mark_used_blocking(const records::Uuid& id);

  // The checks upsert makes before taking the lock.
  static std::optional<StoreError> validate(const SavePatternRequest& request);

 private:
  StoreResult<records::StoredPattern> upsert_locked(const SavePatternRequest& request);
  StoreStatus remove_locked(const records::Uuid& id);
  StoreResult<ExportedFile> export_locked(const records::Uuid& id);
  PatternMap by_id_locked(const std::vector<records::Uuid>& ids) const;
  StoreStatus mark_used_locked(const records::Uuid& id);

  std::filesystem::path exports_;
};

}  // namespace brindlex::storage
