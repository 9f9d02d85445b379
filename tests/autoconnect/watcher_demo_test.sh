#!/usr/bin/env bash
# The watcher as a real process: a copy of the executable runs as the watcher helper with its own HOME and XDG
# folders, the helper starts the watcher, and the watcher polls a scripted service on 127.0.0.1. Once the watcher
# runs, a fake executable (a script recording its arguments and standard streams) is renamed over the copy, as a
# package upgrade would; the service then names room "X". The watcher must write the pending room and start the
# new file with exactly "--autoconnect-room X" on the null device; disabling the configuration ends both
# processes. Everything is polled up to a limit, never waited for a fixed time.
# Usage: watcher_demo_test.sh <tovanta> <work-dir>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work" && mkdir -p "$work/home" "$work/data" "$work/config" "$work/bin" && mkdir -m 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
folder="$work/data/Halvorn"
log="$folder/orvel-autoconnect-watcher.log"
copy="$work/bin/tovanta"
record="$work/fake-record"
cp "$exe" "$copy"

fail() {
  echo "FAIL: $*"
  echo "--- watcher log"; cat "$log" 2>/dev/null
  echo "--- helper stderr"; cat "$work/helper.err" 2>/dev/null
  echo "--- service"; cat "$work/service.log" 2>/dev/null
  exit 1
}

# The scripted service: a token, then "nothing to join" until the go file exists, then room X.
cat >"$work/service.py" <<'PY'
import http.server, json, os, sys
work = sys.argv[1]
class Service(http.server.BaseHTTPRequestHandler):
    def reply(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply({"success": True, "data": {"tokens": [{"token": "tok", "audience": "preclass-autoconnect"}]}})
    def do_GET(self):
        go = os.path.exists(os.path.join(work, "go"))
        target = {"roomCode": "X", "hostName": "Ms. Kim"} if go else None
        self.reply({"status": "success", "data": {"revision": "r", "shouldJoin": go, "target": target}})
    def log_message(self, fmt, *args):
        sys.stderr.write((fmt % args) + "\n")
server = http.server.HTTPServer(("127.0.0.1", 0), Service)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
PY
python3 "$work/service.py" "$work" 2>"$work/service.log" &
service=$!
helper=
watcher=
cleanup() {
  [[ -n $helper ]] && kill "$helper" 2>/dev/null
  [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
  kill "$service" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# Polls `condition` (a command) for up to one minute.
wait_for() {
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
wait_for test -s "$work/port" || fail "the service did not start"
base="http://127.0.0.1:$(cat "$work/port")"

# Written aside and renamed into place, as the application writes it: the watcher reads the file every second and
# would find a file being written empty.
write_config() {
  mkdir -p -m 700 "$folder"
  cat >"$folder/orvel-autoconnect-watcher.json.new" <<JSON
{"enabled": $1, "accountKind": "student", "schoolCode": "S1", "grade": "3", "classNum": "2",
 "schoolName": "Hanbit", "userName": "Minji", "sessionKey": "sk", "deviceId": "dev-1",
 "licenseBaseUrl": "$base/", "proxyBaseUrl": "$base", "pollIntervalMs": 1000, "launchAppOnRoomFound": true}
JSON
  mv "$folder/orvel-autoconnect-watcher.json.new" "$folder/orvel-autoconnect-watcher.json"
}
write_config true

(cd "$work" && exec "$copy" --halvorn-watcher-helper >"$work/helper.out" 2>"$work/helper.err") &
helper=$!
wait_for grep -qs '\] watcher process started$' "$log" || fail "the helper did not start the watcher"
wait_for grep -qs '\] preclass auto-connect token issued$' "$log" || fail "the watcher issued no token"

# The watcher's process id: the process running this copy (a path of this test's own) in watcher mode.
find_watcher() {
  watcher=$(pgrep -xf "$copy --halvorn-watcher" | head -n 1)
  [[ -n $watcher ]]
}
wait_for find_watcher || fail "no watcher process"

# The upgrade: a new file renamed over the running one.
cat >"$work/bin/fake" <<SH
#!/bin/bash
streams=\$(readlink /proc/\$\$/fd/0 /proc/\$\$/fd/1 /proc/\$\$/fd/2)
printf '%s\n' "\$#" "\$@" "\$streams" >"$record.tmp"
mv "$record.tmp" "$record"
SH
chmod 755 "$work/bin/fake"
mv "$work/bin/fake" "$copy"
touch "$work/go"

wait_for test -s "$record" || fail "the new executable was not started"
expected=$'2\n--autoconnect-room\nX\n/dev/null\n/dev/null\n/dev/null'
[[ "$(cat "$record")" == "$expected" ]] || fail "the new executable got: $(cat "$record")"
room="$folder/orvel-autoconnect-pending-room.json"
[[ "$(stat -c %a "$room")" == 600 ]] || fail "pending room mode $(stat -c %a "$room")"
python3 - "$room" <<'PY' || fail "pending room: $(cat "$room")"
import json, sys
room = json.load(open(sys.argv[1]))
assert room["roomCode"] == "X" and room["hostName"] == "Ms. Kim" and room["source"] == "orvel-watcher", room
assert isinstance(room["detectedAtMs"], int) and room["detectedAtMs"] > 0, room
PY
grep -q '\] launching main app for detected room$' "$log" || fail "no launch line"

# Disabled: both processes end on their own.
write_config false
process_gone() { ! kill -0 "$1" 2>/dev/null || [[ "$(cut -d' ' -f3 /proc/"$1"/stat 2>/dev/null)" == Z ]]; }
wait_for process_gone "$watcher" || fail "the watcher did not end"
wait "$helper" 2>/dev/null
helper_status=$?
helper=
watcher=
grep -q '\] watcher exiting: config disabled or removed$' "$log" || fail "the watcher logged no reason"
grep -q '\] watcher helper exiting: config disabled or removed$' "$log" || fail "the helper logged no reason"
((helper_status == 0)) || fail "the helper ended with $helper_status"
echo "PASS"
