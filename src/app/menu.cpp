/*
 * Builds the menu bar from fixed defaults, works out from the page's store how it should differ,
 * and turns clicks on custom items into events or a window action. read_page_choices calls
 * build_menu with default choices to learn each item's own keys, compares them with the shortcuts
 * the user changed, and returns only the differences; build_menu then lays those over the same
 * defaults. Item ids tie the tables, the choices and the click handler together, so an id must be
 * spelled alike in each of them. No changing state is kept between calls.
 */
#include "app/menu.h"

#include <algorithm>
#include <cctype>

namespace brindlex::app {

using platform::MenuEntry;
using records::Json;

namespace {

MenuEntry item(std::string id, std::string label, std::string accelerator) {
  return MenuEntry{MenuEntry::kCustom, std::move(id), std::move(label), std::move(accelerator)};
}
// The label comes before the id here, the reverse of item() and of MenuEntry's own order, so an
// entry can be given a label alone.
MenuEntry predefined(MenuEntry::Kind kind, std::string label = "", std::string id = "",
                     std::string accelerator = "") {
  return MenuEntry{kind, std::move(id), std::move(label), std::move(accelerator)};
}
// These entries carry an id although they emit no event: through it read_page_choices can take
// their keys away when a changed page shortcut uses the same ones.
MenuEntry editing(MenuEntry::Kind kind, std::string id, std::string accelerator) {
  return predefined(kind, "", std::move(id), std::move(accelerator));
}
MenuEntry separator() {
  return predefined(MenuEntry::kSeparator);
}

struct EventOf {
  const char* id;
  const char* event;
};
// A click on one of these ids emits the event beside it and nothing more. An id that is neither
// here nor among the special cases of handle_menu_event is ignored.
constexpr EventOf kEvents[] = {
    {"settings", "menu-settings"},
    {"clear_logs", "menu-clear-logs"},
    {"toggle_autoscroll", "menu-toggle-autoscroll"},
    {"toggle_view_mode", "menu-toggle-view-mode"},
    {"new_tab", "menu-new-tab"},
    {"close_tab", "menu-close-tab"},
    {"next_tab", "menu-next-tab"},
    {"prev_tab", "menu-prev-tab"},
    {"tab_settings", "menu-tab-settings"},
};

// The page's store keys the menus follow.
constexpr const char* kShortcutsKey = "shortcuts.customizations.v1";
constexpr const char* kThemeKey = "themeSettings";
constexpr const char* kTabsKey = "brindlex_tabs_state";

// The page shortcut each item stands for (the switch items: "tabs.switch"
// and the digit). "Toggle Fullscreen" has none.
constexpr std::pair<const char*, const char*> kShortcutOf[] = {
    {"settings", "system.settings"},
    {"clear_logs", "actions.clear"},
    {"toggle_autoscroll", "view.autoScroll"},
    {"toggle_view_mode", "view.mode"},
    {"new_tab", "tabs.new"},
    {"close_tab", "tabs.close"},
    {"next_tab", "tabs.next"},
    {"prev_tab", "tabs.prev"},
    {"tab_settings", "tabs.settings"},
};

std::string shortcut_of(const std::string& id) {
  for (const auto& [item_id, shortcut] : kShortcutOf)
    if (id == item_id) return shortcut;
  // The prefix is 11 characters long, so "switch_tab_3" gives "tabs.switch3".
  if (id.rfind("switch_tab_", 0) == 0) return "tabs.switch" + id.substr(11);
  return {};
}

std::string lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7F would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A modifier that is missing or not a boolean counts as not held, so odd store content cannot make
// get<bool>() fail.
bool flag(const Json& modifiers, const char* name) {
  if (!modifiers.is_object()) return false;
  auto it = modifiers.find(name);
  return it != modifiers.end() && it->is_boolean() && it->get<bool>();
}

// One code point of UTF-8.
bool one_character(const std::string& key) {
  if (key.empty()) return false;
  const auto lead = static_cast<unsigned char>(key[0]);
  // The lead byte tells how many bytes the character should have, and the key must be exactly that
  // long. "é" (C3 A9) calls for 2 and has 2; a key name such as "Dead" calls for 1 but has 4, so
  // it is refused. A continuation byte in front gives 0, which no non-empty key matches.
  const std::size_t length = lead < 0x80         ? 1
                             : lead >> 5 == 0x6  ? 2
                             : lead >> 4 == 0xE  ? 3
                             : lead >> 3 == 0x1E ? 4
                                                 : 0;
  return length == key.size();
}

}  // namespace

// The key is translated first and the modifiers are then put in front in a fixed order, so equal
// combinations give equal text and can be compared as strings. The key "n" with ctrl and shift
// gives "CmdOrCtrl+Shift+N".
std::string accelerator_of(const Json& keys) {
  if (!keys.is_object() || !keys.contains("key") || !keys["key"].is_string()) return {};
  std::string key = keys["key"].get<std::string>();
  // The browser's names of keys, as accelerators name them.
  static const std::map<std::string, std::string> kNames = {
      {" ", "Space"},        {"ArrowUp", "Up"},          {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},    {"Enter", "Enter"},
      {"Escape", "Escape"},  {"Backspace", "Backspace"}, {"Delete", "Delete"},
      {"Insert", "Insert"},  {"Home", "Home"},           {"End", "End"},
      {"PageUp", "PageUp"},  {"PageDown", "PageDown"},   {"Tab", "Tab"},
  };
  if (auto named = kNames.find(key); named != kNames.end()) {
    // A plain "F" is one byte long and so falls through to the single-character branch.
    key = named->second;
  } else if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
             std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // F1 ... F24
  } else if (one_character(key)) {
    // Only one-byte keys are put in upper case, which matches the built-in accelerators ("t"
    // becomes "T"). Longer characters stay as they are, since toupper works on single bytes.
    if (key.size() == 1)
      key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  } else {
    return {};
  }
  const Json modifiers = keys.contains("modifiers") ? keys["modifiers"] : Json();
  std::string out;
  // Either key gives the one prefix, and holding both still adds it only once.
  if (flag(modifiers, "meta") || flag(modifiers, "ctrl")) out += "CmdOrCtrl+";
  if (flag(modifiers, "alt")) out += "Alt+";
  if (flag(modifiers, "shift")) out += "Shift+";
  return out + key;
}

PageChoices read_page_choices(const platform::KeyValueStore& values) {
  PageChoices out;
  // The keys of every shortcut the user changed.
  std::map<std::string, std::string> changed;
  // A changed shortcut whose keys cannot be named is kept with "". Its item then loses its
  // built-in keys below instead of showing ones that no longer apply.
  if (auto shortcuts = values.get(kShortcutsKey); shortcuts && shortcuts->is_object())
    for (const auto& [id, keys] : shortcuts->items()) changed[id] = accelerator_of(keys);
  // Each item takes its shortcut's keys; keys another changed shortcut
  // also has may run that one in the page (which has every key first), so
  // the item names none.
  for (const auto& sub : build_menu()) {
    for (const auto& e : sub.entries) {
      if (e.accelerator.empty() || e.id.empty()) continue;
      // (none for Toggle Fullscreen and the editing items)
      const std::string shortcut = shortcut_of(e.id);
      // (the page's one fixed shortcut among them, Settings, keeps its keys
      // whatever the store says)
      const bool fixed = shortcut == "system.settings";
      // end() stands for "not changed by the user", so Settings takes the same path as an
      // untouched item and keeps its default.
      auto own = fixed ? changed.end() : changed.find(shortcut);
      std::string accelerator = own == changed.end() ? e.accelerator : own->second;
      // Example: the user gives "tabs.new" the keys of Close Tab, "CmdOrCtrl+W", and leaves
      // "tabs.close" alone. Close Tab starts from its default, finds it under "tabs.new" and ends
      // with no keys, while New Tab shows "CmdOrCtrl+W". If two changed shortcuts share keys, both
      // items go without.
      if (!fixed)
        for (const auto& [other, keys] : changed)
          if (other != shortcut && !keys.empty() && lower(keys) == lower(accelerator))
            accelerator.clear();
      // Only differences are recorded, and a cleared accelerator is one of them: "" in the map
      // means "no keys", a missing id means "keep the default".
      if (accelerator != e.accelerator) out.accelerators[e.id] = accelerator;
    }
  }
  if (auto theme = values.get(kThemeKey); theme && theme->is_object()) {
    auto preference = theme->find("preference");
    const std::string chosen =
        preference != theme->end() && preference->is_string() ? preference->get<std::string>() : "";
    // Any other value leaves the theme unset, which means the system's.
    if (chosen == "dark") out.dark = true;
    if (chosen == "light") out.dark = false;
  }
  // Without a readable tab list the count stays 0, so Close Tab is disabled even though
  // PageChoices itself starts with several_tabs true.
  std::size_t tabs = 0;
  if (auto state = values.get(kTabsKey);
      state && state->is_object() && state->contains("tabs") && (*state)["tabs"].is_array())
    tabs = (*state)["tabs"].size();
  out.several_tabs = tabs > 1;
  return out;
}

platform::MenuBar build_menu(const PageChoices& choices) {
  platform::MenuBar bar;
  bar.push_back(
      {"Brindlex",
       {predefined(MenuEntry::kAbout, "Brindlex"), separator(),
        item("settings", "Settings", "CmdOrCtrl+,"), separator(), predefined(MenuEntry::kQuit)}});
  bar.push_back({"Edit",
                 {editing(MenuEntry::kUndo, "undo", "CmdOrCtrl+Z"),
                  editing(MenuEntry::kRedo, "redo", "CmdOrCtrl+Shift+Z"), separator(),
                  editing(MenuEntry::kCut, "cut", "CmdOrCtrl+X"),
                  editing(MenuEntry::kCopy, "copy", "CmdOrCtrl+C"),
                  editing(MenuEntry::kPaste, "paste", "CmdOrCtrl+V"),
                  editing(MenuEntry::kSelectAll, "select_all", "CmdOrCtrl+A"), separator(),
                  item("clear_logs", "Clear Logs", "CmdOrCtrl+K")}});
  bar.push_back({"View",
                 {item("toggle_fullscreen", "Toggle Fullscreen", "F11"), separator(),
                  item("toggle_autoscroll", "Toggle Auto Scroll", "CmdOrCtrl+Shift+S"),
                  item("toggle_view_mode", "Switch List/Table View", "CmdOrCtrl+Shift+L")}});
  platform::Submenu tab{
      "Tab",
      {item("new_tab", "New Tab", "CmdOrCtrl+T"), item("close_tab", "Close Tab", "CmdOrCtrl+W"),
       separator(), item("next_tab", "Next Tab", "CmdOrCtrl+Shift+]"),
       item("prev_tab", "Previous Tab", "CmdOrCtrl+Shift+["), separator(),
       item("tab_settings", "Tab Settings...", "CmdOrCtrl+."), separator()}};
  // The loop runs over characters, so the digit is appended as text: '3' gives the id
  // "switch_tab_3", the label "Tab 3" and the keys "CmdOrCtrl+3".
  for (char d = '1'; d <= '9'; ++d)
    tab.entries.push_back(item(std::string("switch_tab_") + d, std::string("Tab ") + d,
                               std::string("CmdOrCtrl+") + d));
  bar.push_back(std::move(tab));
  // The choices are applied once the whole bar stands, so the defaults above remain the single
  // source that read_page_choices compares against.
  for (auto& sub : bar) {
    for (auto& e : sub.entries) {
      if (e.id.empty()) continue;
      if (auto keys = choices.accelerators.find(e.id); keys != choices.accelerators.end())
        e.accelerator = keys->second;
      if (e.id == "close_tab") e.enabled = choices.several_tabs;
    }
  }
  return bar;
}

void handle_menu_event(platform::Bridge& bridge, platform::WindowHost& host,
                       const std::string& id) {
  for (const auto& e : kEvents) {
    if (id == e.id) {
      (void)bridge.emit(e.event, "null");
      return;
    }
  }
  // Twelve characters are the 11 of the prefix and one digit, so "switch_tab_10" and
  // "switch_tab_0" are ignored. The payload is the bare digit, which reads as a JSON number
  // counted from 1.
  if (id.size() == 12 && id.rfind("switch_tab_", 0) == 0 && id[11] >= '1' && id[11] <= '9') {
    (void)bridge.emit("menu-switch-tab", std::string(1, id[11]));
    return;
  }
  if (id == "toggle_fullscreen") {
    if (!host.exists("main")) return;
    // If the state cannot be read, the window counts as not fullscreen and the click asks for
    // fullscreen.
    auto fullscreen = host.is_fullscreen("main");
    (void)host.set_fullscreen("main", !(fullscreen.ok() && *fullscreen));
  }
}

}  // namespace brindlex::app
