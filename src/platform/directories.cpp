/*
 * Builds the program's storage paths as a chain: each function appends to the result of the one
 * before and hands its error on unchanged, and nothing here creates a folder.
 */
#include "platform/directories.h"

#include <cstdlib>

namespace brindlex::platform {

Result<std::filesystem::path> data_home() {
  // With XDG_DATA_HOME=data the relative value is skipped, and HOME=/home/u then gives
  // /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    std::filesystem::path p(xdg);
    // The rules say a relative value is ignored.
    if (p.is_absolute()) return p;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home || !std::filesystem::path(home).is_absolute())
    return Error{"cannot find the data folder: HOME is not set"};
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> app_log_dir() {
  auto base = app_data_dir();
  if (!base) return base;
  return *base / "logs";
}

Result<std::filesystem::path> app_log_file() {
  auto base = app_log_dir();
  if (!base) return base;
  return *base / kLogFileName;
}

}  // namespace brindlex::platform
