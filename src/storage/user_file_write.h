#pragma once
// Writes a file at a path the user chose (an export, a saved profile), so
// that the file holds either its previous content or all of the new text.
//
// The text goes to a uniquely named temporary file in the target's folder
// (created exclusively, never through a link at its name), is flushed to
// disk and renamed over the target. Any failure removes the temporary file
// and leaves the target as it was. The target's folder must exist: nothing
// is created above the file. A target that exists keeps its permission bits;
// a symbolic link at the path is followed, so the file it names is replaced
// and the link stays. A folder or any other non-regular file at the path is
// refused.
//
// Failures read "Failed to write file: {e}", {e} being the system's text for
// the failed call ("No space left on device"), or "a file path is needed"
// for an empty path. The same {e} is the error's cause, for callers that put
// their own words before it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/error.h"

namespace brindlex::storage {

StoreStatus write_user_file(const std::filesystem::path& path, std::string_view bytes);

namespace detail {

// The steps of a user-file write that a test can make fail.
enum class UserWriteStep { create, write, sync, rename };

struct InjectedWriteFailure {
  UserWriteStep step;
  int error_number;  // reported as if the system call had set it
};

// Test seam: while set, every user-file write fails at `step` with the given
// error number, after the steps before it have really run. Process-wide.
void inject_user_write_failure(std::optional<InjectedWriteFailure> failure);

}  // namespace detail

}  // namespace brindlex::storage
