#pragma once
// The GTK kind of the window host: a GtkApplication (non-unique: the single
// instance is the program's own) on the main thread, X11 backend, one
// GtkApplicationWindow with a WebKitGTK view per label. Physical pixels are
// logical pixels times the window's scale; the outer size and position are
// those of the frame.

#include <memory>
#include <string_view>

#include "platform/bridge.h"
#include "platform/window_host.h"
#include "records/result.h"

namespace brindlex::platform {

// Starts GTK on the calling thread (which becomes the host's thread). Fails
// when no display can be opened. `icon_png`, when given, is the program's
// icon (a PNG) for every window.
Result<std::unique_ptr<WindowHost>> make_gtk_host(WindowRegistry& registry, Bridge& bridge,
                                                  std::string_view icon_png = {});

}  // namespace brindlex::platform
