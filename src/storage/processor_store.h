#pragma once
// The processor store: the user's processors in processors/processors.json.
// A missing file starts the store with the built-in processors (in memory
// until the first save).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "records/library.h"
#include "storage/library_types.h"
#include "storage/store_base.h"
#include "storage/uuid_hash.h"

namespace brindlex::storage {

struct ProcessorStoreTraits {
  using File = records::ProcessorFile;
  using Record = records::LogProcessor;
  static std::vector<Record>& items(File& f) { return f.processors; }
  static const std::vector<Record>& items(const File& f) { return f.processors; }
  static constexpr detail::StoreLayout kLayout{"processors",
                                               "processors.json",
                                               false,
                                               "Failed to create processor directory at ",
                                               "Failed to read processor store at ",
                                               "Failed to parse processor store file"};
  static constexpr const char* kNotFound = "Processor not found";
  static constexpr const char* kCannotDelete = "Cannot delete built-in processor";
};

using ProcessorMap = std::unordered_map<records::Uuid, records::LogProcessor, UuidHash>;

class ProcessorStore : public BasicStore<ProcessorStoreTraits> {
 public:
  using Defaults = std::function<std::vector<records::LogProcessor>()>;

  // Opens the store in the data folder of the environment, with the built-in
  // processors as the content of a missing file.
  static StoreResult<std::shared_ptr<ProcessorStore>> open();
  // Opens the store under `data_folder`; `defaults` gives the content of a
  // missing file.
  static StoreResult<std::shared_ptr<ProcessorStore>> open(const std::filesystem::path& data_folder,
                                                           const Defaults& defaults);

  ProcessorStore(detail::StoreFiles files, records::ProcessorFile file)
      : BasicStore(std::move(files.file), std::move(file)) {}

  // Validates (before any lock), then creates or updates a processor and
  // saves. Errors: "Processor name cannot be empty", "Grok pattern cannot be
  // empty", "Regex pattern cannot be empty", "Processor not found",
  // "Cannot modify built-in processor", or the save's error. Returns the
  // record as stored.
  boost::asio::awaitable<StoreResult<records::LogProcessor>> upsert(SaveProcessorRequest request);
  StoreResult<records::LogProcessor> upsert_blocking(const SaveProcessorRequest& request);

  // The check upsert makes before taking the lock.
  static std::optional<StoreError> validate(const SaveProcessorRequest& request);
  // The record upsert appends for a request without id (a new id, not
  // built-in, created and updated at `now`); the request must be valid.
  static records::LogProcessor make_new(const SaveProcessorRequest& request,
                                        records::Timestamp now);

  // Copies of the stored processors whose id is in `ids` (a later record of
  // a repeated id wins); unknown ids are absent.
  boost::asio::awaitable<ProcessorMap> processors_by_id(std::vector<records::Uuid> ids);
  ProcessorMap processors_by_id_blocking(const std::vector<records::Uuid>& ids);

  // One summary per processor, in stored order.
  boost::asio::awaitable<std::vector<ProcessorSummary>> list_summaries();
  std::vector<ProcessorSummary> list_summaries_blocking();

  // Saves a user copy of the processor named "<name> (Copy)" through upsert.
  // "Processor not found" when no processor has the id.
  boost::asio::awaitable<StoreResult<records::LogProcessor>> duplicate(records::Uuid id);
  StoreResult<records::LogProcessor> duplicate_blocking(const records::Uuid& id);

 private:
  StoreResult<records::LogProcessor> upsert_locked(const SaveProcessorRequest& request);
  static std::optional<SaveProcessorRequest> copy_request(
      const std::optional<records::LogProcessor>& source);
  ProcessorMap by_id_locked(const std::vector<records::Uuid>& ids) const;
  std::vector<ProcessorSummary> summaries_locked() const;
};

}  // namespace brindlex::storage
