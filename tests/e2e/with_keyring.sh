#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked keyring of its
# own (in a temporary home that is removed afterwards):
#   dbus-run-session -- sh tests/e2e/with_keyring.sh COMMAND ARGS...
set -eu
KEYRING_HOME=$(mktemp -d /tmp/brindlex-keyring-XXXXXX)
trap 'rm -rf "$KEYRING_HOME"' EXIT
export HOME="$KEYRING_HOME" XDG_DATA_HOME="$KEYRING_HOME/data"
printf 'test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
export BRINDLEX_KEYRING_SESSION=1
"$@"
