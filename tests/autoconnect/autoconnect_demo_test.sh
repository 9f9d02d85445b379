#!/usr/bin/env bash
# Auto-connect from configure to disable with real processes and this test's own HOME and XDG folders: the commands
# run through the dispatcher (autoconnect_demo_driver) with a copy of the executable, in a folder whose name holds
# a blank and a dollar sign, as the running executable. Configure adds the autostart file (no user service manager
# here, so no timer); launching that file as a desktop session would starts the watcher helper, which starts the
# watcher; disabling completely ends both within 20 s and removes the files. Polled, never waited a fixed time.
# Usage: autoconnect_demo_test.sh <tovanta> <autoconnect_demo_driver> <work-dir>
set -uo pipefail
exe=$1
driver=$2
work=$3
rm -rf "$work" && mkdir -p "$work/home" "$work/data" "$work/config" && mkdir -m 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset DBUS_SESSION_BUS_ADDRESS
bin="$work/my \$apps"
copy="$bin/tovanta"
mkdir -p "$bin" && cp "$exe" "$copy"
folder="$work/data/Halvorn"
log="$folder/orvel-autoconnect-watcher.log"
desktop="$work/config/autostart/tovanta-watcher.desktop"

helper=
watcher=
cleanup() {
  [[ -n $helper ]] && kill "$helper" 2>/dev/null
  [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
  rm -rf "$work"  # the copy of the executable is large; fail() has printed what is worth keeping
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- watcher log"; cat "$log" 2>/dev/null
  echo "--- desktop file"; cat "$desktop" 2>/dev/null
  exit 1
}
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The process whose arguments are exactly the copy and one switch.
pid_of() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(tr '\0' '\n' <"$p/cmdline" 2>/dev/null)" == "$copy"$'\n'"$1" ]] && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}
gone() { ! kill -0 "$1" 2>/dev/null || [[ "$(cut -d' ' -f3 /proc/"$1"/stat 2>/dev/null)" == Z ]]; }

input='{"input":{"schoolCode":"S1","sessionKey":"sk","deviceId":"dev-1","licenseBaseUrl":"http://127.0.0.1:9/",
 "proxyBaseUrl":"http://127.0.0.1:9","pollIntervalMs":1000,"registerAutostart":true,"startNow":false}}'
reply=$("$driver" "$copy" orvel_autoconnect_configure "$input") || fail "configure: $reply"
[[ $reply == *'"configured":true,"accountKind":"student","autostartRegistered":true'* ]] || fail "configure: $reply"
grep -qx 'Exec="/.*/my \\\\$apps/tovanta" --halvorn-watcher-helper' "$desktop" || fail "Exec line"
grep -q '\] scheduled task skipped: no user service manager' "$log" || fail "no timer skip line"

gio launch "$desktop" || fail "gio launch failed"
find_helper() { helper=$(pid_of --halvorn-watcher-helper); }
find_watcher() { watcher=$(pid_of --halvorn-watcher); }
wait_for 60 find_helper || fail "no watcher helper process"
wait_for 60 find_watcher || fail "no watcher process"
wait_for 60 grep -qs '\] watcher helper started watcher process$' "$log" || fail "the helper logged no start"
wait_for 60 grep -qs '\] watcher process started$' "$log" || fail "the watcher logged no start"

reply=$("$driver" "$copy" orvel_autoconnect_disable_completely '{}') || fail "disable: $reply"
[[ $reply == '{"enabled":false,"configured":false,"accountKind":null,"autostartRegistered":false,"pendingRoom":null,'* ]] ||
  fail "disable: $reply"
wait_for 20 gone "$helper" || fail "the helper did not end within 20 s"
wait_for 20 gone "$watcher" || fail "the watcher did not end within 20 s"
helper=
watcher=
[[ ! -e $desktop && ! -e "$folder/orvel-autoconnect-watcher.json" ]] || fail "files left"
grep -q '\] watcher disabled completely$' "$log" || fail "no disable line"
echo "PASS"
