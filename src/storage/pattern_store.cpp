/*
 * Lists, changes and exports the stored patterns, and writes the records back to disk after a
 * change. Each operation on them comes as a coroutine and a blocking twin that differ mainly in
 * how they wait for lock_; both then run the same code, often a _locked method that expects the
 * lock to be held already. Listings and lookups by id share the lock, while saves, removals,
 * exports and usage marks take it exclusively.
 */
#include "storage/pattern_store.h"

#include "storage/slug.h"
#include "text/unicode.h"

namespace brindlex::storage {

PatternExport PatternExport::from_pattern(const records::StoredPattern& p) {
  PatternExport e;
  e.name = p.name;
  e.description = p.description;
  e.pattern = p.pattern;
  // Assigning an empty list would still set the optional and put an empty array into the file;
  // leaving it unset drops the key.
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

// Different names can share a slug and so a file name. When nothing of the name is left, the
// fallback gives "pattern-pattern.json".
std::string export_file_name(std::string_view pattern_name) {
  return slugify(pattern_name) + "-pattern.json";
}

}  // namespace pattern_store

StoreResult<std::shared_ptr<PatternStore>> PatternStore::open(
    const std::filesystem::path& data_folder) {
  return open_store<PatternStore>(data_folder,
                                  [] { return std::vector<records::StoredPattern>{}; });
}

using records::StoredPattern;
using records::Timestamp;
using records::Uuid;

std::optional<StoreError> PatternStore::validate(const SavePatternRequest& request) {
  // trim serves only the test, so surrounding spaces stay in the stored name. If both fields are
  // blank, the name is the one reported.
  if (text::trim(request.name).empty()) return store_error("Pattern name cannot be empty");
  if (text::trim(request.pattern).empty()) return store_error("Pattern content cannot be empty");
  return std::nullopt;
}

namespace {
// The request's fields that a save sets, on a new or an existing record.
void apply_request(StoredPattern& r, const SavePatternRequest& request) {
  // Each of these fields is overwritten, so an update without a description clears the old one.
  // The id, created_at, last_used_at and last_export_file_name are not touched and survive an
  // update.
  r.name = request.name;
  r.description = request.description;
  r.pattern = request.pattern;
  r.additional_patterns = request.additional_patterns;
  r.shareable = request.shareable;
  r.multiline_rule = request.multiline_rule;
  r.pipeline_template = request.pipeline_template;
  r.preview_limit_bytes = request.preview_limit_bytes;
  r.sample_log_path = request.sample_log_path;
}
}  // namespace

StoreResult<StoredPattern> PatternStore::upsert_locked(const SavePatternRequest& request) {
  const Timestamp now = Timestamp::now();
  if (request.id) {
    StoredPattern* stored = find(*request.id);
    if (stored == nullptr) return store_error(PatternStoreTraits::kNotFound);
    // Copied before the change, because stored points into the live list and the undo below needs
    // the old values to move back.
    StoredPattern previous = *stored;
    apply_request(*stored, request);
    stored->updated_at = now;
    StoredPattern result = *stored;
    auto s = save_or_undo([&] { *stored = std::move(previous); });
    if (!s) return s.store_error();
    return result;
  }
  StoredPattern created;
  created.id = Uuid::v4();
  apply_request(created, request);
  created.created_at = now;
  created.updated_at = now;
  return append_record(std::move(created));
}

StoreStatus PatternStore::remove_locked(const Uuid& id) {
  std::vector<StoredPattern>& list = items();
  // A full copy, because erase_if may remove several records at different places and the undo must
  // restore their order. If two of three records have the id, one is left; 1 differs from 3, so
  // the list is saved. Equal sizes mean no match, and nothing is written.
  std::vector<StoredPattern> before = list;
  std::erase_if(list, [&](const StoredPattern& r) { return r.id == id; });
  if (list.size() == before.size()) return store_error(PatternStoreTraits::kNotFound);
  return save_or_undo([&] { list = std::move(before); });
}

StoreResult<ExportedFile> PatternStore::export_locked(const Uuid& id) {
  StoredPattern* stored = find(id);
  if (stored == nullptr) return store_error(PatternStoreTraits::kNotFound);
  // The slug holds only a-z, 0-9 and '-': the name never leaves the folder.
  ExportedFile out{pattern_store::export_file_name(stored->name),
                   PatternExport::from_pattern(*stored).to_pretty_json()};
  // Written before the record changes, so a failed write returns with the record untouched and
  // last_export_file_name does not come to name a file this call could not write.
  StoreStatus written = write_atomic(exports_ / out.file_name, out.data);
  if (!written) return written.store_error();

  StoredPattern previous = *stored;
  stored->last_export_file_name = out.file_name;
  stored->last_used_at = Timestamp::now();
  auto s = save_or_undo([&] { *stored = std::move(previous); });
  if (!s) return s.store_error();
  return out;
}

PatternStore::PatternMap PatternStore::by_id_locked(const std::vector<Uuid>& ids) const {
  PatternMap out;
  for (const Uuid& id : ids) {
    // Spares a second copy for a repeated id: for A, A, B with B unknown, the map ends up with A
    // alone.
    if (out.count(id)) continue;
    if (auto copy = find_copy(id)) out.emplace(id, std::move(*copy));
  }
  return out;
}

StoreStatus PatternStore::mark_used_locked(const Uuid& id) {
  StoredPattern* stored = find(id);
  if (stored == nullptr) return store_ok();
  // The time stamp is the only field changed, so it alone is kept for the undo.
  std::optional<Timestamp> previous = stored->last_used_at;
  stored->last_used_at = Timestamp::now();
  return save_or_undo([&] { stored->last_used_at = previous; });
}

boost::asio::awaitable<std::vector<PatternSummary>> PatternStore::list_summaries() {
  auto guard = co_await lock_.lock_shared();
  co_return map_records(PatternSummary::from_pattern);
}
std::vector<PatternSummary> PatternStore::list_summaries_blocking() {
  auto guard = lock_.lock_shared_blocking();
  return map_records(PatternSummary::from_pattern);
}

// The request is taken by value because the coroutine may be suspended while it waits for the
// lock, and a reference could outlast the caller's object. A blank request is refused without
// waiting for the lock.
boost::asio::awaitable<StoreResult<StoredPattern>> PatternStore::upsert(
    SavePatternRequest request) {
  if (auto e = validate(request)) co_return std::move(*e);
  auto guard = co_await lock_.lock();
  co_return upsert_locked(request);
}
StoreResult<StoredPattern> PatternStore::upsert_blocking(const SavePatternRequest& request) {
  if (auto e = validate(request)) return std::move(*e);
  auto guard = lock_.lock_blocking();
  return upsert_locked(request);
}

boost::asio::awaitable<StoreStatus> PatternStore::remove(Uuid id) {
  auto guard = co_await lock_.lock();
  co_return remove_locked(id);
}
StoreStatus PatternStore::remove_blocking(const Uuid& id) {
  auto guard = lock_.lock_blocking();
  return remove_locked(id);
}

boost::asio::awaitable<StoreResult<ExportedFile>> PatternStore::export_pattern(Uuid id) {
  auto guard = co_await lock_.lock();
  co_return export_locked(id);
}
StoreResult<ExportedFile> PatternStore::export_pattern_blocking(const Uuid& id) {
  auto guard = lock_.lock_blocking();
  return export_locked(id);
}

boost::asio::awaitable<PatternStore::PatternMap> PatternStore::patterns_by_id(
    std::vector<Uuid> ids) {
  auto guard = co_await lock_.lock_shared();
  co_return by_id_locked(ids);
}
PatternStore::PatternMap PatternStore::patterns_by_id_blocking(const std::vector<Uuid>& ids) {
  auto guard = lock_.lock_shared_blocking();
  return by_id_locked(ids);
}

boost::asio::awaitable<StoreStatus> PatternStore::mark_used(Uuid id) {
  auto guard = co_await lock_.lock();
  co_return mark_used_locked(id);
}
StoreStatus PatternStore::mark_used_blocking(const Uuid& id) {
  auto guard = lock_.lock_blocking();
  return mark_used_locked(id);
}

StoreResult<std::shared_ptr<PatternStore>> PatternStore::open() {
  // A failure to get the data folder is passed on before the other overload tries to open the
  // store.
  auto folder = data_folder();
  if (!folder) return folder.store_error();
  return open(*folder);
}

}  // namespace brindlex::storage
