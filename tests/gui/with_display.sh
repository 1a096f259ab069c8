#!/bin/sh
# Runs a command on the X display of xvfb-run with the openbox window manager
# and the web view settings a virtual display needs (the program itself keeps
# WebKit's compositing off on the display's software GL):
#   xvfb-run -a -s "-screen 0 1920x1080x24" sh tests/gui/with_display.sh COMMAND ARGS...
# GTK's accessibility bridge wants a session bus: without one, D-Bus starts
# one by itself, and that bus and its accessibility bus outlive the run. So the
# command gets a private session bus, ended with it.
set -u
if [ -z "${BRINDLEX_PRIVATE_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  BRINDLEX_PRIVATE_BUS=1 exec dbus-run-session -- sh "$0" "$@"
fi
openbox >/dev/null 2>&1 &
WM=$!
# Bounded wait until the window manager answers for the active window.
i=0
while [ $i -lt 100 ] && ! xdotool getactivewindow >/dev/null 2>&1 && \
      ! xdotool search --maxdepth 1 --class openbox >/dev/null 2>&1; do
  i=$((i + 1))
  sleep 0.05
done
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
export BRINDLEX_GUI_SESSION=1
"$@"
status=$?
kill "$WM" 2>/dev/null
wait "$WM" 2>/dev/null
exit $status
