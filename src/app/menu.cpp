#include "app/menu.h"

namespace brindlex::app {

using platform::MenuEntry;

namespace {

MenuEntry item(std::string id, std::string label, std::string accelerator) {
  return MenuEntry{MenuEntry::kCustom, std::move(id), std::move(label), std::move(accelerator)};
}
MenuEntry predefined(MenuEntry::Kind kind, std::string label = "") {
  return MenuEntry{kind, "", std::move(label), ""};
}
MenuEntry separator() {
  return predefined(MenuEntry::kSeparator);
}

struct EventOf {
  const char* id;
  const char* event;
};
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

}  // namespace

platform::MenuBar build_menu() {
  platform::MenuBar bar;
  bar.push_back(
      {"Brindlex",
       {predefined(MenuEntry::kAbout, "Brindlex"), separator(),
        item("settings", "Settings", "CmdOrCtrl+,"), separator(), predefined(MenuEntry::kQuit)}});
  bar.push_back({"Edit",
                 {predefined(MenuEntry::kUndo), predefined(MenuEntry::kRedo), separator(),
                  predefined(MenuEntry::kCut), predefined(MenuEntry::kCopy),
                  predefined(MenuEntry::kPaste), predefined(MenuEntry::kSelectAll), separator(),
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
  for (char d = '1'; d <= '9'; ++d)
    tab.entries.push_back(item(std::string("switch_tab_") + d, std::string("Tab ") + d,
                               std::string("CmdOrCtrl+") + d));
  bar.push_back(std::move(tab));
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
  if (id.size() == 12 && id.rfind("switch_tab_", 0) == 0 && id[11] >= '1' && id[11] <= '9') {
    (void)bridge.emit("menu-switch-tab", std::string(1, id[11]));
    return;
  }
  if (id == "toggle_fullscreen") {
    if (!host.exists("main")) return;
    auto fullscreen = host.is_fullscreen("main");
    (void)host.set_fullscreen("main", !(fullscreen.ok() && *fullscreen));
  }
}

}  // namespace brindlex::app
