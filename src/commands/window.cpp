#include "commands/window.h"

#include <cmath>

namespace brindlex::commands {

Status ChildWindows::open(const std::string& label, const std::string& url,
                          const std::string& title, double width, double height) {
  if (registry_.has_window(label)) return focus(label);
  if (label.empty()) return Error{"Failed to create window: a window label must not be empty"};
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
    return Error{"Failed to create window: the window size must be positive"};
  auto opened = registry_.open_window(label, url, title);
  if (!opened.ok()) return Error{"Failed to create window: " + opened.error()};
  return ok_status();
}

Status ChildWindows::close(const std::string& label) {
  if (label == "main") return Error{"the main window cannot be closed by this command"};
  registry_.close_window(label);
  return ok_status();
}

Status ChildWindows::focus(const std::string&) {
  return ok_status();  // without a display there is nothing to raise
}

}  // namespace brindlex::commands
