#pragma once
// The window-geometry commands over the program's own "window_state.json" in
// the app data dir (one WindowState, pretty JSON, written through a temporary
// file and a rename): save, load and restore the calling window's geometry,
// and centre it on its monitor at a ratio of the monitor's size.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/window_host.h"
#include "records/json.h"
#include "records/result.h"
#include "records/window.h"

namespace brindlex::commands {

inline constexpr const char* kWindowStateFile = "window_state.json";

// <app data dir>/window_state.json, the folder created when missing.
Result<std::filesystem::path> window_state_path();

// On the host's thread.
Result<records::WindowState> capture_window_state(const platform::WindowHost& host,
                                                  const std::string& label);
Status apply_window_state(platform::WindowHost& host, const std::string& label,
                          const records::WindowState& state);

// The record, or nullopt when no file exists.
Result<std::optional<records::WindowState>> load_window_state();

boost::asio::awaitable<Result<records::Json>> save_window_state(platform::WindowHost& host,
                                                                std::string label);
boost::asio::awaitable<Result<records::Json>> restore_window_state(platform::WindowHost& host,
                                                                   std::string label);
boost::asio::awaitable<Result<records::Json>> center_window(platform::WindowHost& host,
                                                            std::string label, double width_ratio,
                                                            double height_ratio);

}  // namespace brindlex::commands
