#pragma once
// The desktop part of the program's life: the window host of the kind the
// environment asks for, the main window with its restored geometry, the
// application menu and its handler, the main window's close request, the
// stop signals, and the window-state save at the end.

#include <signal.h>

#include <memory>

#include "app/app.h"
#include "app/shutdown.h"
#include "platform/window_host.h"
#include "platform/window_state.h"

namespace brindlex::app {

// The GTK host when a display is there (and GTK starts), else the headless
// one. The error text says why neither could be made.
Result<std::unique_ptr<platform::WindowHost>> make_window_host(platform::WindowRegistry& registry,
                                                               platform::Bridge& bridge);

// Sends `stop_signals` to a handler that notes the stop for run_desktop,
// whichever thread takes them: libraries start threads of their own before
// the program can block the signals (the JavaScript engine does as it loads),
// and without the handler a stop that came during set-up would kill the
// process. Called as early as the signals are blocked; repeating it is
// harmless.
void catch_stop_signals(const sigset_t& stop_signals);

// Creates the main window, restores its geometry unless saveWindowSize is
// false, installs the menu and the handlers, then runs the host until the last
// window closes, the quit item, a stop signal (one of `stop_signals`, blocked
// in every thread) or a restart; saves the windows still open. The stop
// request starts `deadline`. True when a restart was asked for.
bool run_desktop(AppContext& ctx, platform::WindowHost& host, platform::WindowStateService& state,
                 const sigset_t& stop_signals, ShutdownDeadline& deadline);

}  // namespace brindlex::app
