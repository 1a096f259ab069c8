#pragma once
// Opens a folder in the desktop's file manager. Nothing is ever executed but
// the opener program, started with an argument vector, never through a shell.

#include <filesystem>
#include <string>

#include "records/result.h"

namespace brindlex::platform {

// The folder that opening `path` shows: the canonical path of `path` when it
// is a folder, of its containing folder otherwise. Fails when it does not exist.
Result<std::filesystem::path> folder_to_open(const std::filesystem::path& path);

// Starts `program` (default "xdg-open", looked up on PATH) with the folder of
// `path` as its only argument and does not wait for it to finish. The error
// text is the system's.
Status open_folder(const std::filesystem::path& path, const std::string& program = "xdg-open");

}  // namespace brindlex::platform
