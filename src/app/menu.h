#pragma once
// The application menu: one model (four submenus) that every window's menu
// bar shows, and the handler of its custom items. Most items only tell the
// front end (an event to every window); "Toggle Fullscreen" acts on the main
// window itself; the predefined items (about, edit commands, quit) are the
// host's own and emit nothing.

#include <string>

#include "platform/bridge.h"
#include "platform/window_host.h"

namespace brindlex::app {

// The menu bar: "Brindlex", "Edit", "View", "Tab".
platform::MenuBar build_menu();

// Handles the custom item `id`. Runs on the host's thread; never fails.
void handle_menu_event(platform::Bridge& bridge, platform::WindowHost& host, const std::string& id);

}  // namespace brindlex::app
