#!/usr/bin/env bash
# The local classroom stand-in (tools/classroom-standin), the application's default service.
#
#   bash scripts/standin.sh start   starts it on a free 127.0.0.1 port, its database under $XDG_DATA_HOME, and prints
#                                   "TOVANTA_SERVICE_URL=<url>" and "STANDIN_PID=<pid>"; the stand-in keeps running
#   bash scripts/standin.sh stop PID
#
# Sourced (as run.sh does), it defines start_standin, which exports TOVANTA_SERVICE_URL and TOVANTA_ACCOUNT_URL
# and sets STANDIN_PID, and stop_standin. The stand-in must be built first (scripts/build.sh builds it).

standin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

start_standin() {
  local data="${XDG_DATA_HOME:-$HOME/.local/share}/tovanta-standin"
  mkdir -p "$data"
  local out="$data/standin.out"
  : >"$out"
  node "$standin_root/tools/classroom-standin/dist/cli.js" --port 0 --db "$data/standin.sqlite" \
    >"$out" 2>>"$data/standin.log" </dev/null &
  STANDIN_PID=$!
  # The stand-in prints "listening <url>" once it accepts connections; give it 30 s.
  local url="" tries=0
  while [[ -z "$url" ]]; do
    url=$(sed -n 's/^listening //p' "$out")
    [[ -n "$url" ]] && break
    if ! kill -0 "$STANDIN_PID" 2>/dev/null || ((++tries > 300)); then
      echo "standin: did not start; see $data/standin.log" >&2
      kill "$STANDIN_PID" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  export TOVANTA_SERVICE_URL="$url"
  export TOVANTA_ACCOUNT_URL="${TOVANTA_ACCOUNT_URL:-$url}"
}

stop_standin() {
  local pid=${1:-${STANDIN_PID:-}}
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  # Gone within 10 s, or forced.
  local tries=0
  while kill -0 "$pid" 2>/dev/null && ((++tries <= 100)); do sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    start)
      start_standin
      echo "TOVANTA_SERVICE_URL=$TOVANTA_SERVICE_URL"
      echo "STANDIN_PID=$STANDIN_PID"
      ;;
    stop) stop_standin "${2:?usage: standin.sh stop PID}" ;;
    *)
      echo "usage: standin.sh start | stop PID" >&2
      exit 2
      ;;
  esac
fi
