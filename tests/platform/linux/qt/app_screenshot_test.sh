#!/usr/bin/env bash
# Starts the application under the current (virtual) display and waits until a screenshot of the screen shows its
# main window with the page from the asset table: not blank, i.e. more than a handful of colours. The screenshot is
# polled, never waited for a fixed time, up to a generous limit. Usage: app_screenshot_test.sh <tovanta> <work-dir>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work" && mkdir -p "$work/data"
shot="$work/screen.png"
log="$work/app.log"

# The web view keeps its data under the test's own folder, not the user's.
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/data" XDG_CACHE_HOME="$work/data" "$exe" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

deadline=$((SECONDS + 120))
colours=0
while ((SECONDS < deadline)); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the application exited early"; cat "$log"; exit 1
  fi
  if import -window root "$shot" 2>/dev/null; then
    colours=$(convert "$shot" -format '%k' info: 2>/dev/null || echo 0)
    ((colours > 16)) && break
  fi
  sleep 0.2
done

if ((colours <= 16)); then
  echo "FAIL: the screen stayed blank ($colours colours)"; cat "$log"; exit 1
fi
if ! grep -q '^\[WebView2\] Browser arguments set: --disable-features=' "$log"; then
  echo "FAIL: no browser-arguments line"; cat "$log"; exit 1
fi
echo "PASS: main window shown ($colours colours), screenshot $shot"
