#pragma once
// The bridge's port of the last run, kept in the app data dir ("bridge_port",
// one decimal number), so the page's origin stays the same across starts.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "records/result.h"

namespace brindlex::platform {

inline constexpr const char* kLastPortFileName = "bridge_port";

// The port kept in `data_dir`; nullopt when there is none or it is not a port.
std::optional<std::uint16_t> read_last_port(const std::filesystem::path& data_dir);
// Keeps `port` for the next start (written whole through a rename).
Status save_last_port(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace brindlex::platform
