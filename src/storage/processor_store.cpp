/*
 * Checks, saves, copies and looks up log processors in the record list that BasicStore holds in
 * memory and writes to disk. Both save entry points validate first, then take the write lock and
 * call upsert_locked, which stores the configuration only after normalised has reduced it. Lookups
 * and summaries are built while the shared lock is held. Duplication reads a copy of the source
 * and saves it as a request without an id.
 */
#include "storage/processor_store.h"

#include "text/unicode.h"

namespace brindlex::storage {

using records::LogProcessor;
using records::ProcessorConfig;
using records::Timestamp;
using records::Uuid;

StoreResult<std::shared_ptr<ProcessorStore>> ProcessorStore::open(
    const std::filesystem::path& data_folder, const Defaults& defaults) {
  return open_store<ProcessorStore>(data_folder, defaults);
}

std::optional<StoreError> ProcessorStore::validate(const SaveProcessorRequest& request) {
  if (text::trim(request.name).empty()) return store_error("Processor name cannot be empty");
  // Computed for every type but used for Grok and Regex only; another type may have a blank
  // pattern. The name is tested first, so a request with both blank reports the name.
  const bool blank_pattern = text::trim(request.config.pattern).empty();
  if (request.config.type == ProcessorConfig::Type::Grok && blank_pattern) {
    return store_error("Grok pattern cannot be empty");
  }
  if (request.config.type == ProcessorConfig::Type::Regex && blank_pattern) {
    return store_error("Regex pattern cannot be empty");
  }
  return std::nullopt;
}

namespace {
// Keeps only what the configuration's kind carries, so that a change of kind
// drops the old pattern and additional patterns.
ProcessorConfig normalised(const ProcessorConfig& c) {
  ProcessorConfig out;
  out.type = c.type;
  if (c.type == ProcessorConfig::Type::Grok || c.type == ProcessorConfig::Type::Regex) {
    out.pattern = c.pattern;
  }
  // A Regex request that carries additional patterns is stored with its pattern alone; for a type
  // other than these two only the type is kept.
  if (c.type == ProcessorConfig::Type::Grok) out.additional_patterns = c.additional_patterns;
  return out;
}
}  // namespace

StoreResult<LogProcessor> ProcessorStore::upsert_locked(const SaveProcessorRequest& request) {
  // Read once the write lock is held, so time spent waiting for the lock does not make the stamp
  // older than the change.
  const Timestamp now = Timestamp::now();
  if (request.id) {
    return modify_user_record(*request.id, "Processor not found",
                              "Cannot modify built-in processor", [&](LogProcessor& r) {
                                r.name = request.name;
                                r.description = request.description;
                                r.config = normalised(request.config);
                                r.sample_logs = request.sample_logs;
                                r.usage_notes = request.usage_notes;
                                // created_at and is_built_in are left alone, so an update keeps
                                // the original creation time.
                                r.updated_at = now;
                              });
  }
  return append_record(make_new(request, now));
}

LogProcessor ProcessorStore::make_new(const SaveProcessorRequest& request, Timestamp now) {
  LogProcessor created;
  created.id = Uuid::v4();
  created.name = request.name;
  created.description = request.description;
  created.config = normalised(request.config);
  created.is_built_in = false;
  created.created_at = now;
  created.updated_at = now;
  created.sample_logs = request.sample_logs;
  created.usage_notes = request.usage_notes;
  return created;
}

// The by-value request lives in the coroutine frame, so it stays valid while the task waits for
// the lock.
boost::asio::awaitable<StoreResult<LogProcessor>> ProcessorStore::upsert(
    SaveProcessorRequest request) {
  if (auto e = validate(request)) co_return std::move(*e);
  auto guard = co_await lock_.lock();
  co_return upsert_locked(request);
}

StoreResult<LogProcessor> ProcessorStore::upsert_blocking(const SaveProcessorRequest& request) {
  if (auto e = validate(request)) return std::move(*e);
  auto guard = lock_.lock_blocking();
  return upsert_locked(request);
}

// Walks the stored records, not the ids. With stored A1, B, A2 (A1 and A2 sharing id A) and ids A,
// A, C, the result is the single entry A2: insert_or_assign replaces A1, and C gets none. get
// would return A1 instead.
ProcessorMap ProcessorStore::by_id_locked(const std::vector<Uuid>& ids) const {
  ProcessorMap out;
  for (const LogProcessor& p : ProcessorStoreTraits::items(file_)) {
    for (const Uuid& id : ids) {
      if (p.id == id) {
        out.insert_or_assign(p.id, p);
        // One match is enough; a repeated id in `ids` would only copy the same record again.
        break;
      }
    }
  }
  return out;
}

boost::asio::awaitable<ProcessorMap> ProcessorStore::processors_by_id(std::vector<Uuid> ids) {
  auto guard = co_await lock_.lock_shared();
  co_return by_id_locked(ids);
}

ProcessorMap ProcessorStore::processors_by_id_blocking(const std::vector<Uuid>& ids) {
  auto guard = lock_.lock_shared_blocking();
  return by_id_locked(ids);
}

std::vector<ProcessorSummary> ProcessorStore::summaries_locked() const {
  return map_records([](const LogProcessor& r) { return ProcessorSummary::from_processor(r); });
}

boost::asio::awaitable<std::vector<ProcessorSummary>> ProcessorStore::list_summaries() {
  auto guard = co_await lock_.lock_shared();
  co_return summaries_locked();
}

std::vector<ProcessorSummary> ProcessorStore::list_summaries_blocking() {
  auto guard = lock_.lock_shared_blocking();
  return summaries_locked();
}

std::optional<SaveProcessorRequest> ProcessorStore::copy_request(
    const std::optional<LogProcessor>& source) {
  if (!source) return std::nullopt;
  SaveProcessorRequest r;
  r.name = source->name + " (Copy)";
  r.description = source->description;
  // Copied as stored, then validated and normalised again by upsert, so a stored Grok record with
  // a blank pattern cannot be duplicated.
  r.config = source->config;
  r.sample_logs = source->sample_logs;
  r.usage_notes = source->usage_notes;
  return r;
}

// The source is read under the read lock, which is released before upsert
// asks for the write lock.
boost::asio::awaitable<StoreResult<LogProcessor>> ProcessorStore::duplicate(Uuid id) {
  auto request = copy_request(co_await get(id));
  if (!request) co_return store_error("Processor not found");
  co_return co_await upsert(std::move(*request));
}

StoreResult<LogProcessor> ProcessorStore::duplicate_blocking(const Uuid& id) {
  // The shared lock ends with this call; keeping it would block upsert_blocking on the same
  // thread.
  auto request = copy_request(get_blocking(id));
  if (!request) return store_error("Processor not found");
  return upsert_blocking(*request);
}

}  // namespace brindlex::storage
