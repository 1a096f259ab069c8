#pragma once
// The program's windows by label. With no display (no DISPLAY and no
// WAYLAND_DISPLAY) or with BRINDLEX_HEADLESS=1 there are no real windows: each
// one is recorded, gets its token on the bridge and is announced on standard
// output ("Brindlex window <label>: <url>"; the main window: "Brindlex ready:
// <url>", also written to $BRINDLEX_READY_FILE when that is set).
//
// Thread rules: every member may be called from any thread.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "records/result.h"

namespace brindlex::platform {

// True when no window can be shown: BRINDLEX_HEADLESS=1, or neither DISPLAY
// nor WAYLAND_DISPLAY is set (empty counts as unset).
bool is_headless();

// The route a window may load: a path inside the program's own front end.
// A URL with a scheme or a host ("https://…", "//host/…", "javascript:…") or
// a path holding a backslash or a control character is refused.
Result<std::string> window_route(std::string_view url);

// Window labels are 1 to 64 of [A-Za-z0-9_-]: a label is printed in the
// "Brindlex window <label>: <url>" line that launchers read, so it must not
// be able to end that line or fake another.
inline constexpr const char* kInvalidWindowLabel = "Invalid window label";
bool valid_window_label(std::string_view label);

struct WindowInfo {
  std::string label;
  std::string route;
  std::string title;
};

class WindowRegistry {
 public:
  // `announce` receives each line to print (default: standard output, flushed).
  explicit WindowRegistry(Bridge& bridge, std::function<void(const std::string&)> announce = {});

  // Announces the main window: registers "main" on the bridge and prints
  // "Brindlex ready: <url>"; writes the url (one line) to $BRINDLEX_READY_FILE
  // when set, through a temporary file and a rename so a reader never sees
  // half of it. Returns the url.
  Result<std::string> announce_main(const std::string& route = "");

  // Records a window under `label` and announces it; an existing label is
  // focused instead (nothing new is announced). The label and the route are
  // checked first.
  Result<std::string> open_window(const std::string& label, std::string_view url,
                                  const std::string& title = "");
  // Forgets the window and its token; false when there was none.
  bool close_window(const std::string& label);
  bool has_window(const std::string& label) const;
  std::vector<WindowInfo> windows() const;

 private:
  Bridge& bridge_;
  std::function<void(const std::string&)> announce_;
  mutable std::mutex mu_;
  std::map<std::string, WindowInfo> windows_;
};

}  // namespace brindlex::platform
