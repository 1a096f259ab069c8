#pragma once
// Replacing the program file with an update: the new bytes must be an ELF
// program for this machine; they go into a temporary file beside the old one
// (same mode), are synced to disk and renamed over it, so the file is either
// the old program or the whole new one. The running process keeps its image.

#include <filesystem>
#include <functional>
#include <string_view>

#include "records/result.h"

namespace brindlex::platform {

// Checks that `bytes` is an ELF executable or position-independent program of
// this machine's class, byte order and architecture. Error: "The update
// package is not an ELF program" or "The update package is not a program for
// this machine (<what differs>)".
Status check_program_bytes(std::string_view bytes);

// True when the path is listed as installed by the system's package manager
// (a line of a "*.list" file in `dpkg_info_dir`).
bool installed_by_package_manager(const std::filesystem::path& file,
                                  const std::filesystem::path& dpkg_info_dir);

// Replaces `target` with `bytes` (checked first). `verify` is called on the
// bytes read back from the synced temporary file, just before the rename; an
// error from it stops the replacement. Errors: the check's text, or "Cannot
// replace <path>: <reason>"; on every error the target is unchanged and no
// temporary file is left.
Status replace_program(const std::filesystem::path& target, std::string_view bytes,
                       const std::function<Status(std::string_view)>& verify,
                       const std::filesystem::path& dpkg_info_dir = "/var/lib/dpkg/info");

}  // namespace brindlex::platform
