#pragma once
// The grok library store: the user's grok pattern packs in
// grok-library/packs.json, with grok-library/exports for ".grok" exports. A
// missing file starts the store with the built-in packs (in memory until the
// first save).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/library.h"
#include "storage/grok_text.h"
#include "storage/library_types.h"
#include "storage/store_base.h"

namespace brindlex::storage {

namespace grok_library_store {

// The pack as ".grok" text: "# <name>", "# <description>" (only when the pack
// has one), "# Exported from Brindlex", an empty line, then one line per named
// pattern: its name upper-cased with blanks turned into "_", a blank and the
// pattern. Lines are joined by "\n", with none after the last. A CR or LF
// inside the name or description is written as a blank.
std::string to_grok_text(const records::GrokPatternPack& pack);

// The slug of a pack's name; "patterns" when nothing is left.
std::string slugify(std::string_view name);

}  // namespace grok_library_store

struct GrokLibraryStoreTraits {
  using File = records::GrokLibraryFile;
  using Record = records::GrokPatternPack;
  static std::vector<Record>& items(File& f) { return f.packs; }
  static const std::vector<Record>& items(const File& f) { return f.packs; }
  static constexpr detail::StoreLayout kLayout{"grok-library",
                                               "packs.json",
                                               true,
                                               "Failed to create grok library directory at ",
                                               "Failed to read grok library at ",
                                               "Failed to parse grok library file"};
  static constexpr const char* kNotFound = "Pattern pack not found";
  static constexpr const char* kCannotDelete = "Cannot delete built-in pattern pack";
};

// The result of an export: the file name ("{slug}.grok") and the text written.
struct GrokExport {
  std::string file_name;
  std::string text;
  friend bool operator==(const GrokExport&, const GrokExport&) = default;
};

class GrokLibraryStore : public BasicStore<GrokLibraryStoreTraits> {
 public:
  using Defaults = std::function<std::vector<records::GrokPatternPack>()>;

  // Opens the store in the data folder of the environment, with the built-in
  // packs as the content of a missing file.
  static StoreResult<std::shared_ptr<GrokLibraryStore>> open();
  static StoreResult<std::shared_ptr<GrokLibraryStore>> open(
      const std::filesystem::path& data_folder, const Defaults& defaults);

  GrokLibraryStore(detail::StoreFiles files, records::GrokLibraryFile file)
      : BasicStore(std::move(files.file), std::move(file)), exports_(std::move(files.exports)) {}

  // The folder that receives pack exports.
  const std::filesystem::path& exports_folder() const { return exports_; }

  // Validates (before any lock), then creates or updates a pack and saves.
  // Errors: "Pack name cannot be empty", "Pack must contain at least one
  // pattern", "Pattern pack not found", "Cannot modify built-in pattern
  // pack", or the save's error. An update keeps the stored sourceFile.
  boost::asio::awaitable<StoreResult<records::GrokPatternPack>> upsert(
      SaveGrokPatternPackRequest request);
  StoreResult<records::GrokPatternPack> upsert_blocking(const SaveGrokPatternPackRequest& request);

  static std::optional<StoreError> validate(const SaveGrokPatternPackRequest& request);
  // The record upsert appends for a request without id (a new id, not
  // built-in, created and updated at `now`); the request must be valid.
  static records::GrokPatternPack make_new(const SaveGrokPatternPackRequest& request,
                                           records::Timestamp now);

  // One summary per pack, in stored order.
  boost::asio::awaitable<std::vector<GrokPackSummary>> list_summaries();
  std::vector<GrokPackSummary> list_summaries_blocking();

  // Every named pattern of every pack, in pack order then pattern order.
  boost::asio::awaitable<std::vector<records::NamedPattern>> list_all_patterns();
  std::vector<records::NamedPattern> list_all_patterns_blocking();

  // Appends the pack read from a ".grok" file as a new user pack (new id,
  // category "Imported", `source_file`, created and updated now, taken under
  // the write lock) and saves; a failed save removes it again. No save rule
  // applies: an empty name is kept and the patterns are not checked. Returns
  // the record as stored.
  boost::asio::awaitable<StoreResult<records::GrokPatternPack>> import_pack(
      GrokFileContents contents, std::string source_file);
  StoreResult<records::GrokPatternPack> import_pack_blocking(GrokFileContents contents,
                                                             std::string source_file);

  // Writes the pack's ".grok" text to "{slug}.grok" in the exports folder
  // (under the read lock; the file writes of exports are serialised) and
  // returns the file name and the text. "Pattern
  // pack not found" when no pack has the id, or the write's error.
  boost::asio::awaitable<StoreResult<GrokExport>> export_pack(records::Uuid id);
  StoreResult<GrokExport> export_pack_blocking(const records::Uuid& id);

 private:
  StoreResult<records::GrokPatternPack> upsert_locked(const SaveGrokPatternPackRequest& request);
  StoreResult<records::GrokPatternPack> import_locked(GrokFileContents contents,
                                                      std::string source_file);
  std::vector<GrokPackSummary> summaries_locked() const;
  std::vector<records::NamedPattern> all_patterns_locked() const;
  StoreResult<GrokExport> export_locked(const records::Uuid& id) const;

  std::filesystem::path exports_;
  // Exports run side by side under the read lock; this keeps two of them from
  // sharing one temporary file at the same time.
  mutable std::mutex export_mu_;
};

}  // namespace brindlex::storage
