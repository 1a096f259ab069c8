#pragma once
// The window commands over the window host: open (or focus) a secondary
// window by label, close it, focus it; the window-state service restores a
// new window's saved geometry. Also the admission of shell-plugin calls by
// window label.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "platform/store.h"
#include "platform/window_host.h"
#include "platform/window_state.h"
#include "records/result.h"

namespace brindlex::commands {

class ChildWindows {
 public:
  explicit ChildWindows(platform::WindowHost& host, platform::WindowStateService* state = nullptr)
      : host_(host), state_(state) {}

  // Focuses the window when the label exists; otherwise creates it loading
  // `url` inside the program's own content (a URL with a scheme or a host is
  // refused) and restores its saved geometry. Finding and creating are one
  // step on the host. Errors: "Failed to create window: {}".
  boost::asio::awaitable<Status> open(std::string label, std::string url, std::string title,
                                      double width, double height);
  // An unknown label is no error.
  boost::asio::awaitable<Status> close(std::string label);
  boost::asio::awaitable<Status> focus(std::string label);

  platform::WindowHost& host() { return host_; }
  platform::WindowStateService* state() { return state_; }

  // Asked by plugin:process|restart after its answer; set by the program.
  std::function<void()> restart;
  // Told, on the caller's thread, after a page changed the values of its
  // store file (which live as long as the program); set by the program,
  // whose menus follow some of them.
  std::function<void(const platform::KeyValueStore& values)> store_changed;

 private:
  platform::WindowHost& host_;
  platform::WindowStateService* state_;
};

}  // namespace brindlex::commands
