#pragma once
// The shell's window-state service: every window's size, position, maximized
// state, visibility, decorations and fullscreen state, by label, in
// "<app data dir>/.window-state.json" (written through a temporary file and a
// rename). A window is restored when it is created, except the labels told to
// skip the automatic restore ("main", which the set-up restores itself).
//
// Thread rules: the calls that take a host run on the host's thread; the
// service locks inside, so the file is never written by two at once.

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/window_host.h"
#include "records/result.h"
#include "records/window.h"

namespace brindlex::platform {

inline constexpr const char* kWindowStateServiceFile = ".window-state.json";

class WindowStateService {
 public:
  explicit WindowStateService(std::filesystem::path file);

  // Labels the automatic restore on creation leaves alone.
  void skip_auto_restore(const std::string& label);
  bool auto_restores(const std::string& label) const;

  // Records every open window (labels kept in the file but not open now stay
  // as they were) and writes the file.
  Status save_all(WindowHost& host);
  // Applies the saved geometry of `label`, if any: false when nothing was
  // saved. A geometry on no present monitor keeps its size and is centred on
  // the first monitor; a window is never restored hidden or minimised.
  Result<bool> restore(WindowHost& host, const std::string& label);

  // What the file holds now (a missing or unreadable file: nothing).
  std::map<std::string, records::SavedWindow> saved() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::map<std::string, records::SavedWindow> load_locked() const;

  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::set<std::string> skip_;
};

// Reads the window's current geometry, all six aspects.
Result<records::SavedWindow> capture_saved_window(const WindowHost& host, const std::string& label);

}  // namespace brindlex::platform
