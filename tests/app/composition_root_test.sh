#!/usr/bin/env bash
# The composition root builds each desktop and media part once and hands that one to every user: one WebRTC engine
# for broadcast, file sending and lanes; one dialog service, notifier and opener for the commands and the plugins;
# one X11 desktop reader for the window commands and the screen layout. Every factory of such a part is called
# exactly once in all of src/, and that call is in src/app/startup.cpp: a subsystem (or a platform part) that builds
# its own engine or dialog service fails here.
# Usage: composition_root_test.sh <src>
set -uo pipefail
src=${1:?src folder}
failed=0
# The engine has two factories (started now, or in the background); together they are called once.
parts=(
  "make_gst_webrtc_engine|make_gst_webrtc_engine_in_background"
  make_qt_dialogs make_dbus_notifier make_xdg_desktop_opener make_qt_clipboard
  make_x11_desktop make_x11_screen_layout make_x11_screen_capture
)
for part in "${parts[@]}"; do
  # Calls only: they sit inside a function body, so they are indented; declarations and definitions start at the
  # first column (namespaces are not indented), and comments do not count.
  calls=$(grep -rnE --include='*.cpp' --include='*.h' "^[[:space:]]+.*\b(${part})\(" "$src" |
    grep -vE ':[0-9]+:[[:space:]]*//')
  count=$(grep -c . <<<"$calls")
  if ((count != 1)); then
    echo "FAIL: ${part//|/ or } is called $count times in $src (want 1):"
    [[ -n "$calls" ]] && echo "$calls"
    failed=1
  elif [[ "$calls" != "${src%/}/app/startup.cpp:"* ]]; then
    echo "FAIL: ${part//|/ or } is built outside the composition root: $calls"
    failed=1
  fi
done
((failed == 0)) && echo "PASS: every desktop and media part is built once, by the composition root"
exit "$failed"
