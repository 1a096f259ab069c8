/*
 * Saves a window's position, size and maximized flag as JSON in the app data directory, and puts
 * them back later. Saving runs capture, then an atomic write; restoring runs load, then apply.
 * Both share one file whose path does not depend on the label, so each save replaces the previous
 * one, whichever window it came from. Centering uses the current monitor and leaves the file
 * alone. The host is held by reference in the tasks and must outlive them.
 */
#include "commands/window_state.h"

#include <fstream>
#include <sstream>

#include "platform/directories.h"
#include "platform/store.h"
#include "records/record.h"
#include "text/unicode.h"

namespace brindlex::commands {

using platform::on_host;
using records::Json;
using records::WindowState;

// Creates the directory when it is absent, so even a load may create it. A directory that already
// exists is no error.
Result<std::filesystem::path> window_state_path() {
  auto dir = platform::app_data_dir();
  if (!dir.ok()) return Error{"Failed to get app data dir: " + dir.error()};
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Error{"Failed to create app data dir: " + ec.message()};
  return *dir / kWindowStateFile;
}

// Takes the outer size, frame included, because apply_window_state sets the outer size too; mixing
// inner and outer would change the window by its frame at each save and restore.
Result<WindowState> capture_window_state(const platform::WindowHost& host,
                                         const std::string& label) {
  auto position = host.outer_position(label);
  if (!position.ok()) return Error{"Failed to get window position: " + position.error()};
  auto size = host.outer_size(label);
  if (!size.ok()) return Error{"Failed to get window size: " + size.error()};
  auto maximized = host.is_maximized(label);
  if (!maximized.ok()) return Error{"Failed to get maximized state: " + maximized.error()};
  return WindowState{position->x, position->y, size->width, size->height, *maximized};
}

// Stops at the first failure without undoing earlier steps: if setting the size fails, the window
// has already moved.
Status apply_window_state(platform::WindowHost& host, const std::string& label,
                          const WindowState& s) {
  if (auto st = host.set_position(label, {s.x, s.y}); !st.ok())
    return Error{"Failed to set window position: " + st.error()};
  // The saved size is not applied to a maximized window, since it was measured while the window
  // filled the screen.
  if (s.maximized) {
    if (auto st = host.set_maximized(label, true); !st.ok())
      return Error{"Failed to maximize window: " + st.error()};
    return ok_status();
  }
  if (auto st = host.set_outer_size(label, {s.width, s.height}); !st.ok())
    return Error{"Failed to set window size: " + st.error()};
  if (auto st = host.set_maximized(label, false); !st.ok())
    return Error{"Failed to unmaximize window: " + st.error()};
  return ok_status();
}

Result<std::optional<WindowState>> load_window_state() {
  auto path = window_state_path();
  if (!path.ok()) return Error{path.error()};
  std::error_code ec;
  auto status = std::filesystem::status(*path, ec);
  // No file, or one whose status cannot be read, counts as nothing saved and not as an error.
  if (ec || !std::filesystem::exists(status)) return std::optional<WindowState>();
  // Opening a directory as a stream can succeed on some platforms, so it is refused before the
  // read.
  if (std::filesystem::is_directory(status))
    return Error{"Failed to read window state: Is a directory"};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Error{"Failed to read window state: " + std::string(std::strerror(errno))};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (!text::is_valid_utf8(text))
    return Error{"Failed to read window state: stream did not contain valid UTF-8"};
  auto record = records::read_text<WindowState>(text);
  if (!record.ok()) return Error{"Failed to parse window state: " + record.error()};
  return std::optional<WindowState>(*record);
}

// These are plain functions: each is one task on the host, awaited by the
// caller; the file work happens in that task (it is small).
boost::asio::awaitable<Result<Json>> save_window_state(platform::WindowHost& host,
                                                       std::string label) {
  return on_host(host, [&host, label]() -> Result<Json> {
    auto captured = capture_window_state(host, label);
    if (!captured.ok()) return Error{captured.error()};
    auto path = window_state_path();
    if (!path.ok()) return Error{path.error()};
    auto written = platform::write_file_atomically(*path, records::to_pretty(*captured));
    if (!written.ok()) return Error{"Failed to write window state: " + written.error()};
    return Json(nullptr);
  });
}

boost::asio::awaitable<Result<Json>> restore_window_state(platform::WindowHost& host,
                                                          std::string label) {
  return on_host(host, [&host, label]() -> Result<Json> {
    auto loaded = load_window_state();
    if (!loaded.ok()) return Error{loaded.error()};
    // False tells the caller that nothing was saved and the window was left as it is; true means
    // the whole state was applied.
    if (!*loaded) return Json(false);
    if (auto applied = apply_window_state(host, label, **loaded); !applied.ok())
      return Error{applied.error()};
    return Json(true);
  });
}

boost::asio::awaitable<Result<Json>> center_window(platform::WindowHost& host, std::string label,
                                                   double width_ratio, double height_ratio) {
  return on_host(host, [&host, label, width_ratio, height_ratio]() -> Result<Json> {
    auto monitor = host.current_monitor(label);
    if (!monitor.ok()) return Error{"Failed to get current monitor: " + monitor.error()};
    // The call can succeed and still hold no monitor, hence the two checks before the double
    // dereference.
    if (!*monitor) return Error{"No monitor found"};
    const platform::Monitor& m = **monitor;
    // Each ratio applies to its own side of the monitor. The same size is then used for the
    // centred position, so both steps must keep using this one value.
    platform::Size size{platform::ratio_size(width_ratio, m.size.width),
                        platform::ratio_size(height_ratio, m.size.height)};
    if (auto st = host.set_inner_size(label, size); !st.ok())
      return Error{"Failed to set window size: " + st.error()};
    if (auto st = host.set_position(label, platform::centred_position(m, size)); !st.ok())
      return Error{"Failed to set window position: " + st.error()};
    return Json(nullptr);
  });
}

}  // namespace brindlex::commands
