#pragma once
// The application menu: one model (four submenus) that every window's menu
// bar shows, and the handler of its custom items. Most items only tell the
// front end (an event to every window); "Toggle Fullscreen" acts on the main
// window itself; the predefined items (about, edit commands, quit) are the
// host's own and emit nothing.
//
// The menus follow what the user chose in the page, as the page keeps it in
// its store file: an item whose page shortcut has other keys shows and takes
// those keys, Close Tab is disabled while only one tab is open (the page
// closes a tab by key or menu only when another one stays), and the menus
// take the theme the user chose.

#include <map>
#include <optional>
#include <string>

#include "platform/bridge.h"
#include "platform/store.h"
#include "platform/window_host.h"
#include "records/json.h"

namespace brindlex::app {

struct PageChoices {
  // Item id -> the accelerator of the page's keys for it, where they differ
  // from the item's own; "" for keys no accelerator can name.
  std::map<std::string, std::string> accelerators;
  bool several_tabs = true;
  std::optional<bool> dark;  // the chosen theme; none: the system's
  friend bool operator==(const PageChoices&, const PageChoices&) = default;
};

// What the menus follow of the page's store values.
PageChoices read_page_choices(const platform::KeyValueStore& values);

// The accelerator ("CmdOrCtrl+Shift+N") of a key combination as the page
// keeps it ({key, modifiers {meta, ctrl, alt, shift}}, the key as a browser
// names it); "" when it is none an accelerator can name.
std::string accelerator_of(const records::Json& keys);

// The menu bar: "Brindlex", "Edit", "View", "Tab".
platform::MenuBar build_menu(const PageChoices& choices = {});

// Handles the custom item `id`. Runs on the host's thread; never fails.
void handle_menu_event(platform::Bridge& bridge, platform::WindowHost& host, const std::string& id);

}  // namespace brindlex::app
