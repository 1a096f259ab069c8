/*
 * Opens, closes and focuses secondary windows by label, each as one task on the window host, so
 * that a check for a label and the act that follows it stay together. The tasks hold `this`, so
 * the object must live until they finish. Labels, titles and sizes are copied into them.
 */
#include "commands/window.h"

#include <cmath>

#include "platform/log.h"

namespace brindlex::commands {

boost::asio::awaitable<Status> ChildWindows::open(std::string label, std::string url,
                                                  std::string title, double width, double height) {
  // A plain function: the work is one task on the host, awaited by the caller.
  auto route = platform::window_route(url);
  const bool size_ok = std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
  std::string refused;
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.title = std::move(title);
  spec.width = width;
  spec.height = height;
  // A bad route or size is only noted here and reported inside the task, after the label lookup: a
  // window that already exists is focused even when the url or size is unusable.
  if (route.ok())
    spec.route = *route;
  else
    refused = route.error();
  return platform::on_host(host_, [this, spec, size_ok, refused]() -> Status {
    if (!platform::valid_window_label(spec.label)) return Error{platform::kInvalidWindowLabel};
    if (host_.exists(spec.label)) return host_.focus(spec.label);
    if (!refused.empty()) return Error{"Failed to create window: " + refused};
    if (!size_ok) return Error{"Failed to create window: the window size must be positive"};
    auto created = host_.create(spec);
    if (!created.ok()) return Error{"Failed to create window: " + created.error()};
    // The window exists by now, so a failed restore is logged and open still succeeds, with the
    // requested size as the starting point.
    if (state_ && state_->auto_restores(spec.label)) {
      if (auto r = state_->restore(host_, spec.label); !r.ok())
        platform::logger(platform::kAppTarget)
            .warn("Failed to restore window state: {}", r.error());
    }
    return ok_status();
  });
}

boost::asio::awaitable<Status> ChildWindows::close(std::string label) {
  return platform::on_host(host_, [this, label]() -> Status {
    if (label == "main") return Error{"the main window cannot be closed by this command"};
    if (!host_.exists(label)) return ok_status();
    return host_.close(label);
  });
}

boost::asio::awaitable<Status> ChildWindows::focus(std::string label) {
  return platform::on_host(host_, [this, label]() -> Status {
    if (!host_.exists(label)) return ok_status();
    return host_.focus(label);
  });
}

}  // namespace brindlex::commands
