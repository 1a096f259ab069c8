#pragma once
// The window records: the geometry the window-state commands keep in
// "window_state.json", the six aspects per window of the shell's own
// window-state file, and a file-dialog filter. Reading and writing go through
// the record layer (records/record.h).

#include <cstdint>
#include <string>
#include <vector>

#include "records/record.h"

namespace brindlex::records {

// One window's outer frame, physical pixels, desktop coordinates.
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// One window in the shell's window-state file: size, position, maximized
// state, visibility, decorations and fullscreen state.
struct SavedWindow {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// A file-dialog filter: {"name": "Logs", "extensions": ["log", "txt"]}.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

}  // namespace brindlex::records
