#pragma once
// Where the program keeps its files, after the XDG base-directory rules.

#include <filesystem>

#include "records/result.h"

namespace brindlex::platform {

inline constexpr const char* kAppIdentifier = "co.corvath.brindlex";
inline constexpr const char* kLogFileName = "brindlex.log";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// An error when neither gives an absolute path.
Result<std::filesystem::path> data_home();
// <data home>/co.corvath.brindlex: settings.json, window state, logs/.
Result<std::filesystem::path> app_data_dir();
// <app data dir>/logs
Result<std::filesystem::path> app_log_dir();
// <app log dir>/brindlex.log
Result<std::filesystem::path> app_log_file();

}  // namespace brindlex::platform
