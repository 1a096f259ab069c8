/*
 * Holds one JSON object in memory behind a mutex and moves it to and from disk as a whole. load()
 * parses the file and swaps the result in; save() turns the values into text for
 * write_file_atomically, which fills a temporary file and renames it over the target. Changes by
 * set, erase or clear reach the disk only through a later save().
 */
#include "platform/store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "storage/temporary_file.h"

namespace brindlex::platform {

Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             AtLink at_link) {
  auto failed = [&](int err) {
    return Error{"failed to write " + target.string() + ": " + std::strerror(err)};
  };
  storage::LinkTarget followed{target, false, false};
  if (at_link == AtLink::follow) {
    if (int e = storage::follow_links(target, followed)) return failed(e);
    if (followed.through_link && !followed.exists)
      return Error{"failed to write " + target.string() + ": it links to " +
                   followed.path.string() + ", which is missing"};
  }
  const std::filesystem::path& written = followed.path;
  // The temporary file goes beside the written file because a rename cannot cross file systems. A
  // bare name such as "settings.json" has no parent path, so its folder becomes ".".
  const std::filesystem::path folder =
      written.has_parent_path() ? written.parent_path() : std::filesystem::path(".");
  if (!followed.through_link) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{"failed to create " + folder.string() + ": " + ec.message()};
  }
  storage::TemporaryFile tmp;
  if (int e = tmp.create(folder, written.filename().string(), 0644)) return failed(e);
  if (int e = tmp.write(text)) return failed(e);
  // Synced before the rename: otherwise a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (int e = tmp.sync_and_close()) return failed(e);
  if (int e = tmp.rename_over(written))
    return Error{"failed to replace " + written.string() + ": " + std::strerror(e)};
  // Makes the rename itself last through a crash. The target is already replaced here, so the
  // status stays ok.
  storage::sync_folder(folder);
  return ok_status();
}

KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

Status KeyValueStore::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
      std::lock_guard lock(mu_);
      values_ = records::Json::object();
      return ok_status();
    }
    return Error{"failed to read " + file_.string()};
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = records::parse_json(buf.str());
  if (!parsed) return Error{"failed to read " + file_.string() + ": " + parsed.error()};
  if (!parsed->is_object())
    return Error{"failed to read " + file_.string() + ": not a JSON object"};
  // Taken only after parsing, so other threads do not wait for the file read.
  std::lock_guard lock(mu_);
  values_ = std::move(parsed).value();
  return ok_status();
}

Status KeyValueStore::save() const {
  // Held through the disk write too, so a set() during a slow save waits for it.
  std::lock_guard lock(mu_);
  return write_file_atomically(file_, records::write_json_pretty(values_), AtLink::follow);
}

std::optional<records::Json> KeyValueStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  // nullopt means the key is absent; a key stored with null yields a JSON null.
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(const std::string& key, records::Json value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}

bool KeyValueStore::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  return values_.erase(key) > 0;
}

bool KeyValueStore::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return values_.contains(key);
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}

records::Json KeyValueStore::entries() const {
  std::lock_guard lock(mu_);
  return values_;
}

void KeyValueStore::clear() {
  std::lock_guard lock(mu_);
  values_ = records::Json::object();
}

}  // namespace brindlex::platform
