/*
 * Saves, copies and summarises pipeline templates on top of the locking and file writing of
 * BasicStore. A save is validated without the lock, then upsert_locked changes the record list and
 * writes the file under the write lock. Duplication turns a stored record into a request without
 * an id and sends it down the same save path. Coroutine and blocking entry points share the
 * `_locked` helpers, which take no lock themselves and rely on the caller's.
 */
#include "storage/pipeline_store.h"

#include "text/unicode.h"

namespace brindlex::storage {

using records::PipelineTemplate;
using records::Timestamp;
using records::Uuid;

// `defaults` is called only when there is no file text to parse; text that fails to parse gives an
// error, not the defaults.
StoreResult<std::shared_ptr<PipelineStore>> PipelineStore::open(
    const std::filesystem::path& data_folder, const Defaults& defaults) {
  return open_store<PipelineStore>(data_folder, defaults);
}

std::optional<StoreError> PipelineStore::validate(const SavePipelineRequest& request) {
  // Trimming serves the check only: " a " passes and is stored with its spaces.
  if (text::trim(request.name).empty()) return store_error("Pipeline name cannot be empty");
  return std::nullopt;
}

StoreResult<PipelineTemplate> PipelineStore::upsert_locked(const SavePipelineRequest& request) {
  const Timestamp now = Timestamp::now();
  // An id means update, never create, so an unknown one is refused. modify_user_record runs the
  // lambda after its checks and puts the old record back if the save fails.
  if (request.id) {
    return modify_user_record(*request.id, "Pipeline not found", "Cannot modify built-in pipeline",
                              [&](PipelineTemplate& r) {
                                r.name = request.name;
                                r.description = request.description;
                                r.steps = request.steps;
                                r.multiline_rule = request.multiline_rule;
                                r.sample_logs = request.sample_logs;
                                r.usage_notes = request.usage_notes;
                                r.updated_at = now;
                              });
  }
  return append_record(make_new(request, now));
}

PipelineTemplate PipelineStore::make_new(const SavePipelineRequest& request, Timestamp now) {
  PipelineTemplate created;
  created.id = Uuid::v4();
  created.name = request.name;
  created.description = request.description;
  created.steps = request.steps;
  created.multiline_rule = request.multiline_rule;
  created.is_built_in = false;
  created.is_auto_detected = request.is_auto_detected;
  created.created_at = now;
  created.updated_at = now;
  created.sample_logs = request.sample_logs;
  created.usage_notes = request.usage_notes;
  return created;
}

// Takes the request by value because the coroutine can suspend at the lock and outlive the
// caller's object.
boost::asio::awaitable<StoreResult<PipelineTemplate>> PipelineStore::upsert(
    SavePipelineRequest request) {
  if (auto e = validate(request)) co_return std::move(*e);
  auto guard = co_await lock_.lock();
  co_return upsert_locked(request);
}

StoreResult<PipelineTemplate> PipelineStore::upsert_blocking(const SavePipelineRequest& request) {
  if (auto e = validate(request)) return std::move(*e);
  auto guard = lock_.lock_blocking();
  return upsert_locked(request);
}

std::vector<PipelineSummary> PipelineStore::summaries_locked() const {
  return map_records([](const PipelineTemplate& r) { return PipelineSummary::from_pipeline(r); });
}

boost::asio::awaitable<std::vector<PipelineSummary>> PipelineStore::list_summaries() {
  auto guard = co_await lock_.lock_shared();
  co_return summaries_locked();
}

std::vector<PipelineSummary> PipelineStore::list_summaries_blocking() {
  auto guard = lock_.lock_shared_blocking();
  return summaries_locked();
}

std::optional<SavePipelineRequest> PipelineStore::copy_request(
    const std::optional<PipelineTemplate>& source) {
  if (!source) return std::nullopt;
  SavePipelineRequest r;
  // The id stays unset, so upsert appends. Names are not made unique: copying "A" twice gives two
  // records called "A (Copy)".
  r.name = source->name + " (Copy)";
  r.description = source->description;
  r.steps = source->steps;
  r.multiline_rule = source->multiline_rule;
  r.is_auto_detected = false;
  r.sample_logs = source->sample_logs;
  r.usage_notes = source->usage_notes;
  return r;
}

boost::asio::awaitable<StoreResult<PipelineTemplate>> PipelineStore::duplicate(Uuid id) {
  // get has released its read lock before upsert asks for the write lock; a change to the source
  // in between does not reach the copy.
  auto request = copy_request(co_await get(id));
  if (!request) co_return store_error("Pipeline not found");
  co_return co_await upsert(std::move(*request));
}

StoreResult<PipelineTemplate> PipelineStore::duplicate_blocking(const Uuid& id) {
  auto request = copy_request(get_blocking(id));
  if (!request) return store_error("Pipeline not found");
  return upsert_blocking(*request);
}

}  // namespace brindlex::storage
