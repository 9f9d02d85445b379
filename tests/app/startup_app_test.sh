#!/usr/bin/env bash
# Starts the application under the current (virtual) display, checks its start-up lines on standard output and
# that its main window shows, then starts it a second time with a room: the second start must end with 0 and the
# running instance must take the room over. Everything is polled up to a generous limit, never waited for a fixed
# time. Usage: startup_app_test.sh <tovanta> <work-dir>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work" && mkdir -p "$work/data" && mkdir -m 700 "$work/run"
shot="$work/screen.png"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/data" XDG_CACHE_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export TOVANTA_LOG=info
unset WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/first.out"; echo "--- stderr"; tail -n 40 "$work/first.err"; exit 1; }

(cd "$work" && exec "$exe" >"$work/first.out" 2>"$work/first.err") &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

# Polls `condition` (a command) for up to two minutes while the first instance runs.
wait_for() {
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || fail "the application exited early"
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

window_shown() {
  import -window root "$shot" 2>/dev/null || return 1
  local colours
  colours=$(convert "$shot" -format '%k' info: 2>/dev/null || echo 0)
  ((colours > 16))
}
wait_for window_shown || fail "the main window did not show"
wait_for grep -q '^\[Halvorn\] Logger initialized' "$work/first.out" || fail "no logger line"

expected=(
  "[WebView2] Browser arguments set: --disable-features=msTrackingPrevention,ThirdPartyStoragePartitioning,WebRtcHideLocalIpsWithMdns --disable-site-isolation-trials"
  "[Halvorn] Logger initialized (default level: warn)"
)
# The firewall cleanup's own thread may add its line after them.
mapfile -t lines <"$work/first.out"
for i in "${!expected[@]}"; do
  [[ "${lines[$i]:-}" == "${expected[$i]}" ]] || fail "line $((i + 1)) is '${lines[$i]:-}'"
done
for line in "${lines[@]:${#expected[@]}}"; do
  [[ "$line" == "[Firewall] "* ]] || fail "unexpected line on standard output: '$line'"
done
grep -q 'Halvorn Orvel App initialized successfully' "$work/first.err" || fail "no initialized record"

(cd "$work" && timeout 120 "$exe" --autoconnect-room 123 >"$work/second.out" 2>"$work/second.err")
code=$?
((code == 0)) || { cat "$work/second.err"; fail "the second start ended with $code"; }

room_taken() {
  grep -q '\[SingleInstance\] Second instance attempted - focusing existing window' "$work/first.err" &&
    grep -q '"roomCode": "123"' "$work/data/Halvorn/orvel-autoconnect-pending-room.json" 2>/dev/null
}
wait_for room_taken || fail "the running instance did not take the room over"
grep -q 'launch argument room stored' "$work/data/Halvorn/orvel-autoconnect-watcher.log" || fail "no watcher log line"
grep -q 'main app mutex already exists' "$work/data/Halvorn/orvel-autoconnect-watcher.log" ||
  fail "the second start did not find the main-application lock"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
echo "PASS: start-up lines in order, main window shown, second start handed room 123 over"
