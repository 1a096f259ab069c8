#pragma once
// The pipeline store: the user's pipeline templates in
// pipelines/pipelines.json. A missing file starts the store with the built-in
// pipelines (in memory until the first save).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/library.h"
#include "storage/library_types.h"
#include "storage/store_base.h"

namespace brindlex::storage {

struct PipelineStoreTraits {
  using File = records::PipelineFile;
  using Record = records::PipelineTemplate;
  static std::vector<Record>& items(File& f) { return f.pipelines; }
  static const std::vector<Record>& items(const File& f) { return f.pipelines; }
  static constexpr detail::StoreLayout kLayout{"pipelines",
                                               "pipelines.json",
                                               false,
                                               "Failed to create pipeline directory at ",
                                               "Failed to read pipeline store at ",
                                               "Failed to parse pipeline store file"};
  static constexpr const char* kNotFound = "Pipeline not found";
  static constexpr const char* kCannotDelete = "Cannot delete built-in pipeline";
};

class PipelineStore : public BasicStore<PipelineStoreTraits> {
 public:
  using Defaults = std::function<std::vector<records::PipelineTemplate>()>;

  // Opens the store in the data folder of the environment, with the built-in
  // pipelines as the content of a missing file.
  static StoreResult<std::shared_ptr<PipelineStore>> open();
  static StoreResult<std::shared_ptr<PipelineStore>> open(const std::filesystem::path& data_folder,
                                                          const Defaults& defaults);

  PipelineStore(detail::StoreFiles files, records::PipelineFile file)
      : BasicStore(std::move(files.file), std::move(file)) {}

  // Validates (before any lock), then creates or updates a pipeline and
  // saves. Errors: "Pipeline name cannot be empty", "Pipeline not found",
  // "Cannot modify built-in pipeline", or the save's error. An update keeps
  // the stored isAutoDetected. Returns the record as stored.
  boost::asio::awaitable<StoreResult<records::PipelineTemplate>> upsert(
      SavePipelineRequest request);
  StoreResult<records::PipelineTemplate> upsert_blocking(const SavePipelineRequest& request);

  static std::optional<StoreError> validate(const SavePipelineRequest& request);
  // The record upsert appends for a request without id (a new id, not
  // built-in, created and updated at `now`); the request must be valid.
  static records::PipelineTemplate make_new(const SavePipelineRequest& request,
                                            records::Timestamp now);

  // One summary per pipeline, in stored order.
  boost::asio::awaitable<std::vector<PipelineSummary>> list_summaries();
  std::vector<PipelineSummary> list_summaries_blocking();

  // Saves a user copy named "<name> (Copy)", not auto-detected, through
  // upsert. "Pipeline not found" when no pipeline has the id.
  boost::asio::awaitable<StoreResult<records::PipelineTemplate>> duplicate(records::Uuid id);
  StoreResult<records::PipelineTemplate> duplicate_blocking(const records::Uuid& id);

 private:
  StoreResult<records::PipelineTemplate> upsert_locked(const SavePipelineRequest& request);
  static std::optional<SavePipelineRequest> copy_request(
      const std::optional<records::PipelineTemplate>& source);
  std::vector<PipelineSummary> summaries_locked() const;
};

}  // namespace brindlex::storage
