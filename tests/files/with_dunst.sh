#!/usr/bin/env bash
# Runs a command on the current X display and session bus with the dunst notification server, under openbox.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dunst >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
# Ready once it owns the notification service's name on the bus.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
bash "$here/../shell_services/with_openbox.sh" "$@"
