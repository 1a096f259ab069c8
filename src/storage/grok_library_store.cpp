/*
 * Keeps grok pattern packs in a store file and turns a pack into grok text that is written to the
 * exports folder. Public operations come as a coroutine and a blocking twin; both take the same
 * lock and then run one shared "_locked" method, so the rules exist once. Upserts and imports take
 * the lock exclusively, while listings and exports share it. The "_locked" methods take no store
 * lock themselves, so the caller must already hold it.
 */
#include "storage/grok_library_store.h"

#include "storage/slug.h"
#include "text/unicode.h"

namespace brindlex::storage {

using records::GrokPatternPack;
using records::NamedPattern;
using records::Timestamp;
using records::Uuid;

namespace grok_library_store {

namespace {
// A comment line's text: a CR or LF would end the comment and start a line
// that the reader takes for a pattern, so each becomes a blank.
std::string comment_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}
}  // namespace

// Builds the header comments, a blank line, then one "NAME pattern" line per entry, with no line
// break after the last. A pattern named "my ip" with the text "\d+" becomes "MY_IP \d+".
std::string to_grok_text(const GrokPatternPack& pack) {
  std::string out = "# " + comment_text(pack.name);
  if (pack.description) out += "\n# " + comment_text(*pack.description);
  out += "\n# Exported from Brindlex\n";
  for (const NamedPattern& p : pack.patterns) {
    std::string name = text::to_upper(p.name);
    // The first blank on a line separates name from pattern, so a blank inside the name would push
    // its tail into the pattern.
    for (char& c : name) {
      if (c == ' ') c = '_';
    }
    out += '\n';
    out += name;
    out += ' ';
    out += p.pattern;
  }
  return out;
}

std::string slugify(std::string_view name) {
  return storage::slugify(name, "patterns");
}

}  // namespace grok_library_store

StoreResult<std::shared_ptr<GrokLibraryStore>> GrokLibraryStore::open(
    const std::filesystem::path& data_folder, const Defaults& defaults) {
  return open_store<GrokLibraryStore>(data_folder, defaults);
}

std::optional<StoreError> GrokLibraryStore::validate(const SaveGrokPatternPackRequest& request) {
  // Trimming serves only this test: "  " is refused, but " web " passes and is stored with its
  // blanks.
  if (text::trim(request.name).empty()) return store_error("Pack name cannot be empty");
  if (request.patterns.empty()) return store_error("Pack must contain at least one pattern");
  return std::nullopt;
}

StoreResult<GrokPatternPack> GrokLibraryStore::upsert_locked(
    const SaveGrokPatternPackRequest& request) {
  // Read once, so a new pack gets identical created_at and updated_at values.
  const Timestamp now = Timestamp::now();
  if (request.id) {
    // With an id this is always an update: an unknown id gives an error and does not create a
    // pack. The callback leaves id, created_at, is_built_in and source_file as they were.
    return modify_user_record(*request.id, "Pattern pack not found",
                              "Cannot modify built-in pattern pack", [&](GrokPatternPack& r) {
                                r.name = request.name;
                                r.description = request.description;
                                r.category = request.category;
                                r.patterns = request.patterns;
                                r.sample_logs = request.sample_logs;
                                r.usage_notes = request.usage_notes;
                                r.updated_at = now;
                              });
  }
  return append_record(make_new(request, now));
}

// Only builds the record under a fresh id; nothing is stored until the caller appends it.
GrokPatternPack GrokLibraryStore::make_new(const SaveGrokPatternPackRequest& request,
                                           Timestamp now) {
  GrokPatternPack created;
  created.id = Uuid::v4();
  created.name = request.name;
  created.description = request.description;
  created.category = request.category;
  created.patterns = request.patterns;
  created.is_built_in = false;
  created.created_at = now;
  created.updated_at = now;
  created.sample_logs = request.sample_logs;
  created.usage_notes = request.usage_notes;
  return created;
}

boost::asio::awaitable<StoreResult<GrokPatternPack>> GrokLibraryStore::upsert(
    SaveGrokPatternPackRequest request) {
  // The check reads nothing but the request, so it runs before the lock and a bad request never
  // waits for other users of the store.
  if (auto e = validate(request)) co_return std::move(*e);
  auto guard = co_await lock_.lock();
  co_return upsert_locked(request);
}

StoreResult<GrokPatternPack> GrokLibraryStore::upsert_blocking(
    const SaveGrokPatternPackRequest& request) {
  if (auto e = validate(request)) return std::move(*e);
  auto guard = lock_.lock_blocking();
  return upsert_locked(request);
}

StoreResult<GrokPatternPack> GrokLibraryStore::import_locked(GrokFileContents contents,
                                                             std::string source_file) {
  GrokPatternPack created;
  created.id = Uuid::v4();
  created.name = std::move(contents.name);
  created.description = std::move(contents.description);
  created.category = "Imported";
  created.patterns = std::move(contents.patterns);
  created.is_built_in = false;
  created.source_file = std::move(source_file);
  created.created_at = created.updated_at = Timestamp::now();
  return append_record(std::move(created));
}

boost::asio::awaitable<StoreResult<GrokPatternPack>> GrokLibraryStore::import_pack(
    GrokFileContents contents, std::string source_file) {
  // The arguments are taken by value because the coroutine may suspend here; its frame keeps them
  // alive until they are moved on.
  auto guard = co_await lock_.lock();
  co_return import_locked(std::move(contents), std::move(source_file));
}

StoreResult<GrokPatternPack> GrokLibraryStore::import_pack_blocking(GrokFileContents contents,
                                                                    std::string source_file) {
  auto guard = lock_.lock_blocking();
  return import_locked(std::move(contents), std::move(source_file));
}

std::vector<GrokPackSummary> GrokLibraryStore::summaries_locked() const {
  return map_records([](const GrokPatternPack& r) { return GrokPackSummary::from_pack(r); });
}

boost::asio::awaitable<std::vector<GrokPackSummary>> GrokLibraryStore::list_summaries() {
  auto guard = co_await lock_.lock_shared();
  co_return summaries_locked();
}

std::vector<GrokPackSummary> GrokLibraryStore::list_summaries_blocking() {
  auto guard = lock_.lock_shared_blocking();
  return summaries_locked();
}

// Joins the packs in stored order, keeping each pack's own order. Names are not merged: if two
// packs both define "IP", the result holds both entries.
std::vector<NamedPattern> GrokLibraryStore::all_patterns_locked() const {
  std::vector<NamedPattern> out;
  for (const GrokPatternPack& p : GrokLibraryStoreTraits::items(file_)) {
    out.insert(out.end(), p.patterns.begin(), p.patterns.end());
  }
  return out;
}

boost::asio::awaitable<std::vector<NamedPattern>> GrokLibraryStore::list_all_patterns() {
  auto guard = co_await lock_.lock_shared();
  co_return all_patterns_locked();
}

std::vector<NamedPattern> GrokLibraryStore::list_all_patterns_blocking() {
  auto guard = lock_.lock_shared_blocking();
  return all_patterns_locked();
}

StoreResult<GrokExport> GrokLibraryStore::export_locked(const Uuid& id) const {
  auto pack = find_copy(id);
  if (!pack) return store_error("Pattern pack not found");
  GrokExport out{grok_library_store::slugify(pack->name) + ".grok",
                 grok_library_store::to_grok_text(*pack)};
  // Callers hold the store lock only shared, so two exports can get here together; this mutex lets
  // one write at a time. It is a plain blocking mutex, which works because this method is no
  // coroutine and cannot suspend while holding it.
  std::lock_guard<std::mutex> serialised(export_mu_);
  // The text is returned only after the write succeeds; a failed write returns its error instead.
  if (auto s = write_atomic(exports_ / out.file_name, out.text); !s) return s.store_error();
  return out;
}

boost::asio::awaitable<StoreResult<GrokExport>> GrokLibraryStore::export_pack(Uuid id) {
  auto guard = co_await lock_.lock_shared();
  co_return export_locked(id);
}

StoreResult<GrokExport> GrokLibraryStore::export_pack_blocking(const Uuid& id) {
  auto guard = lock_.lock_shared_blocking();
  return export_locked(id);
}

}  // namespace brindlex::storage
