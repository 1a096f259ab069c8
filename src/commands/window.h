#pragma once
// The window commands over the shell's window registry: open (or focus) a
// secondary window by label, close it, focus it.

#include <string>

#include "platform/windows.h"
#include "records/result.h"

namespace brindlex::commands {

class ChildWindows {
 public:
  explicit ChildWindows(platform::WindowRegistry& registry) : registry_(registry) {}

  // Focuses the window when the label exists; otherwise creates it loading
  // `url` inside the program's own content (a URL with a scheme or a host is
  // refused). Errors: "Failed to create window: {}".
  Status open(const std::string& label, const std::string& url, const std::string& title,
              double width, double height);
  // An unknown label is no error.
  Status close(const std::string& label);
  Status focus(const std::string& label);

 private:
  platform::WindowRegistry& registry_;
};

}  // namespace brindlex::commands
