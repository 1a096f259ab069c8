#pragma once
// The library's data folder and the atomic file write every library file and
// library export goes through.
//
// Data folder: $XDG_DATA_HOME/corvath/brindlex/data, where an unset, empty or
// relative XDG_DATA_HOME means $HOME/.local/share. Without a usable HOME (and
// no usable XDG_DATA_HOME) the lookup fails. Under it:
//
//   patterns/patterns.json        patterns/exports/
//   processors/processors.json
//   pipelines/pipelines.json
//   grok-library/packs.json       grok-library/exports/

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/error.h"

namespace brindlex::storage {

// Looked up anew on every call; fails with
// "Unable to determine configuration directory".
StoreResult<std::filesystem::path> data_folder();

// The temporary file beside `target`: its last extension replaced by "tmp",
// or ".tmp" appended when it has none (packs.json -> packs.tmp).
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Writes `bytes` to `target` so that the target holds either its previous
// content or all of the new content. A symbolic link at `target` stays a
// link: the file it names (links followed) is the one written, and no folder
// is made for it. The steps:
//   1. a missing parent folder is created with its parents
//      ("Failed to create directory at {parent}");
//   2. the temporary file is opened without following a link at its name,
//      must be a regular file with one name, and is truncated
//      ("Failed to create temporary file at {tmp}");
//   3. the bytes are written and flushed to disk
//      ("Failed to write temporary file at {tmp}");
//   4. it is renamed over the target ("Failed to move temporary file to {path}");
//   5. the folder is flushed so the rename itself is durable (best effort: by
//      then the target already holds the new content, so this cannot fail the
//      write).
// A temporary file left by a failed write is reused by the next one.
StoreStatus write_atomic(const std::filesystem::path& target, std::string_view bytes);

// A file that could not be read, and where it was kept.
struct SetAsideFile {
  std::filesystem::path from;
  std::filesystem::path to;
  std::string why;  // what failed, with its cause
};

// Moves `file` out of the way under the name "<name>.unreadable-<UTC time>"
// beside it (time as 20250131T140509Z; "-2", "-3"… appended while that name
// is taken), whatever holds the name: a file, a folder or a link. Returns
// the new path. Errors: "Failed to set aside {file}: {system message}".
StoreResult<std::filesystem::path> set_aside(const std::filesystem::path& file);

namespace detail {

// What differs between the four stores when they are opened.
struct StoreLayout {
  const char* folder;          // "processors"
  const char* file;            // "processors.json"
  bool has_exports;            // an "exports" folder inside `folder`
  const char* create_message;  // "Failed to create processor directory at "
  const char* read_message;    // "Failed to read processor store at "
  const char* parse_message;   // "Failed to parse processor store file"
};

struct StoreFiles {
  std::filesystem::path file;
  std::filesystem::path exports;    // empty without an exports folder
  std::optional<std::string> text;  // none when the file does not exist
  // The file a link at the store file's name points to, when that is
  // missing (a library kept on a drive that is away): the store then starts
  // from its defaults and saves nothing, so the link stays and the library
  // behind it is found again at the next start.
  std::optional<std::filesystem::path> missing_link_target;
};

// Steps shared by the four constructors: creates the store's folder (and
// exports folder), then reads the store file. Only "no such file" counts as a
// missing file (a link to a missing file says where it points); every other
// failure to read it, text that is not valid UTF-8 and anything but a
// regular file fail with the layout's read message.
StoreResult<StoreFiles> open_store_files(const std::filesystem::path& data_folder,
                                         const StoreLayout& layout);

// Whether a failed open failed on the store file itself (reading or parsing
// it), not on the store's folders.
bool is_store_file_failure(const StoreError& error, const StoreLayout& layout);

}  // namespace detail

}  // namespace brindlex::storage
