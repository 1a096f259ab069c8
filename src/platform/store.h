#pragma once
// A JSON key-value store file (the store behind "settings.json"): one JSON
// object, loaded whole, changed in memory, saved whole through a temporary
// file that is renamed over the target.
//
// Thread rules: every member may be called from any thread; one lock guards the
// values and each save.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/result.h"

namespace brindlex::platform {

class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path file);

  // Reads the file. A missing file is an empty store; a file that is not a
  // JSON object is an error and leaves the store as it was.
  Status load();
  // Writes the values (pretty JSON) through write_file_atomically; creates
  // the folder when it is missing. A link at the file's name is written
  // through and stays a link; one that names a missing file fails the save
  // (the file it names may be on a drive that is away for now).
  Status save() const;

  std::optional<records::Json> get(const std::string& key) const;
  void set(const std::string& key, records::Json value);
  // True when the key was there.
  bool erase(const std::string& key);
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;  // sorted
  records::Json entries() const;          // the whole object
  void clear();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  records::Json values_ = records::Json::object();
};

// What a write does with a symbolic link at the target's own name.
enum class AtLink {
  replace,  // the link goes, a file takes its name
  follow,   // the file the link names is replaced and the link stays; a link
            // to a missing file fails the write ("... it links to {path},
            // which is missing") and nothing is made
};

// Writes `text` to `target` through a temporary file beside it (made by the
// rules of storage/temporary_file.h: nothing planted in the folder is written
// through), flushed to disk, then renamed over the target: the target is
// never half-written. Creates the folder when it is missing (not the folder
// of a file reached through a link).
Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             AtLink at_link = AtLink::replace);

}  // namespace brindlex::platform
