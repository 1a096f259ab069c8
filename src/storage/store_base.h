#pragma once
// What the four library stores share: the store file's path, the file record
// in memory and the one fair read-write lock over it, the saver, the generic
// read and change entry points, lookup by id, delete and the built-in merge.
//
// Every operation comes in two flavours: a coroutine for tasks on the
// asynchronous runtime (waiting suspends the task) and a `_blocking` one for
// plain threads (blocking pool, start-up, tests), never for runtime workers.
//
// The change contract: take the write lock, change the record list, save the
// whole file while still holding the lock, release it. When the save fails,
// the list is put back as it was before the change and the save's error is
// returned, so what the store shows always matches what the caller was told.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/library.h"
#include "records/record.h"
#include "runtime/rwlock.h"
#include "storage/error.h"
#include "storage/library_folder.h"
#include "storage/store_render.h"

namespace brindlex::storage {

namespace detail {
template <class T>
struct is_store_result : std::false_type {};
template <class T>
struct is_store_result<StoreResult<T>> : std::true_type {};
}  // namespace detail

// Traits name the file record, its records and the texts of one store:
//   using File = records::ProcessorFile; using Record = records::LogProcessor;
//   static auto& items(File&); static const auto& items(const File&);
//   static constexpr detail::StoreLayout kLayout;
//   static constexpr const char* kNotFound, kCannotDelete;
template <class Traits>
class BasicStore {
 public:
  using File = typename Traits::File;
  using Record = typename Traits::Record;

  BasicStore(std::filesystem::path file_path, File file)
      : file_path_(std::move(file_path)), file_(std::move(file)) {}
  BasicStore(const BasicStore&) = delete;
  BasicStore& operator=(const BasicStore&) = delete;

  // The absolute path of the store's JSON file.
  const std::filesystem::path& file_path() const { return file_path_; }

  // The missing file a link at the store file's name pointed to when the
  // store was opened; none when the file was read (or there was no link).
  // Such a store holds its defaults and never writes (see save_to_disk).
  const std::optional<std::filesystem::path>& missing_link_target() const {
    return missing_link_target_;
  }

  // Writes `file` as the store file (pretty JSON through write_atomic). Takes
  // no lock: the caller holds the write lock and passes the record it guards
  // (the write lock also guards the render buffer). A store opened without
  // the file its link names refuses: writing its defaults there once the
  // file is back would replace the library it never read.
  StoreStatus save_to_disk(const File& file) const {
    if (missing_link_target_)
      return store_error("Changes are not saved: " + file_path_.string() + " links to " +
                         missing_link_target_->string() +
                         ", which was missing when the program started; start the program "
                         "again once it is back");
    detail::render_pretty(render_buffer_, file);
    return write_atomic(file_path_, render_buffer_);
  }

  // Runs `f(const File&)` under the read lock; what it returns must be a copy.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, const File&>> read(F f) {
    auto guard = co_await lock_.lock_shared();
    co_return f(std::as_const(file_));
  }
  template <class F>
  std::invoke_result_t<F&, const File&> read_blocking(F f) {
    auto guard = lock_.lock_shared_blocking();
    return f(std::as_const(file_));
  }

  // Runs `f(File&)` under the write lock; `f` returns a StoreResult. When it
  // fails, nothing is saved and `f` must have left the file as it was. When it
  // succeeds the file is saved; a failed save restores the file record to its
  // state before `f` and returns the save's error instead of f's value.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, File&>> update(F f) {
    auto guard = co_await lock_.lock();
    co_return update_locked(f);
  }
  template <class F>
  std::invoke_result_t<F&, File&> update_blocking(F f) {
    auto guard = lock_.lock_blocking();
    return update_locked(f);
  }

  // A copy of the first record with `id`, or none.
  boost::asio::awaitable<std::optional<Record>> get(records::Uuid id) {
    auto guard = co_await lock_.lock_shared();
    co_return find_copy(id);
  }
  std::optional<Record> get_blocking(const records::Uuid& id) {
    auto guard = lock_.lock_shared_blocking();
    return find_copy(id);
  }

  // Copies of all records in stored order.
  boost::asio::awaitable<std::vector<Record>> list() {
    auto guard = co_await lock_.lock_shared();
    co_return Traits::items(file_);
  }
  std::vector<Record> list_blocking() {
    auto guard = lock_.lock_shared_blocking();
    return Traits::items(file_);
  }

  // Removes every record with `id`. Refused with kCannotDelete when any of
  // them is built-in, with kNotFound when none has the id; neither writes the
  // file. Otherwise the file is saved (and the records put back if that fails).
  boost::asio::awaitable<StoreStatus> remove(records::Uuid id) {
    auto guard = co_await lock_.lock();
    co_return remove_locked(id);
  }
  StoreStatus remove_blocking(const records::Uuid& id) {
    auto guard = lock_.lock_blocking();
    return remove_locked(id);
  }

  // The start-up merge: appends, in list order, every built-in record whose
  // id the store does not hold, then saves the file whether or not anything
  // was appended. Stored records (built-in copies included) are never
  // refreshed. Returns how many records were appended.
  boost::asio::awaitable<StoreResult<std::size_t>> merge_builtins(std::vector<Record> builtins) {
    auto guard = co_await lock_.lock();
    co_return merge_locked(builtins);
  }
  StoreResult<std::size_t> merge_builtins_blocking(const std::vector<Record>& builtins) {
    auto guard = lock_.lock_blocking();
    return merge_locked(builtins);
  }

  // Under the held write lock (lock()): appends `created` in order and saves
  // the file once; a failed save removes them again. For changes of many
  // records at once (an import), which must not rewrite the file per record.
  StoreStatus append_records_locked(std::vector<Record> created) {
    std::vector<Record>& list = items();
    const std::size_t before = list.size();
    list.insert(list.end(), std::make_move_iterator(created.begin()),
                std::make_move_iterator(created.end()));
    return save_or_undo([&] { list.resize(before); });
  }

  // The lock itself, for callers that must hold it across several steps.
  runtime::RwLock& lock() { return lock_; }
  // The file record. Only while holding lock(); changes must be followed by
  // save_to_disk under the same write lock.
  File& file_unlocked() { return file_; }
  // The records in stored order. Only while holding lock() or a read lock.
  const std::vector<Record>& records_unlocked() const { return Traits::items(file_); }

 protected:
  std::vector<Record>& items() { return Traits::items(file_); }

  std::optional<Record> find_copy(const records::Uuid& id) const {
    for (const Record& r : Traits::items(file_)) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }

  Record* find(const records::Uuid& id) {
    for (Record& r : items()) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  // Under the held write lock: changes the stored user record `id` with
  // `apply(Record&)` and saves. Refused with `not_found` for an id the store
  // does not hold and with `built_in` for a built-in record; a failed save
  // puts the record back. Returns a copy of the changed record.
  template <class Apply>
  StoreResult<Record> modify_user_record(const records::Uuid& id, const char* not_found,
                                         const char* built_in, Apply apply) {
    Record* stored = find(id);
    if (stored == nullptr) return store_error(not_found);
    if (stored->is_built_in) return store_error(built_in);
    Record previous = *stored;
    apply(*stored);
    Record result = *stored;
    auto s = save_or_undo([&] { *stored = std::move(previous); });
    if (!s) return s.store_error();
    return result;
  }

  // Under the held write lock: appends `created` and saves; a failed save
  // removes it again.
  StoreResult<Record> append_record(Record created) {
    std::vector<Record>& list = items();
    list.push_back(created);
    auto s = save_or_undo([&] { list.pop_back(); });
    if (!s) return s.store_error();
    return created;
  }

  // One `make(record)` per record, in stored order (under a held lock).
  template <class Make>
  auto map_records(Make make) const {
    std::vector<std::invoke_result_t<Make&, const Record&>> out;
    out.reserve(Traits::items(file_).size());
    for (const Record& r : Traits::items(file_)) out.push_back(make(r));
    return out;
  }

  // Saves under the held write lock; on failure runs `undo` first.
  template <class Undo>
  StoreStatus save_or_undo(Undo undo) {
    StoreStatus s = save_to_disk(file_);
    if (!s) undo();
    return s;
  }

  template <class F>
  std::invoke_result_t<F&, File&> update_locked(F& f) {
    using R = std::invoke_result_t<F&, File&>;
    static_assert(detail::is_store_result<R>::value,
                  "update() takes a function returning StoreResult");
    File before = file_;
    R result = f(file_);
    if (!result) return result;
    StoreStatus s = save_to_disk(file_);
    if (!s) {
      file_ = std::move(before);
      return s.store_error();
    }
    return result;
  }

  StoreStatus remove_locked(const records::Uuid& id) {
    std::vector<Record>& list = items();
    for (const Record& r : list) {
      if (r.id == id && r.is_built_in) return store_error(Traits::kCannotDelete);
    }
    std::vector<std::pair<std::size_t, Record>> removed;
    std::vector<Record> kept;
    kept.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == id) {
        removed.emplace_back(i, std::move(list[i]));
      } else {
        kept.push_back(std::move(list[i]));
      }
    }
    list = std::move(kept);
    if (removed.empty()) return store_error(Traits::kNotFound);
    return save_or_undo([&] {
      for (auto& [index, record] : removed) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(record));
      }
    });
  }

  StoreResult<std::size_t> merge_locked(const std::vector<Record>& builtins) {
    std::vector<Record>& list = items();
    std::set<records::Uuid> held;
    for (const Record& r : list) held.insert(r.id);
    const std::size_t before = list.size();
    for (const Record& b : builtins) {
      if (held.insert(b.id).second) list.push_back(b);
    }
    const std::size_t added = list.size() - before;
    // Without its file the store still shows the built-ins; there is
    // nothing to write them over.
    if (missing_link_target_) return added;
    StoreStatus s = save_or_undo([&] { list.resize(before); });
    if (!s) return s.store_error();
    return added;
  }

  // Opens a store: the shared steps of open_store_files, then the file text
  // parsed as the envelope, or `defaults()` when there is no file.
  template <class Store, class Defaults>
  static StoreResult<std::shared_ptr<Store>> open_store(const std::filesystem::path& data_folder,
                                                        Defaults defaults) {
    auto files = detail::open_store_files(data_folder, Traits::kLayout);
    if (!files) return files.store_error();
    File file;
    if (files->text) {
      auto parsed = records::read_text<File>(*files->text);
      if (!parsed) return store_error(Traits::kLayout.parse_message, parsed.error());
      file = std::move(*parsed);
    } else {
      Traits::items(file) = defaults();
    }
    auto missing = files->missing_link_target;
    auto store = std::make_shared<Store>(std::move(*files), std::move(file));
    static_cast<BasicStore&>(*store).missing_link_target_ = std::move(missing);
    return store;
  }

  std::filesystem::path file_path_;
  std::optional<std::filesystem::path> missing_link_target_;  // set once, at open
  runtime::RwLock lock_;
  File file_;                          // guarded by lock_
  mutable std::string render_buffer_;  // used by save_to_disk under the write lock
};

}  // namespace brindlex::storage
