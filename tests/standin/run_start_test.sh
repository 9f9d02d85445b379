#!/usr/bin/env bash
# run.sh's start step: the stand-in comes up on a free loopback port with its database under $XDG_DATA_HOME, the
# seeded demo teacher signs in with curl, and stopping it by its pid ends the process.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${XDG_DATA_HOME:?XDG_DATA_HOME must point at a scratch folder}"
rm -rf "$XDG_DATA_HOME/tovanta-standin"
unset TOVANTA_SERVICE_URL TOVANTA_ACCOUNT_URL TOVANTA_STANDIN_TEACHER_PASSWORD

source "$root/scripts/standin.sh"
start_standin
trap stop_standin EXIT
[[ "$TOVANTA_SERVICE_URL" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || { echo "unexpected address $TOVANTA_SERVICE_URL"; exit 1; }
[[ "$TOVANTA_ACCOUNT_URL" == "$TOVANTA_SERVICE_URL" ]] || { echo "the account address is not the stand-in"; exit 1; }
[[ -f "$XDG_DATA_HOME/tovanta-standin/standin.sqlite" ]] || { echo "no database under XDG_DATA_HOME"; exit 1; }

reply=$(curl -sS --fail-with-body -X POST "$TOVANTA_SERVICE_URL/api/v1/license/user/sign-in" \
  -H 'Content-Type: application/json' \
  -d '{"email":"teacher@demo.tovanta.example","password":"tovanta-demo","scope":"teacher"}')
grep -q '"success":true' <<<"$reply" || { echo "sign-in failed: $reply"; exit 1; }
grep -Eq '"accessToken":"[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+"' <<<"$reply" || { echo "no token: $reply"; exit 1; }

status=$(curl -sS -o /dev/null -w '%{http_code}' -X POST "$TOVANTA_SERVICE_URL/api/v1/license/user/sign-in" \
  -H 'Content-Type: application/json' -d '{"email":"teacher@demo.tovanta.example","password":"wrong"}')
[[ "$status" == 401 ]] || { echo "a wrong password got $status"; exit 1; }

pid=$STANDIN_PID
stop_standin
trap - EXIT
if kill -0 "$pid" 2>/dev/null; then echo "the stand-in outlived stop_standin"; exit 1; fi
echo "stand-in start step: ok"
