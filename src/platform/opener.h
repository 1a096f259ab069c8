#pragma once
// Opens a folder in the desktop's file manager, or an address in the browser
// or mail program. Nothing is ever executed but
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

// An address the opener may open: http://, https:// or mailto: (any case)
// followed by something, with no white space or control character.
Status check_url_to_open(std::string_view url);
// Checks `url`, then starts `program` with it as the only argument.
Status open_url(std::string_view url, const std::string& program = "xdg-open");

}  // namespace brindlex::platform
