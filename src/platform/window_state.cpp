/*
 * Keeps window geometry in a JSON file keyed by label, and reads that file again for each lookup
 * instead of holding a copy in memory. Saving lays the open windows over the file's entries and
 * writes the whole set back; restoring picks one label and replays its values on the host in a
 * fixed order. One mutex covers the file and the set of skipped labels.
 */
#include "platform/window_state.h"

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/store.h"
#include "records/record.h"

namespace brindlex::platform {

WindowStateService::WindowStateService(std::filesystem::path file) : file_(std::move(file)) {}

void WindowStateService::skip_auto_restore(const std::string& label) {
  std::lock_guard lock(mu_);
  skip_.insert(label);
}

bool WindowStateService::auto_restores(const std::string& label) const {
  std::lock_guard lock(mu_);
  return skip_.count(label) == 0;
}

// The caller must already hold mu_: the mutex is not recursive, so locking here again would
// deadlock.
std::map<std::string, records::SavedWindow> WindowStateService::load_locked() const {
  std::map<std::string, records::SavedWindow> out;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return out;
  std::ostringstream text;
  text << in.rdbuf();
  auto value = records::parse_json(text.str());
  if (!value.ok() || !value->is_object()) {
    logger(kAppTarget).warn("Ignoring the unreadable window-state file {}", file_.string());
    return out;
  }
  for (const auto& [label, entry] : value->items()) {
    auto saved = records::read_value<records::SavedWindow>(entry);
    // An entry that does not read as a saved window is dropped alone; the other labels still load.
    if (saved.ok()) out[label] = *saved;
  }
  return out;
}

std::map<std::string, records::SavedWindow> WindowStateService::saved() const {
  std::lock_guard lock(mu_);
  return load_locked();
}

// The record is filled only after all six reads succeed, so a failure gives the first error and
// never a half-filled record.
Result<records::SavedWindow> capture_saved_window(const WindowHost& host,
                                                  const std::string& label) {
  records::SavedWindow s;
  auto position = host.outer_position(label);
  if (!position.ok()) return Error{position.error()};
  auto size = host.outer_size(label);
  if (!size.ok()) return Error{size.error()};
  auto maximized = host.is_maximized(label);
  if (!maximized.ok()) return Error{maximized.error()};
  auto visible = host.is_visible(label);
  if (!visible.ok()) return Error{visible.error()};
  auto decorated = host.is_decorated(label);
  if (!decorated.ok()) return Error{decorated.error()};
  auto fullscreen = host.is_fullscreen(label);
  if (!fullscreen.ok()) return Error{fullscreen.error()};
  s.x = position->x;
  s.y = position->y;
  s.width = size->width;
  s.height = size->height;
  s.maximized = *maximized;
  s.visible = *visible;
  s.decorated = *decorated;
  s.fullscreen = *fullscreen;
  return s;
}

Status WindowStateService::save_all(WindowHost& host) {
  // Held from the read to the write, so two saves cannot each start from the same old contents and
  // lose the other's entries.
  std::lock_guard lock(mu_);
  auto all = load_locked();
  for (const auto& label : host.labels()) {
    auto captured = capture_saved_window(host, label);
    if (!captured.ok()) return Error{captured.error()};
    all[label] = *captured;
  }
  records::Json out = records::Json::object();
  for (const auto& [label, saved] : all) out[label] = records::to_value(saved);
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return Error{ec.message()};
  return write_file_atomically(file_, out.dump(2) + "\n");
}

Result<bool> WindowStateService::restore(WindowHost& host, const std::string& label) {
  records::SavedWindow s;
  {
    // The lock ends with this block, before the host is called, so a host call that leads back
    // into the service does not meet a held mutex.
    std::lock_guard lock(mu_);
    auto all = load_locked();
    auto it = all.find(label);
    if (it == all.end()) return false;
    s = it->second;
  }
  if (!host.exists(label)) return Error{no_window_text(label)};
  // Decorations come before the size because the outer size includes the frame.
  if (auto st = host.set_decorated(label, s.decorated); !st.ok()) return Error{st.error()};
  // The saved centre must lie on a monitor that is present now.
  const Point centre{static_cast<std::int32_t>(static_cast<std::int64_t>(s.x) + s.width / 2),
                     static_cast<std::int32_t>(static_cast<std::int64_t>(s.y) + s.height / 2)};
  // With a single 1920-wide monitor at 0, a window saved at x = 1800 and 800 wide has its centre
  // at 2200 and counts as off screen.
  const auto monitors = host.monitors();
  bool on_screen = false;
  for (const auto& m : monitors) on_screen = on_screen || m.contains(centre);
  const Size size{s.width, s.height};
  // Leaves the maximized state first, so the size and position below go to the normal window;
  // maximizing again comes after them.
  if (auto st = host.set_maximized(label, false); !st.ok()) return Error{st.error()};
  if (auto st = host.set_outer_size(label, size); !st.ok()) return Error{st.error()};
  Point position{s.x, s.y};
  // With no monitors at all the saved position is kept, since front() needs a non-empty list.
  if (!on_screen && !monitors.empty()) position = centred_position(monitors.front(), size);
  if (auto st = host.set_position(label, position); !st.ok()) return Error{st.error()};
  if (on_screen && s.maximized) {
    if (auto st = host.set_maximized(label, true); !st.ok()) return Error{st.error()};
  }
  if (auto st = host.set_fullscreen(label, on_screen && s.fullscreen); !st.ok())
    return Error{st.error()};
  if (auto st = host.show(label); !st.ok()) return Error{st.error()};
  return true;
}

}  // namespace brindlex::platform
