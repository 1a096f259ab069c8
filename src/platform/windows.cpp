/*
 * Decides whether windows can be shown, checks labels and routes, and keeps the table of windows
 * by label. A new window is recorded in the table, then registered on the bridge, and only then
 * announced, so whoever reads the line gets a URL whose window is already registered. The mutex
 * guards the table alone; registering and announcing happen after it is released.
 */
#include "platform/windows.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/store.h"

namespace brindlex::platform {

bool is_headless() {
  const char* forced = std::getenv("BRINDLEX_HEADLESS");
  // Only the exact value "1" forces headless; any other value, "0" included, leaves the decision
  // to the display variables.
  if (forced && std::string_view(forced) == "1") return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(w && *w);
}

bool valid_window_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> window_route(std::string_view url) {
  for (char c : url) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
      return Error{"window URL must be a path of the application"};
  }
  // Must run before the leading slash is stripped, or "//host/x" would pass as "host/x".
  if (url.substr(0, 2) == "//") return Error{"window URL must be a path of the application"};
  // A scheme is letters, digits, '+', '-', '.' before the first ':' that comes
  // before any '/', '?' or '#'.
  std::size_t colon = url.find(':');
  std::size_t stop = url.find_first_of("/?#");
  // "a/b:c" passes because its slash comes before the colon; "javascript:x" is refused.
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop))
    return Error{"window URL must be a path of the application"};
  // "/settings" becomes "settings"; "/" and "" both give the empty route.
  std::string route(url);
  while (!route.empty() && route.front() == '/') route.erase(route.begin());
  return route;
}

WindowRegistry::WindowRegistry(Bridge& bridge, std::function<void(const std::string&)> announce)
    : bridge_(bridge), announce_(std::move(announce)) {
  if (!announce_) {
    announce_ = [](const std::string& line) { std::cout << line << std::endl; };
  }
}

Result<std::string> WindowRegistry::announce_main(const std::string& route) {
  {
    std::lock_guard lock(mu_);
    windows_["main"] = WindowInfo{"main", route, "Brindlex"};
  }
  bridge_.register_window("main");
  std::string url = bridge_.url_for("main", route);
  // The file is written before the line is printed, so a reader who waits for the line finds the
  // file complete; a failed write returns without announcing.
  if (const char* file = std::getenv("BRINDLEX_READY_FILE"); file && *file) {
    auto written = write_file_atomically(file, url + "\n");
    if (!written) return Error{written.error()};
  }
  announce_("Brindlex ready: " + url);
  return url;
}

Result<std::string> WindowRegistry::open_window(const std::string& label, std::string_view url,
                                                const std::string& title) {
  if (!valid_window_label(label)) return Error{kInvalidWindowLabel};
  auto route = window_route(url);
  if (!route) return route;
  {
    std::lock_guard lock(mu_);
    // Lookup and insert share one lock, so two callers cannot both add a label. A known label gets
    // the URL of its first route; the new route and title are ignored.
    if (windows_.count(label)) return bridge_.url_for(label, windows_[label].route);
    windows_[label] = WindowInfo{label, *route, title};
  }
  bridge_.register_window(label);
  std::string full = bridge_.url_for(label, *route);
  announce_("Brindlex window " + label + ": " + full);
  return full;
}

bool WindowRegistry::close_window(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    // Only the caller whose erase removed the entry goes on to unregister the label.
    if (windows_.erase(label) == 0) return false;
  }
  bridge_.unregister_window(label);
  return true;
}

bool WindowRegistry::has_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  return windows_.count(label) > 0;
}

std::vector<WindowInfo> WindowRegistry::windows() const {
  std::lock_guard lock(mu_);
  std::vector<WindowInfo> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

}  // namespace brindlex::platform
