#pragma once
// The front end's built files served from a folder on disk: the development
// override $BRINDLEX_FRONTEND_DIR, in place of the files built into the
// program (assets.h).
//
// The same rules as for the built-in files: the lookup chain of lookup_keys()
// (a refused path tries only the root page), where only a regular file inside
// the folder (after following links) counts; pages carry the same headers,
// with the policy computed from the folder as it is at the time of the
// request (every script file's hash and the page's inline scripts), and files
// under /_app/immutable/ the same long-lived Cache-Control. Bodies go out
// uncompressed.
//
//   bridge.set_assets(platform::folder_assets("/home/me/brindlex/frontend/build", policy));

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/asset_rules.h"
#include "platform/assets.h"

namespace brindlex::platform {

inline constexpr const char* kFrontendDirVariable = "BRINDLEX_FRONTEND_DIR";

// The hash of every ".js" file under `folder`, sorted by the file's path.
std::vector<std::string> folder_script_hashes(const std::filesystem::path& folder);

// Looks files up in `folder` (canonical at the time of the call).
AssetLookup folder_assets(const std::filesystem::path& folder, PagePolicy policy);

// $BRINDLEX_FRONTEND_DIR when set and not empty.
std::optional<std::filesystem::path> frontend_dir_override();

}  // namespace brindlex::platform
