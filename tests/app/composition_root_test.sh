#!/usr/bin/env bash
# The composition root builds each desktop and media part once and hands that one to every user: one WebRTC engine
# for broadcast, file sending and lanes; one dialog service, notifier and opener for the commands and the plugins.
# Usage: composition_root_test.sh <src/app/startup.cpp>
set -uo pipefail
startup=${1:?startup.cpp}
failed=0
for factory in make_gst_webrtc_engine_in_background make_qt_dialogs make_dbus_notifier make_xdg_desktop_opener make_qt_clipboard \
  make_x11_desktop make_x11_screen_layout make_x11_screen_capture; do
  # Calls only: comments and the factory's declaration in an include line do not count.
  count=$(grep -vE '^[[:space:]]*//|#include' "$startup" | grep -cE "\b${factory}\(")
  if ((count != 1)); then
    echo "FAIL: $factory is called $count times in $startup (want 1)"
    failed=1
  fi
done
((failed == 0)) && echo "PASS: every desktop and media part is built once"
exit "$failed"
