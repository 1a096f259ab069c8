#pragma once
// The program's own files, which no path a caller names may write over: the
// application data folder (settings, window state, the MCP token, the
// program's log, the bridge port, the single-instance lock) and the
// library's data folder (the four store files and their exports), plus a
// settings file given on the command line.
//
//   if (auto refused = own_file_refusal(path, settings_file, "Cannot export over"))
//     return Error{*refused};

#include <optional>
#include <string>
#include <string_view>

namespace brindlex::commands {

// Whether `path` names one of the program's own files or anything inside its
// folders. The path is made absolute and resolved as far as it exists (links
// followed, "." and ".." taken away), and so are the folders, so neither a
// link nor ".." reaches them. The files are also known by what they are on
// disk, whatever the name: a target that is one of them (a hard link to the
// token, say) or whose folder, or a folder above it, is one of the program's
// folders (a bind mount of the data folder) is theirs too. `settings_file`
// may be empty.
bool is_own_file(const std::string& path, const std::string& settings_file);

// "{refusal} {path}: the path cannot be resolved ({reason})" when it cannot
// be (a link that leads in a circle: "Too many levels of symbolic links"),
// else "{refusal} the program's own files" when is_own_file, else none.
std::optional<std::string> own_file_refusal(const std::string& path,
                                            const std::string& settings_file,
                                            std::string_view refusal);

}  // namespace brindlex::commands
