#!/usr/bin/env bash
# Command lines and folders that are not UTF-8: the first start gets a room whose code is the byte 0xFF and must
# keep running with the room stored as U+FFFD; a second start from a folder whose name is not UTF-8 must hand its
# own such room over and end with 0. Everything is polled up to a generous limit, never waited for a fixed time.
# Usage: startup_utf8_test.sh <tovanta> <work-dir>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work" && mkdir -p "$work/data" && mkdir -m 700 "$work/run"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/data" XDG_CACHE_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export TOVANTA_LOG=info
unset WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
pending="$work/data/Halvorn/orvel-autoconnect-pending-room.json"
replacement=$'\xef\xbf\xbd'

fail() { echo "FAIL: $*"; echo "--- stderr"; tail -n 40 "$work/first.err"; exit 1; }

(cd "$work" && exec "$exe" --autoconnect-room $'\xff' >"$work/first.out" 2>"$work/first.err") &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

wait_for() {
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || fail "the application exited early"
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

room_is() { grep -qF "\"roomCode\": \"$1\"" "$pending" 2>/dev/null; }
wait_for room_is "$replacement" || fail "the first start did not store its room as U+FFFD"
wait_for grep -q 'Halvorn Orvel App initialized successfully' "$work/first.err" || fail "no initialized record"

odd_dir="$work/"$'dir-\xfe'
mkdir -p "$odd_dir"
(cd "$odd_dir" && timeout 120 "$exe" --autoconnect-room $'45\xff6' >"$work/second.out" 2>"$work/second.err")
code=$?
((code == 0)) || { cat "$work/second.err"; fail "the second start ended with $code"; }
wait_for room_is "45${replacement}6" || fail "the running instance did not take the room over"
grep -q '\[SingleInstance\] Second instance attempted' "$work/first.err" || fail "no hand-over record"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
echo "PASS: a room of byte 0xFF stored as U+FFFD, a second start from a folder named with byte 0xFE handed over"
