#pragma once
// The front end's built files served from a folder on disk (frontend/build of
// the source tree, or $BRINDLEX_FRONTEND_DIR).
//
// A request path is percent-decoded once; a path holding "..", a backslash,
// NUL or another control character is never looked up. Otherwise the first
// regular file inside the folder (after following links) of
//   <path>, <path>.html, <path>/index.html
// is served, else /index.html: the page decides what an unknown route shows.
//
//   bridge.set_assets(platform::folder_assets("/opt/brindlex/frontend"));

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.h"

namespace brindlex::platform {

inline constexpr const char* kFrontendDirVariable = "BRINDLEX_FRONTEND_DIR";

// The decoded path inside the folder ("/a/b.js" → "a/b.js"; "/" → ""), or
// nullopt when the path is refused.
std::optional<std::string> safe_relative_path(std::string_view request_path);

// "text/javascript; charset=utf-8" ... by the file's extension.
std::string content_type_for(std::string_view file_name);

// Looks files up in `folder` (canonical at the time of the call).
AssetLookup folder_assets(const std::filesystem::path& folder);

// $BRINDLEX_FRONTEND_DIR when set, else `fallback`.
std::filesystem::path frontend_dir(const std::filesystem::path& fallback);

}  // namespace brindlex::platform
